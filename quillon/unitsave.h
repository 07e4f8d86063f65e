#pragma once

// One save of unit maintenance made all or nothing across the master unit
// list and every report set.
//
// Before anything is committed the save's plan is written whole and synced
// to a file beside the master list: for the master list and for each set
// the units it gains, whose fields it takes and that it loses, the master's
// rows of those units, and the identity of every file - a digest of its unit
// table as it was before the save and as the save leaves it.  The master
// list is then committed, then every set, and the file goes last.
//
// A plan found at the program's start or when unit maintenance opens belongs
// to a save that did not end.  It is finished only where it belongs: a file
// already "after" is left alone, one still "before" gets its part; when any
// file is neither (changed since, or from another installation), or the
// plan cannot be read, nothing is written and the plan is refused.

#include "workbook/reportset.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <stdexcept>

namespace ado {
class Connection;
}

namespace workbook {

// What a save does to one unit table: the units added, taken over (their
// fields) and removed, and the table's digest before and after.
struct UnitSavePart
{
    QList<int> add;
    QList<int> update;
    QList<int> remove;
    QByteArray before;
    QByteArray after;
};

// What a save does to one report set.
struct UnitSaveSet : UnitSavePart
{
    QString name;
    int lastSheet = 0;
};

struct UnitSavePlan
{
    QString year;
    QStringList columns;            // of the master's A01
    QList<QVariantList> rows;       // the master's rows of every unit added or updated anywhere
    UnitSavePart master;            // the master list's own changes
    QList<UnitSaveSet> sets;

    // The master's row of a unit (empty when the plan lacks it).
    QVariantList row(int objid) const;
    // A field of a row by column name, without regard to case.
    QVariant field(const QVariantList &row, const char *column) const;
};

// A unit table read whole: its columns and its rows by objid.
struct UnitTable
{
    QStringList columns;
    QMap<int, QVariantList> rows;
};
UnitTable ReadUnitTable(ado::Connection &db);
// The digest (SHA-256) of a unit table over the units' identity and the
// fields a save writes; the marks that ordinary work sets (searchflag,
// visible) are left out.
QByteArray UnitTableDigest(const UnitTable &table);
QByteArray UnitTableDigest(ado::Connection &db);
// The master's changes from base to now into plan.master (add, update,
// remove; digests before and after) and plan.columns.
void PlanMasterChanges(const UnitTable &base, const UnitTable &now, UnitSavePlan &plan);
// Puts into plan.rows the rows (from now) of every unit the plan adds or
// updates anywhere.
void CollectPlanRows(const UnitTable &now, UnitSavePlan &plan);

// The plan's file (UnitSavePlanFile) and whether anything stands at its
// name (UnitSavePending) are in workbook/reportset.h.

// Writes the plan whole and synced (see writeWholeFile in the source);
// raises std::runtime_error with the reason in Chinese, the file as it was;
// UnitSavePlanUnsynced when only the folder's sync failed after the new
// plan took the file's place.
void WriteUnitSavePlan(const UnitSavePlan &plan);
struct UnitSavePlanUnsynced : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// Reads the plan file; raises UnitSavePlanDamaged (the reason in Chinese)
// when it cannot be read or is not a plan of this program's form.
struct UnitSavePlanDamaged : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
UnitSavePlan ReadUnitSavePlan();
// Removes the plan file and syncs its folder; raises std::runtime_error.
void RemoveUnitSavePlan();
// Renames whatever stands at the plan's name (a folder too) to a kept name
// beside it ("unitdata.plan.<yyyyMMddhhmmss>.bad") and syncs the folder;
// returns the new name, raises std::runtime_error.
QString SetUnitSavePlanAside();

// Applies a set's part of the plan in one transaction of its own (a
// savepoint inside the caller's); errors raise.
void ApplyUnitSaveToSet(ado::Connection &set, const UnitSavePlan &plan, const UnitSaveSet &part);
// Applies the master's part of the plan (its own changes, by objid) in one
// transaction of its own (a savepoint inside the caller's); errors raise.
void ApplyUnitSaveToMaster(ado::Connection &master, const UnitSavePlan &plan);

// What finishing a plan came to.
struct UnitSaveFinish
{
    enum class State {
        None,        // no plan
        Finished,    // every file carries the save; the plan is gone
        Failed,      // a file could not be read or written: the plan stays for the next try
        Damaged,     // the plan cannot be read: refused, nothing written
        Mismatch,    // a file is neither before nor after the save: refused, nothing written
    };
    State state = State::None;
    QString message;        // for the user; empty when there was no plan
    QStringList written;    // the sets the finish wrote
    bool masterWritten = false;
    bool refused() const { return state == State::Damaged || state == State::Mismatch; }
};

// Finishes a save that did not end.  Every file of the plan is opened and
// locked and its digest decides first; only when each is "before" or
// "after" are the "before" ones written (each checked to come out "after"),
// the master list first, then the sets, and the file goes.  The main
// window's set is written through its open connection when given; any other
// set carries the marker again afterwards.
UnitSaveFinish FinishUnitSave(ado::Connection *mainConnection = nullptr, const QString &mainSet = QString());

// FinishUnitSave with the user told what it did or why it could not; a
// refused plan is offered to be set aside once the user has checked master
// list and sets.  True when no plan is left.
bool FinishUnitSaveTellingUser(ado::Connection *mainConnection = nullptr, const QString &mainSet = QString());

// The reason of an error for the user, in Chinese only: the engine's or the
// system's English words in parentheses after the Chinese text are left out.
QString ChineseReason(const std::exception &e);

} // namespace workbook
