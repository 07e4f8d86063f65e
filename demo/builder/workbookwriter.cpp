// Writes the report workbooks of a demo set: the parameter sheet, then a
// formatted data sheet per sheet definition.

#include "workbookwriter.h"

#include "cell/workbook.h"

#include <algorithm>
#include <stdexcept>

namespace demo {

namespace {

using cell::cellRect;
using G = SheetGeometry;

// Parameter-sheet columns.
constexpr int ParamCaption = 1;
// Columns of the parameter sheet. Each data sheet gets one row from row 2 on, holding its caption,
// data-area origin, size, calculations and checks.
constexpr int ParamColumnOffset = 2;
constexpr int ParamRowOffset = 3;
constexpr int ParamColumnCount = 4;
constexpr int ParamRowCount = 5;
constexpr int ParamParent = 6;
constexpr int ParamCalculations = 12;
constexpr int ParamChecks = 13;

void text(cell::Workbook &wb, int sheet, int col, int row, const QString &value)
{
    wb.setCellText(col, row, sheet, value, true);
}

void format(cell::Workbook &wb, int sheet, const QRect &range, const std::function<void(cell::CellFormat &)> &fn)
{
    wb.modifyFormat(sheet, range, fn);
}

// Merges only when the range spans at least two cells; e.g. with one data column last is 3, so
// merge(1, row, last - 2) becomes merge(1, row, 1) and is skipped.
void merge(cell::Workbook &wb, int sheet, int col1, int row, int col2)
{
    if (col2 > col1)
        wb.mergeCells(sheet, cellRect(col1, row, col2, row));
}

// Fills sheet 0. It has one row per definition plus two: row 1 is the heading, and definition i
// goes to row i + 1.
void writeParameterSheet(cell::Workbook &wb, const ReportSet &set)
{
    const int sheet = 0;
    wb.setSheetLabel(sheet, set.parameterSheetLabel);
    wb.setColCount(sheet, ParamChecks + 1);
    wb.setRowCount(sheet, int(set.sheets.size()) + 2);

    // Row 1 describes the parameter sheet itself: only its column 13 (the
    // checks between sheets) is read; the other cells name the columns.
    text(wb, sheet, ParamCaption, 1, QStringLiteral("页面名称"));
    text(wb, sheet, ParamColumnOffset, 1, QStringLiteral("起始列"));
    text(wb, sheet, ParamRowOffset, 1, QStringLiteral("起始行"));
    text(wb, sheet, ParamColumnCount, 1, QStringLiteral("列数"));
    text(wb, sheet, ParamRowCount, 1, QStringLiteral("行数"));
    text(wb, sheet, ParamParent, 1, QStringLiteral("上级页面"));
    text(wb, sheet, ParamCalculations, 1, QStringLiteral("计算公式"));
    // Unlike the other heading cells, column 13 of row 1 carries content: the checks between
    // sheets, one per line.
    text(wb, sheet, ParamChecks, 1, joinTemplates(set.interChecks));

    for (int i = 1; i <= set.sheets.size(); ++i) {
        const SheetDef &s = set.sheets.at(i - 1);
        const int row = i + 1;
        text(wb, sheet, ParamCaption, row, s.caption);
        // Every data sheet reports the same origin from SheetGeometry, 2 and 6, so its data area
        // starts at column 3, row 7.
        wb.setCellDouble(ParamColumnOffset, row, sheet, G::ColumnOffset, true);
        wb.setCellDouble(ParamRowOffset, row, sheet, G::RowOffset, true);
        wb.setCellDouble(ParamColumnCount, row, sheet, double(s.columns.size()), true);
        wb.setCellDouble(ParamRowCount, row, sheet, double(s.rows.size()), true);
        if (!s.calculations.isEmpty())
            text(wb, sheet, ParamCalculations, row, joinTemplates(s.calculations));
        if (!s.checks.isEmpty())
            text(wb, sheet, ParamChecks, row, joinTemplates(s.checks));
        // Row height follows the longer of the two lists at 18 pixels per line plus 6; e.g. 3
        // calculations and 1 check give 3 * 18 + 6 = 60.
        const qsizetype lines = std::max({qsizetype(1), s.calculations.size(), s.checks.size()});
        wb.setRowHeight(row, sheet, int(lines) * 18 + 6);
    }
    // The heading row uses the same rule, with one line per check between sheets.
    wb.setRowHeight(1, sheet, int(std::max(qsizetype(1), set.interChecks.size())) * 18 + 6);

    wb.setColWidth(ParamCaption, sheet, 140);
    wb.setColWidth(ParamCalculations, sheet, 220);
    wb.setColWidth(ParamChecks, sheet, 260);
    format(wb, sheet, cellRect(1, 1, ParamChecks, 1), [](cell::CellFormat &f) { f.fontStyle |= cell::StyleBold; });
    // Wrapping covers both formula columns from row 1 to the last definition row, so each
    // newline-joined template shows on its own line.
    format(wb, sheet, cellRect(ParamCalculations, 1, ParamChecks, int(set.sheets.size()) + 1),
           [](cell::CellFormat &f) {
               f.textLayout = cell::LayoutWrap;
               f.align = cell::AlignLeft | cell::AlignTop;
           });
}

// sheet is the 1-based workbook index, so definition sheet - 1 is drawn. Steps in order: title,
// unit row, period and year, remark, captions, numbered rows, data formats, lines, widths, print
// settings.
void writeDataSheet(cell::Workbook &wb, const ReportSet &set, int sheet, WorkbookKind kind)
{
    const SheetDef &s = set.sheets.at(sheet - 1);
    const Layout &layout = set.layout;
    // last is 2 plus the column count, and data rows run from 7 to 6 plus the row count; e.g. 4
    // columns and 10 rows give last 6 and rows 7..16.
    const int last = G::lastColumn(s);
    const int firstDataRow = G::RowOffset + 1;
    const int lastRow = G::RowOffset + int(s.rows.size());

    wb.setSheetLabel(sheet, s.label);
    wb.setColCount(sheet, last + 1);
    wb.setRowCount(sheet, lastRow + 1);
    wb.setGridLinesVisible(sheet, false);

    // Title across the whole sheet.
    text(wb, sheet, 1, G::TitleRow, kind == WorkbookKind::SumReports ? s.sumTitle : s.title);
    merge(wb, sheet, 1, G::TitleRow, last);
    format(wb, sheet, cellRect(1, G::TitleRow, last, G::TitleRow), [](cell::CellFormat &f) {
        f.fontStyle |= cell::StyleBold;
        f.fontSize = 16.0f;
        f.align = cell::AlignHCenter | cell::AlignVCenter;
    });
    wb.setRowHeight(G::TitleRow, sheet, layout.titleHeight);

    // Unit name and unit of measure (over the last two columns).
    text(wb, sheet, 1, G::UnitRow, QStringLiteral("\\\\填报单位"));
    // The unit name spans all columns but the last two, and the unit of measure takes those two.
    merge(wb, sheet, 1, G::UnitRow, last - 2);
    if (!s.unitOfMeasure.isEmpty())
        text(wb, sheet, last - 1, G::UnitRow, s.unitOfMeasure);
    merge(wb, sheet, last - 1, G::UnitRow, last);
    format(wb, sheet, cellRect(last - 1, G::UnitRow, last, G::UnitRow),
           [](cell::CellFormat &f) { f.align = cell::AlignRight | cell::AlignVCenter; });

    // Period and the year cell (filled with the chosen year on loading).
    if (!s.period.isEmpty())
        text(wb, sheet, 1, G::PeriodRow, s.period);
    merge(wb, sheet, 1, G::PeriodRow, last - 2);
    text(wb, sheet, last - 1, G::PeriodRow, QStringLiteral("年度："));
    format(wb, sheet, cellRect(last - 1, G::PeriodRow, last - 1, G::PeriodRow),
           [](cell::CellFormat &f) { f.align = cell::AlignRight | cell::AlignVCenter; });
    // Placed through SheetGeometry::yearColumn and yearRow, so any code using the same geometry
    // finds the cell. The text format stops the fixed-point data formatting from applying to the
    // year.
    text(wb, sheet, G::yearColumn(s), G::yearRow(), set.year);
    format(wb, sheet, cellRect(G::yearColumn(s), G::yearRow(), G::yearColumn(s), G::yearRow()),
           [](cell::CellFormat &f) {
               f.formatType = cell::FormatText;
               f.align = cell::AlignLeft | cell::AlignVCenter;
           });

    // Remark: a text cell kept per unit and year in NOTETB.
    text(wb, sheet, 1, G::RemarkRow, s.remarkLabel);
    merge(wb, sheet, G::RemarkColumn, G::RemarkRow, last);
    // The cell note naming the field tags the remark cell, which starts in column 2 because the
    // label occupies column 1.
    wb.setNote(G::RemarkColumn, G::RemarkRow, sheet, QStringLiteral("--FIELD=备注"));
    format(wb, sheet, cellRect(G::RemarkColumn, G::RemarkRow, last, G::RemarkRow), [](cell::CellFormat &f) {
        f.formatType = cell::FormatText;
        f.textLayout = cell::LayoutWrap;
        f.align = cell::AlignLeft | cell::AlignVCenter;
    });
    wb.setRowHeight(G::RemarkRow, sheet, layout.rowHeight + 8);

    // Column captions and their numbers.
    text(wb, sheet, 1, G::CaptionRow, QStringLiteral("项目"));
    text(wb, sheet, 2, G::CaptionRow, QStringLiteral("行次"));
    text(wb, sheet, 1, G::NumberRow, QStringLiteral("甲"));
    text(wb, sheet, 2, G::NumberRow, QStringLiteral("乙"));
    // Caption i goes to column 2 + i, with its number i below it, while 甲 and 乙 number the two
    // label columns.
    for (int c = 1; c <= s.columns.size(); ++c) {
        text(wb, sheet, G::ColumnOffset + c, G::CaptionRow, s.columns.at(c - 1));
        text(wb, sheet, G::ColumnOffset + c, G::NumberRow, QString::number(c));
    }
    // The first format covers both heading rows. The second adds bold to the caption row only, and
    // |= keeps any style bits already set.
    format(wb, sheet, cellRect(1, G::CaptionRow, last, G::NumberRow), [](cell::CellFormat &f) {
        f.textLayout = cell::LayoutWrap;
        f.align = cell::AlignHCenter | cell::AlignVCenter;
    });
    format(wb, sheet, cellRect(1, G::CaptionRow, last, G::CaptionRow),
           [](cell::CellFormat &f) { f.fontStyle |= cell::StyleBold; });
    wb.setRowHeight(G::CaptionRow, sheet, layout.headingHeight);
    wb.setRowHeight(G::NumberRow, sheet, layout.rowHeight);

    // Row captions and numbers.
    for (int r = 1; r <= s.rows.size(); ++r) {
        const int row = G::RowOffset + r;
        text(wb, sheet, 1, row, s.rows.at(r - 1));
        text(wb, sheet, 2, row, QString::number(r));
        wb.setRowHeight(row, sheet, layout.rowHeight);
    }
    format(wb, sheet, cellRect(2, firstDataRow, 2, lastRow),
           [](cell::CellFormat &f) { f.align = cell::AlignHCenter | cell::AlignVCenter; });

    // Data cells: decimals per column, zeros blank, calculated cells read-only.
    for (int c = 1; c <= s.columns.size(); ++c) {
        // value returns 0 for an index out of range, so a missing entry means no decimals.
        const int decimals = s.decimals.value(c - 1);
        format(wb, sheet, cellRect(G::ColumnOffset + c, firstDataRow, G::ColumnOffset + c, lastRow),
               [decimals](cell::CellFormat &f) {
                   f.formatType = cell::FormatFixed;
                   f.decimals = decimals;
                   f.hideZero = 1;
               });
    }
    auto readOnly = [](cell::CellFormat &f) { f.protection = cell::ProtectionReadOnly; };
    // Read-only rows and columns count from 1 within the data area: row r covers sheet row 6 + r
    // from column 3 to last, and column c covers sheet column 2 + c.
    for (int r : s.readOnlyRows)
        format(wb, sheet, cellRect(G::ColumnOffset + 1, G::RowOffset + r, last, G::RowOffset + r), readOnly);
    for (int c : s.readOnlyColumns)
        format(wb, sheet, cellRect(G::ColumnOffset + c, firstDataRow, G::ColumnOffset + c, lastRow), readOnly);

    // Lines: a thin grid over the table, a medium frame around it.
    wb.drawLines(sheet, cellRect(1, G::CaptionRow, last, lastRow), cell::LineKindGrid, cell::LineThin);
    wb.drawLines(sheet, cellRect(1, G::CaptionRow, last, lastRow), cell::LineKindFrame, cell::LineMedium);

    wb.setColWidth(1, sheet, layout.itemWidth);
    wb.setColWidth(2, sheet, layout.rowNumberWidth);
    for (int c = 1; c <= s.columns.size(); ++c) {
        // A zero, negative or missing width falls back to layout.dataWidth.
        const int width = s.columnWidths.value(c - 1);
        wb.setColWidth(G::ColumnOffset + c, sheet, width > 0 ? width : layout.dataWidth);
    }

    cell::PrintSettings print = wb.sheet(sheet).printSettings();
    // More than five columns switch the orientation value from 0 to 1. Every sheet is fitted to
    // one page wide and centred.
    print.orientation = s.columns.size() > 5 ? 1 : 0;
    print.fitPagesWide = 1;
    print.centerHorizontally = true;
    wb.setPrintSettings(sheet, print);
    // Places the cursor on the first data cell, column 3, row 7.
    wb.setCurrentCell(sheet, G::ColumnOffset + 1, firstDataRow);
}

} // namespace

// Builds a separate one-sheet workbook: three 40-pixel rows above the year row 4, the title in row
// 5, a spacer in row 6, then one row per hand-filled field from row 7.
void writeCover(const ReportSet &set, const QString &path)
{
    cell::Workbook wb;
    wb.setUndoEnabled(false);
    const int sheet = 0;
    const int cols = Cover::Columns;
    wb.setSheetLabel(sheet, QStringLiteral("封面"));
    wb.setColCount(sheet, cols + 1);
    wb.setRowCount(sheet, Cover::YearRow + 4 + int(set.cover.fields.size()) * 2);
    wb.setGridLinesVisible(sheet, false);
    wb.setColWidth(1, sheet, 110);
    wb.setColWidth(2, sheet, 170);
    wb.setColWidth(3, sheet, 150);
    wb.setColWidth(4, sheet, 170);
    for (int r = 1; r < Cover::YearRow; ++r)
        wb.setRowHeight(r, sheet, 40);

    // "2024 年度" over the title; the program writes the chosen year.
    text(wb, sheet, Cover::YearColumn, Cover::YearRow, set.year);
    text(wb, sheet, Cover::YearColumn + 1, Cover::YearRow, QStringLiteral("年度"));
    format(wb, sheet, cellRect(Cover::YearColumn, Cover::YearRow, Cover::YearColumn, Cover::YearRow),
           [](cell::CellFormat &f) {
               f.formatType = cell::FormatText;
               f.fontSize = 20.0f;
               f.fontStyle |= cell::StyleBold;
               f.align = cell::AlignRight | cell::AlignVCenter;
           });
    format(wb, sheet, cellRect(Cover::YearColumn + 1, Cover::YearRow, Cover::YearColumn + 1, Cover::YearRow),
           [](cell::CellFormat &f) {
               f.fontSize = 20.0f;
               f.fontStyle |= cell::StyleBold;
               f.align = cell::AlignLeft | cell::AlignVCenter;
           });
    wb.setRowHeight(Cover::YearRow, sheet, 48);

    const int titleRow = Cover::YearRow + 1;
    text(wb, sheet, 1, titleRow, set.cover.title);
    wb.mergeCells(sheet, cellRect(1, titleRow, cols, titleRow));
    format(wb, sheet, cellRect(1, titleRow, cols, titleRow), [](cell::CellFormat &f) {
        f.fontSize = 26.0f;
        f.fontStyle |= cell::StyleBold;
        f.align = cell::AlignHCenter | cell::AlignVCenter;
    });
    wb.setRowHeight(titleRow, sheet, 80);
    wb.setRowHeight(titleRow + 1, sheet, 60);

    int row = titleRow + 2;
    for (const QString &field : set.cover.fields) {
        text(wb, sheet, 1, row, field + QStringLiteral("："));
        // Each field label spans columns 1 and 2, right-aligned at the bottom, and bordered cells
        // in columns 3 and 4 take the entry.
        wb.mergeCells(sheet, cellRect(1, row, 2, row));
        format(wb, sheet, cellRect(1, row, 2, row), [](cell::CellFormat &f) {
            f.fontSize = 14.0f;
            f.align = cell::AlignRight | cell::AlignBottom;
        });
        wb.setBorders(sheet, cellRect(3, row, 4, row), 8, cell::LineThin);
        wb.setRowHeight(row, sheet, 36);
        row += 1;
    }
    QString error;
    if (!wb.save(path, QString(), &error))
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, error).toStdString());
}

// Joins templates with newlines, and an empty list gives an empty string. The parameter sheet
// stores each template list this way in a single cell.
QString joinTemplates(const QStringList &templates)
{
    return templates.join(QLatin1Char('\n'));
}

// Inserts one sheet per definition from index 1, so workbook sheet numbers match
// ReportSet::sheetIndex. The parameter sheet is written before the data sheets, which follow in
// definition order. The password is passed straight to save.
void writeWorkbook(const ReportSet &set, WorkbookKind kind, const QString &path, const QString &password)
{
    cell::Workbook wb;
    wb.setUndoEnabled(false);
    wb.insertSheets(1, int(set.sheets.size()));
    writeParameterSheet(wb, set);
    for (int i = 1; i <= set.sheets.size(); ++i)
        writeDataSheet(wb, set, i, kind);
    // Opens the workbook on the first data sheet rather than on the parameters.
    wb.setCurrentSheet(1);
    QString error;
    if (!wb.save(path, password, &error))
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, error).toStdString());
}

} // namespace demo
