// The data window at 100,000 records of 30 columns (a Chinese text column,
// integers and 27 numeric(12,2) columns), as the user gets it: the result
// shown with every column best-fitted and visible.  Measured: a repaint of
// the window after a page scroll, sorting on the Chinese text column and on
// a numeric(12,2) column (once the column's order is known and the first time
// after the data changed), the context menu of a grid frame after "全选",
// and filtering.  Each goal is printed with met/MISSED.

#include "preview/dataset.h"
#include "preview/dbgrid.h"
#include "preview/fieldcaptions.h"
#include "preview/formdataview.h"
#include "preview/framedbgrideh.h"
#include "preview/gridutils.h"
#include "preview/pinyin.h"

#include "ado/connection.h"
#include "bench/benchgoal.h"
#include "ui/application.h"

#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;
constexpr double kRepaintGoalMs = 16;
constexpr double kSortGoalMs = 200;
constexpr double kMenuGoalMs = 100;

constexpr int kTextColumn = 1;      // "name": Chinese text
constexpr int kNumericColumn = 3;   // "x003": numeric(12,2)

struct Fixture
{
    QTemporaryDir dir;
    ado::Connection db;
    std::unique_ptr<preview::TFormDataView> window;
    std::unique_ptr<preview::TFrameDBGridEh> pageFrame;   // a grid frame with its own menu, as a table page has

    Fixture()
    {
        const QString file = dir.filePath(QStringLiteral("bench.mdf"));
        ado::Connection::createDatabase(file);
        db.open(ado::Connection::jetConnectionString(file));
        db.execute(QStringLiteral("CREATE TABLE uobj (objid INTEGER PRIMARY KEY, parentid INTEGER, objtype varchar(10), "
                                  "objname varchar(30), objjc varchar(50), fcode varchar(10))"));
        db.execute(QStringLiteral("CREATE VIEW ufield AS SELECT * FROM uobj"));
        db.execute(QStringLiteral("INSERT INTO uobj VALUES (1, 0, 'table', 'T', '单位信息', NULL)"));
        QString columns = QStringLiteral("i integer, name varchar(40), code integer");
        QString values = QStringLiteral("i, substr('甲乙丙丁戊己庚辛壬癸', i % 10 + 1, 1) || substr('东南西北中', i % 5 + 1, 1) "
                                        "|| '市' || substr('长江黄河珠江淮河汉水', (i / 7) % 10 + 1, 2) || '单位' || (i * 7919 % 100003), "
                                        "i % 7");
        for (int c = 3; c < 30; ++c) {
            columns += QStringLiteral(", x%1 numeric(12,2)").arg(c, 3, 10, QLatin1Char('0'));
            values += QStringLiteral(", round((i * %1 % 100003) / 100.0 + (i % 13) * 1000, 2)").arg(c * 31 + 7);
        }
        db.execute(QStringLiteral("CREATE TABLE T (%1)").arg(columns));
        db.execute(QStringLiteral("INSERT INTO T WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                  "WHERE i < %1) SELECT %2 FROM n")
                       .arg(kRows)
                       .arg(values));

        preview::DataStyle style;
        style.LabelMode = 5;
        style.TableNames = QStringLiteral("T");
        style.ReadOnly = true;
        style.Caption = QStringLiteral("数据反查");
        style.Title = QStringLiteral("显示数据如下：");
        window = std::make_unique<preview::TFormDataView>();
        window->SetLayout(preview::TFormDataView::ResultLayout);
        window->SetStyle(style);
        window->SetTitles(style);
        window->tableList().setTables(style.tables());
        window->ShowResult(&db, db.query(QStringLiteral("select * from T")), false);
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();

        pageFrame = std::make_unique<preview::TFrameDBGridEh>();
        pageFrame->DBGridData->setDataSet(ds());
        preview::TFormDataView::TrimGridMenu(pageFrame.get());
        preview::BestFitGridColumns(pageFrame->DBGridData, true, false, 10);
        pageFrame->resize(1280, 800);
        pageFrame->show();
        QCoreApplication::processEvents();
    }

