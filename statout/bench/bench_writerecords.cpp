// Records per second that the row writer puts into a sheet, for plain
// datasets of growing size (figures: items_per_second).

#include "statout/framecell.h"
#include "statout/queryout.h"

#include "ado/connection.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

#include <benchmark/benchmark.h>

namespace {

// A database with `records` rows of four columns.
struct BenchData
{
    // Fills table R with a recursive CTE: row i gets a zero-padded code (42 becomes '00042'), the
    // name '单位' followed by i, n = i % 7 and x = i * 1.5.
    explicit BenchData(int records)
    {
        const QString file = dir.filePath("bench.mdf");
        ado::Connection::createDatabase(file);
        db.open(ado::Connection::jetConnectionString(file));
        db.execute("CREATE TABLE R (code varchar(10), name varchar(20), n INTEGER, x FLOAT)");
        db.execute(QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                                  "WHERE i < %1) INSERT INTO R SELECT printf('%05d', i), "
                                  "'单位' || i, i % 7, i * 1.5 FROM c").arg(records));
    }
    QTemporaryDir dir;
    ado::Connection db;
};

} // namespace

// The query is opened once, outside the loop; WriteRecords rewinds it with first(), so every
// iteration writes the same result.
static void BM_WriteRecords(benchmark::State &state)
{
    const int records = int(state.range(0));
    BenchData data(records);
    ado::Connection &db = data.db;
    TAdoQuery q(&db);
    q.SQL = "SELECT code, name, n, x FROM R";
    q.Open();
    for (auto _ : state) {
        // Building and destroying the frame are left out of the timing, so only WriteRecords is
        // measured.
        state.PauseTiming();
        auto frame = std::make_unique<TFrameCell>();
        // A small template sheet; the writer inserts the rows for the result itself. With 100,000
        // records, which exceed the 10,000 rows of a sheet, it also adds further sheets.
        frame->Sheet()->SetColCount(0, 6);
        frame->Sheet()->SetRowCount(0, 4);
        state.ResumeTiming();
        int nc = 0, nr = 0;
        frame->WriteRecords(1, 1, nc, nr, q);
        benchmark::DoNotOptimize(nr);
        state.PauseTiming();
        frame.reset();
        state.ResumeTiming();
    }
    // Items are records, so the report shows records per second.
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_WriteRecords)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The paged query output (records per second).
static void BM_OutputQueryToSheet(benchmark::State &state)
{
    const int records = int(state.range(0));
    BenchData data(records);
    // The same table written through the paged output into a fresh control on each iteration.
    TQueryOutObj q(&data.db);
    q.SQL = "SELECT code, name, n, x FROM R";
    q.Open();
    for (auto _ : state) {
        state.PauseTiming();
        auto control = std::make_unique<TCell5Control>();
        control->Sheet->SetColCount(0, 6);
        control->Sheet->SetRowCount(0, 4);
        state.ResumeTiming();
        OutputQueryToSheet(control->Sheet, 1, 1, &q, 0, false);
        state.PauseTiming();
        control.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_OutputQueryToSheet)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A platform already set in the environment is kept; otherwise offscreen is used.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
