// The document commands: New, Open, Save, Save As, drops on the window, and the recovery of unsaved work.
#include "window/mainwindow.h"

#include "base/error.h"
#include "documents/documentfile.h"
#include "documents/recoveryfile.h"
#include "language/codepage.h"
#include "window/windowtexts.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>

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

QString TForm1::readDocument(const QString &path)
{
    // A picture of ours opens as the document it carries, under a name that Save will not
    // write over the picture with.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool picture = suffix == u"png" || suffix == u"svg";
    const QString text =
        picture ? documentfile::decode(picturesource::read(path).document, path) : documentfile::read(path);
    if (!editorHolds(Memo1, text)) // identical: the editor is left untouched, no change notification
        Memo1->setPlainText(text);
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
    Memo1->setPlainText(text);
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
    const QString name = readDocument(path);
    dropRecovery(); // of the document being left
    FileName = name;
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    m_modified = false;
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
    writeDocument(FileName);
    dropRecovery();
    StatusPanel0->clear();
    m_modified = false;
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
    const QString before = recoveryPath();
    FileName = SaveDialog1.fileName;
    writeDocument(FileName);
    recoveryfile::remove(before);
    dropRecovery();
    StatusPanel0->clear();
    StatusPanel1->setText(FileName);
    m_modified = false;
    return true;
}
