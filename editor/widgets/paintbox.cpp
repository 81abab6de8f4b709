#include "widgets/paintbox.h"

#include "raster/rastercanvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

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

QRect TPaintBox::visibleRect() const
{
    return (parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect()) & rect();
}

void TPaintBox::showChanges()
{
    const QRect visible = m_bitmap ? visibleRect() & m_bitmap->window() : QRect();
    if (visible.isEmpty() || m_bitmap->image().isNull()) {
        update();
        m_shown = QImage();
        m_shownRect = QRect();
        return;
    }
    const QImage &image = m_bitmap->image();
    const QPoint origin = m_bitmap->window().topLeft();
    if (m_shown.format() != image.format())
        m_shownRect = QRect();
    const QRect both = visible & m_shownRect;
    const bool moved = visible != m_shownRect;
    // Row by row; a run of changed rows becomes one rectangle as wide as its changes. An edit
    // changes a few rows, or every one below it.
    const int width = both.width();
    QRegion changed = QRegion(visible) - QRegion(m_shownRect); // scrolled into view since
    int runTop = -1, left = width, right = -1;
    const auto endRun = [&](int y) {
        if (runTop < 0)
            return;
        if (!moved)
            for (int r = runTop; r < y; ++r)
                std::memcpy(m_shown.scanLine(both.top() - m_shownRect.top() + r)
                                + qsizetype(both.left() - m_shownRect.left() + left) * sizeof(QRgb),
                            image.constScanLine(both.top() - origin.y() + r)
                                + qsizetype(both.left() - origin.x() + left) * sizeof(QRgb),
                            qsizetype(right - left + 1) * sizeof(QRgb));
        changed += QRect(both.left() + left, both.top() + runTop, right - left + 1, y - runTop);
        runTop = -1;
        left = width;
        right = -1;
    };
    for (int y = 0; y < both.height(); ++y) {
        const auto *now = reinterpret_cast<const QRgb *>(image.constScanLine(both.top() - origin.y() + y))
                          + (both.left() - origin.x());
        const auto *was =
            reinterpret_cast<const QRgb *>(std::as_const(m_shown).constScanLine(both.top() - m_shownRect.top() + y))
            + (both.left() - m_shownRect.left());
        if (std::memcmp(now, was, qsizetype(width) * sizeof(QRgb)) == 0) {
            endRun(y);
            continue;
        }
        int first = 0;
        while (now[first] == was[first])
            ++first;
        int last = width - 1;
        while (now[last] == was[last])
            --last;
        if (runTop < 0)
            runTop = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    endRun(both.height());
    if (moved) {
        m_shown = image.copy(visible.translated(-origin));
        m_shownRect = visible;
    }
    if (!changed.isEmpty())
        update(changed);
}

QRect TPaintBox::editWindow() const
{
    const QRect visible = parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect();
    return visible.adjusted(-Margin, 0, Margin, 0);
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
    // A paint of all that is in view shows the bitmap's pixels there: the next change is
    // told from them.
    const QRect visible = visibleRect() & have;
    if (!visible.isEmpty() && (QRegion(visible) - event->region()).isEmpty() && !m_bitmap->image().isNull()) {
        m_shown = m_bitmap->image().copy(visible.translated(-have.topLeft()));
        m_shownRect = visible;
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
