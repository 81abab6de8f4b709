// The raster backend: writes the pixels of a reused QImage directly, and copies glyphs that
// were rasterised once per character.
#pragma once

#include "canvas/canvas.h"
#include "raster/bandscheduler.h"

#include <QImage>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

class RasterCanvas final : public Canvas
{
public:
    static constexpr qint64 MaxImageBytes = ::MaxImageBytes;

    // Which pixels a render keeps. By default all of them. With a window (in image coordinates)
    // only those inside it, in a buffer of the window's size that is kept from render to render;
    // everything is still drawn as for the whole image, and steps that miss the window are
    // dropped. Each takes effect at the next setSize.
    void setWindow(const QRect &window);
    void setWholeImage();
    // The part of the image that image() holds, after setSize.
    QRect window() const { return {m_bufLeft, m_bufTop, m_image.width(), m_image.height()}; }

    void setSize(int width, int height) override;
    void LineTo(int x, int y) override
    {
        // Solid levels and edges drawn at once are most strokes: they stay inline.
        const QPoint from = m_pos;
        // A level cell first goes to where the pen already is, which draws nothing.
        if (from.x() == x && from.y() == y)
            return;
        m_pos = {x, y};
        if (m_direct && Pen.Style == PenStyle::Solid) {
            if (from.y() == y) {
                levelNow(from.x(), x, y);
                return;
            }
            if (from.x() == x) {
                edgeNow(x, from.y(), y);
                return;
            }
            diagonalNow(from, x, y);
            return;
        }
        lineTo(from, x, y);
    }
    void TextOut(int x, int y, QByteArrayView text) override;
    void Rectangle(const QRect &r) override;
    void Polygon(const QPoint *points, int count) override;
    void TextOutClipped(int x, int y, QByteArrayView text, int clipLeft, int clipRight) override;
    bool keepsRows(int top, int bottom) const override
    {
        return m_keep != Keep::Window || (bottom > m_keepTop && top < m_keepBottom);
    }
    void beginBatch() override;
    void endBatch() override;

    // The pixels of window(). Complete except inside a batch, whose drawing may land as late as
    // endBatch.
    const QImage &image() const { return m_image; }

protected:
    void fontChanged() override;

private:
    // Level lines are a cell or a few long: four pixels per store, the last store overlapping.
    static void fillShort(QRgb *p, int n, QRgb color)
    {
        if (n < 4) {
            if (n == 1) {
                *p = color;
            } else if (n > 1) {
                const quint64 two = quint64(color) * 0x100000001u;
                std::memcpy(p, &two, sizeof two);
                std::memcpy(p + n - 2, &two, sizeof two);
            }
            return;
        }
        const QRgb four[4] = {color, color, color, color};
        QRgb *const last = p + n - 4;
        for (; p < last; p += 4)
            std::memcpy(p, four, sizeof four);
        std::memcpy(last, four, sizeof four);
    }
    static void fillLong(QRgb *p, int n, QRgb color);
    static void fillPixels(QRgb *p, int n, QRgb color)
    {
        if (n <= 32)
            fillShort(p, n, color);
        else
            fillLong(p, n, color);
    }

    struct Mask
    {
        int dx = 0, dy = 0; // offset from the box's top-left corner
        int w = 0, h = 0;
        std::vector<uchar> coverage;
    };
    struct Glyph
    {
        Mask mask;
        // The whole text box, filled and inked, for the one colour pair it was made with, and
        // the mask's pixels outside the box: copying the one and blending the other equals
        // filling the box and blending the mask.
        Mask spill;
        bool spillsAhead = false; // the spill reaches right of the box, where a next one starts
        bool hasTile = false;
        QRgb tileInk = 0, tilePaper = 0;
        std::vector<QRgb> tile;
    };

