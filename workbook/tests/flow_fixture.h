#pragma once

// Pieces the flow tests' fixtures share: named sheets on a headless
// control, a new report-set database, the person tables of the allowance
// check and a prompter that fails the test on an unexpected call.

#include "ado/connection.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace flowtest {

using testsupport::failOnUnexpectedCalls;

// Binds sheet to control and adds the data sheets 1.. with the given
// names; every sheet, the parameter sheet too, gets cols x rows.
inline void addNamedSheets(TCellSheet &sheet, TCell5 &control, const QStringList &names, int cols, int rows)
{
    sheet.CellControl = &control;
    sheet.InsertSheet(1, int(names.size()));
    for (int s = 1; s <= names.size(); ++s)
        sheet.RenameSheet(s, names.at(s - 1));
    for (int s = 0; s <= names.size(); ++s) {
        sheet.SetColCount(s, cols);
        sheet.SetRowCount(s, rows);
    }
}

// A new database file data.mdf in dir, opened on db.
inline void openNewDatabase(ado::Connection &db, const QTemporaryDir &dir)
{
    ado::Connection::createDatabase(dir.filePath(QStringLiteral("data.mdf")));
    db.open(ado::Connection::jetConnectionString(dir.filePath(QStringLiteral("data.mdf"))));
}

// The person table A02 and its receipt copy TempA02.
inline void createPersonTables(ado::Connection &db)
{
    for (const char *t : {"A02", "TempA02"})
        db.execute(QStringLiteral("create table %1 (statunit int, X002 varchar(50), X003 varchar(50), "
                                  "X004 varchar(10), statsum float, statavg float, statpernum float, "
                                  "statmonnum float)")
                       .arg(QLatin1String(t)));
}

} // namespace flowtest
