#include "imagefile.h"

#include "error.h"
#include "picturesource.h"
#include "pngencoder.h"
#include "rastercanvas.h"
#include "svgwriter.h"
#include "vectorcanvas.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void put16(uchar *p, quint16 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}

void put32(uchar *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uchar(v >> (8 * i));
}

void paintOn(QPaintDevice &device, const VectorCanvas &canvas)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw VelquorError(QStringLiteral("Out of system resources"));
    canvas.paint(painter);
    painter.end();
}

constexpr int kBmpHeaders = 14 + 40;

// The two headers of a 24-bit bottom-up BMP; false when the file would be too large for them.
bool bmpHeaders(uchar *p, int w, int h)
{
    const qint64 rowBytes = (qint64(w) * 3 + 3) & ~qint64(3);
    const qint64 pixelBytes = rowBytes * h;
    if (pixelBytes + kBmpHeaders > 0x7fffffff)
        return false;
    std::memset(p, 0, kBmpHeaders);
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, quint32(kBmpHeaders + pixelBytes));
    put32(p + 10, kBmpHeaders);
    uchar *info = p + 14;
    put32(info, 40);
    put32(info + 4, quint32(w));
    put32(info + 8, quint32(h)); // positive: rows stored bottom-up
    put16(info + 12, 1);
    put16(info + 14, 24);
    put32(info + 16, 0); // no compression
    put32(info + 20, quint32(pixelBytes));
    // resolution, colours used and important colours stay 0
    return true;
}

void bmpRow(uchar *dst, const QRgb *src, int w)
{
    for (int x = 0; x < w; ++x) {
        dst[3 * x] = uchar(qBlue(src[x]));
        dst[3 * x + 1] = uchar(qGreen(src[x]));
        dst[3 * x + 2] = uchar(qRed(src[x]));
    }
}

// A temporary file beside the target, renamed over it once complete.
void writeUnsynced(const QString &path, const QByteArray &bytes)
{
    static std::atomic<unsigned> counter{0};
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary =
        target + ".tmp-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++counter);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || QFileInfo(path).isDir()) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.constData());
        }
        throw VelquorError(QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path)));
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        data += n;
        left -= n;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        throw VelquorError(QStringLiteral("Stream write error"));
    }
}

} // namespace

namespace imagefile {

QByteArray encodeBmp(const QImage &source)
{
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    const qint64 rowBytes = (qint64(w) * 3 + 3) & ~qint64(3);
    uchar headers[kBmpHeaders];
    if (!bmpHeaders(headers, w, h))
        throw VelquorError(QStringLiteral("Out of system resources"));
    QByteArray out(kBmpHeaders + rowBytes * h, '\0');
    uchar *p = reinterpret_cast<uchar *>(out.data());
    std::memcpy(p, headers, kBmpHeaders);
    uchar *dst = p + kBmpHeaders;
    for (int y = h - 1; y >= 0; --y, dst += rowBytes)
        bmpRow(dst, reinterpret_cast<const QRgb *>(image.constScanLine(y)), w);
    return out;
}

void writeBmp(QIODevice &out, RasterCanvas &streamed)
{
    const int w = streamed.Width(), h = streamed.Height();
    uchar headers[kBmpHeaders];
    if (!bmpHeaders(headers, w, h))
        throw VelquorError(QStringLiteral("Out of system resources"));
    writeAll(out, QByteArrayView(headers, kBmpHeaders));
    const qsizetype rowBytes = (qsizetype(w) * 3 + 3) & ~qsizetype(3);
    // Bands come bottom up; each is written bottom up, a band's rows in one write.
    QByteArray rows;
    streamed.streamBands(true, [&](const QRgb *first, qsizetype stride, int, int count) {
        // Rows are padded with zeros, which the conversion never overwrites.
        const qsizetype need = rowBytes * count;
        if (rows.size() < need)
            rows = QByteArray(need, '\0');
        uchar *dst = reinterpret_cast<uchar *>(rows.data());
        for (int i = count - 1; i >= 0; --i, dst += rowBytes)
            bmpRow(dst, first + i * stride, w);
        writeAll(out, QByteArrayView(rows.constData(), need));
    });
}

void writePng(QIODevice &out, RasterCanvas &streamed, const PictureSource *source)
{
    PngStreamEncoder png(out, streamed.Width(), streamed.Height(), streamed.drawsGreyOnly());
    if (source)
        picturesource::addToPng(png, *source);
    streamed.streamBands(
        false, [&](const QRgb *first, qsizetype stride, int, int count) { png.writeRows(first, stride, count); });
    png.finish();
}

bool isGrey(const QImage &image)
{
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QRgb differ = 0; // red against green and green against blue, for the whole row at once
        for (int x = 0; x < w; ++x)
            differ |= (row[x] ^ (row[x] >> 8)) & 0xffff;
        if (differ)
            return false;
    }
    return true;
}

QByteArray encodePng(const QImage &picture, const PictureSource *source)
{
    const QImage image =
        picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    PngStreamEncoder png(buffer, image.width(), image.height(), isGrey(image));
    if (source)
        picturesource::addToPng(png, *source);
    png.writeRows(reinterpret_cast<const QRgb *>(image.constBits()), image.bytesPerLine() / 4, image.height());
    png.finish();
    return out;
}

QByteArray encodeSvg(const VectorCanvas &canvas, const PictureSource *source)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    svgwriter::write(buffer, canvas, source ? picturesource::svgMetadata(*source) : QByteArray());
    return out;
}

QByteArray encodePdf(const VectorCanvas &canvas)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setResolution(96);
    // One image pixel is 1/96 inch, so the page has the image's aspect ratio exactly.
    pdf.setPageSize(QPageSize(QSizeF(canvas.Width() * 72.0 / 96.0, canvas.Height() * 72.0 / 96.0), QPageSize::Point,
                              QString(), QPageSize::ExactMatch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setCreator(QStringLiteral("Velquor"));
    pdf.setTitle(QStringLiteral("Velquor timing diagram"));
    paintOn(pdf, canvas);
    return out;
}

void writeAll(QIODevice &out, QByteArrayView bytes)
{
    if (out.write(bytes.data(), bytes.size()) != bytes.size())
        throw VelquorError(QStringLiteral("Stream write error"));
}

void writeFile(const QString &path, const QByteArray &bytes, bool syncToDisk)
{
    if (!syncToDisk) {
        writeUnsynced(path, bytes);
        return;
    }
    writeFile(path, [&bytes](QIODevice &out) { writeAll(out, bytes); });
}

void writeFile(const QString &path, const std::function<void(QIODevice &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw VelquorError(QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path)));
    try {
        write(file);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    // commit() does not notice a failed flush of the write buffer (Qt 6.4): flush first.
    if (!file.flush() || !file.commit()) {
        file.cancelWriting();
        throw VelquorError(QStringLiteral("Stream write error"));
    }
}

} // namespace imagefile
