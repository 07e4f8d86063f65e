#pragma once

// Keeping the unit table A01 of every report set in step with the master
// unit list (A01 of unitdata.mdf), without windows.
//
// A set loses only units the user asked to remove: units deleted from the
// master list in the maintenance window, and, for the set chosen in the
// window, units the user unticked there.  Units that a set holds and the
// master list never had (a set copied from another installation) are only
// listed; the caller asks the user before they go.

#include <QList>
#include <QSet>
#include <QString>

namespace ado {
class Connection;
}

namespace workbook {

// Removes a unit, its descendants (children first, a parentid cycle walked
// once) and all their data from a set database: A01, A02, A04, NoteTb and,
// unless KeepTables, the data tables T001 .. T<LastSheet>.  A table the
// database lacks holds no rows and is passed over.  Errors raise ado::Error.
void DeleteUnitData(ado::Connection &Connection, int ObjId, int LastSheet, bool KeepTables);

struct ForeignUnit
{
    int objid = 0;
    QString code;
    QString name;
};

// What saving the maintenance window does to one set.
struct UnitSyncPlan
{
    QList<int> add;                // ticked master units the chosen set lacks
    QList<int> update;             // units the set shares with the master list
    QList<int> remove;             // units the user removed
    QList<ForeignUnit> foreign;    // units the master list never had
};

// Reads both tables and plans the synchronisation.  isSelected: the set is
// the one chosen in the window (ticks apply to it).  removedFromMaster: the
// units deleted from the master list in this session (with descendants).
UnitSyncPlan PlanReportSetUnits(ado::Connection &Master, ado::Connection &Set, bool isSelected,
                                const QSet<int> &removedFromMaster);

// The ids of a unit and all its descendants in a unit table (cycles walked once).
QSet<int> UnitSubtree(ado::Connection &Connection, int ObjId);

// The text of a question listing the foreign units of a set.
QString ForeignUnitsQuestion(const QString &setName, const QList<ForeignUnit> &units);

// A LIKE pattern that matches text literally ("%" and "_" escaped with "\",
// for use with ESCAPE '\').
QString LikeLiteral(const QString &text);

} // namespace workbook
