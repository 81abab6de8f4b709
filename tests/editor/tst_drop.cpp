// Files dropped on the window open as Open does; anything else dropped changes nothing. The
// events are real drag-and-drop events, delivered to the window, the editor and the diagram.
#include "windowtest.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QUrl>

using namespace windowtest;

namespace {

enum class Where { Window, Editor, Diagram };

QWidget *dropTarget(const Window &w, Where where)
{
    switch (where) {
    case Where::Window:
        return w.form.get();
    case Where::Editor:
        return w->Memo1->viewport();
    case Where::Diagram:
        return w->ScrollBox1->viewport();
    }
    return nullptr;
}

struct DropResult
{
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// Enter, move and drop at the target's centre, then lets the window act on it.
DropResult drop(QWidget *target, const QMimeData &data)
{
    const QPoint at = target->rect().center();
    DropResult r;
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    r.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    r.dropAccepted = dropped.isAccepted();
    QCoreApplication::processEvents();
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Where)
Q_DECLARE_METATYPE(SaveAnswer)

class TestDrop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fonts::ensureLoaded();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // names: files of the drop, each made holding "NAME=~_" unless it starts with "missing";
    // opened: the one expected to open, empty when nothing may change.
    void dropOpensFirstDocument_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Where>("where");
        QTest::addColumn<QString>("opened");
        const QStringList one{"a.vqd"};
        QTest::newRow("on the window") << one << QString() << Where::Window << "a.vqd";
        QTest::newRow("on the editor") << one << QString() << Where::Editor << "a.vqd";
        QTest::newRow("on the diagram") << one << QString() << Where::Diagram << "a.vqd";
        QTest::newRow("capital extension") << QStringList{"B.VQD"} << QString() << Where::Window << "B.VQD";
        QTest::newRow("mixed case extension") << QStringList{"c.Vqd"} << QString() << Where::Editor << "c.Vqd";
        QTest::newRow("several: first .vqd")
            << QStringList{"x.txt", "d.vqd", "e.vqd"} << QString() << Where::Window << "d.vqd";
        QTest::newRow("text file") << QStringList{"x.txt"} << QString() << Where::Window << QString();
        QTest::newRow("text file on the editor") << QStringList{"x.txt"} << QString() << Where::Editor << QString();
        QTest::newRow("other extensions")
            << QStringList{"p.bmp", "vqd", "q.vqd.bak", "r.json.txt"} << QString() << Where::Window << QString();
        QTest::newRow("plain text") << QStringList{} << "Z=~_~_" << Where::Window << QString();
        QTest::newRow("plain text on the editor") << QStringList{} << "Z=~_~_" << Where::Editor << QString();
    }

    void dropOpensFirstDocument()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QFETCH(Where, where);
        QFETCH(QString, opened);
        Window w;
        QList<QUrl> urls;
        for (const QString &name : names) {
            QVERIFY(writeBytes(w.path(name), (QFileInfo(name).baseName() + "=~_\r\n").toLatin1()));
            urls << QUrl::fromLocalFile(w.path(name));
        }
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        const QString before = w.text();

        const DropResult r = drop(dropTarget(w, where), data);

