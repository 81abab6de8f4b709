// The open document changed by another program: reloaded when the editor holds no edits, told of
// without taking the keyboard when it does, never written over without a word; a deleted file
// leaves the text modified.
// And the File commands' standard keys.
#include "windowtest.h"

#include "widgets/disknotice.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>

using namespace windowtest;

namespace {

const QByteArray kFirst = "CLK=~_~_\r\n";
const QByteArray kSecond = "CLK=~_~_\r\nDATA=_<A1><B2><C3><D4>_\r\n";

enum class Writer { InPlace, Replace };

// Another program writes path: over the same file, or as editors and git do, a new file renamed
// over it.
bool writeAsAnother(const QString &path, const QByteArray &bytes, Writer how)
{
    if (how == Writer::InPlace)
        return writeBytes(path, bytes);
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestDiskChanges : public QObject
{
    Q_OBJECT

    void open(Window &w, const QByteArray &bytes)
    {
        QVERIFY(writeBytes(w.path("doc.vqd"), bytes));
        w.desktop.queueFileAnswer(w.path("doc.vqd"));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QVERIFY(!w.modified());
    }

private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    void writers_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::newRow("in place") << Writer::InPlace;
        QTest::newRow("atomic replace") << Writer::Replace;
    }

    // Without edits, every change on disk is taken in, the second one after a replace too.
    void unmodifiedReloads_data() { writers_data(); }
    void unmodifiedReloads()
    {
        QFETCH(Writer, writer);
        Window w;
        open(w, kFirst);
        const int width = w->renderer().result().imageWidth;
        QVERIFY(writeAsAnother(w.path("doc.vqd"), kSecond, writer));
        QTRY_COMPARE(w.text().toLatin1(), QByteArray(kSecond).replace("\r\n", "\n"));
        QVERIFY(!w.modified());
        QCOMPARE(w.panel0(), QString());
        QVERIFY(w->renderer().result().imageWidth > width); // the picture follows
        QVERIFY(writeAsAnother(w.path("doc.vqd"), kFirst, writer));
        QTRY_COMPARE(w.text().toLatin1(), QByteArray(kFirst).replace("\r\n", "\n"));
        QVERIFY(!w.modified());
        QCOMPARE(w.desktop.questions, QStringList());
    }

    // With edits, the window tells without asking: keys go on into the text, Reload takes the
    // file as one step Undo takes back, the cursor on its line; Keep holds the edits, and Save
    // then asks before it writes over the other program's file.
    void modifiedIsTold_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<bool>("reload");
        QTest::addColumn<bool>("saveOver");
        QTest::newRow("reload") << Writer::InPlace << true << false;
        QTest::newRow("reload a replaced file") << Writer::Replace << true << false;
        QTest::newRow("keep, then save over") << Writer::Replace << false << true;
        QTest::newRow("keep, then keep theirs") << Writer::InPlace << false << false;
    }
    void modifiedIsTold()
    {
        QFETCH(Writer, writer);
        QFETCH(bool, reload);
        QFETCH(bool, saveOver);
        Window w;
        open(w, kFirst);
        w.typeAtEnd(QStringLiteral("MINE=~~"));
        w->Memo1->moveCursor(QTextCursor::Start);
        w->Memo1->moveCursor(QTextCursor::Down);
        QVERIFY(writeAsAnother(w.path("doc.vqd"), kSecond, writer));
        QTRY_VERIFY(!w->DiskNotice->isHidden());
        QVERIFY(w->DiskNotice->text().contains(w.path("doc.vqd")));
        QCOMPARE(w.desktop.questions, QStringList());
        // What answered the old question (y, a space, Enter) is text now.
        QTest::keyClicks(w->Memo1, QStringLiteral("y "));
        QTest::keyClick(w->Memo1, Qt::Key_Return);
        const QString mine = w.text();
        QCOMPARE(mine, QStringLiteral("CLK=~_~_\ny \nMINE=~~"));
        QVERIFY(w.modified());

        if (reload) {
            w->DiskNotice->ReloadButton->click();
            QCOMPARE(w.desktop.errors, QStringList());
            QVERIFY(w->DiskNotice->isHidden());
            QCOMPARE(w.text().toLatin1(), QByteArray(kSecond).replace("\r\n", "\n"));
            QVERIFY(!w.modified());
            QCOMPARE(w.panel0(), QString());
            QCOMPARE(w->Memo1->textCursor().blockNumber(), 2);
            w->Memo1->undo();
            QCOMPARE(w.text(), mine);
            QVERIFY(w.modified());
            return;
        }
        w->DiskNotice->KeepButton->click();
        QVERIFY(w->DiskNotice->isHidden());
        QCOMPARE(w.text(), mine);
        QVERIFY(w.modified());
        w.desktop.queueYesNo(saveOver);
        QCOMPARE(w->Save1Click(), saveOver);
        QCOMPARE(w.desktop.questions.size(), 1);
        QVERIFY(w.desktop.questions[0].contains(u"has changed on disk"));
        QCOMPARE(readBytes(w.path("doc.vqd")), saveOver ? mine.toLatin1().replace("\n", "\r\n") : kSecond);
        QCOMPARE(w.modified(), !saveOver);
    }

