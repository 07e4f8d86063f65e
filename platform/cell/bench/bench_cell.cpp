// Workbook files and recalculation on a 20 sheets x 200 rows x 50 columns
// workbook of formulas.
#include "cell/workbook.h"

#include "bench/benchgoal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

using namespace cell;

namespace {

constexpr int Sheets = 20, Rows = 200, Cols = 50;

// Goals: recalculating the 199,000 formulas after an edit within 5 ms; the
// first recalculation of a workbook just opened in a fresh process (parsing
// and planning included) within 100 ms.
constexpr double kRecalcGoalMs = 5.0;
constexpr double kFirstRecalcGoalMs = 100.0;
constexpr int kFirstRecalcProcesses = 5;
// One edit in a big sheet, with its recalculation, within 50 ms.
constexpr double kBigSheetEditGoalMs = 50.0;

// Row 1 holds numbers; every other cell adds the cell above and the first
// cell of its row, so recalculation has long dependency chains.
std::unique_ptr<Workbook> makeWorkbook()
{
    auto wb = std::make_unique<Workbook>();
    wb->setUndoEnabled(false);
    wb->setManualCalc(true);
    wb->insertSheets(1, Sheets - 1);
    for (int s = 0; s < Sheets; ++s) {
        wb->setRowCount(s, Rows + 1);
        wb->setColCount(s, Cols + 1);
        for (int c = 1; c <= Cols; ++c)
            wb->setCellDouble(c, 1, s, c);
        for (int r = 2; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c)
                wb->setFormula(c, r, s,
                               Workbook::cellReference(c, r - 1) + QStringLiteral("+") + Workbook::cellReference(1, r - 1));
    }
    wb->recalcAll();
    wb->setManualCalc(false);
    return wb;
}

Workbook &shared()
{
    static std::unique_ptr<Workbook> wb = makeWorkbook();
    return *wb;
}

void BM_SaveCel(benchmark::State &state)
{
    Workbook &wb = shared();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.cel"));
    for (auto _ : state)
        benchmark::DoNotOptimize(wb.save(path));
}

void BM_OpenCel(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.cel"));
    shared().save(path, QStringLiteral("secret"));
    Workbook wb;
    for (auto _ : state)
        benchmark::DoNotOptimize(wb.open(path, QStringLiteral("secret")));
}

void BM_MemoryImageRoundTrip(benchmark::State &state)
{
    Workbook &wb = shared();
    Workbook copy;
    for (auto _ : state) {
        const QByteArray image = wb.toBytes();
        benchmark::DoNotOptimize(copy.fromBytes(image));
    }
}

void BM_ToBytes(benchmark::State &state)
{
    Workbook &wb = shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(wb.toBytes());
}

void BM_FromBytes(benchmark::State &state)
{
    const QByteArray image = shared().toBytes();
    Workbook copy;
    for (auto _ : state)
        benchmark::DoNotOptimize(copy.fromBytes(image));
}

// Opening a small protected workbook: dominated by the password verifier.
void BM_OpenSmallProtected(benchmark::State &state)
{
    Workbook small;
    small.setCellText(1, 1, 0, QStringLiteral("x"));
    const QByteArray image = small.toBytes(QStringLiteral("secret"));
    Workbook wb;
    for (auto _ : state)
        benchmark::DoNotOptimize(wb.fromBytes(image, QStringLiteral("secret")));
}

// Writing 10,000 numbers one by one (as a unit's figures are loaded), with
// undo and notifications on, then reading them back.
void BM_WriteCells(benchmark::State &state)
{
    for (auto _ : state) {
        Workbook wb;
        wb.setRowCount(0, 201);
        wb.setColCount(0, 51);
        for (int r = 1; r <= 200; ++r)
            for (int c = 1; c <= 50; ++c)
                wb.setCellDouble(c, r, 0, r * c);
        double sum = 0;
        for (int r = 1; r <= 200; ++r)
            for (int c = 1; c <= 50; ++c)
                sum += wb.cellDouble(c, r, 0);
        benchmark::DoNotOptimize(sum);
    }
}

// A recalculation after an edit: before every pass the first input cell of
// every sheet gets a new value, so every one of the 199,000 results changes
// and is written, as after the user changed the figures.
void BM_RecalcAll(benchmark::State &state)
{
    Workbook &wb = shared();
    wb.setManualCalc(true);
    wb.recalcAll(); // builds the recalculation plan once
    benchgoal::GoalTimer goal(state, kRecalcGoalMs);
    double value = 1;
    for (auto _ : state) {
        value += 1;
        for (int s = 0; s < Sheets; ++s)
            wb.setCellDouble(1, 1, s, value);
        goal.start();
        wb.recalcAll();
        goal.stop();
    }
    if (wb.cellDouble(Cols, Rows, Sheets - 1) == 0)
        state.SkipWithError("nothing calculated");
    wb.setManualCalc(false);
    goal.report();
}

// The child process of BM_FirstRecalcAfterOpen: opens the workbook file and
// recalculates it once, and prints both times.
int firstRecalcChild(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    Workbook wb;
    if (!wb.open(path, QStringLiteral("secret")))
        return 2;
    const qint64 openNs = clock.nsecsElapsed();
    clock.restart();
    wb.recalcAll(); // parsing, planning, value grids and every result
    const qint64 recalcNs = clock.nsecsElapsed();
    std::printf("%.3f %.3f %.1f\n", double(openNs) / 1e6, double(recalcNs) / 1e6, wb.cellDouble(Cols, Rows, 0));
    return 0;
}

// The workbook the child of BM_FirstRecalcAfterOpen opens.
void saveFirstRecalcWorkbook(const QString &path)
{
    Workbook &wb = shared();
    wb.setCellDouble(1, 1, 0, 1); // a stored workbook holds its results
    wb.save(path, QStringLiteral("secret"));
}

// The first recalculation after opening, as the program meets it: each run
// is a fresh process that opens the saved workbook and recalculates it once;
// no warm repetition.  The open is printed beside the recalculation.
void BM_FirstRecalcAfterOpen(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.cel"));
    saveFirstRecalcWorkbook(path);
    std::vector<double> opens, recalcs;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-recalc=") + path});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 3) {
            state.SkipWithError("the child process printed no times");
            return;
        }
        opens.push_back(fields.at(0).toDouble());
        recalcs.push_back(fields.at(1).toDouble());
    }
    auto mean = [](const std::vector<double> &v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    const auto [rmin, rmax] = std::minmax_element(recalcs.begin(), recalcs.end());
    const auto [omin, omax] = std::minmax_element(opens.begin(), opens.end());
    const double recalcMean = mean(recalcs);
    char text[256];
    std::snprintf(text, sizeof text,
                  "first recalculation mean %.1f ms (%.1f-%.1f, %zu processes), %s; open %.1f ms (%.1f-%.1f)",
                  recalcMean, *rmin, *rmax, recalcs.size(), benchgoal::underMs(recalcMean, kFirstRecalcGoalMs).c_str(),
                  mean(opens), *omin, *omax);
    state.SetLabel(text);
    state.counters["recalc_ms"] = recalcMean;
    state.counters["open_ms"] = mean(opens);
}

