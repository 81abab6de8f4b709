// Helpers shared by the diagram tests: default symbols, rendering to an image, pixel checks.
#pragma once

#include "base/error.h"
#include "canvas/fonts.h"
#include "encode/bmpencoder.h"
#include "encode/pngencoder.h"
#include "files/diagramexport.h"
#include "files/imagefile.h"
#include "files/picturesource.h"
#include "language/symbols.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"
#include "vector/pdfwriter.h"
#include "vector/svgwriter.h"
#include "vector/vectorcanvas.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QPoint>

namespace diagramtest {

inline constexpr QRgb Black = 0xff000000;
inline constexpr QRgb White = 0xffffffff;
inline constexpr QRgb Grey = 0xffc8c8c8;

inline SymbolTable defaultSymbols() { return SymbolTable::defaults(); }

inline void bind(SymbolTable &s, Role role, char c) { s.set(role, QByteArrayView(&c, 1)); }

// Renders at the given metrics on a fresh raster canvas; state receives the render state.
inline QImage render(const QList<QByteArray> &lines, const SymbolTable &symbols = defaultSymbols(),
                     RenderOptions options = {}, Metrics metrics = ScreenMetrics, DiagramRenderer *state = nullptr)
{
    DiagramRenderer local;
    DiagramRenderer &r = state ? *state : local;
    r.setMetrics(metrics);
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    r.RenderDiagram(canvas, lines, symbols, options);
    return canvas.image().convertToFormat(QImage::Format_RGB32);
}

inline RenderOptions plain() { return {false, false}; } // no ruler, no letters

// Text width in the diagram font at the given metrics.
inline int textWidth(QByteArrayView text, Metrics metrics = ScreenMetrics)
{
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    return canvas.TextWidth(text);
}

inline int textHeight(Metrics metrics = ScreenMetrics)
{
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    return canvas.TextHeight("X");
}

inline bool isGrey(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x]))
                return false;
    }
    return true;
}

// The files of a whole image, each written at once from all of it: the references for the files
// the exports write a window of rows at a time. The size checks are the exports' own.
inline QByteArray bmpOf(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    imagefile::checkRasterSize(imagefile::Raster::Bmp, image.width(), image.height());
    const qint64 stride = bmpencoder::rowBytes(image.width());
    QByteArray out(bmpencoder::HeaderBytes + stride * image.height(), '\0');
    uchar *p = reinterpret_cast<uchar *>(out.data());
    if (!bmpencoder::headers(p, image.width(), image.height()))
        throw VelquorError(QStringLiteral("Out of system resources"));
    uchar *dst = p + bmpencoder::HeaderBytes;
    for (int y = image.height() - 1; y >= 0; --y, dst += stride)
        bmpencoder::row(dst, reinterpret_cast<const QRgb *>(image.constScanLine(y)), image.width());
    return out;
}

inline QByteArray pngOf(const QImage &picture, const PictureSource *source = nullptr)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    imagefile::checkRasterSize(imagefile::Raster::Png, image.width(), image.height());
    PngStreamEncoder png(buffer, image.width(), image.height(), isGrey(image));
    if (source)
        picturesource::addToPng(png, *source);
    png.writeRows(reinterpret_cast<const QRgb *>(image.constBits()), image.bytesPerLine() / 4, image.height());
    png.finish();
    return out;
}

// The SVG or PDF of a drawing recorded whole, handed to the writer in one part.
inline void writeSvgOf(QIODevice &out, const VectorCanvas &recorded, QByteArrayView metadata = {})
{
    VectorCanvas canvas = recorded; // the writer empties the record it is handed
    svgwriter::writeWhileDrawing(out, canvas, metadata, [] {});
}

inline void writePdfOf(QIODevice &out, const VectorCanvas &recorded)
{
    VectorCanvas canvas = recorded;
    pdfwriter::writeWhileDrawing(out, canvas, [] {});
}

inline QByteArray svgOf(const VectorCanvas &recorded, QByteArrayView metadata = {})
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    writeSvgOf(buffer, recorded, metadata);
    return out;
}

inline QByteArray pdfOf(const VectorCanvas &recorded)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    writePdfOf(buffer, recorded);
    return out;
}

// Mean difference of grey levels over two pictures of one size, 0 to 255.
inline double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (double(a.width()) * a.height());
}

inline QList<QPoint> points(std::initializer_list<std::pair<int, int>> xy)
{
    QList<QPoint> out;
    for (auto [x, y] : xy)
        out.append({x, y});
    return out;
}

// Takes room bytes, then refuses every write: a disk that fills up part-way.
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        if (len > m_room)
            return -1;
        m_room -= len;
        return len;
    }

private:
    qint64 m_room;
};

} // namespace diagramtest
