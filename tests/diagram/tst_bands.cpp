// Drawing by bands: a render kept only inside a window, and the exports drawn a window of rows at
// a time, give the pixels of the whole image; their BMP and PNG files the bytes and the pixels of
// the whole image's files.
#include "diagramtest.h"

#include "base/error.h"
#include "files/imagefile.h"

#include <QBuffer>
#include <QTest>

#include <cstring>

using namespace diagramtest;

namespace {

// Rows of every kind of cell: levels, edges, slow edges, buses left open across rows, text that
// overflows its cell, and markers in some rows whose lines cross all the others; comments and
// annotation lines between them.
QList<QByteArray> mixedDocument(int rows, int cells)
{
    static const char *const kPieces[] = {"~~__",  "/~\\_", "--", "[D0*A5]",  "<B12>", "_:_::~",
                                          "_ack_", "[W ",   "x]", "~~~~____", "|/~",   "WWMM"};
    QList<QByteArray> lines;
    unsigned state = 7;
    for (int r = 0; r < rows; ++r) {
        QByteArray data;
        while (data.size() < cells) {
            state = state * 1103515245u + 12345u;
            const int piece = int((state >> 16) % 12);
            if (piece == 10 && r % 3 != 0)
                continue;
            data += kPieces[piece];
        }
        data.truncate(cells);
        lines << "R" + QByteArray::number(r) + "=" + data;
        if (r % 7 == 3)
            lines << "a comment line";
        // Annotation lines holding what would be a row's bus and markers.
        if (r % 9 == 4)
            lines << "@title T" + QByteArray::number(r) + "=[|*|";
        if (r % 13 == 6)
            lines << "@cycles above 0 every 2 =|~~|";
        if (r % 17 == 8)
            lines << "@caption Caption of row " + QByteArray::number(r);
        // Groups, nodes and arrows that cross many rows and windows.
        if (r % 23 == 1)
            lines << "@group Group " + QByteArray::number(r);
        if (r % 23 == 20 || r % 46 == 21)
            lines << "@end";
        if (r % 11 == 2)
            lines << "@nodes    " + QByteArray(1, char('a' + r / 11 % 26)) + "     "
                         + QByteArray(1, char('A' + r / 11 % 26));
        if (r % 19 == 10)
            lines << "@arrow a~>" + QByteArray(1, char('a' + r / 19 % 26)) + " t" + QByteArray::number(r)
                  << "@arrow B<-|->" + QByteArray(1, char('A' + r / 7 % 26)) << "@arrow a+b";
        if (r % 29 == 14)
            lines << "@cycles below 3 every 5 by 5 middle";
    }
    return lines;
}

struct Rendered
{
    DiagramRenderer renderer;
    RasterCanvas canvas;
};

void renderInto(Rendered &r, const QList<QByteArray> &lines, const Metrics &m, RenderOptions options = {})
{
    r.renderer.setMetrics(m);
    r.canvas.setFont(fonts::diagramFont(m.fontPoints));
    r.renderer.RenderDiagram(r.canvas, lines, defaultSymbols(), options);
}

// The same from kept rows, as the editor renders its screen.
void renderKept(Rendered &r, const QList<QByteArray> &lines, const Metrics &m, RenderOptions options = {})
{
    r.renderer.setMetrics(m);
    r.canvas.setFont(fonts::diagramFont(m.fontPoints));
    RowMeasure rows;
    rows.assign(lines);
    r.renderer.RenderDiagram(r.canvas, rows, defaultSymbols(), options);
}

// A picture drawn a window at a time from kept rows, as the view and the raster exports draw it.
struct Windowed
{
    DiagramRenderer renderer;
    RasterCanvas canvas;
    RowMeasure rows;
    RenderOptions options;
    Windowed(const QList<QByteArray> &lines, const Metrics &m, RenderOptions o) : options(o)
    {
        renderer.setMetrics(m);
        canvas.setFont(fonts::diagramFont(m.fontPoints));
        rows.setRules(RowMeasure::rulesFor(canvas, defaultSymbols(), lines));
        rows.assign(lines);
        renderer.takeStateOf(canvas, rows, defaultSymbols(), options);
    }
    QImage draw(const QRect &window)
    {
        canvas.setWindow(window);
        renderer.RenderDiagram(canvas, rows, defaultSymbols(), options);
        return canvas.image().convertToFormat(QImage::Format_RGB32);
    }
};

QImage wholeImage(const QList<QByteArray> &lines, const Metrics &m, RenderOptions options = {})
{
    Rendered r;
    renderInto(r, lines, m, options);
    return r.canvas.image().convertToFormat(QImage::Format_RGB32);
}

// Drawing calls in no particular order of rows: strokes low down before those above them, tall
// dotted lines, text over them, a filled rectangle over both and a long diagonal.
void scrambledDrawing(RasterCanvas &c)
{
    const int w = c.Width(), h = c.Height();
    c.BrushColor = White;
    c.Pen = {White, PenStyle::Solid};
    c.Rectangle(c.ClipRect());
    const int rows[] = {7, 1, h / 3, h / 2, h - 40, 2 * h / 3, h - 3, h - 1};
    int k = 0;
    for (const int y : rows) {
        c.Pen = {Black, PenStyle::Solid};
        c.MoveTo(1, y);
        c.LineTo(w - 2, y);
        c.LineTo(w - 2, std::max(0, y - 20));
        c.MoveTo(3 + k, y);
        c.LineTo(13 + k, y - 28);
        c.Pen = {Grey, PenStyle::Dot};
        c.MoveTo(5 + 3 * k, 5 + k);
        c.LineTo(5 + 3 * k, h - 2 - k);
        c.TextOut(2 + 2 * k, y - 8, k % 2 ? "b" : "Wg");
        ++k;
    }
    c.BrushColor = qRgb(90, 90, 90);
    c.Pen = {Black, PenStyle::Solid};
    c.Rectangle(QRect(8, h / 4, w / 2, h / 2));
    c.BrushColor = White;
    c.MoveTo(0, h - 5);
    c.LineTo(w - 1, 4);
    c.TextOut(4, h / 4 + 10, "ok");
}

} // namespace

