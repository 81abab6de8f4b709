// A Desktop that answers every dialog from scripted queues and records what it was asked, so
// window tests run without a person. An empty queue is a test error: the answer is Cancel.
#pragma once

#include "base/error.h"
#include "window/desktop.h"

#include <QList>
#include <QMimeData>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>

#include <memory>
#include <optional>

class ScriptedDesktop : public Desktop
{
public:
    struct FileDialogCall
    {
        FileDialogKind kind;
        FileDialogState stateSeen; // as handed over at showing
    };

    // --- scripting ---------------------------------------------------------------------------
    void queueSaveAnswer(SaveAnswer answer) { saveAnswers.enqueue(answer); }
    // The dialog returns path (OK) and optionally selects another filter entry.
    void queueFileAnswer(const QString &path, std::optional<int> filterIndex = std::nullopt)
    {
        fileAnswers.enqueue(FileAnswer{path, filterIndex, false});
    }
    void queueFileCancel() { fileAnswers.enqueue(FileAnswer{{}, std::nullopt, true}); }
    void queueYesNo(bool yes) { yesNoAnswers.enqueue(yes); }
    // When true, setClipboard throws VelquorError("Cannot open clipboard") (and frees data).
    bool clipboardFails = false;

    // --- records -----------------------------------------------------------------------------
    QStringList errors; // messages given to showError, as passed (before errorBoxText)
    QStringList messages; // texts given to showMessage
    int saveQuestions = 0; // times askSaveChanges was called
    QList<FileDialogCall> fileDialogs;
    QStringList questions; // texts given to askYesNo
    std::unique_ptr<QMimeData> clipboard; // last data accepted by setClipboard
    int clipboardSets = 0;
    bool unexpectedDialog = false; // a dialog came with an empty queue

    void clearRecords()
    {
        errors.clear();
        messages.clear();
        saveQuestions = 0;
        fileDialogs.clear();
        questions.clear();
        clipboard.reset();
        clipboardSets = 0;
        unexpectedDialog = false;
    }
    // True when every queued answer was used.
    bool allAnswersUsed() const { return saveAnswers.isEmpty() && fileAnswers.isEmpty() && yesNoAnswers.isEmpty(); }

    // --- Desktop -----------------------------------------------------------------------------
    SaveAnswer askSaveChanges(QWidget *) override
    {
        ++saveQuestions;
        if (saveAnswers.isEmpty()) {
            unexpectedDialog = true;
            qWarning("ScriptedDesktop: unexpected save question");
            return SaveAnswer::Cancel;
        }
        return saveAnswers.dequeue();
    }
    void showError(QWidget *, const QString &message) override { errors << message; }
    void showMessage(QWidget *, const QString &text) override { messages << text; }
    bool runFileDialog(QWidget *, FileDialogKind kind, FileDialogState &state) override
    {
        fileDialogs.append(FileDialogCall{kind, state});
        if (fileAnswers.isEmpty()) {
            unexpectedDialog = true;
            qWarning("ScriptedDesktop: unexpected file dialog");
            return false;
        }
        const FileAnswer answer = fileAnswers.dequeue();
        if (answer.cancel)
            return false;
        state.fileName = answer.path;
        if (answer.filterIndex)
            state.filterIndex = *answer.filterIndex;
        return true;
    }
    bool askYesNo(QWidget *, const QString &question) override
    {
        questions << question;
        if (yesNoAnswers.isEmpty()) {
            unexpectedDialog = true;
            qWarning("ScriptedDesktop: unexpected question: %s", qPrintable(question));
            return false;
        }
        return yesNoAnswers.dequeue();
    }
    void setClipboard(QMimeData *data) override
    {
        std::unique_ptr<QMimeData> owned(data);
        if (clipboardFails)
            throw VelquorError(QStringLiteral("Cannot open clipboard"));
        clipboard = std::move(owned);
        ++clipboardSets;
    }

private:
    struct FileAnswer
    {
        QString path;
        std::optional<int> filterIndex;
        bool cancel = false;
    };
    QQueue<SaveAnswer> saveAnswers;
    QQueue<FileAnswer> fileAnswers;
    QQueue<bool> yesNoAnswers;
};
