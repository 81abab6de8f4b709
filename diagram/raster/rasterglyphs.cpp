// Glyphs of the raster canvas: each character rasterised once per font by QPainter, as a
// coverage mask, and as a tile of its whole text box for one pair of colours.
#include "raster/rastercanvas.h"

#include "language/codepage.h"
#include "raster/rasterrules.h"

#include <QPainter>

using namespace rasterrules;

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
