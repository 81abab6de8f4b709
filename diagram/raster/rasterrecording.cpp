// Recording the raster canvas's calls as steps: lines, rectangles and text, drawn at once or
// held for the bands.
#include "raster/rastercanvas.h"

#include "raster/rasterrules.h"

#include <algorithm>
#include <cstdlib>

using namespace rasterrules;

void RasterCanvas::recordFill(int x0, int y0, int x1, int y1, QRgb color)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width);
    y1 = std::min(y1, m_height);
    if (x0 >= x1 || y0 >= y1)
        return;
    // QImage::fill, which this used to be for the whole image, makes RGB32 pixels opaque.
    if (x0 == 0 && y0 == 0 && x1 == m_width && y1 == m_height)
        color |= 0xff000000;
    push(OpKind::Fill, false, y0, y1 - 1, x0, x1, 0, 0, color, 0);
}

void RasterCanvas::recordHLine(int x0, int x1, int y, QRgb on, QRgb off, bool dotted)
{
    // Pixels x0 .. x1 exclusive of x1, walking from x0; the dot phase starts at x0.
    if (y < 0 || y >= m_height || x0 == x1)
        return;
    int a = x1 > x0 ? x0 : x1 + 1, b = x1 > x0 ? x1 : x0 + 1; // [a, b)
    a = std::max(a, 0);
    b = std::min(b, m_width);
    if (a >= b)
        return;
    // A run of level cells is one line: grow the step before rather than add one.
    if (m_deferring && !dotted && !m_ops.empty()) {
        Op &last = m_ops.back();
        if (last.kind == OpKind::HLine && !last.dotted && last.ymin == y && last.on == on && a <= last.b
            && b >= last.a) {
            last.a = std::min(last.a, a);
            last.b = std::max(last.b, b);
            return;
        }
    }
    push(OpKind::HLine, dotted, y, y, a, b, x0, 0, on, off);
}

void RasterCanvas::recordVLine(int x, int y0, int y1, QRgb on, QRgb off, bool dotted)
{
    if (x < 0 || x >= m_width || y0 == y1)
        return;
    const int step = y1 > y0 ? 1 : -1;
    const int last = y1 - step; // inclusive
    const int lo = std::max(std::min(y0, last), 0), hi = std::min(std::max(y0, last), m_height - 1);
    if (lo > hi)
        return;
    push(OpKind::VLine, dotted, lo, hi, x, y0, step, 0, on, off);
}

void RasterCanvas::recordLine(int x0, int y0, int x1, int y1, QRgb on, QRgb off, bool dotted)
{
    const int lo = std::max(std::min(y0, y1), 0), hi = std::min(std::max(y0, y1), m_height - 1);
    if (lo > hi)
        return;
    if (hi < m_keepTop || lo >= m_keepBottom)
        return;
    if (hi - lo <= LongLineRows) {
        const bool small = std::abs(y1 - y0) <= LongLineRows && std::abs(x1 - x0) <= LongLineRows;
        const int shape = dotted || !small ? -1 : shapeFor(x1 - x0, y1 - y0);
        if (shape >= 0)
            push(OpKind::Shape, false, lo, hi, x0, y0, shape, 0, on, off);
        else
            push(OpKind::Line, dotted, lo, hi, x0, y0, x1, y1, on, off);
        return;
    }
    if (!m_deferring) {
        push(OpKind::Line, dotted, lo, hi, x0, y0, x1, y1, on, off);
        return;
    }
    // Every pixel of one line is distinct, so its own order does not matter: keep it by y.
    const auto begin = m_points.size();
    rasterrules::walkLineRows(x0, y0, x1, y1, m_keepTop, m_keepBottom, [&](int x, int y, int i) {
        if (x >= m_clipLeft && x < m_clipRight) {
            const bool ink = !dotted || (i % DotPeriod) < DotOn;
            m_points.push_back({x, y, ink ? on : off});
        }
    });
    if (y1 < y0)
        std::reverse(m_points.begin() + qsizetype(begin), m_points.end());
    if (m_points.size() > begin)
        push(OpKind::Points, false, lo, hi, int(begin), int(m_points.size()), 0, 0, 0, 0);
}

int RasterCanvas::shapeFor(int dx, int dy)
{
    qint16 &slot = m_shapeSlot[size_t((dx * 31 + dy) & 255)];
    if (slot >= 0 && m_shapes[size_t(slot)].dx == dx && m_shapes[size_t(slot)].dy == dy)
        return slot;
    const int count = int(m_shapes.size());
    for (int i = 0; i < count; ++i)
        if (m_shapes[size_t(i)].dx == dx && m_shapes[size_t(i)].dy == dy)
            return slot = qint16(i);
    // Odd documents could make endless shapes; past this many they are walked every time.
    if (count >= 256)
        return -1;
    slot = qint16(count);
    Shape &s = m_shapes.emplace_back();
    s.dx = dx;
    s.dy = dy;
    // The same walk as executeLine, from (0, 0).
    walkLine(0, 0, dx, dy, [&s](int x, int y, int) {
        s.offsets.push_back({x, y});
        s.minX = std::min(s.minX, x);
        s.maxX = std::max(s.maxX, x);
        s.minY = std::min(s.minY, y);
        s.maxY = std::max(s.maxY, y);
    });
    return count;
}

