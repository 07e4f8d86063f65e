// Audit-log binding: loads libFennick.so and stores audit-log records.

#include "dblib/fennick.h"

#include "text/paths.h"

#include <QFileInfo>
#include <QLibrary>

namespace dblib {

QString FennickLibraryPath()
{
    return paths::programPath(QStringLiteral("libFennick.so"));
}

int CallInsertLogRec(ado::Connection *Connection, const QString &UserName, int OperaType,
                     const QString &CardNo, const QString &Value5, const QString &ProgramFile,
                     const QString &ComputerName, int Number8, int Number9, const QString &FileName,
                     const QString &Value11)
{
    const QString path = FennickLibraryPath();
    // A missing file gives -2 before any load attempt; a file that exists but will not load gives
    // -3.
    if (!QFileInfo(path).isFile())
        return -2;
    QLibrary library(path);
    if (!library.load())
        return -3;
    // Unloads the library on every return after a successful load, including the -2 for a missing
    // InsertLogRec.
    struct Unload { QLibrary &l; ~Unload() { l.unload(); } } unload{library};
    auto insert = reinterpret_cast<InsertLogRecFunc>(library.resolve("InsertLogRec"));
    if (!insert)
        return -2;
    // utf16() gives NUL-terminated text that stays valid while the caller's QString arguments
    // exist, which covers the call.
    auto text = [](const QString &s) { return reinterpret_cast<const char16_t *>(s.utf16()); };
    const bool stored = insert(Connection, text(UserName), OperaType, text(CardNo), text(Value5),
                               text(ProgramFile), text(ComputerName), Number8, Number9, text(FileName),
                               text(Value11));
    return stored ? 0 : -3;
}

} // namespace dblib
