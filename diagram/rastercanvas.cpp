#include "rastercanvas.h"

#include "codepage.h"
#include "error.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Images up to about a last-level cache are drawn at once: all of them stays cached anyway.
// Larger ones wait and are drawn band by band, each band small enough to stay cached while all
// its steps land.
constexpr qsizetype DeferBytes = qsizetype(16) << 20;
constexpr qsizetype BandBytes = qsizetype(2) << 20;
// Diagonals taller than this are walked once when recorded rather than once per band.
constexpr int LongLineRows = 64;
constexpr int DotPeriod = DotOn + DotOff;
// Drawn at once, the image is cleared, and its tall steps (the clear, marker lines) land, a
// strip of rows at a time just ahead of the strokes, while that strip is still in the cache.
constexpr qsizetype StripBytes = qsizetype(256) << 10;

QRgb blend(QRgb d, int a, int fr, int fg, int fb)
{
    return qRgb(qRed(d) + (fr - qRed(d)) * a / 255, qGreen(d) + (fg - qGreen(d)) * a / 255,
                qBlue(d) + (fb - qBlue(d)) * a / 255);
}

} // namespace

void RasterCanvas::fillLong(QRgb *p, int n, QRgb color)
{
    // White, the clear, is one byte repeated: memset is the library's widest store loop.
    if (color == 0xffffffff || color == 0)
        std::memset(p, int(color & 0xff), size_t(n) * sizeof(QRgb));
    else
        std::fill(p, p + n, color);
}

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

void RasterCanvas::setWindow(const QRect &window)
{
    m_keep = Keep::Window;
    m_wanted = window.normalized();
    m_keepChanged = true;
}

void RasterCanvas::setWholeImage()
{
    m_keep = Keep::Whole;
    m_keepChanged = true;
}

void RasterCanvas::setStreamed()
{
    m_keep = Keep::Streamed;
    m_keepChanged = true;
}

void RasterCanvas::setSize(int width, int height)
{
    if (width == m_width && height == m_height && !m_keepChanged && (!m_image.isNull() || m_keep != Keep::Whole))
        return;
    if (width <= 0 || height <= 0)
        throw VelquorError(QStringLiteral("Out of system resources"));
    const QRect kept = m_keep == Keep::Whole    ? QRect(0, 0, width, height)
                       : m_keep == Keep::Window ? m_wanted & QRect(0, 0, width, height)
                                                : QRect();
    if (m_keep == Keep::Whole && qint64(width) * height * 4 > MaxImageBytes)
        throw VelquorError(QStringLiteral("Out of system resources"));
    // The buffer is kept while its size stays.
    if (kept.size() != m_image.size() || m_image.isNull() != kept.isEmpty()) {
        QImage img;
        if (!kept.isEmpty()) {
            img = QImage(kept.size(), QImage::Format_RGB32);
            if (img.isNull())
                throw VelquorError(QStringLiteral("Out of system resources"));
        }
        m_image = std::move(img);
    }
    // Steps held for the old image have no pixels left to land on.
    clearSteps();
    m_keepChanged = false;
    m_width = width;
    m_height = height;
    m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    m_stride = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
    m_bufLeft = kept.left();
    m_bufTop = kept.top();
    m_bufRows = kept.height();
    if (m_keep == Keep::Streamed) {
        m_clipLeft = 0;
        m_clipRight = width;
        m_keepTop = 0;
        m_keepBottom = height;
    } else {
        m_clipLeft = kept.left();
        m_clipRight = kept.left() + kept.width();
        m_keepTop = kept.top();
        m_keepBottom = kept.top() + kept.height();
    }
    if (m_batching || m_keep == Keep::Streamed)
        layoutBands();
}

void RasterCanvas::fontChanged()
{
    // Held glyph steps refer to the glyphs about to go; a recording not yet streamed goes too.
    if (m_keep == Keep::Streamed) {
        clearSteps();
    } else {
        settle();
        flush();
    }
    for (auto &g : m_glyphs)
        g.reset();
}

void RasterCanvas::beginBatch()
{
    if (!m_batching && m_keep != Keep::Streamed)
        layoutBands();
    m_batching = true;
    m_direct = !m_deferring;
    m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    m_pending.clear();
    m_ready = m_deferring ? m_height : 0;
}

