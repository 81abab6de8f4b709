// Writes rendered diagrams to files: BMP and PNG from the raster image, SVG and PDF from the
// recorded vector drawing. Every writer goes through a temporary file, so a failure leaves no
// partial output behind.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

class QIODevice;
class RasterCanvas;
class VectorCanvas;

namespace imagefile {

// 24-bit, bottom-up, uncompressed, resolution fields 0.
QByteArray encodeBmp(const QImage &image);
// 8-bit grey when every pixel is grey, else 8-bit RGB; alpha is dropped.
QByteArray encodePng(const QImage &image);
bool isGrey(const QImage &image);
QByteArray encodeSvg(const VectorCanvas &canvas);
QByteArray encodePdf(const VectorCanvas &canvas);

// From a streamed render (RasterCanvas::setStreamed), band by band: the same bytes as encodeBmp
// of the whole image, and PNG of the same pixels. Throw VelquorError: "Stream write error" when
// the device fails, "Out of system resources" when the format cannot hold the image.
void writeBmp(QIODevice &out, RasterCanvas &streamed);
void writePng(QIODevice &out, RasterCanvas &streamed);

// Throws VelquorError: "Cannot create file %s", or "Stream write error" when writing fails.
void writeFile(const QString &path, const QByteArray &bytes);
// The same, with what write puts on the device; nothing is left behind when it throws.
void writeFile(const QString &path, const std::function<void(QIODevice &)> &write);

} // namespace imagefile
