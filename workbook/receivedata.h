#pragma once

// Receipt of submissions (接收): a submission file is unpacked into the
// temporary directory, its recordsets become "temp" tables of the set
// database, the main window previews them, and on confirmation the received
// unit tree is merged under the selected unit.  The master unit list
// unitdata.mdf is attached to the set connection for the merge, so one
// transaction covers both databases: a merge that fails or is declined
// leaves both as they were.

#include "workbook/exchangecommon.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;
namespace ado {
class Connection;
class Recordset;
} // namespace ado

namespace workbook {

// Results of merging one unit.
enum ReceiveResult { ReceiveFailed = 0, ReceiveMerged = 1, ReceiveDeclined = 2 };

// Schema name under which unitdata.mdf is attached during a merge.
extern const QString kUnitListSchema;

// The state of one merge.
struct ReceiveSession
{
    ado::Connection *connection = nullptr;   // the set database, unit list attached
    QString unitList = kUnitListSchema;       // schema of the unit list
    QMap<int, int> sheetColumns;             // received sheet -> column count (0: no limit)
    bool notesReceived = false;
    QString year;
    QString receivedUnitName;                // ReceivedUnitName
    QWidget *window = nullptr;
    QSet<int> merged;                        // received ids already merged (cycle guard)
    QHash<QString, QStringList> columnCache; // table (upper case) -> column names
    QSet<QString> tables;                    // upper-case user tables of the set database
    // Row moves (received id, new id) not yet run: they are run together,
    // before anything is shown to the user and before the outermost merge
    // call returns, in the order they were made.
    QList<QPair<int, int>> pendingMoves;
    int depth = 0;                           // nesting of merge calls
    bool makeIndexes = false;                // index the set's tables for per-unit statements
    bool indexesMade = false;
    QStringList mergeIndexes;                // the indexes made, dropped before the commit
    QMap<QString, QList<ReceivedUnitRun>> unitRuns;   // see ReceivePreviewInfo
    bool receivedIndexed = false;            // the temp tables all have their unit index
    // The error that ended the merge, for the caller to show once it has
    // rolled the receipt back; empty when none.
    QString failure;
};

// The text of the parent of a unit (the unit with parentid 0 for id 0).
QString GetParentUnitName(int objid, ado::Connection &connection, const QString &schema = QString());

// Drops every user table whose name begins with prefix (upper-case compare).
void DropTablesWithPrefix(ado::Connection &connection, const QString &prefix);

// True for the names of the temporary tables a receipt creates from the
// files of a submission: "temp" + A01, A02, A04, NoteTb or a data table
// (any letter case).  A set's own table that merely starts with "temp"
// (e.g. TempPlan) is not one of them.
bool IsReceiptTableName(const QString &table);
// Drops the receipt's temporary tables: those named in `created` and every
// table of the receipt's own names left over from an interrupted receipt.
// Never throws; returns false when a table could not be dropped.
bool DropReceiptTables(ado::Connection &connection, const QStringList &created = {}) noexcept;

// Gives the received tables that were copied without a unit index (the
// keys of ReceivePreviewInfo::unitRuns) their index on statunit, as the other received tables
// have.  The preview calls it once the user goes on to a second unit: each
// further unit then reads its rows through the index instead of scanning
// every table.  The index is only a help, so one that cannot be made is
// left out.
void IndexReceivedTablesByUnit(ado::Connection &connection, const QStringList &tables) noexcept;

// Merges received unit receivedId and its subtree under parentId.  Messages
// and questions carry the caption "提示".  A child that is not merged ends
// the merge with its result, so the caller rolls the whole receipt back.  An
// error gives ReceiveFailed with its text in session.failure, which the
// caller shows after the rollback.
int ReceiveUnitData(ReceiveSession &session, int parentId, int receivedId);
// Moves the unit's rows from the temp tables into newId, then merges its
// children; returns the first result other than merged, or merged.
int MoveReceivedRows(ReceiveSession &session, int receivedId, int newId);
// Inserts the tempa01 row as unit newId under parentId into A01 of both
// databases.
void InsertReceivedUnit(ReceiveSession &session, ado::Recordset &tempRow, int newId, int parentId);

// Unpacks a submission file into the temporary directory and the "temp"
// tables.  A file that is not a valid submission (no A01, an unsafe or
// duplicate name, a damaged archive or recordset, no rows for the year) is
// refused with the format message: false, and nothing of it is left.
bool UnpackSubmission(ExchangeContext &ctx, const QString &fileName, ReceivePreviewInfo &info);

// Merges the unpacked submission under ctx.objid in one transaction over the
// set database and the unit list.  Returns the ReceiveResult; raises on an
// error outside the per-unit merge and while a unit-maintenance save is
// pending (UnitSavePending), nothing changed then.
int MergeReceivedData(ExchangeContext &ctx, const ReceivePreviewInfo &info, QString &receivedUnitName);

// The command 接收数据 (TFormMain.ActImport).
void ActImport(ExchangeContext &ctx);

} // namespace workbook
