// The main program's everyday road, timed: switching the current unit
// (the workbook image reloaded, every sheet of the unit read from the set
// database, the window repainted) and saving a unit's sheets.  Both run on
// a copy of the demo installation and on a synthetic set of 20 sheets of
// 60 rows x 20 columns, through the main window and through the loading and
// saving routines directly.
//
// Each benchmark names its goal in the label and says whether the mean time
// per operation met it.

#include "ado/connection.h"
#include "ado/recordset.h"
#include "cell/workbook.h"
#include "ini/inifile.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "quillon/formmain.h"
#include "workbook/calcformulas.h"
#include "workbook/gather.h"
#include "workbook/globalsettings.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"
#include "workbook/unitsheets.h"

#include "bench/benchgoal.h"
#include "workbook/tests/gathertree.h"
#include "testsupport/testsupport.h"
#include "cell/view/gridview.h"
#include "sheet/control/framecell5.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <functional>

#include <cmath>
#include <cstdio>
#include <list>
#include <string>
#include <memory>

using namespace workbook;
using benchgoal::GoalTimer;

namespace {

const QString kDemoSet = QStringLiteral("2024年度工资统计");
const QString kSyntheticSet = QStringLiteral("合成报表");
const QString kYear = QStringLiteral("2024");

// A switch within one frame (the demo set's well inside it); a save without
// reloading what it has just written.
constexpr double kSwitchGoalMs = 16.0;
constexpr double kDemoSwitchGoalMs = 8.0;
constexpr double kSaveGoalMs = 25.0;

// Geometry of the synthetic set.
constexpr int kSheets = 20;
constexpr int kRows = 60;
constexpr int kCols = 20;
constexpr int kColOffset = 1;   // column 1 holds the row captions
constexpr int kRowOffset = 4;   // title, unit and date, column captions x 2

// ---------------------------------------------------------------------------
// Reporting

// Unexpected questions or messages of the window end up here; a benchmark
// that caused one reports an error instead of a figure.
QStringList &promptFailures()
{
    static QStringList failures;
    return failures;
}

ui::ScriptedPrompter &prompter()
{
    static ui::ScriptedPrompter p;
    return p;
}

// The library keeps the message's pointer; the texts live until the end.
void skip(benchmark::State &state, const QString &message)
{
    static std::list<std::string> messages;
    messages.push_back(message.toStdString());
    state.SkipWithError(messages.back().c_str());
}

bool checkPrompts(benchmark::State &state)
{
    if (promptFailures().isEmpty())
        return true;
    skip(state, QStringLiteral("unexpected prompt: ") + promptFailures().join(QStringLiteral(" | ")));
    promptFailures().clear();
    return false;
}

// ---------------------------------------------------------------------------
// The installation: a copy of the demo program directory with the synthetic
// set added beside the demo set.

QString demoProgramDir()
{
    const QString fromEnv = qEnvironmentVariable("QUILLON_PROGRAM_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QString::fromUtf8(QUILLON_BENCH_PROGRAM_DIR);
}

QString sheetLabel(int s)
{
    return QStringLiteral("表%1").arg(s);
}

// A report workbook of kSheets data sheets: the parameter sheet describing
// each data area, a heading with the unit and date placeholders and a text
// cell, captions, and a read-only first data row (the totals).  With
// formulas, each sheet's last column is calculated as the sum of the others.
void buildSyntheticWorkbook(TCellSheet &sheet, bool withFormulas = false)
{
    sheet.InsertSheet(1, kSheets);
    sheet.RenameSheet(0, QStringLiteral("参数"));
    sheet.SetColCount(0, 14);
    sheet.SetRowCount(0, kSheets + 3);
    sheet.SetCellText(1, 1, 0, QStringLiteral("页面名称"), true, true);
    for (int s = 1; s <= kSheets; ++s) {
        sheet.RenameSheet(s, sheetLabel(s));
        sheet.SetCellText(1, s + 1, 0, QStringLiteral("第%1张统计表").arg(s), true, true);
        sheet.SetCellDouble(2, s + 1, 0, kColOffset, true);
        sheet.SetCellDouble(3, s + 1, 0, kRowOffset, true);
        sheet.SetCellDouble(4, s + 1, 0, kCols, true);
        sheet.SetCellDouble(5, s + 1, 0, kRows, true);
        if (withFormulas)
            sheet.SetCellText(12, s + 1, 0, QStringLiteral("列%1=列1+…+列%2").arg(kCols).arg(kCols - 1), true, true);

        sheet.SetColCount(s, kColOffset + kCols + 1);
        sheet.SetRowCount(s, kRowOffset + kRows + 1);
        sheet.SetCellText(1, 1, s, QStringLiteral("第%1张统计表").arg(s), true, true);
        sheet.SetCellText(1, 2, s, QStringLiteral("\\\\填报单位"), true, true);
        sheet.SetCellText(kCols / 2, 2, s, QStringLiteral("\\\\截止时间"), true, true);
        sheet.SetCellNote(s, kCols - 2, 2, QStringLiteral("--FIELD=说明"));
        for (int a = 1; a <= kCols; ++a) {
            sheet.SetCellText(kColOffset + a, 3, s, QStringLiteral("指标%1").arg(a), true, true);
            sheet.SetCellText(kColOffset + a, 4, s, QString::number(a), true, true);
        }
        for (int u = 1; u <= kRows; ++u) {
            sheet.SetCellText(1, kRowOffset + u, s, u == 1 ? QStringLiteral("合计") : QStringLiteral("项目%1").arg(u),
                              true, true);
            if (u == 1)
                for (int a = 1; a <= kCols; ++a)
                    sheet.SetCellProtection(s, kColOffset + a, kRowOffset + u, 5);
        }
    }
    sheet.SetCurSheet(1);
    sheet.SetModified(false);
}

QString tableStatement(int s)
{
    QString sql = QStringLiteral("create table %1 (statunit int , StatTime CHAR(4), rowno int").arg(DataTableName(s));
    for (int a = 1; a <= kCols; ++a)
        sql += QLatin1Char(',') + ValueColumnName(a) + QStringLiteral(" FLOAT");
    return sql + QLatin1Char(')');
}

// Drops a copied set database's data tables T001.. and empties its notes.
void dropDataTablesAndNotes(ado::Connection &db)
{
    for (const QString &t : db.tables()) {
        if (t.size() == 4 && t.startsWith(QLatin1Char('T'), Qt::CaseInsensitive) && t.mid(1).toInt() > 0)
            db.execute(QStringLiteral("drop table %1").arg(t));
    }
    NotesStore::EnsureNoteTable(db);
    db.execute(QStringLiteral("delete from NOTETB"));
}

// Replaces the demo's data tables of a copied set database by T001..T020
// with figures for every unit of A01 in two years, and fills some notes.
void fillSyntheticDatabase(const QString &file)
{
    UnmaskDataFile(file);
    ado::Connection db;
    db.open(ado::Connection::jetConnectionString(file));
    QList<int> units;
    {
        ado::Recordset rs = db.query(QStringLiteral("select objid from A01 order by objid"));
        for (rs.first(); !rs.eof(); rs.next())
            units.append(rs.value(0).toInt());
    }
    ado::Transaction tx(db);
    dropDataTablesAndNotes(db);
    for (int s = 1; s <= kSheets; ++s) {
        db.execute(tableStatement(s));
        QString insert = QStringLiteral("insert into %1 (statunit,StatTime,rowno").arg(DataTableName(s));
        QString marks = QStringLiteral("?,?,?");
        for (int a = 1; a <= kCols; ++a) {
            insert += QLatin1Char(',') + ValueColumnName(a);
            marks += QStringLiteral(",?");
        }
        insert += QStringLiteral(") values (") + marks + QLatin1Char(')');
        for (int objid : units) {
            for (const QString &year : {QStringLiteral("2023"), kYear}) {
                for (int u = 1; u <= kRows; ++u) {
                    QVariantList values{objid, year, u};
                    for (int a = 1; a <= kCols; ++a)
                        values.append(double(objid * 1000 + s * 100 + u) + a / 4.0);
                    db.execute(insert, ado::Params(values));
                }
            }
            db.execute(QStringLiteral("insert into NOTETB (Sheet,Col,Row,statUnit,stattime,valueStr) "
                                      "values (?,?,?,?,?,?)"),
                       {s, kCols - 2, 2, objid, kYear, QStringLiteral("单位%1的说明").arg(objid)});
        }
    }
    tx.commit();
    db.close();
}

// A synthetic set's Reports.cel and Config.ini with the sheet order and the
// year cells.
bool writeSyntheticSetFiles(const QString &setDir, bool withFormulas, QString *error)
{
    TCell5 control;
    TCellSheet sheet(&control);
    buildSyntheticWorkbook(sheet, withFormulas);
    QVariant image;
    sheet.SaveToVariant(image);
    cell::Workbook wb;
    if (!wb.fromBytes(image.toByteArray(), QString(), error))
        return false;
    if (!wb.save(setDir + QStringLiteral("/Reports.cel"), WorkbookPassword(), error))
        return false;

    ini::IniFile config(setDir + QStringLiteral("/Config.ini"));
    QStringList labels;
    for (int s = 1; s <= kSheets; ++s) {
        labels.append(sheetLabel(s));
        config.writeString(QStringLiteral("year"), sheetLabel(s), QStringLiteral("2,%1").arg(kCols));
    }
    config.writeString(QStringLiteral("system"), QStringLiteral("sort"), labels.join(QLatin1Char(',')));
    return true;
}

// The synthetic set directory: its workbook files, and data.mdf built from
// the demo set's database (its unit tree and auxiliary tables kept).
bool addSyntheticSet(const QString &programDir, QString *error)
{
    const QString setDir = programDir + QStringLiteral("/报表/") + kSyntheticSet;
    QDir().mkpath(setDir);
    const QString demoSetDir = programDir + QStringLiteral("/报表/") + kDemoSet;
    if (!QFile::copy(demoSetDir + QStringLiteral("/data.mdf"), setDir + QStringLiteral("/data.mdf"))) {
        *error = QStringLiteral("cannot copy the demo set database");
        return false;
    }
    fillSyntheticDatabase(setDir + QStringLiteral("/data.mdf"));
    return writeSyntheticSetFiles(setDir, false, error);
}

class Installation
{
public:
    static Installation &instance()
    {
        static Installation inst;
        return inst;
    }
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString programDir() const { return m_dir.path(); }
    QString setDir(const QString &set) const { return programDir() + QStringLiteral("/报表/") + set; }

private:
    Installation()
    {
        const QString demo = demoProgramDir();
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary directory");
        } else if (!QFile::exists(demo + QStringLiteral("/zorazud.ini"))) {
            m_error = QStringLiteral("the demo installation is not built in ") + demo;
        } else if (!testsupport::copyTree(demo, m_dir.path())) {
            m_error = QStringLiteral("cannot copy the demo installation");
        } else {
            paths::setProgramDir(m_dir.path());
            ResetGlobalSettings();
            try {
                addSyntheticSet(m_dir.path(), &m_error);
            } catch (const std::exception &e) {
                m_error = QString::fromUtf8(e.what());
            }
        }
    }
    QTemporaryDir m_dir;
    QString m_error;
};

// ---------------------------------------------------------------------------
// The main window on one of the sets

std::unique_ptr<TFormMain> g_window;
QString g_windowSet;

class Window
{
public:
    // The window showing set; a window on another set is closed first.
    static TFormMain *on(const QString &set, benchmark::State &state)
    {
        Installation &inst = Installation::instance();
        if (!inst.ok()) {
            skip(state, inst.error());
            return nullptr;
        }
        if (!g_window || g_windowSet != set) {
            g_window.reset();
            GlobalSettings().writeString(QStringLiteral("COMMON"), QStringLiteral("Recent"), set);
            g_window = std::make_unique<TFormMain>(nullptr, false);
            g_window->NoYearDialog = true;
            g_window->show();
            QCoreApplication::processEvents();
            g_windowSet = set;
        }
        if (g_window->windowTitle() != set || g_window->sheet().GetSheetCount() < 2) {
            state.SkipWithError("the window did not open the set");
            return nullptr;
        }
        return g_window.get();
    }
};

// Program start on an installation: the main window created, shown and
// its grid painted for the first time, as the program's main block does it
// (the year dialog left out).  The application object exists already.
constexpr double kStartGoalMs = 300.0;

class FirstPaint : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void BM_ProgramStart(benchmark::State &state, const QString &set)
{
    Installation &inst = Installation::instance();
    if (!inst.ok()) {
        skip(state, inst.error());
        return;
    }
    g_window.reset();
    g_windowSet.clear();
    GoalTimer goal(state, kStartGoalMs);
    for (auto _ : state) {
        GlobalSettings().writeString(QStringLiteral("COMMON"), QStringLiteral("Recent"), set);
        goal.start();
        auto window = std::make_unique<TFormMain>(nullptr, false);
        window->NoYearDialog = true;
        FirstPaint paint;
        QWidget *grid = window->Cell->FrameCell->Grid->viewport();
        grid->installEventFilter(&paint);
        window->show();
        QElapsedTimer deadline;
        deadline.start();
        while (!paint.painted && deadline.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        goal.stop();
        grid->removeEventFilter(&paint);
        if (!paint.painted) {
            state.SkipWithError("the grid was never painted");
            return;
        }
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    if (!checkPrompts(state))
        return;
    goal.report();
}

struct UnitChoice
{
    int leafA = 0;
    int leafB = 0;
    int parent = 0;   // a unit with child units, 0 when none
};

UnitChoice chooseUnits(TFormMain &window)
{
    UnitChoice c;
    for (QTreeWidgetItemIterator it(window.DBTreeViewUnit); *it; ++it) {
        const int objid = (*it)->data(0, Qt::UserRole).toInt();
        if ((*it)->childCount() > 0) {
            if (c.parent == 0)
                c.parent = objid;
        } else if (c.leafA == 0) {
            c.leafA = objid;
        } else if (c.leafB == 0) {
            c.leafB = objid;
        }
    }
    return c;
}

// One unit change as a click in the tree makes it, then the window painted.
// The timed operations are kept out of line so that a profiler can be told
// to collect inside them only (callgrind --toggle-collect='*measured*').
[[gnu::noinline]] void measuredSwitch(TFormMain &window, int objid)
{
    window.SelectUnit(objid);
    window.repaint();
    QCoreApplication::processEvents();
}

// The same with the sheet control not painted until the load is over: what
// a switch costs when the wait window's progress steps do not repaint the
// grid.
[[gnu::noinline]] void measuredSwitchGridFrozen(TFormMain &window, int objid)
{
    window.Cell->setUpdatesEnabled(false);
    window.SelectUnit(objid);
    window.Cell->setUpdatesEnabled(true);
    window.repaint();
    QCoreApplication::processEvents();
}

enum class Pair { TwoLeaves, LeafAndParent, TwoLeavesGridFrozen };

void runSwitch(benchmark::State &state, const QString &set, Pair pair)
{
    TFormMain *window = Window::on(set, state);
    if (!window)
        return;
    const UnitChoice units = chooseUnits(*window);
    const int a = units.leafA;
    const int b = pair == Pair::LeafAndParent ? units.parent : units.leafB;
    if (a == 0 || b == 0) {
        state.SkipWithError("the set has not the units this needs");
        return;
    }
    measuredSwitch(*window, a);
    // How many times a switch loads the unit's sheets (once is enough).
    int loads = 0;
    const QMetaObject::Connection counting =
        QObject::connect(window, &TFormMain::unitLoaded, [&loads](int) { ++loads; });
    GoalTimer goal(state, set == kDemoSet ? kDemoSwitchGoalMs : kSwitchGoalMs);
    bool toB = true;
    for (auto _ : state) {
        goal.start();
        if (pair == Pair::TwoLeavesGridFrozen)
            measuredSwitchGridFrozen(*window, toB ? b : a);
        else
            measuredSwitch(*window, toB ? b : a);
        goal.stop();
        toB = !toB;
    }
    QObject::disconnect(counting);
    state.counters["loads_per_switch"] = state.iterations() > 0 ? double(loads) / double(state.iterations()) : 0.0;
    if (!checkPrompts(state))
        return;
    if (window->sheet().IsModified()) {
        state.SkipWithError("the switch left the sheet modified");
        return;
    }
    goal.report();
}

// The pieces of a switch, for finding where the time goes.
enum class Piece { WorkbookImage, LoadUnitSheets, Repaint, Grab };

void runPiece(benchmark::State &state, const QString &set, Piece piece)
{
    TFormMain *window = Window::on(set, state);
    if (!window)
        return;
    const UnitChoice units = chooseUnits(*window);
    measuredSwitch(*window, units.leafA);
    UnitContext unit = window->unitContext();
    unit.unitName = window->CurrentUnitName();
    for (auto _ : state) {
        switch (piece) {
        case Piece::WorkbookImage:
            window->sheet().LoadFromVariant(window->ReportWorkbookImage);
            break;
        case Piece::LoadUnitSheets:
            LoadUnitSheets(unit, window->QueryNote);
            break;
        case Piece::Repaint:
            window->repaint();
            break;
        case Piece::Grab:
            benchmark::DoNotOptimize(window->grab());
            break;
        }
    }
    // Leave the window as a load leaves it.
    window->ActDoRefresh();
    checkPrompts(state);
}

enum class SaveWay { NSave, SaveUnitSheets };

[[gnu::noinline]] bool measuredSave(TFormMain &window, const UnitContext &unit, SaveWay way)
{
    if (way == SaveWay::NSave)
        return window.NSave(false);
    SaveUnitSheets(unit);
    return true;
}

void runSave(benchmark::State &state, const QString &set, SaveWay way)
{
    TFormMain *window = Window::on(set, state);
    if (!window)
        return;
    const UnitChoice units = chooseUnits(*window);
    measuredSwitch(*window, units.leafA);
    UnitContext unit = window->unitContext();
    unit.unitName = window->CurrentUnitName();
    // A figure changed as a user would before saving.
    TCellSheet &sheet = window->sheet();
    const DataArea area = GetSheetDataArea(sheet, 1);
    const int col = area.colOffset + 1;
    const int row = area.rowOffset + area.rowCount;
    const double original = sheet.GetCellDouble(col, row, 1);
    GoalTimer goal(state, kSaveGoalMs);
    double value = original;
    for (auto _ : state) {
        state.PauseTiming();
        value += 1;
        sheet.SetCellDouble(col, row, 1, value, true);
        sheet.SetModified(true);
        // The window shows the edit (and the last save) before the user
        // saves: its paints are no part of this save.
        QCoreApplication::processEvents();
        state.ResumeTiming();
        goal.start();
        if (!measuredSave(*window, unit, way)) {
            state.SkipWithError("NSave refused");
            break;
        }
        goal.stop();
    }
    const double stored = window->ADOConnection
                              .queryValue(QStringLiteral("select X001 from T001 where statunit=? and stattime=? "
                                                         "and rowno=?"),
                                          {unit.objid, unit.year, area.rowCount})
                              .toDouble();
    // Put the figure back so other benchmarks see the set as it was.
    sheet.SetCellDouble(col, row, 1, original, true);
    SaveUnitSheets(unit);
    window->ActDoRefresh();
    if (!checkPrompts(state))
        return;
    if (stored != value) {
        state.SkipWithError("the saved figure is not in the database");
        return;
    }
    goal.report();
}

// ---------------------------------------------------------------------------
// The loading and saving routines on the synthetic set without a window

class HeadlessSet;
std::unique_ptr<HeadlessSet> g_headless;
std::unique_ptr<HeadlessSet> g_headlessIndexed;

class HeadlessSet
{
public:
    // indexed: a copy of the set database whose data tables carry an index
    // on (statunit, stattime, rowno).
    static HeadlessSet *get(benchmark::State &state, bool indexed)
    {
        Installation &inst = Installation::instance();
        if (!inst.ok()) {
            skip(state, inst.error());
            return nullptr;
        }
        std::unique_ptr<HeadlessSet> &set = indexed ? g_headlessIndexed : g_headless;
        if (!set)
            set = std::make_unique<HeadlessSet>(inst.setDir(kSyntheticSet), indexed);
        return set.get();
    }

    HeadlessSet(const QString &dir, bool indexed) : sheet(&control)
    {
        buildSyntheticWorkbook(sheet);
        QString file = dir + QStringLiteral("/data.mdf");
        UnmaskDataFile(file);
        if (indexed) {
            const QString copy = dir + QStringLiteral("/indexed.db");
            QFile::remove(copy);
            QFile::copy(file, copy);
            file = copy;
        }
        db.open(ado::Connection::jetConnectionString(file));
        if (indexed) {
            for (int s = 1; s <= kSheets; ++s)
                db.execute(QStringLiteral("create index IX_%1 on %1 (statunit, stattime, rowno)").arg(DataTableName(s)));
        }
        ado::Recordset rs = db.query(QStringLiteral("select objid from A01 order by objid"));
        for (rs.first(); !rs.eof(); rs.next())
            units.append(rs.value(0).toInt());
        notes.open(db, NotesStore::tableName(false), kYear);
        unit.sheet = &sheet;
        unit.connection = &db;
        unit.objid = units.value(0);
        unit.unitName = QStringLiteral("合成单位");
        unit.year = kYear;
        unit.yearCellText = kYear;
        unit.configFile = dir + QStringLiteral("/Config.ini");
        unit.colours = LoadCellColours(GlobalSettings());
    }

    TCell5 control;
    TCellSheet sheet;
    ado::Connection db;
    NotesStore notes;
    UnitContext unit;
    QList<int> units;
};

[[gnu::noinline]] void measuredLoad(const UnitContext &unit, const NotesStore &notes)
{
    LoadUnitSheets(unit, notes);
}

[[gnu::noinline]] void measuredSave(const UnitContext &unit)
{
    SaveUnitSheets(unit);
}

void BM_Synthetic_LoadUnitSheets(benchmark::State &state, bool indexed)
{
    HeadlessSet *set = HeadlessSet::get(state, indexed);
    if (!set)
        return;
    GoalTimer goal(state, kSwitchGoalMs);
    int next = 0;
    for (auto _ : state) {
        set->unit.objid = set->units.value(next++ % int(set->units.size()));
        goal.start();
        measuredLoad(set->unit, set->notes);
        goal.stop();
    }
    const DataArea area = GetSheetDataArea(set->sheet, kSheets);
    const double expected = double(set->unit.objid * 1000 + kSheets * 100 + kRows) + kCols / 4.0;
    if (set->sheet.GetCellDouble(area.colOffset + kCols, area.rowOffset + kRows, kSheets) != expected) {
        state.SkipWithError("the last cell of the last sheet does not hold the stored figure");
        return;
    }
    goal.report();
    state.SetItemsProcessed(state.iterations() * kSheets * kRows * kCols);
}

void BM_Synthetic_SaveUnitSheets(benchmark::State &state, bool indexed)
{
    HeadlessSet *set = HeadlessSet::get(state, indexed);
    if (!set)
        return;
    set->unit.objid = set->units.value(0);
    LoadUnitSheets(set->unit, set->notes);
    GoalTimer goal(state, kSaveGoalMs);
    for (auto _ : state) {
        goal.start();
        measuredSave(set->unit);
        goal.stop();
    }
    goal.report();
    state.SetItemsProcessed(state.iterations() * kSheets * kRows * kCols);
}

// ---------------------------------------------------------------------------
// 汇总所有单位 through the main window, beside the bare gathering routine

// At most 5 s per 1,000 units through the window, within 1.2 times the bare
// routine on the same set in the same run, and linear in units: 4,000 units
// within 4.2 times 1,000.
constexpr double kGatherGoalMsPerUnit = 5.0;
constexpr double kGatherWindowRatioGoal = 1.2;
constexpr double kGatherLinearGoal = 4.2;

QString gatherSetName(int units)
{
    return QStringLiteral("合成汇总%1").arg(units);
}

// The unit tree of a gathering set: the root, a tenth of the third level on
// the second, about one unit in eleven on the third level and the rest as
// leaves spread over the third level (about ten each).  Every unit has the
// kRows rows of every data table for the statistics year, stored together
// unit by unit as the program writes them; the data tables carry their unit
// indexes, as the program makes them when it opens a set.
void fillGatherDatabase(const QString &file, int units)
{
    UnmaskDataFile(file);
    ado::Connection db(ado::Connection::jetConnectionString(file));
    ado::Transaction tx(db);
    dropDataTablesAndNotes(db);
    db.execute(QStringLiteral("delete from A01"));
    int next = 1;
    auto add = [&](int parent) {
        db.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder,searchflag,visible) "
                                  "values (?,?,?,?,0,1)"),
                   {next, parent, QStringLiteral("单位%1").arg(next),
                    QStringLiteral("%1").arg(next, 6, 10, QLatin1Char('0'))});
        return next++;
    };
    add(0);
    benchtree::addUnitsBelowRoot(units, next, add);
    for (int s = 1; s <= kSheets; ++s) {
        db.execute(tableStatement(s));
        QString values;
        for (int a = 1; a <= kCols; ++a)
            values += QStringLiteral(",u.objid * 0.5 + r.n * %1").arg(a);
        db.execute(QStringLiteral("insert into %1 select u.objid, '%2', r.n%3 from A01 u, "
                                  "(with recursive c(n) as (select 1 union all select n+1 from c where n < %4) "
                                  "select n from c) r order by u.objid, r.n")
                       .arg(DataTableName(s), kYear, values)
                       .arg(kRows));
    }
    EnsureDataTableIndexes(db, kSheets + 1);
    tx.commit();
    db.close();
}