// Resident memory in MB.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(getpagesize()) / (1024.0 * 1024.0) : 0;
}

// A sheet of 65,536 rows x 50 columns of numbers whose column 50 is a
// running total of column 1; each edit changes a figure of column 1 in the
// middle, so half of the running total depends on it, and reads the last
// total back.  Undo and notifications are on, as in the program.
void BM_EditBigSheet(benchmark::State &state)
{
    constexpr int BigRows = 65536, BigCols = 50;
    Workbook wb;
    wb.setManualCalc(true);
    wb.setUndoEnabled(false);
    wb.setRowCount(0, BigRows + 1);
    wb.setColCount(0, BigCols + 1);
    for (int r = 1; r <= BigRows; ++r) {
        for (int c = 1; c < BigCols; ++c)
            wb.setCellDouble(c, r, 0, r + c);
        wb.setFormula(BigCols, r, 0,
                      r == 1 ? QStringLiteral("A1")
                             : Workbook::cellReference(BigCols, r - 1) + QStringLiteral("+")
                                   + Workbook::cellReference(1, r));
    }
    wb.recalcAll();
    wb.setManualCalc(false);
    wb.setUndoEnabled(true);
    const double before = residentMb();
    benchgoal::GoalTimer goal(state, kBigSheetEditGoalMs);
    double value = 0;
    for (auto _ : state) {
        goal.start();
        wb.setCellDouble(1, BigRows / 2, 0, ++value);
        benchmark::DoNotOptimize(wb.cellDouble(BigCols, BigRows, 0));
        goal.stop();
    }
    goal.report();
    state.counters["memory_growth_mb"] = residentMb() - before;
}

} // namespace

BENCHMARK(BM_EditBigSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryImageRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSmallProtected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecalcAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRecalcAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(kFirstRecalcProcesses)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--first-recalc=", 15) == 0)
            return firstRecalcChild(QString::fromLocal8Bit(argv[i] + 15));
    // Writes that workbook, to run the child alone under a profiler.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--save-first-recalc=", 20) == 0) {
            saveFirstRecalcWorkbook(QString::fromLocal8Bit(argv[i] + 20));
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
