// The lines kept for the diagram follow every edit of the editor's text: after each edit of a
// table (typing, Enter on an empty line, pastes, deletes across lines and chunks, undo and redo,
// the whole text replaced) they and their measure equal those of the whole text encoded and
// measured afresh.
#include "canvas/fonts.h"
#include "documents/textrows.h"
#include "language/codepage.h"
#include "raster/rastercanvas.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

namespace {

using Edit = std::function<void(QPlainTextEdit &, TextRows &)>;

// Rows with labels of every width, buses opened in one row and closed rows later, markers in
// some, and lines that are no rows.
QString document(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i) {
        if (i % 11 == 5)
            text += QStringLiteral("note %1\n").arg(i);
        else
            text += QStringLiteral("S%1%2=~~__%3-|-%4\n")
                        .arg(i)
                        .arg(QString(u'W').repeated(i % 13))
                        .arg(i % 5 == 0 ? QStringLiteral("[D0") : QString())
                        .arg(i % 7 == 0 ? QStringLiteral("x]") : QStringLiteral("|~"));
    }
    text += QStringLiteral("LAST=~_~");
    return text;
}

QTextCursor at(QPlainTextEdit &m, int block, int column = 0)
{
    QTextCursor c(m.document()->findBlockByNumber(block));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
    return c;
}

void insertAt(QPlainTextEdit &m, int block, int column, const QString &text)
{
    QTextCursor c = at(m, block, column);
    m.setTextCursor(c);
    m.insertPlainText(text);
}

// Blocks first .. first + count - 1 with their breaks, as a selection delete would take them.
void removeBlocks(QPlainTextEdit &m, int first, int count)
{
    QTextCursor c = at(m, first);
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    c.removeSelectedText();
}

void keys(QPlainTextEdit &m, int block, int column, const QList<int> &keyList)
{
    m.setTextCursor(at(m, block, column));
    for (int key : keyList)
        QTest::keyClick(&m, Qt::Key(key));
}

// The measure's answers against the lines, walked one by one.
void compareWithWhole(RowMeasure &kept, const QList<QByteArray> &lines)
{
    QCOMPARE(kept.lines(), lines);
    QCOMPARE(kept.lineCount(), lines.size());
    RowMeasure whole;
    whole.setRules(kept.rules());
    whole.assign(lines);
    QCOMPARE(kept.rowCount(), whole.rowCount());
    QCOMPARE(kept.labelWidth(), whole.labelWidth());
    QCOMPARE(kept.maxCells(), whole.maxCells());

    int row = 0, labelWidth = 0, maxCells = 0;
    RowMeasure::Carried carried;
    QList<MarkerColumns> rowColumns;
    for (int i = 0; i < lines.size(); ++i) {
        const LineMeasure m = RowMeasure::measureLine(lines[i], kept.rules());
        QCOMPARE(kept.line(i), QByteArrayView(lines[i]));
        if (!m.isRow()) {
            QCOMPARE(kept.rowOfLine(i), -1);
            continue;
        }
        QCOMPARE(kept.rowOfLine(i), row);
        const RowMeasure::RowSpan span = kept.rowSpan(row);
        QCOMPARE(span.line, i);
        QCOMPARE(span.dataStart, m.dataStart);
        QCOMPARE(span.dataLength, m.cells);
        const RowMeasure::Carried to = kept.carriedTo(row);
        QCOMPARE(to.inBus, carried.inBus);
        QCOMPARE(to.markers, carried.markers);
        QVERIFY(to.columns == carried.columns);
        carried.markers += m.markers.count();
        carried.columns |= m.markers;
        if (m.bus >= 0)
            carried.inBus = m.bus > 0;
        labelWidth = std::max(labelWidth, m.labelWidth);
        maxCells = std::max(maxCells, m.cells);
        rowColumns.append(m.markers);
        ++row;
    }
    QCOMPARE(kept.rowCount(), row);
    QCOMPARE(kept.labelWidth(), labelWidth);
    QCOMPARE(kept.maxCells(), maxCells);
    const RowMeasure::Carried end = kept.carriedTo(row);
    QCOMPARE(end.inBus, carried.inBus);
    QCOMPARE(end.markers, carried.markers);
    MarkerColumns below;
    for (int r = row; r >= 0; --r) {
        if (r < row)
            below |= rowColumns[r];
        QVERIFY2(kept.columnsFrom(r) == below, qPrintable(QStringLiteral("row %1").arg(r)));
    }
}

} // namespace

