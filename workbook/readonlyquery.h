#pragma once

// Statements read from files or tables (report statements, the summary
// statement, the bookmark statements of A05) only read: they run on a
// connection of their own that cannot write, within a time and a memory
// limit, and the wait window's button cancels them.

#include <QString>

#include <exception>

namespace ado {
class Connection;
class Recordset;
} // namespace ado

namespace workbook {

// What one statement may take before it is stopped.  The bounds are far
// beyond what a real report, summary or bookmark takes (a few thousand rows,
// values of a few kilobytes); they keep a statement from taking the machine.
struct ReadOnlyLimits
{
    // Running time; 0: the connection's command timeout (600 seconds on the
    // main window's connection), the wait window's button stops it sooner.
    int seconds = 0;
    qint64 memoryBytes = qint64(256) << 20;
    // The longest text or blob the statement may make or read.
    qint64 valueBytes = qint64(1) << 20;
};

// Runs sql read-only on a copy of connection (which is left as it is: its
// settings and data); on SQLite in the statement program, which is killed
// at the limits and at cancel (ado::Connection::openReadOnlyCopy).  With a
// window system the statement runs on a worker thread; when it takes a
// moment the wait window shows with a button that cancels it.  A statement that would change data, one stopped by a limit
// and one cancelled raise ado::Error with a message for the user; other
// errors raise as they are.
ado::Recordset QueryReadOnly(ado::Connection &connection, const QString &sql, const ReadOnlyLimits &limits = {});

// Whether e is a statement the user stopped with the wait window's button:
// the user's choice, to be told as cancelled rather than as an error.
bool IsCancelledStatement(const std::exception &e);

} // namespace workbook
