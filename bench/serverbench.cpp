// What a render worker of velquor-render --serve does for one request, on 1 to N threads at once:
// BM_Draw/<format>/threads:<n> draws a small WaveJSON diagram each time with a different label,
// so the figure per thread shows whether the workers scale with the cores or share a lock.
// BM_DecodeSource is the event thread's share of a GET: the base64 and the inflate.
#include "benchdocument.h"
#include "server/drawing.h"
#include "server/kroki.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

QByteArray source(int thread, qint64 n)
{
    return "{signal: [{name: 'clk', wave: 'p.......'}, {name: 'req" + QByteArray::number(thread) + '_'
           + QByteArray::number(n)
           + "', wave: '0.1..0..'}, {name: 'data', wave: 'x.3..x..', data: ['D1']}, {name: 'ack', wave: "
             "'0...10..'}]}";
}

void BM_Draw(benchmark::State &state)
{
    const SymbolTable symbols = SymbolTable::defaults();
    const kroki::DrawLimits limits;
    kroki::DiagramRequest request;
    request.type = kroki::DiagramType::WaveDrom;
    request.format = ImageFormat(state.range(0));
    qint64 n = 0;
    for (auto _ : state) {
        request.source = source(state.thread_index(), ++n);
        const kroki::Answer answer = kroki::draw(request, symbols, limits);
        if (answer.status != 200)
            state.SkipWithError("not drawn");
        benchmark::DoNotOptimize(answer.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Draw)
    ->ArgName("format")
    ->Arg(int(ImageFormat::Svg))
    ->Arg(int(ImageFormat::Png))
    ->ThreadRange(1, int(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime();

void BM_DecodeSource(benchmark::State &state)
{
    const QByteArray encoded = kroki::encodeSource(source(0, 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(kroki::decodeSource(encoded, 1 << 20).data());
}
BENCHMARK(BM_DecodeSource);

} // namespace

int main(int argc, char **argv)
{
    // As the service runs.
    kroki::keepBuffersInHeap();
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
