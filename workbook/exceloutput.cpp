// Writes a dataset into an .xlsx worksheet, new or from a template, and opens
// it.

#include "workbook/exceloutput.h"

#include "ado/recordset.h"
#include "cell/formula/formula.h"
#include "office/xlsxbook.h"
#include "text/savefile.h"
#include "ui/prompter.h"

#include <QDateTime>

#include <algorithm>
#include <QDir>
#include <QFileInfo>

namespace workbook {

QString ExcelColumnLetters(int column)
{
    return cell::formula::columnName(std::clamp(column, 1, 702));
}

void WriteDataSetToXlsx(const QString &fileName, const ado::Recordset &dataSet, int rowOffset, int colOffset,
                        const QString &target)
{
    office::XlsxBook book;
    if (!fileName.isEmpty() && QFileInfo::exists(fileName))
        book = office::XlsxBook::read(fileName);
    if (book.sheets.isEmpty()) {
        office::XlsxSheet first;
        first.name = QStringLiteral("Sheet1");
        book.sheets << first;
    }
    office::XlsxSheet &sheet = book.sheets.first();

    rowOffset = qMax(0, rowOffset);
    colOffset = qMax(0, colOffset);
    ado::Recordset rows = dataSet.clone();
    const int fields = rows.fieldCount();
    const int records = rows.recordCount();

    // Room for the records: the template's data row takes the last one.
    sheet.insertRows(rowOffset, records - 1);

    int r = rowOffset;
    for (rows.first(); !rows.eof(); rows.next(), ++r) {
        for (int f = 0; f < fields; ++f) {
            const QVariant v = rows.value(f);
            if (rows.fieldDef(f).type == ado::DataType::Blob || v.isNull())
                sheet.setValue(r, colOffset + f, QVariant());
            else
                sheet.setValue(r, colOffset + f, v);
        }
    }
    if (records > 0 && fields > 0)
        sheet.setInsideBorders(rowOffset, colOffset, rowOffset + records - 1, colOffset + fields - 1);
    book.write(target);
}

QString ExportDataSetToExcel(const QString &fileName, const ado::Recordset &dataSet, int rowOffset, int colOffset)
{
    // A folder of this user alone: a name in a shared folder could be a
    // link another user planted.
    QString error;
    const QDir dir(text::privateTempFolder(&error));
    if (!error.isEmpty())
        throw office::Error(error);
    const QString base = fileName.isEmpty() ? QStringLiteral("导出") : QFileInfo(fileName).completeBaseName();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    const QString target = dir.filePath(base + QLatin1Char('-') + stamp + QStringLiteral(".xlsx"));
    WriteDataSetToXlsx(fileName, dataSet, rowOffset, colOffset, target);
    ui::prompter().shellOpen(target);
    return target;
}

} // namespace workbook
