#include "paintbox.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect dirty = event->rect();
    // Only the exposed part is copied: the image may be far larger than the view.
    if (m_image && !m_image->isNull()) {
        const QRect part = dirty & m_image->rect();
        if (!part.isEmpty())
            p.drawImage(part.topLeft(), *m_image, part);
    }
    const QRegion rest = QRegion(dirty) - QRegion(m_image ? m_image->rect() : QRect());
    for (const QRect &r : rest)
        p.fillRect(r, palette().window());
}
