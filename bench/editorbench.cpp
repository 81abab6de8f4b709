// Measures the whole path of one keystroke in the editor: the key delivered to the text, the
// change notification, the render and the repaint of the visible diagram (BM_KeyToRepaint/<rows>),
// beside the render of the same document alone in the same run (BM_KeyRenderOnly/<rows>).
#include "benchdocument.h"
#include "desktop.h"
#include "mainwindow.h"

#include <QApplication>
#include <QMimeData>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>
#include <benchmark/benchmark.h>

namespace {

// The benchmark asks nothing; any dialog would be a fault of the setup.
class SilentDesktop : public Desktop
{
public:
    SaveAnswer askSaveChanges(QWidget *) override { return SaveAnswer::No; }
    void showError(QWidget *, const QString &message) override { qFatal("%s", qPrintable(message)); }
    void showMessage(QWidget *, const QString &) override {}
    bool runFileDialog(QWidget *, FileDialogKind, FileDialogState &) override { return false; }
    bool askYesNo(QWidget *, const QString &) override { return false; }
    void setClipboard(QMimeData *data) override { delete data; }
};

struct Editor
{
    QTemporaryDir exeFolder;
    SilentDesktop desktop;
    TForm1 form;

    explicit Editor(int rows) : form(desktop, {}, folderWithSettings(exeFolder))
    {
        QString text;
        for (const QByteArray &line : bench::makeDocument(rows))
            text += QString::fromLatin1(line) + u'\n';
        // The user edits a short row under the long ones, so the image keeps its size; typing at
        // the end of the longest row would measure a new bitmap per key instead.
        text += QStringLiteral("EDIT=~_~");
        form.Memo1->setPlainText(text);
        form.show();
        form.Memo1->setFocus();
        QTextCursor cursor = form.Memo1->textCursor();
        cursor.movePosition(QTextCursor::End);
        form.Memo1->setTextCursor(cursor);
        QApplication::processEvents();
    }

    static QString folderWithSettings(const QTemporaryDir &dir)
    {
        QFile::copy(QStringLiteral(VELQUOR_SETTINGS), dir.filePath(QStringLiteral("Velquor.ini")));
        return dir.path() + u'/';
    }

    void key(int code, const QString &text)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
        QApplication::sendEvent(form.Memo1, &press);
        QApplication::sendEvent(form.Memo1, &release);
    }
};

void BM_KeyToRepaint(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    bool typed = false;
    for (auto _ : state) {
        // Typing and deleting in turn keeps the document the same size throughout.
        if (typed)
            editor.key(Qt::Key_Backspace, {});
        else
            editor.key(Qt::Key_AsciiTilde, QStringLiteral("~"));
        typed = !typed;
    }
}

void BM_KeyRenderOnly(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    const QList<QByteArray> lines = editor.form.documentLines();
    for (auto _ : state) {
        editor.form.Render.RenderDiagram(*editor.form.ScreenBitmap, lines, editor.form.Symbols, RenderOptions{});
        benchmark::DoNotOptimize(editor.form.ScreenBitmap->image().constBits());
    }
}

BENCHMARK(BM_KeyToRepaint)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyRenderOnly)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QApplication>(argc, argv);
}
