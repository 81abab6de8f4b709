// The text cursor and the diagram linked: the band over the cursor's cell, the status panel that
// names it, and clicks on the diagram that move the cursor.
#include "windowtest.h"

#include "files/diagramexport.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"

#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

using windowtest::Window;

namespace {

// The layout of the window's text drawn independently of the window.
DiagramLayout freshLayout(const TForm1 &form)
{
    DiagramRenderer renderer;
    RasterCanvas canvas;
    canvas.setFont(form.screenBitmap().font());
    renderer.RenderDiagram(canvas, form.documentLines(), form.symbols(), {});
    return renderer.layout();
}

void placeCursor(QPlainTextEdit *memo, int line, int column)
{
    const QTextBlock block = memo->document()->findBlockByNumber(line);
    QTextCursor c(block);
    c.setPosition(block.position() + column);
    memo->setTextCursor(c);
}

struct Cursor
{
    int line;
    int column;
};

Cursor cursorOf(const QPlainTextEdit *memo)
{
    const QTextCursor c = memo->textCursor();
    return {c.blockNumber(), c.positionInBlock()};
}

bool showWithEditorFocus(TForm1 &form)
{
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        return false;
    form.Memo1->setFocus();
    return QTest::qWaitFor([&] { return form.Memo1->hasFocus(); });
}

const QString kEmoji = QString::fromUtf8("\xf0\x9f\x98\x80"); // two UTF-16 units, one byte, one cell

} // namespace