void RasterCanvas::catchUp(int ymax)
{
    const int to = std::min(m_height, std::max(ymax + 1, m_ready + m_stripRows));
    for (const Op &op : m_pending)
        execute(op, m_ready, to);
    m_ready = to;
    std::erase_if(m_pending, [to](const Op &op) { return op.ymax < to; });
}

void RasterCanvas::settle()
{
    if (!m_pending.empty())
        catchUp(m_height - 1);
    m_ready = m_height;
}

void RasterCanvas::endBatch()
{
    m_batching = false;
    m_direct = false;
    if (m_keep == Keep::Streamed)
        return;
    settle();
    flush();
    m_deferring = false;
}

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
    m_greyOnly = m_greyOnly && isGrey(on) && isGrey(off);
    // Every pixel of one line is distinct, so its own order does not matter: keep it by y.
    const auto begin = m_points.size();
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int i = 0; !(x0 == x1 && y0 == y1); ++i) {
        if (x0 >= m_clipLeft && x0 < m_clipRight && y0 >= m_keepTop && y0 < m_keepBottom) {
            const bool ink = !dotted || (i % DotPeriod) < DotOn;
            m_points.push_back({x0, y0, ink ? on : off});
        }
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
    if (sy < 0)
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
    int x = 0, y = 0;
    const int adx = std::abs(dx), ady = -std::abs(dy);
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    int err = adx + ady;
    while (!(x == dx && y == dy)) {
        s.offsets.push_back({x, y});
        s.minX = std::min(s.minX, x);
        s.maxX = std::max(s.maxX, x);
        s.minY = std::min(s.minY, y);
        s.maxY = std::max(s.maxY, y);
        const int e2 = 2 * err;
        if (e2 >= ady) {
            err += ady;
            x += sx;
        }
        if (e2 <= adx) {
            err += adx;
            y += sy;
        }
    }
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

const RasterCanvas::Glyph &RasterCanvas::glyph(unsigned char byte)
{
    auto &slot = m_glyphs[byte];
    if (slot)
        return *slot;
    slot = std::make_unique<Glyph>();
    Glyph &g = *slot;
    const QChar ch = codepage::toUnicode(byte);
    // Controls have no picture; QPainter would show a replacement box.
    if (ch.category() == QChar::Other_Control || ch.isSpace())
        return g;
    const int lineHeight = TextHeight({});
    const int pad = lineHeight;
    QImage img(advance(byte) + 2 * pad + 1, lineHeight + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setFont(font());
        p.setPen(Qt::black);
        p.drawText(QPoint(pad, pad + ascent()), QString(ch));
    }
    // The bounding boxes of the inked pixels, and of those outside the text box.
    const int boxX0 = pad, boxY0 = pad, boxX1 = pad + advance(byte), boxY1 = pad + lineHeight;
    QRect all, outside;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(line[x])) {
                all |= QRect(x, y, 1, 1);
                if (x < boxX0 || x >= boxX1 || y < boxY0 || y >= boxY1)
                    outside |= QRect(x, y, 1, 1);
            }
    }
    const auto cut = [&](const QRect &r, bool onlyOutside, Mask &m) {
        if (r.isEmpty())
            return;
        m.dx = r.left() - pad;
        m.dy = r.top() - pad;
        m.w = r.width();
        m.h = r.height();
        m.coverage.resize(size_t(m.w) * m.h);
        for (int y = 0; y < m.h; ++y) {
            const int iy = r.top() + y;
            const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(iy));
            for (int x = 0; x < m.w; ++x) {
                const int ix = r.left() + x;
                const bool inBox = ix >= boxX0 && ix < boxX1 && iy >= boxY0 && iy < boxY1;
                m.coverage[size_t(y) * m.w + x] = onlyOutside && inBox ? 0 : uchar(qAlpha(line[ix]));
            }
        }
    };
    cut(all, false, g.mask);
    cut(outside, true, g.spill);
    g.spillsAhead =
        !outside.isEmpty() && outside.right() >= boxX1 && outside.top() < boxY1 && outside.bottom() >= boxY0;
    return g;
}

