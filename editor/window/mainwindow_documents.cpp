// The document commands: New, Open, Save, Save As, drops on the window, and the recovery of unsaved work.
#include "window/mainwindow.h"

#include "base/error.h"
#include "documents/documentfile.h"
#include "documents/recoveryfile.h"
#include "documents/textrows.h"
#include "files/documentkind.h"
#include "import/wavejson.h"
#include "language/codepage.h"
#include "widgets/disknotice.h"
#include "window/windowtexts.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

void TForm1::setStartDocument()
{
    cancelLoading();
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
    // A WaveDrom file or a picture of ours opens as the document made of it, under a name beside
    // it, so that Save never writes over the JSON or the picture.
    QString text;
    switch (documentkind::of(path)) {
    case DocumentKind::Text:
        text = documentfile::read(path);
        break;
    case DocumentKind::WaveJson: {
        const wavejson::Import imported = wavejson::importFile(path, Symbols);
        text = documentfile::decode(imported.document, path);
        if (warnings)
            for (const wavejson::Warning &w : imported.warnings)
                warnings->append(wavejson::warningLine(QFileInfo(path).fileName(), w));
        break;
    }
    case DocumentKind::Picture: {
        const PictureSource source = picturesource::read(path);
        text = documentfile::decode(source.document, path);
        if (warnings && !source.warning.isEmpty())
            warnings->append(source.warning);
        break;
    }
    }
    if (m_loading || !editorHolds(Memo1, text)) // identical: the editor is left untouched, no change notification
        setDocumentText(text);
    return documentkind::of(path) == DocumentKind::Text ? path
                                                        : windowtexts::changeExtension(path, QStringLiteral(".vqd"));
}

void TForm1::setDocumentText(const QString &text)
{
    cancelLoading();
    if (text.size() < LoadInSlicesFrom) {
        m_text->setPlainText(Memo1, text);
        return;
    }
    // Qt's text document costs some microseconds a line to fill, most of a large open: the
    // window comes up with the first slice, the rest follows between events.
    m_loading = true;
    Memo1->setReadOnly(true);
    m_text->startLoading(Memo1, text);
    m_text->loadSlice(20);
    if (!m_loadTimer) {
        m_loadTimer = new QTimer(this);
        m_loadTimer->setInterval(0);
        connect(m_loadTimer, &QTimer::timeout, this, [this] { guarded([this] { loadSlice(); }); });
    }
    m_loadTimer->start();
    if (ScreenBitmap)
        renderScreenIfBehind(); // from all of the text's lines: no change notice of the slices does it
}

void TForm1::loadSlice()
{
    // Each slice costs a paint of the text and its scroll bars on top: 40 ms keeps that to a few
    // percent of the load, and the window answers well within a tenth of a second.
    if (m_loading && !m_text->loadSlice(40))
        endLoading();
}

void TForm1::finishLoading()
{
    if (!m_loading)
        return;
    while (m_text->loadSlice(1000)) {}
    endLoading();
}

void TForm1::cancelLoading()
{
    if (!m_loading)
        return;
    m_text->stopLoading();
    endLoading();
}

void TForm1::endLoading()
{
    m_loading = false;
    m_loadTimer->stop();
    Memo1->setReadOnly(false);
    showLoadState();
    // The slices moved no cursor and changed no line the diagram shows: its layout stands.
    m_layoutBehind = false;
    updateCursorCell();
    updateEditActions();
}

void TForm1::showLoadState()
{
    if (m_loading)
        StatusPanel0->setText(windowtexts::Loading);
    else if (StatusPanel0->text() == windowtexts::Loading)
        StatusPanel0->setText(m_modified ? windowtexts::Modified : QString());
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
    cancelLoading();
    m_text->setPlainText(Memo1, text); // at once: the load's end would clear the modified state
    Memo1->moveCursor(QTextCursor::Start); // the question's event loop left the view scrolled
    Memo1->document()->setModified(true);
    StatusPanel0->setText(windowtexts::Modified);
}

void TForm1::writeRecovery()
{
    RecoveryTimer->stop();
    RecoveryDeadline->stop();
    if (!Memo1->document()->isModified())
        return;
    try {
        recoveryfile::write(recoveryPath(), editorText(Memo1));
        RecoveryPanel->hide();
    } catch (const VelquorError &e) {
        // The previous recovery file stays whole. No box: the user is typing; the next edit
        // tries again.
        RecoveryPanel->setText(QStringLiteral("Not kept for recovery: %1").arg(e.message()));
        RecoveryPanel->setToolTip(RecoveryPanel->text());
        RecoveryPanel->show();
    }
}