// A gathering set of `units` units in the installation, made once; its
// database is kept aside as it was made, and put back before every run.
QString gatherSet(int units, QString *error)
{
    Installation &inst = Installation::instance();
    if (!inst.ok()) {
        *error = inst.error();
        return QString();
    }
    const QString setDir = inst.setDir(gatherSetName(units));
    const QString pristine = setDir + QStringLiteral("/pristine.db");
    if (!QFile::exists(pristine)) {
        QDir().mkpath(setDir);
        const QString demoData = inst.setDir(kDemoSet) + QStringLiteral("/data.mdf");
        if (!QFile::copy(demoData, pristine)) {
            *error = QStringLiteral("cannot copy the demo set database");
            return QString();
        }
        fillGatherDatabase(pristine, units);
        if (!writeSyntheticSetFiles(setDir, true, error))
            return QString();
    }
    const QString data = setDir + QStringLiteral("/data.mdf");
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(data + suffix);
    if (!QFile::copy(pristine, data)) {
        *error = QStringLiteral("cannot put the set database back");
        return QString();
    }
    // The copy reaches the disk here, outside the timed gathering: a user's
    // set is not a file just written, and the first commit of the timed run
    // would otherwise flush the whole copy.
    QFile copied(data);
    if (!copied.open(QIODevice::ReadWrite) || ::fsync(copied.handle()) != 0) {
        *error = QStringLiteral("cannot flush the set database");
        return QString();
    }
    return setDir;
}

