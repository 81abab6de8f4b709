// SVG straight from the recorded drawing calls: consecutive strokes of one pen become one <path>,
// wherever the order of painting allows it.
#pragma once

#include <QByteArrayView>

#include <functional>

class QIODevice;
class VectorCanvas;

namespace svgwriter {

// Light: the picture as the raster backend draws it, on a white ground. Auto: no ground, and the
// colours come from a <style> that follows the page's prefers-color-scheme; its light form draws
// the same pixels over white.
enum class Scheme { Light, Auto };

// What goes inside <metadata>, handed to put in pieces as it is made, so that a large one is never
// held whole; it is asked again for each use (the auto scheme's mask id sums it first). Nothing
// handed, no <metadata>.
using Metadata = std::function<void(const std::function<void(QByteArrayView)> &put)>;

// The SVG of what draw() draws on canvas, written while it draws: the record is handed over in
// parts, so it never holds the whole drawing; the bytes are those of the whole record at once.
// metadata is written as it stands inside <metadata>; it must be well-formed XML content.
// Throws VelquorError("Stream write error") when the device fails.
void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, QByteArrayView metadata, const std::function<void()> &draw,
                       Scheme scheme = Scheme::Light);
void writeWhileDrawing(QIODevice &out, VectorCanvas &canvas, const Metadata &metadata,
                       const std::function<void()> &draw, Scheme scheme = Scheme::Light);

} // namespace svgwriter
