// The seam between the window and the desktop: message boxes, file dialogs and the clipboard.
// The editor asks through it so that tests can answer every dialog.
#pragma once

#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

enum class SaveAnswer { Yes, No, Cancel };

enum class FileDialogKind { Open, Save };

// What one file dialog shows and remembers. The dialog object lives as long as the window, and
// so does this state: the filter entry last confirmed with OK is offered again next time.
struct FileDialogState
{
    QStringList filters; // Qt syntax: "Velquor Data file (*.vqd)"
    int filterIndex = 0; // entry selected at showing; updated only on OK
    QString fileName; // proposed on showing; the chosen path after OK
    QString defaultSuffix;
    QString title; // what the dialog does: "Open", "Save As", ...
};

class Desktop
{
public:
    virtual ~Desktop() = default;

    // "Save changes?" with Yes, No and Cancel; Esc answers Cancel.
    virtual SaveAnswer askSaveChanges(QWidget *parent) = 0;
    // The critical error box: caption "Velquor", one OK button.
    virtual void showError(QWidget *parent, const QString &message) = 0;
    // A plain message box without icon, caption "Velquor", one OK button.
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
    // Shows the dialog; false when cancelled (state then unchanged).
    virtual bool runFileDialog(QWidget *parent, FileDialogKind kind, FileDialogState &state) = 0;
    // A question with "&Yes" (the default) and "&No"; caption "Velquor". True for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &question) = 0;
    // Takes ownership of data. Throws VelquorError("Cannot open clipboard") when it cannot.
    virtual void setClipboard(QMimeData *data) = 0;
};

// The real desktop: Qt's message boxes, two QFileDialogs created on first use and kept. A file
// dialog is a child of the window that first shows it and lives as long as that window.
class QtDesktop : public Desktop
{
public:
    QtDesktop();
    ~QtDesktop() override;
    SaveAnswer askSaveChanges(QWidget *parent) override;
    void showError(QWidget *parent, const QString &message) override;
    void showMessage(QWidget *parent, const QString &text) override;
    bool runFileDialog(QWidget *parent, FileDialogKind kind, FileDialogState &state) override;
    bool askYesNo(QWidget *parent, const QString &question) override;
    void setClipboard(QMimeData *data) override;

private:
    struct Dialogs;
    Dialogs *m_dialogs;
};

// "Velquor Data file|*.vqd|Text files|*.txt" -> {"Velquor Data file (*.vqd)", "Text files (*.txt)"}
QStringList qtFilters(const QString &pipeFilter);

// The error box's text: a full stop is added when the last character is above ".".
QString errorBoxText(const QString &message);

inline const QString ApplicationTitle = QStringLiteral("Velquor");