    // One drawing step. Rows ymin..ymax (inclusive, inside the image) are all it touches; the
    // rest by kind. Fill, HLine: columns a .. b - 1, the dots of HLine counted from column c.
    // VLine: column a, going from row b by c (1 or -1). Line: (a, b) to (c, d). Shape: shape c
    // at (a, b). Points: m_points[a .. b - 1]. Blend: the mask of byte c, or its spill if d, at
    // (a, b), or with d == 2 the clipped mask c of m_clippedMasks. Tile: the tile of byte c at
    // (a, b). Pixels take on, dot gaps off.
    enum class OpKind : quint8 { Fill, HLine, VLine, Line, Shape, Points, Blend, Tile };
    struct Op
    {
        OpKind kind;
        bool dotted;
        int ymin, ymax;
        int a, b, c, d;
        QRgb on, off;
    };
    struct Point
    {
        int x, y;
        QRgb color;
    };
    // The pixels of a solid diagonal by its extent: a render draws the same few over and over.
    struct Shape
    {
        int dx = 0, dy = 0;
        int minX = 0, maxX = 0, minY = 0, maxY = 0;
        std::vector<QPoint> offsets;
        std::vector<int> linear; // the offsets in memory, for linearStride
        qsizetype linearStride = -1;
    };

    // Pixels x0 .. x (excluded) of row y, and rows y0 .. y (excluded) of column x, in the pen.
    // Only with the whole image at once.
    void levelNow(int x0, int x, int y)
    {
        if (x0 == x || y < 0 || y >= m_height)
            return;
        const int a = std::max(x > x0 ? x0 : x + 1, 0), b = std::min(x > x0 ? x : x0 + 1, m_width);
        if (a >= b)
            return;
        ready(y);
        fillPixels(row(y) + a, b - a, Pen.Color);
    }
    void edgeNow(int x, int y0, int y)
    {
        if (x < 0 || x >= m_width)
            return;
        const int lo = std::max(y > y0 ? y0 : y + 1, 0), hi = std::min(y > y0 ? y - 1 : y0, m_height - 1);
        if (lo > hi)
            return;
        ready(hi);
        columnFill(row(lo) + x, hi - lo + 1, m_stride, Pen.Color);
    }
    // Each pixel of a column is on another cache line: four stores per step keep them in flight.
    static void columnFill(QRgb *p, int n, qsizetype stride, QRgb color)
    {
        for (; n >= 4; n -= 4, p += 4 * stride) {
            p[0] = color;
            p[stride] = color;
            p[2 * stride] = color;
            p[3 * stride] = color;
        }
        for (; n > 0; --n, p += stride)
            *p = color;
    }
    void lineTo(QPoint from, int x, int y);
    // A solid diagonal drawn at once: most are one of the few shapes seen before.
    Q_NEVER_INLINE void diagonalNow(QPoint from, int x, int y);
    // Drawn at once, rows from m_ready down are still owed the steps of m_pending, which reach
    // far below the strokes so far; they land a strip at a time as strokes come near.
    void ready(int ymax)
    {
        if (ymax >= m_ready) [[unlikely]]
            catchUp(ymax);
    }
    void catchUp(int ymax);
    void settle();

    const Glyph &glyph(unsigned char byte);
    const Glyph *tileFor(unsigned char byte);
    void pushBlend(unsigned char byte, const Mask &m, bool spill, int x, int y);

    void recordFill(int x0, int y0, int x1, int y1, QRgb color);
    void recordHLine(int x0, int x1, int y, QRgb on, QRgb off, bool dotted);
    void recordVLine(int x, int y0, int y1, QRgb on, QRgb off, bool dotted);
    void recordLine(int x0, int y0, int x1, int y1, QRgb on, QRgb off, bool dotted);
    int shapeFor(int dx, int dy);
    // Builds the step in its place: a copy through the stack stalls on store forwarding.
    template <typename... Fields>
    void push(Fields... fields)
    {
        if (m_deferring) {
            const Op &op = m_ops.emplace_back(fields...);
            if (op.ymax < m_keepTop || op.ymin >= m_keepBottom) {
                m_ops.pop_back();
                return;
            }
            m_bands.add(quint32(m_ops.size() - 1), op.ymin, op.ymax);
        } else {
            drawNow(Op(fields...));
        }
    }
    void drawNow(const Op &op);
    static std::array<qint16, 256> filledSlots()
    {
        std::array<qint16, 256> a;
        a.fill(-1);
        return a;
    }

