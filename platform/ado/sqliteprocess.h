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
// columns, keys) is read here, on a connection opened when it is first
// asked for; every statement runs in the statement
// program, which opens the file again with the settings of a guarded
// connection (the guard and the timeout given to the backend).  The
// backend keeps its program from one statement to the next, and hands it on
// to the next guarded connection when it closes; the program is killed
// (and another started for the next statement) when the guard's time limit
// (or else the command timeout) has passed or its cancelled flag is set.
// The limits count from the program's start of the statement, and hold
// until the rows are handed back.  A statement may take the guard's memory
// beyond what the program holds when it begins it.
std::unique_ptr<BackendImpl> openGuardedSqlite(const QString &filePath, ConnectionPrivate *owner);

// The error of a guarded statement the guard stopped, with the layer's
// text for each stop.
Error guardStopError(Error::Stop stop, const StatementGuard &guard, const QString &sql);

// The statement program: reads requests one after another on its standard
// input (a socket to its caller), runs each on a guarded connection of its
// own and writes the results (or the error) to its standard output.  argv[1]
// is the caller's pid: the program ends once the caller has, and at the
// end of its input.  Returns the exit code.
int runStatementProgram(int argc, char **argv);

} // namespace ado::detail
