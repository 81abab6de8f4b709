#include "widgets/memo.h"

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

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
    // Unwrapped, every line is as high as the first: the lines in view are counted, not each
    // measured, which costs a layout query a line on every paint.
    const QRectF firstLine = blockBoundingGeometry(first).translated(offset);
    const int counted = lineWrapMode() == NoWrap && firstLine.height() > 0
                            ? int(std::floor((bottom - firstLine.top()) / firstLine.height())) + 1
                            : -1;
    int n = 0;
    for (QTextBlock b = first; b.isValid(); b = b.next(), ++n) {
        if (counted >= 0 ? n >= counted : blockBoundingGeometry(b).translated(offset).top() > bottom)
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