        QCOMPARE(r.enterAccepted, !opened.isEmpty());
        QCOMPARE(r.dropAccepted, !opened.isEmpty());
        QCOMPARE(w.desktop.saveQuestions, 0);
        QVERIFY(w.desktop.fileDialogs.isEmpty());
        QVERIFY(w.desktop.errors.isEmpty());
        if (opened.isEmpty()) {
            QCOMPARE(w.text(), before);
            QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
            QCOMPARE(w.panel1(), QStringLiteral("untitled.vqd"));
            QVERIFY(!w.modified());
            return;
        }
        QCOMPARE(w.text(), QFileInfo(opened).baseName() + "=~_\n");
        QCOMPARE(w->fileName(), w.path(opened));
        QCOMPARE(w.panel1(), w.path(opened));
        QCOMPARE(w.panel0(), QString());
        QVERIFY(!w.modified());
    }

    // A modified document is asked about first, exactly as before Open.
    void modifiedDocumentAsksFirst_data()
    {
        QTest::addColumn<SaveAnswer>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Yes") << SaveAnswer::Yes << true;
        QTest::newRow("No") << SaveAnswer::No << true;
        QTest::newRow("Cancel") << SaveAnswer::Cancel << false;
    }

    void modifiedDocumentAsksFirst()
    {
        QFETCH(SaveAnswer, answer);
        QFETCH(bool, opens);
        Window w;
        QVERIFY(writeBytes(w.path("mine.vqd"), "MINE=_\r\n"));
        w.desktop.queueFileAnswer(w.path("mine.vqd"));
        w->Open1->trigger();
        w.typeAtEnd(QStringLiteral("CLK=_~"));
        const QString edited = w.text();
        QVERIFY(writeBytes(w.path("dropped.vqd"), "DROPPED=~\r\n"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(w.path("dropped.vqd"))});
        w.desktop.queueSaveAnswer(answer);

        drop(w.form.get(), data);

        QCOMPARE(w.desktop.saveQuestions, 1);
        QVERIFY(w.desktop.allAnswersUsed());
        QCOMPARE(readBytes(w.path("mine.vqd")),
                 answer == SaveAnswer::Yes ? QByteArray("MINE=_\r\nCLK=_~") : QByteArray("MINE=_\r\n"));
        if (!opens) {
            QCOMPARE(w.text(), edited);
            QCOMPARE(w->fileName(), w.path("mine.vqd"));
            QCOMPARE(w.panel0(), QStringLiteral("Modified"));
            QVERIFY(w.modified());
            return;
        }
        QCOMPARE(w.text(), QStringLiteral("DROPPED=~\n"));
        QCOMPARE(w->fileName(), w.path("dropped.vqd"));
        QCOMPARE(w.panel1(), w.path("dropped.vqd"));
        QCOMPARE(w.panel0(), QString());
        QVERIFY(!w.modified());
    }

    // What File > Open converts opens so when dropped: a WaveDrom file imported beside it, a
    // picture of ours as its document.
    void convertedFilesOpen_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::newRow("WaveDrom file") << false;
        QTest::newRow("picture") << true;
    }
    void convertedFilesOpen()
    {
        QFETCH(bool, picture);
        Window w;
        QString name = w.path("wave.json5");
        if (picture) {
            name = w.path("wave.svg");
            w.replaceText(QStringLiteral("PIC=~_~\n"));
            w.desktop.queueFileAnswer(name);
            w->ExportAs1->trigger();
            w.desktop.queueSaveAnswer(SaveAnswer::No);
        } else {
            QVERIFY(writeBytes(name, "{signal: [{name: 'a', wave: '01'}]}"));
        }
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(name)});
        const DropResult r = drop(w.form.get(), data);
        QVERIFY(r.dropAccepted);
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w->fileName(), w.path("wave.vqd"));
        QCOMPARE(w.text(), picture ? QStringLiteral("PIC=~_~\n")
                                   : QStringLiteral("# Imported from WaveDrom, 2 cells a period\na=__~~\n"));
        QCOMPARE(w.modified(), !picture);
    }

    // A dropped file that cannot be read gives Open's error and changes nothing.
    void unreadableDropChangesNothing()
    {
        Window w;
        w.typeAtEnd(QStringLiteral("CLK=_~"));
        const QString text = w.text();
        const QString path = w.path("gone.vqd");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        w.desktop.queueSaveAnswer(SaveAnswer::No);

        drop(w->Memo1->viewport(), data);

        QCOMPARE(w.desktop.errors, QStringList{QStringLiteral("Cannot open file %1").arg(path)});
        QCOMPARE(w.text(), text);
        QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QVERIFY(w.modified());
    }
};

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
