#pragma once

// A dataset into an Excel worksheet.  No Excel here: the rows are written
// into a real .xlsx file, which the desktop's default program opens.

#include <QString>

namespace ado {
class Recordset;
}

namespace workbook {

// Column letters of columns 1 .. 702: "A" .. "Z", "AA" .. "ZZ"; anything
// below 1 gives "A", anything above 702 "ZZ".
QString ExcelColumnLetters(int column);

// Writes the records of dataSet (values only, no field names) into the first
// worksheet of fileName, or of a new workbook when fileName is empty or does
// not exist, and saves the result as target.  The first record goes to row
// rowOffset + 1, the first field to column colOffset + 1 (Excel's counting).
// With an existing file, record count - 1 rows are inserted from row
// rowOffset + 1 on, so its row rowOffset + 1 (the template's data row) takes
// the last record and the rows below it move down.  The data range gets thin
// lines between its cells.  Raises office::Error when fileName is not an
// .xlsx file or target cannot be written.
void WriteDataSetToXlsx(const QString &fileName, const ado::Recordset &dataSet, int rowOffset, int colOffset,
                        const QString &target);

// The export command: the workbook made as above is written as a new file in
// the user's private temporary folder (fileName itself is left as it was) and opened with
// the desktop's default program.  Returns the new file's path.  Errors reach
// the caller (the application's exception display).
QString ExportDataSetToExcel(const QString &fileName, const ado::Recordset &dataSet, int rowOffset = 0,
                             int colOffset = 0);

} // namespace workbook
