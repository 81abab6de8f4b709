#include "encode/bmpencoder.h"

#include "base/error.h"

#include <cstring>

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

} // namespace

namespace bmpencoder {

bool headers(uchar *p, int w, int h)
{
    const qint64 pixelBytes = rowBytes(w) * h;
    if (pixelBytes + HeaderBytes > MaxFileBytes)
        return false;
    std::memset(p, 0, HeaderBytes);
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, quint32(HeaderBytes + pixelBytes));
    put32(p + 10, HeaderBytes);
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

void row(uchar *dst, const QRgb *src, int w)
{
    for (int x = 0; x < w; ++x) {
        dst[3 * x] = uchar(qBlue(src[x]));
        dst[3 * x + 1] = uchar(qGreen(src[x]));
        dst[3 * x + 2] = uchar(qRed(src[x]));
    }
}

} // namespace bmpencoder
