// Submission and receipt of a branch of N units x 20 sheets x 60 rows
// (10 value columns): packing at the lower level, then unpacking and merging
// at the level above.

#include "workbook/exchangecommon.h"
#include "workbook/receivedata.h"
#include "workbook/submitdata.h"
#include "workbook/reportset.h"

#include "ado/connection.h"
#include "text/paths.h"

#include "bench/benchgoal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

// Each unit has kSheets tables of kRows rows, so the last data table holds units*kRows rows;
// dataDigest and the floor checks count exactly those.
constexpr int kSheets = 20;
constexpr int kRows = 60;
constexpr int kColumns = 10;
// Receiving (unpacking and merging) takes at most 3 s per 1,000 units; its
// merge, which writes the received rows into the set, at most 1.2 times the
// floor of that job: SQLite writing the same rows into an empty set in one
// transaction from an attached copy of the submitted set.
constexpr double kReceiveGoalMsPerUnit = 3.0;
// The merge's mean time divided by the renumbered floor's mean time must not exceed this.
constexpr double kFloorRatioGoal = 1.2;

// The unit table: objid is the primary key, parentid links to the parent unit, and forder holds
// the unit code used to match units across levels.
const char *const kA01 =
    "create table A01 (objid int not null primary key, parentid int, objjc varchar(100), "
    "forder varchar(30), searchflag smallint, visible bit, FuZeRen varchar(50), TianBaoRen varchar(50), "
    "Phone varchar(30), Address varchar(100), ZipCode varchar(10), EMail varchar(60), "
    "DWXZ varchar(50), HYFL varchar(50))";

// A data table has statunit, StatTime and rowno, then kColumns FLOAT value columns, giving 13
// columns in all, matching the 13 placeholders in buildSet.
QString createDataTable(int sheet)
{
    QString sql = QStringLiteral("create table ") + workbook::DataTableName(sheet)
                  + QStringLiteral(" (statunit int , StatTime CHAR(4), rowno int");
    for (int c = 1; c <= kColumns; ++c)
        sql += QLatin1Char(',') + workbook::ValueColumnName(c) + QStringLiteral(" FLOAT");
    return sql + QLatin1Char(')');
}

// A set database with the given units (1 = root) and their figures.
void buildSet(const QString &file, int units)
{
    // The old file is removed so createDatabase always starts from nothing.
    QFile::remove(file);
    ado::Connection::createDatabase(file);
    ado::Connection db(ado::Connection::jetConnectionString(file));
    // All inserts share this one transaction, committed at the end. With units 0 the set holds
    // only the schema and the root.
    ado::Transaction tx(db);
    db.execute(QString::fromLatin1(kA01));
    db.execute(QStringLiteral("Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),"
                              "valueStr varchar(200),PRIMARY KEY (Sheet,Col,Row,statunit,stattime))"));
    db.execute(QStringLiteral("create table A02 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(20), "
                              "statsum float, statavg float, statpernum int, statmonnum int)"));
    db.execute(QStringLiteral("create table A04 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(200), "
                              "X005 varchar(50), X006 varchar(100), X007 varchar(50), X008 varchar(50), X009 int, "
                              "X010 int, X011 int, X012 varchar(100), X013 varchar(200))"));
    for (int s = 1; s <= kSheets; ++s)
        db.execute(createDataTable(s));
    // Unit 1 is the root; unit 2 heads the branch of units 2 .. units+1,
    // each parent with ten children.
    db.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (1,0,'省厅','001')"));
    // Three placeholders for statunit, StatTime and rowno, plus one per value column.
    QString marks = QStringLiteral("?,?,?");
    for (int c = 1; c <= kColumns; ++c)
        marks += QStringLiteral(",?");
    for (int u = 2; u <= units + 1; ++u) {
        // Unit 2's parent is 1. Units 3..12 give (0..9)/10+2 = 2, and unit 13 gives 10/10+2 = 3,
        // so each parent gets ten children.
        const int parent = u == 2 ? 1 : (u - 3) / 10 + 2;
        db.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (?,?,?,?)"),
                   {u, parent, QStringLiteral("单位%1").arg(u),
                    QStringLiteral("001%1").arg(u, 5, 10, QLatin1Char('0'))});
        for (int s = 1; s <= kSheets; ++s) {
            const QString insert = QStringLiteral("insert into %1 values (%2)").arg(workbook::DataTableName(s), marks);
            for (int r = 1; r <= kRows; ++r) {
                QVariantList values{u, QStringLiteral("2024"), r};
                for (int c = 1; c <= kColumns; ++c)
                    values << double(u * 1000 + r * 10 + c);
                db.execute(insert, ado::Params(values));
            }
        }
        // Each unit gets one note, so the notes also grow with the unit count.
        db.execute(QStringLiteral("insert into NOTETB values (1,3,1,?,'2024','说明')"), {u});
    }
    tx.commit();
}

