// Measures reading the thirteen settings from a large settings file: one pass for all keys
// (BM_SettingsOnePass) beside a pass per key (BM_SettingsPassPerKey), the floor of one pass.
#include "language/profile.h"
#include "language/symbols.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace {

// MiB of filler lines in the section, the real keys after them, as a pathological file has.
QByteArray largeSettings(int mib)
{
    QByteArray bytes = "[Key]\r\n";
    const QByteArray filler = "FILLER=0123456789abcdef0123456789abcdef0123456789\r\n";
    while (bytes.size() < qsizetype(mib) << 20)
        bytes += filler;
    for (int i = 0; i < RoleCount; ++i)
        bytes += QByteArray(roleKey(Role(i))) + "=x\r\n";
    return bytes;
}

QList<Profile::Lookup> allKeys()
{
    QList<Profile::Lookup> keys;
    for (int i = 0; i < RoleCount; ++i)
        keys.append(Profile::Lookup{roleKey(Role(i)), "d"});
    return keys;
}

void BM_SettingsOnePass(benchmark::State &state)
{
    const Profile profile = Profile::fromBytes(largeSettings(int(state.range(0))));
    const QList<Profile::Lookup> keys = allKeys();
    for (auto _ : state)
        benchmark::DoNotOptimize(profile.readStrings("Key", keys));
}

void BM_SettingsPassPerKey(benchmark::State &state)
{
    const Profile profile = Profile::fromBytes(largeSettings(int(state.range(0))));
    const QList<Profile::Lookup> keys = allKeys();
    for (auto _ : state)
        for (const Profile::Lookup &k : keys)
            benchmark::DoNotOptimize(profile.readString("Key", k.key, k.def));
}

} // namespace

BENCHMARK(BM_SettingsOnePass)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsPassPerKey)->Arg(16)->Unit(benchmark::kMillisecond);