// The root's first figure after gathering, and what it should be: the sum of
// the leaves' figures.
bool gatheredRightly(ado::Connection &db)
{
    const double root = db.queryValue(QStringLiteral("select X001 from T001 where statunit = 1 and rowno = 1 "
                                                     "and StatTime = ?"),
                                      {kYear})
                            .toDouble();
    const double leaves = db.queryValue(QStringLiteral("select sum(X001) from T001 where rowno = 1 and StatTime = ? "
                                                       "and statunit not in (select parentid from A01)"),
                                        {kYear})
                              .toDouble();
    return leaves > 0 && std::abs(root - leaves) <= 1e-6 * leaves;
}

// The bare routine: the set's workbook, the loading, calculating and saving
// routines called directly.  Milliseconds, or -1.
qint64 gatherBare(const QString &setDir)
{
    const QString data = setDir + QStringLiteral("/data.mdf");
    UnmaskDataFile(data);
    TCell5 control;
    TCellSheet sheet(&control);
    if (!sheet.OpenFile(setDir + QStringLiteral("/Reports.cel"), WorkbookPassword()))
        return -1;
    sheet.SetCurSheet(1);
    ado::Connection db(ado::Connection::jetConnectionString(data));
    UnitContext unit;
    unit.sheet = &sheet;
    unit.connection = &db;
    unit.year = kYear;
    unit.yearCellText = kYear;
    unit.configFile = setDir + QStringLiteral("/Config.ini");
    NotesStore notes;
    GatherContext ctx;
    ctx.connection = &db;
    ctx.sheet = &sheet;
    ctx.year = kYear;
    ctx.objid = 1;
    ctx.selectUnit = [&](int objid) {
        unit.objid = objid;
        LoadUnitSheets(unit, notes);
    };
    ctx.refresh = [&] { LoadUnitSheets(unit, notes); };
    ctx.calculate = [&] { ActCalFun(sheet, false); };
    ctx.save = [&](bool) {
        SaveUnitSheets(unit);
        return true;
    };
    prompter().expectMessage(ui::Button::Ok, QStringLiteral("汇总数据完毕"));
    QElapsedTimer clock;
    clock.start();
    const bool done = GatherAllUnits(ctx);
    const qint64 ms = clock.elapsed();
    return done && gatheredRightly(db) ? ms : -1;
}