// ctx.connection points into db, so db must stay alive as long as ctx is used.
struct Level
{
    QString dir;
    std::unique_ptr<ado::Connection> db;
    workbook::ExchangeContext ctx;
};

// There is one fixture per unit count; tmp owns the lower set and the submission file.
struct Fixture
{
    QTemporaryDir tmp;
    Level lower;
    QString submission;
    int units = 0;
};

Fixture &fixture(int units)
{
    // Fixtures are built on first use and kept until exit, so both benchmarks reuse one lower set
    // per Arg and the building is never inside a timed loop.
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto &slot = fixtures[units];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->units = units;
        slot->lower.dir = slot->tmp.filePath(QStringLiteral("lower"));
        QDir().mkpath(slot->lower.dir);
        buildSet(slot->lower.dir + QStringLiteral("/data.mdf"), units);
        slot->lower.db = std::make_unique<ado::Connection>(
            ado::Connection::jetConnectionString(slot->lower.dir + QStringLiteral("/data.mdf")));
        slot->lower.ctx.connection = slot->lower.db.get();
        // The lower level packs as unit 2, the head of the branch.
        slot->lower.ctx.objid = 2;
        slot->lower.ctx.year = QStringLiteral("2024");
        slot->submission = slot->tmp.filePath(QStringLiteral("branch.exd"));
    }
    return *slot;
}

void BM_PackSubmission(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    // The lower level's directory, which holds its data.mdf, is made the program directory before
    // packing.
    paths::setProgramDir(f.lower.dir);
    for (auto _ : state) {
        // The previous submission is removed so every iteration packs into a fresh file.
        QFile::remove(f.submission);
        workbook::WriteSubmissionFile(f.lower.ctx, f.submission, true);
    }
    state.counters["units"] = double(f.units);
}

// The floors of a receipt, each the branch's units, notes and data rows
// inserted into an empty set with INSERT ... SELECT from an attached copy
// of the lower set, in one transaction:
// - `renumbered`: the rows the merge writes, that is the year's rows with
//   each unit's new id (through a table of the same id pairs the merge
//   gave); SQLite decodes and encodes every row, as the job requires;
// - `verbatim`: the rows as they are stored, which SQLite copies without
//   decoding them (its transfer path); it cannot give a row a new id.
struct FloorTimes
{
    // -1 marks a time not measured, matching timedFloor's failure value.
    qint64 renumbered = -1;
    qint64 verbatim = -1;
};

// A digest of the rows of the set's last data table, to show that a floor
// wrote the same rows as the merge.
QVariantList dataDigest(ado::Connection &db)
{
    // The count and the sums of statunit, rowno and the last value column over the last data
    // table. Two sets agree only if they hold the same rows with the same unit ids.
    const ado::Recordset rs = db.query(QStringLiteral("select count(*), sum(statunit), sum(rowno), sum(%1) from %2")
                                           .arg(workbook::ValueColumnName(kColumns), workbook::DataTableName(kSheets)));
    return {rs.value(0), rs.value(1), rs.value(2), rs.value(3)};
}

