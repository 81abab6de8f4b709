// The drawing layer the renderer draws through: a small GDI-like interface with a raster and a
// vector backend that keep the same rules (lines skip their end pixel, text fills its box first).
#pragma once

#include <QByteArrayView>
#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <array>
#include <optional>

enum class PenStyle { Solid, Dot };

struct CanvasPen
{
    QRgb Color = qRgb(0, 0, 0);
    PenStyle Style = PenStyle::Solid;
};

class Canvas
{
public:
    virtual ~Canvas() = default;

    // Bitmap size. Keeps font, pen and brush; the pixels afterwards are undefined until drawn.
    // Throws VelquorError when the image cannot be had.
    virtual void setSize(int width, int height) = 0;
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    QRect ClipRect() const { return {0, 0, m_width, m_height}; }

    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }

    void MoveTo(int x, int y) { m_pos = {x, y}; }
    QPoint PenPos() const { return m_pos; }
    // One pixel wide, from the current position up to but not including (x, y).
    virtual void LineTo(int x, int y) = 0;
    // Fills the text's box with the brush, draws the text, leaves the pen at the box's top right.
    virtual void TextOut(int x, int y, QByteArrayView text) = 0;
    // Fills r with the brush and outlines it with the pen; right and bottom edges excluded.
    virtual void Rectangle(const QRect &r) = 0;
    // Fills the polygon through the centres of the pixels points[0 .. count - 1] with the brush,
    // no outline: the pixels whose centres lie inside it by the even-odd rule, those on a left or
    // top edge included, those on a right or bottom edge not (strokes along the edges, drawn
    // after, cover the pixels on them). The pen stays where it was.
    virtual void Polygon(const QPoint *points, int count) = 0;
    // TextOut, leaving the pixels outside columns clipLeft .. clipRight - 1 as they were; the
    // text stays whole where the backend keeps text.
    virtual void TextOutClipped(int x, int y, QByteArrayView text, int clipLeft, int clipRight) = 0;

    // Drawing between these may be held back and done at endBatch in one pass, in the same order;
    // RenderDiagram puts a whole render in one batch.
    virtual void beginBatch() {}
    virtual void endBatch() {}

    // Whether anything drawn in rows top .. bottom - 1 is kept; a canvas that keeps only a window
    // of the image says no for rows far from it.
    virtual bool keepsRows(int top, int bottom) const
    {
        Q_UNUSED(top);
        Q_UNUSED(bottom);
        return true;
    }

    int TextWidth(QByteArrayView text) const;
    int TextHeight(QByteArrayView) const { return m_lineHeight; }

    CanvasPen Pen;
    QRgb BrushColor = qRgb(255, 255, 255);
    QRgb FontColor = qRgb(0, 0, 0);

protected:
    virtual void fontChanged() {}
    int advance(unsigned char byte) const
    {
        const int a = m_advance[byte];
        return a >= 0 ? a : measure(byte);
    }
    int ascent() const { return m_ascent; }

    int m_width = 0;
    int m_height = 0;
    QPoint m_pos;

private:
    // Advances are measured as bytes first come: each costs a glyph load, and most documents use
    // a few dozen of the 256.
    int measure(unsigned char byte) const;

    QFont m_font;
    std::optional<QFontMetrics> m_metrics;
    mutable std::array<int, 256> m_advance{};
    int m_lineHeight = 0;
    int m_ascent = 0;
};

// Largest whole image the raster canvas holds; beyond it the image "cannot be had". A canvas that
// keeps only a window of the image, and the vector canvas, which holds no pixels, are not bound
// by it.
inline constexpr qint64 MaxImageBytes = qint64(1) << 30;

// Most drawing calls a vector drawing takes, about 10 bytes of SVG each: its own bound in place of
// the pixels it does not hold. A 100,000-row diagram of 128 cells a row takes a fifth of it.
inline constexpr qint64 MaxVectorOps = qint64(1) << 28;

// Dots and gaps of the dotted pen, in pixels.
inline constexpr int DotOn = 3;
inline constexpr int DotOff = 3;
