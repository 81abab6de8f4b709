#include "paintbox.h"

#include "rastercanvas.h"

#include <QPaintEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect TPaintBox::wantedWindow() const
{
    // Inside a scroll box the parent is its viewport, and this widget's position the scroll.
    const QRect visible = parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect();
    return visible.adjusted(-Margin, -Margin, Margin, Margin);
}

void TPaintBox::paintEvent(QPaintEvent *event)
{
    const QRect dirty = event->rect();
    const QRect shown = dirty & rect();
    if (m_bitmap && !shown.isEmpty() && !m_bitmap->window().contains(shown))
        emit pixelsWanted();
    QPainter p(this);
    QRect have;
    if (m_bitmap && !m_bitmap->image().isNull()) {
        have = m_bitmap->window();
        const QRect part = dirty & have;
        if (!part.isEmpty())
            p.drawImage(part.topLeft(), m_bitmap->image(), part.translated(-have.topLeft()));
    }
    const QRegion rest = QRegion(dirty) - QRegion(have);
    for (const QRect &r : rest)
        p.fillRect(r, palette().window());
}
