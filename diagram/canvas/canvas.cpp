#include "canvas/canvas.h"

#include "language/codepage.h"

void Canvas::setFont(const QFont &font)
{
    m_font = font;
    m_metrics.emplace(font);
    m_advance.fill(-1);
    m_lineHeight = m_metrics->ascent() + m_metrics->descent();
    m_ascent = m_metrics->ascent();
    fontChanged();
}

int Canvas::measure(unsigned char byte) const
{
    if (!m_metrics)
        return m_advance[byte] = 0;
    return m_advance[byte] = m_metrics->horizontalAdvance(codepage::toUnicode(byte));
}

int Canvas::TextWidth(QByteArrayView text) const
{
    int w = 0;
    for (char c : text)
        w += advance(static_cast<unsigned char>(c));
    return w;
}
