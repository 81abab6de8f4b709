// Measures RenderDiagram into a reused RasterCanvas (as the editor re-renders on every keystroke),
// against the floor of merely clearing an image of the same size, so the two can be compared
// within one run: BM_Render/<rows> vs BM_Clear/<rows>, BM_RenderExport/50 vs BM_ClearExport/50.
// BM_Export<format>/<rows> writes the picture as a file would get it, streamed, to a device that
// drops the bytes, beside BM_Render/<rows>; BM_RenderWindow/<rows> draws only a view's part;
// BM_ExportWindows/rows:<rows>/letters:<0|1> draws an export's windows, without the encoder;
// BM_ViewAtFoot/rows:<rows>/letters:<0|1> the view at the foot of rows that all hold markers.
// BM_CatSvg/<rows> reads the SVG BM_ExportSvg/<rows> writes as cat does: the floor of its bytes,
// beside the export in one run.
#include "benchdocument.h"
#include "canvas/fonts.h"
#include "files/diagramexport.h"
#include "language/symbols.h"
#include "layout/renderer.h"
#include "raster/rastercanvas.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QTemporaryFile>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Setup
{
    QList<QByteArray> lines;
    SymbolTable symbols = SymbolTable::defaults();
    DiagramRenderer renderer;
    RasterCanvas canvas;

    Setup(int rows, const Metrics &metrics) : lines(bench::makeDocument(rows))
    {
        renderer.setMetrics(metrics);
        canvas.setFont(fonts::diagramFont(metrics.fontPoints));
    }
    void render() { renderer.RenderDiagram(canvas, lines, symbols, RenderOptions{}); }
};

void renderCase(benchmark::State &state, const Metrics &metrics)
{
    Setup s(int(state.range(0)), metrics);
    s.render(); // glyphs and the bitmap exist before timing, as in a running editor
    for (auto _ : state) {
        s.render();
        benchmark::DoNotOptimize(s.canvas.image().constBits());
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(s.canvas.Width()) * s.canvas.Height();
}

void clearCase(benchmark::State &state, const Metrics &metrics)
{
    Setup s(int(state.range(0)), metrics);
    s.render();
    QImage image(s.canvas.Width(), s.canvas.Height(), QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255)); // its pages are mapped before timing, like the reused bitmap's
    for (auto _ : state) {
        image.fill(qRgb(255, 255, 255));
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(image.width()) * image.height();
}

// Takes every byte and keeps none, counting them.
class NullDevice : public QIODevice
{
public:
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        written += len;
        return len;
    }
};

// What `cat FILE >/dev/null` does with the SVG BM_ExportSvg/<rows> writes, without starting a
// process: read from the page cache in blocks of 128 KiB and written to /dev/null.
void BM_CatSvg(benchmark::State &state)
{
    const QList<QByteArray> lines = bench::makeDocument(int(state.range(0)));
    QTemporaryFile file;
    if (!file.open()
        || file.write(
               renderToImageFile(ImageFormat::Svg, lines, SymbolTable::defaults(), RenderOptions{}, ScreenMetrics))
               <= 0
        || !file.flush()) {
        state.SkipWithError("cannot write the SVG");
        return;
    }
    const int in = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    std::vector<char> block(size_t(128) << 10);
    qint64 bytes = 0;
    for (auto _ : state) {
        ::lseek(in, 0, SEEK_SET);
        bytes = 0;
        for (ssize_t got; (got = ::read(in, block.data(), block.size())) > 0; bytes += got)
            if (::write(out, block.data(), size_t(got)) != got)
                state.SkipWithError("cannot write to /dev/null");
    }
    ::close(in);
    ::close(out);
    state.counters["bytes"] = double(bytes);
}

void exportCase(benchmark::State &state, ImageFormat format)
{
    const QList<QByteArray> lines = bench::makeDocument(int(state.range(0)));
    const SymbolTable symbols = SymbolTable::defaults();
    qint64 bytes = 0;
    for (auto _ : state) {
        NullDevice out;
        writeDiagramImage(out, format, lines, symbols, RenderOptions{}, ScreenMetrics);
        bytes = out.written;
    }
    state.counters["bytes"] = double(bytes);
}