void RasterCanvas::lineTo(QPoint from, int x, int y)
{
    const int x0 = from.x(), y0 = from.y();
    const bool dotted = Pen.Style == PenStyle::Dot;
    if (y0 == y) {
        recordHLine(x0, x, y, Pen.Color, BrushColor, dotted);
    } else if (x0 == x) {
        recordVLine(x, y0, y, Pen.Color, BrushColor, dotted);
    } else {
        // Diagonals drawn at once come from the few shapes a render uses.
        const int dx = x - x0, dy = y - y0;
        const bool now = !dotted && m_direct;
        const int shape = now && std::abs(dx) <= LongLineRows && std::abs(dy) <= LongLineRows ? shapeFor(dx, dy) : -1;
        if (shape >= 0) {
            ready(y0 + m_shapes[size_t(shape)].maxY);
            drawShape(m_shapes[size_t(shape)], x0, y0, Pen.Color, 0, m_height);
        } else {
            recordLine(x0, y0, x, y, Pen.Color, BrushColor, dotted);
        }
    }
}

void RasterCanvas::diagonalNow(QPoint from, int x, int y)
{
    // The image is whole and unclipped here: a shape inside it lands without further tests.
    const int x0 = from.x(), y0 = from.y(), dx = x - x0, dy = y - y0;
    if (const qint16 slot = m_shapeSlot[size_t((dx * 31 + dy) & 255)]; slot >= 0) {
        const Shape &s = m_shapes[size_t(slot)];
        if (s.dx == dx && s.dy == dy && s.linearStride == m_stride && x0 + s.minX >= 0 && x0 + s.maxX < m_width
            && y0 + s.minY >= 0 && y0 + s.maxY < m_height) {
            ready(y0 + s.maxY);
            storeShape(s, row(y0) + x0, Pen.Color);
            return;
        }
    }
    lineTo(from, x, y);
}

void RasterCanvas::Rectangle(const QRect &r)
{
    recordFill(r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), BrushColor);
    const int x0 = r.left(), y0 = r.top(), x1 = x0 + r.width() - 1, y1 = y0 + r.height() - 1;
    const QRgb c = Pen.Color;
    const bool dotted = Pen.Style == PenStyle::Dot;
    recordHLine(x0, x1, y0, c, BrushColor, dotted);
    recordVLine(x1, y0, y1, c, BrushColor, dotted);
    recordHLine(x1, x0, y1, c, BrushColor, dotted);
    recordVLine(x0, y1, y0, c, BrushColor, dotted);
}

void RasterCanvas::pushBlend(unsigned char byte, const Mask &m, bool spill, int x, int y)
{
    const int gx = x + m.dx, gy = y + m.dy;
    const int lo = std::max(gy, 0), hi = std::min(gy + m.h, m_height) - 1;
    if (m.w > 0 && lo <= hi && gx < m_width && gx + m.w > 0)
        push(OpKind::Blend, false, lo, hi, gx, gy, byte, spill ? 1 : 0, FontColor, 0);
}

void RasterCanvas::TextOut(int x, int y, QByteArrayView text)
{
    // Most text is one character, whose tile is made already.
    if (text.size() == 1) {
        const auto byte = static_cast<unsigned char>(text.front());
        const Glyph *g = m_glyphs[byte].get();
        if (g && g->hasTile && g->tileInk == FontColor && g->tilePaper == BrushColor) {
            const int width = advance(byte);
            m_pos = {x + width, y};
            const int lo = std::max(y, 0), hi = std::min(y + TextHeight(text), m_height) - 1;
            if (lo <= hi && x < m_width && x + width > 0) {
                if (m_direct) {
                    ready(hi);
                    // Whole and unclipped: only the image's own edges cut the tile.
                    const int c0 = std::max(x, 0), c1 = std::min(x + width, m_width);
                    copyTile(g->tile.data() + size_t(lo - y) * width + (c0 - x), width, row(lo) + c0, m_stride, c1 - c0,
                             hi - lo + 1);
                } else {
                    push(OpKind::Tile, false, lo, hi, x, y, byte, 0, 0, 0);
                }
            }
            if (g->spill.w > 0)
                pushBlend(byte, g->spill, true, x, y);
            return;
        }
    }
    const int width = TextWidth(text), height = TextHeight(text);
    m_pos = {x + width, y};
    // Tiles one after the other equal the fill and the blends as long as no glyph reaches into
    // the box of one after it, which the fill would have cleared before that glyph came.
    bool tiles = true;
    for (qsizetype i = 0; i < text.size() && tiles; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        tiles = !(glyph(byte).spillsAhead && i + 1 < text.size()) && tileFor(byte);
    }
    if (tiles) {
        const int lo = std::max(y, 0), hi = std::min(y + height, m_height) - 1;
        int penX = x;
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (lo <= hi && penX < m_width && penX + advance(byte) > 0)
                push(OpKind::Tile, false, lo, hi, penX, y, byte, 0, 0, 0);
            pushBlend(byte, m_glyphs[byte]->spill, true, penX, y);
            penX += advance(byte);
        }
        return;
    }
    recordFill(x, y, x + width, y + height, BrushColor);
    int penX = x;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        pushBlend(byte, glyph(byte).mask, false, penX, y);
        penX += advance(byte);
    }
}
