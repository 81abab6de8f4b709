// Rendered diagrams as files: BMP and PNG from raster images, each through its encoder, and saved
// through a temporary file so that a failure leaves no partial output behind.
#pragma once

#include "files/atomicfile.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

class QIODevice;
struct PictureSource;

namespace imagefile {

enum class Raster { Bmp, Png };
// Throws VelquorError when format cannot hold a picture of width x height pixels, naming the
// format's limit and the formats that can hold it, e.g. "The picture is 1,001,000 pixels high;
// PNG holds at most 1,000,000 pixels a side: export as SVG or PDF". A PNG with a side of 0 or
// less is "Out of system resources".
void checkRasterSize(Raster format, int width, int height);

// A picture drawn a window of rows at a time: draw(top, count) gives an image of rows top ..
// top + count - 1, valid until the next call. Windows of at most windowRows come bottom up for
// BMP and top down for PNG; the size is checked before the first is drawn (checkRasterSize). The
// bytes are the same for any windowRows. BMP: 24-bit, bottom-up, uncompressed, resolution fields
// 0. PNG: 8-bit grey when grey, else 8-bit RGB, alpha dropped; a source, when given, is embedded
// (see picturesource.h), the pixels the same either way. Throw VelquorError("Stream write error")
// when the device fails.
using DrawRows = std::function<const QImage &(int top, int count)>;
void writeBmp(QIODevice &out, int width, int height, int windowRows, const DrawRows &draw);
void writePng(QIODevice &out, int width, int height, int windowRows, bool grey, const DrawRows &draw,
              const PictureSource *source = nullptr);

// Saving, whole or not at all: atomicfile's, under the names the picture writers' callers use.
using atomicfile::writeAll;
inline void writeFile(const QString &path, const QByteArray &bytes, bool syncToDisk = true)
{
    atomicfile::write(path, bytes, syncToDisk);
}
inline void writeFile(const QString &path, const std::function<void(QIODevice &)> &write)
{
    atomicfile::write(path, write);
}

} // namespace imagefile
