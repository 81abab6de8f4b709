// A large document opens with the window and comes into the editor a slice at a time: the diagram
// is whole at once, the editor takes no keys until the text is all in, and a command waits for it,
// so nothing saved, exported or reloaded is ever part of the document.
#include "windowtest.h"

#include "base/error.h"

using namespace windowtest;

namespace {

// A document as long as the window loads in slices, CR LF breaks as files have them.
QByteArray largeDocument(const QByteArray &first = "FIRST=~_~_")
{
    QByteArray bytes = first + "\r\n";
    for (int r = 0; bytes.size() < TForm1::LoadInSlicesFrom + 100000; ++r)
        bytes +=
            "ROW" + QByteArray::number(r) + "=~~__/~~\\__[D0*E1]--<x>_|_:__ack__~~" + QByteArray(r % 90, '~') + "\r\n";
    return bytes + "LAST=_~";
}

QString asText(QByteArray bytes) { return QString::fromLatin1(bytes.replace("\r\n", "\n")); }

} // namespace

class TestLargeOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void opensInSlicesAndTakesKeysOnceWhole()
    {
        Window w;
        w->show();
        const QByteArray bytes = largeDocument();
        QVERIFY(writeBytes(w.path("large.vqd"), bytes));
        w.desktop.queueFileAnswer(w.path("large.vqd"));
        w->Open1->trigger();

        QVERIFY(w->isLoading());
        QCOMPARE(w.panel0(), QStringLiteral("Loading"));
        QCOMPARE(w.panel1(), w.path("large.vqd"));
        QVERIFY(w->Memo1->document()->blockCount() < asText(bytes).count(u'\n') + 1);
        // The diagram is drawn from the whole text already.
        const int rows = int(asText(bytes).count(u'\n')) + 1;
        QCOMPARE(w->renderer().result().imageHeight, rows * 35 + 14);
        QTest::keyClicks(w->Memo1, QStringLiteral("xyz"));
        QVERIFY(w->Memo1->toPlainText().startsWith(u"FIRST=~_~_\n"));

        QTRY_VERIFY_WITH_TIMEOUT(!w->isLoading(), 30000);
        QCOMPARE(w.text(), asText(bytes));
        QVERIFY(!w.modified());
        QCOMPARE(w.panel0(), QString());
        QVERIFY(!w->Memo1->document()->isUndoAvailable());
        QCOMPARE(w->renderer().result().imageHeight, rows * 35 + 14);

        w.typeAtEnd(QStringLiteral("~"));
        QVERIFY(w.text().endsWith(u"LAST=_~~"));
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QVERIFY(w->Memo1->document()->isUndoAvailable());
    }

    // Commands that read the text, chosen while it loads, see all of it.
    void aCommandWaitsForTheRest()
    {
        Window w;
        w->show();
        const QByteArray bytes = largeDocument();
        QVERIFY(writeBytes(w.path("large.vqd"), bytes));
        w.desktop.queueFileAnswer(w.path("large.vqd"));
        w->Open1->trigger();
        QVERIFY(w->isLoading());

        w.desktop.queueFileAnswer(w.path("copy.vqd"));
        w->SaveAs1->trigger();
        QVERIFY(!w->isLoading());
        QCOMPARE(readBytes(w.path("copy.vqd")), bytes);
        QCOMPARE(w.text(), asText(bytes));
        QVERIFY(w.desktop.errors.isEmpty());
    }

    // An open that fails leaves the load going; one that succeeds replaces it.
    void anotherOpenWhileLoading()
    {
        Window w;
        w->show();
        const QByteArray first = largeDocument();
        const QByteArray second = largeDocument("SECOND=__~~");
        QVERIFY(writeBytes(w.path("first.vqd"), first));
        QVERIFY(writeBytes(w.path("second.vqd"), second));
        QVERIFY(writeBytes(w.path("bad.vqd"), QByteArray("A=~\0~", 5)));
        w.desktop.queueFileAnswer(w.path("first.vqd"));
        w->Open1->trigger();
        QVERIFY(w->isLoading());

        QVERIFY_THROWS_EXCEPTION(VelquorError, w->openDropped(w.path("bad.vqd")));
        QVERIFY(w->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!w->isLoading(), 30000);
        QCOMPARE(w.text(), asText(first));
        QCOMPARE(w.panel1(), w.path("first.vqd"));

        w.desktop.queueFileAnswer(w.path("second.vqd"));
        w->Open1->trigger();
        QVERIFY(w->isLoading());
        w->openDropped(w.path("first.vqd"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isLoading(), 30000);
        QCOMPARE(w.text(), asText(first));
        QCOMPARE(w.panel1(), w.path("first.vqd"));
        QVERIFY(!w.modified());
    }
};

QTEST_MAIN(TestLargeOpen)
#include "tst_largeopen.moc"
