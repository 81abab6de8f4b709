#include "canvas/canvas.h"

#include "language/codepage.h"

#include <QFontMetrics>

void Canvas::setFont(const QFont &font)
{
    m_font = font;
    const QFontMetrics fm(font);
    for (int b = 0; b < 256; ++b)
        m_advance[b] = fm.horizontalAdvance(codepage::toUnicode(static_cast<unsigned char>(b)));
    m_lineHeight = fm.ascent() + fm.descent();
    m_ascent = fm.ascent();
    fontChanged();
}

int Canvas::TextWidth(QByteArrayView text) const
{
    int w = 0;
    for (char c : text)
        w += m_advance[static_cast<unsigned char>(c)];
    return w;
}
