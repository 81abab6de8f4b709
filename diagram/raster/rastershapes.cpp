// The raster canvas's filled polygons and clipped text, made of the steps it already draws: a
// fill a run of rows, and glyph blends.
#include "raster/rastercanvas.h"
#include "raster/rasterrules.h"

#include <algorithm>
#include <climits>

void RasterCanvas::Polygon(const QPoint *points, int count)
{
    if (count < 3)
        return;
    int top = INT_MAX, bottom = INT_MIN;
    for (int i = 0; i < count; ++i) {
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, m_height);
    // The spans of one row; rows with the same single span are one fill.
    int heldA = 0, heldB = 0, heldTop = 0, heldRows = 0;
    const auto flushHeld = [&] {
        if (heldRows > 0)
            recordFill(heldA, heldTop, heldB, heldTop + heldRows, BrushColor);
        heldRows = 0;
    };
    std::vector<int> xs;
    for (int y = top; y < bottom; ++y) {
        xs.clear();
        for (int i = 0; i < count; ++i) {
            const QPoint p = points[i], q = points[(i + 1) % count];
            if (rasterrules::crossesRow(p, q, y))
                xs.push_back(rasterrules::crossingX(p, q, y));
        }
        std::sort(xs.begin(), xs.end());
        if (xs.size() == 2 && heldRows > 0 && xs[0] == heldA && xs[1] == heldB && heldTop + heldRows == y) {
            ++heldRows;
            continue;
        }
        flushHeld();
        if (xs.size() == 2) {
            heldA = xs[0];
            heldB = xs[1];
            heldTop = y;
            heldRows = xs[0] < xs[1] ? 1 : 0;
            continue;
        }
        for (size_t k = 0; k + 1 < xs.size(); k += 2)
            if (xs[k] < xs[k + 1])
                recordFill(xs[k], y, xs[k + 1], y + 1, BrushColor);
    }
    flushHeld();
}

void RasterCanvas::TextOutClipped(int x, int y, QByteArrayView text, int clipLeft, int clipRight)
{
    // Drawn at once with nothing held, no step refers to the masks cut before.
    if (!m_deferring && m_pending.empty())
        m_clippedMasks.clear();
    const int width = TextWidth(text), height = TextHeight(text);
    m_pos = {x + width, y};
    recordFill(std::max(x, clipLeft), y, std::min(x + width, clipRight), y + height, BrushColor);
    int penX = x;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const Mask &m = glyph(byte).mask;
        const int gx = penX + m.dx, gy = y + m.dy;
        penX += advance(byte);
        if (m.w <= 0 || gx + m.w <= clipLeft || gx >= clipRight)
            continue;
        if (gx >= clipLeft && gx + m.w <= clipRight) {
            pushBlend(byte, m, false, penX - advance(byte), y);
            continue;
        }
        Mask cut = m;
        for (int j = 0; j < cut.h; ++j)
            for (int i = 0; i < cut.w; ++i)
                if (gx + i < clipLeft || gx + i >= clipRight)
                    cut.coverage[size_t(j) * cut.w + i] = 0;
        const int lo = std::max(gy, 0), hi = std::min(gy + m.h, m_height) - 1;
        if (lo > hi || gx >= m_width || gx + m.w <= 0)
            continue;
        m_clippedMasks.push_back(std::move(cut));
        push(OpKind::Blend, false, lo, hi, gx, gy, int(m_clippedMasks.size() - 1), 2, FontColor, 0);
    }
}
