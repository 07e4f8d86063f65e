#pragma once

// The parameter sheet: sheet 0 of every report workbook.  Row i+1 describes
// data sheet i: caption (column 1), data-area column offset (2), row offset
// (3), column count (4), row count (5), parent page (6), calculation
// formulas (12) and check formulas (13); row 1 column 13 holds the
// inter-sheet checks.

#include <QString>

class TSheetBase;

namespace workbook {

struct DataArea
{
    int colOffset = 0;   // data columns are colOffset+1 .. colOffset+colCount
    int rowOffset = 0;   // data rows are rowOffset+1 .. rowOffset+rowCount
    int colCount = 0;
    int rowCount = 0;
};

// The geometry of data sheet `sheet` as the main window reads it: the cells
// read as numbers and rounded half to even.
DataArea GetSheetDataArea(TSheetBase &sheet, int dataSheet);
int GetSheetDataStartCol(TSheetBase &sheet, int dataSheet);
int GetSheetDataStartRow(TSheetBase &sheet, int dataSheet);
int GetSheetDataColCount(TSheetBase &sheet, int dataSheet);
int GetSheetDataRowCount(TSheetBase &sheet, int dataSheet);

// The floor of the text read as a number; 0 when it is not a number.
int TextToInt(const QString &text);

// The column and row offsets read through TextToInt (the shared routines'
// rule, which floors instead of rounding).
int ParamTextToInt(TSheetBase &sheet, int col, int row);

// Sets the zero-display option of the current sheet's cells from the data
// area's first cell to the sheet's last row and column; nothing on sheet 0.
void HideZeroCells(TSheetBase &sheet, int value);

// Formula columns of the parameter sheet.
QString CalcFormulaText(TSheetBase &sheet, int dataSheet);
QString CheckFormulaText(TSheetBase &sheet, int dataSheet);
QString InterSheetCheckText(TSheetBase &sheet);

} // namespace workbook
