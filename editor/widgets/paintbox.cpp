#include "widgets/paintbox.h"

#include "raster/rastercanvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Light enough that the strokes under it stay as easy to read as without it.
const QColor kBandColor(0, 120, 215, 56);

} // namespace

TPaintBox::TPaintBox(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QRect TPaintBox::wantedWindow() const
{
    // Inside a scroll box the parent is its viewport, and this widget's position the scroll.
    const QRect visible = parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect();
    return visible.adjusted(-Margin, -Margin, Margin, Margin);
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
