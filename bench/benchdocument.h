// The documents the benchmarks draw: generated, the same on every machine and run.
#pragma once

#include "language/symbols.h"

#include <QByteArray>
#include <QList>
#include <benchmark/benchmark.h>
#include <cstdint>

namespace bench {

inline constexpr int CellsPerRow = 128;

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
inline QList<QByteArray> makeDocument(int rows)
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
            case 0:
            case 1:
            case 2:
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

// Runs the benchmarks of argv inside a Qt application of type App (fonts need one; no display).
template <typename App>
int runBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
