// Program start as a process: Quillon started on a copy of the demo
// installation (offscreen), timed from the start of the process to the end
// of its grid's first paint, beside the floor: a minimal Qt widget program
// started the same way.  The two are started in turn, so a change of the
// machine's load falls on both.

#include "bench/benchgoal.h"
#include "testsupport/testsupport.h"
#include "ui/firstpaintexit.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The program within 1.5 times the floor.
constexpr double kStartRatioGoal = 1.5;
constexpr int kRuns = 10;

// Milliseconds from the process start to the first paint, or -1.
double startOnce(const QString &program, const QString &dir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLON_FIRST_PAINT_EXIT"), QString::number(ui::FirstPaintExit::nowNs()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    const QByteArray out = process.readAllStandardOutput();
    const qsizetype at = out.lastIndexOf("first paint ");
    if (at < 0)
        return -1;
    return out.mid(at + 12).split(' ').value(0).toDouble();
}

struct Figures
{
    std::vector<double> ms;
    double mean() const
    {
        double sum = 0;
        for (double x : ms)
            sum += x;
        return ms.empty() ? 0 : sum / double(ms.size());
    }
    double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void BM_ProgramStartProcess(benchmark::State &state)
{
    const QString demo = qEnvironmentVariable("QUILLON_PROGRAM_DIR", QStringLiteral(QUILLON_BENCH_PROGRAM_DIR));
    const QString floor = QStringLiteral(QUILLON_BENCH_FLOOR);
    QTemporaryDir dir;
    if (!QFile::exists(demo + QStringLiteral("/Quillon"))) {
        state.SkipWithError("Quillon is not built in the program directory");
        return;
    }
    if (!testsupport::copyTree(demo, dir.path())) {
        state.SkipWithError("cannot copy the demo installation");
        return;
    }
    const QString program = dir.filePath(QStringLiteral("Quillon"));
    // One start of each first, not counted: the files are read into the
    // page cache as after any earlier start.
    if (startOnce(floor, dir.path()) < 0 || startOnce(program, dir.path()) < 0) {
        state.SkipWithError("a start failed or printed no time");
        return;
    }
    Figures quillon, bare;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const double f = startOnce(floor, dir.path());
            const double q = startOnce(program, dir.path());
            if (f < 0 || q < 0) {
                state.SkipWithError("a start failed or printed no time");
                return;
            }
            bare.ms.push_back(f);
            quillon.ms.push_back(q);
        }
    }
    const double ratio = quillon.median() / bare.median();
    char text[320];
    std::snprintf(text, sizeof text,
                  "Quillon median %.0f ms (%.0f-%.0f), floor median %.0f ms (%.0f-%.0f), %zu starts each; "
                  "ratio %.2fx, %s",
                  quillon.median(), quillon.min(), quillon.max(), bare.median(), bare.min(), bare.max(),
                  quillon.ms.size(), ratio, benchgoal::atMost(ratio, kStartRatioGoal).c_str());
    state.SetLabel(text);
    state.counters["quillon_ms"] = quillon.median();
    state.counters["floor_ms"] = bare.median();
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_ProgramStartProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
