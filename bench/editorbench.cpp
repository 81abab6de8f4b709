// Measures the whole path of one keystroke in the editor: the key delivered to the text, the
// change notification, the render and the repaint of the visible diagram (BM_KeyToRepaint/<rows>),
// beside the render of the same document alone, from its kept rows as a key draws it, in the same
// run (BM_KeyRenderOnly/<rows>); the
// same key as the user meets it (BM_KeyInWindow/<rows>): delivered, then every paint it asked for
// done and flushed to the window's surface (offscreen by default, an X server with
// QT_QPA_PLATFORM=xcb); and
// the keys that change the picture's size: at the end of the longest row, an Enter that adds a
// row, a paste of ten rows, a delete of the longest row. Those grow or shrink the document
// steadily, each key a new size, so that no allocator hands back the block of the size before.
// The opens of a document through File > Open: of 5 to 50 MB of mostly text lines
// (BM_OpenText/<MB>), and of rows alone (BM_OpenRows/<rows>), each from the start document.
#include "benchdocument.h"
#include "window/desktop.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <iterator>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>

namespace {

// The benchmark asks nothing; any dialog would be a fault of the setup.
class SilentDesktop : public Desktop
{
public:
    QString openAnswer; // what an Open dialog answers; none when empty
    SaveAnswer askSaveChanges(QWidget *) override { return SaveAnswer::No; }
    void showError(QWidget *, const QString &message) override { qFatal("%s", qPrintable(message)); }
    void showMessage(QWidget *, const QString &) override {}
    bool runFileDialog(QWidget *, FileDialogKind kind, FileDialogState &state) override
    {
        if (kind != FileDialogKind::Open || openAnswer.isEmpty())
            return false;
        state.fileName = openAnswer;
        return true;
    }
    bool askYesNo(QWidget *, const QString &) override { return false; }
    void setClipboard(QMimeData *data) override { delete data; }
};

struct Editor
{
    QTemporaryDir exeFolder;
    SilentDesktop desktop;
    TForm1 form;

    // annotations: lines spread evenly between the rows, titles and captions among them.
    explicit Editor(int rows, int annotations = 0) : form(desktop, {}, folderWithSettings(exeFolder))
    {
        // Nodes, arrows between them and groups that open and close far apart, among the others.
        static const char *const kAnnotations[] = {"@title Bus read, %1",
                                                   "@fill 3 5 x 7",
                                                   "@data \"A %1\" B",
                                                   "@heads     ^ ^ ^ ^ ^ ^",
                                                   "@caption Figure %1",
                                                   "@notches    ^    ^    ^",
                                                   "@cycles above 0 every 2",
                                                   "@label SIG%1",
                                                   "@weak      ^^^^^^^^",
                                                   "@nodes     a   B",
                                                   "@group Group %1",
                                                   "@arrow a<->B t%1",
                                                   "@end",
                                                   "@cycles below 1 every 4 middle"};
        constexpr int kinds = int(std::size(kAnnotations));
        const auto annotation = [](int i) {
            const QString text = QString::fromLatin1(kAnnotations[i % kinds]);
            return text.contains(u"%1") ? text.arg(i) : text;
        };
        const QList<QByteArray> document = bench::makeDocument(rows);
        const int every = annotations > 0 ? std::max(1, int(document.size()) / annotations) : 0;
        QString text;
        int written = 0;
        for (int i = 0; i < document.size(); ++i) {
            text += QString::fromLatin1(document[i]) + u'\n';
            if (every > 0 && written < annotations && i % every == 0) {
                text += annotation(written) + u'\n';
                ++written;
            }
        }
        for (; written < annotations; ++written)
            text += annotation(written) + u'\n';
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

    // Out of line, so that a profiler can count one keystroke: valgrind --toggle-collect='*Editor::key*'.
    [[gnu::noinline]] void key(int code, const QString &text)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
        QApplication::sendEvent(form.Memo1, &press);
        QApplication::sendEvent(form.Memo1, &release);
    }

