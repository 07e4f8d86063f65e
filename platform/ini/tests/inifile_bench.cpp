// Benchmarks of profile-file reads and writes on a settings file of typical
// size.

#include "ini/inifile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// Profile files are re-read on every call; these figures show what one call
// costs on a settings file of typical size.

static void readFromTypicalFile(benchmark::State &state)
{
    QTemporaryDir dir;
    ini::IniFile ini(dir.filePath("bench.ini"));
    for (int s = 0; s < 10; ++s)
        for (int k = 0; k < 20; ++k)
            ini.writeString(QStringLiteral("Section%1").arg(s), QStringLiteral("Key%1").arg(k),
                            QStringLiteral("值 %1").arg(k));
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.readString("Section9", "Key19"));
}
BENCHMARK(readFromTypicalFile);

static void readFromMissingFile(benchmark::State &state)
{
    QTemporaryDir dir;
    ini::IniFile ini(dir.filePath("missing.ini"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.readString("COMMON", "Recent"));
}
BENCHMARK(readFromMissingFile);

static void writeToTypicalFile(benchmark::State &state)
{
    QTemporaryDir dir;
    ini::IniFile ini(dir.filePath("bench.ini"));
    for (int k = 0; k < 100; ++k)
        ini.writeString("COMMON", QStringLiteral("Key%1").arg(k), "x");
    int i = 0;
    for (auto _ : state)
        ini.writeInteger("COMMON", "Key50", ++i);
}
BENCHMARK(writeToTypicalFile);

BENCHMARK_MAIN();