const RasterCanvas::Glyph *RasterCanvas::tileFor(unsigned char byte)
{
    Glyph &g = *m_glyphs[byte]; // glyph(byte) made it
    if (advance(byte) <= 0)
        return nullptr;
    if (g.hasTile)
        return g.tileInk == FontColor && g.tilePaper == BrushColor ? &g : nullptr;
    const int tw = advance(byte), th = TextHeight({});
    g.tile.assign(size_t(tw) * th, BrushColor);
    const int fr = qRed(FontColor), fg = qGreen(FontColor), fb = qBlue(FontColor);
    const Mask &m = g.mask;
    for (int j = 0; j < m.h; ++j)
        for (int i = 0; i < m.w; ++i) {
            const int tx = m.dx + i, ty = m.dy + j;
            const int a = m.coverage[size_t(j) * m.w + i];
            if (a && tx >= 0 && tx < tw && ty >= 0 && ty < th)
                g.tile[size_t(ty) * tw + tx] = blend(BrushColor, a, fr, fg, fb);
        }
    g.hasTile = true;
    g.tileInk = FontColor;
    g.tilePaper = BrushColor;
    return &g;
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
    // Tiles carry the brush and font colours, not the step.
    m_greyOnly = m_greyOnly && isGrey(BrushColor) && isGrey(FontColor);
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
                    executeTile(Op(OpKind::Tile, false, lo, hi, x, y, byte, 0, 0, 0), 0, m_height);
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
    // Going down, the colours repeat every DotPeriod rows: lay them out once.
    const int step = op.c;
    const int phase = std::abs(r0 - op.b);
    QRgb pattern[DotPeriod];
    for (int k = 0; k < DotPeriod; ++k)
        pattern[k] = (phase + k * step + DotPeriod * DotPeriod) % DotPeriod < DotOn ? op.on : op.off;
    int y = r0;
    for (; y + DotPeriod - 1 <= r1; y += DotPeriod)
        for (int k = 0; k < DotPeriod; ++k, p += stride)
            *p = pattern[k];
    for (int k = 0; y <= r1; ++y, ++k, p += stride)
        *p = pattern[k];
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
    const QRgb *src = g.tile.data() + size_t(r0 - op.b) * tw + (c0 - op.a);
    QRgb *dst = px(c0, r0);
    const qsizetype stride = m_stride;
    // Glyph rows are short: two overlapping fixed-size copies each, not a library call.
    if (n >= 4 && n <= 8) {
        for (int y = r0; y <= r1; ++y, src += tw, dst += stride) {
            std::memcpy(dst, src, 4 * sizeof(QRgb));
            std::memcpy(dst + n - 4, src + n - 4, 4 * sizeof(QRgb));
        }
    } else if (n > 8 && n <= 16) {
        for (int y = r0; y <= r1; ++y, src += tw, dst += stride) {
            std::memcpy(dst, src, 8 * sizeof(QRgb));
            std::memcpy(dst + n - 8, src + n - 8, 8 * sizeof(QRgb));
        }
    } else if (n < 4) {
        for (int y = r0; y <= r1; ++y, src += tw, dst += stride)
            for (int i = 0; i < n; ++i)
                dst[i] = src[i];
    } else {
        for (int y = r0; y <= r1; ++y, src += tw, dst += stride)
            std::memcpy(dst, src, size_t(n) * sizeof(QRgb));
    }
}