// The main window on the set, its root unit current, runs the command as
// its menu does.  Milliseconds, or -1.
qint64 gatherThroughWindow(const QString &set)
{
    g_window.reset();
    g_windowSet.clear();
    GlobalSettings().writeString(QStringLiteral("COMMON"), QStringLiteral("Recent"), set);
    auto window = std::make_unique<TFormMain>(nullptr, false);
    window->NoYearDialog = true;
    window->show();
    QCoreApplication::processEvents();
    if (window->windowTitle() != set || !window->SelectUnit(1))
        return -1;
    QCoreApplication::processEvents();
    prompter().expectMessage(ui::Button::Ok, QStringLiteral("汇总数据完毕"));
    QElapsedTimer clock;
    clock.start();
    window->GatherAllUnits();
    const qint64 ms = clock.elapsed();
    const bool right = gatheredRightly(window->ADOConnection);
    window.reset();
    return right ? ms : -1;
}

double &gatherWindowMsOf1000()
{
    static double ms = 0;
    return ms;
}

void BM_GatherThroughWindow(benchmark::State &state)
{
    const int units = int(state.range(0));
    QString error;
    qint64 bareMs = 0, windowMs = 0;
    for (auto _ : state) {
        const QString setDir = gatherSet(units, &error);
        if (setDir.isEmpty()) {
            skip(state, error);
            return;
        }
        const qint64 bare = gatherBare(setDir);
        if (bare < 0 || !gatherSet(units, &error).size()) {
            state.SkipWithError("the bare routine did not gather the set");
            return;
        }
        const qint64 through = gatherThroughWindow(gatherSetName(units));
        if (through < 0) {
            state.SkipWithError("the window did not gather the set");
            return;
        }
        bareMs += bare;
        windowMs += through;
    }
    if (!checkPrompts(state))
        return;
    const double n = double(state.iterations());
    const double windowMean = double(windowMs) / n;
    const double bareMean = double(bareMs) / n;
    const double ratio = windowMean / bareMean;
    char text[320];
    int len = std::snprintf(text, sizeof text, "window %.0f ms, %s; bare routine %.0f ms, ratio %.2fx, %s",
                            windowMean, benchgoal::underMs(windowMean, kGatherGoalMsPerUnit * units).c_str(),
                            bareMean, ratio, benchgoal::atMost(ratio, kGatherWindowRatioGoal).c_str());
    if (units == 1000) {
        gatherWindowMsOf1000() = windowMean;
    } else if (gatherWindowMsOf1000() > 0) {
        const double linear = windowMean / gatherWindowMsOf1000();
        std::snprintf(text + len, sizeof text - size_t(len), "; %.2fx the 1,000-unit figure, %s", linear,
                      benchgoal::atMost(linear, kGatherLinearGoal * units / 4000.0).c_str());
    }
    state.SetLabel(text);
    state.counters["window_ms"] = windowMean;
    state.counters["bare_ms"] = bareMean;
}

