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
struct PictureSource;

namespace imagefile {

// 24-bit, bottom-up, uncompressed, resolution fields 0.
QByteArray encodeBmp(const QImage &image);
// 8-bit grey when every pixel is grey, else 8-bit RGB; alpha is dropped.
// A source, when given, is embedded (see picturesource.h); the pixels are the same either way.
QByteArray encodePng(const QImage &image, const PictureSource *source = nullptr);
bool isGrey(const QImage &image);
QByteArray encodeSvg(const VectorCanvas &canvas, const PictureSource *source = nullptr);
QByteArray encodePdf(const VectorCanvas &canvas);

// From a streamed render (RasterCanvas::setStreamed), band by band: the same bytes as encodeBmp
// of the whole image, and PNG of the same pixels. Throw VelquorError: "Stream write error" when
// the device fails, "Out of system resources" when the format cannot hold the image.
void writeBmp(QIODevice &out, RasterCanvas &streamed);
void writePng(QIODevice &out, RasterCanvas &streamed, const PictureSource *source = nullptr);

// All of bytes onto out, or VelquorError("Stream write error").
void writeAll(QIODevice &out, QByteArrayView bytes);

// Throws VelquorError: "Cannot create file %s", or "Stream write error" when writing fails.
// Without syncToDisk the file is still replaced whole or not at all, but the data is left to
// the system to write out, which spares a batch of pictures a disk flush each.
void writeFile(const QString &path, const QByteArray &bytes, bool syncToDisk = true);
// The same, with what write puts on the device; nothing is left behind when it throws.
void writeFile(const QString &path, const std::function<void(QIODevice &)> &write);

} // namespace imagefile
