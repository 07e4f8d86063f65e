#pragma once

// Distributed report sets (接收报表): a ".EXR" archive made by the level that
// designs a set is unpacked, its files copied into a new set directory under
// the report-set root, and the set's database built from the master unit
// list unitdata.mdf and the set's workbook.

#include "workbook/exchangecommon.h"

#include <QString>

namespace workbook {

// "create table <name> (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,...)".
QString BuildCreateDataTableSQL(const QString &tableName, int columnCount);

// The set directory named by the first line of a memo ("新报表\"): one plain
// directory name after the trailing backslash is taken off; empty when the
// line names anything else ("..", a path, a drive).
QString DistributedSetDirectoryName(const QString &firstLine);

// Builds data.mdf of the set directory: a copy of unitdata.mdf reduced to
// the root unit, the tables A02, A04, A05, B01 and NOTETB kept empty, and one
// data table per data sheet of Reports.cel seeded for unit 1 and the year.
// The database is built under a temporary name beside the target and
// installed whole at the end, so a failure (raised as std::exception) leaves
// any former data.mdf as it was.  The workbook is saved again in place; the
// receipt calls this on the folder its new set is built in.  Returns true.
bool BuildReportSetDatabase(const QString &setDirectory, const QString &year, QWidget *window = nullptr);

// 接收报表 (main window menu item N64).  The set's files change together or
// not at all (workbook/distributedsetswap.h).
void ReceiveReportSet(ExchangeContext &ctx);

} // namespace workbook
