#pragma once

// The wage-summary export: copies the data sheets of a workbook into the
// tables of the outside wage-summary database for one of its units, inside
// one transaction, as the settings file TranConfig.ini describes.

#include <QDate>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>

class TSheetBase;
namespace ado { class Connection; }

namespace ulmark {

enum class ExportResult {
    Done = 0,       // committed, "数据转换完毕！" shown
    Cancelled = 1,  // the user declined (login window or deleting existing data)
    Failed = 2,     // a message was shown and everything was rolled back
};

// The settings file under a program directory ("System\KVQBTran\TranConfig.ini",
// matched without regard to case).
QString settingsFilePath(const QString &programDir);

// A cell reference of a sheet section: two leading bytes that are not read
// (one Chinese character or two ASCII characters), the column in digits,
// "行", then exactly two characters giving the row ("列12行08").
struct CellRef {
    int col = 0;
    int row = 0;
};
std::optional<CellRef> parseCellRef(const QString &text);

// A [DataArea] value "a,b,c,d": column offset, row offset, column count,
// row count.
std::optional<std::array<int, 4>> parseDataArea(const QString &text);

// The value a data cell gives a value column: an empty text is 0; a text that
// is a SQL numeric literal becomes that number (qlonglong or double); any
// other text has no value.
std::optional<QVariant> numericValue(const QString &text);

// The statements, in SQL Server's dialect, with bound parameters.
namespace sql {
QString unitList();
QString tableSet();
// "T" + TypeNo + "_" + SetTableNo + "_" + table number; empty unless every
// part is digits.
QString dataTableName(const QString &typeNo, const QString &setTableNo, const QString &tableNo);
QString selectUnitRows(const QString &table);
QString deleteUnitRows(const QString &table);
QString insertDataRow(const QString &table, int valueColumns);
QString deleteR230();
QString insertR230();
QString deleteR220();
QString insertR220();
} // namespace sql

// Runs the export on an open connection.  Messages go through the prompter
// (caption "信息", information icon).  Never throws.
ExportResult ExportWorkbook(ado::Connection &db, TSheetBase &sheet, const QString &unitCode,
                            const QString &settingsFile, const QDate &today = QDate::currentDate());

} // namespace ulmark
