#pragma once

// The one way the system opens a SQLite file: every connection on a set
// database, a read-only copy, a temporary file of a receipt, and the backup
// program's look at a journal, so that neither a statement nor a received or
// hand-edited file reaches the engine's unsafe corners.

#include <QString>

struct sqlite3;

namespace ado {

// sqlite3_open_v2 on path (flags and vfs as there), then, before the file is
// read, the connection's settings: fts3_tokenizer() cannot register a
// tokenizer (it would take a pointer from the statement) and hands no
// address out, extensions cannot be loaded, the defensive mode keeps the
// file's own structure out of reach of SQL (writable_schema, journal_mode=OFF,
// writes to shadow tables...), and the schema is not trusted (functions with
// side effects are not run from views, triggers and defaults of the file).
// Returns SQLite's result code; as with sqlite3_open_v2, *db may hold a
// handle carrying the error, which the caller closes.
int openSqliteFile(const QString &path, int flags, sqlite3 **db, const char *vfs = nullptr);

} // namespace ado
