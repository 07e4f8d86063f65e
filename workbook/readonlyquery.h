#pragma once

// Statements read from files or tables (report statements, the summary
// statement, the bookmark statements of A05) only read: they run with the
// database switched to query-only, so one that would change data is refused.

#include <QString>

namespace ado {
class Connection;
class Recordset;
} // namespace ado

namespace workbook {

// Runs sql on connection without letting it write.  A statement that tries
// to change data raises ado::Error with a clear message; other errors raise
// as they are.
ado::Recordset QueryReadOnly(ado::Connection &connection, const QString &sql);

} // namespace workbook
