// Guarded statements, run in the statement program, against the same
// statements on an in-process read-only connection of the same file:
// BM_SmallStatements, 30 small statements, each on a connection of its own
// (as the report menu and the bookmarks of a document open one for each),
// goal at most 5x; BM_LargeResult, one 200,000-row result of 100 characters
// a row, goal at most 1.5x.  Each iteration runs both in turn; the label
// gives the means, the ratio and the verdict.

#include "ado/connection.h"

#include "bench/benchgoal.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

using namespace ado;

namespace {

// Statements run per iteration, on each side.
constexpr int kSmallStatements = 30;
// Rows in wide. BM_LargeResult checks the guarded result against this count.
constexpr int kLargeRows = 200000;

// The fixture: A01 with 500 rows for the small statements, and wide with kLargeRows rows.
struct Data
{
    QTemporaryDir dir;
    QString file;

    Data()
    {
        file = dir.filePath(QStringLiteral("statements.mdf"));
        Connection::createDatabase(file);
        Connection c(Connection::jetConnectionString(file));
        c.execute(QStringLiteral("CREATE TABLE A01 (id integer PRIMARY KEY, unit varchar(20), amount numeric(12,2))"));
        c.execute(QStringLiteral("CREATE TABLE wide (id integer PRIMARY KEY, t varchar(100))"));
        Transaction t(c);
        // A recursive CTE counts x from 1 to 500. For example, x = 2 gives unit 'unit2' and amount
        // 2.5.
        c.execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500) "
                                 "INSERT INTO A01 SELECT x, 'unit' || x, x * 1.25 FROM n"));
        // The hex of 50 random bytes alone is 100 characters, so substr makes every t exactly 100
        // characters long.
        c.execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                                 "INSERT INTO wide SELECT x, substr(printf('%%09d', x) || hex(randomblob(50)), 1, 100) "
                                 "FROM n").arg(kLargeRows));
        t.commit();
    }
};

Data &data()
{
    static Data d;
    return d;
}

// The guard QueryReadOnly gives a statement.
StatementGuard readOnlyGuard()
{
    // The limits are 600 seconds, 1 GiB of memory (1 << 30) and 1 MiB per value (1 << 20).
    StatementGuard guard;
    guard.seconds = 600;
    guard.memoryBytes = qint64(1) << 30;
    guard.valueBytes = qint64(1) << 20;
    // Each call makes a new flag, set to false, so no two copies share one.
    guard.cancelled = std::make_shared<std::atomic_bool>(false);
    return guard;
}

QString readOnlyString()
{
    // The in-process floor opens the file itself, with ";Mode=Read" appended to the ordinary
    // connection string.
    return Connection::jetConnectionString(data().file) + QStringLiteral(";Mode=Read");
}

void report(benchmark::State &state, double guardedMs, double floorMs, double goal)
{
    // Totals are divided by the iteration count to give means. The ratio of the totals equals the
    // ratio of the means.
    const double n = double(state.iterations());
    char text[128];
    // The buffer holds 128 bytes; snprintf cuts off anything longer.
    std::snprintf(text, sizeof text, "guarded %.2f ms, in-process %.2f ms, %.2fx, ", guardedMs / n, floorMs / n,
                  guardedMs / floorMs);
    // The label ends with what benchgoal::atMost returns for the ratio and the goal.
    state.SetLabel(text + benchgoal::atMost(guardedMs / floorMs, goal));
    state.counters["guarded_ms"] = guardedMs / n;
    state.counters["in_process_ms"] = floorMs / n;
    state.counters["ratio"] = guardedMs / floorMs;
}

QString smallStatement(int i)
{
    // Ids cycle from 1 to 500, so every statement finds an existing A01 row.
    return QStringLiteral("SELECT unit, amount FROM A01 WHERE id = %1").arg(i % 500 + 1);
}

void BM_SmallStatements(benchmark::State &state)
{
    // The source connection is opened once, before any clock starts.
    Connection source(Connection::jetConnectionString(data().file));
    double guardedMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kSmallStatements; ++i) {
            // Each statement opens and closes its own copy, so the cost of opening is part of the
            // guarded time.
            ReadOnlyConnection copy = source.openReadOnlyCopy(readOnlyGuard());
            benchmark::DoNotOptimize(copy.query(smallStatement(i)).recordCount());
            copy.close();
        }
        guardedMs += double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        for (int i = 0; i < kSmallStatements; ++i) {
            // The floor also opens and closes a connection for every statement, so both sides pay
            // for opening 30 times.
            Connection plain(readOnlyString());
            benchmark::DoNotOptimize(plain.query(smallStatement(i)).recordCount());
            plain.close();
        }
        floorMs += double(clock.nsecsElapsed()) / 1e6;
    }
    report(state, guardedMs, floorMs, 5);
}
BENCHMARK(BM_SmallStatements)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LargeResult(benchmark::State &state)
{
    Connection source(Connection::jetConnectionString(data().file));
    const QString sql = QStringLiteral("SELECT t FROM wide");
    double guardedMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        {
            // The braces destroy the copy and its rows before the clock is read, so their teardown
            // counts on the guarded side as it does on the plain side.
            ReadOnlyConnection copy = source.openReadOnlyCopy(readOnlyGuard());
            Recordset rows = copy.query(sql);
            if (rows.recordCount() != kLargeRows)
                state.SkipWithError("the guarded read lost rows");
        }
        guardedMs += double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        {
            Connection plain(readOnlyString());
            Recordset rows = plain.query(sql);
            benchmark::DoNotOptimize(rows.recordCount());
        }
        floorMs += double(clock.nsecsElapsed()) / 1e6;
    }
    report(state, guardedMs, floorMs, 1.5);
}
BENCHMARK(BM_LargeResult)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
