#include "window/desktop.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

// A dialog with a parent belongs to that window, which deletes it; the desktop only watches it,
// so whichever goes first, each dialog is deleted once. Only a dialog shown without a parent is
// the desktop's own.
struct QtDesktop::Dialogs
{
    QPointer<QFileDialog> open;
    QPointer<QFileDialog> save;

    static void release(QPointer<QFileDialog> &dialog)
    {
        if (dialog && !dialog->parent())
            delete dialog.data();
        dialog.clear();
    }
};

QtDesktop::QtDesktop() : m_dialogs(new Dialogs) {}

QtDesktop::~QtDesktop()
{
    Dialogs::release(m_dialogs->open);
    Dialogs::release(m_dialogs->save);
    delete m_dialogs;
}

bool QtDesktop::askYesNo(QWidget *parent, const QString &question)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle, question, QMessageBox::NoButton, parent);
    QPushButton *yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

SaveAnswer QtDesktop::askSaveChanges(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Save changes?"),
                    QMessageBox::NoButton, parent);
    QPushButton *yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return SaveAnswer::Yes;
    if (box.clickedButton() == no)
        return SaveAnswer::No;
    return SaveAnswer::Cancel;
}

void QtDesktop::showError(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, errorBoxText(message), QMessageBox::Ok, parent);
    box.exec();
}

void QtDesktop::showMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, text, QMessageBox::Ok, parent);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

bool QtDesktop::runFileDialog(QWidget *parent, FileDialogKind kind, FileDialogState &state)
{
    QPointer<QFileDialog> &slot = kind == FileDialogKind::Open ? m_dialogs->open : m_dialogs->save;
    if (slot && slot->parentWidget() != parent)
        Dialogs::release(slot);
    if (!slot) {
        slot = new QFileDialog(parent);
        // Qt's own dialog: the same behaviour (default suffix, filters) on every desktop.
        slot->setOption(QFileDialog::DontUseNativeDialog);
        slot->setOption(QFileDialog::DontConfirmOverwrite);
        slot->setAcceptMode(kind == FileDialogKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // A typed name is not checked for existence: opening a missing file reports the error.
        slot->setFileMode(QFileDialog::AnyFile);
    }
    QFileDialog &dlg = *slot;
    dlg.setWindowTitle(state.title);
    dlg.setNameFilters(state.filters);
    if (state.filterIndex >= 0 && state.filterIndex < state.filters.size())
        dlg.selectNameFilter(state.filters[state.filterIndex]);
    dlg.setDefaultSuffix(state.defaultSuffix);
    if (!state.fileName.isEmpty())
        dlg.selectFile(state.fileName);
    const int result = dlg.exec();
    // Return in the name completer's list closes the dialog, and the completer, reacting to the
    // chosen name, opens its list again: it must not stay over the main window taking the keys.
    for (QCompleter *completer : dlg.findChildren<QCompleter *>())
        if (QAbstractItemView *list = completer->popup())
            list->hide();
    if (result != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    state.fileName = dlg.selectedFiles().front();
    state.filterIndex = std::max(0, int(state.filters.indexOf(dlg.selectedNameFilter())));
    return true;
}

void QtDesktop::setClipboard(QMimeData *data)
{
    // Qt reports no failure to take the clipboard; ownership passes to it either way.
    QGuiApplication::clipboard()->setMimeData(data);
}

QStringList qtFilters(const QString &pipeFilter)
{
    const QStringList parts = pipeFilter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    return filters;
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