    preview::DataSet *ds() const { return window->QueryDataView; }
    preview::TFrameDBGridEh *frame() const { return window->FrameDBGridEh; }
    preview::DBGridEh *grid() const { return window->FrameDBGridEh->DBGridData; }
};

std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// The window painted at once into its backing store, as on screen.
void paintWindow(Fixture &f) { f.window->repaint(); }

// One repaint of the whole data window after a page scroll: everything the
// grid shows is read and drawn, all 30 columns best-fitted.
void BM_DataWindowRepaint(benchmark::State &state)
{
    Fixture &f = fixture();
    QScrollBar *bar = f.grid()->verticalScrollBar();
    int value = 0;
    int visibleColumns = 0;
    for (int c : f.grid()->visibleColumns())
        visibleColumns += f.grid()->columnWidth(c) > 0;
    benchgoal::GoalTimer goal(state, kRepaintGoalMs);
    for (auto _ : state) {
        value = (value + bar->pageStep() * 37) % std::max(1, bar->maximum());
        goal.start();
        bar->setValue(value);
        paintWindow(f);
        goal.stop();
    }
    goal.report();
    state.counters["rows"] = f.ds()->recordCount();
    state.counters["columns"] = visibleColumns;
}
BENCHMARK(BM_DataWindowRepaint)->Unit(benchmark::kMillisecond);


// The same with the find dialog's highlighting (contains, pinyin) on.
void BM_DataWindowRepaintHighlighted(benchmark::State &state)
{
    Fixture &f = fixture();
    f.grid()->recordModel()->setHighlighter([](const QString &text) {
        QString scratch;
        return preview::MatchText(text, QStringLiteral("dw12"), preview::mfPinyin | preview::mfContains, QString(), false,
                                  scratch);
    });
    QScrollBar *bar = f.grid()->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = (value + bar->pageStep() * 37) % std::max(1, bar->maximum());
        bar->setValue(value);
        paintWindow(f);
    }
    f.grid()->recordModel()->setHighlighter(nullptr);
}
BENCHMARK(BM_DataWindowRepaintHighlighted)->Unit(benchmark::kMillisecond);

// A click on a column title: the grid frame's sort command over the result,
// then the window repainted.  Ascending and descending in turn.
void sortColumn(Fixture &f, int column, bool descending)
{
    f.grid()->setSortMarkers({{column, descending}});
    f.frame()->DBGridDataSortMarkingChanged();
    paintWindow(f);
}

void sortBenchmark(benchmark::State &state, int column, bool afterDataChange)
{
    Fixture &f = fixture();
    benchgoal::GoalTimer goal(state, kSortGoalMs);
    bool descending = false;
    for (auto _ : state) {
        if (afterDataChange) {
            state.PauseTiming();
            f.ds()->rs().setSort(QString());
            f.ds()->requery();   // the rows are read again: the column's order is not known yet
            state.ResumeTiming();
        }
        goal.start();
        sortColumn(f, column, descending);
        goal.stop();
        descending = !descending;
    }
    goal.report();
    f.grid()->clearSortMarkers();
    f.ds()->rs().setSort(QString());
    f.ds()->notifyReset();
}

void BM_SortChineseText(benchmark::State &state) { sortBenchmark(state, kTextColumn, false); }
BENCHMARK(BM_SortChineseText)->Unit(benchmark::kMillisecond);

void BM_SortNumeric(benchmark::State &state) { sortBenchmark(state, kNumericColumn, false); }
BENCHMARK(BM_SortNumeric)->Unit(benchmark::kMillisecond);

