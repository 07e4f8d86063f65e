#pragma once

// Ready-made reports filled from statements kept as files: the report menu
// (the "*.sql" files of "报表输出" beside the program, each with a workbook
// template of the same name and the extension ".cel") shown in TFrmReport,
// and the summary report (the set's SumReportsOut.sql written into its
// SumReports.cel) in TfrmSumReportOut.  The statements run read-only.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QPushButton;
class TCell5Control;
class TCellSheet;

namespace ado {
class Connection;
class Recordset;
} // namespace ado

namespace workbook {

// Hides the sheet control's status bar and editing menus and its label
// double-clicks: report windows show a filled workbook, not an editor.
void HideEditingMenus(TCell5Control *control);

// "报表输出" in the program directory.
QString ReportOutputDirectory();
// The template of a statement file: every ".sql" replaced by ".cel",
// without regard to case.
QString ReportTemplatePath(const QString &sqlPath);
// The statement text with every "#NF#" replaced by year and then every
// "#DW#" by the unit id, without regard to case.
QString ReportStatement(const QString &sqlText, const QString &year, int objid);
// Reads a statement file (UTF-8, or code page 936 for older files).
QString ReadStatementFile(const QString &path);

// Fills the report menu with one item per statement file (caption: the name
// without its last four characters; the path kept in the item's data and
// shown as its status tip) and shows it when there is any.
void BuildReportOutputMenu(QMenu *menu, const std::function<void(const QString &sqlPath)> &onChosen);

class TFrmReport : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmReport(QWidget *parent = nullptr);
    ~TFrmReport() override;

    QPushButton *BtnExport = nullptr;
    QPushButton *Btnprint = nullptr;
    QPushButton *BtnClose = nullptr;
    TCell5Control *Cell51 = nullptr;
    QString TemplatePath;

    TCellSheet &sheet() const;
    // The rows to show (taken over).
    void setQuery(ado::Recordset &&rows);

    void FormShow();
    void BtnExportClick();
    void BtnprintClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The report command: runs the statement for the unit and the year and
// shows the window; errors of the statement give the command's message.
// Nothing happens without units or without both files.
void ReportOutputMenuItemClick(QWidget *parent, ado::Connection &connection, const QString &sqlPath,
                               const QString &year, int objid, bool hasUnits);

class TfrmSumReportOut : public QDialog
{
    Q_OBJECT
public:
    TfrmSumReportOut(ado::Connection *connection, QWidget *parent = nullptr);

    TCell5Control *Cell5Control1 = nullptr;
    QMenuBar *MainMenu = nullptr;
    QAction *N3 = nullptr;
    QAction *N2 = nullptr;
    QAction *N4 = nullptr;
    // The set directory (with its trailing separator).
    QString SetDirectory;

    TCellSheet &sheet() const;
    // False when the window closes again at once (a file is missing).
    bool FormShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    ado::Connection *m_connection = nullptr;
};

} // namespace workbook
