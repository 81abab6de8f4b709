// The pixel rules the raster canvas's files share: the walk of a line, the dots, blending.
// Free of the canvas itself, so that every file of the backend may include it.
#pragma once

#include "canvas/canvas.h"

#include <QPoint>
#include <QRgb>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace rasterrules {

// Diagonals taller than this are walked once when recorded rather than once per band.
inline constexpr int LongLineRows = 64;
inline constexpr int DotPeriod = DotOn + DotOff;

// Whether the edge p..q of a polygon crosses pixel row y, its lower end left out.
inline bool crossesRow(QPoint p, QPoint q, int y)
{
    return p.y() != q.y() && y >= std::min(p.y(), q.y()) && y < std::max(p.y(), q.y());
}

// Where that edge crosses row y: the first pixel centre at or right of the crossing. A polygon
// fills the pixels from one crossing up to the next.
inline int crossingX(QPoint p, QPoint q, int y)
{
    qint64 num = qint64(y - p.y()) * (q.x() - p.x()), den = q.y() - p.y();
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const qint64 up = num >= 0 ? (num + den - 1) / den : -((-num) / den);
    return int(std::clamp<qint64>(p.x() + up, INT_MIN / 2, INT_MAX / 2));
}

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

// walkLine's pixels in rows top .. bottom - 1 only, with the same indices. A steep line, one
// pixel a row, starts at the first of those rows: a line through a tall picture costs the rows
// kept, not its length.
template <class Plot>
inline void walkLineRows(int x0, int y0, int x1, int y1, int top, int bottom, Plot &&plot)
{
    const int adx = std::abs(x1 - x0), ady = std::abs(y1 - y0);
    if (ady < adx) {
        walkLine(x0, y0, x1, y1, [&](int x, int y, int i) {
            if (y >= top && y < bottom)
                plot(x, y, i);
        });
        return;
    }
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const qint64 from = std::max<qint64>(0, sy > 0 ? qint64(top) - y0 : qint64(y0) - bottom + 1);
    const qint64 to = std::min<qint64>(ady, sy > 0 ? qint64(bottom) - y0 : qint64(y0) - top + 1);
    if (from >= to)
        return;
    // After n steps walkLine has gone n rows and adx * n / ady columns, halves rounded up; its
    // error term follows from both.
    const qint64 k = (2 * qint64(adx) * from + ady) / (2 * qint64(ady));
    int x = x0 + int(sx * k), y = y0 + int(sy * from);
    int err = int(adx - ady + from * adx - k * ady);
    const int dy = -ady;
    for (int i = int(from); i < int(to); ++i) {
        plot(x, y, i);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= adx) {
            err += adx;
            y += sy;
        }
    }
}

inline QRgb blend(QRgb d, int a, int fr, int fg, int fb)
{
    return qRgb(qRed(d) + (fr - qRed(d)) * a / 255, qGreen(d) + (fg - qGreen(d)) * a / 255,
                qBlue(d) + (fb - qBlue(d)) * a / 255);
}

} // namespace rasterrules
