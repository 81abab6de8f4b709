// The raster canvas's pixel writers: each kind of step turned into pixels, within a band of rows.
#include "raster/rastercanvas.h"

#include "raster/rasterrules.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

using namespace rasterrules;

namespace {

// By direction (down, up) and phase, which of the next DotPeriod rows of a dotted column are
// inked: bit k for row k.
constexpr auto kInkedRows = [] {
    std::array<std::array<quint8, DotPeriod>, 2> t{};
    for (int dir = 0; dir < 2; ++dir)
        for (int phase = 0; phase < DotPeriod; ++phase)
            for (int k = 0; k < DotPeriod; ++k)
                if ((phase + (dir ? -k : k) + DotPeriod) % DotPeriod < DotOn)
                    t[size_t(dir)][size_t(phase)] |= quint8(1 << k);
    return t;
}();

} // namespace

void RasterCanvas::fillLong(QRgb *p, int n, QRgb color)
{
    // White, the clear, is one byte repeated: memset is the library's widest store loop.
    if (color == 0xffffffff || color == 0)
        std::memset(p, int(color & 0xff), size_t(n) * sizeof(QRgb));
    else
        std::fill(p, p + n, color);
}

void RasterCanvas::executeFill(const Op &op, int top, int bottom)
{
    const int r0 = std::max(op.ymin, top), r1 = std::min(op.ymax, bottom - 1);
    const int a = std::max(op.a, m_clipLeft), b = std::min(op.b, m_clipRight);
    if (a >= b || r0 > r1)
        return;
    // Whole rows of the buffer lie end to end: one fill of them all, by the same code as a clear
    // of a whole image (an opaque colour, which is what it writes into RGB32).
    if (a == m_bufLeft && b - a == m_stride && qAlpha(op.on) == 255) {
        QImage rows(reinterpret_cast<uchar *>(px(a, r0)), int(m_stride), r1 - r0 + 1,
                    m_stride * qsizetype(sizeof(QRgb)), QImage::Format_RGB32);
        rows.fill(op.on);
        return;
    }
    for (int y = r0; y <= r1; ++y)
        fillPixels(px(a, y), b - a, op.on);
}

void RasterCanvas::executeDottedHLine(const Op &op, int a, int b)
{
    QRgb *p = px(a, op.ymin);
    for (int x = a; x < b; ++x)
        p[x - a] = (std::abs(x - op.c) % DotPeriod) < DotOn ? op.on : op.off;
}

void RasterCanvas::executeVLine(const Op &op, int top, int bottom)
{
    if (op.a < m_clipLeft || op.a >= m_clipRight)
        return;
    const int r0 = std::max(op.ymin, top), r1 = std::min(op.ymax, bottom - 1);
    QRgb *p = px(op.a, r0);
    const qsizetype stride = m_stride;
    if (!op.dotted) {
        columnFill(p, r1 - r0 + 1, stride, op.on);
        return;
    }
    // The phase is the distance from the start row, which lies above (step 1) or below.
    // Going down, the colours repeat every DotPeriod rows: six colours held in registers.
    static_assert(DotPeriod == 6);
    const unsigned inked = kInkedRows[op.c > 0 ? 0 : 1][std::abs(r0 - op.b) % DotPeriod];
    const QRgb c0 = inked & 1 ? op.on : op.off, c1 = inked & 2 ? op.on : op.off, c2 = inked & 4 ? op.on : op.off,
               c3 = inked & 8 ? op.on : op.off, c4 = inked & 16 ? op.on : op.off, c5 = inked & 32 ? op.on : op.off;
    int n = r1 - r0 + 1;
    for (; n >= DotPeriod; n -= DotPeriod, p += DotPeriod * stride) {
        p[0] = c0;
        p[stride] = c1;
        p[2 * stride] = c2;
        p[3 * stride] = c3;
        p[4 * stride] = c4;
        p[5 * stride] = c5;
    }
    const QRgb rest[DotPeriod - 1] = {c0, c1, c2, c3, c4};
    for (int k = 0; k < n; ++k, p += stride)
        *p = rest[k];
}

void RasterCanvas::executePoints(const Op &op, int top, int bottom)
{
    const auto first = m_points.begin() + op.a, last = m_points.begin() + op.b;
    auto it = std::lower_bound(first, last, top, [](const Point &p, int y) { return p.y < y; });
    for (; it != last && it->y < bottom; ++it)
        if (it->x >= m_clipLeft && it->x < m_clipRight)
            *px(it->x, it->y) = it->color;
}

