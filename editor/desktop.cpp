#include "desktop.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <memory>

struct QtDesktop::Dialogs
{
    std::unique_ptr<QFileDialog> open;
    std::unique_ptr<QFileDialog> save;
};

QtDesktop::QtDesktop() : m_dialogs(new Dialogs) {}

QtDesktop::~QtDesktop() { delete m_dialogs; }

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
    std::unique_ptr<QFileDialog> &slot = kind == FileDialogKind::Open ? m_dialogs->open : m_dialogs->save;
    if (!slot) {
        slot = std::make_unique<QFileDialog>(parent);
        // Qt's own dialog: the same behaviour (default suffix, filters) on every desktop.
        slot->setOption(QFileDialog::DontUseNativeDialog);
        slot->setOption(QFileDialog::DontConfirmOverwrite);
        slot->setAcceptMode(kind == FileDialogKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // A typed name is not checked for existence: opening a missing file reports the error.
        slot->setFileMode(QFileDialog::AnyFile);
    }
    QFileDialog &dlg = *slot;
    dlg.setNameFilters(state.filters);
    if (state.filterIndex >= 0 && state.filterIndex < state.filters.size())
        dlg.selectNameFilter(state.filters[state.filterIndex]);
    dlg.setDefaultSuffix(state.defaultSuffix);
    if (!state.fileName.isEmpty())
        dlg.selectFile(state.fileName);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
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
