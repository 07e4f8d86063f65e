// Calculation, checks and gathering on a synthetic report set: 20 sheets of
// 60 data rows x 20 data columns.

#include "workbook/calcformulas.h"
#include "workbook/checks.h"
#include "workbook/gather.h"
#include "workbook/unitsheets.h"

#include "ado/connection.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "ui/scriptedprompter.h"

#include "bench/benchgoal.h"
#include "workbook/tests/gathertree.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSheets = 20;
constexpr int kRows = 60;
constexpr int kCols = 20;
// Gathering takes at most 5 s per 1,000 units, linear in units.
constexpr double kGatherGoalMsPerUnit = 5.0;

// The workbook: parameter sheet plus kSheets data sheets with a heading of
// two rows and one label column, their templates and inter-sheet checks.
void buildWorkbook(TCellSheet &sheet)
{
    sheet.InsertSheet(1, kSheets);
    sheet.SetColCount(0, 16);
    sheet.SetRowCount(0, kSheets + 2);
    QStringList inter;
    for (int s = 1; s <= kSheets; ++s) {
        const QString label = QStringLiteral("附%1").arg(s);
        sheet.RenameSheet(s, label);
        sheet.SetColCount(s, kCols + 2);
        sheet.SetRowCount(s, kRows + 3);
        sheet.SetCellText(1, s + 1, 0, label, true, true);
        sheet.SetCellDouble(2, s + 1, 0, 1, true);
        sheet.SetCellDouble(3, s + 1, 0, 2, true);
        sheet.SetCellDouble(4, s + 1, 0, kCols, true);
        sheet.SetCellDouble(5, s + 1, 0, kRows, true);
        sheet.SetCellText(12, s + 1, 0,
                          QStringLiteral("列%1=列1+…+列%2\r\n行%3=行1+…+行%4")
                              .arg(kCols).arg(kCols - 1).arg(kRows).arg(kRows - 1),
                          true, true);
        sheet.SetCellText(13, s + 1, 0,
                          QStringLiteral("列%1=列1+…+列%2\r\n行%3>=行1\r\nB3>=0")
                              .arg(kCols).arg(kCols - 1).arg(kRows),
                          true, true);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                sheet.SetCellDouble(c + 1, r + 2, s, r + c, true);
        if (s > 1)
            inter.append(QStringLiteral("表附%1列1行1<=表附%2列1行%3").arg(s - 1).arg(s).arg(kRows));
    }
    sheet.SetCellText(13, 1, 0, inter.join(QStringLiteral("\r\n")), true, true);
}

