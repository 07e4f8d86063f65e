#pragma once

// Row projection (数据分析：按行提取数据): chosen rows of one data sheet for
// chosen reporting units side by side.  For every ticked row and ticked
// unit the row's values of the statistics year become one line of the
// temporary table TempProjectionRow in the report set's database, shown in
// a sheet and sent to Excel on request.

#include "workbook/globalsettings.h"
#include "workbook/paramsheet.h"

#include "ado/connection.h"
#include "ado/recordset.h"

#include <QDialog>

class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TCell5Control;
class TFrameCell;

// The picker: a tick box before every data row of the sheet and the unit
// tree, ticked by double click.
class TFormProjctionRow : public QDialog
{
    Q_OBJECT

public:
    explicit TFormProjctionRow(QWidget *Parent = nullptr);
    ~TFormProjctionRow() override;

    TCell5Control *Cell = nullptr;
    QTreeWidget *DBTreeViewUnit = nullptr;
    QPushButton *Button1 = nullptr; // 确定

    // The chosen rows, counted from 1 within the data rows, and the chosen
    // unit ids, each as a comma list (filled by 确定).
    QString RowNumbers;
    QString UnitIds;

    void Prepare(ado::Connection &Connection, const QString &Path, int Sheet);
    void CellMouseLClick(int Col, int Row, int IsDown);
    void DBTreeViewUnitDblClick();
    // 确定 (button Button1): the ticked rows and units, or a message when
    // either is missing.
    void ConfirmSelection();

private:
    void fillTree();

    ado::Connection *m_connection = nullptr;
    ado::Recordset QueryTree;
    workbook::DataArea m_area;
};

// The data-analysis window: the projected lines in a sheet.
class TFormTouYing : public QDialog
{
    Q_OBJECT

public:
    explicit TFormTouYing(QWidget *Parent = nullptr);
    ~TFormTouYing() override;

    TFrameCell *FrameCell1 = nullptr;
    QMenuBar *MainMenu = nullptr;
    QString SelectSQL;
    int ValueColCount = 0;

    void ShowRowProjection(ado::Connection &Connection, const QString &Path, int Sheet,
                           const QString &UnitIds, const QString &RowNumbers,
                           const QString &StatTime, const workbook::CellColours &Colours);
    // The analysis command of the hidden menu: nothing to do.
    void RunAnalysis() {}
    // 输出到EXCEL (menu item EXCEL1)
    void ExportToExcel();

private:
    ado::Connection *m_connection = nullptr;
};

// The main window's command 按行提取数据: picker, projection and the data-
// analysis window, modally, for the current sheet of the current set.
void RunRowProjection(QWidget *Owner, ado::Connection &Connection, const QString &ReportSetName,
                      int Sheet, const QString &StatYear, const workbook::CellColours &Colours);

// Reduces a workbook to one sheet.
void KeepOnlySheet(class TSheetBase &Sheet, int Index);
