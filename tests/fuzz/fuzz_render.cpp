// Fuzzes RenderDiagram: any bytes as a document, under any symbol table, at both metrics. A
// reused canvas and renderer must draw what fresh ones draw, a render held back and drawn band
// by band what one drawn call by call gives, windows drawn from kept rows (an export's bands,
// a view scrolled down the picture) what the whole render gives there, and the only error is
// the program's own.
#include "base/error.h"
#include "canvas/fonts.h"
#include "files/diagramexport.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"
#include "vector/vectorcanvas.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Forwards every drawing call at once and never batches, so the raster backend draws each call
// as it comes, through the renderer's general canvas path.
class Unbatched final : public Canvas
{
public:
    explicit Unbatched(RasterCanvas &inner) : m_inner(inner) {}
    void setSize(int width, int height) override
    {
        m_inner.setSize(width, height);
        m_width = width;
        m_height = height;
    }
    void LineTo(int x, int y) override
    {
        sync();
        m_inner.LineTo(x, y);
        m_pos = m_inner.PenPos();
    }
    void TextOut(int x, int y, QByteArrayView text) override
    {
        sync();
        m_inner.TextOut(x, y, text);
        m_pos = m_inner.PenPos();
    }
    void Rectangle(const QRect &r) override
    {
        sync();
        m_inner.Rectangle(r);
        m_pos = m_inner.PenPos();
    }
    void Polygon(const QPoint *points, int count) override
    {
        sync();
        m_inner.Polygon(points, count);
    }
    void TextOutClipped(int x, int y, QByteArrayView text, int clipLeft, int clipRight) override
    {
        sync();
        m_inner.TextOutClipped(x, y, text, clipLeft, clipRight);
        m_pos = m_inner.PenPos();
    }

protected:
    void fontChanged() override { m_inner.setFont(font()); }

private:
    void sync()
    {
        m_inner.Pen = Pen;
        m_inner.BrushColor = BrushColor;
        m_inner.FontColor = FontColor;
        m_inner.MoveTo(m_pos.x(), m_pos.y());
    }
    RasterCanvas &m_inner;
};

struct Case
{
    SymbolTable symbols;
    RenderOptions options;
    Metrics metrics = ScreenMetrics;
    QList<QByteArray> first, second; // the reused canvas draws first, then second
};

// Byte 0: flags (1 export metrics, 2 ruler, 4 letters, 0x38 tall); bytes 1-26: the table, a (set?, character) pair per
// role; the rest: two documents, split in the middle.
Case parse(QByteArrayView in)
{
    Case c;
    const unsigned char flags = in.isEmpty() ? 0 : uchar(in[0]);
    in = in.sliced(std::min<qsizetype>(1, in.size()));
    c.metrics = flags & 1 ? ExportMetrics : ScreenMetrics;
    c.options = {bool(flags & 2), bool(flags & 4)};
    for (int i = 0; i < RoleCount; ++i) {
        if (in.size() < 2)
            break;
        if (uchar(in[0]) & 1)
            c.symbols.set(Role(i), in.sliced(1, 1));
        in = in.sliced(2);
    }
    const qsizetype half = in.size() / 2;
    c.first = splitLines(in.first(half));
    c.second = splitLines(in.sliced(half));
    if ((flags & 0x38) == 0x38) { // one input in eight: these are slow
        // Tall and wide enough that the raster canvas holds the drawing back and bands it.
        QList<QByteArray> tall{"W=" + QByteArray(MaxDrawnCells, '~')};
        while (!c.second.isEmpty() && tall.size() < 100)
            tall += c.second;
        c.second = tall;
        c.metrics = ScreenMetrics;
    }
    return c;
}

struct Result
{
    bool failed = false;
    QImage image;
    int width = 0, height = 0;
};

Result render(DiagramRenderer &r, Canvas &canvas, const RasterCanvas &pixels, const Case &c,
              const QList<QByteArray> &lines)
{
    r.setMetrics(c.metrics);
    try {
        r.RenderDiagram(canvas, lines, c.symbols, c.options);
    } catch (const VelquorError &) {
        return {true, {}, r.result().imageWidth, r.result().imageHeight};
    }
    return {false, pixels.image(), r.result().imageWidth, r.result().imageHeight};
}