    // Deleted and written again while the text held no edits (as some programs save): nothing
    // of the user's is at stake, so it is reloaded without a word.
    void deletedThenWrittenReloads()
    {
        Window w;
        open(w, kFirst);
        QVERIFY(QFile::remove(w.path("doc.vqd")));
        QTRY_VERIFY(w.modified());
        QVERIFY(writeBytes(w.path("doc.vqd"), kSecond));
        QTRY_COMPARE(w.text().toLatin1(), QByteArray(kSecond).replace("\r\n", "\n"));
        QVERIFY(!w.modified());
        QVERIFY(w->DiskNotice->isHidden());
        QCOMPARE(w.desktop.questions, QStringList());
    }

    // A change made while nothing was watching (between two events) still stops Save.
    void saveOverChangedFileAsks()
    {
        Window w;
        open(w, kFirst);
        w.typeAtEnd(QStringLiteral("X=~"));
        w.desktop.queueYesNo(false);
        QVERIFY(writeBytes(w.path("doc.vqd"), kSecond));
        QVERIFY(!w->Save1Click());
        QCOMPARE(readBytes(w.path("doc.vqd")), kSecond);
    }

    // Deleted or renamed: the text stays and is modified, so that closing asks to save it.
    void deletedKeepsTheText_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("deleted") << false;
        QTest::newRow("renamed") << true;
    }
    void deletedKeepsTheText()
    {
        QFETCH(bool, rename);
        Window w;
        open(w, kFirst);
        const QString text = w.text();
        QVERIFY(rename ? QFile::rename(w.path("doc.vqd"), w.path("moved.vqd")) : QFile::remove(w.path("doc.vqd")));
        QTRY_VERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.text(), text);
        QCOMPARE(w.desktop.questions, QStringList());
        QVERIFY(w->Save1Click());
        QCOMPARE(readBytes(w.path("doc.vqd")), kFirst);
    }

    // Our own saves are not changes on disk.
    void ownSaveIsQuiet()
    {
        Window w;
        open(w, kFirst);
        w.typeAtEnd(QStringLiteral("X=~"));
        QVERIFY(w->Save1Click());
        QTest::qWait(400);
        QVERIFY(w->Save1Click());
        QTest::qWait(400);
        QCOMPARE(w.desktop.questions, QStringList());
        QVERIFY(!w.modified());
    }

    // The File commands take the desktop's keys, shown in the menu, with their access keys.
    void fileShortcuts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("otherwise"); // where the desktop binds none
        QTest::newRow("New") << "New1"
                             << "&New" << int(QKeySequence::New) << "Ctrl+N";
        QTest::newRow("Open") << "Open1"
                              << "&Open" << int(QKeySequence::Open) << "Ctrl+O";
        QTest::newRow("Save") << "Save1"
                              << "&Save" << int(QKeySequence::Save) << "Ctrl+S";
        QTest::newRow("Save As") << "SaveAs1"
                                 << "Save &As" << int(QKeySequence::SaveAs) << "Ctrl+Shift+S";
        QTest::newRow("Exit") << "Exit1"
                              << "E&xit" << int(QKeySequence::Quit) << "Ctrl+Q";
    }
    void fileShortcuts()
    {
        QFETCH(QString, action);
        QFETCH(QString, caption);
        QFETCH(int, key);
        QFETCH(QString, otherwise);
        Window w;
        const QAction *a = w->findChild<QAction *>(action);
        QVERIFY(a);
        QCOMPARE(a->text(), caption);
        const QList<QKeySequence> desktop = QKeySequence::keyBindings(QKeySequence::StandardKey(key));
        QCOMPARE(a->shortcuts(), desktop.isEmpty() ? QList{QKeySequence(otherwise)} : desktop);
        // Shown in the menu beside the caption.
        QVERIFY(!a->shortcut().toString(QKeySequence::NativeText).isEmpty());
    }

    // Ctrl+S saves, as pressed in the editor.
    void ctrlSSaves()
    {
        Window w;
        open(w, kFirst);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w->activateWindow();
        w->Memo1->setFocus();
        w.typeAtEnd(QStringLiteral("X=~"));
        QTest::keyClick(w->Memo1, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!w.modified());
        QVERIFY(readBytes(w.path("doc.vqd")).endsWith("X=~"));
    }
};

QTEST_MAIN(TestDiskChanges)
#include "tst_diskchanges.moc"
