// WaveDrom files through File > Open: imported with the bindings in force, opened as NAME.vqd
// beside them and modified, what did not carry over shown in one message, a refused file
// changing nothing.
#include "windowtest.h"

#include <QApplication>
#include <QTest>

using namespace windowtest;

class TestWaveDromOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fonts::ensureLoaded();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void opensBesideModified()
    {
        Window w;
        const QByteArray json =
            "{signal: [{name: 'clk', wave: 'p.', over: 1},\n {name: 'd', wave: '3.', data: 'A', under: 2}]}";
        QVERIFY(writeBytes(w.path("bus.json5"), json));
        w.desktop.queueFileAnswer(w.path("bus.json5"));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QVERIFY(
            w.desktop.fileDialogs.back().stateSeen.filters.contains(QStringLiteral("WaveDrom files (*.json *.json5)")));
        QCOMPARE(w->documentLines(), (QList<QByteArray>{"# Imported from WaveDrom, 2 cells a period", "clk=~_~_",
                                                        "d  =<  >", "@fill 3", "@data A", ""}));
        const QString name = w.path(QStringLiteral("bus.vqd"));
        QCOMPARE(w->fileName(), name);
        QCOMPARE(w.panel1(), name);
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        // One message, every warning in it.
        QCOMPARE(w.desktop.messages.size(), 1);
        QVERIFY(w.desktop.messages[0].contains(u"bus.json5:1:37: warning: lane key 'over' is not imported"));
        QVERIFY(w.desktop.messages[0].contains(u"bus.json5:2:37: warning: lane key 'under' is not imported"));

        w->Save1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(
            readBytes(name),
            QByteArray("# Imported from WaveDrom, 2 cells a period\r\nclk=~_~_\r\nd  =<  >\r\n@fill 3\r\n@data A\r\n"));
        QCOMPARE(readBytes(w.path("bus.json5")), json);
        QVERIFY(!w.modified());
    }

    // The name beside the JSON may belong to a file the user never opened: Save shows Save As
    // instead of writing over it, and a change to that file is none of the editor's business.
    void saveKeepsAnExistingFileOfTheName()
    {
        Window w;
        const QByteArray theirs = "THEIRS=~_\r\n";
        QVERIFY(writeBytes(w.path("bus.vqd"), theirs));
        QVERIFY(writeBytes(w.path("bus.json"), "{\"signal\": [{\"name\": \"a\", \"wave\": \"01\"}]}"));
        w.desktop.queueFileAnswer(w.path("bus.json"));
        w->Open1->trigger();
        QCOMPARE(w->fileName(), w.path(QStringLiteral("bus.vqd")));
        const QString imported = w.text();
        QVERIFY(writeBytes(w.path("bus.vqd"), "CHANGED=~~\r\n"));
        QTest::qWait(400);
        QCOMPARE(w.text(), imported);
        QCOMPARE(w.desktop.questions, QStringList());

        w.desktop.queueFileCancel();
        QVERIFY(!w->Save1Click());
        QCOMPARE(w.desktop.fileDialogs.size(), 2);
        QCOMPARE(w.desktop.fileDialogs.back().stateSeen.fileName, w.path(QStringLiteral("bus.vqd")));
        QCOMPARE(readBytes(w.path("bus.vqd")), QByteArray("CHANGED=~~\r\n"));
        QVERIFY(w.modified());

        // Picked in the dialog, the name is the user's answer: written without another question.
        w.desktop.queueFileAnswer(w.path("bus.vqd"));
        QVERIFY(w->Save1Click());
        QCOMPARE(w.desktop.questions, QStringList());
        QCOMPARE(readBytes(w.path("bus.vqd")), imported.toLatin1().replace("\n", "\r\n"));
        QVERIFY(!w.modified());
    }

    // Named on the command line, a WaveDrom file opens as File > Open opens it.
    void commandLineImports()
    {
        Window w(Window::Later);
        QVERIFY(writeBytes(w.path("bus.json5"), "{signal: [{name: 'clk', wave: 'p.'}], config: {skin: 'lowkey'}}"));
        w.start({w.path("bus.json5")});
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w->fileName(), w.path(QStringLiteral("bus.vqd")));
        QCOMPARE(w->documentLines().value(1), QByteArray("clk=~_~_"));
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.desktop.messages.size(), 1);
        QVERIFY(w.desktop.messages[0].contains(u"skins are not imported"));
    }

    void cleanImportShowsNoMessage()
    {
        Window w;
        QVERIFY(writeBytes(w.path("w.JSON"), "{\"signal\": [{\"name\": \"a\", \"wave\": \"01\"}]}"));
        w.desktop.queueFileAnswer(w.path("w.JSON"));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w.desktop.messages, QStringList());
        QCOMPARE(w->fileName(), w.path(QStringLiteral("w.vqd")));
        QCOMPARE(w->documentLines().value(1), QByteArray("a=__~~"));
    }

    void refusedFileChangesNothing()
    {
        Window w;
        QVERIFY(writeBytes(w.path("doc.vqd"), "A=~_\r\n"));
        w.desktop.queueFileAnswer(w.path("doc.vqd"));
        w->Open1->trigger();
        QVERIFY(writeBytes(w.path("reg.json5"), "{reg: [{bits: 8, name: 'ctl'}]}"));
        w.desktop.queueFileAnswer(w.path("reg.json5"));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors.size(), 1);
        QVERIFY2(w.desktop.errors[0].contains(u"reg.json5:1:2: error: this is a WaveDrom register or circuit picture"),
                 qPrintable(w.desktop.errors[0]));
        QCOMPARE(w.desktop.messages, QStringList());
        QCOMPARE(w->fileName(), w.path(QStringLiteral("doc.vqd")));
        QCOMPARE(w->documentLines(), (QList<QByteArray>{"A=~_", ""}));
        QVERIFY(!w.modified());
    }
};

QTEST_MAIN(TestWaveDromOpen)
#include "tst_wavedromopen.moc"
