#pragma once

// Guarded SQLite statements run in a process of their own: the program
// kills it at the time limit and at cancel, and the system limits its
// memory, so neither a single long step of the engine nor a crash of it
// reaches the program.

#include "ado/private.h"

namespace ado::detail {

// The file name of the statement program, in the directory of the running
// executable (the program directory; the tests' directory holds a copy).
inline constexpr char kStatementProgram[] = "quillon-statement";

// A read-only guarded backend on the SQLite file: the catalogue (tables,
// columns, keys) is read here; every statement runs in the statement
// program, which opens the file again with the settings of a guarded
// connection (the guard and the timeout given to the backend).  The
// program is killed when the guard's time limit (or else the command
// timeout) has passed or its cancelled flag is set; it may take the
// guard's memory beyond what it holds when it starts.
std::unique_ptr<BackendImpl> openGuardedSqlite(const QString &filePath, ConnectionPrivate *owner);

// The error of a guarded statement the guard stopped, with the layer's
// text for each stop.
Error guardStopError(Error::Stop stop, const StatementGuard &guard, const QString &sql);

// The statement program: reads the request on its standard input, runs it
// on a guarded connection of its own and writes the results (or the error)
// to its standard output.  Returns the exit code.
int runStatementProgram();

} // namespace ado::detail