// The first calculation after a unit was loaded (the workbook holds no
// calculation formulas yet) and a repeated one.
void BM_CalculateAllSheets(benchmark::State &state)
{
    const bool repeated = state.range(0) != 0;
    std::unique_ptr<TCellSheet> sheet;
    std::unique_ptr<TCell5> control;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.reset();
        control = std::make_unique<TCell5>();
        sheet = std::make_unique<TCellSheet>(control.get());
        buildWorkbook(*sheet);
        if (repeated)
            workbook::CalculateAllSheets(*sheet, QString());
        state.ResumeTiming();
        workbook::CalculateAllSheets(*sheet, QString());
        if (sheet->GetCellDouble(kCols + 1, kRows + 2, 1) == 0)
            state.SkipWithError("nothing calculated");
    }
    state.SetItemsProcessed(state.iterations() * kSheets);
}
BENCHMARK(BM_CalculateAllSheets)->ArgName("repeated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CheckAllSheets(benchmark::State &state)
{
    TCell5 control;
    TCellSheet sheet(&control);
    buildWorkbook(sheet);
    workbook::CalculateAllSheets(sheet, QString());
    sheet.SetCurSheet(1);
    workbook::TWCheckError window;
    workbook::CheckSession session(sheet, window);
    for (auto _ : state) {
        session.CheckEverySheet();
        session.actCheckEx();
    }
    if (!session.InTableCheckPassed || !session.InterTableCheckPassed)
    {
        fprintf(stderr, "%s\n", qPrintable(window.lines().mid(0, 8).join(QLatin1Char('|'))));
        state.SkipWithError("the synthetic workbook should pass its checks");
    }
}
BENCHMARK(BM_CheckAllSheets)->Unit(benchmark::kMillisecond);

// A four-level tree of `units` units: the root, a tenth of the third level,
// about one unit in eleven on the third level, and the rest as leaves
// spread over the third level (about ten each), so that the number of
// summary units grows with the tree.  Every unit has kRows rows per table,
// stored together as saving, receiving and gathering write them (one unit's
// rows at a time), not interleaved with the other units' rows.
void buildSet(ado::Connection &db, int units)
{
    db.execute(QStringLiteral("create table A01 (objid int, parentid int, objjc varchar(50), "
                              "forder varchar(15), visible int)"));
    ado::Transaction t(db);
    db.execute(QStringLiteral("insert into A01 values (1,0,'root','001',1)"));
    int next = 2;
    auto add = [&](int parent) {
        db.execute(QStringLiteral("insert into A01 values (?,?,?,?,1)"),
                   {next, parent, QStringLiteral("u%1").arg(next),
                    QStringLiteral("%1").arg(next, 6, 10, QLatin1Char('0'))});
        return next++;
    };
    benchtree::addUnitsBelowRoot(units, next, add);
    for (int s = 1; s <= kSheets; ++s) {
        QString columns;
        QString values;
        for (int c = 1; c <= kCols; ++c) {
            columns += QStringLiteral(",X%1 FLOAT").arg(c, 3, 10, QLatin1Char('0'));
            values += QStringLiteral(",u.objid * 0.5 + r.n * %1").arg(c);
        }
        const QString table = QStringLiteral("T%1").arg(s, 3, 10, QLatin1Char('0'));
        db.execute(QStringLiteral("create table %1 (statunit int , StatTime CHAR(4), rowno int%2)").arg(table, columns));
        db.execute(QStringLiteral("insert into %1 select u.objid, '2024', r.n%2 from A01 u, "
                                  "(with recursive c(n) as (select 1 union all select n+1 from c where n < %3) "
                                  "select n from c) r order by u.objid, r.n")
                       .arg(table, values)
                       .arg(kRows));
    }
    t.commit();
}

// Gathering every unit of the tree as 汇总所有单位 does: each summary unit,
// deepest first, is loaded, gathered, reloaded, calculated and saved.
void BM_GatherAllUnits(benchmark::State &state)
{
    const int units = int(state.range(0));
    benchgoal::GoalTimer goal(state, kGatherGoalMsPerUnit * units);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("data.mdf"));
        ado::Connection::createDatabase(file);
        ado::Connection db(ado::Connection::jetConnectionString(file));
        buildSet(db, units);
        TCell5 control;
        TCellSheet sheet(&control);
        buildWorkbook(sheet);
        sheet.SetCurSheet(1);
        // Opening a set makes its data tables' unit indexes (once per set),
        // so the command finds them made.
        workbook::EnsureDataTableIndexes(db, sheet.GetSheetCount());
        workbook::UnitContext unit;
        unit.sheet = &sheet;
        unit.connection = &db;
        unit.year = QStringLiteral("2024");
        unit.yearCellText = unit.year;
        workbook::NotesStore notes;
        workbook::GatherContext ctx;
        ctx.connection = &db;
        ctx.sheet = &sheet;
        ctx.year = unit.year;
        ctx.objid = 1;
        ctx.selectUnit = [&](int objid) {
            unit.objid = objid;
            workbook::LoadUnitSheets(unit, notes);
        };
        ctx.refresh = [&] { workbook::LoadUnitSheets(unit, notes); };
        ctx.calculate = [&] { workbook::CalculateSheet(sheet, -1); };
        ctx.save = [&](bool) {
            workbook::SaveUnitSheets(unit);
            return true;
        };
        ui::ScriptedPrompter prompter;
        prompter.setFailureHandler([](const QString &) {});
        ui::ScopedPrompter scoped(prompter);
        state.ResumeTiming();
        goal.start();
        if (!workbook::GatherAllUnits(ctx))
            state.SkipWithError("gathering failed");
        goal.stop();
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
    state.counters["units"] = units;
    goal.report();
}
BENCHMARK(BM_GatherAllUnits)->Arg(250)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
