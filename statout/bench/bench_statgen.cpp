// Generating one statistics page of 20 rows by 10 columns over 100,000
// persons on the SQLite test server (SQL Server dialect): one row view per
// row, one aggregate query per cell.  Figure: time per page.

#include "../tests/statserveremu.h"
#include "../../dblib/tests/serveremu.h"

#include "statout/genreport.h"

#include "dblib/qordaima.h"
#include "dblib/qordatabase.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "ui/scriptedprompter.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// Builds a statistics server of state.range(0) persons and loads the field structure under an
// emulated login. Sheet 0 then gets four setting cells, and sheet 1 gets row and column notes that
// define 20 rows by 10 columns of conditions. The timed loop runs the generator on page "1" and
// fills those 200 cells.
static void BM_GeneratePage(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server.db"));
    statemu::build(file, int(state.range(0)));
    ado::Connection db;
    serveremu::open(db, file, false);
    {
        serveremu::ScopedEmulation emulation(QStringLiteral("zhang"), true);
        dblib::QorTableStructure().Open(db, QStringLiteral("srv"), QStringLiteral("qordb"), QStringLiteral("zhang"),
                                        QStringLiteral("QORST_FIELDCONT1"));
    }
    statemu::StatServer server(true);
    statemu::ScopedStatServer scoped(server);
    ui::ScriptedPrompter prompter;
    ui::Prompter::setInstance(&prompter);

    TCell5Control control;
    TSheetBase &s = *control.Sheet;
    s.InsertSheet(1, 1);
    s.SetColCount(0, 15);
    s.SetRowCount(0, 4);
    const char *geometry[] = {"1", "1", "10", "20"};
    for (int k = 0; k < 4; ++k)
        s.SetCellText(2 + k, 2, 0, QString::fromLatin1(geometry[k]), false, true);
    s.SetColCount(1, 13);
    s.SetRowCount(1, 23);
    s.SetCellNote(1, 1, 1, QStringLiteral("D            COUNT,A01.A0100"));
    // Row r counts age 20 + 2r for sex alternating 1 and 2; for example r = 3 gives 年龄3, A0111 =
    // 26 and A0107 = '2'.
    for (int r = 0; r < 20; ++r)
        s.SetCellNote(1, 1, 2 + r, QStringLiteral("年龄%1\r\n1*2\r\n年龄,  A01.A0111 = %2\r\n性别,  A01.A0107 = '%3'")
                                        .arg(r).arg(20 + r * 2).arg(r % 2 + 1));
    // Columns 0 to 4 count persons in units U1 to U5, and columns 5 to 9 sum A0190 for the same
    // units (c - 4 maps c = 5 to U1).
    for (int c = 0; c < 10; ++c)
        s.SetCellNote(1, 2 + c, 1, c < 5 ? QStringLiteral("\r\n1\r\n单位,  A01.A0104 = 'U%1'").arg(c + 1)
                                         : QStringLiteral("X            SUM  ,A01.A0190\r\n1\r\n单位,  A01.A0104 = 'U%1'")
                                               .arg(c - 4));
    TQorStatParamList params;
    TCellPageParamRec rec;
    rec.Sheet = &s;
    rec.Connection = &db;
    rec.Pages = QStringLiteral("1");
    rec.IsSQLServer = true;
    // A fresh generator on every iteration; reading one filled cell keeps the work from being
    // optimised away.
    for (auto _ : state) {
        TGenReport generator;
        generator.Run(rec, params, false);
        benchmark::DoNotOptimize(s.GetCellDouble(2, 2, 1));
    }
    // 20 rows by 10 columns, one aggregate query each.
    state.counters["cells"] = 200;
    ui::Prompter::setInstance(nullptr);
    dblib::QorDatabase().Disconnect();
}
BENCHMARK(BM_GeneratePage)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // Offscreen, so QApplication and the sheet widgets run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
