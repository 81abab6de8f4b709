// Document files through the window: the byte-exact file format, New, Open, Save, Save As, the
// close query, failed saves and opens, and the document named on the command line.
#include "files/filechecks.h"
#include "windowtest.h"

#include <QApplication>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace windowtest;

namespace {

const QString Template = QStringLiteral("SIG0=_~_~_\n");

QByteArray crlf(QString text) { return text.replace(u'\n', QStringLiteral("\r\n")).toLatin1(); }

// The folder's entries besides the settings file, to see that no temporary file was left.
QStringList documentsIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("Velquor.ini"));
    return names;
}

enum class Command { New, Open, Close };
enum class Target { Untitled, Named, Unwritable };

} // namespace

Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(SaveAnswer)

class TestDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fonts::ensureLoaded();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Every byte but zero survives Open and Save, and reaches the renderer as itself.
    void everyByteRoundTrips()
    {
        QByteArray cells;
        for (int b = 1; b < 256; ++b)
            if (b != '\r' && b != '\n')
                cells += char(b);
        const QByteArray original = "ALL=" + cells + "\r\n\xA0\xA0=\xA0\x81\xAD\r\n\x0C";
        Window w;
        QVERIFY(writeBytes(w.path("all.vqd"), original));

        w.desktop.queueFileAnswer(w.path("all.vqd"));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w->documentLines().value(0), "ALL=" + cells);

        w->Save1->trigger();
        QByteArray saved = readBytes(w.path("all.vqd"));
        QVERIFY2(saved == original, firstDifference(saved, original).constData());

        w.desktop.queueFileAnswer(w.path("copy.vqd"));
        w->SaveAs1->trigger();
        saved = readBytes(w.path("copy.vqd"));
        QVERIFY2(saved == original, firstDifference(saved, original).constData());
        QCOMPARE(w.desktop.errors, QStringList());
    }

    void lineBreaksBecomeCrLf_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<int>("rows");
        QTest::newRow("CR LF") << QByteArray("A=_~\r\nB=~_\r\n") << QByteArray("A=_~\r\nB=~_\r\n") << 2;
        QTest::newRow("lone CR") << QByteArray("A=_~\rB=~_\r") << QByteArray("A=_~\r\nB=~_\r\n") << 2;
        QTest::newRow("lone LF") << QByteArray("A=_~\nB=~_\n") << QByteArray("A=_~\r\nB=~_\r\n") << 2;
        QTest::newRow("LF CR is two breaks") << QByteArray("A=_\n\rB=~") << QByteArray("A=_\r\n\r\nB=~") << 2;
        QTest::newRow("CR CR LF is two breaks") << QByteArray("A=_\r\r\nB=~") << QByteArray("A=_\r\n\r\nB=~") << 2;
        QTest::newRow("no break at the end") << QByteArray("A=_~\r\nB=~_") << QByteArray("A=_~\r\nB=~_") << 2;
        QTest::newRow("breaks only") << QByteArray("\n\n\r") << QByteArray("\r\n\r\n\r\n") << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << 0;
    }

    void lineBreaksBecomeCrLf()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, written);
        QFETCH(int, rows);
        Window w;
        QVERIFY(writeBytes(w.path("in.vqd"), file));
        w.desktop.queueFileAnswer(w.path("in.vqd"));
        w->Open1->trigger();
        QCOMPARE(w->renderer().result().imageHeight, rows * 35 + 14);

        w.desktop.queueFileAnswer(w.path("out.vqd"));
        w->SaveAs1->trigger();
        const QByteArray saved = readBytes(w.path("out.vqd"));
        QVERIFY2(saved == written, firstDifference(saved, written).constData());
        QCOMPARE(w.desktop.errors, QStringList());
    }

    // Saving the untouched new document asks for a name and writes the template line; Save As
    // replaces an existing file without asking and remembers the filter entry confirmed.
    void saveNewDocument()
    {
        Window w;
        QVERIFY(writeBytes(w.path("old.vqd"), "an older, longer document\r\n\r\n"));
        w.desktop.queueFileAnswer(w.path("old.vqd"), 1);
        w->Save1->trigger();

        QCOMPARE(w.desktop.fileDialogs.size(), 1);
        const FileDialogState seen = w.desktop.fileDialogs[0].stateSeen;
        QCOMPARE(w.desktop.fileDialogs[0].kind, FileDialogKind::Save);
        QCOMPARE(seen.fileName, QStringLiteral("untitled.vqd"));
        QCOMPARE(seen.filters, QStringList({"Velquor files (*.vqd)", "Text files (*.txt)", "All files (*.*)"}));
        QCOMPARE(seen.defaultSuffix, QStringLiteral("vqd"));
        QCOMPARE(seen.filterIndex, 0);
        QCOMPARE(readBytes(w.path("old.vqd")), QByteArray("SIG0=_~_~_\r\n"));
        QCOMPARE(w->fileName(), w.path("old.vqd"));
        QCOMPARE(w.panel0(), QString());
        QCOMPARE(w.panel1(), w.path("old.vqd"));
        QVERIFY(!w.modified());

        w.desktop.queueFileCancel();
        w->SaveAs1->trigger();
        QCOMPARE(w.desktop.fileDialogs[1].stateSeen.fileName, w.path("old.vqd"));
        QCOMPARE(w.desktop.fileDialogs[1].stateSeen.filterIndex, 1);
        QCOMPARE(w->fileName(), w.path("old.vqd"));
        QCOMPARE(w.desktop.errors, QStringList());
    }

    // A file whose text equals the editor's leaves the editor untouched: no change notification,
    // no re-render, the undo history kept.
    void openIdenticalTextChangesNothing_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("start-up template") << QString();
        QTest::newRow("after an edit") << QStringLiteral("CLK=_~_~");
    }

    void openIdenticalTextChangesNothing()
    {
        QFETCH(QString, edit);
        Window w;
        if (!edit.isEmpty()) {
            w.typeAtEnd(edit);
            w.desktop.queueSaveAnswer(SaveAnswer::No);
        }
        QVERIFY(writeBytes(w.path("same.vqd"), crlf(w.text())));
        const QImage before = w->screenBitmap().image().copy();
        const bool undo = w->Memo1->document()->isUndoAvailable();
        QSignalSpy changes(w->Memo1, &QPlainTextEdit::textChanged);

        w.desktop.queueFileAnswer(w.path("same.vqd"));
        w->Open1->trigger();
        QCOMPARE(changes.count(), 0);
        QCOMPARE(w->Memo1->document()->isUndoAvailable(), undo);
        QCOMPARE(w->screenBitmap().image(), before);
        QVERIFY(!w.modified());
        QCOMPARE(w.panel0(), QString());
        QCOMPARE(w.panel1(), w.path("same.vqd"));
        QCOMPARE(w->fileName(), w.path("same.vqd"));
        QVERIFY(w.desktop.allAnswersUsed());
    }

    // New, Open and the close query ask before unsaved changes are lost; a Save that does not
    // complete (Save As cancelled, write error) stops the command. An edit undone back to the
    // file's text is still a change: "Modified" shows, so the question comes.
    void askBeforeLosingChanges_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<Target>("target");
        QTest::addColumn<SaveAnswer>("answer");
        QTest::addColumn<bool>("saveAsConfirmed");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("proceeds");
        QTest::addColumn<bool>("undone");
        const std::pair<Command, const char *> commands[] = {
            {Command::New, "New"}, {Command::Open, "Open"}, {Command::Close, "Close"}};
        for (const auto &[command, name] : commands) {
            auto row = [&](const char *what) {
                return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(name, what)));
            };
            *row("unmodified") << command << false << Target::Named << SaveAnswer::Cancel << false << false << true
                               << false;
            *row("Yes, named") << command << true << Target::Named << SaveAnswer::Yes << false << true << true << false;
            *row("Yes, Save As") << command << true << Target::Untitled << SaveAnswer::Yes << true << true << true
                                 << false;
            *row("Yes, Save As cancelled")
                << command << true << Target::Untitled << SaveAnswer::Yes << false << false << false << false;
            *row("Yes, write fails") << command << true << Target::Unwritable << SaveAnswer::Yes << false << false
                                     << false << false;
            *row("No") << command << true << Target::Named << SaveAnswer::No << false << false << true << false;
            *row("Cancel") << command << true << Target::Named << SaveAnswer::Cancel << false << false << false
                           << false;
            *row("undone, No") << command << true << Target::Named << SaveAnswer::No << false << false << true << true;
            *row("undone, Cancel") << command << true << Target::Named << SaveAnswer::Cancel << false << false << false
                                   << true;
        }
    }

    void askBeforeLosingChanges()
    {
        QFETCH(Command, command);
        QFETCH(bool, edited);
        QFETCH(Target, target);
        QFETCH(SaveAnswer, answer);
        QFETCH(bool, saveAsConfirmed);
        QFETCH(bool, saved);
        QFETCH(bool, proceeds);
        QFETCH(bool, undone);

        Window w;
        w->show();
        QVERIFY(QDir(w.dir.path()).mkdir("sub"));
        const QByteArray stored = "DOC=_~\r\n";
        QString savePath = w.path("chosen.vqd");
        if (target != Target::Untitled) {
            savePath = w.path(target == Target::Named ? "doc.vqd" : "sub/doc.vqd");
            QVERIFY(writeBytes(savePath, stored));
            w.desktop.queueFileAnswer(savePath);
            w->Open1->trigger();
            QCOMPARE(w->fileName(), savePath);
            if (target == Target::Unwritable)
                QVERIFY(QDir(w.path("sub")).removeRecursively());
        }
        if (edited) {
            const QString before = w.text();
            w.typeAtEnd(QStringLiteral("CLK=_~_~"));
            if (undone) {
                while (w->Memo1->document()->isUndoAvailable())
                    w->Memo1->undo();
                QCOMPARE(w.text(), before);
                QCOMPARE(w.panel0(), QStringLiteral("Modified"));
            }
            w.desktop.queueSaveAnswer(answer);
        }
        const QString text = w.text();
        const QString fileName = w->fileName();
        QVERIFY(writeBytes(w.path("other.vqd"), "OTHER=~_\r\n"));
        if (edited && answer == SaveAnswer::Yes && target == Target::Untitled) {
            if (saveAsConfirmed)
                w.desktop.queueFileAnswer(savePath);
            else
                w.desktop.queueFileCancel();
        }
        if (command == Command::Open && proceeds)
            w.desktop.queueFileAnswer(w.path("other.vqd"));

        bool closed = false;
        switch (command) {
        case Command::New:
            w->New1->trigger();
            break;
        case Command::Open:
            w->Open1->trigger();
            break;
        case Command::Close:
            closed = w->close();
            break;
        }

        QCOMPARE(w.desktop.saveQuestions, edited ? 1 : 0);
        QVERIFY(w.desktop.allAnswersUsed());
        QVERIFY(!w.desktop.unexpectedDialog);
        if (saved)
            QCOMPARE(readBytes(savePath), crlf(text));
        else if (target == Target::Untitled)
            QVERIFY(!QFile::exists(savePath));
        else if (target == Target::Named)
            QCOMPARE(readBytes(savePath), stored);
        QCOMPARE(w.desktop.errors.size(), target == Target::Unwritable && answer == SaveAnswer::Yes ? 1 : 0);

        if (!proceeds) {
            QCOMPARE(w.text(), text);
            QCOMPARE(w->fileName(), fileName);
            QVERIFY(w.modified());
            QCOMPARE(w.panel0(), QStringLiteral("Modified"));
            QVERIFY(w->isVisible());
            QVERIFY(!closed);
            return;
        }
        switch (command) {
        case Command::New:
            QCOMPARE(w.text(), Template);
            QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
            break;
        case Command::Open:
            QCOMPARE(w.text(), QStringLiteral("OTHER=~_\n"));
            QCOMPARE(w->fileName(), w.path("other.vqd"));
            break;
        case Command::Close:
            QVERIFY(closed);
            QVERIFY(!w->isVisible());
            return;
        }
        QCOMPARE(w.panel1(), w->fileName());
        QCOMPARE(w.panel0(), QString());
        QVERIFY(!w.modified());
    }

    // Save As to a file that cannot be created: the message names it, nothing else moves but
    // FileName, and an old file there stays whole.
    void saveFailureKeepsDocument_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only folder") << "read-only folder";
        QTest::newRow("missing folder") << "missing folder";
        QTest::newRow("under a regular file") << "under a regular file";
        QTest::newRow("no file handles left") << "no file handles left";
    }

    void saveFailureKeepsDocument()
    {
        QFETCH(QString, how);
        Window w;
        const QByteArray old = "OLD=_~\r\n";
        QString target;
        struct Chmod
        {
            QString folder;
            ~Chmod()
            {
                if (!folder.isEmpty())
                    ::chmod(QFile::encodeName(folder).constData(), 0755);
            }
        } writableAgain;
        if (how == "read-only folder") {
            QVERIFY(QDir(w.dir.path()).mkdir("ro"));
            target = w.path("ro/doc.vqd");
            QVERIFY(writeBytes(target, old));
            writableAgain.folder = w.path("ro");
            QVERIFY(::chmod(QFile::encodeName(writableAgain.folder).constData(), 0555) == 0);
            QFile probe(w.path("ro/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QSKIP("a read-only folder does not stop this user (root); the other rows cover it");
            }
        } else if (how == "missing folder") {
            target = w.path("missing/doc.vqd");
        } else if (how == "under a regular file") {
            QVERIFY(writeBytes(w.path("plain"), "x"));
            target = w.path("plain/doc.vqd");
        } else {
            target = w.path("doc.vqd");
            QVERIFY(writeBytes(target, old));
        }
        w.typeAtEnd(QStringLiteral("CLK=_~"));
        w.desktop.queueFileAnswer(target);
        if (how == "no file handles left") {
            const int next = ::dup(0);
            ::close(next);
            ResourceLimit noMoreFiles(RLIMIT_NOFILE, rlim_t(next));
            QVERIFY(noMoreFiles.ok());
            w->SaveAs1->trigger();
        } else {
            w->SaveAs1->trigger();
        }

        QCOMPARE(w.desktop.errors, QStringList{QStringLiteral("Cannot create file %1").arg(target)});
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w->fileName(), target);
        QCOMPARE(w.panel1(), QStringLiteral("untitled.vqd"));
        if (how == "read-only folder" || how == "no file handles left") {
            QCOMPARE(readBytes(target), old);
            QCOMPARE(documentsIn(QFileInfo(target).path()), QStringList{QStringLiteral("doc.vqd")});
        } else {
            QVERIFY(!QFileInfo::exists(target));
        }
    }

    // A save cut short by a full disk leaves the old file whole and no temporary file behind.
    void interruptedSaveKeepsOldFile_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("write fails") << 4000; // more than the file buffer
        QTest::newRow("final flush fails") << 100;
    }

    void interruptedSaveKeepsOldFile()
    {
        QFETCH(int, lines);
        Window w;
        const QByteArray old = "OLD=_~\r\n";
        QVERIFY(writeBytes(w.path("doc.vqd"), old));
        w.desktop.queueFileAnswer(w.path("doc.vqd"));
        w->Open1->trigger();
        QString text = QStringLiteral("CLK=_~_~\n");
        for (int i = 0; i < lines; ++i)
            text += QStringLiteral("a comment line that draws nothing, number %1\n").arg(i, 6);
        w.replaceText(text);
        QVERIFY(w.modified());
        {
            FileSizeLimit diskFull(1024);
            QVERIFY(diskFull.ok());
            w->Save1->trigger();
        }
        // The file and the cause, as the system words it.
        QCOMPARE(w.desktop.errors,
                 QStringList{QStringLiteral("Stream write error: %1: File too large").arg(w.path("doc.vqd"))});
        QCOMPARE(readBytes(w.path("doc.vqd")), old);
        QCOMPARE(documentsIn(w.dir.path()), QStringList{QStringLiteral("doc.vqd")});
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));

        w->Save1->trigger();
        QCOMPARE(readBytes(w.path("doc.vqd")), crlf(text));
        QVERIFY(!w.modified());
    }

    // A character Windows-1252 cannot hold makes Save refuse, naming it and its line.
    void unencodableCharacterRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("existing");
        QTest::newRow("emoji on line 2") << QStringLiteral("SIG0=_~\nCLK=_\U0001F600~\n")
                                         << QStringLiteral("\U0001F600") << "U+1F600" << 2 << true;
        QTest::newRow("beyond Latin-1 on line 1")
            << QStringLiteral("\u0100=_~\n") << QStringLiteral("\u0100") << "U+0100" << 1 << true;
        QTest::newRow("emoji, new file") << QStringLiteral("A=_\n\n\U0001F600") << QStringLiteral("\U0001F600")
                                         << "U+1F600" << 3 << false;
    }

    void unencodableCharacterRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, character);
        QFETCH(QString, code);
        QFETCH(int, line);
        QFETCH(bool, existing);
        Window w;
        const QString target = w.path("doc.vqd");
        const QByteArray old = "OLD=_~\r\n";
        if (existing) {
            QVERIFY(writeBytes(target, old));
            w.desktop.queueFileAnswer(target);
            w->Open1->trigger();
        }
        w.replaceText(text);
        if (existing) {
            w->Save1->trigger();
        } else {
            w.desktop.queueFileAnswer(target);
            w->SaveAs1->trigger();
        }
        QCOMPARE(w.desktop.errors.size(), 1);
        const QString message = w.desktop.errors[0];
        QVERIFY2(message.contains(character) && message.contains(code)
                     && message.contains(QStringLiteral("line %1").arg(line)),
                 qPrintable(message));
        if (existing)
            QCOMPARE(readBytes(target), old);
        else
            QVERIFY(!QFile::exists(target));
        QCOMPARE(documentsIn(w.dir.path()), existing ? QStringList{QStringLiteral("doc.vqd")} : QStringList());
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.text(), text);
    }

    // An Open that cannot read its file changes nothing; a zero byte, which the editor could
    // not keep, is refused with its offset.
    void openFailureChangesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("zeroAt");
        QTest::newRow("zero byte first") << "file" << QByteArray("\0A=_", 4) << 0;
        QTest::newRow("zero byte on line 2") << "file" << QByteArray("A=_~\r\nB\0=~\r\n", 12) << 7;
        QTest::newRow("missing file") << "missing" << QByteArray() << -1;
        QTest::newRow("a folder") << "folder" << QByteArray() << -1;
        QTest::newRow("over the size limit") << "large" << QByteArray() << -1;
    }

    void openFailureChangesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, zeroAt);
        Window w;
        const QString path = w.path("bad.vqd");
        if (kind == "file")
            QVERIFY(writeBytes(path, bytes));
        else if (kind == "folder")
            QVERIFY(QDir(w.dir.path()).mkdir("bad.vqd"));
        else if (kind == "large") {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(filechecks::MaxDocumentBytes + 1)); // sparse
        }
        w.typeAtEnd(QStringLiteral("CLK=_~"));
        const QString text = w.text();
        const QImage picture = w->screenBitmap().image().copy();
        w.desktop.queueSaveAnswer(SaveAnswer::No);
        w.desktop.queueFileAnswer(path);
        w->Open1->trigger();

        QCOMPARE(w.desktop.errors.size(), 1);
        const QString message = w.desktop.errors[0];
        QVERIFY2(message.startsWith(QStringLiteral("Cannot open file %1").arg(path)), qPrintable(message));
        if (zeroAt >= 0)
            QVERIFY2(message.contains(QStringLiteral("offset %1").arg(zeroAt)), qPrintable(message));
        else if (kind == "large")
            QCOMPARE(message, filechecks::tooLargeMessage(path));
        else
            QCOMPARE(message, QStringLiteral("Cannot open file %1").arg(path));
        QCOMPARE(w.text(), text);
        QVERIFY(w->Memo1->document()->isUndoAvailable());
        QCOMPARE(w->screenBitmap().image(), picture);
        QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
        QVERIFY(w.modified());
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.panel1(), QStringLiteral("untitled.vqd"));
    }

    // A PNG or SVG written by Export as opens as its document: the same bytes saved again, under
    // the picture's name with ".vqd", the picture left as it was.
    void exportedPictureReopens_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("png") << "pic.png";
        QTest::newRow("svg") << "pic.SVG";
    }
    void exportedPictureReopens()
    {
        QFETCH(QString, picture);
        QByteArray cells;
        for (int b = 1; b < 256; ++b)
            if (b != '\r' && b != '\n')
                cells += char(b);
        const QByteArray original = "ALL=" + cells + "\r\n\xA0=\xA0\x81<&>]]>\r\nCLK=~_~_";
        Window w;
        QVERIFY(writeBytes(w.path("doc.vqd"), original));
        w.desktop.queueFileAnswer(w.path("doc.vqd"));
        w->Open1->trigger();
        w.desktop.queueFileAnswer(w.path(picture));
        w->ExportAs1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        const QByteArray pictureBytes = readBytes(w.path(picture));

        w.desktop.queueFileAnswer(w.path(picture));
        w->New1->trigger();
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w.desktop.fileDialogs.back().stateSeen.filters.back(), QStringLiteral("Velquor images (*.png *.svg)"));
        const QString name = w.path(QStringLiteral("pic.vqd"));
        QCOMPARE(w->fileName(), name);
        QCOMPARE(w.panel1(), name);
        QVERIFY(!w.modified());
        w->Save1->trigger();
        QVERIFY(readBytes(name) == original);
        QVERIFY(readBytes(w.path(picture)) == pictureBytes);
    }

    // Damaged bindings never stop the document, and never pass without a word either.
    void damagedBindingsAreTold()
    {
        Window w;
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata><velquor:source "
                               "xmlns:velquor=\"urn:x-velquor:source\"><velquor:document encoding=\"base64\">"
                               + QByteArray("D=~_\r\n").toBase64()
                               + "</velquor:document><velquor:bindings encoding=\"base64\">Q</velquor:bindings>"
                                 "</velquor:source></metadata></svg>\n";
        QVERIFY(writeBytes(w.path("pic.svg"), svg));
        w.desktop.queueFileAnswer(w.path("pic.svg"));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w.text(), QStringLiteral("D=~_\n"));
        QCOMPARE(w.desktop.messages.size(), 1);
        QVERIFY2(w.desktop.messages[0].contains(u"bindings"), qPrintable(w.desktop.messages[0]));
    }

    // A picture that carries no document is refused with a clear message, and nothing changes.
    void foreignPictureRefused_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("message");
        QTest::newRow("PNG of another program") << "other.png"
                                                << "is not a picture written by Velquor";
        QTest::newRow("SVG of another program") << "other.svg"
                                                << "is not a picture written by Velquor";
        QTest::newRow("damaged PNG") << "damaged.png"
                                     << "is damaged";
    }
    void foreignPictureRefused()
    {
        QFETCH(QString, picture);
        QFETCH(QString, message);
        Window w;
        QImage other(8, 8, QImage::Format_RGB32);
        other.fill(Qt::white);
        QVERIFY(other.save(w.path("other.png")));
        QVERIFY(
            writeBytes(w.path("other.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"));
        w.desktop.queueFileAnswer(w.path("ours.png"));
        w->ExportAs1->trigger();
        QByteArray ours = readBytes(w.path("ours.png"));
        const qsizetype at = ours.indexOf("Velquor document") + 20;
        ours[at] = char(ours[at] ^ 0x10);
        QVERIFY(writeBytes(w.path("damaged.png"), ours));

        w.typeAtEnd(QStringLiteral("CLK=_~"));
        const QString text = w.text();
        w.desktop.queueSaveAnswer(SaveAnswer::No);
        w.desktop.queueFileAnswer(w.path(picture));
        w->Open1->trigger();
        QCOMPARE(w.desktop.errors.size(), 1);
        QVERIFY2(w.desktop.errors[0].contains(message), qPrintable(w.desktop.errors[0]));
        QCOMPARE(w.text(), text);
        QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
        QVERIFY(w.modified());
    }

    // Only a first argument ending in ".vqd", in any case, is opened (or what File > Open
    // converts: see the WaveDrom and picture tests); it is made absolute against the current
    // folder and kept as typed.
    void commandLineDocument_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("opened");
        QTest::newRow("capital extension, relative") << "Doc.VQD" << QStringList{"Doc.VQD"} << true;
        QTest::newRow("in a subfolder") << "sub/Mixed.Vqd" << QStringList{"sub/Mixed.Vqd"} << true;
        QTest::newRow("text file") << "doc.txt" << QStringList{"doc.txt"} << false;
        QTest::newRow("dot in the folder only") << "set.vqd/doc" << QStringList{"set.vqd/doc"} << false;
        QTest::newRow("second argument ignored") << "doc.vqd" << QStringList{"notes.txt", "doc.vqd"} << false;
    }

    void commandLineDocument()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, arguments);
        QFETCH(bool, opened);
        Window w(Window::Later);
        QVERIFY(QDir(w.dir.path()).mkpath(QFileInfo(w.path(file)).path()));
        QVERIFY(writeBytes(w.path(file), "CMD=~_~\r\n"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(w.dir.path()));
        w.start(arguments);
        QDir::setCurrent(previous);
        w->show();

        QCOMPARE(w.desktop.errors, QStringList());
        QCOMPARE(w->fileName(), opened ? w.path(file) : QStringLiteral("untitled.vqd"));
        QCOMPARE(w.text(), opened ? QStringLiteral("CMD=~_~\n") : Template);
        QCOMPARE(w.panel0(), QString());
        QCOMPARE(w.panel1(), w->fileName());
        QVERIFY(!w.modified());
    }

    // The error box comes before the window; the template document stays, marked modified.
    void commandLineDocumentMissing()
    {
        Window w(Window::Later);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(w.dir.path()));
        w.start({QStringLiteral("missing.vqd")});
        QDir::setCurrent(previous);
        QCOMPARE(w.desktop.errors, QStringList{QStringLiteral("Cannot open file %1").arg(w.path("missing.vqd"))});
        QVERIFY(!w->isVisible());

        w->show();
        QCOMPARE(w.desktop.errors.size(), 1);
        QCOMPARE(w.text(), Template);
        QCOMPARE(w->fileName(), QStringLiteral("untitled.vqd"));
        QCOMPARE(w.panel0(), QStringLiteral("Modified"));
        QCOMPARE(w.panel1(), QString());
        QVERIFY(w.modified());
        QCOMPARE(w->renderer().result().imageHeight, 49);
        QCOMPARE(w->PaintBox1->size(), w->screenBitmap().image().size());
    }
};

QTEST_MAIN(TestDocuments)
#include "tst_documents.moc"