    // The key, then the event loop's turn that paints what it changed and flushes it.
    [[gnu::noinline]] void keyInWindow(int code, const QString &text)
    {
        key(code, text);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Moves the cursor without changing the text, so without a render.
    [[gnu::noinline]] void paste() { form.EditPaste1->trigger(); }

    void cursorAt(int block, int column, int selectBlocks = 0)
    {
        QTextCursor c(form.Memo1->document()->findBlockByNumber(block));
        c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
        if (selectBlocks)
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, selectBlocks);
        form.Memo1->setTextCursor(c);
    }
    void insertFirst(const QString &text)
    {
        QTextCursor c(form.Memo1->document());
        c.insertText(text);
        QApplication::processEvents();
    }
};

// Every key of a growing case makes a new size; these many keep the widest row the longest one.
constexpr int GrowingKeys = 100;

void BM_KeyEndOfLongestRow(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    editor.insertFirst(QStringLiteral("LONGEST=") + QString(u'~').repeated(bench::CellsPerRow + 1) + u'\n');
    editor.cursorAt(0, int(QStringLiteral("LONGEST=").size()) + bench::CellsPerRow + 1);
    for (auto _ : state)
        editor.key(Qt::Key_AsciiTilde, QStringLiteral("~"));
}

void BM_EnterAddsRow(benchmark::State &state)
{
    // A line of "=": Enter after its first one leaves a row "=" and starts another row below.
    Editor editor(int(state.range(0)));
    editor.insertFirst(QString(u'=').repeated(GrowingKeys + 2) + u'\n');
    int block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editor.cursorAt(block++, 1);
        state.ResumeTiming();
        editor.key(Qt::Key_Return, QStringLiteral("\r"));
    }
}

void BM_PasteTenRows(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    QString rows;
    for (int i = 0; i < 10; ++i)
        rows += QStringLiteral("PASTED%1=~~__/~~\\__[D0]--\n").arg(i);
    QGuiApplication::clipboard()->setText(rows);
    editor.cursorAt(0, 0);
    for (auto _ : state)
        editor.paste();
}

void BM_DeleteLongestRow(benchmark::State &state)
{
    // Rows longer than the rest, the longest first: each delete narrows and shortens the image.
    Editor editor(int(state.range(0)));
    QString longRows;
    for (int i = GrowingKeys + 1; i > 0; --i)
        longRows += QStringLiteral("LONG=") + QString(u'_').repeated(bench::CellsPerRow + i) + u'\n';
    editor.insertFirst(longRows);
    for (auto _ : state) {
        state.PauseTiming();
        editor.cursorAt(0, 0, 1);
        state.ResumeTiming();
        editor.key(Qt::Key_Delete, {});
    }
}

// A key typed and deleted in turn, which keeps the document the same size throughout; press is
// Editor::key or Editor::keyInWindow.
void typeAndDelete(benchmark::State &state, Editor &editor, void (Editor::*press)(int, const QString &))
{
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            (editor.*press)(Qt::Key_Backspace, {});
        else
            (editor.*press)(Qt::Key_AsciiTilde, QStringLiteral("~"));
        typed = !typed;
    }
}

void BM_KeyToRepaint(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    typeAndDelete(state, editor, &Editor::key);
}

void BM_KeyInWindow(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    typeAndDelete(state, editor, &Editor::keyInWindow);
}

// The same key with 50 annotation lines between the rows: titles and captions that move the
// diagram down, lists and column lines that belong to the rows above them.
void BM_KeyToRepaintAnnotated(benchmark::State &state)
{
    Editor editor(int(state.range(0)), 50);
    typeAndDelete(state, editor, &Editor::key);
}

void BM_KeyRenderOnly(benchmark::State &state)
{
    Editor editor(int(state.range(0)));
    // From kept rows, as a key draws: the window's rows, the others' state from the measure.
    RowMeasure rows;
    rows.assign(editor.form.documentLines());
    // A canvas as the screen's: its font and the window the view keeps.
    RasterCanvas canvas;
    canvas.setFont(editor.form.screenBitmap().font());
    canvas.setWindow(editor.form.screenBitmap().window());
    DiagramRenderer renderer = editor.form.renderer();
    renderer.RenderDiagram(canvas, rows, editor.form.symbols(), RenderOptions{}); // measures every line once
    for (auto _ : state) {
        renderer.RenderDiagram(canvas, rows, editor.form.symbols(), RenderOptions{});
        benchmark::DoNotOptimize(canvas.image().constBits());
    }
}

