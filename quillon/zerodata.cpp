// Deletes the figures of the statistics year: value columns set to 0, data
// areas on screen emptied.

#include "quillon/zerodata.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "sheet/sheetbase.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"


namespace workbook {

QStringList ValueColumns(ado::Connection &Connection, const QString &Table)
{
    QStringList names;
    // Table is trimmed before the columns are asked for, and IsZeroableValueColumn alone decides
    // which columns count; the names come back trimmed, in the order the connection lists them.
    for (const ado::FieldDef &f : Connection.columns(Table.trimmed())) {
        if (IsZeroableValueColumn(f.name))
            names << f.name.trimmed();
    }
    return names;
}

bool ZeroSheetValues(ado::Connection &Connection, const QString &Table, int ObjId, const QString &StatTime)
{
    const QString table = Table.trimmed();
    // The table name is spliced into the statement text rather than bound as a parameter, so
    // anything that is not a plain identifier raises here, before the database is touched.
    if (!ado::isPlainIdentifier(table))
        throw ado::Error(QStringLiteral("表名“%1”无效。").arg(Table));
    QStringList assignments;
    for (const QString &column : ValueColumns(Connection, table)) {
        // A column name that is not a plain identifier is skipped, not raised, so the remaining
        // value columns are still zeroed.
        if (ado::isPlainIdentifier(column))
            assignments << ado::quoteIdentifier(column) + QStringLiteral(" = 0");
    }
    // With no usable column no statement runs, and false tells the caller nothing was changed.
    if (assignments.isEmpty())
        return false;
    QString sql = QStringLiteral("update %1 set %2 where stattime = ?")
                      .arg(ado::quoteIdentifier(table), assignments.join(QStringLiteral(", ")));
    ado::Params params{StatTime};
    // ObjId -1 leaves out the unit condition, so every unit's rows of the year are zeroed; ObjId
    // 42 gives "... where stattime = ? AND statunit = ?" with the parameters (StatTime, 42).
    if (ObjId != -1) {
        sql += QStringLiteral(" AND statunit = ?");
        params = ado::Params{StatTime, ObjId};
    }
    Connection.execute(sql, params);
    return true;
}

void ZeroSheetsValues(ado::Connection &Connection, const QList<int> &sheets, int ObjId, const QString &StatTime)
{
    // Commit is reached only when every sheet's update has succeeded; an exception from any of
    // them leaves this function before it.
    ado::Transaction transaction(Connection);
    // A sheet whose data table does not exist is passed over, not treated as an error.
    for (int s : sheets)
        if (Connection.tableExists(DataTableName(s)))
            ZeroSheetValues(Connection, DataTableName(s), ObjId, StatTime);
    transaction.commit();
}

bool DeleteDataCommand(ZeroScope scope, ado::Connection &Connection, TSheetBase &sheet, int ObjId,
                       const QString &StatTime)
{
    const QString question = scope == ZeroScope::CurrentSheet
        ? QStringLiteral("将要删除当前单位当前表中的所有数据，确定吗？")
        : scope == ZeroScope::AllSheets ? QStringLiteral("将要删除当前单位所有表中的所有数据，确定吗？")
                                        : QStringLiteral("将要删除所有单位所有表中的所有数据，确定吗？");
    if (ui::prompter().message(question, QStringLiteral("信息"), ui::Icon::Question, ui::Button::Yes | ui::Button::No)
        != ui::Button::Yes)
        return false;
    ui::WaitCursor cursor;
    QList<int> sheets;
    // Sheet 0 is never included: the current sheet only when it is above 0, and the wider scopes
    // start at 1, so a workbook of 5 sheets zeroes sheets 1 to 4.
    if (scope == ZeroScope::CurrentSheet) {
        if (sheet.GetCurSheet() > 0)
            sheets << sheet.GetCurSheet();
    } else {
        for (int s = 1; s < sheet.GetSheetCount(); ++s)
            sheets << s;
    }
    // AllUnits passes -1 so the unit condition is dropped; the screen is emptied only after this
    // returns, so an exception from the database leaves the sheet as it was.
    ZeroSheetsValues(Connection, sheets, scope == ZeroScope::AllUnits ? -1 : ObjId, StatTime);
    for (int s : sheets)
        ClearDataArea(sheet, s);
    sheet.ReDraw();
    return true;
}

void ClearDataArea(TSheetBase &sheet, int s)
{
    const DataArea area = GetSheetDataArea(sheet, s);
    for (int r = 1; r <= area.rowCount; ++r) {
        for (int c = 1; c <= area.colCount; ++c) {
            const int col = area.colOffset + c;
            const int row = area.rowOffset + r;
            // A cell with protection 5 has it set to 0 around the clear and back to 5 afterwards;
            // every other cell is cleared directly, with kind 1 of RangeCommand.
            if (sheet.GetCellProtection(s, col, row) == 5) {
                sheet.SetCellProtection(s, col, row, 0);
                sheet.RangeCommand(col, row, col, row, s, 1);
                sheet.SetCellProtection(s, col, row, 5);
            } else {
                sheet.RangeCommand(col, row, col, row, s, 1);
            }
        }
    }
}

} // namespace workbook
