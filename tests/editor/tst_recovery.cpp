// The recovery file: unsaved text written after a pause in typing or a few seconds into steady
// typing, offered at the next start,
// and dropped once the changes are saved or given up.
#include "windowtest.h"

#include "documents/recoveryfile.h"

#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

using namespace windowtest;

const QString Template = QStringLiteral("SIG0=_~_~_\n");

namespace {

enum class Drop { Save, SaveAs, New, Open, CloseSaved, CloseDiscarded };

} // namespace

Q_DECLARE_METATYPE(Drop)

class TestRecovery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_data;

    // Types into the window and waits for the recovery file the pause writes.
    static bool typeAndWaitForRecovery(Window &w, const QString &keys)
    {
        w->RecoveryTimer->setInterval(20);
        w.typeAtEnd(keys);
        // Never on the keystroke's own path: the write waits for the pause.
        if (QFileInfo::exists(w->recoveryPath()) || !w->RecoveryTimer->isActive())
            return false;
        return QTest::qWaitFor([&] { return QFileInfo::exists(w->recoveryPath()); });
    }

private slots:
    void initTestCase()
    {
        // The user's own data folder stays untouched.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        fonts::ensureLoaded();
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void init() { QDir(m_data.path()).removeRecursively(); }

    // What was typed before a crash is offered at the next start, byte for byte; Yes loads it as
    // a modified document under its own name, No deletes it.
    void offeredAtNextStart_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("yes");
        QTest::newRow("untitled, recovered") << false << true;
        QTest::newRow("untitled, refused") << false << false;
        QTest::newRow("named document, recovered") << true << true;
        QTest::newRow("named document, refused") << true << false;
    }
    void offeredAtNextStart()
    {
        QFETCH(bool, named);
        QFETCH(bool, yes);
        Window w(Window::Later);
        const QString doc = w.path(QStringLiteral("doc.vqd"));
        QVERIFY(writeBytes(doc, "CLK=~_~_\r\n"));
        const QStringList args = named ? QStringList{doc} : QStringList{};
        w.start(args);
        const QString before = w.text();
        QVERIFY(typeAndWaitForRecovery(w, QStringLiteral("D=[x*]")));
        const QString recovery = w->recoveryPath();
        QVERIFY(recovery.startsWith(m_data.path()));
        const QByteArray expected = (before + QStringLiteral("D=[x*]")).toLatin1().replace("\n", "\r\n");
        QCOMPARE(readBytes(recovery), expected);
        const QDateTime time = QFileInfo(recovery).lastModified();

        w.form.reset(); // as in a crash: no close, no question
        QVERIFY(QFileInfo::exists(recovery));
        w.desktop.queueYesNo(yes);
        w.start(args);
        const QString name = named ? doc : QStringLiteral("untitled");
        QCOMPARE(w.desktop.questions, QStringList{recoveryfile::question(name, time)});
        QVERIFY(w.desktop.questions[0].startsWith(QStringLiteral("Recover unsaved changes to %1 from ").arg(name)));
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w->fileName(), named ? doc : QStringLiteral("untitled.vqd"));
        QCOMPARE(w.panel1(), w->fileName());
        if (yes) {
            QCOMPARE(w.text().toLatin1().replace("\n", "\r\n"), expected);
            QVERIFY(w.modified());
            QCOMPARE(w.panel0(), QStringLiteral("Modified"));
            QVERIFY(QFileInfo::exists(recovery)); // until saved or given up
        } else {
            QCOMPARE(w.text(), before);
            QVERIFY(!w.modified());
            QVERIFY(!QFileInfo::exists(recovery));
        }
        QCOMPARE(readBytes(doc), QByteArray("CLK=~_~_\r\n"));
    }

    // A key a second never makes a pause, and still reaches the recovery file a few seconds
    // after the first of them.
    void steadyTypingIsKept()
    {
        Window w;
        w->RecoveryTimer->setInterval(60000);
        w->RecoveryDeadline->setInterval(100);
        QString typed;
        for (int i = 0; i < 40 && !QFileInfo::exists(w->recoveryPath()); ++i) {
            w.typeAtEnd(QStringLiteral("~"));
            typed += u'~';
            QTest::qWait(20);
        }
        QVERIFY(QFileInfo::exists(w->recoveryPath()));
        QVERIFY(readBytes(w->recoveryPath()).endsWith(typed.toLatin1().chopped(1)));
        // And again for the typing after that write.
        QFile::remove(w->recoveryPath());
        w.typeAtEnd(QStringLiteral("_"));
        QTRY_VERIFY(QFileInfo::exists(w->recoveryPath()));
        QVERIFY(readBytes(w->recoveryPath()).endsWith(typed.toLatin1() + '_'));
    }

    // A recovery file that cannot be written is said in the status bar, not in a box while the
    // user types; the next write that works takes the word back.
    void unwritableRecoveryIsSaid()
    {
        Window w;
        const QString recovery = w->recoveryPath();
        const QString folder = QFileInfo(recovery).path();
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        QVERIFY(writeBytes(folder, "a file where the folder should be"));
        QVERIFY(!typeAndWaitForRecovery(w, QStringLiteral("A=~")));
        QTRY_VERIFY(!w->RecoveryPanel->isHidden());
        QVERIFY2(w->RecoveryPanel->text().startsWith(u"Not kept for recovery: Cannot create file"),
                 qPrintable(w->RecoveryPanel->text()));
        QCOMPARE(w.desktop.errors, QStringList());

        QVERIFY(QFile::remove(folder));
        QVERIFY(typeAndWaitForRecovery(w, QStringLiteral("_")));
        QVERIFY(w->RecoveryPanel->isHidden());
    }

    // A recovery file that cannot be read is reported and kept; nothing is asked.
    void unreadableRecoveryKept()
    {
        Window w;
        const QString recovery = w->recoveryPath();
        w.form.reset();
        QVERIFY(QDir().mkpath(recovery)); // a folder where the file should be
        w.start();
        QCOMPARE(w.desktop.questions, QStringList());
        QCOMPARE(w.desktop.errors, QStringList{QStringLiteral("Cannot open file %1").arg(recovery)});
        QVERIFY(QFileInfo(recovery).isDir());
        QCOMPARE(w.text(), Template);
    }

    // Saving, or leaving the changes behind by New, Open or a close, deletes the recovery file;
    // a close that is cancelled keeps it.
    void droppedWhenChangesAreSavedOrGivenUp_data()
    {
        QTest::addColumn<Drop>("drop");
        QTest::newRow("Save") << Drop::Save;
        QTest::newRow("Save As") << Drop::SaveAs;
        QTest::newRow("New") << Drop::New;
        QTest::newRow("Open") << Drop::Open;
        QTest::newRow("close, saved") << Drop::CloseSaved;
        QTest::newRow("close, changes given up") << Drop::CloseDiscarded;
    }
    void droppedWhenChangesAreSavedOrGivenUp()
    {
        QFETCH(Drop, drop);
        Window w(Window::Later);
        const QString doc = w.path(QStringLiteral("doc.vqd"));
        QVERIFY(writeBytes(doc, "A=~\r\n"));
        QVERIFY(writeBytes(w.path(QStringLiteral("other.vqd")), "B=_\r\n"));
        w.start({doc});
        w->show();
        QVERIFY(typeAndWaitForRecovery(w, QStringLiteral("~_")));
        const QString recovery = w->recoveryPath();

        if (drop == Drop::CloseSaved || drop == Drop::CloseDiscarded) {
            w.desktop.queueSaveAnswer(SaveAnswer::Cancel);
            QVERIFY(!w->close());
            QVERIFY(QFileInfo::exists(recovery));
        }
        switch (drop) {
        case Drop::Save:
            w->Save1->trigger();
            break;
        case Drop::SaveAs:
            w.desktop.queueFileAnswer(w.path(QStringLiteral("copy.vqd")));
            w->SaveAs1->trigger();
            break;
        case Drop::New:
            w.desktop.queueSaveAnswer(SaveAnswer::No);
            w->New1->trigger();
            break;
        case Drop::Open:
            w.desktop.queueSaveAnswer(SaveAnswer::No);
            w.desktop.queueFileAnswer(w.path(QStringLiteral("other.vqd")));
            w->Open1->trigger();
            break;
        case Drop::CloseSaved:
            w.desktop.queueSaveAnswer(SaveAnswer::Yes);
            QVERIFY(w->close());
            break;
        case Drop::CloseDiscarded:
            w.desktop.queueSaveAnswer(SaveAnswer::No);
            QVERIFY(w->close());
            break;
        }
        QCOMPARE(w.desktop.errors, QStringList());
        QVERIFY(w.desktop.allAnswersUsed());
        QVERIFY(!QFileInfo::exists(recovery));
        QVERIFY(!w->RecoveryTimer->isActive());
        QCOMPARE(QDir(QFileInfo(recovery).path()).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
