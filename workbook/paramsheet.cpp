// The parameter sheet of a report workbook: each data sheet's caption, data
// area and parent page.

#include "workbook/paramsheet.h"

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/sheetbase.h"
#include "text/delphinum.h"
#include "workbook/globalsettings.h"
#include "workbook/reportset.h"

#include "cell/celfile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace workbook {

namespace {
// Reads row dataSheet + 1 of the parameter sheet as a number, rounds it with delphiRound and
// clamps it into int, so a value such as 1e12 becomes the largest int instead of overflowing.
int roundedCell(TSheetBase &sheet, int col, int dataSheet)
{
    const qint64 v = text::delphiRound(sheet.GetCellDouble(col, dataSheet + 1, 0));
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

// Stops at the first fault found. For each sheet it checks the four values first, then whether the
// area fits the sheet, then the running total of cells.
void ValidateDataAreas(TSheetBase &sheet, const QString &fileName)
{
    const QString file = QFileInfo(fileName).fileName();
    const int sheets = sheet.GetSheetCount();
    qint64 cells = 0;
    for (int s = 1; s < sheets; ++s) {
        const QString where = QStringLiteral("报表文件“%1”第%2页“%3”").arg(file).arg(s).arg(sheet.GetSheetLabel(s));
        auto refuse = [&](const QString &what) {
            throw std::runtime_error((where + what + QStringLiteral("，无法使用这套报表。")).toStdString());
        };
        // Columns 2 .. 5 of row s + 1: offsets, then counts, of columns and rows.
        const int sheetCols = sheet.GetColCount(s) - 1;
        const int sheetRows = sheet.GetRowCount(s) - 1;
        const struct { int col; const char *name; int max; } items[] = {
            {2, "数据区列偏移", sheetCols}, {3, "数据区行偏移", sheetRows},
            {4, "数据列数", kMaxDataColumns}, {5, "数据行数", kMaxDataRows}};
        int value[4];
        for (int k = 0; k < 4; ++k) {
            const double d = sheet.GetCellDouble(items[k].col, s + 1, 0);
            const qint64 v = text::delphiRound(d);
            // The finiteness test on d catches NaN and infinity. Fractions are rounded before the
            // range test, so 0.4 passes as 0.
            if (!std::isfinite(d) || v < 0 || v > items[k].max)
                refuse(QStringLiteral("的%1（参数表第%2行第%3列）为%4，应在0到%5之间")
                           .arg(QString::fromUtf8(items[k].name))
                           .arg(s + 1)
                           .arg(items[k].col)
                           .arg(text::floatToStr(d))
                           .arg(items[k].max));
            // Kept in items order: column offset, row offset, column count, row count.
            value[k] = int(v);
        }
        if (value[0] + value[2] > sheetCols)
            refuse(QStringLiteral("的数据区域到第%1列为止，超出了该页的%2列")
                       .arg(qint64(value[0]) + value[2])
                       .arg(sheetCols));
        if (value[1] + value[3] > sheetRows)
            refuse(QStringLiteral("的数据区域到第%1行为止，超出了该页的%2行")
                       .arg(qint64(value[1]) + value[3])
                       .arg(sheetRows));
        // The total runs across sheets, so the message names the sheet where it first goes over.
        // For example, 1024 columns by 1024 rows equals the limit exactly and passes; one more
        // cell on a later sheet is refused.
        cells += qint64(value[2]) * value[3];
        if (cells > kMaxDataCells)
            refuse(QStringLiteral("的数据区域有%1行%2列，到这一页为止各页数据格共有%3个，超过了%4个的上限")
                       .arg(value[3])
                       .arg(value[2])
                       .arg(cells)
                       .arg(kMaxDataCells));
    }
}

// Reads the same cells that ValidateDataAreas checks. On a workbook that was never checked, the
// values are only clamped, not bounded.
DataArea GetSheetDataArea(TSheetBase &sheet, int dataSheet)
{
    DataArea a;
    a.colOffset = roundedCell(sheet, 2, dataSheet);
    a.rowOffset = roundedCell(sheet, 3, dataSheet);
    a.colCount = roundedCell(sheet, 4, dataSheet);
    a.rowCount = roundedCell(sheet, 5, dataSheet);
    return a;
}

// The sheet control and the workbook are local to this call and go when it returns. A failed open
// returns without a message.
void ValidateWorkbookDataAreas(const QString &fileName)
{
    if (!QFileInfo::exists(fileName))
        return;
    TCell5 control;
    TCellSheet workbook(&control);
    if (workbook.OpenFile(fileName, WorkbookPassword()))
        ValidateDataAreas(workbook, fileName);
}

// Does nothing for an empty set name. Otherwise it starts the check of Reports.cel and
// SumReports.cel in the set, both with the workbook password.
void PrepareReportSetWorkbooks(const QString &setName)
{
    if (setName.isEmpty())
        return;
    for (const QString &file : {QStringLiteral("Reports.cel"), QStringLiteral("SumReports.cel")})
        cell::celfile::prepareOpen(SetFile(setName, file), WorkbookPassword());
}

int GetSheetDataStartCol(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 2, dataSheet); }
int GetSheetDataStartRow(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 3, dataSheet); }
int GetSheetDataColCount(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 4, dataSheet); }
int GetSheetDataRowCount(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 5, dataSheet); }

// Floors where roundedCell rounds: "3.9" gives 3 here, "-1.5" gives -2. Text that is not a number,
// or a value outside int, gives 0.
int TextToInt(const QString &text)
{
    std::optional<double> value = text::strToFloat(text);
    if (!value || !std::isfinite(*value))
        return 0;
    double f = std::floor(*value);
    if (f > 2147483647.0 || f < -2147483648.0)
        return 0;
    return int(f);
}

int ParamTextToInt(TSheetBase &sheet, int col, int row)
{
    return TextToInt(sheet.GetCellText(col, row, 0));
}

// Only the offsets are read, not the counts, so cells below or to the right of the data area are
// set as well. With a row offset of 3 on a sheet of 10 rows, rows 4 to 9 are set. Sheet 0 returns
// without a refresh.
void HideZeroCells(TSheetBase &sheet, int value)
{
    int current = sheet.GetCurSheet();
    if (current == 0)
        return;
    int colOffset = ParamTextToInt(sheet, 2, current + 1);
    int rowOffset = ParamTextToInt(sheet, 3, current + 1);
    int rows = sheet.GetRowCount(current);
    int cols = sheet.GetColCount(current);
    for (int r = rowOffset + 1; r <= rows - 1; ++r)
        for (int c = colOffset + 1; c <= cols - 1; ++c)
            sheet.SetCellHideZero(c, r, current, value);
    sheet.Refresh();
}

QString CalcFormulaText(TSheetBase &sheet, int dataSheet)
{
    return sheet.GetCellText(12, dataSheet + 1, 0);
}

QString CheckFormulaText(TSheetBase &sheet, int dataSheet)
{
    return sheet.GetCellText(13, dataSheet + 1, 0);
}

// Row 1 belongs to no data sheet: data sheet i uses row i + 1, and i starts at 1.
QString InterSheetCheckText(TSheetBase &sheet)
{
    return sheet.GetCellText(13, 1, 0);
}

} // namespace workbook