void BM_SortChineseTextAfterDataChange(benchmark::State &state) { sortBenchmark(state, kTextColumn, true); }
BENCHMARK(BM_SortChineseTextAfterDataChange)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortNumericAfterDataChange(benchmark::State &state) { sortBenchmark(state, kNumericColumn, true); }
BENCHMARK(BM_SortNumericAfterDataChange)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortTwoColumns(benchmark::State &state)
{
    Fixture &f = fixture();
    bool desc = false;
    for (auto _ : state) {
        f.grid()->setSortMarkers({{2, desc}, {kNumericColumn + 7, !desc}});
        f.frame()->DBGridDataSortMarkingChanged();
        desc = !desc;
    }
    f.grid()->clearSortMarkers();
    f.ds()->rs().setSort(QString());
    f.ds()->notifyReset();
}
BENCHMARK(BM_SortTwoColumns)->Unit(benchmark::kMillisecond);

// "全选" (3 million cells), then the grid frame's context menu until it is shown.
void BM_ContextMenuAfterSelectAll(benchmark::State &state)
{
    Fixture &f = fixture();
    preview::DBGridEh *grid = f.pageFrame->DBGridData;
    grid->selectAll();
    const QPoint at(200, 200);
    benchgoal::GoalTimer goal(state, kMenuGoalMs);
    for (auto _ : state) {
        goal.start();
        emit grid->customContextMenuRequested(at);
        QCoreApplication::processEvents();
        goal.stop();
        if (!f.pageFrame->PopupDBGridEh->isVisible())
            state.SkipWithError("the menu did not open");
        f.pageFrame->PopupDBGridEh->hide();
        QCoreApplication::processEvents();
    }
    goal.report();
    grid->clearSelection();
}
BENCHMARK(BM_ContextMenuAfterSelectAll)->Unit(benchmark::kMillisecond);

void BM_FilterText(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.ds()->rs().setFilter(QStringLiteral("(code = 3) and x005 > 500"));
        f.ds()->rs().setFiltered(true);
        f.ds()->notifyReset();
        f.ds()->rs().setFiltered(false);
    }
    state.counters["rows"] = f.ds()->recordCount();
    f.ds()->rs().setFilter(QString());
    f.ds()->notifyReset();
}
BENCHMARK(BM_FilterText)->Unit(benchmark::kMillisecond);

void BM_FilterRow(benchmark::State &state)
{
    Fixture &f = fixture();
    f.grid()->setFilterRowVisible(true);
    for (auto _ : state) {
        f.grid()->setFilterRowText(kTextColumn, QStringLiteral("甲东*"));
        f.grid()->applyFilterRow();
        f.grid()->setFilterRowText(kTextColumn, QString());
        f.ds()->rs().setRecordFilter(nullptr);
        f.ds()->rs().setFiltered(false);
    }
    f.ds()->notifyReset();
    f.grid()->setFilterRowVisible(false);
}
BENCHMARK(BM_FilterRow)->Unit(benchmark::kMillisecond);

// The find dialog's "过滤": a record is kept when any of its 30 fields
// matches, pinyin included.
void BM_FindFilterPinyin(benchmark::State &state)
{
    Fixture &f = fixture();
    preview::DataSet *ds = f.ds();
    for (auto _ : state) {
        ds->rs().setRecordFilter([ds](const ado::Recordset &rs) {
            QString scratch;
            for (int c = 0; c < ds->fieldCount(); ++c)
                if (preview::MatchText(preview::DataSet::displayText(rs.value(c), ds->fieldType(c)).trimmed(),
                                       QStringLiteral("jdsc"), preview::mfPinyin | preview::mfContains, QString(),
                                       false, scratch))
                    return true;
            return false;
        });
        ds->rs().setFiltered(true);
        ds->notifyReset();
        state.counters["rows"] = ds->recordCount();
        ds->rs().setRecordFilter(nullptr);
        ds->rs().setFiltered(false);
    }
    ds->notifyReset();
}
BENCHMARK(BM_FindFilterPinyin)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();   // the widgets go before the application object
    return 0;
}
