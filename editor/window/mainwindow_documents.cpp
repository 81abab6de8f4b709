// The document commands: New, Open, Save, Save As, drops on the window, and the recovery of unsaved work.
#include "window/mainwindow.h"

#include "base/error.h"
#include "documents/documentfile.h"
#include "documents/recoveryfile.h"
#include "documents/textrows.h"
#include "import/wavejson.h"
#include "language/codepage.h"
#include "window/windowtexts.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>

#include <sys/stat.h>

void TForm1::setStartDocument()
{
    // Clearing the editor and adding the template line, as one change of the text.
    Memo1->setPlainText(codepage::decode(Symbols.templateLine()) + u'\n');
    m_modified = true;
}

static QString editorText(const QPlainTextEdit *memo)
{
    QString text = memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// Whether the editor holds text already. Most opens bring other text: the length tells them
// apart without a copy of the editor's.
static bool editorHolds(const QPlainTextEdit *memo, const QString &text)
{
    return memo->document()->characterCount() == text.size() + 1 && text == editorText(memo);
}

QString TForm1::readDocument(const QString &path, QStringList *warnings)
{
    // A WaveDrom file opens as its imported document, under a name beside it, so that Save
    // never writes over the JSON.
    if (wavejson::isWaveJsonPath(path)) {
        const wavejson::Import imported = wavejson::importFile(path, Symbols);
        const QString text = documentfile::decode(imported.document, path);
        if (!editorHolds(Memo1, text))
            m_text->setPlainText(Memo1, text);
        for (const wavejson::Warning &w : imported.warnings)
            if (warnings)
                warnings->append(wavejson::warningLine(QFileInfo(path).fileName(), w));
        return windowtexts::changeExtension(path, QStringLiteral(".vqd"));
    }
    // A picture of ours opens as the document it carries, under a name that Save will not
    // write over the picture with.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool picture = suffix == u"png" || suffix == u"svg";
    const QString text =
        picture ? documentfile::decode(picturesource::read(path).document, path) : documentfile::read(path);
    if (!editorHolds(Memo1, text)) // identical: the editor is left untouched, no change notification
        m_text->setPlainText(Memo1, text);
    return picture ? windowtexts::changeExtension(path, QStringLiteral(".vqd")) : path;
}

PictureSource TForm1::pictureSource(const QList<QByteArray> &lines) const
{
    return picturesource::make(lines.join("\r\n"), Symbols);
}

void TForm1::writeDocument(const QString &path) { documentfile::write(path, editorText(Memo1)); }

// ---- recovery of unsaved work

QString TForm1::recoveryPath() const { return recoveryfile::pathFor(FileName, FileName == Untitled); }

void TForm1::offerRecovery()
{
    const QString path = recoveryPath();
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // Read first: a file that cannot be read is reported and kept for another try.
    const QString text = documentfile::read(path);
    if (!m_desktop.askYesNo(this, recoveryfile::question(recoveryfile::displayName(FileName, FileName == Untitled),
                                                         info.lastModified()))) {
        recoveryfile::remove(path);
        return;
    }
    m_text->setPlainText(Memo1, text);
    Memo1->moveCursor(QTextCursor::Start); // the question's event loop left the view scrolled
    Memo1->document()->setModified(true);
    StatusPanel0->setText(windowtexts::Modified);
}

void TForm1::writeRecovery()
{
    if (!Memo1->document()->isModified())
        return;
    try {
        recoveryfile::write(recoveryPath(), editorText(Memo1));
    } catch (const VelquorError &) {
        // The previous recovery file stays whole; the user's own Save reports the same fault.
    }
}

void TForm1::dropRecovery()
{
    RecoveryTimer->stop();
    recoveryfile::remove(recoveryPath());
}

bool TForm1::maybeSave()
{
    if (!m_modified)
        return true;
    switch (m_desktop.askSaveChanges(this)) {
    case SaveAnswer::Yes:
        return Save1Click();
    case SaveAnswer::No:
        return true;
    case SaveAnswer::Cancel:
        break;
    }
    return false;
}

void TForm1::New1Click()
{
    if (!maybeSave())
        return;
    setStartDocument();
    dropRecovery();
    FileName = Untitled;
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    m_modified = false;
    renderScreenIfBehind(); // the start document's edit has rendered it
    watchFile();
}

void TForm1::Open1Click()
{
    if (!maybeSave())
        return;
    if (!m_desktop.runFileDialog(this, FileDialogKind::Open, OpenDialog1))
        return;
    openFile(OpenDialog1.fileName);
}

void TForm1::openDropped(const QString &path)
{
    if (!maybeSave())
        return;
    openFile(path);
}

void TForm1::openFile(const QString &path)
{
    QStringList warnings;
    const QString name = readDocument(path, &warnings);
    dropRecovery(); // of the document being left
    FileName = name;
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    m_modified = false;
    watchFile();
    if (wavejson::isWaveJsonPath(path)) {
        // Not yet saved anywhere: the close query asks, and the recovery file keeps it.
        m_modified = true;
        Memo1->document()->setModified(true);
        StatusPanel0->setText(windowtexts::Modified);
        if (!warnings.isEmpty())
            m_desktop.showMessage(this, QStringLiteral("Imported with what WaveDrom draws and Velquor does not:\n\n")
                                            + warnings.join(u'\n'));
    }
}

// A drag is welcome only when it carries a document.
static void answerDrag(QDragMoveEvent *event)
{
    if (documentfile::firstDocument(event->mimeData()->urls()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TForm1::dragEnterEvent(QDragEnterEvent *event) { answerDrag(event); }

void TForm1::dragMoveEvent(QDragMoveEvent *event) { answerDrag(event); }

void TForm1::dropEvent(QDropEvent *event)
{
    const QString path = documentfile::firstDocument(event->mimeData()->urls());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The question and the error box wait until the drag source has been told the drop is done.
    QMetaObject::invokeMethod(
        this, [this, path] { guarded([&] { openDropped(path); }); }, Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Memo1 || watched == Memo1->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            answerDrag(static_cast<QDragMoveEvent *>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent *>(event));
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::Save1Click()
{
    if (FileName == Untitled)
        return SaveAs1Click();
    if (!mayOverwrite())
        return false;
    writeDocument(FileName);
    dropRecovery();
    StatusPanel0->clear();
    m_modified = false;
    watchFile();
    return true;
}

bool TForm1::SaveAs1Click()
{
    SaveDialog1.fileName = FileName;
    SaveDialog1.filters = qtFilters(windowtexts::SaveAsFilter);
    SaveDialog1.defaultSuffix = QStringLiteral("vqd");
    SaveDialog1.title = QStringLiteral("Save As");
    if (!m_desktop.runFileDialog(this, FileDialogKind::Save, SaveDialog1))
        return false;
    if (SaveDialog1.fileName == FileName && !mayOverwrite())
        return false;
    const QString before = recoveryPath();
    FileName = SaveDialog1.fileName;
    writeDocument(FileName);
    recoveryfile::remove(before);
    dropRecovery();
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    m_modified = false;
    watchFile();
    return true;
}

// ---- the open file changed by another program

TForm1::DiskState TForm1::diskState(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, quint64(st.st_dev),
            quint64(st.st_ino)};
}

void TForm1::watchFile()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    m_disk = FileName == Untitled ? DiskState{} : diskState(FileName);
    if (FileName == Untitled)
        return;
    const QString folder = QFileInfo(FileName).absolutePath();
    if (QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
    if (m_disk.exists)
        m_watcher->addPath(FileName);
}

void TForm1::checkDisk()
{
    if (FileName == Untitled || m_askingDisk)
        return;
    const DiskState now = diskState(FileName);
    if (now.exists && !m_watcher->files().contains(FileName))
        m_watcher->addPath(FileName); // replaced: the new file is watched again
    if (now == m_disk)
        return; // our own save, or a touch of the folder
    if (!now.exists) {
        // Deleted or renamed: the text is all that is left of it.
        m_disk = now;
        m_modified = true;
        Memo1->document()->setModified(true);
        StatusPanel0->setText(windowtexts::Modified);
        RecoveryTimer->start();
        return;
    }
    if (m_modified) {
        m_askingDisk = true;
        const bool reload =
            m_desktop.askYesNo(this, QStringLiteral("The file %1 has changed on disk. Reload it and lose your changes?")
                                         .arg(QDir::toNativeSeparators(FileName)));
        m_askingDisk = false;
        if (!reload) {
            m_disk = diskState(FileName);
            m_diskChangedUnseen = true; // Save asks before writing over it
            return;
        }
    }
    reloadFromDisk();
}

void TForm1::reloadFromDisk()
{
    readDocument(FileName); // the picture follows the text's change
    dropRecovery();
    StatusPanel0->clear();
    m_modified = false;
    m_diskChangedUnseen = false;
    m_disk = diskState(FileName);
}

bool TForm1::mayOverwrite()
{
    // A file gone from disk holds nobody's work: writing it again needs no question.
    const DiskState now = diskState(FileName);
    if (!now.exists || (!m_diskChangedUnseen && now == m_disk))
        return true;
    if (!m_desktop.askYesNo(this, QStringLiteral("The file %1 has changed on disk since it was read. Save over it?")
                                      .arg(QDir::toNativeSeparators(FileName))))
        return false;
    m_diskChangedUnseen = false;
    return true;
}