class TestTextRows : public QObject
{
    Q_OBJECT
private slots:
    void keptLinesFollowEdits_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<Edit>>("edits");
        const auto edits = [](std::initializer_list<Edit> list) { return QList<Edit>(list); };
        QTest::newRow("typing in a row")
            << 30
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 3, 4, QStringLiteral("~")); },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 3, 5, QStringLiteral("|[")); },
                   [](QPlainTextEdit &m, TextRows &) {
                       keys(m, 3, 7, {Qt::Key_Backspace, Qt::Key_Backspace});
                   },
               });
        QTest::newRow("Enter, also on an empty line")
            << 30
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { keys(m, 4, 6, {Qt::Key_Return}); },
                   [](QPlainTextEdit &m, TextRows &) {
                       keys(m, 5, 0, {Qt::Key_Return, Qt::Key_Return, Qt::Key_Return});
                   },
                   [](QPlainTextEdit &m, TextRows &) { keys(m, 30, 0, {Qt::Key_Return}); },
               });
        QTest::newRow("Enter and Backspace at the start and end")
            << 30
            << edits({
                   [](QPlainTextEdit &m, TextRows &) {
                       keys(m, 0, 0, {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Backspace});
                   },
                   [](QPlainTextEdit &m, TextRows &) {
                       m.moveCursor(QTextCursor::End);
                       QTest::keyClick(&m, Qt::Key_Return);
                       QTest::keyClicks(&m, QStringLiteral("NEW=[x"));
                   },
                   [](QPlainTextEdit &m, TextRows &) {
                       keys(m, 1, 0, {Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Backspace});
                   },
               });
        QTest::newRow("a label made the widest, then deleted")
            << 40
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 20, 0, QString(u'W').repeated(60)); },
                   [](QPlainTextEdit &m, TextRows &) { removeBlocks(m, 20, 1); },
               });
        QTest::newRow("the = of rows removed and put back")
            << 30
            << edits({
                   [](QPlainTextEdit &m, TextRows &) {
                       keys(m, 7, 3, {Qt::Key_Delete, Qt::Key_Delete});
                   },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 7, 3, QStringLiteral("=")); },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 5, 0, QStringLiteral("ROW=")); },
               });
        QTest::newRow("a paste of rows and its undo")
            << 40
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 10, 2, QStringLiteral("A=|\nB=[D\nC=~\n")); },
                   [](QPlainTextEdit &m, TextRows &) { m.undo(); },
                   [](QPlainTextEdit &m, TextRows &) { m.redo(); },
               });
        QTest::newRow("undo of typing and of a delete across lines")
            << 40
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { QTest::keyClicks(&m, QStringLiteral("Z=|||")); },
                   [](QPlainTextEdit &m, TextRows &) {
                       QTextCursor c = at(m, 12, 2);
                       c.setPosition(at(m, 19, 3).position(), QTextCursor::KeepAnchor);
                       m.setTextCursor(c);
                       QTest::keyClick(&m, Qt::Key_Delete);
                   },
                   [](QPlainTextEdit &m, TextRows &) { m.undo(); },
                   [](QPlainTextEdit &m, TextRows &) { m.undo(); },
               });
        // Many chunks of lines: edits that split one, cross two, empty several, merge the rest.
        QTest::newRow("a paste of 1500 rows into the middle")
            << 1200
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 600, 3, document(1500) + u'\n'); },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 100, 0, QStringLiteral("|=|\n")); },
               });
        QTest::newRow("deletes across chunks") << 2000
                                               << edits({
                                                      [](QPlainTextEdit &m, TextRows &) { removeBlocks(m, 500, 30); },
                                                      [](QPlainTextEdit &m, TextRows &) { removeBlocks(m, 300, 1100); },
                                                      [](QPlainTextEdit &m, TextRows &) { removeBlocks(m, 0, 850); },
                                                      [](QPlainTextEdit &m, TextRows &) { m.undo(); },
                                                  });
        QTest::newRow("everything deleted, then typed")
            << 700
            << edits({
                   [](QPlainTextEdit &m, TextRows &) {
                       m.selectAll();
                       QTest::keyClick(&m, Qt::Key_Delete);
                   },
                   [](QPlainTextEdit &m, TextRows &) { QTest::keyClicks(&m, QStringLiteral("A=|")); },
                   [](QPlainTextEdit &m, TextRows &) { QTest::keyClick(&m, Qt::Key_Return); },
               });
        QTest::newRow("the whole text replaced")
            << 900
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { m.setPlainText(document(1300)); },
                   [](QPlainTextEdit &m, TextRows &) {
                       QTextCursor c(m.document());
                       c.select(QTextCursor::Document);
                       c.insertText(document(20));
                   },
               });
        // An open hands the text to the lines and the editor at once; Qt also breaks a line at a
        // lone carriage return, which the lines made beforehand do not, so those are made again.
        QTest::newRow("a text set with its lines, then edited")
            << 900
            << edits({
                   [](QPlainTextEdit &m, TextRows &t) { t.setPlainText(&m, document(1300)); },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 640, 2, QStringLiteral("[A\n")); },
                   [](QPlainTextEdit &m, TextRows &t) { t.setPlainText(&m, QStringLiteral("A=|\u20ac\u4e2d\nB=[")); },
                   [](QPlainTextEdit &m, TextRows &t) { t.setPlainText(&m, QStringLiteral("A=~\rB=_\nC=|")); },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 1, 0, QStringLiteral("~")); },
               });
        QTest::newRow("characters the code page lacks")
            << 20
            << edits({
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 2, 3, QStringLiteral("\u4e2d\u20ac\U0001F600|")); },
                   [](QPlainTextEdit &m, TextRows &) { insertAt(m, 2, 0, QStringLiteral("\u00e9")); },
               });
        QTest::newRow("an edit block of several changes")
            << 1100
            << edits({
                   [](QPlainTextEdit &m, TextRows &) {
                       QTextCursor c(m.document());
                       c.beginEditBlock();
                       c.setPosition(at(m, 1000).position());
                       c.insertText(QStringLiteral("X=[\n"));
                       c.setPosition(at(m, 3).position());
                       c.insertText(QStringLiteral("Y=|\n"));
                       c.setPosition(at(m, 520).position());
                       c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 3);
                       c.removeSelectedText();
                       c.endEditBlock();
                   },
                   [](QPlainTextEdit &m, TextRows &) { m.undo(); },
               });
    }
    void keptLinesFollowEdits()
    {
        QFETCH(int, lines);
        QFETCH(QList<Edit>, edits);
        QPlainTextEdit memo;
        memo.setPlainText(document(lines));
        TextRows text(memo.document());
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(8));
        text.rows().setRules(RowMeasure::rulesFor(canvas, SymbolTable::defaults()));
        QVERIFY(text.rows().lineCount() == memo.document()->blockCount());
        for (int i = 0; i < edits.size(); ++i) {
            edits[i](memo, text);
            const QList<QByteArray> whole =
                codepage::encodeLinesLossy(memo.document()->toRawText(), QChar::ParagraphSeparator);
            compareWithWhole(text.rows(), whole);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after edit %1").arg(i + 1)));
        }
    }

    // Only a change of the bytes counts as a change: Enter on an empty line, which the editor
    // first reports as a change of that line's format, leaves the generation as it was.
    void generationCountsChangedBytesOnly()
    {
        QPlainTextEdit memo;
        memo.setPlainText(QStringLiteral("A=~\n\nB=_"));
        TextRows text(memo.document());
        const quint64 start = text.rows().generation();
        QTextCursor c = at(memo, 1);
        c.setBlockFormat(c.blockFormat());
        c.setCharFormat(c.charFormat());
        QCOMPARE(text.rows().generation(), start);
        insertAt(memo, 1, 0, QStringLiteral("~"));
        QVERIFY(text.rows().generation() != start);
    }
};

QTEST_MAIN(TestTextRows)
#include "tst_textrows.moc"
