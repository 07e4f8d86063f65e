#include "workbook/paramsheet.h"

#include "sheet/sheetbase.h"
#include "text/delphinum.h"

#include <cmath>

namespace workbook {

namespace {
int roundedCell(TSheetBase &sheet, int col, int dataSheet)
{
    return int(text::delphiRound(sheet.GetCellDouble(col, dataSheet + 1, 0)));
}
} // namespace

DataArea GetSheetDataArea(TSheetBase &sheet, int dataSheet)
{
    DataArea a;
    a.colOffset = roundedCell(sheet, 2, dataSheet);
    a.rowOffset = roundedCell(sheet, 3, dataSheet);
    a.colCount = roundedCell(sheet, 4, dataSheet);
    a.rowCount = roundedCell(sheet, 5, dataSheet);
    return a;
}

int GetSheetDataStartCol(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 2, dataSheet); }
int GetSheetDataStartRow(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 3, dataSheet); }
int GetSheetDataColCount(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 4, dataSheet); }
int GetSheetDataRowCount(TSheetBase &sheet, int dataSheet) { return roundedCell(sheet, 5, dataSheet); }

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

QString InterSheetCheckText(TSheetBase &sheet)
{
    return sheet.GetCellText(13, 1, 0);
}

} // namespace workbook
