#pragma once

// Formula templates and calculation.
//
// The parameter sheet holds, per data sheet, short templates that speak of
// data rows ("行n") or data columns ("列n") by number; one template stands
// for one formula per data column (row template) or per data row (column
// template).  Ranges are written "行a+…+行b".  This module expands the
// templates into spreadsheet formulas, reads cell references, and
// calculates a sheet or every sheet of a workbook.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TSheetBase;

namespace ui {
class TFormWait;
}

namespace workbook {

// The template contains "行" anywhere (a row template).
bool HasRowPlaceholder(const QString &formulaTemplate);

// Rewrites every range "行a op … op 行b" into the explicit chain
// "行a op 行(a+1) op … op 行b" (with "列" in a column template).  A range
// whose ends cannot be read is left as written.
QString ExpandRangeEllipsis(const QString &formulaTemplate);

// Letters of column n (1-based): A .. Z, AA .. ZZ (up to 702); empty outside.
QString ColumnLetters(int n);

// The formulas a template stands for over a data area.  Row template: one
// formula per data column, every 行n (1 - rowOffset <= n <= rowCount)
// becoming the cell of that column in row rowOffset + n.  Column template:
// one formula per data row, every 列n (1 - colOffset <= n <= colCount)
// becoming the cell of column colOffset + n in that row.  Each placeholder is
// read as a whole number, so 行12 is never taken for 行1 followed by "2";
// a placeholder outside the range stays as written.  With wrapInValue each
// reference is written "Value(ref)".
QStringList ExpandFormulaTemplate(int colOffset, int rowOffset, int colCount, int rowCount,
                                  const QString &formulaTemplate, bool wrapInValue = false);

struct CellRef
{
    int col = 0;
    int row = 0;
};
// Reads one or two letters (any case) followed by digits; std::nullopt for
// anything else.
std::optional<CellRef> ParseCellRef(const QString &text);

// The text contains neither "行" nor "列".
bool IsPlainFormula(const QString &text);

// Letters followed by digits and nothing else ("B7", "AB123").
bool IsSingleCellRef(const QString &text);

// The identifier tokens of a formula that are single cell references, in
// order of appearance, joined by commas.
QString ListCellRefs(const QString &formula);

// The identifier tokens of a formula in order; with unicodeLetters any
// letter (a Chinese sheet label, say) may start or continue an identifier,
// otherwise only ASCII letters and "_".
QStringList IdentifierTokens(const QString &formula, bool unicodeLetters = false);

// Calculates one sheet: the calculation templates of the parameter sheet
// (column 12) are expanded and set as formulas, the sheet is recalculated
// and every data cell showing "#Error" is set to 0.  sheetIndex -1 (or
// beyond the last sheet) means the current sheet.  Lines without "=" or
// whose target is not a cell reference are skipped.
void CalculateSheet(TSheetBase &sheet, int sheetIndex = -1);

// Progress of calculating all sheets: a label, then the step reached.
using CalcProgress = std::function<void(const QString &label, int step, int count)>;

// Calculates the sheets of the order ([system] sort of configFile when the
// file exists, otherwise 1 .. n-1), reporting "正在计算[label]" per sheet.
void CalculateAllSheets(TSheetBase &sheet, const QString &configFile,
                        const CalcProgress &progress = {});

// The commands.  ActCalFun calculates the current sheet and, when called
// from a menu or button, says "计算完毕!".
void ActCalFun(TSheetBase &sheet, bool fromMenu);
// 计算所有公式 (toolbar ToolbarButton9717): calculates all sheets with the
// wait window (when given) and the hourglass, then says "计算完毕!" when
// showMessage is set.
void CalculateAllFormulas(TSheetBase &sheet, const QString &configFile,
                          ui::TFormWait *wait, bool showMessage = true);

} // namespace workbook
