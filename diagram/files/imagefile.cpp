#include "files/imagefile.h"

#include "base/error.h"
#include "encode/bmpencoder.h"
#include "encode/pngencoder.h"
#include "files/picturesource.h"

#include <QLocale>

#include <algorithm>

namespace imagefile {

void checkRasterSize(Raster format, int width, int height)
{
    if (format == Raster::Png && (width <= 0 || height <= 0))
        throw VelquorError(QStringLiteral("Out of system resources"));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const auto n = [&](qint64 v) { return english.toString(v); };
    const bool pngWide = width > PngStreamEncoder::MaxSide, pngHigh = height > PngStreamEncoder::MaxSide;
    if (format == Raster::Png) {
        if (!pngWide && !pngHigh)
            return;
        const QString size = pngWide && pngHigh
                                 ? QStringLiteral("%1 pixels wide and %2 pixels high").arg(n(width), n(height))
                             : pngWide ? QStringLiteral("%1 pixels wide").arg(n(width))
                                       : QStringLiteral("%1 pixels high").arg(n(height));
        throw VelquorError(QStringLiteral("The picture is %1; PNG holds at most %2 pixels a side: export as SVG or PDF")
                               .arg(size, n(PngStreamEncoder::MaxSide)));
    }
    uchar headers[bmpencoder::HeaderBytes];
    if (bmpencoder::headers(headers, width, height))
        return;
    if (width <= 0 || height <= 0)
        throw VelquorError(QStringLiteral("Out of system resources"));
    const qint64 bytes = bmpencoder::HeaderBytes + bmpencoder::rowBytes(width) * height;
    throw VelquorError(QStringLiteral("The picture is %1 by %2 pixels, %3 bytes as a BMP; BMP holds at most %4 bytes: "
                                      "export as %5")
                           .arg(n(width), n(height), n(bytes), n(bmpencoder::MaxFileBytes),
                                pngWide || pngHigh ? QStringLiteral("SVG or PDF") : QStringLiteral("PNG, SVG or PDF")));
}

void writeBmp(QIODevice &out, int width, int height, int windowRows, const DrawRows &draw)
{
    checkRasterSize(Raster::Bmp, width, height);
    uchar headers[bmpencoder::HeaderBytes];
    if (!bmpencoder::headers(headers, width, height))
        throw VelquorError(QStringLiteral("Out of system resources"));
    writeAll(out, QByteArrayView(headers, bmpencoder::HeaderBytes));
    const qsizetype rowBytes = bmpencoder::rowBytes(width);
    QByteArray rows;
    for (int bottom = height; bottom > 0;) {
        const int top = std::max(0, bottom - windowRows), count = bottom - top;
        const QImage &image = draw(top, count);
        const qsizetype need = rowBytes * count;
        if (rows.size() < need)
            rows = QByteArray(need, '\0'); // the padding stays zero
        uchar *dst = reinterpret_cast<uchar *>(rows.data());
        for (int i = count - 1; i >= 0; --i, dst += rowBytes)
            bmpencoder::row(dst, reinterpret_cast<const QRgb *>(image.constScanLine(i)), width);
        writeAll(out, QByteArrayView(rows.constData(), need));
        bottom = top;
    }
}

void writePng(QIODevice &out, int width, int height, int windowRows, bool grey, const DrawRows &draw,
              const PictureSource *source)
{
    checkRasterSize(Raster::Png, width, height);
    PngStreamEncoder png(out, width, height, grey);
    if (source)
        picturesource::addToPng(png, *source);
    for (int top = 0; top < height; top += windowRows) {
        const int count = std::min(windowRows, height - top);
        const QImage &image = draw(top, count);
        png.writeRows(reinterpret_cast<const QRgb *>(image.constBits()), image.bytesPerLine() / 4, count);
    }
    png.finish();
}

} // namespace imagefile
