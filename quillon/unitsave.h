#pragma once

// One save of unit maintenance made all or nothing across the master unit
// list and every report set.
//
// Before anything is committed the save's plan (the master list's A01 as
// saved, and for each set the units it gains, shares and loses) is written
// whole and synced to a file beside the master list.  The master list is
// then committed, then every set, and the file goes last.  Applying a plan
// can be repeated: a unit already added is not added again, one already
// gone is not looked for, the master's rows are replaced as a whole.  A plan
// found at the program's start or when unit maintenance opens belongs to a
// save that did not end, and is finished first.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <stdexcept>

namespace ado {
class Connection;
}

namespace workbook {

// What a save does to one report set.
struct UnitSaveSet
{
    QString name;
    int lastSheet = 0;
    QList<int> add;      // units the set gains (with the root's row numbers of the year)
    QList<int> update;   // units whose master fields the set takes
    QList<int> remove;   // units the set loses with all their data
};

struct UnitSavePlan
{
    QString year;
    QStringList columns;            // of the master's A01
    QList<QVariantList> rows;       // the master's A01 as saved
    QList<UnitSaveSet> sets;

    // The master's row of a unit (empty when the master lacks it).
    QVariantList row(int objid) const;
    // A field of a row by column name, without regard to case.
    QVariant field(const QVariantList &row, const char *column) const;
};

// The file beside the master list that holds the plan of a save in progress.
QString UnitSavePlanFile();

// Reads every row of the master's A01 into plan.columns and plan.rows.
void ReadMasterUnits(ado::Connection &master, UnitSavePlan &plan);

// Writes the plan whole and synced (see writeWholeFile in the source);
// raises std::runtime_error with the reason in Chinese, the file as it was;
// UnitSavePlanUnsynced when only the folder's sync failed after the new
// plan took the file's place.
void WriteUnitSavePlan(const UnitSavePlan &plan);
struct UnitSavePlanUnsynced : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// Reads the plan file; raises std::runtime_error when it cannot be read.
UnitSavePlan ReadUnitSavePlan();
// Removes the plan file and syncs its folder; raises std::runtime_error.
void RemoveUnitSavePlan();

// Applies a set's part of the plan in one transaction of its own (a
// savepoint inside the caller's); errors raise.
void ApplyUnitSaveToSet(ado::Connection &set, const UnitSavePlan &plan, const UnitSaveSet &part);
// Replaces the master's A01 by the plan's rows in one transaction of its own
// (a savepoint inside the caller's); errors raise.
void ApplyUnitSaveToMaster(ado::Connection &master, const UnitSavePlan &plan);

// Finishes a save that did not end: every set of the plan, then the master
// list, then the file goes.  The main window's set is written through its
// open connection when given; any other set has its marker taken off while
// it is written and put back after.  Returns the message for the user when
// the plan could not be finished (it stays for the next try), empty when
// there was none or it is finished.
QString FinishUnitSave(ado::Connection *mainConnection = nullptr, const QString &mainSet = QString());

// The reason of an error for the user, in Chinese only: the engine's or the
// system's English words in parentheses after the Chinese text are left out.
QString ChineseReason(const std::exception &e);

} // namespace workbook
