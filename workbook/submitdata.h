#pragma once

// Submission (上报): the selected unit and, by default, every unit below it
// hand their figures of the statistics year to the level above as an archive
// of persisted recordsets, one per table: T001 .., A01, NoteTb, A02, A04.

#include "workbook/exchangecommon.h"

#include <QString>

namespace ado {
class Connection;
}

namespace workbook {

// The unit id followed by the ids of all its descendants, depth first,
// children in order of objid, comma separated.  table must be a plain
// identifier; a cycle in parentid is followed once.
QString GetSubUnitIds(ado::Connection &connection, const QString &table, int objid);

// The statement that reads one data table of the submission; the year is
// its one bound parameter.  unitIds is the comma list of GetSubUnitIds
// (withSubUnits) or the single id.  Empty for a sheet number of 0 or less.
QString BuildUnitDataSelect(int sheet, const QString &unitIds, bool withSubUnits);

// "<year>_<forder>_<objjc>"; path separators in the parts become "_".
QString DefaultSubmissionFileName(const QString &year, const QString &forder, const QString &objjc);

// [system] 上报下级单位 of the set's Config.ini (true when missing).
bool SubmitSubUnits(const QString &setDirectory);

// Writes the submission file of ctx.objid: exports the recordsets into the
// temporary directory and packs them into an archive that replaces the file
// only when whole; on failure the file stays as it was and the error is
// raised (std::exception).  The temporary directory is emptied either way.
void WriteSubmissionFile(ExchangeContext &ctx, const QString &fileName, bool withSubUnits);

// The command 上报数据 (TFormMain.ActExport).
void ActExport(ExchangeContext &ctx);

} // namespace workbook
