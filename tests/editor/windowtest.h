// Helpers of the document and image-output tests: a window over a fresh program folder, driven by
// a ScriptedDesktop, and small file and resource-limit tools.
#pragma once

#include "canvas/fonts.h"
#include "scripteddesktop.h"
#include "widgets/paintbox.h"
#include "window/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace windowtest {

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Where two byte strings first differ, as a message for QVERIFY2; empty when equal.
inline QByteArray firstDifference(const QByteArray &actual, const QByteArray &expected)
{
    if (actual == expected)
        return {};
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    auto at = [i](const QByteArray &b) { return i < b.size() ? QByteArray::number(uchar(b[i])) : QByteArray("end"); };
    return "offset " + QByteArray::number(i) + ": got " + at(actual) + ", expected " + at(expected) + " (sizes "
           + QByteArray::number(actual.size()) + " and " + QByteArray::number(expected.size()) + ")";
}

// A program folder holding the default settings file, a place for documents, and the window.
struct Window
{
    QTemporaryDir dir;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> form;

    enum Start { Now, Later }; // Later: files can be laid out before start()
    explicit Window(Start when = Now)
    {
        QFile::copy(QStringLiteral(VELQUOR_SETTINGS), dir.filePath(QStringLiteral("Velquor.ini")));
        if (when == Now)
            start();
    }

    void start(const QStringList &arguments = {})
    {
        form = std::make_unique<TForm1>(desktop, arguments, dir.path() + u'/');
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    TForm1 *operator->() const { return form.get(); }

    // The editor's text as a save would store it, "\n" between lines.
    QString text() const
    {
        QString t = form->Memo1->document()->toRawText();
        t.replace(QChar::ParagraphSeparator, u'\n');
        return t;
    }
    bool modified() const { return form->isModified(); }
    QString panel0() const { return form->StatusPanel0->text(); }
    QString panel1() const { return form->StatusPanel1->text(); }

    // Text typed at the end of the document, as the user would.
    void typeAtEnd(const QString &keys) const
    {
        form->Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(form->Memo1, keys);
    }
    // The whole text replaced in one edit, as a paste over a selection would.
    void replaceText(const QString &newText) const
    {
        QTextCursor c(form->Memo1->document());
        c.select(QTextCursor::Document);
        c.insertText(newText);
    }
};

// Sets a resource limit for its lifetime.
class ResourceLimit
{
public:
    ResourceLimit(int resource, rlim_t soft) : m_resource(resource)
    {
        getrlimit(m_resource, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        m_ok = setrlimit(m_resource, &lowered) == 0;
    }
    ~ResourceLimit() { setrlimit(m_resource, &m_old); }
    ResourceLimit(const ResourceLimit &) = delete;
    ResourceLimit &operator=(const ResourceLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    int m_resource;
    rlimit m_old{};
    bool m_ok = false;
};

// Files may grow to at most bytes; a write past that fails instead of killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes) : m_oldHandler{std::signal(SIGXFSZ, SIG_IGN)}, m_limit(RLIMIT_FSIZE, bytes) {}
    ~FileSizeLimit() = default;
    bool ok() const { return m_limit.ok(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct Restore
    {
        void (*handler)(int);
        ~Restore() { std::signal(SIGXFSZ, handler); }
    } m_oldHandler;
    ResourceLimit m_limit; // lifted before the signal handler returns
};

} // namespace windowtest
