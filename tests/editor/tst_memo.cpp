// The text editor keeps the shaped glyphs of the lines in view: what it paints must stay what a
// plain text edit paints for the same text and scroll, after edits that move or widen lines and
// after scrolling, and the lines out of view must let their glyphs go.
#include "widgets/memo.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>

namespace {

constexpr int Lines = 400;

void setUp(QPlainTextEdit &edit)
{
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(17);
    edit.setFont(font);
    edit.resize(420, 260);
}

QString document()
{
    QString text;
    for (int i = 0; i < Lines; ++i)
        text += QStringLiteral("SIGNAL%1=").arg(i) + QString(u'~').repeated(40 + i % 50) + u'\n';
    return text;
}

void moveTo(QPlainTextEdit &edit, int line, int column)
{
    QTextCursor cursor(edit.document()->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
    edit.setTextCursor(cursor);
}

// Shown with the document and painted once, as a window shows it.
bool shownWith(QPlainTextEdit &edit, const QString &text)
{
    setUp(edit);
    edit.setPlainText(text);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        return false;
    edit.grab();
    return true;
}

int heldLines(const QPlainTextEdit &edit)
{
    int held = 0;
    for (QTextBlock b = edit.document()->firstBlock(); b.isValid(); b = b.next())
        held += b.layout()->cacheEnabled();
    return held;
}

} // namespace

class TestMemo : public QObject
{
    Q_OBJECT
private slots:
    void paintsLikePlainText_data();
    void paintsLikePlainText();
    void letsGoOfLinesOutOfView();
};

void TestMemo::paintsLikePlainText_data()
{
    using Edit = std::function<void(TMemo &)>;
    QTest::addColumn<Edit>("edit");
    QTest::newRow("typing at the end of a long line scrolls sideways") << Edit([](TMemo &m) {
        moveTo(m, 2, 8 + 42);
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(&m, '~');
    });
    QTest::newRow("enter moves the lines below") << Edit([](TMemo &m) {
        moveTo(m, 3, 4);
        QTest::keyClick(&m, Qt::Key_Return);
        QTest::keyClick(&m, Qt::Key_Return);
    });
    QTest::newRow("delete of lines above the view") << Edit([](TMemo &m) {
        m.verticalScrollBar()->setValue(5);
        m.grab();
        QTextCursor c(m.document()->findBlockByNumber(1));
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 3);
        c.removeSelectedText();
    });
    QTest::newRow("paste of lines at the top") << Edit([](TMemo &m) {
        QGuiApplication::clipboard()->setText(QStringLiteral("A=~~__\nB=--[X]--\nC=__~~\n"));
        moveTo(m, 0, 0);
        m.paste();
        m.paste();
    });
    QTest::newRow("a held line edited after scrolling away and back") << Edit([](TMemo &m) {
        m.grab();
        m.verticalScrollBar()->setValue(200);
        m.grab();
        QTextCursor c(m.document()->findBlockByNumber(1));
        c.insertText(QStringLiteral("___"));
        m.verticalScrollBar()->setValue(0);
    });
}

void TestMemo::paintsLikePlainText()
{
    QFETCH(std::function<void(TMemo &)>, edit);
    TMemo memo;
    QVERIFY(shownWith(memo, document()));
    edit(memo);

    QPlainTextEdit plain;
    QVERIFY(shownWith(plain, memo.toPlainText()));
    plain.setTextCursor(QTextCursor(plain.document()->findBlockByNumber(memo.textCursor().blockNumber())));
    plain.verticalScrollBar()->setValue(memo.verticalScrollBar()->value());
    plain.horizontalScrollBar()->setValue(memo.horizontalScrollBar()->value());

    const QImage got = memo.viewport()->grab().toImage();
    QCOMPARE(got, plain.viewport()->grab().toImage());
    QVERIFY(heldLines(memo) > 0);
}

void TestMemo::letsGoOfLinesOutOfView()
{
    TMemo memo;
    QVERIFY(shownWith(memo, document()));
    const int inView = heldLines(memo);
    QVERIFY(inView > 5);

    // Scrolled through in steps, with lines pasted in and cut out on the way.
    QGuiApplication::clipboard()->setText(QStringLiteral("A=~~__\nB=--[X]--\nC=__~~\n"));
    for (int top = 0; top < Lines; top += 7) {
        memo.verticalScrollBar()->setValue(top);
        moveTo(memo, std::min(top + 2, memo.document()->blockCount() - 1), 0);
        if (top % 3 == 0)
            memo.paste();
        else
            memo.textCursor().deleteChar();
        memo.grab();
        QVERIFY2(heldLines(memo) <= inView + 1, qPrintable(QString::number(heldLines(memo))));
    }
    memo.verticalScrollBar()->setValue(0);
    memo.grab();
    QVERIFY(heldLines(memo) <= inView + 1);
}

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
