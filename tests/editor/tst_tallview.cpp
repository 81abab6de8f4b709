// A diagram larger than a widget may be: the view stops at the widget's bound without Qt's
// warning and says once why the rest cannot be scrolled to; a diagram that fits again is whole.
#include "windowtest.h"

#include <QRegularExpression>

using namespace windowtest;

class TestTallView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void tallerThanAWidget()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("largest allowed size|exceeds")));
        Window w;
        const int rows = QWIDGETSIZE_MAX / w->renderer().metrics().rowHeight + 1000;
        QString text;
        text.reserve(rows * 4);
        for (int i = 0; i < rows; ++i)
            text += QStringLiteral("A=~\n");
        w.replaceText(text);
        QVERIFY(w->renderer().result().imageHeight > QWIDGETSIZE_MAX);
        QCOMPARE(w->PaintBox1->height(), QWIDGETSIZE_MAX);
        QTRY_COMPARE(w.desktop.messages.size(), 1);
        QVERIFY2(w.desktop.messages[0].contains(u"larger than a window can show"), qPrintable(w.desktop.messages[0]));
        QVERIFY(w.desktop.messages[0].contains(QStringLiteral("of %1 lines").arg(rows + 1))); // and the empty last

        w.typeAtEnd(QStringLiteral("B=_"));
        QTest::qWait(50);
        QCOMPARE(w.desktop.messages.size(), 1); // once, not on every edit

        w.replaceText(QStringLiteral("A=~\n"));
        QCOMPARE(w->PaintBox1->height(), w->renderer().result().imageHeight);
    }
};

QTEST_MAIN(TestTallView)
#include "tst_tallview.moc"
