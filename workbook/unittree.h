#pragma once

// Routines on a unit table A01, each in a transaction of its own.

#include <QString>

namespace ado { class Connection; }

namespace workbook {

// Routines on a unit table A01 (a report set's data.mdf or the master list
// unitdata.mdf).  Each runs inside a transaction of its own (a savepoint
// when the caller has one open), so a failure leaves the tables as they were.

// Inserts a unit (ticked and selected for gathering) and, unless NoRows,
// gives it for the year the row numbers the root unit has in each data table
// T001 .. T<LastSheet>, with empty values.  ObjId -1 takes MAX(objid) + 1.
// Empty contact texts (Objjc .. Forder) are stored as one blank.  Errors are
// shown (caption: the application name) and give false; *NewObjId receives
// the unit's id on success.
bool AddUnit(ado::Connection &Connection, bool NoRows, int ObjId, int ParentId,
             const QString &StatTime, const QString &Objjc, const QString &FuZeRen,
             const QString &TianBaoRen, const QString &Phone, const QString &Address,
             const QString &ZipCode, const QString &EMail, const QString &Forder,
             const QString &DWXZ, const QString &HYFL, int LastSheet, int *NewObjId = nullptr);
// AddUnit for a caller that tells failures itself: errors raise, the unit's
// id is returned.
int InsertUnit(ado::Connection &Connection, bool NoRows, int ObjId, int ParentId, const QString &StatTime,
               const QString &Objjc, const QString &FuZeRen, const QString &TianBaoRen, const QString &Phone,
               const QString &Address, const QString &ZipCode, const QString &EMail, const QString &Forder,
               const QString &DWXZ, const QString &HYFL, int LastSheet);

// Deletes the unit and, when Recursive, all its descendants (children before
// their parents).  Nothing for ObjId 0.  A cycle in parentid is followed
// once.  Errors raise ado::Error.
void DeleteUnitTree(ado::Connection &Connection, int ObjId, bool Recursive);

// Ticking ("1") sets searchflag on the unit, all its ancestors and its whole
// sub-tree; any other flag sets it on the unit and its sub-tree only.  The
// id and the flag must be whole numbers (ado::Error otherwise).
void SetUnitTreeFlag(ado::Connection &Connection, const QString &ObjId, const QString &Flag);
// Worker: the unit and its ancestors (Upward) or its descendants.
void SetSearchFlagRecursive(ado::Connection &Connection, const QString &ObjId,
                            const QString &Flag, bool Upward);

} // namespace workbook
