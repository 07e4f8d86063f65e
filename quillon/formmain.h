#pragma once

// The main window of the program: unit tree, workbook in the sheet control,
// menus, toolbar and status bar.

#include <QPointer>

// The main window: the unit tree of the current report set on the left, the
// workbook in the composite sheet control, menus, toolbar and status bar.
// A second instance created as the receive preview works on the received
// copies of the tables instead.

#include "ado/connection.h"
#include "ado/recordset.h"
#include "workbook/globalsettings.h"
#include "workbook/unitsheets.h"

#include <QHash>
#include <QMainWindow>
#include <QVariant>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TCell5Control;
namespace dblib { class TQORLoginDlg; }
class TCellSheet;
class QDockWidget;
class QLineEdit;

namespace workbook {

class CheckSession;
class TWCheckError;
struct ExchangeContext;
struct GatherContext;
struct ReceivePreviewInfo;

class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    // A window created without an owner is the receive preview.
    explicit TFormMain(QWidget *owner = nullptr, bool receivePreview = false);
    ~TFormMain() override;

    // ---- State shared by the workflow ----
    QString ReportSetName;
    bool IsReceivePreview = false;
    bool NoYearDialog = false;
    QVariant ReportWorkbookImage;
    QVariant SumWorkbookImage;   // null when the set has no SumReports.cel
    CellColours Colours;
    bool InTableCheckPassed = false;
    bool InterTableCheckPassed = false;
    bool ReceiveAllowed = false;
    bool ErrorMarksSuspended = false;

    // ---- Components ----
    TCell5Control *Cell = nullptr;
    QTreeWidget *DBTreeViewUnit = nullptr;
    ado::Connection ADOConnection;
    ado::Recordset QueryTree;
    NotesStore QueryNote;
    QWidget *PanelLeft = nullptr;
    QWidget *Panel1 = nullptr;          // bottom panel of the receive preview
    QLabel *LabelTableIn = nullptr;
    QLabel *LabelTableOut = nullptr;
    QPushButton *BtnReceive = nullptr;  // 接收, preview only
    QMenu *NStatDir = nullptr;          // 统计报表
    QMenu *SumMenu = nullptr;
    QAction *NTranToStat = nullptr;     // 导出Ostrel
    QAction *NTranToRC = nullptr;       // 导出到Pennat (hidden)
    QMenu *NReport = nullptr;           // 报表: the statements of 报表输出
    QMenu *menuDoc = nullptr;           // 生成文档 (hidden): the set's document templates
    // The error list tool window and the checks over this window's workbook.
    TWCheckError *WCheckError = nullptr;
    CheckSession *Checks = nullptr;
    // The unit fields of the receive preview's bottom panel.
    QLineEdit *EditName = nullptr;
    QLineEdit *EditFuZeRen = nullptr;
    QLineEdit *EditTianBaoRen = nullptr;
    QLineEdit *EditPhone = nullptr;
    QLineEdit *EditCode = nullptr;

    TCellSheet &sheet() const;

    // ---- Life cycle, in the order the program runs them ----
    void FormCreate();
    void FormShow();
    void FormActivate();
    // Asks about unsaved changes; false keeps the window open.
    bool FormClose();

    // ---- Report sets ----
    QString SetDirectory() const;
    QString ConfigFile() const;
    void FillReportSetMenu();
    void RebuildReportSetMenu();
    void NStatDirClick(const QString &setName);
    void ShowReportSetCaption();

    // ---- Units ----
    int CurrentObjid() const;
    QString CurrentUnitName() const;
    bool CurrentUnitHasChildren() const;
    // Makes a unit current as a click in the tree does (asks to save).
    bool SelectUnit(int objid);
    void OpenQueryTree();
    void FillUnitTree();

    // ---- Loading and saving ----
    void ActDoRefresh();
    // Saves the current unit; fromMenu shows the success message.  False
    // when nothing was saved.
    bool NSave(bool fromMenu);
    UnitContext unitContext();
    void QueryTreeAfterScroll();
    // Asks to save a modified unit before another is shown; false when the
    // save was wanted but did not succeed (the current unit then stays).
    bool DBTreeViewUnitChanging();
    void CellCellChanged(int col, int row, const QString &text);
    void CellSheetChanged(int oldSheet, int newSheet);