void RasterCanvas::executeTile(const Op &op, int top, int bottom)
{
    const int r0 = std::max(op.ymin, top), r1 = std::min(op.ymax, bottom - 1);
    const auto byte = static_cast<unsigned char>(op.c);
    const Glyph &g = *m_glyphs[byte];
    const int tw = advance(byte);
    const int c0 = std::max(op.a, m_clipLeft), c1 = std::min(op.a + tw, m_clipRight);
    const int n = c1 - c0;
    if (n <= 0)
        return;
    copyTile(g.tile.data() + size_t(r0 - op.b) * tw + (c0 - op.a), tw, px(c0, r0), m_stride, n, r1 - r0 + 1);
}

void RasterCanvas::copyTile(const QRgb *src, int tw, QRgb *dst, qsizetype stride, int n, int rows)
{
    // Glyph rows are short: two overlapping fixed-size copies each, not a library call.
    if (n >= 4 && n <= 8) {
        for (; rows > 0; --rows, src += tw, dst += stride) {
            std::memcpy(dst, src, 4 * sizeof(QRgb));
            std::memcpy(dst + n - 4, src + n - 4, 4 * sizeof(QRgb));
        }
    } else if (n > 8 && n <= 16) {
        for (; rows > 0; --rows, src += tw, dst += stride) {
            std::memcpy(dst, src, 8 * sizeof(QRgb));
            std::memcpy(dst + n - 8, src + n - 8, 8 * sizeof(QRgb));
        }
    } else if (n < 4) {
        for (; rows > 0; --rows, src += tw, dst += stride)
            for (int i = 0; i < n; ++i)
                dst[i] = src[i];
    } else {
        for (; rows > 0; --rows, src += tw, dst += stride)
            std::memcpy(dst, src, size_t(n) * sizeof(QRgb));
    }
}

void RasterCanvas::executeLine(const Op &op, int top, int bottom)
{
    rasterrules::walkLineRows(op.a, op.b, op.c, op.d, top, bottom, [&](int x, int y, int i) {
        if (x >= m_clipLeft && x < m_clipRight) {
            const bool ink = !op.dotted || (i % DotPeriod) < DotOn;
            *px(x, y) = ink ? op.on : op.off;
        }
    });
}

void RasterCanvas::executeShape(const Op &op, int top, int bottom)
{
    drawShape(m_shapes[size_t(op.c)], op.a, op.b, op.on, top, bottom);
}

void RasterCanvas::drawShape(Shape &s, int x0, int y0, QRgb on, int top, int bottom)
{
    if (s.linearStride != m_stride) {
        s.linear.clear();
        for (const QPoint &o : s.offsets)
            s.linear.push_back(int(o.y() * m_stride + o.x()));
        s.linearStride = m_stride;
    }
    if (x0 + s.minX >= m_clipLeft && x0 + s.maxX < m_clipRight && y0 >= m_bufTop && y0 < m_bufTop + m_bufRows) {
        QRgb *base = px(x0, y0);
        if (y0 + s.minY >= top && y0 + s.maxY < bottom) {
            storeShape(s, base, on);
            return;
        }
        // Across a band's edge: only the rows inside it.
        const unsigned rows = unsigned(bottom - top);
        for (size_t k = 0; k < s.offsets.size(); ++k)
            if (unsigned(y0 + s.offsets[k].y() - top) < rows)
                base[s.linear[k]] = on;
        return;
    }
    for (const QPoint &o : s.offsets) {
        const int x = x0 + o.x(), y = y0 + o.y();
        if (x >= m_clipLeft && x < m_clipRight && y >= top && y < bottom)
            *px(x, y) = on;
    }
}

void RasterCanvas::executeBlend(const Op &op, int top, int bottom)
{
    const Mask &g = op.d == 2 ? m_clippedMasks[size_t(op.c)]
                    : op.d    ? m_glyphs[static_cast<unsigned char>(op.c)]->spill
                              : m_glyphs[static_cast<unsigned char>(op.c)]->mask;
    const int fr = qRed(op.on), fg = qGreen(op.on), fb = qBlue(op.on);
    const int r0 = std::max(op.ymin, top), r1 = std::min(op.ymax, bottom - 1);
    const int i0 = std::max(0, m_clipLeft - op.a), i1 = std::min(g.w, m_clipRight - op.a);
    if (i0 >= i1)
        return;
    for (int y = r0; y <= r1; ++y) {
        QRgb *p = px(op.a + i0, y);
        const uchar *cov = g.coverage.data() + size_t(y - op.b) * g.w + i0;
        for (int i = 0; i < i1 - i0; ++i)
            if (const int a = cov[i])
                p[i] = blend(p[i], a, fr, fg, fb);
    }
}
