// SVG straight from the recorded drawing calls: consecutive strokes of one pen become one <path>,
// wherever the order of painting allows it.
#pragma once

#include <QByteArrayView>

#include <functional>

class QIODevice;
class VectorCanvas;

namespace svgwriter {

// metadata is written as it stands inside <metadata>; it must be well-formed XML content.
// Throws VelquorError("Stream write error") when the device fails.
void write(QIODevice &out, const VectorCanvas &canvas, QByteArrayView metadata = {});

// The same bytes for what draw() draws on canvas, written while it draws: the record is handed
// over in parts, so it never holds the whole drawing.
void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, QByteArrayView metadata,
                       const std::function<void()> &draw);

} // namespace svgwriter
