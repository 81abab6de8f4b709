#include "widgets/memo.h"

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

namespace {

void letGo(const QTextBlock &block)
{
    QTextLayout *layout = block.layout();
    if (!layout->cacheEnabled())
        return;
    layout->setCacheEnabled(false);
    // A layout without its cache frees the glyphs at the end of a draw; clipped above the text,
    // the draw itself paints nothing.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    layout->draw(&painter, QPointF(), {}, QRectF(0, layout->position().y() - 2, 1, 1));
}

} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {}

void TMemo::paintEvent(QPaintEvent *event)
{
    holdShapesInView();
    QPlainTextEdit::paintEvent(event);
}

void TMemo::holdShapesInView()
{
    const QTextBlock first = firstVisibleBlock();
    if (!first.isValid())
        return;
    QTextBlock last = first;
    const QPointF offset = contentOffset();
    const int bottom = viewport()->height();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        if (blockBoundingGeometry(b).translated(offset).top() > bottom)
            break;
        b.layout()->setCacheEnabled(true);
        last = b;
    }
    if (!m_heldFirst.isNull()) {
        const int firstNumber = first.blockNumber();
        const int lastNumber = last.blockNumber();
        const QTextBlock heldLast = m_heldLast.block();
        for (QTextBlock b = m_heldFirst.block(); b.isValid(); b = b.next()) {
            const int number = b.blockNumber();
            if (number < firstNumber || number > lastNumber)
                letGo(b);
            if (b == heldLast)
                break;
        }
    }
    m_heldFirst = QTextCursor(first);
    m_heldLast = QTextCursor(last);
}
