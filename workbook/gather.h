#pragma once

// Gathering (汇总): the data of the selected child units of a summary unit
// are summed into the unit's own rows, table by table, for the statistics
// year.  A01.visible (any non-zero value) marks the children that take part.
//
// Every gathering of a unit runs in one transaction: the parent's rows are
// replaced only when every statement of every table succeeded; on a failure
// the transaction rolls back, the parent keeps its figures and GatherError
// says which sheet failed.  No scratch table is used.

#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

class TSheetBase;
namespace ado {
class Connection;
}
namespace ui {
class TFormWait;
}

namespace workbook {

class TFormGather;

// A table that could not be gathered; nothing of the unit's gathering stays.
// Sheet 0 with no label: a failure of no one table (the commit, the
// selection of the units).
class GatherError : public std::runtime_error
{
public:
    GatherError(int sheet, const QString &sheetLabel, const QString &detail);
    int sheet() const { return m_sheet; }
    QString sheetLabel() const { return m_label; }
    QString detail() const { return m_detail; }
    // The text shown to the user.
    QString message() const;

private:
    int m_sheet;
    QString m_label;
    QString m_detail;
};

// Sums the selected children's rows of table "T%0.3u" of SheetNo into the
// parent's rows for StatTime: the parent's rows of that year are replaced by
// one row per rowno found in any selected child, each value column X001 ..
// X<ColCount> (those the table has) holding the children's sum.  Runs in a
// transaction of its own (a savepoint inside an open one).  Returns false,
// touching nothing, when the table does not exist; raises ado::Error when a
// statement fails (after rolling back).
bool SumChildUnitsIntoParent(ado::Connection &Connection, int SheetNo, int ColCount,
                             const QString &StatTime, int ParentId);

// Gives every data table T001 .. of the workbook's sheets an index on
// (statunit, stattime, rowno) when it has none, so that a unit's rows are
// found without reading the whole table (gathering, loading and saving all
// look rows up that way).  Failures are ignored: the index only saves time.
void EnsureDataTableIndexes(ado::Connection &connection, int sheetCount);

// Gives the unit table A01 an index on parentid (IX_A01_PARENT) when it has
// none, so that the children of a unit are found without reading the whole
// unit list: gathering looks them up for every summary unit and every
// table.  Stays in the set file.  Failures are ignored.
void EnsureUnitTreeIndex(ado::Connection &connection);

// Gives the notes table NOTETB an index on (stattime, statUnit, Sheet)
// (IX_NOTETB_UNIT) when it has none, so that saving a unit and re-reading
// its notes find its rows without reading every unit's notes.  A look-up by
// statUnit alone still reads the table in its own order.  Stays in the set
// file.  Failures are ignored.
void EnsureNotesIndex(ado::Connection &connection);

// The three above in one: the indexes a gathering looks rows up by, found
// with one look at the catalogue and made in one transaction.
void EnsureGatherIndexes(ado::Connection &connection, int sheetCount);

// Progress of a unit's gathering: step (1-based) of count sheets.
using GatherProgress = std::function<void(int step, int count)>;

// Gathers every data sheet 1 .. n-1 of the workbook into ParentId in one
// transaction (column counts from the parameter sheet).  Sheets without a
// data table are skipped.  Raises GatherError on a failure.
void GatherUnitTables(ado::Connection &connection, TSheetBase &sheet, int parentId,
                      const QString &year, const GatherProgress &progress = {});

// The children of a unit in tree order (forder, objjc).
QList<int> ChildUnits(ado::Connection &connection, int objid);
// The summary units of a branch in pre-order: the unit itself first, then
// every descendant that has children, each after its ancestors.
QList<int> CollectParentNodes(ado::Connection &connection, int objid);

// The tree caption of a unit: its code and name separated by a blank
// (both right-trimmed); empty when the unit does not exist.
QString UnitCaption(ado::Connection &connection, int objid);

// The main window's side of the gather commands.
struct GatherContext
{
    ado::Connection *connection = nullptr;
    TSheetBase *sheet = nullptr;
    int objid = 0;                    // the current unit
    QString year;                     // the statistics year
    ui::TFormWait *wait = nullptr; // optional
    std::function<void()> refresh;    // ActDoRefresh: reload the current unit
    std::function<void()> calculate;  // ActCalFun without message
    std::function<void()> calculateAll;   // CalculateAllFormulas
    // NSave (with a sender: message); false when the save failed (the save
    // has said why), which ends the command.
    std::function<bool(bool withMessage)> save;
    std::function<void(int objid)> selectUnit;    // make current and load
    // 汇总所有单位: the walk is over and its closing message comes next;
    // the window shows the gathered figures of the unit it ends on.
    std::function<void()> walkDone;
};

// 汇总所有表 (ActDoSum): the user picks the children in the dialog, they are
// gathered, then the unit is saved, calculated and saved again.  False when
// there was nothing to gather, or the gathering or a save failed (already
// reported).
bool ActDoSum(GatherContext &context, TFormGather &dialog);

// Gathers every child of the current unit without asking (after setting
// A01.visible of every unit), then reloads and calculates.  Returns false
// when the unit has no children; raises GatherError.
bool GatherCurrentUnit(GatherContext &context);

// 汇总所有单位 (toolbar ToolbarButton9710): every summary unit of the
// branch of context.objid, deepest first, is selected, gathered and saved;
// ends with "汇总数据完毕!".  Not available in the receive preview (returns
// false and does nothing).  A failure of a gathering or a save stops the
// walk with its message.
bool GatherAllUnitsAvailable(bool receivePreview);
bool GatherAllUnits(GatherContext &context, bool receivePreview = false);

// ShowGatherStatus: "[统计时间：year] [汇总单位：name] 共N个下级单位，共汇总了M个下级单位的数据。"
QString GatherStatusText(ado::Connection &connection, int objid, const QString &objjc,
                         const QString &year);

} // namespace workbook
