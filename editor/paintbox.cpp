#include "paintbox.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Light enough that the strokes under it stay as easy to read as without it.
const QColor kBandColor(0, 120, 215, 56);

} // namespace

TPaintBox::TPaintBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::setBand(const QRect &band)
{
    if (band == m_band)
        return;
    update(m_band);
    m_band = band;
    update(m_band);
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
    paintBand(p, dirty);
}

void TPaintBox::paintBand(QPainter &p, const QRect &dirty) const
{
    const QRect part = m_band & dirty;
    if (!part.isEmpty())
        p.fillRect(part, kBandColor);
}

void TPaintBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit clicked(event->position().toPoint());
}
