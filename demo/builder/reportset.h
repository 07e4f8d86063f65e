#pragma once

// The readable sources of the demo installation: report sets and the unit
// tree, as read from the JSON files in demo/src.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace demo {

struct Unit
{
    int objid = 0;
    int parentid = 0;
    QString forder;
    QString objjc;
    QString fuzeren;
    QString tianbaoren;
    QString phone;
    QString address;
    QString zipcode;
    QString email;
    QString dwxz;
    QString hyfl;
    int staff = 0;   // head count at the end of the year (employers)
};

struct UnitTree
{
    QList<Unit> units;   // in file order; parents before children

    const Unit *find(int objid) const;
    QList<int> children(int objid) const;
    bool hasChildren(int objid) const { return !children(objid).isEmpty(); }
};

struct SheetDef
{
    QString label;
    QString caption;
    QString title;
    QString sumTitle;
    QString period;          // heading placeholder of the period
    QString unitOfMeasure;
    QString remarkLabel;
    QString remarkText;      // stored in NOTETB for every unit (may be empty)
    QStringList rows;
    QStringList columns;
    QVector<int> decimals;   // one per column
    QVector<int> columnWidths;     // pixels per column; 0 or missing: the layout's width
    QVector<int> readOnlyRows;     // data rows counted from 1
    QVector<int> readOnlyColumns;  // data columns counted from 1
    QStringList calculations;
    QStringList checks;
};

struct Layout
{
    int itemWidth = 200;
    int rowNumberWidth = 48;
    int dataWidth = 92;
    int titleHeight = 40;
    int headingHeight = 52;
    int rowHeight = 24;
};

struct Allowance
{
    QString sheet;          // label of the sheet holding the total
    int row = 1;            // data row of the total
    int column = 1;         // data column of the total
    QString itemSheetName;  // A02.X002 of the items
    QStringList items;      // item names the total is split into
};

// The cover sheet (Cover.cel): the year cell, the title under it and the
// lines to fill in by hand.
struct Cover
{
    QString title;
    QStringList fields;

    static constexpr int YearRow = 4;
    static constexpr int YearColumn = 2;
    static constexpr int Columns = 4;
};

struct ReportSet
{
    QString name;
    QString year;
    QString years;
    QString parameterSheetLabel;
    QString figures;        // generator of the year's figures; empty: zero rows only
    bool sumWorkbook = true; // write SumReports.cel
    QList<QPair<QString, QString>> config;   // [system] keys in file order
    Layout layout;
    Allowance allowance;
    Cover cover;            // no Cover.cel when the title is empty
    QStringList interChecks;
    QList<SheetDef> sheets;

    int sheetIndex(const QString &label) const;  // 1-based workbook sheet, 0 when none
};

// The fixed heading geometry every demo sheet uses: two label columns
// (项目, 行次) and six heading rows above the data area.
struct SheetGeometry
{
    static constexpr int ColumnOffset = 2;
    static constexpr int RowOffset = 6;
    static constexpr int TitleRow = 1;
    static constexpr int UnitRow = 2;
    static constexpr int PeriodRow = 3;
    static constexpr int RemarkRow = 4;
    static constexpr int CaptionRow = 5;
    static constexpr int NumberRow = 6;
    static constexpr int RemarkColumn = 2;

    // Last column of the heading and data area.
    static int lastColumn(const SheetDef &s) { return ColumnOffset + int(s.columns.size()); }
    // The cell that receives the statistics year: (column, row).
    static int yearColumn(const SheetDef &s) { return lastColumn(s); }
    static int yearRow() { return PeriodRow; }
};

// Both raise std::runtime_error with a readable message on a bad file.
UnitTree loadUnitTree(const QString &path);
ReportSet loadReportSet(const QString &path);

} // namespace demo
