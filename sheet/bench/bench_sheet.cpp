// Benchmarks of reading and writing the cell attributes of a whole sheet
// through the sheet interface.

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"

#include <benchmark/benchmark.h>

// Colouring every data cell of a sheet as the report workbook does after a
// load: read the attributes, change two colours, write them back.
static void BM_PaintCells(benchmark::State &state)
{
    const int rows = int(state.range(0));
    TCell5 control;
    TCellSheet sheet(&control);
    sheet.SetRowCount(0, rows + 1);
    sheet.SetColCount(0, 31);
    const int text = sheet.GetColorIndex(0x000080);
    const int back = sheet.GetColorIndex(0xFFFFE0);
    for (auto _ : state) {
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= 30; ++c) {
                TCellInfo info;
                sheet.ReadCellInfo(0, c, r, CellInfoAttr::All, info);
                info.TextColor = text;
                info.BackColor = back;
                sheet.SetCellInfo(0, c, r, info, 0x3000);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * rows * 30);
}
BENCHMARK(BM_PaintCells)->Arg(100)->Arg(1000);

// The statistics output's own evaluation pass over a sheet of formulas.
static void BM_EvaluateAllFormulas(benchmark::State &state)
{
    const int rows = int(state.range(0));
    TCell5 control;
    TCellSheet sheet(&control);
    sheet.SetRowCount(0, rows + 1);
    sheet.SetColCount(0, 12);
    sheet.SetManualCalc(true);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 10; ++c)
            sheet.SetCellDouble(c, r, 0, r * 0.1 + c, false);
        sheet.SetFormula(11, r, 0, QStringLiteral("SUM(A%1:J%1)/3").arg(r));
    }
    for (auto _ : state)
        sheet.EvaluateAllFormulas(1);
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_EvaluateAllFormulas)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
