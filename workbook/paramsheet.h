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

// The largest data area a report sheet may declare, and the most data
// cells a workbook may have in all (loading a unit fills each of them: a
// million take a few seconds).
inline constexpr int kMaxDataRows = 65536;
inline constexpr int kMaxDataColumns = 1024;
inline constexpr qint64 kMaxDataCells = qint64(1) << 20;

// Checks the data area of every data sheet of a workbook as the parameter
// sheet declares it: offsets and counts whole numbers from 0, the area
// within its sheet and within kMaxDataRows x kMaxDataColumns, and the data
// cells of all sheets together at most kMaxDataCells.  A workbook
// that breaks them (it may come with a received report set) raises
// std::runtime_error naming the file, the sheet and the value.
void ValidateDataAreas(TSheetBase &sheet, const QString &fileName);
// The same for a workbook file, opened on its own.  A file that is missing
// or does not open passes: opening it for use reports that.
void ValidateWorkbookDataAreas(const QString &fileName);
// Starts the password checks of a set's two workbooks on other threads
// (the derivation is slow on purpose), so opening them later is quicker;
// the program calls it for the set it will open before building its window.
void PrepareReportSetWorkbooks(const QString &setName);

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
