// Measures RenderDiagram into a reused RasterCanvas (as the editor re-renders on every keystroke),
// against the floor of merely clearing an image of the same size, so the two can be compared
// within one run: BM_Render/<rows> vs BM_Clear/<rows>, BM_RenderExport/50 vs BM_ClearExport/50.
#include "diagramexport.h"
#include "fonts.h"
#include "rastercanvas.h"
#include "renderer.h"
#include "symbols.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int CellsPerRow = 128;

// A fixed-seed generator of our own, so every platform and run draws the same documents.
class Lcg
{
public:
    explicit Lcg(std::uint32_t seed) : m_state(seed) {}
    int below(int n)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return int((m_state >> 8) % std::uint32_t(n));
    }

private:
    std::uint32_t m_state;
};

// Rows of mixed cells: levels and edges, slow edges, tri-state, buses with values, pulses and
// letters, and, as in a real diagram, a couple of markers every few rows rather than everywhere.
QList<QByteArray> makeDocument(int rows)
{
    static const char *const kBusValues[] = {"D0", "D1", "A5", "FF", "B12", "x"};
    Lcg rnd(0x5eed);
    QList<QByteArray> lines;
    lines.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QByteArray line = "SIG" + QByteArray::number(r % 100) + "=";
        QByteArray data;
        while (data.size() < CellsPerRow) {
            switch (rnd.below(10)) {
            case 0: case 1: case 2:
                data += QByteArray(1 + rnd.below(4), '~') + QByteArray(1 + rnd.below(4), '_');
                break;
            case 3:
                data += rnd.below(2) ? "/~~\\__" : "\\__/~~";
                break;
            case 4:
                data += QByteArray(1 + rnd.below(3), '-');
                break;
            case 5: {
                const char *a = kBusValues[rnd.below(6)], *b = kBusValues[rnd.below(6)];
                data += "[" + QByteArray(a) + "*" + b + "]";
                break;
            }
            case 6:
                data += "<" + QByteArray(kBusValues[rnd.below(6)]) + ">";
                break;
            case 7:
                data += "_:_::~";
                break;
            default:
                data += rnd.below(2) ? "_ack_" : "~ok~";
                break;
            }
        }
        data.truncate(CellsPerRow);
        if (r % 4 == 0) {
            data[8 + rnd.below(50)] = '|';
            data[64 + rnd.below(60)] = '|';
        }
        lines.append(line + data);
    }
    return lines;
}

SymbolTable defaultSymbols()
{
    SymbolTable symbols;
    for (int i = 0; i < RoleCount; ++i) {
        const char c = defaultCharacter(Role(i));
        symbols.set(Role(i), QByteArrayView(&c, 1));
    }
    return symbols;
}

struct Setup
{
    QList<QByteArray> lines;
    SymbolTable symbols = defaultSymbols();
    DiagramRenderer renderer;
    RasterCanvas canvas;

    Setup(int rows, const Metrics &metrics) : lines(makeDocument(rows))
    {
        renderer.CellWidth = metrics.cellWidth;
        renderer.RowHeight = metrics.rowHeight;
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

void BM_Render(benchmark::State &state) { renderCase(state, ScreenMetrics); }
void BM_Clear(benchmark::State &state) { clearCase(state, ScreenMetrics); }
void BM_RenderExport(benchmark::State &state) { renderCase(state, ExportMetrics); }
void BM_ClearExport(benchmark::State &state) { clearCase(state, ExportMetrics); }

BENCHMARK(BM_Render)->Arg(10)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Clear)->Arg(10)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderExport)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearExport)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Fonts need a GUI application; no display is needed for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
