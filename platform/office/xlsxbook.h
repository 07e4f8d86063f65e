#pragma once

// Excel (.xlsx) workbooks read and written cell by cell, and the error of the
// office file writers.

#include <QList>
#include <QString>
#include <QVariant>

#include <map>
#include <stdexcept>
#include <utility>

namespace office {

// Failures of the office file writers and readers; what() is UTF-8.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// One worksheet of an .xlsx workbook as values: texts, numbers, Booleans and
// date-times (QDateTime, written with a date format).  Rows and columns count
// from 0 (row 0 is Excel's row 1, column 0 its column A).
class XlsxSheet
{
public:
    // Border sides of a cell (thin lines).
    enum Side : unsigned char { Left = 1, Right = 2, Top = 4, Bottom = 8 };

    QString name;

    QVariant value(int row, int col) const;
    void setValue(int row, int col, const QVariant &value);
    unsigned char borders(int row, int col) const;
    void setBorders(int row, int col, unsigned char sides);

    // Moves every cell at or below row down by count rows.
    void insertRows(int row, int count);
    // Lines between the cells of the range (Excel's inside vertical and
    // inside horizontal borders), none around it.
    void setInsideBorders(int firstRow, int firstCol, int lastRow, int lastCol);

    int rowCount() const;      // last used row + 1
    int columnCount() const;   // last used column + 1

    struct Cell
    {
        QVariant value;
        unsigned char borders = 0;
    };
    const std::map<std::pair<int, int>, Cell> &cells() const { return m_cells; }

private:
    std::map<std::pair<int, int>, Cell> m_cells;   // (row, col) -> cell
};

// A whole workbook: its worksheets in order.  Reading keeps the values of
// every worksheet (formulas give their stored results); formats, merges and
// widths of a file that is read are not kept.
class XlsxBook
{
public:
    QList<XlsxSheet> sheets;

    // Reads an .xlsx file; raises office::Error when it is not one.
    static XlsxBook read(const QString &path);
    // Writes the workbook (a book without sheets gets one empty "Sheet1")
    // through a temporary file renamed over path; raises office::Error.
    void write(const QString &path) const;
};

} // namespace office
