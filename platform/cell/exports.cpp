#include "cell/exports.h"

#include "cell/workbook.h"

namespace cell {

bool exportXlsx(const Workbook &, const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("not available");
    return false;
}

bool exportText(const Workbook &, const QString &, int, QString *) { return false; }
bool exportHtml(const Workbook &, const QString &, int, QString *) { return false; }
bool exportCsv(const Workbook &, const QString &, int, QString *) { return false; }
QStringList xlsxSheetNames(const QStringList &labels) { return labels; }

} // namespace cell
