#pragma once

// Deleting the figures of the statistics year: the value columns of a unit's
// stored rows (or every unit's) are set to 0 and the data areas on screen are
// emptied; rows, row numbers and text cells stay.

#include <QList>
#include <QString>

class TSheetBase;
namespace ado {
class Connection;
}

namespace workbook {

// The value columns of a data table: names of 4 characters beginning with
// "X" or "x".
QStringList ValueColumns(ado::Connection &Connection, const QString &Table);

// Sets every value column of Table to 0 for the year, for the unit ObjId or,
// with ObjId -1, for all units.  A table without value columns is left as it
// is (false).  Errors raise ado::Error.
bool ZeroSheetValues(ado::Connection &Connection, const QString &Table, int ObjId, const QString &StatTime);

// Zeroes the tables of the data sheets in one transaction: all or nothing.
void ZeroSheetsValues(ado::Connection &Connection, const QList<int> &sheets, int ObjId, const QString &StatTime);

// The commands of 删除数据: 当前表 (the current sheet of the unit), 所有表
// (every data sheet of the unit) and 所有单位 (every data sheet of every
// unit).  Each asks first; the figures of the year are set to 0 in one
// transaction and the data areas on screen emptied.  False when the user
// said no.
enum class ZeroScope { CurrentSheet, AllSheets, AllUnits };
bool DeleteDataCommand(ZeroScope scope, ado::Connection &Connection, TSheetBase &sheet, int ObjId,
                       const QString &StatTime);

// Empties the data area of data sheet s (read-only cells too, which stay
// read-only).
void ClearDataArea(TSheetBase &sheet, int s);

} // namespace workbook
