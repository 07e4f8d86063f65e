// Opening SQLite files with the settings every connection of the system has.

#include "ado/sqliteopen.h"

#include <QFile>

#include <sqlite3.h>

#include <utility>

namespace ado {

int openSqliteFile(const QString &path, int flags, sqlite3 **db, const char *vfs)
{
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), db, flags, vfs);
    if (rc != SQLITE_OK)
        return rc;
    static const struct
    {
        int option;
        int value;
    } settings[] = {
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    };
    for (const auto &s : settings) {
        int now = -1;
        if (sqlite3_db_config(*db, s.option, s.value, &now) != SQLITE_OK || now != s.value) {
            // An engine without one of the settings is not used.
            sqlite3_close_v2(std::exchange(*db, nullptr));
            return SQLITE_ERROR;
        }
    }
    return SQLITE_OK;
}

} // namespace ado
