#pragma once

// Exports of a workbook to Excel (.xlsx), plain text, CSV and HTML.

#include <QSet>
#include <QString>
#include <QStringList>

namespace cell {

class Workbook;

// Exports of a workbook to other formats.  Data cells only: row 0 and
// column 0 (the label row and column) are left out.  "sheet" AllSheets
// writes every sheet.
constexpr int AllSheets = -2;

// Excel .xlsx: values, formats, merges, widths and heights, print settings
// (paper, margins, header and footer with their page fields, grid lines,
// breaks); formulas Excel knows (references to other sheets included) are
// written as formulas with their value, the others as values; error cells
// as Excel's error value.  hiddenSheets are written hidden.
bool exportXlsx(const Workbook &workbook, const QString &path, QString *error = nullptr,
                const QSet<int> &hiddenSheets = {});
// Text with a blank between columns (UTF-8); sheets separated by a blank line.
bool exportText(const Workbook &workbook, const QString &path, int sheet = AllSheets, QString *error = nullptr);
// One HTML page (UTF-8), a table per sheet with merges and main formats.
bool exportHtml(const Workbook &workbook, const QString &path, int sheet = AllSheets, QString *error = nullptr);
// CSV of one sheet (UTF-8 with byte order mark so spreadsheet programs read it right).
bool exportCsv(const Workbook &workbook, const QString &path, int sheet = -1, QString *error = nullptr);

// Sheet names Excel accepts: [ ] : * ? / \ replaced by "_", at most 31
// characters, not empty, unique without regard to case.
QStringList xlsxSheetNames(const QStringList &labels);

} // namespace cell