class TestLinkedCursor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    // "Row" counts the diagram's rows, as the picture shows them; "cell" counts from the "=".
    void bandAndPanelFollowTheCursor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column"); // in the editor's characters
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("cell"); // of the band, from 0; -1 for none
        const QString rows = QStringLiteral("A=~~__\nnote\nBUS=--[B0*B1]--\n");
        const QString wide = QStringLiteral("W=") + QString(200, u'~') + u'\n';
        QTest::newRow("row start") << rows << 0 << 2 << "Row 1, cell 1" << 0;
        QTest::newRow("end of the data") << rows << 0 << 6 << "Row 1, cell 5" << 4;
        QTest::newRow("in the label") << rows << 0 << 1 << "" << -1;
        QTest::newRow("line without equals sign") << rows << 1 << 2 << "" << -1;
        QTest::newRow("row after that line") << rows << 2 << 4 << "Row 2, cell 1" << 0;
        QTest::newRow("inside a bus") << rows << 2 << 8 << "Row 2, cell 5" << 4;
        QTest::newRow("empty last line") << rows << 3 << 0 << "" << -1;
        QTest::newRow("after a character of two units")
            << QStringLiteral("A=") + kEmoji + QStringLiteral("~~\n") << 0 << 5 << "Row 1, cell 3" << 2;
        // A column line's cells are its row's, past the lines between; a list line has none.
        const QString noted = QStringLiteral("CLK     =~_~_~_~_\nnote\n@fill 3\n@heads    ^ ^\n@data a\n");
        QTest::newRow("column line") << noted << 3 << 10 << "Row 1, cell 2" << 1;
        QTest::newRow("column line, its keyword") << noted << 3 << 2 << "" << -1;
        QTest::newRow("list line") << noted << 4 << 7 << "" << -1;
        QTest::newRow("128th cell") << wide << 0 << 129 << "Row 1, cell 128" << 127;
        QTest::newRow("129th cell: named, not marked") << wide << 0 << 130 << "Row 1, cell 129" << -1;
    }
    void bandAndPanelFollowTheCursor()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, panel);
        QFETCH(int, cell);
        Window w;
        w.replaceText(text);
        placeCursor(w->Memo1, line, column);
        QCOMPARE(w->StatusPanel2->text(), panel);
        QCOMPARE(w.panel1(), QStringLiteral("untitled.vqd"));
        const int row = panel.isEmpty() ? -1 : panel.section(u' ', 1, 1).chopped(1).toInt() - 1;
        QCOMPARE(w->PaintBox1->band(), cell < 0 ? QRect() : freshLayout(*w.form).cellRect({row, cell}));
    }

    // Every edit moves the band at once, before any repaint or event: edits elsewhere that add or
    // remove a row above, typing in the row, and breaking the line.
    void bandFollowsEveryEdit()
    {
        Window w;
        w.replaceText(QStringLiteral("note\nA=~~~~\n"));
        placeCursor(w->Memo1, 1, 4);
        QCOMPARE(w->StatusPanel2->text(), QStringLiteral("Row 1, cell 3"));
        auto expectBand = [&](int row, int cell) {
            return w->PaintBox1->band() == freshLayout(*w.form).cellRect({row, cell});
        };

        QTextCursor(w->Memo1->document()->firstBlock()).insertText(QStringLiteral("LONG LABEL="));
        QCOMPARE(w->StatusPanel2->text(), QStringLiteral("Row 2, cell 3"));
        QVERIFY(expectBand(1, 2));

        QTest::keyClicks(w->Memo1, QStringLiteral("__"));
        QCOMPARE(w->StatusPanel2->text(), QStringLiteral("Row 2, cell 5"));
        QVERIFY(expectBand(1, 4));

        QTest::keyClick(w->Memo1, Qt::Key_Return);
        QCOMPARE(cursorOf(w->Memo1).line, 2);
        QCOMPARE(w->StatusPanel2->text(), QString());
        QVERIFY(w->PaintBox1->band().isEmpty());

        w->Memo1->undo();
        QCOMPARE(w->StatusPanel2->text(), QStringLiteral("Row 2, cell 5"));
        QVERIFY(expectBand(1, 4));
    }

    // The band is the view's: Copy image takes the picture without it, the screen shows it.
    void bandOnlyOnScreen()
    {
        Window w;
        w.replaceText(QStringLiteral("A=~~__~~\nB=[B0*B1]\n"));
        placeCursor(w->Memo1, 0, 0);
        QVERIFY(w->PaintBox1->band().isEmpty());
        w->Copyimage1Click();
        const QImage without = qvariant_cast<QImage>(w.desktop.clipboard->imageData());
        const QByteArray svgWithout = w.desktop.clipboard->data(QStringLiteral("image/svg+xml"));

        placeCursor(w->Memo1, 1, 5);
        const QRect band = w->PaintBox1->band();
        QVERIFY(!band.isEmpty());
        w->Copyimage1Click();
        QCOMPARE(qvariant_cast<QImage>(w.desktop.clipboard->imageData()), without);
        QCOMPARE(w.desktop.clipboard->data(QStringLiteral("image/svg+xml")), svgWithout);

        const QImage shown = w->PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage picture = w->screenBitmap().image().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), picture.size());
        int tinted = 0, changedOutside = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const bool differs = shown.pixel(x, y) != picture.pixel(x, y);
                (band.contains(x, y) ? tinted : changedOutside) += differs;
            }
        QCOMPARE(tinted, band.width() * band.height());
        QCOMPARE(changedOutside, 0);
        // Light: the strokes under the band stay dark, the white stays light.
        QVERIFY(qGray(shown.pixel(band.left(), band.top() + 4)) < 64);
        QVERIFY(qGray(shown.pixel(band.center())) > 180);
    }

    // A click puts the cursor before the character of the cell hit; the editor keeps the focus.
    void clickMovesTheCursor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("cell"); // -1: on the label
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        const QString rows = QStringLiteral("CLOCK=~~__~~__\nnote\nD=--[B0*B1]--\n");
        QTest::newRow("a cell") << rows << 0 << 3 << 0 << 9;
        QTest::newRow("a bus value") << rows << 1 << 3 << 2 << 5;
        QTest::newRow("a label: the data start") << rows << 1 << -1 << 2 << 2;
        QTest::newRow("right of a short row: its end") << rows << 1 << 11 << 2 << 13;
        QTest::newRow("after a character of two units")
            << QStringLiteral("A=") + kEmoji + QStringLiteral("~~\n") << 0 << 2 << 0 << 5;
    }
    void clickMovesTheCursor()
    {
        QFETCH(QString, text);
        QFETCH(int, row);
        QFETCH(int, cell);
        QFETCH(int, line);
        QFETCH(int, column);
        Window w;
        w.replaceText(text);
        QVERIFY(showWithEditorFocus(*w.form));
        placeCursor(w->Memo1, 0, 0);
        const DiagramLayout layout = freshLayout(*w.form);
        const QRect target = layout.cellRect({row, std::max(cell, 0)});
        const QPoint at = cell < 0 ? QPoint(2, target.center().y()) : target.center();
        QTest::mouseClick(w->PaintBox1, Qt::LeftButton, {}, at);
        const Cursor c = cursorOf(w->Memo1);
        QCOMPARE(c.line, line);
        QCOMPARE(c.column, column);
        QVERIFY(w->Memo1->hasFocus());
        QCOMPARE(w->PaintBox1->band().isEmpty(), false);
    }

    // The export renders at its own scale through the same renderer; the band stays on the
    // screen's cells, and clicks keep finding them.
    void exportLeavesTheBandOnScreenCells()
    {
        Window w;
        w.replaceText(QStringLiteral("CLOCK=~~__~~__\nD=--[B0*B1]--\n"));
        placeCursor(w->Memo1, 1, 6);
        const QRect band = w->PaintBox1->band();
        w.desktop.queueFileAnswer(w.path(QStringLiteral("out.bmp")));
        w->Export1Click();
        QVERIFY(w.desktop.errors.isEmpty());
        QVERIFY(w->renderer().result().imageWidth > w->screenBitmap().image().width()); // the export's state now
        placeCursor(w->Memo1, 0, 0);
        placeCursor(w->Memo1, 1, 6);
        QCOMPARE(w->PaintBox1->band(), band);
        QTest::mouseClick(w->PaintBox1, Qt::LeftButton, {}, freshLayout(*w.form).cellRect({0, 2}).center());
        QCOMPARE(cursorOf(w->Memo1).column, 8);
    }

    // A cell out of sight scrolls into view when the cursor goes there.
    void bandScrollsIntoView()
    {
        Window w;
        w.replaceText(QStringLiteral("W=") + QString(150, u'~') + u'\n');
        QVERIFY(showWithEditorFocus(*w.form));
        placeCursor(w->Memo1, 0, 2 + 120);
        const QRect band = w->PaintBox1->band();
        const QRect seen(-w->PaintBox1->pos(), w->ScrollBox1->viewport()->size());
        QVERIFY2(seen.contains(band), qPrintable(QStringLiteral("band at x %1, view from %2 to %3")
                                                     .arg(band.left())
                                                     .arg(seen.left())
                                                     .arg(seen.right())));
        placeCursor(w->Memo1, 0, 2);
        QCOMPARE(w->ScrollBox1->horizontalScrollBar()->value(), 0);
    }
};

QTEST_MAIN(TestLinkedCursor)
#include "tst_linkedcursor.moc"
