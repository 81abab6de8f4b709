#include "rastercanvas.h"

#include "codepage.h"
#include "error.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

void RasterCanvas::setSize(int width, int height)
{
    if (width == m_width && height == m_height && !m_image.isNull())
        return;
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 > MaxImageBytes)
        throw VelquorError(QStringLiteral("Out of system resources"));
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
        throw VelquorError(QStringLiteral("Out of system resources"));
    m_image = std::move(img);
    m_width = width;
    m_height = height;
}

void RasterCanvas::fontChanged()
{
    for (auto &g : m_glyphs)
        g.reset();
}

void RasterCanvas::fillRect(int x0, int y0, int x1, int y1, QRgb color)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width);
    y1 = std::min(y1, m_height);
    if (x0 >= x1 || y0 >= y1)
        return;
    if (x0 == 0 && y0 == 0 && x1 == m_width && y1 == m_height) {
        m_image.fill(color);
        return;
    }
    for (int y = y0; y < y1; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(m_image.scanLine(y));
        std::fill(row + x0, row + x1, color);
    }
}

void RasterCanvas::hline(int x0, int x1, int y, QRgb on, QRgb off, bool dotted)
{
    // Pixels x0 .. x1 exclusive of x1, walking from x0; the dot phase starts at x0.
    if (y < 0 || y >= m_height || x0 == x1)
        return;
    QRgb *row = reinterpret_cast<QRgb *>(m_image.scanLine(y));
    const int step = x1 > x0 ? 1 : -1;
    if (!dotted) {
        int a = step > 0 ? x0 : x1 + 1, b = step > 0 ? x1 : x0 + 1; // [a, b)
        a = std::max(a, 0);
        b = std::min(b, m_width);
        if (a < b)
            std::fill(row + a, row + b, on);
        return;
    }
    for (int x = x0, i = 0; x != x1; x += step, ++i)
        if (x >= 0 && x < m_width)
            row[x] = (i % (DotOn + DotOff)) < DotOn ? on : off;
}

void RasterCanvas::vline(int x, int y0, int y1, QRgb on, QRgb off, bool dotted)
{
    if (x < 0 || x >= m_width || y0 == y1)
        return;
    const int step = y1 > y0 ? 1 : -1;
    int first = y0, last = y1 - step; // inclusive
    int lo = std::min(first, last), hi = std::max(first, last);
    lo = std::max(lo, 0);
    hi = std::min(hi, m_height - 1);
    const qsizetype stride = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb *base = reinterpret_cast<QRgb *>(m_image.bits()) + x;
    if (!dotted) {
        for (int y = lo; y <= hi; ++y)
            base[y * stride] = on;
        return;
    }
    for (int y = lo; y <= hi; ++y) {
        const int i = std::abs(y - first);
        base[y * stride] = (i % (DotOn + DotOff)) < DotOn ? on : off;
    }
}

void RasterCanvas::LineTo(int x, int y)
{
    const QPoint from = m_pos;
    m_pos = {x, y};
    const bool dotted = Pen.Style == PenStyle::Dot;
    const QRgb on = Pen.Color;
    const QRgb off = BrushColor;
    if (from.y() == y) {
        hline(from.x(), x, y, on, off, dotted);
        return;
    }
    if (from.x() == x) {
        vline(x, from.y(), y, on, off, dotted);
        return;
    }
    // Bresenham from the start point; the end point itself is left out.
    int x0 = from.x(), y0 = from.y();
    const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    for (int i = 0; !(x0 == x && y0 == y); ++i) {
        if (x0 >= 0 && x0 < m_width && y0 >= 0 && y0 < m_height) {
            const bool ink = !dotted || (i % (DotOn + DotOff)) < DotOn;
            reinterpret_cast<QRgb *>(m_image.scanLine(y0))[x0] = ink ? on : off;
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

void RasterCanvas::Rectangle(const QRect &r)
{
    fillRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), BrushColor);
    const int x0 = r.left(), y0 = r.top(), x1 = x0 + r.width() - 1, y1 = y0 + r.height() - 1;
    const QRgb c = Pen.Color;
    const bool dotted = Pen.Style == PenStyle::Dot;
    hline(x0, x1, y0, c, BrushColor, dotted);
    vline(x1, y0, y1, c, BrushColor, dotted);
    hline(x1, x0, y1, c, BrushColor, dotted);
    vline(x0, y1, y0, c, BrushColor, dotted);
}

const RasterCanvas::Glyph &RasterCanvas::glyph(unsigned char byte)
{
    auto &slot = m_glyphs[byte];
    if (slot)
        return *slot;
    slot = std::make_unique<Glyph>();
    const QChar ch = codepage::toUnicode(byte);
    // Controls have no picture; QPainter would show a replacement box.
    if (ch.category() == QChar::Other_Control || ch.isSpace())
        return *slot;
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
    int minX = img.width(), minY = img.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(row[x])) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    }
    if (maxX < 0)
        return *slot;
    Glyph &g = *slot;
    g.dx = minX - pad;
    g.dy = minY - pad;
    g.w = maxX - minX + 1;
    g.h = maxY - minY + 1;
    g.coverage.resize(size_t(g.w) * g.h);
    for (int y = 0; y < g.h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(minY + y));
        for (int x = 0; x < g.w; ++x)
            g.coverage[size_t(y) * g.w + x] = uchar(qAlpha(row[minX + x]));
    }
    return g;
}

void RasterCanvas::TextOut(int x, int y, QByteArrayView text)
{
    const int width = TextWidth(text);
    fillRect(x, y, x + width, y + TextHeight(text), BrushColor);
    const int fr = qRed(FontColor), fg = qGreen(FontColor), fb = qBlue(FontColor);
    int penX = x;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const Glyph &g = glyph(byte);
        const int gx = penX + g.dx, gy = y + g.dy;
        for (int j = 0; j < g.h; ++j) {
            const int py = gy + j;
            if (py < 0 || py >= m_height)
                continue;
            QRgb *row = reinterpret_cast<QRgb *>(m_image.scanLine(py));
            const uchar *cov = g.coverage.data() + size_t(j) * g.w;
            for (int i = 0; i < g.w; ++i) {
                const int a = cov[i];
                const int px = gx + i;
                if (!a || px < 0 || px >= m_width)
                    continue;
                const QRgb d = row[px];
                row[px] = qRgb(qRed(d) + (fr - qRed(d)) * a / 255,
                               qGreen(d) + (fg - qGreen(d)) * a / 255,
                               qBlue(d) + (fb - qBlue(d)) * a / 255);
            }
        }
        penX += advance(byte);
    }
    m_pos = {x + width, y};
}
