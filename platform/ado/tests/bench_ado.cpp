// Figures of the data-access layer against the sqlite3 command-line shell on
// the same file: reading a 200,000-row, 20-column table into a recordset,
// saving and loading it as a persisted file, posting 10,000 rows in one
// transaction (against the shell running the same INSERT statements in one
// transaction; the goal is below 1.5).  Each figure is reported as a ratio to
// the shell's time ("x_shell"; below 2 is the goal for reading) or as XML megabytes per second, taken from
// the best iteration; "cold" figures are those of the first iteration, which
// also pays for the process's first use of that much memory.

#include "ado/connection.h"
#include "ado/persist.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace ado;

namespace {

// Rows written into big once per process. BM_OpenRecordset and BM_LoadPersisted both compare
// recordCount against this, so changing it changes the fixture and the checks together.
constexpr int kRows = 200000;
// Rows posted per iteration. They take rowValues indices kRows to kRows + kPosted - 1, so the same
// values reach both the shell script and BM_PostRows.
constexpr int kPosted = 10000;

// Twenty columns. This count must match the twenty placeholders in Data's INSERT, the twenty
// values rowValues returns and the columns constant in BM_PostRows.
const char *kCreate =
    "CREATE TABLE big (id integer PRIMARY KEY, statunit integer, stattime varchar(4), rowno integer, "
    "name varchar(40), code varchar(10), note text, X001 float, X002 float, X003 float, X004 float, X005 float, "
    "X006 float, X007 float, X008 float, i1 integer, i2 integer, flag bit, amount numeric(18,2), born datetime)";

// The fixture: a temporary database holding big, filled with kRows rows, and an empty posted table
// of the same shape.
struct Data
{
    // Owns the temporary directory, so the database, the persisted file and the shell files all go
    // when the static Data is destroyed at exit.
    QTemporaryDir dir;
    QString file;
    QString persisted;
    // Filled in by BM_SavePersisted after its iterations; until then it stays zero.
    qint64 persistedBytes = 0;

    Data()
    {
        file = dir.filePath(QStringLiteral("big.mdf"));
        persisted = dir.filePath(QStringLiteral("big.xml"));
        Connection::createDatabase(file);
        Connection c(Connection::jetConnectionString(file));
        c.execute(QLatin1String(kCreate));
        // The posted table comes from replacing every "big" in kCreate. This works only because
        // "big" occurs in the statement solely as the table name.
        c.execute(QString::fromLatin1(kCreate).replace(QLatin1String("big"), QLatin1String("posted")));
        // All 200,000 inserts share one transaction, which is committed at t.commit().
        Transaction t(c);
        const QString insert = QStringLiteral("INSERT INTO big VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        for (int i = 0; i < kRows; ++i) {
            c.execute(insert, rowValues(i));
        }
        t.commit();
    }

    // Deterministic values for row i, in column order. For example, i = 0 gives id 1, statunit 0,
    // rowno 1, code "C0000", flag true, amount 0.0 and born 2000-01-01 08:00. The note is NULL
    // unless i is a multiple of 7, so row 0 has one. The fixture, the shell script and BM_PostRows
    // all use this, so both sides insert identical rows.
    static QVariantList rowValues(int i)
    {
        return {i + 1, i % 500, QStringLiteral("2009"), i % 40 + 1, QStringLiteral("单位名称%1").arg(i),
                QStringLiteral("C%1").arg(i % 9999, 4, 10, QLatin1Char('0')),
                i % 7 ? QVariant() : QVariant(QStringLiteral("说明 note %1").arg(i)), i * 0.5, i / 3.0, 1.0 + i,
                i % 11 * 1.25, 0.1 * i, double(i % 97), i * 1e-3, -i * 2.0, i % 1000, i % 77, i % 2 == 0,
                (i % 10000) / 100.0, QDateTime(QDate(2000, 1, 1).addDays(i % 3000), QTime(8, 0))};
    }
};

// A function-local static, built on the first call. Every benchmark calls it before its timed
// loop, so building the 200,000 rows is never timed.
Data &data()
{
    static Data d;
    return d;
}

// Seconds the sqlite3 shell takes for a script on the benchmark file.
double shellSeconds(const QStringList &arguments, const QString &input = QString())
{
    // Times the whole shell run, including process start.
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), arguments);
    if (!input.isEmpty()) {
        p.write(input.toUtf8());
    }
    // Closing stdin gives the shell end of input, so it finishes after the piped script. Without
    // this, waitForFinished(-1) would wait with no timeout.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return double(t.nsecsElapsed()) / 1e9;
}

double shellReadSeconds()
{
    // Measured once and cached in the static, so every benchmark that reads it divides by the same
    // figure.
    static double seconds = [] {
        const QString out = data().dir.filePath(QStringLiteral("shell.txt"));
        double best = 1e9;
        // Best of three runs. The rows go to shell.txt in list mode rather than to a pipe, so
        // QProcess never has output to drain.
        for (int i = 0; i < 3; ++i)
            best = std::min(best, shellSeconds({data().file, QStringLiteral(".mode list"),
                                                QStringLiteral(".output ") + out, QStringLiteral("SELECT * FROM big;")}));
        return best;
    }();
    return seconds;
}

// SQL literal of a benchmark value.
QString sqlLiteral(const QVariant &v)
{
    // The invalid QVariant that rowValues uses for a missing note becomes SQL NULL.
    if (!v.isValid())
        return QStringLiteral("NULL");
    switch (v.typeId()) {
    // Embedded single quotes are doubled, so the value stays one SQL literal.
    case QMetaType::QString: return QLatin1Char('\'') + v.toString().replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
    case QMetaType::QDateTime: return QLatin1Char('\'') + v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\'');
    case QMetaType::Bool: return QString::number(v.toBool() ? 1 : 0);
    // Seventeen significant digits are enough to round-trip a double, so the shell stores the same
    // values the data-access layer posts.
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 17);
    default: return v.toString();
    }
}

