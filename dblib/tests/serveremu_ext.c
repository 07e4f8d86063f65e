/* SQL Server functions on a SQLite database that poses as the server, for
 * connections through the SQLite ODBC driver (loaded with its LoadExt key):
 * object_id(name), isnull(a, b), OBJECTPROPERTY(id, property).  The
 * system table sysobjects is a plain table of the test database. */
#include <sqlite3ext.h>
/* Defines the API pointer that sqlite3ext.h redirects the sqlite3_ calls through;
   SQLITE_EXTENSION_INIT2 sets it at load time. */
SQLITE_EXTENSION_INIT1

#include <string.h>

/* "tempdb..#x", "[dbo].[x]", "dbo.x" -> the bare name. */
static const char *bareName(const char *name, char *buffer, size_t size)
{
    const char *dot = strrchr(name, '.');
    const char *start = dot ? dot + 1 : name;
    size_t n = 0;
    /* Copies at most size-1 characters, so longer names are cut short; the result is always
       terminated when size is above zero. */
    for (; *start && n + 1 < size; ++start)
        if (*start != '[' && *start != ']')
            buffer[n++] = *start;
    buffer[n] = 0;
    return buffer;
}

static void objectId(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    (void)argc;
    const unsigned char *name = sqlite3_value_text(argv[0]);
    /* A NULL name gives NULL, as for an unknown object. */
    if (!name) {
        sqlite3_result_null(context);
        return;
    }
    char buffer[256];
    sqlite3_stmt *statement = 0;
    sqlite3 *db = sqlite3_context_db_handle(context);
    if (sqlite3_prepare_v2(db, "SELECT id FROM sysobjects WHERE name = ?1 COLLATE NOCASE", -1,
                           &statement, 0) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    /* SQLITE_TRANSIENT makes SQLite copy the text, because buffer is on the stack. */
    sqlite3_bind_text(statement, 1, bareName((const char *)name, buffer, sizeof buffer), -1,
                      SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW)
        sqlite3_result_int64(context, sqlite3_column_int64(statement, 0));
    else
        sqlite3_result_null(context);
    sqlite3_finalize(statement);
}

static void isNull(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    (void)argc;
    sqlite3_result_value(context, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

static void objectProperty(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    (void)argc;
    sqlite3_stmt *statement = 0;
    sqlite3 *db = sqlite3_context_db_handle(context);
    if (sqlite3_prepare_v2(db, "SELECT xtype = 'P' FROM sysobjects WHERE id = ?1", -1, &statement, 0)
        != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    sqlite3_bind_value(statement, 1, argv[0]);
    /* The comparison returns 1 or 0 for the row, and 0 when the id is unknown; the second argument
       is never read. */
    sqlite3_result_int(context, sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0);
    sqlite3_finalize(statement);
}

#ifdef __GNUC__
/* Default visibility keeps the entry point exported even when the library is built with hidden
   symbols. */
__attribute__((visibility("default")))
#endif
int sqlite3_extension_init(sqlite3 *db, char **error, const sqlite3_api_routines *api)
{
    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    sqlite3_create_function(db, "object_id", 1, SQLITE_UTF8, 0, objectId, 0, 0);
    sqlite3_create_function(db, "isnull", 2, SQLITE_UTF8, 0, isNull, 0, 0);
    sqlite3_create_function(db, "objectproperty", 2, SQLITE_UTF8, 0, objectProperty, 0, 0);
    return SQLITE_OK;
}

#ifdef __GNUC__
__attribute__((visibility("default")))
#endif
int sqlite3_qorserveremu_init(sqlite3 *db, char **error, const sqlite3_api_routines *api)
{
    /* Forwards so that the library loads under either entry point name. */
    return sqlite3_extension_init(db, error, api);
}