    // Draws the part of op that lies in rows top .. bottom - 1.
    void execute(const Op &op, int top, int bottom);
    Q_NEVER_INLINE void executeFill(const Op &op, int top, int bottom);
    Q_NEVER_INLINE void executeDottedHLine(const Op &op, int a, int b);
    Q_NEVER_INLINE void executeVLine(const Op &op, int top, int bottom);
    Q_NEVER_INLINE void executePoints(const Op &op, int top, int bottom);
    Q_NEVER_INLINE void executeTile(const Op &op, int top, int bottom);
    // Columns of a tile n wide, from rows of tw pixels to rows of stride pixels.
    static void copyTile(const QRgb *src, int tw, QRgb *dst, qsizetype stride, int n, int rows);
    Q_NEVER_INLINE void executeLine(const Op &op, int top, int bottom);
    Q_NEVER_INLINE void executeShape(const Op &op, int top, int bottom);
    void drawShape(Shape &s, int x0, int y0, QRgb on, int top, int bottom);
    // All of the shape's pixels from base, laid out for the stride of the image.
    static void storeShape(const Shape &s, QRgb *base, QRgb on)
    {
        // A slow edge is a row's height of pixels: four stores per turn of the loop.
        const int *o = s.linear.data();
        size_t k = s.linear.size();
        for (; k >= 4; k -= 4, o += 4) {
            base[o[0]] = on;
            base[o[1]] = on;
            base[o[2]] = on;
            base[o[3]] = on;
        }
        for (; k > 0; --k, ++o)
            base[*o] = on;
    }
    Q_NEVER_INLINE void executeBlend(const Op &op, int top, int bottom);
    void executeVLines(const quint32 *first, const quint32 *last, int top, int bottom);
    void flush();
    void drawBand(int band);
    void layoutBands();
    void clearSteps();
    void drainVLines(int top, int bottom);
    // Only with the whole image at once.
    QRgb *row(int y) const { return m_bits + y * m_stride; }
    QRgb *px(int x, int y) const { return m_bits + (y - m_bufTop) * m_stride + (x - m_bufLeft); }

    enum class Keep : quint8 { Whole, Window };
    Keep m_keep = Keep::Whole;
    QRect m_wanted; // the window asked for
    bool m_keepChanged = false; // a setSize must lay out again even at the same size
    QImage m_image;
    QRgb *m_bits = nullptr;
    qsizetype m_stride = 0; // in pixels
    // Where the buffer lies in the image, and the part of the image drawn: columns
    // m_clipLeft .. m_clipRight - 1 and rows m_keepTop .. m_keepBottom - 1.
    int m_bufLeft = 0, m_bufTop = 0, m_bufRows = 0;
    int m_clipLeft = 0, m_clipRight = 0;
    int m_keepTop = 0, m_keepBottom = 0;
    std::array<std::unique_ptr<Glyph>, 256> m_glyphs;
    std::vector<Shape> m_shapes;
    std::array<qint16, 256> m_shapeSlot = filledSlots(); // by a hash of the extent, a shape or -1

    // In a batch the pixels are written without a detach check per step (beginBatch detaches).
    // In a batch on a large image the steps wait for its end and are then drawn band by band, so
    // that each band stays in the cache while all its steps land, in their order.
    bool m_batching = false;
    bool m_deferring = false;
    bool m_direct = false; // batching and not deferring: strokes land as they come
    std::vector<Op> m_ops;
    int m_ready = 0;
    int m_stripRows = 1;
    std::vector<Op> m_pending;
    std::vector<Point> m_points; // long diagonals of the batch, by ascending y
    std::vector<Mask> m_clippedMasks; // glyphs cut by TextOutClipped, for the held steps
    BandScheduler m_bands;
    std::vector<quint32> m_current;
    std::vector<quint32> m_run;
    std::vector<quint64> m_byX;
    std::vector<int> m_lastAt; // by x, the latest line of a run there; -1 between runs
};

// The dispatch of one recorded step, and drawing a step at once or holding it: inline here, where
// every file of the backend that records or replays steps finds them.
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