    // ---- Workflow commands ----
    bool CheckAllowanceFigures();
    void ActCalFun();
    void ToolbarButton9717Click();
    // 自动生成: statistics auto-generation into the workbook (kept disabled).
    void ToolbarButton972Click();
    void ActDoSum();
    void ToolbarButton9710Click();
    void ToolbarButton976Click();
    void ActExport();
    void ActImport();
    void N64Click();
    void N73Click();
    void N74Click();
    // 按行提取数据: row projection over the current sheet.
    void N61Click();
    ExchangeContext exchangeContext();
    GatherContext gatherContext();
    QList<int> childUnits(int objid) const;

    // ---- Receive preview ----
    void SetupReceivePreview(const ReceivePreviewInfo &info);
    void UpdateReceiveButton();
    void BtnStartImportClick();
    // Shows the preview modally; true when it closed through 接收.
    bool execPreview();

    // Status bar text.
    void setStatusText(const QString &text);
    QString statusText() const;

    // Hooks the workflow modules attach to (checks, gathering, exchange).
    QMenu *dataMenu() const { return m_dataMenu; }
    QToolBar *mainToolBar() const { return m_toolBar; }

signals:
    void unitLoaded(int objid);
    // The window was hidden or closed (ends the receive preview's modal run).
    void hidden();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<dblib::TQORLoginDlg> m_statLogin;
    void buildMenus();
    void buildLayout();
    void openSetConnection();
    // Opens set `name` as the current set (connection, unit tree, notes table,
    // indexes); on failure closes it again, puts its marker back when it had
    // one, and throws.
    void openReportSet(const QString &name);
    void openInitialSet();
    void closeSetConnection() noexcept;
    // Commands that need the set database are enabled only while it is open.
    void updateDatabaseCommands();
    void checkReportSetItem(const QString &name);
    void openWorkbookImages();
    void loadUnitIntoFittingWorkbook();
    bool openCellFile(const QString &fileName);
    void updateStatusForYear();
    QTreeWidgetItem *itemFor(int objid) const;
    void onCurrentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void selectAllData();
    // Fits the unit panel to the unit names: when the window is first shown
    // and for each report set; re-reading the tree keeps the width.
    void adjustTreeWidth();
    void applyCommandIcons();
    void applyReceivePreviewCommands();
    void removeShadowedShortcuts();
    void ensureDataIndexes();
    // The unit's name (trimmed objjc) into unit, and the status line a load
    // shows.
    void prepareUnitShow(UnitContext &unit);
    // Shows the state a reload would show right after a save, from what
    // the save wrote.
    void showSavedUnit(const SavedUnit &saved);

    QSplitter *m_splitter = nullptr;
    QString m_treeFittedFor;   // the set whose names the unit panel was fitted to
    QSplitter *m_centralSplitter = nullptr;   // the sheet area above, the error list below
    QMenu *m_dataMenu = nullptr;
    QToolBar *m_toolBar = nullptr;
    QActionGroup *m_setGroup = nullptr;
    QAction *m_autoGenerate = nullptr;
    QAction *m_autoGenerateMenu = nullptr;
    QAction *m_sumSeparator = nullptr;
    QAction *m_sumAction = nullptr;
    QAction *m_receiveSeparator = nullptr;
    QHash<int, QTreeWidgetItem *> m_items;
    int m_currentObjid = 0;
    bool m_shown = false;
    bool m_activated = false;
    bool m_treeSignalsAttached = false;
    bool m_inSheetChange = false;
    bool m_previewAccepted = false;
    // Receive preview: the received tables still to get their unit index,
    // and the unit shown first (a second unit asks for the index).
    QStringList m_unindexedReceived;
    int m_previewFirstUnit = 0;
    QList<QAction *> m_mainOnly;
    QList<QAction *> m_databaseCommands;   // commands the receive preview does not offer
    QAction *m_gatherAll = nullptr;
};

// StartingUp: set from the start of creation to the end of the first show.
bool &StartingUp();

} // namespace workbook
