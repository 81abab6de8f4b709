// What the raster canvas's files share: the dispatch of one recorded step, drawing a step at
// once or holding it, and the rules of dotted and long lines.
#pragma once

#include "rastercanvas.h"

#include <cstdlib>

namespace rastersteps {

// Diagonals taller than this are walked once when recorded rather than once per band.
inline constexpr int LongLineRows = 64;
inline constexpr int DotPeriod = DotOn + DotOff;

// Bresenham from (x0, y0) towards (x1, y1), the end point itself left out; plot gets each pixel
// and its index along the line, which the dots count by.
template <class Plot>
inline void walkLine(int x0, int y0, int x1, int y1, Plot &&plot)
{
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int i = 0; !(x0 == x1 && y0 == y1); ++i) {
        plot(x0, y0, i);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

inline QRgb blend(QRgb d, int a, int fr, int fg, int fb)
{
    return qRgb(qRed(d) + (fr - qRed(d)) * a / 255, qGreen(d) + (fg - qGreen(d)) * a / 255,
                qBlue(d) + (fb - qBlue(d)) * a / 255);
}

} // namespace rastersteps

inline void RasterCanvas::execute(const Op &op, int top, int bottom)
{
    // A small dispatcher: the work of each kind lives apart, so that the common short steps do
    // not pay for saving the registers of the longest.
    switch (op.kind) {
    case OpKind::Fill:
        executeFill(op, top, bottom);
        break;
    case OpKind::HLine: {
        const int a = std::max(op.a, m_clipLeft), b = std::min(op.b, m_clipRight);
        if (a >= b)
            break;
        if (!op.dotted)
            fillPixels(px(a, op.ymin), b - a, op.on);
        else
            executeDottedHLine(op, a, b);
        break;
    }
    case OpKind::VLine:
        executeVLine(op, top, bottom);
        break;
    case OpKind::Line:
        executeLine(op, top, bottom);
        break;
    case OpKind::Shape:
        executeShape(op, top, bottom);
        break;
    case OpKind::Points:
        executePoints(op, top, bottom);
        break;
    case OpKind::Blend:
        executeBlend(op, top, bottom);
        break;
    case OpKind::Tile:
        executeTile(op, top, bottom);
        break;
    }
}

inline void RasterCanvas::drawNow(const Op &op)
{
    // Outside a batch every call draws at once; bits() also detaches the image from any copy.
    if (op.ymax < m_keepTop || op.ymin >= m_keepBottom)
        return;
    if (!m_batching) {
        m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    } else if (op.ymax >= m_ready) {
        if (op.ymax >= m_ready + m_stripRows) {
            if (op.ymin < m_ready)
                execute(op, m_keepTop, m_ready);
            m_pending.push_back(op);
            return;
        }
        catchUp(op.ymax);
    }
    execute(op, m_keepTop, m_keepBottom);
}
