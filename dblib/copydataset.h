#pragma once

// Copying a recordset into a new database table: the dialects, their column
// types and the copy itself.

#include "ado/types.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ado {
class Connection;
class Recordset;
} // namespace ado

namespace dblib {

// SQL dialect of the copy's target database.
enum class CopyDialect { Jet, Odbc, SqlServer, Oracle };

// Jet for the provider "Microsoft.Jet.OLEDB.4.0" (SQLite files here), ODBC
// for "MSDASQL.1"; any other provider is SQL Server when PLURM.INI [LOGIN]
// Provider is "SQLOLEDB.1", else Oracle.
CopyDialect CopyDialectFor(const ado::Connection &connection);

// Table names: ASCII letters, digits and underscores, with a leading "#" (a
// temporary table) on SQL Server only.  Column names: letters of any script,
// digits and underscores (the rule of QorCheckName).  Nothing else passes,
// not even a final line feed.
bool IsValidCopyTableName(const QString &name, CopyDialect dialect);
bool IsValidCopyColumnName(const QString &name);
// The identifier as written into statements of the dialect.
QString QuoteCopyIdentifier(const QString &name, CopyDialect dialect);

// The column type of a field in the dialect, with its ",\r\n"; raises
// ado::Error for a field type the dialect has no column type for.
QString CopyColumnType(const ado::FieldDef &field, CopyDialect dialect, int CharSize = -1);
// "CREATE TABLE name(\r\n" + "column type,\r\n"... + "\r\n)"; raises for a
// bad name or an unmapped type.
QString CopyCreateTableSql(const QList<ado::FieldDef> &fields, const QString &TableName,
                           CopyDialect dialect, int CharSize = -1);
// The statement that removes an existing table first (SQL Server, Oracle);
// empty for Jet and ODBC.
QString CopyDropTableSql(const QString &TableName, CopyDialect dialect);

// Creates TableName from the source's columns and copies its rows into it.
// Connection none means the login connection.  The rows (and, where the
// database allows it, the new table) are written in one transaction, so a
// failure leaves nothing behind; the wait window shows the progress.
// AfterCreate runs once the table exists and before any row goes in (an
// index made there is filled along with the rows, which costs less than
// reading the whole table again afterwards).  Errors raise ado::Error.
void CopyDataSetToTable(ado::Recordset &Source, const QString &TableName,
                        ado::Connection *Connection = nullptr, bool ForceBatch = false,
                        bool CurrentRecordOnly = false, bool UseFieldDefs = true,
                        int CharSize = -1, const std::function<void()> &AfterCreate = {});

} // namespace dblib