bool same(const Result &a, const Result &b)
{
    return a.failed == b.failed && a.width == b.width && a.height == b.height && a.image == b.image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit Qt's own statics go first, and a static application would then
    // crash in its destructor.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    fonts::ensureLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Case c = parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QFont font = fonts::diagramFont(c.metrics.fontPoints);

    RasterCanvas fresh;
    fresh.setFont(font);
    DiagramRenderer freshRenderer;
    const Result expected = render(freshRenderer, fresh, fresh, c, c.second);
    // Beyond this the comparisons cost more memory than they find.
    if (qint64(expected.width) * expected.height > qint64(16) << 20)
        return 0;

    RasterCanvas reused;
    reused.setFont(fonts::diagramFont(c.metrics.fontPoints == 8 ? 10 : 8));
    DiagramRenderer reusedRenderer;
    Case other = c;
    other.symbols = SymbolTable::defaults();
    other.options = {!c.options.ruler, !c.options.letters};
    render(reusedRenderer, reused, reused, other, c.first);
    reused.setFont(font);
    if (!same(render(reusedRenderer, reused, reused, c, c.second), expected))
        std::abort();

    RasterCanvas inner;
    Unbatched callByCall(inner);
    callByCall.setFont(font);
    DiagramRenderer plainRenderer;
    if (!same(render(plainRenderer, callByCall, inner, c, c.second), expected))
        std::abort();

    // Drawn a window of rows at a time from its measure, as the file exports draw it, in windows
    // of a height the input picks: the same pixels, window by window.
    if (!expected.failed) {
        DiagramRenderer windowRenderer(c.metrics);
        RasterCanvas window;
        window.setFont(font);
        RowMeasure rows;
        rows.setRules(RowMeasure::rulesFor(window, c.symbols, c.second));
        rows.assign(c.second);
        const RenderResult whole = windowRenderer.takeStateOf(window, rows, c.symbols, c.options);
        if (whole.imageWidth != expected.width || whole.imageHeight != expected.height)
            std::abort();
        const int windowRows = 1 + int(size % 89);
        for (int top = 0; top < expected.height; top += windowRows) {
            const int count = std::min(windowRows, expected.height - top);
            window.setWindow(QRect(0, top, expected.width, count));
            windowRenderer.RenderDiagram(window, rows, c.symbols, c.options);
            if (window.image() != expected.image.copy(0, top, expected.width, count))
                std::abort();
        }
    }

    // The view as the editor draws it: kept rows edited from the first document into this one,
    // on a reused canvas that keeps a window of the picture, scrolled from the top to the foot.
    // The same pixels there, and the state of the whole render.
    if (!expected.failed) {
        DiagramRenderer view(c.metrics);
        RasterCanvas screen;
        screen.setFont(font);
        const int w = 1 + int(size % 701), h = 1 + int(size % 433);
        screen.setWindow(QRect(0, 0, w, h));
        // Advances for the first document's labels only: the second's may need others.
        RowMeasure kept;
        kept.setRules(RowMeasure::rulesFor(screen, other.symbols, c.first));
        kept.assign(c.first);
        try {
            view.RenderDiagram(screen, kept, other.symbols, other.options);
        } catch (const VelquorError &) {}
        kept.replace(0, kept.lineCount(), c.second);
        const int left = int(size % 37) * c.metrics.cellWidth / 3;
        for (int step = 0; step <= 6; ++step) {
            const QRect seen(left, (expected.height - h) * step / 6, w, h);
            screen.setWindow(seen);
            view.RenderDiagram(screen, kept, c.symbols, c.options);
            const QRect inside = seen & QRect(0, 0, expected.width, expected.height);
            if (inside.isEmpty() ? !screen.image().isNull() : screen.image() != expected.image.copy(inside))
                std::abort();
            if (view.result().inBus != freshRenderer.result().inBus
                || view.result().markerLetter != freshRenderer.result().markerLetter)
                std::abort();
        }
    }

    VectorCanvas vector;
    vector.setFont(font);
    DiagramRenderer vectorRenderer;
    const Result recorded = render(vectorRenderer, vector, fresh, c, c.second);
    if (recorded.failed != expected.failed || recorded.width != expected.width || recorded.height != expected.height)
        std::abort();
    return 0;
}
