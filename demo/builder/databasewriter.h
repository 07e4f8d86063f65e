#pragma once

// Writes unitdata.mdf of the demo installation: the master unit list and the
// unit-code dictionary.

#include "figures.h"
#include "reportset.h"

#include <QMap>
#include <QString>

namespace demo {

// unitdata.mdf: the master unit list (A01) and the unit-code dictionary (B01).
void writeUnitDatabase(const UnitTree &units, const QString &path);

// data.mdf of a set: A01, T001.., NOTETB, A02, A04, A05 and B01 with the
// figures of the statistics year.
void writeSetDatabase(const ReportSet &set, const UnitTree &units, const QMap<int, UnitFigures> &figures,
                      const QString &path);

// "create table T001 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,...)"
QString dataTableStatement(int sheet, int columnCount);

} // namespace demo