// The shell executing the same 10,000 INSERT statements in one transaction.
double shellInsertSeconds()
{
    // The script is built once: 10,000 INSERTs between BEGIN and COMMIT, matching the single
    // transaction of BM_PostRows.
    static double seconds = [] {
        const QString script = data().dir.filePath(QStringLiteral("posted.sql"));
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write("BEGIN;\n");
        for (int i = 0; i < kPosted; ++i) {
            QStringList parts;
            for (const QVariant &v : Data::rowValues(kRows + i))
                parts << sqlLiteral(v);
            f.write("INSERT INTO posted VALUES (" + parts.join(QLatin1Char(',')).toUtf8() + ");\n");
        }
        f.write("COMMIT;\n");
        f.close();
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            // posted is emptied, untimed, before each run. Each run inserts the same ids, which
            // would otherwise collide on the primary key.
            shellSeconds({data().file, QStringLiteral("DELETE FROM posted;")});
            best = std::min(best, shellSeconds({data().file, QStringLiteral(".read ") + script}));
        }
        // This leaves posted empty after the last shell run.
        shellSeconds({data().file, QStringLiteral("DELETE FROM posted;")});
        return best;
    }();
    return seconds;
}

// Best and first duration of the iterations, in seconds.
struct Timing
{
    // best starts high so the first add always replaces it; a first of -1 marks "not yet set".
    double best = 1e9;
    double first = -1;
    void add(double seconds)
    {
        best = std::min(best, seconds);
        // Only the first iteration is kept here: the cold figure.
        if (first < 0)
            first = seconds;
    }
};

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenRecordset(benchmark::State &state)
{
    // The connection and the shell figure are obtained before the loop, so neither is timed.
    Connection c(Connection::jetConnectionString(data().file));
    const double shell = shellReadSeconds();
    Timing timing;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Recordset rs = c.query(QStringLiteral("SELECT * FROM big"));
        // Only the query is timed. The row-count check and destroying rs at the end of the body
        // fall outside the timed span.
        timing.add(since(start));
        if (rs.recordCount() != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rs);
    }
    // For example, a best of 0.9 s against a shell time of 0.6 s gives 1.5.
    state.counters["x_shell"] = timing.best / shell;
    state.counters["x_shell_cold"] = timing.first / shell;
    state.counters["shell_s"] = shell;
}
BENCHMARK(BM_OpenRecordset)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SavePersisted(benchmark::State &state)
{
    Connection c(Connection::jetConnectionString(data().file));
    // The recordset is read once, untimed, and every iteration saves that same recordset over the
    // same file.
    Recordset rs = c.query(QStringLiteral("SELECT * FROM big"));
    Timing timing;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rs.saveToFile(data().persisted);
        timing.add(since(start));
    }
    data().persistedBytes = QFileInfo(data().persisted).size();
    state.counters["xml_MB"] = double(data().persistedBytes) / 1e6;
    // For example, 60 MB saved in a best time of 0.5 s gives 120.
    state.counters["MB_per_s"] = double(data().persistedBytes) / 1e6 / timing.best;
    state.counters["MB_per_s_cold"] = double(data().persistedBytes) / 1e6 / timing.first;
}
BENCHMARK(BM_SavePersisted)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadPersisted(benchmark::State &state)
{
    // If BM_SavePersisted has not run, the file is written here, untimed.
    if (!QFileInfo::exists(data().persisted)) {
        Connection c(Connection::jetConnectionString(data().file));
        c.query(QStringLiteral("SELECT * FROM big")).saveToFile(data().persisted);
    }
    // The size is taken from the file itself, not from persistedBytes, which stays zero when the
    // save benchmark did not run.
    const qint64 bytes = QFileInfo(data().persisted).size();
    Timing timing;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Recordset rs = Recordset::loadFromFile(data().persisted);
        timing.add(since(start));
        if (rs.recordCount() != kRows)
            state.SkipWithError("wrong row count");
    }
    state.counters["MB_per_s"] = double(bytes) / 1e6 / timing.best;
    state.counters["MB_per_s_cold"] = double(bytes) / 1e6 / timing.first;
}
BENCHMARK(BM_LoadPersisted)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PostRows(benchmark::State &state)
{
    const double shell = shellInsertSeconds();
    Connection c(Connection::jetConnectionString(data().file));
    const int columns = 20;
    std::vector<QVariantList> rows;
    // The rows are built before the loop, so making the values is not timed.
    for (int i = 0; i < kPosted; ++i)
        rows.push_back(Data::rowValues(kRows + i));
    Timing timing;
    for (auto _ : state) {
        // Emptying posted comes before start is taken, so it is not timed.
        c.execute(QStringLiteral("DELETE FROM posted"));
        const auto start = std::chrono::steady_clock::now();
        {
            // Beginning the transaction, opening the recordset and committing are all timed, as
            // the shell's script pays for BEGIN and COMMIT. The braces end before timing.add, so
            // destroying t and rs is timed too.
            Transaction t(c);
            Recordset rs = c.query(QStringLiteral("SELECT * FROM posted"));
            for (const QVariantList &row : rows) {
                // Each row is appended, all 20 columns are set and the row is posted, one row at a
                // time.
                rs.append();
                for (int col = 0; col < columns; ++col)
                    rs.setValue(col, row[col]);
                rs.post();
            }
            t.commit();
        }
        timing.add(since(start));
    }
    state.counters["x_shell"] = timing.best / shell;
    state.counters["x_shell_cold"] = timing.first / shell;
    state.counters["shell_s"] = shell;
}
BENCHMARK(BM_PostRows)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