// Builds an empty set holding only the root, then times attaching an unmasked copy of the lower
// set and copying its rows in one transaction. Returns -1 if the row count is wrong or, when
// renumbered, if the digest differs from the merge's.
qint64 timedFloor(Fixture &f, const QList<QPair<int, int>> &ids, const QVariantList &merged, bool renumbered)
{
    const QString dir = f.tmp.filePath(QStringLiteral("floor"));
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    buildSet(dir + QStringLiteral("/data.mdf"), 0);
    const QString source = dir + QStringLiteral("/source.mdf");
    QFile::copy(f.lower.dir + QStringLiteral("/data.mdf"), source);
    // Only the copy is unmasked, so the fixture's own set stays as it was for later iterations.
    workbook::UnmaskDataFile(source);
    ado::Connection db(ado::Connection::jetConnectionString(dir + QStringLiteral("/data.mdf")));
    const QString year = f.lower.ctx.year;
    QElapsedTimer clock;
    clock.start();
    // The clock already runs here, so attaching the source counts toward the floor.
    db.attach(source, QStringLiteral("src"));
    {
        ado::Transaction tx(db);
        if (renumbered) {
            db.execute(QStringLiteral("create temp table floor_ids (received integer primary key, target integer)"));
            qsizetype next = 0;
            // The callback adds one id pair per call and returns false once ids is exhausted,
            // which ends the rows.
            db.executeRows(QStringLiteral("insert into temp.floor_ids values (?,?)"), [&](QVariantList &values) {
                if (next == ids.size())
                    return false;
                values << ids.at(next).first << ids.at(next).second;
                ++next;
                return true;
            });
            // Parents are mapped through the same pairs. The root (id 1) is not among the pairs,
            // so unit 2's parent 1 has no match and coalesces to 1.
            db.execute(QStringLiteral("insert into A01 select m.target, coalesce(p.target, 1), a.objjc, a.forder, "
                                      "a.searchflag, a.visible, a.FuZeRen, a.TianBaoRen, a.Phone, a.Address, "
                                      "a.ZipCode, a.EMail, a.DWXZ, a.HYFL from src.A01 a cross join temp.floor_ids m "
                                      "on m.received = a.objid left join temp.floor_ids p on p.received = a.parentid"));
            db.execute(QStringLiteral("insert into NOTETB select t.Sheet, t.Col, t.Row, m.target, t.stattime, "
                                      "t.valueStr from src.NOTETB t cross join temp.floor_ids m "
                                      "on m.received = t.statUnit where t.stattime = ?"),
                       {year});
            QString values;
            for (int c = 1; c <= kColumns; ++c)
                values += QStringLiteral(",t.") + workbook::ValueColumnName(c);
            for (int s = 1; s <= kSheets; ++s)
                db.execute(QStringLiteral("insert into %1 select m.target, t.StatTime, t.rowno%2 from src.%1 t "
                                          "cross join temp.floor_ids m on m.received = t.statunit "
                                          "where t.StatTime = ?")
                               .arg(workbook::DataTableName(s), values),
                           {year});
        } else {
            // The root is skipped because the empty set already holds objid 1, which is A01's
            // primary key. Verbatim rows keep their lower ids and are not filtered by year.
            db.execute(QStringLiteral("insert into A01 select * from src.A01 where objid <> 1"));
            db.execute(QStringLiteral("insert into NOTETB select * from src.NOTETB"));
            for (int s = 1; s <= kSheets; ++s)
                db.execute(QStringLiteral("insert into %1 select * from src.%1").arg(workbook::DataTableName(s)));
        }
        tx.commit();
    }
    const qint64 ms = clock.elapsed();
    const QVariantList digest = dataDigest(db);
    db.detach(QStringLiteral("src"));
    db.close();
    QDir(dir).removeRecursively();
    // The row count is checked in both modes. Only the renumbered floor is compared by digest,
    // since verbatim rows keep the lower ids and so give a different sum(statunit).
    if (digest.value(0).toInt() != f.units * kRows)
        return -1;
    return !renumbered || digest == merged ? ms : -1;
}

// The pairs of (lower id, upper id) the merge gave, matched by unit code.
QList<QPair<int, int>> mergedIds(Fixture &f, ado::Connection &upper)
{
    // Maps each trimmed unit code in the upper set to its id, then pairs every non-root lower unit
    // with the upper id of the same code, or -1 if none.
    QHash<QString, int> byCode;
    ado::Recordset given = upper.query(QStringLiteral("select objid, forder from A01 where objid <> 1"));
    for (; !given.eof(); given.next())
        byCode.insert(given.value(1).toString().trimmed(), given.value(0).toInt());
    QList<QPair<int, int>> ids;
    ado::Recordset lower = f.lower.db->query(QStringLiteral("select objid, forder from A01 where objid <> 1"));
    for (; !lower.eof(); lower.next())
        ids.append({lower.value(0).toInt(), byCode.value(lower.value(1).toString().trimmed(), -1)});
    return ids;
}