class TestBands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::ensureLoaded(); }

    // The window holds exactly the whole image's pixels inside it, wherever it lies: at a
    // corner, across band edges, cutting text and slow edges, partly or wholly off the image.
    void windowMatchesWholeImage_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<bool>("doubled");
        QTest::addColumn<bool>("letters");
        QTest::newRow("top left") << 40 << 60 << QRect(0, 0, 300, 200) << false << true;
        QTest::newRow("middle, cutting cells and text") << 40 << 60 << QRect(93, 517, 211, 333) << false << true;
        QTest::newRow("bottom right, partly off") << 40 << 60 << QRect(500, 1300, 900, 900) << false << true;
        QTest::newRow("one pixel") << 40 << 60 << QRect(137, 701, 1, 1) << false << true;
        QTest::newRow("wholly off") << 10 << 20 << QRect(5000, 5000, 100, 100) << false << true;
        QTest::newRow("larger than the image") << 10 << 20 << QRect(-50, -50, 4000, 4000) << false << true;
        // Tall and wide enough that the whole image is drawn band by band as well.
        QTest::newRow("large image, middle") << 400 << 300 << QRect(1000, 7000, 700, 400) << false << true;
        QTest::newRow("export metrics") << 30 << 50 << QRect(200, 900, 640, 300) << true << true;
        // Strokes after an unlettered marker start at its foot, far below their own row.
        QTest::newRow("no letters, top") << 60 << 80 << QRect(0, 0, 900, 150) << false << false;
        QTest::newRow("no letters, middle") << 60 << 80 << QRect(0, 1000, 900, 150) << false << false;
    }
    void windowMatchesWholeImage()
    {
        QFETCH(int, rows);
        QFETCH(int, cells);
        QFETCH(QRect, window);
        QFETCH(bool, doubled);
        QFETCH(bool, letters);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const RenderOptions options{true, letters};
        const QList<QByteArray> lines = mixedDocument(rows, cells);
        const QImage whole = wholeImage(lines, m, options);

        Rendered view;
        view.canvas.setWindow(window);
        renderInto(view, lines, m, options);
        const QRect inside = window & whole.rect();
        QCOMPARE(view.canvas.Width(), whole.width());
        QCOMPARE(view.canvas.Height(), whole.height());
        if (inside.isEmpty()) {
            QVERIFY(view.canvas.image().isNull());
        } else {
            QCOMPARE(view.canvas.window(), inside);
            QCOMPARE(view.canvas.image().convertToFormat(QImage::Format_RGB32), whole.copy(inside));
        }
        // The render state is that of the whole image.
        Rendered full;
        renderInto(full, lines, m, options);
        QCOMPARE(view.renderer.result().markerLetter, full.renderer.result().markerLetter);
        QCOMPARE(view.renderer.result().inBus, full.renderer.result().inBus);

        // From kept rows, which draw only the rows near the window: the same pixels and state.
        Rendered kept;
        kept.canvas.setWindow(window);
        renderKept(kept, lines, m, options);
        QCOMPARE(kept.canvas.Width(), whole.width());
        QCOMPARE(kept.canvas.Height(), whole.height());
        if (inside.isEmpty())
            QVERIFY(kept.canvas.image().isNull());
        else
            QCOMPARE(kept.canvas.image().convertToFormat(QImage::Format_RGB32), whole.copy(inside));
        QCOMPARE(kept.renderer.result().markerLetter, full.renderer.result().markerLetter);
        QCOMPARE(kept.renderer.result().inBus, full.renderer.result().inBus);
        QCOMPARE(kept.renderer.result().textHeight, full.renderer.result().textHeight);
        QCOMPARE(kept.renderer.layout().originX(), full.renderer.layout().originX());
        QCOMPARE(kept.renderer.layout().rowCount(), full.renderer.layout().rowCount());
        Rendered keptWhole;
        renderKept(keptWhole, lines, m, options);
        QCOMPARE(keptWhole.canvas.image().convertToFormat(QImage::Format_RGB32), whole);
    }

    // The buffer is kept while the window keeps its size; moving the window redraws it fully.
    void windowMovesAndKeepsItsBuffer()
    {
        const QList<QByteArray> lines = mixedDocument(40, 60);
        const QImage whole = wholeImage(lines, ScreenMetrics);
        Rendered view;
        view.canvas.setWindow({0, 0, 300, 200});
        renderInto(view, lines, ScreenMetrics);
        const uchar *buffer = view.canvas.image().constBits();
        for (const QPoint at : {QPoint(0, 600), QPoint(250, 1100), QPoint(0, 0)}) {
            view.canvas.setWindow({at, QSize(300, 200)});
            view.renderer.RenderDiagram(view.canvas, lines, defaultSymbols(), {});
            QCOMPARE(view.canvas.image().constBits(), buffer);
            QCOMPARE(view.canvas.image().convertToFormat(QImage::Format_RGB32), whole.copy({at, QSize(300, 200)}));
        }
        // Back to the whole image.
        view.canvas.setWholeImage();
        view.renderer.RenderDiagram(view.canvas, lines, defaultSymbols(), {});
        QCOMPARE(view.canvas.image().convertToFormat(QImage::Format_RGB32), whole);
    }

    // A batch drawn at once keeps the order of the calls whatever rows they touch: the pixels are
    // those of the same calls each drawn as it comes.
    void batchMatchesCallByCall_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("one strip") << 60 << 90;
        QTest::newRow("narrow and tall") << 40 << 9000;
        QTest::newRow("wide") << 1500 << 700;
    }
    void batchMatchesCallByCall()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        RasterCanvas batched, single;
        for (RasterCanvas *c : {&batched, &single}) {
            c->setFont(fonts::diagramFont(8));
            c->setSize(width, height);
        }
        batched.beginBatch();
        scrambledDrawing(batched);
        batched.endBatch();
        scrambledDrawing(single);
        QCOMPARE(batched.image(), single.image());
    }

    // The streamed files: BMP byte for byte as from the whole image, PNG with the same pixels.
    void streamedFilesMatchWholeImage_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("doubled");
        for (const auto &[name, format] : {std::pair{"bmp", ImageFormat::Bmp}, std::pair{"png", ImageFormat::Png}}) {
            QTest::addRow("%s, small", name) << int(format) << 3 << false;
            QTest::addRow("%s, many bands", name) << int(format) << 150 << false;
            QTest::addRow("%s, export metrics", name) << int(format) << 60 << true;
        }
    }
    void streamedFilesMatchWholeImage()
    {
        QFETCH(int, format);
        QFETCH(int, rows);
        QFETCH(bool, doubled);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const QList<QByteArray> lines = mixedDocument(rows, 128);
        const QImage whole = wholeImage(lines, m);
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        writeDiagramImage(out, ImageFormat(format), lines, defaultSymbols(), {}, m);
        if (ImageFormat(format) == ImageFormat::Bmp)
            QVERIFY(bytes == bmpOf(whole));
        const QImage decoded = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(decoded, whole);
        QCOMPARE(renderToImageFile(ImageFormat(format), lines, defaultSymbols(), {}, m), bytes);
    }

    // A picture drawn a window of rows at a time from its measure, as the file exports draw it:
    // windows of any height, with and without letters and ruler, give the whole image's files.
    void exportWindowsMatchWholeImage_data()
    {
        QTest::addColumn<int>("windowRows");
        QTest::addColumn<bool>("letters");
        QTest::addColumn<bool>("ruler");
        QTest::addColumn<bool>("doubled");
        QTest::newRow("one row a window") << 1 << true << true << false;
        QTest::newRow("windows cutting rows") << 13 << true << true << false;
        QTest::newRow("export metrics") << 97 << true << true << true;
        QTest::newRow("no ruler, windows of the ruler's height") << 4 << true << false << false;
        // Strokes after an unlettered marker reach up from the foot into every window above it.
        QTest::newRow("no letters") << 13 << false << true << false;
        QTest::newRow("no letters, export metrics") << 61 << false << true << true;
        QTest::newRow("one window") << 100000 << true << true << false;
    }
    void exportWindowsMatchWholeImage()
    {
        QFETCH(int, windowRows);
        QFETCH(bool, letters);
        QFETCH(bool, ruler);
        QFETCH(bool, doubled);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const RenderOptions options{ruler, letters};
        // Rows past the drawn cells, buses left open across rows, empty rows and comment lines.
        QList<QByteArray> lines = mixedDocument(45, 150);
        lines.insert(5, "EMPTY=");
        lines.insert(9, "|=|[open*");
        lines.insert(20, "=W]__|~~");
        const QImage whole = wholeImage(lines, m, options);

        DiagramRenderer renderer(m);
        RasterCanvas canvas;
        canvas.setFont(fonts::diagramFont(m.fontPoints));
        RowMeasure rows;
        rows.setRules(RowMeasure::rulesFor(canvas, defaultSymbols(), lines));
        rows.assign(lines);
        QCOMPARE(renderer.takeStateOf(canvas, rows, defaultSymbols(), options).imageSize(), whole.size());
        QList<int> tops;
        const imagefile::DrawRows draw = [&](int top, int count) -> const QImage & {
            tops << top;
            canvas.setWindow(QRect(0, top, whole.width(), count));
            renderer.RenderDiagram(canvas, rows, defaultSymbols(), options);
            return canvas.image();
        };
        QByteArray bmp, png;
        QBuffer bmpOut(&bmp), pngOut(&png);
        bmpOut.open(QIODevice::WriteOnly);
        pngOut.open(QIODevice::WriteOnly);
        imagefile::writeBmp(bmpOut, whole.width(), whole.height(), windowRows, draw);
        QCOMPARE(tops.size(), (whole.height() + windowRows - 1) / windowRows);
        QVERIFY(bmp == bmpOf(whole));
        imagefile::writePng(pngOut, whole.width(), whole.height(), windowRows, true, draw);
        QVERIFY(png == pngOf(whole));
    }

    // Without letters every stroke after a marker reaches up from the picture's foot through the
    // windows below its row; the windows draw what those strokes leave there without passing the
    // rows again. Each kind of cell after a marker, slow edges two cells wide, markers later in
    // the same columns (which cover the strokes before them but at the foot), adjacent markers,
    // and dense random markers, in windows of many heights at both metrics: the whole image's
    // pixels, and the whole render's state after each window.
    void unletteredStrokesReachEveryWindow_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<int>("windowRows");
        QTest::addColumn<int>("cellWidth");
        QTest::addColumn<int>("rowHeight");
        QList<QByteArray> kinds;
        const QByteArray after = "-:/\\~_<>*[]|xW";
        for (int r = 0; r < 40; ++r) {
            QByteArray data = "~~__~~__~~__~~__~~__";
            const int at = 2 + r % 5;
            data[at] = '|';
            data[at + 1] = after[r % after.size()];
            if (r % 3 == 0)
                data[at + 3] = '|';
            if (r % 4 == 1)
                data.replace(at + 5, 3, "|/|");
            kinds << "K" + QByteArray::number(r) + "=" + data;
            if (r % 6 == 5)
                kinds << "EMPTY="
                      << "a comment line";
        }
        // A long tail, so that even a slow edge's last column reaches windows below its row.
        for (int r = 0; r < 150; ++r)
            kinds << "T=~_~_~_~_~_~_~_~_~_";
        QList<QByteArray> dense;
        unsigned state = 11;
        for (int r = 0; r < 120; ++r) {
            QByteArray data;
            for (int k = 0; k < 24; ++k) {
                state = state * 1103515245u + 12345u;
                data += "|~_/\\-:<|"[(state >> 16) % 10];
            }
            dense << "D=" + data;
        }
        // More rows than a chunk of kept rows holds, so that the strokes come from several.
        QList<QByteArray> tall;
        for (int r = 0; r < 1300; ++r)
            tall << (r % 97 == 0 ? "L=~|/|\\_~|~" : r % 5 == 0 ? "L=__~~|_~~" : "L=~_~_~_~_");
        QTest::newRow("each kind after a marker") << kinds << 9 << 10 << 28;
        QTest::newRow("each kind, export metrics") << kinds << 23 << 20 << 56;
        QTest::newRow("each kind, one row a window") << kinds << 1 << 10 << 28;
        QTest::newRow("dense markers") << dense << 31 << 10 << 28;
        QTest::newRow("dense markers, export metrics") << dense << 200 << 20 << 56;
        QTest::newRow("several chunks") << tall << 251 << 10 << 28;
        // Rows too low for the strokes to be worked out: the rows above are passed again.
        QTest::newRow("each kind, wide cells in low rows") << kinds << 17 << 20 << 28;
    }
    void unletteredStrokesReachEveryWindow()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(int, windowRows);
        QFETCH(int, cellWidth);
        QFETCH(int, rowHeight);
        const Metrics m{cellWidth, rowHeight, rowHeight > 28 ? 10 : 8};
        const RenderOptions options{true, false};
        Rendered whole;
        renderInto(whole, lines, m, options);
        const QImage expected = whole.canvas.image().convertToFormat(QImage::Format_RGB32);

        Windowed w(lines, m, options);
        for (int top = 0; top < expected.height(); top += windowRows) {
            const QRect window(0, top, expected.width(), std::min(windowRows, expected.height() - top));
            QVERIFY2(w.draw(window) == expected.copy(window), qPrintable(QStringLiteral("window at row %1").arg(top)));
            QCOMPARE(w.renderer.result().inBus, whole.renderer.result().inBus);
            QCOMPARE(w.renderer.result().markerLetter, whole.renderer.result().markerLetter);
            QCOMPARE(w.renderer.result().imageHeight, whole.renderer.result().imageHeight);
        }
    }

    // A window slid down the picture a few pixels at a time, as the view scrolls: every row it
    // keeps, and each row just above and below it, hands on what it should. Each row's markers
    // are in cells of their own, so that a marker line crossing the window comes from one row
    // alone and a row counted one off misses it or adds one.
    void slidingViewMatchesWholeImage_data()
    {
        QTest::addColumn<bool>("letters");
        QTest::addColumn<bool>("doubled");
        QTest::addColumn<int>("height");
        QTest::newRow("letters, one pixel row") << true << false << 1;
        QTest::newRow("letters, a row's height") << true << false << 30;
        QTest::newRow("no letters, one pixel row") << false << false << 1;
        QTest::newRow("no letters, a few rows") << false << false << 90;
        QTest::newRow("no letters, export metrics") << false << true << 57;
    }
    void slidingViewMatchesWholeImage()
    {
        QFETCH(bool, letters);
        QFETCH(bool, doubled);
        QFETCH(int, height);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const RenderOptions options{true, letters};
        const QByteArray after = "~_/\\-:<[";
        QList<QByteArray> lines;
        for (int r = 0; r < 30; ++r) {
            QByteArray data(100, r % 2 ? '~' : '_');
            data[2 + 3 * r] = '|';
            data[3 + 3 * r] = after[r % after.size()];
            lines << "M" + QByteArray::number(r) + "=" + data;
            if (r % 8 == 7)
                lines << "a comment line";
        }
        // The strokes from a marker line's foot start above the captions.
        lines << "@title Sliding"
              << "@caption under it"
              << "@caption and under that";
        const QImage whole = wholeImage(lines, m, options);
        Rendered full;
        renderInto(full, lines, m, options);
        Windowed view(lines, m, options);
        for (int top = -height + 1; top < whole.height(); top += 5) {
            const QRect window(0, top, whole.width(), height);
            QVERIFY2(view.draw(window) == whole.copy(window & whole.rect()),
                     qPrintable(QStringLiteral("window at row %1").arg(top)));
            QCOMPARE(view.renderer.result().markerLetter, full.renderer.result().markerLetter);
            QCOMPARE(view.renderer.result().inBus, full.renderer.result().inBus);
        }
    }

    // A measure with the advances of its labels' bytes only, as an export's, measures a label
    // edited in with other bytes by all of them: the whole render's size and pixels.
    void labelEditedInIsMeasured()
    {
        QList<QByteArray> lines = mixedDocument(12, 30);
        Windowed view(lines, ScreenMetrics, {});
        lines[3] = "WIDE @ LABEL" + lines[3].mid(lines[3].indexOf('='));
        view.rows.replace(3, 1, {lines[3]});
        const QImage whole = wholeImage(lines, ScreenMetrics);
        QCOMPARE(view.draw(QRect(0, 0, 4000, 4000)), whole);
    }

    // A row edited into an annotation line and back, as the view's kept rows take it line by
    // line: the rows below move up and down with it, and the markers and bus it held go.
    void rowEditedIntoAnnotation()
    {
        QList<QByteArray> lines = mixedDocument(40, 60);
        lines.insert(2, "M=|[|*");
        Windowed view(lines, ScreenMetrics, {false, false});
        for (const QByteArray &edit : {QByteArray("@nodes M=|[|*"), QByteArray("@nodesM=|[|*"), QByteArray("M=|[|*")}) {
            lines[2] = edit;
            view.rows.replace(2, 1, {edit});
            const QImage whole = wholeImage(lines, ScreenMetrics, {false, false});
            QCOMPARE(view.draw(QRect(0, 0, 4000, 4000)), whole);
            QCOMPARE(view.draw(QRect(0, 300, 4000, 200)), whole.copy(QRect(0, 300, 4000, 200) & whole.rect()));
        }
    }

    // Rows with the lines that belong to them, some across the edge of the kept rows' chunks (512
    // lines) from their row, with comments and titles between: every window and an edit of those
    // lines alone draw what the whole render draws.
    void notedRowsMatchWholeImage_data()
    {
        QTest::addColumn<bool>("doubled");
        QTest::addColumn<bool>("letters");
        QTest::newRow("screen") << false << true;
        QTest::newRow("export, no letters") << true << false;
    }
    void notedRowsMatchWholeImage()
    {
        QFETCH(bool, doubled);
        QFETCH(bool, letters);
        const Metrics m = doubled ? ExportMetrics : ScreenMetrics;
        const RenderOptions options{true, letters};
        static const char *const kNotes[] = {
            "@fill    3 x 5 9 7",       "@data    A[7:0] \"a long label that does not fit\" =|[ \"\"",
            "@label  R=\"wide\" label", "@notches   ^   ^",
            "@weak     ^^^^",           "@heads  ^ ^ ^ ^ ^",
        };
        QList<QByteArray> lines;
        for (int r = 0; lines.size() < 1100; ++r) {
            lines << (r % 5 == 0 ? QByteArray("        = |     |") : QByteArray())
                  << "ROW" + QByteArray::number(r).rightJustified(4, '0') + " =~_~[A0*B1*C2*D3*E]~_<x>~__~~"
                         + (r % 2 ? "" : "*Z]");
            lines.removeAll(QByteArray());
            for (int n = 0; n < r % 4 + 1; ++n)
                lines << kNotes[(r + n) % 6];
            // The lines of the rows at the chunks' edges lie in the next chunk, past a comment.
            if (lines.size() % 512 > 505)
                lines << "a comment"
                      << "@title between";
        }
        QImage whole = wholeImage(lines, m, options);
        Windowed view(lines, m, options);
        QCOMPARE(view.draw(QRect(0, 0, whole.width(), whole.height())), whole);
        for (int top = 0; top < whole.height(); top += whole.height() / 37) {
            const QRect window(0, top, whole.width(), 97);
            QVERIFY2(view.draw(window) == whole.copy(window & whole.rect()),
                     qPrintable(QStringLiteral("window at row %1").arg(top)));
        }
        // The first row's lines edited: its fills and label change, the rows around stay.
        const int at = int(lines.indexOf(QByteArray(kNotes[0])));
        QVERIFY(at > 0);
        lines[at] = "@fill 8 8 8";
        lines.insert(at, "@label A much wider label than any row's");
        view.rows.replace(at, 1, {lines[at], lines[at + 1]});
        whole = wholeImage(lines, m, options);
        QCOMPARE(view.draw(QRect(0, 0, whole.width(), 200)), whole.copy(QRect(0, 0, whole.width(), 200)));
    }

    // Too large for the format: refused before anything is drawn, with the limit and the formats
    // that hold the picture.
    void tooLargeIsRefusedUpFront()
    {
        const QList<QByteArray> lines(40000, "S=~_~_~_~_~_~_~_~_");
        const QString bmp = QStringLiteral("The picture is 369 by 2,800,028 pixels, 3,102,431,078 bytes as a BMP; BMP "
                                           "holds at most 2,147,483,647 bytes: export as SVG or PDF");
        const QString png = QStringLiteral(
            "The picture is 2,800,028 pixels high; PNG holds at most 1,000,000 pixels a side: export as SVG or PDF");
        for (const ImageFormat format : {ImageFormat::Bmp, ImageFormat::Png}) {
            LimitedDevice device(1 << 30);
            try {
                writeDiagramImage(device, format, lines, defaultSymbols(), {}, ExportMetrics);
                QFAIL("no error");
            } catch (const VelquorError &e) {
                QCOMPARE(e.message(), format == ImageFormat::Bmp ? bmp : png);
            }
            QCOMPARE(device.pos(), 0);
        }
    }

    // A device that fails part-way: "Stream write error", whichever band it is at.
    void streamedWriteFails_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<qint64>("capacity");
        QTest::newRow("bmp, at the headers") << int(ImageFormat::Bmp) << qint64(10);
        QTest::newRow("bmp, in the pixels") << int(ImageFormat::Bmp) << qint64(300000);
        QTest::newRow("png, in the pixels") << int(ImageFormat::Png) << qint64(2000);
    }
    void streamedWriteFails()
    {
        QFETCH(int, format);
        QFETCH(qint64, capacity);
        LimitedDevice device(capacity);
        try {
            writeDiagramImage(device, ImageFormat(format), mixedDocument(150, 128), defaultSymbols(), {},
                              ScreenMetrics);
            QFAIL("no error");
        } catch (const VelquorError &e) {
            QCOMPARE(e.message(), QStringLiteral("Stream write error"));
        }
    }
};

QTEST_MAIN(TestBands)
#include "tst_bands.moc"
