// The grid at 100,000 records of 30 columns: repainting after a scroll,
// sorting, filtering by a filter text and by the filter row.

#include "preview/dataset.h"
#include "preview/dbgrid.h"
#include "preview/pinyin.h"

#include "ado/connection.h"
#include "ui/application.h"

#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;

struct Fixture
{
    QTemporaryDir dir;
    ado::Connection db;
    std::unique_ptr<preview::DataSet> ds;
    std::unique_ptr<preview::DBGridEh> grid;

    Fixture()
    {
        const QString file = dir.filePath(QStringLiteral("bench.mdf"));
        ado::Connection::createDatabase(file);
        db.open(ado::Connection::jetConnectionString(file));
        QString columns = QStringLiteral("i, '单位' || (i * 7919 % 100003) AS name, i % 7 AS code");
        for (int c = 3; c < 30; ++c)
            columns += QStringLiteral(", (i * %1 % 1000) / 10.0 AS x%2").arg(c * 31).arg(c, 3, 10, QLatin1Char('0'));
        ds = std::make_unique<preview::DataSet>();
        ds->open(&db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                     "SELECT %2 FROM n")
                          .arg(kRows)
                          .arg(columns));
        grid = std::make_unique<preview::DBGridEh>();
        grid->resize(1280, 800);
        grid->setDataSet(ds.get());
        grid->show();
        QCoreApplication::processEvents();
    }
};

std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// One frame after a page scroll: everything the viewport shows is read and drawn.
void BM_GridScrollRepaint(benchmark::State &state)
{
    Fixture &f = fixture();
    QScrollBar *bar = f.grid->verticalScrollBar();
    QPixmap frame(f.grid->viewport()->size());
    int value = 0;
    for (auto _ : state) {
        value = (value + bar->pageStep() * 37) % std::max(1, bar->maximum());
        bar->setValue(value);
        f.grid->viewport()->render(&frame);
    }
    state.counters["rows"] = f.ds->recordCount();
}
BENCHMARK(BM_GridScrollRepaint)->Unit(benchmark::kMillisecond);

// The same with the find dialog's highlighting (contains, pinyin) on.
void BM_GridScrollRepaintHighlighted(benchmark::State &state)
{
    Fixture &f = fixture();
    f.grid->recordModel()->setHighlighter([](const QString &text) {
        QString scratch;
        return preview::MatchText(text, QStringLiteral("dw12"), preview::mfPinyin | preview::mfContains, QString(), false,
                                  scratch);
    });
    QScrollBar *bar = f.grid->verticalScrollBar();
    QPixmap frame(f.grid->viewport()->size());
    int value = 0;
    for (auto _ : state) {
        value = (value + bar->pageStep() * 37) % std::max(1, bar->maximum());
        bar->setValue(value);
        f.grid->viewport()->render(&frame);
    }
    f.grid->recordModel()->setHighlighter(nullptr);
}
BENCHMARK(BM_GridScrollRepaintHighlighted)->Unit(benchmark::kMillisecond);

void BM_GridSortTwoColumns(benchmark::State &state)
{
    Fixture &f = fixture();
    bool desc = false;
    for (auto _ : state) {
        f.ds->rs().setSort(desc ? QStringLiteral("code DESC , x010") : QStringLiteral("code, x010 DESC "));
        f.ds->notifyReset();
        desc = !desc;
    }
    f.ds->rs().setSort(QString());
    f.ds->notifyReset();
}
BENCHMARK(BM_GridSortTwoColumns)->Unit(benchmark::kMillisecond);

void BM_GridSortText(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.ds->rs().setSort(QStringLiteral("name"));
        f.ds->notifyReset();
        f.ds->rs().setSort(QString());
    }
    f.ds->notifyReset();
}
BENCHMARK(BM_GridSortText)->Unit(benchmark::kMillisecond);

void BM_GridFilterText(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.ds->rs().setFilter(QStringLiteral("(code = 3) and x005 > 50"));
        f.ds->rs().setFiltered(true);
        f.ds->notifyReset();
        f.ds->rs().setFiltered(false);
    }
    state.counters["rows"] = f.ds->recordCount();
    f.ds->rs().setFilter(QString());
    f.ds->notifyReset();
}
BENCHMARK(BM_GridFilterText)->Unit(benchmark::kMillisecond);

void BM_GridFilterRow(benchmark::State &state)
{
    Fixture &f = fixture();
    f.grid->setFilterRowVisible(true);
    for (auto _ : state) {
        f.grid->setFilterRowText(1, QStringLiteral("单位1*"));
        f.grid->applyFilterRow();
        f.grid->setFilterRowText(1, QString());
        f.ds->rs().setRecordFilter(nullptr);
        f.ds->rs().setFiltered(false);
    }
    f.ds->notifyReset();
    f.grid->setFilterRowVisible(false);
}
BENCHMARK(BM_GridFilterRow)->Unit(benchmark::kMillisecond);

// The find dialog's "过滤": a record is kept when any of its 30 fields
// matches, pinyin included.
void BM_FindFilterPinyin(benchmark::State &state)
{
    Fixture &f = fixture();
    preview::DataSet *ds = f.ds.get();
    for (auto _ : state) {
        ds->rs().setRecordFilter([ds](const ado::Recordset &rs) {
            QString scratch;
            for (int c = 0; c < ds->fieldCount(); ++c)
                if (preview::MatchText(preview::DataSet::displayText(rs.value(c), ds->fieldType(c)).trimmed(),
                                       QStringLiteral("dw999"), preview::mfPinyin | preview::mfContains, QString(),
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