// ---------------------------------------------------------------------------
// Registration

void registerAll()
{
    struct SetCase { const char *name; QString set; };
    const SetCase sets[] = {{"Demo", kDemoSet}, {"Synthetic", kSyntheticSet}};
    for (const SetCase &c : sets) {
        const std::string p = std::string("BM_") + c.name + "_";
        const QString set = c.set;
        const std::pair<const char *, std::function<void(benchmark::State &, const QString &)>> runs[] = {
            {"SwitchUnit/TwoLeaves", [](auto &s, const QString &set) { runSwitch(s, set, Pair::TwoLeaves); }},
            {"SwitchUnit/LeafAndParent", [](auto &s, const QString &set) { runSwitch(s, set, Pair::LeafAndParent); }},
            {"SwitchUnit/TwoLeavesGridFrozen",
             [](auto &s, const QString &set) { runSwitch(s, set, Pair::TwoLeavesGridFrozen); }},
            {"SwitchPiece/WorkbookImage", [](auto &s, const QString &set) { runPiece(s, set, Piece::WorkbookImage); }},
            {"SwitchPiece/LoadUnitSheets", [](auto &s, const QString &set) { runPiece(s, set, Piece::LoadUnitSheets); }},
            {"SwitchPiece/Repaint", [](auto &s, const QString &set) { runPiece(s, set, Piece::Repaint); }},
            {"SwitchPiece/Grab", [](auto &s, const QString &set) { runPiece(s, set, Piece::Grab); }},
            {"Save/NSave", [](auto &s, const QString &set) { runSave(s, set, SaveWay::NSave); }},
            {"Save/SaveUnitSheets", [](auto &s, const QString &set) { runSave(s, set, SaveWay::SaveUnitSheets); }},
        };
        for (const auto &[name, run] : runs)
            benchmark::RegisterBenchmark((p + name).c_str(), [set, run](benchmark::State &s) { run(s, set); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_ProgramStart/Demo", [](benchmark::State &s) { BM_ProgramStart(s, kDemoSet); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
    benchmark::RegisterBenchmark("BM_GatherThroughWindow", BM_GatherThroughWindow)
        ->Arg(1000)->Arg(4000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
    for (const bool indexed : {false, true}) {
        const std::string suffix = indexed ? "Indexed" : "";
        benchmark::RegisterBenchmark(("BM_Synthetic_Headless/LoadUnitSheets" + suffix).c_str(),
                                     [indexed](benchmark::State &s) { BM_Synthetic_LoadUnitSheets(s, indexed); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Synthetic_Headless/SaveUnitSheets" + suffix).c_str(),
                                     [indexed](benchmark::State &s) { BM_Synthetic_SaveUnitSheets(s, indexed); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prompter().setFailureHandler([](const QString &m) { promptFailures().append(m); });
    ui::Prompter::setInstance(&prompter());

    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Windows and sheets go before the application object.
    g_headless.reset();
    g_headlessIndexed.reset();
    g_window.reset();
    ui::Prompter::setInstance(nullptr);
    return 0;
}
