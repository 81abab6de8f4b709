// The pixel rules the raster canvas's files share: the walk of a line, the dots, blending.
// Free of the canvas itself, so that every file of the backend may include it.
#pragma once

#include "canvas/canvas.h"

#include <QRgb>
#include <cstdlib>

namespace rasterrules {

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

} // namespace rasterrules