// A document file of about megabytes MB: the rows of makeDocument, one in every textPerRow + 1
// lines, the others plain text as long as a row.
QString writeDocument(const QTemporaryDir &dir, qint64 megabytes, int rows, int textPerRow)
{
    const QList<QByteArray> sample = bench::makeDocument(std::max(rows, 1000));
    const QByteArray text = "the signals below come from the bus bridge; the next one is sampled on a rising edge.";
    QByteArray bytes;
    const qint64 size = megabytes * 1000 * 1000;
    for (int i = 0; (megabytes > 0 ? bytes.size() < size : i < rows); ++i) {
        bytes += sample[i % sample.size()] + "\r\n";
        for (int t = 0; t < textPerRow; ++t)
            bytes += text + "\r\n";
    }
    const QString path = dir.filePath(QStringLiteral("open.vqd"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the document");
    return path;
}

void openEach(benchmark::State &state, const QString &path)
{
    Editor editor(0);
    editor.desktop.openAnswer = path;
    const qint64 bytes = QFileInfo(path).size();
    for (auto _ : state) {
        editor.form.Open1Click();
        QApplication::processEvents(); // the paints and scrolls the open asked for
        while (editor.form.isLoading()) // and the slices of a large document
            QApplication::processEvents();
        state.PauseTiming();
        editor.form.New1Click();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_OpenText(benchmark::State &state)
{
    QTemporaryDir dir;
    openEach(state, writeDocument(dir, state.range(0), 0, 999));
}

void BM_OpenRows(benchmark::State &state)
{
    QTemporaryDir dir;
    openEach(state, writeDocument(dir, 0, int(state.range(0)), 0));
}

// Ways to fill the text widget's document with the lines of a large open, each from empty:
// 0 the widget's setPlainText; 1 setPlainText on a document no widget shows yet, with the plain
// text layout, then handed to the widget; 2 the same by one cursor's insertions in one edit block.
void BM_FillDocument(benchmark::State &state)
{
    const int way = int(state.range(0));
    QString text;
    for (const QByteArray &line : bench::makeDocument(int(state.range(1))))
        text += QString::fromLatin1(line) + u'\n';
    QPlainTextEdit edit;
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.show();
    QApplication::processEvents();
    for (auto _ : state) {
        if (way == 0) {
            edit.setPlainText(text);
        } else {
            auto *document = new QTextDocument(&edit);
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
            document->setDefaultFont(edit.font());
            if (way == 1) {
                document->setPlainText(text);
            } else {
                document->setUndoRedoEnabled(false);
                QTextCursor cursor(document);
                cursor.beginEditBlock();
                qsizetype from = 0;
                for (qsizetype at = text.indexOf(u'\n'); at >= 0; from = at + 1, at = text.indexOf(u'\n', from)) {
                    if (from > 0)
                        cursor.insertBlock();
                    cursor.insertText(QStringView(text).mid(from, at - from).toString());
                }
                cursor.endEditBlock();
            }
            QTextDocument *old = edit.document();
            edit.setDocument(document);
            if (old->parent() == &edit)
                delete old;
        }
        QApplication::processEvents();
        state.PauseTiming();
        edit.setPlainText({});
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FillDocument)->ArgsProduct({{0, 1, 2}, {100000}})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToRepaint)->Arg(50)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyInWindow)->Arg(50)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToRepaintAnnotated)->Arg(50)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyRenderOnly)->Arg(50)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyEndOfLongestRow)
    ->Arg(50)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(GrowingKeys)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnterAddsRow)->Arg(50)->Arg(1000)->Arg(100000)->Iterations(GrowingKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteTenRows)->Arg(50)->Arg(1000)->Arg(100000)->Iterations(GrowingKeys / 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteLongestRow)->Arg(50)->Arg(1000)->Arg(100000)->Iterations(GrowingKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenText)->Arg(5)->Arg(10)->Arg(25)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRows)->Arg(50)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return bench::runBenchmarks<QApplication>(argc, argv); }
