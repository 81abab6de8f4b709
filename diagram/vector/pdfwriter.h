// PDF from the recorded vector drawing, one page the size of the picture.
#pragma once

#include <functional>

class QIODevice;
class VectorCanvas;

namespace pdfwriter {

// The page of what draw() draws on canvas, painted while it draws: the record is handed over in
// parts, so it never holds the whole drawing. Throws VelquorError("Out of system resources")
// when the page cannot be painted.
void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, const std::function<void()> &draw);

} // namespace pdfwriter