void BM_ReceiveAndMerge(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    paths::setProgramDir(f.lower.dir);
    // The submission is packed here if the packing benchmark has not produced it.
    if (!QFile::exists(f.submission))
        workbook::WriteSubmissionFile(f.lower.ctx, f.submission, true);
    qint64 unpackMs = 0;
    qint64 mergeMs = 0;
    qint64 floorMs = 0;
    qint64 verbatimMs = 0;
    // The goal budget scales with units, for example 1000 units allow 3000 ms. Only the span
    // between goal.start and goal.stop counts toward it.
    benchgoal::GoalTimer goal(state, kReceiveGoalMsPerUnit * f.units);
    for (auto _ : state) {
        // Setup is untimed: a fresh upper directory with an empty set holding the root, plus a
        // copy of that set named unitdata.mdf.
        state.PauseTiming();
        // The level above: its unit list and an empty set holding the root.
        const QString upper = f.tmp.filePath(QStringLiteral("upper"));
        QDir(upper).removeRecursively();
        QDir().mkpath(upper);
        buildSet(upper + QStringLiteral("/data.mdf"), 0);
        QFile::copy(upper + QStringLiteral("/data.mdf"), upper + QStringLiteral("/unitdata.mdf"));
        paths::setProgramDir(upper);
        ado::Connection db(ado::Connection::jetConnectionString(upper + QStringLiteral("/data.mdf")));
        workbook::ExchangeContext ctx;
        ctx.connection = &db;
        // The receiving level is the root unit 1.
        ctx.objid = 1;
        ctx.year = QStringLiteral("2024");
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        goal.start();
        workbook::ReceivePreviewInfo info;
        if (!workbook::UnpackSubmission(ctx, f.submission, info))
            state.SkipWithError("the submission was refused");
        // restart returns the elapsed time and resets the clock, so unpacking and merging are
        // timed separately.
        unpackMs += clock.restart();
        QString name = info.objjc;
        if (workbook::MergeReceivedData(ctx, info, name) != workbook::ReceiveMerged)
            state.SkipWithError("the merge failed");
        mergeMs += clock.elapsed();
        goal.stop();
        // This cleanup runs outside the goal timer but still inside the benchmark's own timing.
        workbook::DropTablesWithPrefix(db, QStringLiteral("temp"));
        workbook::ClearTempDir();

        state.PauseTiming();
        // The digest is taken while timing is paused, so it can later prove that the floor wrote
        // the same rows.
        const QVariantList merged = dataDigest(db);
        if (merged.value(0).toInt() != f.units * kRows)
            state.SkipWithError("not every row was merged");
        const QList<QPair<int, int>> ids = mergedIds(f, db);
        db.close();
        // The program directory is pointed back at the lower level before the floors run.
        paths::setProgramDir(f.lower.dir);
        const qint64 renumbered = timedFloor(f, ids, merged, true);
        const qint64 verbatim = timedFloor(f, ids, merged, false);
        if (renumbered < 0 || verbatim < 0)
            state.SkipWithError("a floor did not write the rows the merge wrote");
        floorMs += renumbered;
        verbatimMs += verbatim;
        state.ResumeTiming();
    }
    state.counters["units"] = double(f.units);
    state.counters["unpack_ms"] = double(unpackMs) / double(state.iterations());
    state.counters["merge_ms"] = double(mergeMs) / double(state.iterations());
    const double n = double(state.iterations());
    const double floorMean = double(floorMs) / n;
    const double verbatimMean = double(verbatimMs) / n;
    const double mergeMean = double(mergeMs) / n;
    // For example, a 1200 ms merge over a 1000 ms floor gives 1.20x, exactly the goal. A zero
    // floor mean gives 0 so the division is avoided.
    const double ratio = floorMean > 0 ? mergeMean / floorMean : 0.0;
    state.counters["floor_ms"] = floorMean;
    state.counters["verbatim_ms"] = verbatimMean;
    char floorText[256];
    // snprintf cuts the text off at the buffer's size rather than overrunning it.
    std::snprintf(floorText, sizeof floorText,
                  "merge %.0f ms, floor (INSERT ... SELECT of the same rows) %.0f ms, ratio %.2fx; "
                  "verbatim copy %.0f ms (%.2fx), ",
                  mergeMean, floorMean, ratio, verbatimMean, verbatimMean > 0 ? mergeMean / verbatimMean : 0.0);
    // The verdict on the ratio goal is appended to the timing text.
    goal.report(floorText + benchgoal::atMost(ratio, kFloorRatioGoal));
}

} // namespace

// Each size runs a single iteration, because every receive iteration rebuilds the upper set and
// both floors.
BENCHMARK(BM_PackSubmission)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReceiveAndMerge)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    // The offscreen platform is chosen unless one is already set, so QApplication starts without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
