#pragma once

// Binding of the audit-log library libFennick.so in the program directory:
// its C function InsertLogRec stores one record of a login (kind 1), a
// print (4) or an output (5).

#include <QString>

namespace ado { class Connection; }

extern "C" {
// The library's export.  Texts are NUL-terminated UTF-16; the connection is
// the caller's login connection.  True when the record was stored.
typedef bool (*InsertLogRecFunc)(ado::Connection *connection, const char16_t *userName, int operaType,
                                 const char16_t *cardNo, const char16_t *value5,
                                 const char16_t *programFile, const char16_t *computerName,
                                 int number8, int number9, const char16_t *fileName,
                                 const char16_t *value11);
}

namespace dblib {

// The library's file in the program directory.
QString FennickLibraryPath();

// Calls InsertLogRec with the eleven values.  0 after a stored record; -2
// when the library or its function is missing; -3 when it cannot be loaded
// or reports a failure.
int CallInsertLogRec(ado::Connection *Connection, const QString &UserName, int OperaType,
                     const QString &CardNo, const QString &Value5, const QString &ProgramFile,
                     const QString &ComputerName, int Number8, int Number9, const QString &FileName,
                     const QString &Value11);

} // namespace dblib
