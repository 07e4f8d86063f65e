#pragma once

// Writes the report workbooks (Reports.cel, SumReports.cel) of a demo report
// set.

#include "reportset.h"

#include <QString>

namespace demo {

enum class WorkbookKind { Reports, SumReports };

// Writes Reports.cel or SumReports.cel of a set: the parameter sheet, then
// one data sheet per SheetDef.  Raises std::runtime_error when saving fails.
void writeWorkbook(const ReportSet &set, WorkbookKind kind, const QString &path, const QString &password);

// Writes Cover.cel: one sheet, opened by the program without a password.
void writeCover(const ReportSet &set, const QString &path);

// Text of the parameter sheet's column 12 / 13 for a list of templates.
QString joinTemplates(const QStringList &templates);

} // namespace demo