// What the editor draws on a key: a view of 640 x 400 pixels, a third of the way down.
void BM_RenderWindow(benchmark::State &state)
{
    Setup s(int(state.range(0)), ScreenMetrics);
    const int rowPitch = ScreenMetrics.rowHeight + ScreenMetrics.rowHeight / 4;
    s.canvas.setWindow(QRect(0, int(state.range(0)) * rowPitch / 3, 640, 400));
    s.render();
    for (auto _ : state) {
        s.render();
        benchmark::DoNotOptimize(s.canvas.image().constBits());
        benchmark::ClobberMemory();
    }
}

// The editor's view at the foot of a document whose every row holds markers, from its kept rows,
// with marker letters (1) and without (0): what the rows above hand on comes from the measure,
// so it should cost the same at any length.
void BM_ViewAtFoot(benchmark::State &state)
{
    QList<QByteArray> lines = bench::makeDocument(int(state.range(0)));
    for (QByteArray &line : lines) {
        const qsizetype data = line.indexOf('=') + 1;
        line[data + 20] = '|';
        line[data + 75] = '|';
    }
    RowMeasure rows;
    rows.assign(lines);
    DiagramRenderer renderer(ScreenMetrics);
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(ScreenMetrics.fontPoints));
    const RenderOptions options{true, state.range(1) != 0};
    const SymbolTable symbols = SymbolTable::defaults();
    const int rowPitch = ScreenMetrics.rowHeight + ScreenMetrics.rowHeight / 4;
    canvas.setWindow(QRect(0, int(state.range(0)) * rowPitch - 400, 640, 400 + 128));
    renderer.RenderDiagram(canvas, rows, symbols, options);
    for (auto _ : state) {
        renderer.RenderDiagram(canvas, rows, symbols, options);
        benchmark::DoNotOptimize(canvas.image().constBits());
        benchmark::ClobberMemory();
    }
}

// Every window of a BMP or PNG export drawn from its measure, without the encoder, with marker
// letters (1) and without (0), at growing heights: each row should cost the same at any height.
// The rows are cut to 40 cells, which keeps most markers and makes 100,000 rows a few seconds.
void BM_ExportWindows(benchmark::State &state)
{
    QList<QByteArray> lines = bench::makeDocument(int(state.range(0)));
    for (QByteArray &line : lines)
        line.truncate(line.indexOf('=') + 1 + 40);
    const SymbolTable symbols = SymbolTable::defaults();
    const RenderOptions options{true, state.range(1) != 0};
    DiagramRenderer renderer(ScreenMetrics);
    RasterCanvas canvas;
    canvas.setFont(fonts::diagramFont(ScreenMetrics.fontPoints));
    for (auto _ : state) {
        RowMeasure rows;
        rows.setRules(RowMeasure::rulesFor(canvas, symbols, lines));
        rows.assign(lines);
        const RenderResult picture = renderer.takeStateOf(canvas, rows, symbols, options);
        const int width = picture.imageWidth, height = picture.imageHeight;
        const int windowRows = std::max(1, (4 << 20) / (width * 4)); // as the exports take them
        for (int top = 0; top < height; top += windowRows) {
            canvas.setWindow(QRect(0, top, width, std::min(windowRows, height - top)));
            renderer.RenderDiagram(canvas, rows, symbols, options);
            benchmark::DoNotOptimize(canvas.image().constBits());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0)); // rows a second
}

void BM_ExportBmp(benchmark::State &state) { exportCase(state, ImageFormat::Bmp); }
void BM_ExportPng(benchmark::State &state) { exportCase(state, ImageFormat::Png); }
void BM_ExportSvg(benchmark::State &state) { exportCase(state, ImageFormat::Svg); }
void BM_ExportPdf(benchmark::State &state) { exportCase(state, ImageFormat::Pdf); }

void BM_Render(benchmark::State &state) { renderCase(state, ScreenMetrics); }
void BM_Clear(benchmark::State &state) { clearCase(state, ScreenMetrics); }
void BM_RenderExport(benchmark::State &state) { renderCase(state, ExportMetrics); }
void BM_ClearExport(benchmark::State &state) { clearCase(state, ExportMetrics); }

BENCHMARK(BM_Render)->Arg(10)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Clear)->Arg(10)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderWindow)->Arg(50)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewAtFoot)
    ->ArgsProduct({{1000, 20000}, {1, 0}})
    ->ArgNames({"rows", "letters"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportWindows)
    ->ArgsProduct({{1000, 10000, 100000}, {1, 0}})
    ->ArgNames({"rows", "letters"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportBmp)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportPng)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportSvg)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatSvg)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportPdf)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderExport)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearExport)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) { return bench::runBenchmarks<QGuiApplication>(argc, argv); }
