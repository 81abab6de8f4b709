// The live diagram: the render on every edit, the view, and the cursor linked between text and picture.
#include "window/mainwindow.h"

#include "documents/textrows.h"
#include "language/annotationlines.h"
#include "language/codepage.h"
#include "widgets/paintbox.h"
#include "window/windowtexts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

QList<QByteArray> TForm1::documentLines() const
{
    // The raw text holds the lines in order, a paragraph separator between blocks: one copy and
    // one pass, where a block at a time costs a fragment search and a string per line.
    return codepage::encodeLinesLossy(Memo1->document()->toRawText(), QChar::ParagraphSeparator);
}

void TForm1::RenderDiagram()
{
    Render.RenderDiagram(*ScreenBitmap, m_text->rows(), Symbols, renderOptions());
    fitPaintBoxToImage();
    const RenderResult picture = Render.result();
    const bool tooLarge = picture.imageWidth > QWIDGETSIZE_MAX || picture.imageHeight > QWIDGETSIZE_MAX;
    if (tooLarge != m_viewCut) {
        m_viewCut = tooLarge;
        if (tooLarge) {
            const qint64 lineCount = Memo1->document()->blockCount();
            const qint64 shown =
                picture.imageHeight > QWIDGETSIZE_MAX ? lineCount * QWIDGETSIZE_MAX / picture.imageHeight : lineCount;
            const QString text =
                QStringLiteral("This diagram is larger than a window can show (%1 by %2 pixels, at most %3 each): "
                               "the view shows about its first %4 of %5 lines. Export image and velquor-render "
                               "draw all of it.")
                    .arg(picture.imageWidth)
                    .arg(picture.imageHeight)
                    .arg(QWIDGETSIZE_MAX)
                    .arg(shown)
                    .arg(lineCount);
            // After the edit that grew it, outside the text's change signal.
            QMetaObject::invokeMethod(
                this, [this, text] { m_desktop.showMessage(this, text); }, Qt::QueuedConnection);
        }
    }
    m_shown = wantedOnScreen(); // after the render, which measures the rows again for new rules
    m_screenLayout = Render.layout();
    m_layoutBehind = false;
    updateCursorCell();
}

void TForm1::fitPaintBoxToImage()
{
    // A widget ends at QWIDGETSIZE_MAX; the view stops there and says so, once for each time
    // the diagram outgrows it. The exports draw all of it.
    PaintBox1->setFixedSize(std::min(Render.result().imageWidth, QWIDGETSIZE_MAX),
                            std::min(Render.result().imageHeight, QWIDGETSIZE_MAX));
}

TForm1::Shown TForm1::wantedOnScreen()
{
    const RenderOptions options = renderOptions();
    return {m_text->rows().generation(), options.ruler, options.letters};
}

void TForm1::repaintDiagram() { PaintBox1->showChanges(); }

void TForm1::renderScreen(const QRect &window)
{
    ScreenBitmap->setWindow(window);
    RenderDiagram();
    repaintDiagram();
}

void TForm1::renderScreenIfBehind()
{
    const QRect inView =
        PaintBox1->wantedWindow().adjusted(TPaintBox::Margin, TPaintBox::Margin, -TPaintBox::Margin, -TPaintBox::Margin)
        & PaintBox1->rect();
    if (!(wantedOnScreen() == m_shown) || (!inView.isEmpty() && !ScreenBitmap->window().contains(inView)))
        renderScreen(PaintBox1->wantedWindow());
}

namespace {

// A column line's cells are those of the row above it, past annotation lines and comments: the
// block of that row, or the block itself when it is no column line.
QTextBlock rowOfColumns(const QTextBlock &block)
{
    const QByteArray first = codepage::encodeLossy(block.text().left(16));
    if (!isColumnLine(annotationOf(first)))
        return block;
    RowText row;
    for (QTextBlock above = block.previous(); above.isValid(); above = above.previous())
        if (splitRow(codepage::encodeLossy(above.text()), row))
            return above;
    return block;
}

} // namespace

void TForm1::updateCursorCell()
{
    if (m_layoutBehind)
        return;
    const QTextCursor cursor = Memo1->textCursor();
    const QTextBlock block = cursor.block();
    const qsizetype column = codepage::byteIndex(block.text(), cursor.positionInBlock());
    const CellRef cell = m_screenLayout.cellAtText({rowOfColumns(block).blockNumber(), column});
    // Counted as the user sees them: rows of the diagram, cells from the "=" on, both from 1.
    const QString where =
        cell.isValid() ? QStringLiteral("Row %1, cell %2").arg(cell.row + 1).arg(cell.cell + 1) : QString();
    if (where != StatusPanel2->text()) {
        StatusPanel2->setText(where);
        // Wider only, so that moving between rows of one and two digits does not lay it out; a
        // label's size hint lays its text out, so it is asked only of a text longer than before.
        if (where.size() > m_cellPanelLength) {
            m_cellPanelLength = where.size();
            if (const int wanted = StatusPanel2->sizeHint().width(); wanted > StatusPanel2->width())
                StatusPanel2->setFixedWidth(wanted);
        }
    }
    const QRect band = m_screenLayout.cellRect(cell);
    if (band == PaintBox1->band())
        return;
    PaintBox1->setBand(band);
    if (!band.isEmpty())
        ScrollBox1->ensureVisible(band.center().x(), band.center().y(), band.width() / 2 + 2 * band.width(),
                                  band.height() / 2);
}

void TForm1::PaintBox1MouseDown(QPoint at)
{
    const TextPos pos = m_screenLayout.textAt(at);
    if (!pos.isValid())
        return;
    const QTextBlock block = Memo1->document()->findBlockByNumber(pos.line);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + int(codepage::utf16Index(block.text(), pos.column)));
    Memo1->setTextCursor(cursor);
    Memo1->setFocus();
}

void TForm1::Memo1Change()
{
    if (m_loading)
        return; // the slices of a load: the diagram has the whole text already
    m_modified = true;
    if (StatusPanel0->text() != windowtexts::Modified)
        StatusPanel0->setText(windowtexts::Modified);
    m_goneUnedited = false;
    RecoveryTimer->start(); // restarted by every edit: a pause writes
    if (!RecoveryDeadline->isActive())
        RecoveryDeadline->start(); // and so does steady typing, a few seconds on
    if (!ScreenBitmap)
        return;
    // Enter on an empty line first changes the format of the line alone and says so as a change
    // too: one edit, one render.
    if (m_text->rows().generation() != m_shown.generation) {
        renderScreen(PaintBox1->editWindow());
    } else if (m_layoutBehind) {
        // The picture stands, and so does its layout.
        m_layoutBehind = false;
        updateCursorCell();
    }
}

void TForm1::Autolabel1Click() { renderScreen(PaintBox1->editWindow()); }

void TForm1::Showscale1Click() { renderScreen(PaintBox1->editWindow()); }

void TForm1::updateEditActions()
{
    if (!EditUndo1)
        return;
    const bool focus = m_editorActive;
    const bool selection = Memo1->textCursor().hasSelection();
    EditUndo1->setEnabled(focus && Memo1->document()->isUndoAvailable());
    EditCut1->setEnabled(focus && selection);
    EditCopy1->setEnabled(focus && selection);
    EditPaste1->setEnabled(focus && Memo1->canPaste());
    EditSelectAll1->setEnabled(focus && !Memo1->document()->isEmpty());
}
