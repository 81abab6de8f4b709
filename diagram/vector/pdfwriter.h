// PDF from the recorded vector drawing, one page the size of the picture.
#pragma once

class QIODevice;
class VectorCanvas;

namespace pdfwriter {

// Throws VelquorError("Out of system resources") when the page cannot be painted.
void write(QIODevice &out, const VectorCanvas &canvas);

} // namespace pdfwriter
