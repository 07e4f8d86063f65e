// The table lists of SQL texts against the loaded data dictionary; apart
// from the condition language itself, which needs no dictionary (and is
// fuzzed on its own).

#include "statout/statcondition.h"

#include "dblib/qordaima.h"
#include "dblib/qordatabase.h"

QString GetSQLTableNames(const QString &SQL)
{
    QStringList tables;
    for (const QString &line : dblib::QorTableStructure().SimpleTableList())
        tables << line.section(QLatin1Char('='), 0, 0);
    return GetSQLTableNames(SQL, tables);
}