void RasterCanvas::executeLine(const Op &op, int top, int bottom)
{
    // Bresenham from the start point; the end point itself is left out.
    int x0 = op.a, y0 = op.b;
    const int x = op.c, y = op.d;
    const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    for (int i = 0; !(x0 == x && y0 == y); ++i) {
        if (x0 >= m_clipLeft && x0 < m_clipRight && y0 >= top && y0 < bottom) {
            const bool ink = !op.dotted || (i % DotPeriod) < DotOn;
            *px(x0, y0) = ink ? op.on : op.off;
        }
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
            for (const int o : s.linear)
                base[o] = on;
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
    const Glyph &glyph = *m_glyphs[static_cast<unsigned char>(op.c)];
    const Mask &g = op.d ? glyph.spill : glyph.mask;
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

void RasterCanvas::layoutBands()
{
    // A power of two of rows, so that finding a step's band is a shift.
    const int rows = m_keepBottom - m_keepTop;
    const qsizetype rowBytes = qsizetype(m_clipRight - m_clipLeft) * 4;
    int shift = 0;
    while (shift < 30 && (rowBytes << (shift + 1)) <= BandBytes && (1 << shift) < rows)
        ++shift;
    m_bands.reset(m_keepTop, m_keepBottom, shift);
    // The whole image waits only when it is too large to stay cached; a window always waits, to
    // drop what it does not show, and a streamed render has nowhere else to go.
    m_deferring = m_keep != Keep::Whole || (qsizetype(m_width) * m_height * 4 > DeferBytes && m_bands.bandCount() > 1);
    m_direct = m_batching && !m_deferring;
    m_stripRows = int(std::clamp<qsizetype>(StripBytes / std::max<qsizetype>(rowBytes, 1), 1, std::max(rows, 1)));
}

void RasterCanvas::clearSteps()
{
    m_pending.clear();
    m_ready = m_batching && !m_deferring ? 0 : m_height;
    m_greyOnly = true;
    m_ops.clear();
    m_points.clear();
    m_bands.clear();
}

void RasterCanvas::flush()
{
    if (m_ops.empty())
        return;
    m_bits = reinterpret_cast<QRgb *>(m_image.bits());
    if (!m_image.isNull())
        for (int b = 0; b < m_bands.bandCount(); ++b)
            drawBand(b);
    clearSteps();
}

void RasterCanvas::drawBand(int band)
{
    // Vertical lines that follow one another wait and land together.
    const int top = m_bands.bandTop(band), bottom = m_bands.bandBottom(band);
    for (const quint32 i : m_bands.stepsFor(band)) {
        const Op &op = m_ops[i];
        if (op.kind == OpKind::VLine) {
            m_current.push_back(i);
        } else {
            drainVLines(top, bottom);
            execute(op, top, bottom);
        }
    }
    drainVLines(top, bottom);
}

void RasterCanvas::streamBands(bool bottomUp, const BandSink &sink)
{
    if (m_keep != Keep::Streamed || m_width <= 0 || m_height <= 0)
        return;
    const int bandRows = std::min(m_bands.bandRows(), m_height);
    QImage buffer(m_width, bandRows, QImage::Format_RGB32);
    if (buffer.isNull())
        throw VelquorError(QStringLiteral("Out of system resources"));
    m_bits = reinterpret_cast<QRgb *>(buffer.bits());
    m_stride = buffer.bytesPerLine() / qsizetype(sizeof(QRgb));
    m_bufLeft = 0;
    m_bufRows = bandRows;
    const int count = m_bands.bandCount();
    for (int k = 0; k < count; ++k) {
        const int band = bottomUp ? count - 1 - k : k;
        m_bufTop = m_bands.bandTop(band);
        drawBand(band);
        sink(m_bits, m_stride, m_bufTop, m_bands.bandBottom(band) - m_bufTop);
    }
    m_bits = nullptr;
    m_bufRows = 0;
}

void RasterCanvas::drainVLines(int top, int bottom)
{
    if (m_current.size() >= 4)
        executeVLines(m_current.data(), m_current.data() + m_current.size(), top, bottom);
    else
        for (const quint32 i : m_current)
            execute(m_ops[i], top, bottom);
    m_current.clear();
}

void RasterCanvas::executeVLines(const quint32 *first, const quint32 *last, int top, int bottom)
{
    // Vertical lines that follow one another only write pixels, never read them, so only the
    // last write to each pixel counts: a line whose rows a later one at the same x covers can
    // go, and lines at different x may land in any order. Many marker lines through a band
    // but at few x thus cost what their x do.
    if (m_lastAt.size() != size_t(m_width))
        m_lastAt.assign(size_t(m_width), -1);
    m_run.clear();
    for (const quint32 *i = last; i != first;) {
        const Op &op = m_ops[*--i];
        const int r0 = std::max(op.ymin, top), r1 = std::min(op.ymax, bottom - 1);
        if (r0 > r1)
            continue;
        int &latest = m_lastAt[size_t(op.a)];
        if (latest >= 0) {
            const Op &later = m_ops[m_run[size_t(latest)]];
            if (std::max(later.ymin, top) <= r0 && std::min(later.ymax, bottom - 1) >= r1)
                continue;
        } else {
            latest = int(m_run.size());
        }
        m_run.push_back(*i);
    }
    for (const quint32 i : m_run)
        m_lastAt[size_t(m_ops[i].a)] = -1;
    // Back in order, then by x, which keeps the order of the lines at one x.
    std::reverse(m_run.begin(), m_run.end());
    std::stable_sort(m_run.begin(), m_run.end(), [this](quint32 a, quint32 b) { return m_ops[a].a < m_ops[b].a; });
    for (const quint32 i : m_run)
        execute(m_ops[i], top, bottom);
}
