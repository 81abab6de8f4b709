// BMP bytes from pixel rows: 24 bits, bottom-up, uncompressed, resolution fields 0.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>

namespace bmpencoder {

inline constexpr int HeaderBytes = 14 + 40;
// The size fields are 32 bits, and many readers take them as signed.
inline constexpr qint64 MaxFileBytes = 0x7fffffff;

// The two headers of a w x h picture; false when the file would be too large for them.
bool headers(uchar *p, int w, int h);
// Bytes in a stored row, padded to four.
inline qint64 rowBytes(int w) { return (qint64(w) * 3 + 3) & ~qint64(3); }
// One row of w pixels as blue, green, red; the padding is left as it is.
void row(uchar *dst, const QRgb *src, int w);

} // namespace bmpencoder