void TForm1::dropRecovery()
{
    RecoveryTimer->stop();
    RecoveryDeadline->stop();
    RecoveryPanel->hide();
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
    m_nameProposed = false;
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
    m_nameProposed = false;
    showLoadState();
    watchFile();
    if (name != path)
        noteConverted(path, warnings);
}

void TForm1::noteConverted(const QString &path, const QStringList &warnings)
{
    m_nameProposed = true;
    watchFile(); // not the file of the proposed name, which holds something else
    const bool imported = documentkind::of(path) == DocumentKind::WaveJson;
    if (imported) {
        // Not yet saved anywhere: the close query asks, and the recovery file keeps it.
        m_modified = true;
        Memo1->document()->setModified(true);
        StatusPanel0->setText(windowtexts::Modified);
    }
    if (warnings.isEmpty())
        return;
    m_desktop.showMessage(this, imported ? QStringLiteral("Imported with what WaveDrom draws and Velquor does not:\n\n")
                                               + warnings.join(u'\n')
                                         : warnings.join(u'\n'));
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
    // A name made for an import may be taken by a file the user never opened: Save As shows it.
    if (FileName == Untitled || (m_nameProposed && QFileInfo::exists(FileName)))
        return SaveAs1Click();
    if (!mayOverwrite())
        return false;
    writeDocument(FileName);
    dropRecovery();
    StatusPanel0->clear();
    m_modified = false;
    m_nameProposed = false;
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
    if (SaveDialog1.fileName == FileName && !m_nameProposed && !mayOverwrite())
        return false;
    const QString before = recoveryPath();
    FileName = SaveDialog1.fileName;
    writeDocument(FileName);
    recoveryfile::remove(before);
    dropRecovery();
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    m_modified = false;
    m_nameProposed = false;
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
    DiskNotice->hide();
    m_goneUnedited = false;
    m_diskChangedUnseen = false;
    const bool watched = FileName != Untitled && !m_nameProposed;
    m_disk = watched ? diskState(FileName) : DiskState{};
    if (!watched)
        return;
    const QString folder = QFileInfo(FileName).absolutePath();
    if (QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
    if (m_disk.exists)
        m_watcher->addPath(FileName);
}

void TForm1::checkDisk()
{
    if (FileName == Untitled || m_nameProposed)
        return;
    const DiskState now = diskState(FileName);
    if (now.exists && !m_watcher->files().contains(FileName))
        m_watcher->addPath(FileName); // replaced: the new file is watched again
    if (now == m_disk)
        return; // our own save, or a touch of the folder
    m_disk = now;
    if (!now.exists) {
        // Deleted or renamed: the text is all that is left of it.
        DiskNotice->hide();
        m_goneUnedited = !m_modified || m_goneUnedited;
        m_modified = true;
        Memo1->document()->setModified(true);
        StatusPanel0->setText(windowtexts::Modified);
        RecoveryTimer->start();
        return;
    }
    if (m_modified && !m_goneUnedited) {
        // Told, never asked: the keys go on into the text, and Save asks before writing over
        // the other program's file.
        m_diskChangedUnseen = true;
        DiskNotice->tell(QStringLiteral("The file %1 has changed on disk. Reload it (Undo brings your changes back), "
                                        "or keep your text?")
                             .arg(QDir::toNativeSeparators(FileName)));
        return;
    }
    reloadFromDisk();
}

void TForm1::reloadFromDisk()
{
    finishLoading();
    const QString text = documentfile::read(FileName);
    const bool edited = m_modified && !m_goneUnedited;
    if (edited)
        writeRecovery(); // what the reload replaces outlives a crash too, until the next save
    if (!editorHolds(Memo1, text)) {
        const QTextCursor was = Memo1->textCursor();
        const int line = was.blockNumber(), column = was.positionInBlock();
        QTextCursor all(Memo1->document());
        all.select(QTextCursor::Document);
        all.insertText(text); // one edit: one step of Undo
        const QTextBlock block =
            Memo1->document()->findBlockByNumber(std::min(line, Memo1->document()->blockCount() - 1));
        QTextCursor at(block);
        at.setPosition(block.position() + std::min(column, block.length() - 1));
        Memo1->setTextCursor(at);
        Memo1->ensureCursorVisible();
    }
    if (!edited)
        dropRecovery();
    else {
        RecoveryTimer->stop();
        RecoveryDeadline->stop();
    }
    StatusPanel0->clear();
    Memo1->document()->setModified(false);
    m_modified = false;
    watchFile();
}

void TForm1::keepAgainstDisk()
{
    m_disk = diskState(FileName);
    m_diskChangedUnseen = true;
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
