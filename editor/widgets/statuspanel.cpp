#include "widgets/statuspanel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>

TStatusPanel::TStatusPanel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
}

void TStatusPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_font = QRawFont();
        m_glyphs.clear();
    }
    QLabel::changeEvent(event);
}

void TStatusPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawFrame(&p);
    const QString shown = text();
    if (shown.isEmpty())
        return;
    if (!m_font.isValid())
        m_font = QRawFont::fromFont(font());
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(shown.size());
    positions.reserve(shown.size());
    qreal width = 0;
    for (const QChar c : shown) {
        auto glyph = m_glyphs.find(c.unicode());
        if (glyph == m_glyphs.end()) {
            const QList<quint32> found = m_font.glyphIndexesForString(QString(c));
            Glyph g;
            if (!found.isEmpty()) {
                g.index = found.front();
                g.advance = m_font.advancesForGlyphIndexes(found).value(0).x();
            }
            glyph = m_glyphs.insert(c.unicode(), g);
        }
        indexes.append(glyph->index);
        positions.append(QPointF(width, 0));
        width += glyph->advance;
    }
    // Placed as a label places one line: inside the frame and margin, indented by half an "x"
    // when framed, centred in height.
    const QFontMetrics metrics = fontMetrics();
    const int indentBy = indent() >= 0 ? indent() : (frameWidth() > 0 ? metrics.horizontalAdvance(u'x') / 2 : 0);
    const QRect room = contentsRect().adjusted(margin() + indentBy, margin(), -margin() - indentBy, -margin());
    qreal left = room.left();
    if (alignment() & Qt::AlignHCenter)
        left += (room.width() - width) / 2;
    else if (alignment() & Qt::AlignRight)
        left = room.right() + 1 - width;
    const qreal baseline = room.top() + (room.height() - metrics.height()) / 2 + metrics.ascent();
    QGlyphRun run;
    run.setRawFont(m_font);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    p.setPen(palette().color(foregroundRole()));
    p.drawGlyphRun(QPointF(std::round(left), baseline), run);
}
