// What a key paints. The pixels left on the screen after keys are those of a paint of the whole
// window, and a key repaints only what it changed: the diagram's changed rows, the text's line,
// the status panels whose text changed.
#include "windowtest.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>

using namespace windowtest;

namespace {

// The region each widget painted while it lives.
class PaintLog : public QObject
{
public:
    PaintLog() { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    QHash<const QObject *, QRegion> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted[watched] += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

void settle() { QCoreApplication::processEvents(); }

QString firstDifferentPixel(const QImage &a, const QImage &b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("first at (%1, %2): %3 on the screen, %4 painted whole")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
    return {};
}

} // namespace

class TestKeyPaint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fonts::ensureLoaded();
        QApplication::setCursorFlashTime(0); // no blink between a paint and the grab
    }

    // Keys typed one at a time, each painted as the event loop paints it; the screen then holds
    // what a paint of the whole window gives. A band of the diagram or text left unpainted after
    // a key that changed it shows here.
    void screenShowsAFullPaint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column"); // -1: the line's end
        QTest::addColumn<QString>("keys"); // "\n" is Enter, "\b" Backspace
        QTest::addColumn<int>("scroll"); // the diagram scrolled down by this much after the keys

        // The last row is the widest, and the label column as wide as "WIDE": most keys here
        // change the picture without changing its size.
        const QString rows =
            QStringLiteral("A=~~__~~__\nB=__~~__~~\nC=_~_~_~\nD=[D0][D1]\nWIDE=") + QString(30, u'_') + u'\n';
        QTest::newRow("cells typed at a row's end") << rows << 0 << -1 << QStringLiteral("~_/~") << 0;
        QTest::newRow("a bus opened runs into the rows below") << rows << 0 << 2 << QStringLiteral("[x") << 0;
        QTest::newRow("a marker's line crosses every row") << rows << 1 << 4 << QStringLiteral("|") << 0;
        QTest::newRow("Enter splits a row") << rows << 1 << 5 << QStringLiteral("\n") << 0;
        QTest::newRow("Backspace joins two rows") << rows << 2 << 0 << QStringLiteral("\b\b") << 0;
        QTest::newRow("a longer label moves every row") << rows << 0 << 0 << QStringLiteral("LONGER") << 0;
        QTest::newRow("the widest row widens the picture") << rows << 4 << -1 << QStringLiteral("~~") << 0;
        QString tall;
        for (int i = 0; i < 80; ++i)
            tall += QStringLiteral("S%1=~~__[D%1]__~~\n").arg(i);
        QTest::newRow("the view scrolled to the cursor") << tall << 79 << -1 << QStringLiteral("~~") << 0;
        QTest::newRow("a row typed below the others") << tall << 80 << 0 << QStringLiteral("N=~_") << 0;
        // An edit renders the rows in view only; those scrolled to next are rendered then.
        QTest::newRow("scrolled up after an edit") << tall << 79 << -1 << QStringLiteral("~") << -150;
        QTest::newRow("scrolled down after an edit") << tall << 20 << -1 << QStringLiteral("~") << 150;
    }
    void screenShowsAFullPaint()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, keys);
        QFETCH(int, scroll);
        Window w;
        w.replaceText(text);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w->Memo1->setFocus();
        QTextCursor cursor(w->Memo1->document()->findBlockByNumber(line));
        cursor.movePosition(column < 0 ? QTextCursor::EndOfBlock : QTextCursor::Right, QTextCursor::MoveAnchor,
                            std::max(column, 1));
        if (column == 0)
            cursor.movePosition(QTextCursor::StartOfBlock);
        w->Memo1->setTextCursor(cursor);
        settle();
        for (const QChar key : keys) {
            if (key == u'\n')
                QTest::keyClick(w->Memo1, Qt::Key_Return);
            else if (key == u'\b')
                QTest::keyClick(w->Memo1, Qt::Key_Backspace);
            else
                QTest::keyClicks(w->Memo1, QString(key));
            settle();
        }
        if (scroll) {
            QScrollBar *bar = w->ScrollBox1->verticalScrollBar();
            bar->setValue(bar->value() + scroll);
            settle();
        }
        const QImage onScreen = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage full = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen.size(), full.size());
        QVERIFY2(onScreen == full, qPrintable(firstDifferentPixel(onScreen, full)));
    }

    // One key at the end of a short row, after the first has shown "Modified": the diagram's
    // changed cells, the text's line and the cell panel are all that is painted again.
    void aKeyPaintsWhatItChanged()
    {
        Window w;
        QString text;
        for (int i = 0; i < 12; ++i)
            text += QStringLiteral("S%1=~~__~~__~~__~~__~~__~~__~~\n").arg(i);
        w.replaceText(text + QStringLiteral("EDIT=~_~"));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w->Memo1->setFocus();
        w->Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(w->Memo1, QStringLiteral("~"));
        settle();
        PaintLog log;
        QTest::keyClicks(w->Memo1, QStringLiteral("_"));
        settle();

        const QRect diagram = log.painted.value(w->PaintBox1).boundingRect();
        QVERIFY(!diagram.isEmpty());
        const int rowHeight = w->renderer().metrics().rowHeight;
        QVERIFY2(diagram.height() <= 2 * rowHeight && diagram.width() <= 4 * w->renderer().metrics().cellWidth,
                 qPrintable(QStringLiteral("%1 by %2 pixels").arg(diagram.width()).arg(diagram.height())));
        const QRect textLines = log.painted.value(w->Memo1->viewport()).boundingRect();
        QVERIFY(!textLines.isEmpty());
        QVERIFY2(textLines.height() <= 2 * w->Memo1->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(textLines.height())));
        QVERIFY(log.painted.contains(w->StatusPanel2));
        for (const QObject *unchanged :
             {static_cast<QObject *>(w->StatusPanel0), static_cast<QObject *>(w->StatusPanel1)})
            QVERIFY(!log.painted.contains(unchanged));
        const QRect cellPanel(w->StatusPanel2->pos(), w->StatusPanel2->size());
        QVERIFY((log.painted.value(w->statusBar()) - QRegion(cellPanel)).isEmpty());
    }
};

QTEST_MAIN(TestKeyPaint)
#include "tst_keypaint.moc"
