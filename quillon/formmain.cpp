// The main window: unit tree, workbook, menus and toolbar, loading and saving
// units, preview of received data.

#include "quillon/formmain.h"

#include "ui/formwait.h"
#include "ini/inifile.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"
#include "cell/view/gridview.h"
#include "statout/projection.h"
#include "statout/statdriver.h"
#include "dblib/qorlogindlg.h"
#include "text/oserror.h"
#include "text/paths.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"
#include "workbook/addperson.h"
#include "workbook/allowance.h"
#include "workbook/calcformulas.h"
#include "workbook/checks.h"
#include "workbook/distributedset.h"
#include "workbook/distributedsetswap.h"
#include "workbook/exchangecommon.h"
#include "workbook/financeinput.h"
#include "quillon/formabout.h"
#include "quillon/formmaincommands.h"
#include "quillon/paintguards.h"
#include "quillon/unitsave.h"
#include "quillon/frmselyear.h"
#include "workbook/gather.h"
#include "workbook/gatherform.h"
#include "workbook/receivedata.h"
#include "workbook/submitdata.h"
#include "workbook/ulmarkimport.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"

#include <QAction>
#include <QScrollBar>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QScopeGuard>
#include <QStatusTipEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace workbook {

bool &StartingUp()
{
    static bool startingUp = false;
    return startingUp;
}

namespace {

const QString kInfo = QStringLiteral("信息");
const QString kUncheckedStatus =
    QStringLiteral("校核所有表内数字关系：未校核     校核所有表间数字关系：未校核");

// The select list of the unit tree, each text column right-trimmed under its
// own name.
QString treeSelect(const QString &table, bool withKinds)
{
    QString sql = QStringLiteral(
        "select objid, parentid, rtrim(objjc) as objjc, rtrim(FuZeRen) as FuZeRen, "
        "rtrim(TianBaoRen) as TianBaoRen, rtrim(Phone) as Phone, rtrim(Address) as Address, "
        "rtrim(ZipCode) as ZipCode, rtrim(EMail) as EMail, rtrim(forder) as forder, "
        "searchflag, visible");
    if (withKinds)
        sql += QStringLiteral(", DWXZ, HYFL");
    sql += QStringLiteral(" from %1 order by parentid, forder, objjc").arg(table);
    return sql;
}

// The cells of the sheet control: what a load or a save changes.  Only
// they wait for the end of the work to be painted; scroll bars and sheet
// tabs repaint themselves when they change.
QWidget *gridCells(TCell5Control *cell)
{
    if (cell && cell->FrameCell && cell->FrameCell->Grid)
        return cell->FrameCell->Grid->viewport();
    return cell;
}

// Drives the wait window through the sheets of a load or a save.  The
// window shows up once the work has lasted a display frame, with the label
// and position of the step reached, and is then brought up to date at most
// once per frame (repainted, pending events run): work that ends within a
// frame is over before anyone could see the window, and a repaint per sheet
// costs more than the sheet.
class WaitSteps
{
public:
    // A window already shown by the work around this one is brought up to
    // date at once and hidden at the end, as when it was shown here.
    explicit WaitSteps(ui::TFormWait *wait) : m_wait(wait), m_shown(wait->isVisible())
    {
        if (!m_shown)
            m_clock.start();
    }
    ~WaitSteps()
    {
        if (m_shown)
            m_wait->hide();
    }
    WaitSteps(const WaitSteps &) = delete;
    WaitSteps &operator=(const WaitSteps &) = delete;

    Progress progress()
    {
        Progress p;
        p.setLabel = [this](const QString &label) { m_label = label; };
        p.setProgress = [this](int position, int maximum) { step(position, maximum); };
        return p;
    }

private:
    static constexpr qint64 kFrameMs = 16;

    void step(int position, int maximum)
    {
        if (m_clock.isValid() && m_clock.elapsed() < kFrameMs)
            return;
        if (!m_label.isNull())
            m_wait->Label1->setText(m_label);
        if (!m_shown) {
            m_wait->show();
            m_shown = true;
        }
        m_wait->SetProgress(position, maximum, 1);
        m_clock.start();
    }

    QPointer<ui::TFormWait> m_wait;
    QString m_label;
    QElapsedTimer m_clock;
    bool m_shown = false;
};

} // namespace

void TFormMain::ensureDataIndexes()
{
    // The highest data table number decides how far the index check goes.
    int last = 0;
    static const QRegularExpression dataTable(QStringLiteral("^T(\\d{3})$"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const QString &table : ADOConnection.tables()) {
        const QRegularExpressionMatch m = dataTable.match(table);
        if (m.hasMatch())
            last = qMax(last, m.captured(1).toInt());
    }
    EnsureDataTableIndexes(ADOConnection, last + 1);
}

TFormMain::TFormMain(QWidget *owner, bool receivePreview)
    : QMainWindow(owner)
{
    setObjectName(QStringLiteral("TFormMain"));
    IsReceivePreview = receivePreview;
    if (IsReceivePreview)
        setAttribute(Qt::WA_DeleteOnClose, false);
    buildLayout();
    buildMenus();
    applyCommandIcons();
    removeShadowedShortcuts();
    // The window's scroll bars are repainted with it: drawn from kept pictures.
    for (QScrollBar *bar : findChildren<QScrollBar *>())
        KeptPictureStyle::apply(bar);
    resize(1200, 800);
    FormCreate();
}

TFormMain::~TFormMain() = default;

TCellSheet &TFormMain::sheet() const
{
    return *Cell->Sheet;
}

// ---------------------------------------------------------------------------
// Layout and menus

void TFormMain::buildLayout()
{
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    PanelLeft = new QWidget(splitter);
    auto *leftLayout = new QVBoxLayout(PanelLeft);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    auto *title = new QHBoxLayout;
    title->addWidget(new QLabel(QStringLiteral("单位"), PanelLeft), 1);
    auto *collapse = new QPushButton(QStringLiteral("×"), PanelLeft);
    collapse->setFlat(true);
    collapse->setFixedWidth(24);
    title->addWidget(collapse);
    leftLayout->addLayout(title);
    DBTreeViewUnit = new QTreeWidget(PanelLeft);
    DBTreeViewUnit->setObjectName(QStringLiteral("DBTreeViewUnit"));
    DBTreeViewUnit->setHeaderHidden(true);
    DBTreeViewUnit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leftLayout->addWidget(DBTreeViewUnit);
    collapse->setObjectName(QStringLiteral("Label1"));
    m_splitter = splitter;
    // "×" collapses the panel to one pixel; the mouse over that pixel opens
    // it again.
    PanelLeft->setMinimumWidth(1);
    PanelLeft->setMouseTracking(true);
    PanelLeft->installEventFilter(this);
    splitter->setChildrenCollapsible(false);
    connect(collapse, &QPushButton::clicked, this, [this]() {
        m_splitter->setSizes({1, qMax(1, m_splitter->width() - 1)});
    });

    Cell = new TCell5Control(splitter);
    Cell->setObjectName(QStringLiteral("Cell"));
    // The parameter sheet is never shown: its tab is left out.
    if (auto *grid = Cell->findChild<cell::GridView *>())
        grid->setLeadingTabsHidden(1);
    // The engine's own toolbars are offered through 编辑/显示Cell工具栏.
    Cell->SetToolBarVisible(false);
    // Data areas are saved as numbers: a text typed or pasted there is
    // refused rather than stored as 0.
    Cell->Sheet->SetTextEntryCheck([this](int col, int row, int sheetIndex, const QString &text) {
        return DataAreaTextRefusal(*Cell->Sheet, col, row, sheetIndex, text);
    });
    splitter->addWidget(PanelLeft);
    splitter->addWidget(Cell);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 960});

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_centralSplitter = new QSplitter(Qt::Vertical, central);
    m_centralSplitter->setChildrenCollapsible(false);
    m_centralSplitter->addWidget(splitter);
    layout->addWidget(m_centralSplitter, 1);

    // The bottom panel of the receive preview: check results and 接收.
    Panel1 = new QWidget(central);
    auto *panelLayout = new QHBoxLayout(Panel1);
    auto *unitBox = new QGroupBox(QStringLiteral("单位信息"), Panel1);
    auto *fields = new QGridLayout(unitBox);
    auto field = [unitBox, fields](const QString &caption, int row, int col) {
        auto *edit = new QLineEdit(unitBox);
        edit->setReadOnly(true);
        fields->addWidget(new QLabel(caption, unitBox), row, col * 2);
        fields->addWidget(edit, row, col * 2 + 1);
        return edit;
    };
    EditName = field(QStringLiteral("名  称"), 0, 0);
    EditCode = field(QStringLiteral("编  码"), 0, 1);
    EditFuZeRen = field(QStringLiteral("负责人"), 1, 0);
    EditTianBaoRen = field(QStringLiteral("填报人"), 1, 1);
    EditPhone = field(QStringLiteral("联系电话"), 1, 2);
    panelLayout->addWidget(unitBox, 1);
    auto *checksBox = new QVBoxLayout;
    LabelTableIn = new QLabel(QStringLiteral("没有进行校核"), Panel1);
    LabelTableOut = new QLabel(QStringLiteral("没有进行校核"), Panel1);
    checksBox->addWidget(new QLabel(QStringLiteral("表内校核："), Panel1));
    checksBox->addWidget(LabelTableIn);
    checksBox->addWidget(new QLabel(QStringLiteral("表间校核："), Panel1));
    checksBox->addWidget(LabelTableOut);
    panelLayout->addLayout(checksBox);
    BtnReceive = new QPushButton(QStringLiteral("接收"), Panel1);
    BtnReceive->setObjectName(QStringLiteral("BtnStartImport"));
    BtnReceive->setEnabled(false);
    auto *btnEnd = new QPushButton(QStringLiteral("退出"), Panel1);
    btnEnd->setObjectName(QStringLiteral("BtnEndImport"));
    panelLayout->addWidget(BtnReceive);
    panelLayout->addWidget(btnEnd);
    connect(BtnReceive, &QPushButton::clicked, this, &TFormMain::BtnStartImportClick);
    connect(btnEnd, &QPushButton::clicked, this, &QWidget::close);
    Panel1->setVisible(IsReceivePreview);
    layout->addWidget(Panel1);
    setCentralWidget(central);

    statusBar()->setObjectName(QStringLiteral("StatusBar"));

    // The error list: a pane below the sheet, shown and hidden with the
    // checks, that never covers the sheet tabs or the status bar.
    WCheckError = new TWCheckError(m_centralSplitter);
    WCheckError->setWindowFlags(Qt::Widget);
    WCheckError->setObjectName(QStringLiteral("TWCheckError"));
    WCheckError->setWindowTitle(QStringLiteral("校核错误列表"));
    m_centralSplitter->addWidget(WCheckError);
    m_centralSplitter->setStretchFactor(0, 1);
    m_centralSplitter->setStretchFactor(1, 0);
    WCheckError->hide();
    connect(WCheckError, &TWCheckError::visibilityChanged, this, [this](bool visible) {
        if (visible && WCheckError->height() < 120) {
            const int total = m_centralSplitter->height();
            const int pane = qMax(160, total / 4);
            m_centralSplitter->setSizes({qMax(1, total - pane), pane});
        }
    });

    Checks = new CheckSession(*Cell->Sheet, *WCheckError, this);
    Checks->onStatusText = [this](const QString &text) { setStatusText(text); };
    Checks->onResultsChanged = [this]() {
        InTableCheckPassed = Checks->InTableCheckPassed;
        InterTableCheckPassed = Checks->InterTableCheckPassed;
    };

    Cell->OnCellChanged = [this](QObject *, int col, int row, const QString &text) {
        CellCellChanged(col, row, text);
    };
    Cell->OnSheetChanged = [this](QObject *, int oldSheet, int newSheet) {
        CellSheetChanged(oldSheet, newSheet);
    };
}

namespace {

// What a row of the menu or toolbar table asks besides its caption.
enum CommandFlag : unsigned {
    Hidden = 1u,           // not shown; the command stays reachable
    Disabled = 2u,
    NeedsDatabase = 4u,    // enabled only while the set database is open
    SheetKey = 8u,         // an editing key of the sheet: active while the focus is in it
    Checkable = 16u,
    NameOnMenu = 32u,      // a menu whose objectName goes on the menu itself, not on its item
    PreviewHidden = 64u,   // a toolbar separator not shown in the receive preview
    KeepsEditor = 128u,    // neither reads the sheet nor leaves it: the cell editor stays open
};

enum class RowKind { Menu, Command, Separator };

using Run = void (*)(TFormMain &);

} // namespace

// One row of the main window's menus, in the order they appear: a menu
// (on the menu bar, or a submenu of `menu`), a command or a separator.
// Menus are found by their caption.
struct MenuCommand
{
    RowKind kind;
    const char *menu;      // the menu the row goes on; nullptr: the menu bar
    const char *caption;
    const char *name;      // objectName (of the menu's item unless NameOnMenu)
    Run run = nullptr;
    unsigned flags = 0;
    const char *shortcut = nullptr;
    // The receive preview's caption and objectName, when they differ.
    const char *previewCaption = nullptr;
    const char *previewName = nullptr;
};

namespace {

constexpr MenuCommand menu(const char *parent, const char *caption, const char *name = nullptr,
                           unsigned flags = 0)
{
    return {RowKind::Menu, parent, caption, name, nullptr, flags};
}

constexpr MenuCommand command(const char *menu, const char *caption, const char *name, Run run,
                              unsigned flags = 0, const char *shortcut = nullptr)
{
    return {RowKind::Command, menu, caption, name, run, flags, shortcut};
}

constexpr MenuCommand separator(const char *menu, const char *name = nullptr)
{
    return {RowKind::Separator, menu, nullptr, name};
}

// The same row under another caption and objectName in the receive preview.
constexpr MenuCommand inPreview(MenuCommand row, const char *caption, const char *name)
{
    row.previewCaption = caption;
    row.previewName = name;
    return row;
}

// A toolbar button.  One that follows a menu command (by its objectName in
// the main window) runs it and is enabled and shown like it; one without
// runs its own command.  A row without caption is a separator.
struct ToolbarButton
{
    const char *follows = nullptr;
    const char *caption = nullptr;
    const char *name = nullptr;
    const char *icon = nullptr;
    const char *hint = nullptr;   // the tooltip, when not the caption
    Run run = nullptr;
    unsigned flags = 0;
};

constexpr ToolbarButton kToolbar[] = {
    {"NSave", "保存", "ToolbarButton971", "document-save"},
    {"ActDoRefresh", "刷新", "ToolbarButton975", "view-refresh"},
    {},
    {"ActCheckCurPage", "校核当前", "ToolbarButton977", "tools-check-spelling"},
    {"Button1", "校核所有", "ToolbarButton978", "checkmark"},
    {"Button2", "校核表间", "ToolbarButton979", "kt-check-data"},
    {"ToolbarButton976", "校核所有单位", "ToolbarButton976", "dialog-ok-apply"},
    {},
    {"ActCalFun", "计算公式", "ToolbarButton9715", "formula"},
    {"ToolbarButton9717", "计算所有公式", "ToolbarButton9717", "code-function"},
    {},
    {"ActDoSum", "汇总", "ToolbarButton9716", "view-statistics", "汇总数据到本单位"},
    {"ToolbarButton9710", "汇总所有单位", "ToolbarButton9710", "view-process-tree"},
    {},
    {"ActExport", "上报", "ToolbarButton9712", "mail-send"},
    {.flags = PreviewHidden},
    {"ActImport", "接收", "ToolbarButton9713", "mail-receive"},
    {},
    {"N9", "打印", "ToolbarButton973", "document-print", "打印当前页"},
    {"N10", "打印预览", "ToolbarButton974", "document-print-preview"},
    {nullptr, "导出Excel", "ToolbarButton9711", "document-export-table", nullptr, &ExportToExcel},
    {},
    // The shipped menus never enable it; the command is there when they do.
    {nullptr, "自动生成", "ToolbarButton972", "run-build", "自动生成数据",
     [](TFormMain &w) { w.AutoGenerateData(); }, Disabled},
    {nullptr, "退出", "TbnQuit", "application-exit", nullptr, [](TFormMain &w) { w.close(); }},
};

QString utf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

QStringList TFormMain::toolbarIconNames()
{
    QStringList names;
    for (const ToolbarButton &row : kToolbar)
        if (row.icon)
            names << QString::fromLatin1(row.icon);
    return names;
}

std::span<const MenuCommand> TFormMain::menuCommands()
{
    static const MenuCommand rows[] = {
        menu(nullptr, "文件(&F)"),
        inPreview(command("文件(&F)", "打印当前表", "N9", &PrintCurrentSheet), "打印当前表", "N40"),
        inPreview(command("文件(&F)", "打印预览", "N10", &ShowPrintPreview), "打印预览(&V)", "V1"),
        inPreview(command("文件(&F)", "打印所有表", "N13", &PrintAllSheets), "打印所有表", "N41"),
        inPreview(command("文件(&F)", "页面设置", "N14", &ShowPageSetup), "打印设置", "N37"),
        separator("文件(&F)"),
        command("文件(&F)", "打印报表封面", "N45", &PrintCover),
        command("文件(&F)", "另存为", "N65", &SaveWorkbookAs, Hidden),
        separator("文件(&F)"),
        command("文件(&F)", "接收报表", "N64", [](TFormMain &w) { w.ReceiveReportSet(); }),
        // 汇总报表 and its separator: shown for sets with a summary workbook.
        separator("文件(&F)", "N69"),
        command("文件(&F)", "汇总报表", "SumMenu", &SumMenuClick),
        inPreview(command("文件(&F)", "退出(&X)", "N23", [](TFormMain &w) { w.close(); }), "退出(&X)", "N43"),

        // The editing keys act on the sheet, so another pane (the error
        // list) keeps its own Ctrl+C.
        menu(nullptr, "编辑(&E)"),
        command("编辑(&E)", "撤销", "N11", [](TFormMain &w) { w.sheet().Undo(); }, SheetKey, "Ctrl+Z"),
        command("编辑(&E)", "重做", "N12", [](TFormMain &w) { w.sheet().Redo(); }, SheetKey, "Ctrl+Shift+Z"),
        separator("编辑(&E)"),
        command("编辑(&E)", "全选", "N17", [](TFormMain &w) { w.selectAllData(); }, SheetKey, "Ctrl+A"),
        command("编辑(&E)", "复制", "copyAction",
                [](TFormMain &w) {
                    int c1, r1, c2, r2;
                    w.sheet().GetSelectRange(c1, r1, c2, r2);
                    w.sheet().Copy();
                },
                SheetKey, "Ctrl+C"),
        command("编辑(&E)", "粘贴", "pasteAction",
                [](TFormMain &w) { w.sheet().PasteFromClipboard(w.sheet().GetCurCol(), w.sheet().GetCurRow(), 2, 0, 1); },
                SheetKey, "Ctrl+V"),
        separator("编辑(&E)"),
        // Toggles the sheet control's own toolbars.
        command("编辑(&E)", "显示Cell工具栏", "NShowTools", nullptr, Checkable),

        menu(nullptr, "单位(&U)"),
        command("单位(&U)", "查看当前单位信息", "N7", &ShowUnitInfo, KeepsEditor),
        command("单位(&U)", "查找单位", "N32", &FindUnits, KeepsEditor, "Ctrl+F3"),
        separator("单位(&U)"),
        command("单位(&U)", "维护单位信息", "N36", &MaintainUnits),

        // One checkable item per report set (FillReportSetMenu).
        menu(nullptr, "统计报表(&R)", "NStatDir", NameOnMenu),

        menu(nullptr, "数据(&D)"),
        command("数据(&D)", "保存所有表", "NSave", [](TFormMain &w) { w.NSave(true); }, NeedsDatabase),
        command("数据(&D)", "刷新", "ActDoRefresh", [](TFormMain &w) { w.ActDoRefresh(); }, NeedsDatabase, "F5"),
        command("数据(&D)", "自动生成", "N54", [](TFormMain &w) { w.AutoGenerateData(); }),
        separator("数据(&D)"),
        command("数据(&D)", "计算公式", "ActCalFun", [](TFormMain &w) { w.ActCalFun(); }),
        command("数据(&D)", "计算所有公式", "ToolbarButton9717", [](TFormMain &w) { w.CalculateAllFormulas(); }),
        separator("数据(&D)"),
        command("数据(&D)", "校核当前表(&C)", "ActCheckCurPage", [](TFormMain &w) { w.Checks->ActCheckCurPage(true); },
                NeedsDatabase),
        command("数据(&D)", "校核所有表(&A)", "Button1",
                [](TFormMain &w) {
                    // Asked for while a unit loads (input let in by the wait
                    // window): its result would stand for data not shown.
                    if (w.LoadingUnit())
                        return;
                    // A refused allowance check stops the command: the label
                    // keeps what it said, as nothing was checked.
                    if (!w.Checks->CheckAllSheets([&w]() { return w.CheckAllowanceFigures(); }))
                        return;
                    w.LabelTableIn->setText(w.Checks->InTableCheckPassed ? QStringLiteral("正确")
                                                                         : QStringLiteral("错误"));
                    w.UpdateReceiveButton();
                },
                NeedsDatabase),
        command("数据(&D)", "表间校核(&R)", "Button2",
                [](TFormMain &w) {
                    if (w.LoadingUnit())
                        return;
                    w.Checks->CheckBetweenSheets();
                    w.LabelTableOut->setText(w.Checks->InterTableCheckPassed ? QStringLiteral("正确")
                                                                             : QStringLiteral("错误"));
                    w.UpdateReceiveButton();
                },
                NeedsDatabase),
        command("数据(&D)", "校核所有单位", "ToolbarButton976", [](TFormMain &w) { w.CheckAllUnits(); }, NeedsDatabase),
        // The error list's own commands.
        menu("数据(&D)", "错误列表"),
        separator("数据(&D)"),
        command("数据(&D)", "汇总所有表", "ActDoSum", [](TFormMain &w) { w.ActDoSum(); }, NeedsDatabase),
        command("数据(&D)", "汇总所有单位", "ToolbarButton9710", [](TFormMain &w) { w.GatherAllUnits(); },
                NeedsDatabase),
        separator("数据(&D)"),
        command("数据(&D)", "上报数据", "ActExport", [](TFormMain &w) { w.ActExport(); }, NeedsDatabase),
        command("数据(&D)", "接收数据", "ActImport", [](TFormMain &w) { w.ActImport(); }, NeedsDatabase),
        separator("数据(&D)"),
        menu("数据(&D)", "删除数据", "N56"),
        command("删除数据", "当前表", "N57", &DeleteSheetData),
        command("删除数据", "所有表", "N58", &DeleteAllSheetsData),
        command("删除数据", "所有单位", "N59", &DeleteAllUnitsData),
        command("数据(&D)", "清除数据“0”", "N01", &HideZeroFigures),
        separator("数据(&D)"),
        // Enabled by FormCreate when the export library and its settings say so.
        command("数据(&D)", "导出Ostrel", "NTranToStat", [](TFormMain &w) { ExportSheetToKOLAN(&w, &w.sheet()); },
                Disabled),
        command("数据(&D)", "导出到Pennat", "NTranToRC", [](TFormMain &w) { ExportSheetToRVN(&w, &w.sheet()); },
                Disabled | Hidden),

        // The statements of 报表输出 and the set's document templates, kept
        // hidden; their items work.
        menu(nullptr, "报表", "NReport", Hidden),
        menu(nullptr, "生成文档", "menuDoc", Hidden),

        menu(nullptr, "扩充功能"),
        command("扩充功能", "津补贴及其它项目", "N73", [](TFormMain &w) { w.ShowAllowanceWindow(); }, NeedsDatabase),
        command("扩充功能", "招聘计划", "N74", [](TFormMain &w) { w.ShowRecruitmentWindow(); }, NeedsDatabase),

        // Data analysis, kept hidden: projection by rows; by columns is disabled.
        menu(nullptr, "数据分析", "N28", Hidden),
        command("数据分析", "按行提取数据", "N61", [](TFormMain &w) { w.ExtractDataByRows(); }, NeedsDatabase),
        command("数据分析", "按列提取数据", "N62", nullptr, Disabled),

        menu(nullptr, "帮助(&H)"),
        command("帮助(&H)", "目录和索引", "MenuItemZORAzudverHelp1", &ShowHelpIndex, KeepsEditor, "F1"),
        command("帮助(&H)", "Veltrane主页", "N66", &OpenHomePage, KeepsEditor),
        command("帮助(&H)", "联机支持", "N46", &OpenOnlineSupport, KeepsEditor),
        separator("帮助(&H)"),
        command("帮助(&H)", "发送反馈信息", "N52", &SendFeedback, KeepsEditor),
        separator("帮助(&H)"),
        command("帮助(&H)", "关于(&A)", "MenuItemZORAzudAbout1", &ShowAbout, KeepsEditor),
    };
    return rows;
}

void TFormMain::buildMenus()
{
    QHash<QString, QMenu *> menus;         // by caption
    QHash<QString, QAction *> commands;    // by the main window's objectName
    for (const MenuCommand &row : menuCommands()) {
        const bool own = IsReceivePreview && row.previewName;
        const QString caption = utf8(own ? row.previewCaption : row.caption);
        const QString name = QString::fromLatin1(own ? row.previewName : row.name);
        QMenu *parent = row.menu ? menus.value(utf8(row.menu)) : nullptr;
        QAction *a = nullptr;
        if (row.kind == RowKind::Menu) {
            QMenu *m = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
            menus.insert(caption, m);
            a = m->menuAction();
            if (!name.isEmpty())
                (row.flags & NameOnMenu ? static_cast<QObject *>(m) : a)->setObjectName(name);
        } else if (row.kind == RowKind::Separator) {
            a = parent->addSeparator();
            a->setObjectName(name);
        } else {
            a = parent->addAction(caption);
            a->setObjectName(name);
            if (row.run)
                connect(a, &QAction::triggered, this,
                        [this, run = row.run, settles = !(row.flags & (SheetKey | KeepsEditor))]() {
                            runCommand(run, settles);
                        });
        }
        if (row.shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        if (row.flags & SheetKey) {
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            Cell->addAction(a);
        }
        a->setCheckable(row.flags & Checkable);
        if (row.flags & Disabled)
            a->setEnabled(false);
        if (row.flags & Hidden)
            a->setVisible(false);
        if (row.flags & NeedsDatabase)
            m_databaseCommands << a;
        if (row.name)
            commands.insert(QString::fromLatin1(row.name), a);
    }
    NStatDir = menus.value(QStringLiteral("统计报表(&R)"));
    m_dataMenu = menus.value(QStringLiteral("数据(&D)"));
    NReport = menus.value(QStringLiteral("报表"));
    menuDoc = menus.value(QStringLiteral("生成文档"));
    NTranToStat = commands.value(QStringLiteral("NTranToStat"));
    NTranToRC = commands.value(QStringLiteral("NTranToRC"));
    m_gatherAll = commands.value(QStringLiteral("ToolbarButton9710"));
    m_autoGenerateMenu = commands.value(QStringLiteral("N54"));
    m_sumSeparator = commands.value(QStringLiteral("N69"));
    m_sumAction = commands.value(QStringLiteral("SumMenu"));
    commands.value(QStringLiteral("NSave"))->setShortcut(QKeySequence::Save);
    commands.value(QStringLiteral("N66"))->setStatusTip(HomePageAddress());
    commands.value(QStringLiteral("N46"))->setStatusTip(SupportAddress());
    menus.value(QStringLiteral("错误列表"))->addActions({WCheckError->N38, WCheckError->N39, WCheckError->N34,
                                                      WCheckError->N30});
    connect(commands.value(QStringLiteral("NShowTools")), &QAction::toggled, this,
            [this](bool on) { Cell->SetToolBarVisible(on); });
    m_setGroup = new QActionGroup(this);
    m_setGroup->setExclusive(true);
    // Adding a sub-unit is bound to no menu item.
    auto *newSub = new QAction(QStringLiteral("新增下级单位"), this);
    newSub->setObjectName(QStringLiteral("ActNewSubStat"));
    connect(newSub, &QAction::triggered, this, [this]() { ActNewSubStat(*this); });
    // The note of the current cell: an action of the window, on no menu.
    auto *viewNote = new QAction(QStringLiteral("查看备注"), this);
    viewNote->setObjectName(QStringLiteral("AViewNote"));
    viewNote->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+E")));
    viewNote->setShortcutContext(Qt::WindowShortcut);
    connect(viewNote, &QAction::triggered, this, [this]() { AViewNoteExecute(*this); });
    addAction(viewNote);

    // The toolbar: buttons with captions and hints of their own.
    m_toolBar = addToolBar(QStringLiteral("工具栏"));
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Its buttons keep the application's style; a style set on a widget
    // is not passed on to its children.
    KeptPictureStyle::apply(m_toolBar);
    for (const ToolbarButton &row : kToolbar) {
        if (!row.caption) {
            QAction *gap = m_toolBar->addSeparator();
            if (row.flags & PreviewHidden) {
                gap->setVisible(!IsReceivePreview);
                m_receiveSeparator = gap;
            }
            continue;
        }
        const QString caption = utf8(row.caption);
        auto *b = new QAction(ui::themeIcon(QString::fromLatin1(row.icon)), caption, this);
        m_toolBar->addAction(b);
        b->setObjectName(QString::fromLatin1(row.name));
        b->setToolTip(row.hint ? utf8(row.hint) : caption);
        if (row.flags & Disabled)
            b->setEnabled(false);
        if (QAction *item = row.follows ? commands.value(QString::fromLatin1(row.follows)) : nullptr) {
            auto follow = [b, item]() {
                b->setEnabled(item->isEnabled());
                b->setVisible(item->isVisible());
            };
            follow();
            connect(item, &QAction::changed, b, follow);
            connect(b, &QAction::triggered, item, &QAction::trigger);
        } else {
            connect(b, &QAction::triggered, this, [this, run = row.run]() { runCommand(run, true); });
        }
    }
    m_autoGenerate = findChild<QAction *>(QStringLiteral("ToolbarButton972"), Qt::FindDirectChildrenOnly);
}

void TFormMain::runCommand(void (*run)(TFormMain &), bool settles)
{
    // The entry still in the cell editor belongs to the sheet the command
    // reads or leaves: it is entered first, and a refused one (told once)
    // stops the command with the text left in the editor.
    if (settles && !commitCellEdit())
        return;
    run(*this);
}

void TFormMain::applyReceivePreviewCommands()
{
    // The preview's own menu bar: 文件 with the print commands and 退出,
    // 数据 with calculation and the three checks; nothing else.
    static const QStringList fileItems{QStringLiteral("N37"), QStringLiteral("V1"), QStringLiteral("N40"),
                                       QStringLiteral("N41"), QStringLiteral("N43")};
    static const QStringList dataItems{QStringLiteral("ActCalFun"), QStringLiteral("ActCheckCurPage"),
                                       QStringLiteral("Button1"), QStringLiteral("Button2")};
    for (QAction *top : menuBar()->actions()) {
        QMenu *menu = top->menu();
        if (!menu)
            continue;
        const QStringList *keep = menu == m_dataMenu ? &dataItems
            : top->text().startsWith(QStringLiteral("文件")) ? &fileItems
                                                              : nullptr;
        if (!keep) {
            top->setVisible(false);
            continue;
        }
        // Items are taken off the menu, not hidden, so toolbar buttons that
        // follow them stay.
        for (QAction *item : menu->actions())
            if (!keep->contains(item->objectName()))
                menu->removeAction(item);
    }
    // The toolbar without 汇总, 刷新, 上报, 接收 and the separator before 接收.
    for (const char *name : {"ActDoSum", "ActDoRefresh", "ActExport", "ActImport", "N64", "N73", "N74"})
        if (QAction *a = findChild<QAction *>(QString::fromLatin1(name)))
            a->setVisible(false);
    // Gathering all units does nothing in the preview: its button is not shown.
    m_gatherAll->setVisible(GatherAllUnitsAvailable(true));
    if (m_receiveSeparator)
        m_receiveSeparator->setVisible(false);
}

bool TFormMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PanelLeft && (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)
        && PanelLeft->width() <= 1)
        m_splitter->setSizes({200, qMax(1, m_splitter->width() - 200)});
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::adjustTreeWidth()
{
    if (!m_splitter || PanelLeft->width() <= 1 || !isVisible())
        return;
    // Wide enough for the unit names, within reason.  The names' own width:
    // the column itself is stretched over the whole tree.
    const auto *view = static_cast<const QAbstractItemView *>(DBTreeViewUnit);
    const int wanted = view->sizeHintForColumn(0) + DBTreeViewUnit->frameWidth() * 2
        + DBTreeViewUnit->verticalScrollBar()->sizeHint().width() + 12;
    const int total = m_splitter->width();
    const int width = qBound(200, wanted, qMax(200, total * 2 / 5));
    m_splitter->setSizes({width, qMax(1, total - width)});
    m_treeFittedFor = ReportSetName;
}

namespace {

// Icons of the bundled theme for the commands that appear on the toolbar.
struct CommandIcon {
    const char *action;
    const char *icon;
};
constexpr CommandIcon kCommandIcons[] = {
    {"NSave", "document-save"},
    {"ActDoRefresh", "view-refresh"},
    {"ActCheckCurPage", "checkmark"},
    {"Button1", "kt-check-data"},
    {"Button2", "check_constraint"},
    {"ToolbarButton976", "view-financial-account-checking"},
    {"ActDoSum", "gnumeric-autosum"},
    {"ToolbarButton9710", "black_sum"},
    {"ActExport", "document-send"},
    {"ActImport", "document-import"},
    {"ActCalFun", "formula"},
    {"ToolbarButton9717", "view-time-schedule-calculus"},
    {"ToolbarButton972", "system-run"},
    {"TbnQuit", "application-exit"},
    {"N23", "application-exit"},
};

} // namespace

void TFormMain::applyCommandIcons()
{
    // Only listed commands' icons are looked at: looking makes a theme icon,
    // which otherwise waits until it is drawn.
    for (QAction *a : findChildren<QAction *>()) {
        const auto listed = [a](const CommandIcon &ci) { return a->objectName() == QLatin1String(ci.action); };
        if (std::none_of(std::begin(kCommandIcons), std::end(kCommandIcons), listed) || !a->icon().isNull())
            continue;
        for (const CommandIcon &ci : kCommandIcons)
            if (listed(ci))
                a->setIcon(ui::themeIcon(QString::fromLatin1(ci.icon)));
    }
    if (m_toolBar)
        m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

void TFormMain::removeShadowedShortcuts()
{
    // The main window's own commands own their keys; an action of the sheet
    // control with the same key (its undo, copy, paste ...) would make the
    // key ambiguous and do nothing, so it gives its key up.
    QList<QKeySequence> owned;
    for (QAction *a : menuBar()->findChildren<QAction *>())
        if (!a->shortcut().isEmpty())
            owned << a->shortcut();
    for (QAction *a : menuBar()->actions())
        if (a->menu())
            for (QAction *item : a->menu()->actions())
                if (!item->shortcut().isEmpty())
                    owned << item->shortcut();
    for (QAction *a : Cell->findChildren<QAction *>()) {
        QList<QKeySequence> keys = a->shortcuts();
        const qsizetype before = keys.size();
        keys.removeIf([&owned](const QKeySequence &k) { return owned.contains(k); });
        if (keys.size() != before)
            a->setShortcuts(keys);
    }
}

void TFormMain::selectAllData()
{
    int s = sheet().GetCurSheet();
    if (s <= 0)
        return;
    sheet().SelectRange(GetSheetDataStartCol(sheet(), s), GetSheetDataStartRow(sheet(), s),
                        sheet().GetColCount(s) - 1, sheet().GetRowCount(s) - 1);
    sheet().ReDraw();
}

// ---------------------------------------------------------------------------
// Status bar

void TFormMain::setStatusText(const QString &text)
{
    m_statusText = text;
    statusBar()->showMessage(text);
}

QString TFormMain::statusText() const
{
    return statusBar()->currentMessage();
}

bool TFormMain::event(QEvent *event)
{
    // A menu item's tip is shown while the item is under the mouse; the
    // window's own status line comes back when it goes (an empty tip).
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        statusBar()->showMessage(tip.isEmpty() ? m_statusText : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void TFormMain::updateStatusForYear()
{
    setStatusText(QStringLiteral("统计时间：") + ReadStatYear());
}

// ---------------------------------------------------------------------------
// Creation, show, activation, close

void TFormMain::FormCreate()
{
    NoYearDialog = false;
    StartingUp() = true;
    ReceiveAllowed = false;

    Colours = LoadCellColours(GlobalSettings());
    Checks->colours = Colours;
    m_autoGenerateMenu->setEnabled(m_autoGenerate->isEnabled());
    // A receipt that did not end is finished or undone before the sets are
    // listed, and a unit-maintenance save before any set opens; then every
    // set carries the marker until it is opened.
    if (!IsReceivePreview)
        RecoverReceiptsAtStart();
    FillReportSetMenu();
    if (!IsReceivePreview) {
        FinishUnitSaveTellingUser();
        MaskEveryReportSet();
    }
    openInitialSet();
    ShowReportSetCaption();
    checkReportSetItem(ReportSetName);

    TCellSheet &s = sheet();
    s.SetAllowDragDrop(false);
    s.SetAllowPaste(false);
    s.SetAllowCopy(false);
    s.SetAllowExtend(false);
    s.SetAllowCut(false);
    s.SetAllowSizeColInGrid(false);
    s.SetAllowSizeRowInGrid(false);

    if (IsReceivePreview) {
        setStatusText(kUncheckedStatus);
        applyReceivePreviewCommands();
    } else {
        try {
            UnmaskUnitDataConnectionString(true);
        } catch (const std::exception &) {
            // The master unit list is needed only by the receipt; its absence
            // is reported there.
        }
        updateStatusForYear();
    }
    updateDatabaseCommands();
    ErrorMarksSuspended = false;

    // The export command: offered when the export library and its settings
    // file are present and the settings say so.
    const QString tranConfig = paths::programPath(QStringLiteral("System\\KVQBTran\\TranConfig.ini"));
    if (QFileInfo::exists(tranConfig) && QFileInfo::exists(UlmarkLibraryPath())) {
        ini::IniFile config(tranConfig);
        if (config.readString(QStringLiteral("SystemConfig"), QStringLiteral("Show")).trimmed()
            == QLatin1String("1"))
            NTranToStat->setEnabled(true);
        if (UlmarkHasExport("ExportToRVN2005"))
            NTranToRC->setEnabled(true);
    }

    const bool showSum = GlobalSettings().readString(QStringLiteral("COMMON"), QStringLiteral("汇总报表"),
                                                     QStringLiteral("0")) == QLatin1String("1");
    m_sumAction->setVisible(showSum);
    m_sumSeparator->setVisible(showSum);

    connect(DBTreeViewUnit, &QTreeWidget::currentItemChanged, this, &TFormMain::onCurrentItemChanged);
}

void TFormMain::openInitialSet()
{
    if (IsReceivePreview) {
        ReportSetName = GetRecentReportSet();
        try {
            openSetConnection();
        } catch (const std::exception &e) {
            ui::prompter().error(QStringLiteral("打开报表数据库失败：") + QString::fromUtf8(e.what()), kInfo);
        }
        return;
    }
    // The set used last; when it cannot be opened, the first other set that
    // can, so the program starts on a working set and says so.
    const QString recent = GetRecentReportSet();
    QStringList candidates;
    if (!recent.isEmpty())
        candidates << recent;
    for (const ReportSetEntry &entry : ListReportSets())
        if (entry.usable && !candidates.contains(entry.name))
            candidates << entry.name;
    QString failure;
    for (const QString &name : candidates) {
        try {
            openReportSet(name);
        } catch (const std::exception &e) {
            if (failure.isEmpty())
                failure = setOpenFailure(name, e);
            continue;
        }
        if (name != recent) {
            rememberReportSet(name);
            if (!recent.isEmpty())
                ui::prompter().warning(QStringLiteral("报表“%1”无法打开：%2\r\n已改用报表“%3”。")
                                           .arg(recent, failure, name),
                                       kInfo);
        }
        return;
    }
    ReportSetName = recent;
    ui::prompter().error(QStringLiteral("打开报表数据库失败：")
                             + (failure.isEmpty() ? QStringLiteral("没有可以使用的报表。") : failure),
                         kInfo);
}

// Records the set in use as the one to open at the next start; a settings
// file that cannot be written is told, the set stays open.
void TFormMain::rememberReportSet(const QString &name)
{
    ini::IniFile &settings = GlobalSettings();
    if (!settings.writeString(QStringLiteral("COMMON"), QStringLiteral("Recent"), name))
        ui::prompter().error(QStringLiteral("报表“%1”已打开，但无法记为下次启动时打开的报表。\r\n%2")
                                 .arg(name, settings.lastError()),
                             kInfo);
}

void TFormMain::openReportSet(const QString &name)
{
    const QString dataFile = SetFile(name, QStringLiteral("data.mdf"));
    const bool wasMarked = ReadFileHeader(dataFile) == kHeaderMarker;
    ReportSetName = name;
    try {
        // A set's workbooks must declare data areas a report can have.
        for (const QString &file : {QStringLiteral("Reports.cel"), QStringLiteral("SumReports.cel")})
            ValidateWorkbookDataAreas(SetFile(name, file));
        openSetConnection();
        NotesStore::EnsureNoteTable(ADOConnection);
        // Loading, saving and gathering look a unit's rows up by
        // (statunit, stattime, rowno).
        ensureDataIndexes();
    } catch (...) {
        closeSetConnection();
        // A set that is not in use keeps its marker.
        if (wasMarked)
            MaskDataFile(dataFile);
        throw;
    }
}

QString TFormMain::setOpenFailure(const QString &name, const std::exception &e)
{
    QString reason = text::withoutSystemWords(QString::fromUtf8(e.what()));
    if (dynamic_cast<const ado::Error *>(&e)) {
        const QString dataFile = SetFile(name, QStringLiteral("data.mdf"));
        if (!reason.contains(dataFile))
            reason = QStringLiteral("数据库文件“%1”：%2").arg(dataFile, reason);
    }
    return reason;
}

void TFormMain::closeSetConnection() noexcept
{
    try {
        QueryNote.close();
        QueryTree.close();
        ADOConnection.close();
        FillUnitTree();
    } catch (const std::exception &) {
        // Errors while closing are ignored.
    }
}

void TFormMain::updateDatabaseCommands()
{
    const bool open = ADOConnection.isOpen();
    for (QAction *a : std::as_const(m_databaseCommands))
        a->setEnabled(open);
}

void TFormMain::checkReportSetItem(const QString &name)
{
    for (QAction *a : NStatDir->actions())
        if (a->isCheckable())
            a->setChecked(a->text() == name);
}

void TFormMain::openSetConnection()
{
    ADOConnection.close();
    QueryTree.close();
    if (ReportSetName.isEmpty())
        throw std::runtime_error("没有选择报表。");
    const QString dir = SetDirectory();
    try {
        ADOConnection.open(UnmaskConnectionString(dir, !IsReceivePreview));
        ADOConnection.setCommandTimeout(600);
        OpenQueryTree();
    } catch (...) {
        // A file that is not a database opens lazily and fails at the first
        // statement: the set counts as not open.
        closeSetConnection();
        throw;
    }
}

void TFormMain::OpenQueryTree()
{
    if (IsReceivePreview)
        QueryTree = ADOConnection.query(treeSelect(QStringLiteral("tempa01"), false));
    else
        QueryTree = ADOConnection.query(treeSelect(QStringLiteral("A01"), true));
    FillUnitTree();
}

void TFormMain::FillUnitTree()
{
    const QSignalBlocker blocker(DBTreeViewUnit);
    // The unit shown and the units above it: when it is gone from the units
    // read again, the nearest of them still there is shown.
    QList<int> lineage;
    for (QTreeWidgetItem *item = m_items.value(m_currentObjid); item; item = item->parent())
        lineage << item->data(0, Qt::UserRole).toInt();
    DBTreeViewUnit->clear();
    m_items.clear();
    if (!QueryTree.isOpen())
        return;
    struct Row { int objid; int parent; QString text; int flag; };
    QList<Row> rows;
    for (QueryTree.first(); !QueryTree.eof(); QueryTree.next()) {
        Row r;
        r.objid = QueryTree.value(QStringLiteral("objid")).toInt();
        r.parent = QueryTree.value(QStringLiteral("parentid")).toInt();
        r.text = QueryTree.value(QStringLiteral("forder")).toString() + QLatin1Char(' ')
            + QueryTree.value(QStringLiteral("objjc")).toString();
        r.flag = QueryTree.value(QStringLiteral("searchflag")).toInt();
        rows.append(r);
        auto *item = new QTreeWidgetItem(QStringList{r.text});
        item->setData(0, Qt::UserRole, r.objid);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setCheckState(0, r.flag != 0 ? Qt::Checked : Qt::Unchecked);
        m_items.insert(r.objid, item);
    }
    // Attach each unit under its parent; a unit whose parent is missing, or
    // whose parent chain runs in a circle, stays at the top level.
    for (const Row &r : rows) {
        QTreeWidgetItem *item = m_items.value(r.objid);
        QTreeWidgetItem *parent = m_items.value(r.parent);
        bool cycle = false;
        for (QTreeWidgetItem *p = parent; p; p = p->parent()) {
            if (p == item) {
                cycle = true;
                break;
            }
        }
        if (parent && parent != item && !cycle)
            parent->addChild(item);
        else
            DBTreeViewUnit->addTopLevelItem(item);
    }
    DBTreeViewUnit->expandToDepth(1);
    if (m_treeFittedFor != ReportSetName)
        adjustTreeWidth();
    if (!rows.isEmpty()) {
        QTreeWidgetItem *keep = m_items.value(m_currentObjid);
        for (qsizetype i = 1; !keep && i < lineage.size(); ++i)
            keep = m_items.value(lineage[i]);
        if (!keep)
            keep = DBTreeViewUnit->topLevelItem(0);
        DBTreeViewUnit->setCurrentItem(keep);
        m_currentObjid = keep->data(0, Qt::UserRole).toInt();
        QueryTree.locate(QStringLiteral("objid"), m_currentObjid);
    }
}

void TFormMain::FormShow()
{
    StartingUp() = true;
    if (!NoYearDialog) {
        TFrmSelYear dialog(this);
        if (dialog.exec() != QDialog::Accepted) {
            // No year could be chosen: the program ends.
            StartingUp() = false;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return;
        }
    }
    if (CurrentYearText().isEmpty())
        CurrentYearText() = ReadStatYear();
    if (!IsReceivePreview)
        updateStatusForYear();
    try {
        openWorkbookImages();
        // The figures are read once, by FormActivate, which follows at once
        // and opens the unit's notes first.
        loadUnitIntoFittingWorkbook(false);
        m_firstUnitPending = true;
    } catch (const std::exception &e) {
        ui::prompter().error(QString::fromUtf8(e.what()), kInfo);
    }
    if (!IsReceivePreview) {
        BuildDocumentMenu(*this, menuDoc);
        BuildReportOutputMenu(*this, NReport);
    }
    StartingUp() = false;
}

bool TFormMain::openCellFile(const QString &fileName)
{
    return sheet().OpenFile(fileName, WorkbookPassword());
}

void TFormMain::openWorkbookImages()
{
    ReportWorkbookImage = QVariant();
    SumWorkbookImage = QVariant();
    if (ReportSetName.isEmpty())
        return;
    const QString reports = SetFile(ReportSetName, QStringLiteral("Reports.cel"));
    if (!openCellFile(reports))
        throw std::runtime_error(QStringLiteral("无法打开报表文件“%1”。").arg(reports).toStdString());
    ActDoRefresh();
    sheet().SaveToVariant(ReportWorkbookImage);
    const QString sums = SetFile(ReportSetName, QStringLiteral("SumReports.cel"));
    if (QFileInfo::exists(sums) && openCellFile(sums)) {
        ActDoRefresh();
        sheet().SaveToVariant(SumWorkbookImage);
    }
}

void TFormMain::loadUnitIntoFittingWorkbook(bool figures)
{
    // The grid shows the unit once it is loaded, not the bare workbook.
    FreezePainting frozen(gridCells(Cell));
    if (!SumWorkbookImage.isNull() && CurrentUnitHasChildren())
        sheet().LoadFromVariant(SumWorkbookImage);
    else if (!ReportWorkbookImage.isNull())
        sheet().LoadFromVariant(ReportWorkbookImage);
    if (sheet().GetCurSheet() == 0 && sheet().GetSheetCount() > 1) {
        auto handler = Cell->OnSheetChanged;
        Cell->OnSheetChanged = nullptr;
        sheet().SetCurSheet(1);
        Cell->OnSheetChanged = handler;
    }
    if (figures)
        ActDoRefresh();
}

void TFormMain::FormActivate()
{
    if (m_activated)
        return;
    m_activated = true;
    const bool firstUnit = std::exchange(m_firstUnitPending, false);
    try {
        if (IsReceivePreview) {
            QueryNote.open(ADOConnection, NotesStore::tableName(true), ReadStatYear());
        } else if (ADOConnection.isOpen()) {
            QueryNote.open(ADOConnection, NotesStore::tableName(false), ReadStatYear());
        }
    } catch (const std::exception &e) {
        // The unit is shown all the same, without its notes, before the
        // error.
        if (firstUnit) {
            try {
                ActDoRefresh();
            } catch (const std::exception &unitError) {
                ui::prompter().error(QString::fromUtf8(unitError.what()), kInfo);
            }
        }
        ui::prompter().error(QString::fromUtf8(e.what()), kInfo);
        m_treeSignalsAttached = true;
        return;
    }
    try {
        if (firstUnit || !ReportWorkbookImage.isNull())
            ActDoRefresh();
    } catch (const std::exception &e) {
        ui::prompter().error(QString::fromUtf8(e.what()), kInfo);
    }
    m_treeSignalsAttached = true;
}

bool TFormMain::FormClose()
{
    if (IsReceivePreview)
        return true;
    // An entry still in the cell editor is entered first: a refused one keeps
    // the window open with the text in the editor, as Cancel would, for
    // closing now would drop it unsaved.
    if (!commitCellEdit())
        return false;
    ui::WaitCursor cursor;
    if (Cell && sheet().IsModified()) {
        cursor.release();
        ui::Button answer = ui::prompter().message(
            QStringLiteral("数据被修改后还没有进行保存。\r\n是否在退出之前进行保存？"), kInfo,
            ui::Icon::Question, ui::Button::Yes | ui::Button::No | ui::Button::Cancel);
        if (answer == ui::Button::Cancel)
            return false;
        // A save that did not succeed keeps the window and the edits.
        if (answer == ui::Button::Yes && !saveBeforeLeaving())
            return false;
    }
    try {
        ADOConnection.close();
    } catch (const std::exception &) {
        // Errors while closing are ignored.
    }
    return true;
}

void TFormMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
        FormActivate();
        // The window has its size now: the tree takes what the names need.
        QTimer::singleShot(0, this, [this]() { adjustTreeWidth(); });
    }
}

void TFormMain::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    emit hidden();
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------
// Report sets

QString TFormMain::SetDirectory() const
{
    return workbook::SetDirectory(ReportSetName);
}

QString TFormMain::ConfigFile() const
{
    return SetFile(ReportSetName, QStringLiteral("Config.ini"));
}

void TFormMain::ShowReportSetCaption()
{
    setWindowTitle(ReportSetName);
}

void TFormMain::FillReportSetMenu()
{
    NStatDir->clear();
    for (QAction *a : m_setGroup->actions())
        m_setGroup->removeAction(a);
    for (const ReportSetEntry &entry : ListReportSets()) {
        QAction *item = NStatDir->addAction(entry.name);
        item->setCheckable(true);
        item->setEnabled(entry.usable);
        m_setGroup->addAction(item);
        const QString name = entry.name;
        connect(item, &QAction::triggered, this, [this, name]() { NStatDirClick(name); });
    }
}

void TFormMain::RebuildReportSetMenu()
{
    FillReportSetMenu();
}

void TFormMain::NStatDirClick(const QString &setName)
{
    if (setName == ReportSetName && ADOConnection.isOpen()) {
        checkReportSetItem(setName);
        return;
    }
    // The entry in the cell editor is entered before the question about
    // saving; a refused one keeps the set, told once and not asked about.
    if (!commitCellEdit()) {
        checkReportSetItem(ReportSetName);
        return;
    }
    // Edits that the user wants saved and that cannot be saved keep the set.
    if (sheet().IsModified()
        && ui::prompter().question(QStringLiteral("数据已经改变，要保存吗？"), kInfo, ui::Button::Yes)
        && !saveBeforeLeaving()) {
        checkReportSetItem(ReportSetName);
        return;
    }
    const QString previous = ReportSetName;
    const bool previousOpen = ADOConnection.isOpen();
    auto openWorkbook = [this]() {
        QueryNote.open(ADOConnection, NotesStore::tableName(false), ReadStatYear());
        sheet().SetCurSheet(0);
        if (sheet().GetSheetCount() > 1)
            sheet().DeleteSheet(1, sheet().GetSheetCount() - 1);
        sheet().SetAllowDragDrop(false);
        sheet().SetAllowExtend(false);
        sheet().SetAllowSizeColInGrid(false);
        sheet().SetAllowSizeRowInGrid(false);
        openWorkbookImages();
        loadUnitIntoFittingWorkbook();
    };
    bool setOpened = false;
    try {
        openReportSet(setName);
        setOpened = true;
        openWorkbook();
    } catch (const std::exception &e) {
        // A switch that fails puts everything back: the previous set stays
        // open and current, and Recent and the markers are unchanged.
        QString message = QStringLiteral("打开报表“%1”失败：%2").arg(setName, setOpenFailure(setName, e));
        closeSetConnection();
        // The set was opened (its marker taken off) before its workbook
        // failed; like every set not in use it carries the marker again.
        if (setOpened && setName != previous)
            MaskDataFile(SetFile(setName, QStringLiteral("data.mdf")));
        ReportSetName = previous;
        if (previousOpen) {
            try {
                openReportSet(previous);
                openWorkbook();
                message += QStringLiteral("\r\n仍使用报表“%1”。").arg(previous);
            } catch (const std::exception &again) {
                message += QStringLiteral("\r\n报表“%1”也无法打开：%2").arg(previous, setOpenFailure(previous, again));
            }
        }
        ui::prompter().error(message, kInfo);
        checkReportSetItem(previous);
        ShowReportSetCaption();
        updateDatabaseCommands();
        return;
    }
    rememberReportSet(setName);
    ShowReportSetCaption();
    checkReportSetItem(setName);
    // The error list belonged to the other set's formulas.
    WCheckError->clearLines();
    WCheckError->hide();
    updateDatabaseCommands();
    if (!previous.isEmpty() && previous != setName)
        MaskDataFile(SetFile(previous, QStringLiteral("data.mdf")));
}

// ---------------------------------------------------------------------------
// Units

int TFormMain::CurrentObjid() const
{
    return m_currentObjid;
}

QString TFormMain::CurrentUnitName() const
{
    QTreeWidgetItem *item = itemFor(m_currentObjid);
    if (!item)
        return QString();
    QString text = item->text(0);
    return text.mid(text.indexOf(QLatin1Char(' ')) + 1).trimmed();
}

bool TFormMain::CurrentUnitHasChildren() const
{
    QTreeWidgetItem *item = itemFor(m_currentObjid);
    return item && item->childCount() > 0;
}

QTreeWidgetItem *TFormMain::itemFor(int objid) const
{
    return m_items.value(objid);
}

bool TFormMain::SelectUnit(int objid)
{
    QTreeWidgetItem *item = itemFor(objid);
    if (!item)
        return false;
    DBTreeViewUnit->setCurrentItem(item);
    return m_currentObjid == objid;
}

void TFormMain::onCurrentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current)
        return;
    if (!DBTreeViewUnitChanging()) {
        // The edits could not be entered or saved: the unit shown stays
        // current, and the tree marks it again once the click that chose
        // the other unit has done selecting it.
        markShownUnitInTree();
        QTimer::singleShot(0, this, [this]() { markShownUnitInTree(); });
        return;
    }
    m_currentObjid = current->data(0, Qt::UserRole).toInt();
    QueryTree.locate(QStringLiteral("objid"), m_currentObjid);
    if (m_treeSignalsAttached)
        QueryTreeAfterScroll();
}

void TFormMain::markShownUnitInTree()
{
    QTreeWidgetItem *item = itemFor(m_currentObjid);
    if (!item || (DBTreeViewUnit->currentItem() == item && DBTreeViewUnit->selectedItems() == QList<QTreeWidgetItem *>{item}))
        return;
    const QSignalBlocker blocker(DBTreeViewUnit);
    DBTreeViewUnit->setCurrentItem(item);
}

bool TFormMain::commitCellEdit()
{
    return !(Cell && Cell->FrameCell && Cell->FrameCell->Grid) || Cell->FrameCell->Grid->commitEdit();
}

bool TFormMain::currentUnitInSet()
{
    const QString table = IsReceivePreview ? QStringLiteral("tempa01") : QStringLiteral("a01");
    return m_currentObjid != 0
        && ADOConnection.queryValue(QStringLiteral("select count(*) from %1 where objid = ?").arg(table), {m_currentObjid})
                   .toInt()
            > 0;
}

bool TFormMain::saveBeforeLeaving()
{
    // Changes dropped by the save (their unit is no longer in the set, as
    // it said) leave nothing to stay for.
    return NSave(false) || !sheet().IsModified();
}

bool TFormMain::DBTreeViewUnitChanging()
{
    // What is still in the cell editor belongs to the unit shown: it is
    // entered before anything else, and a refused entry (its refusal shown)
    // keeps that unit, with no question about saving what cannot be saved.
    if (!commitCellEdit())
        return false;
    if (m_currentObjid != 0 && sheet().IsModified() && !StartingUp() && !IsReceivePreview
        && ui::prompter().question(QStringLiteral("是否保存被修改过的数据？"), kInfo, ui::Button::Yes))
        return saveBeforeLeaving();
    return true;
}

void TFormMain::QueryTreeAfterScroll()
{
    loadUnitIntoFittingWorkbook();
}

UnitContext TFormMain::unitContext()
{
    UnitContext unit;
    unit.sheet = &sheet();
    unit.connection = &ADOConnection;
    unit.objid = m_currentObjid;
    unit.year = ReadStatYear();
    unit.yearCellText = CurrentYearText().isEmpty() ? unit.year : CurrentYearText();
    unit.receivePreview = IsReceivePreview;
    unit.configFile = ConfigFile();
    unit.colours = Colours;
    return unit;
}

void TFormMain::prepareUnitShow(UnitContext &unit)
{
    const QString table = IsReceivePreview ? QStringLiteral("tempa01") : QStringLiteral("a01");
    unit.unitName = ADOConnection
                        .queryValue(QStringLiteral("select objjc from %1 where objid = ?").arg(table),
                                    {m_currentObjid})
                        .toString()
                        .trimmed();
    if (IsReceivePreview)
        setStatusText(kUncheckedStatus);
    else
        setStatusText(GatherStatusText(ADOConnection, m_currentObjid, unit.unitName, unit.year));
}

void TFormMain::ActDoRefresh()
{
    if (!ADOConnection.isOpen() || m_currentObjid == 0 || sheet().GetSheetCount() < 2)
        return;
    ui::WaitCursor cursor;
    ++m_unitLoads;
    const auto loaded = qScopeGuard([this]() { --m_unitLoads; });
    // The grid is painted once when loading is over, not at every progress
    // step of the wait window.
    FreezePainting frozen(gridCells(Cell));
    ui::TFormWait *wait = ui::EnsureFormWait(this);
    wait->Label1->setText(QStringLiteral("正在读取数据..."));
    wait->btnOK->hide();
    WaitSteps steps(wait);

    if (IsReceivePreview && !m_unindexedReceived.isEmpty()) {
        if (m_previewFirstUnit == 0) {
            m_previewFirstUnit = m_currentObjid;
        } else if (m_currentObjid != m_previewFirstUnit) {
            // Browsing: each further unit reads its rows through the index.
            IndexReceivedTablesByUnit(ADOConnection, std::exchange(m_unindexedReceived, {}));
        }
    }
    UnitContext unit = unitContext();
    prepareUnitShow(unit);
    try {
        LoadUnitSheets(unit, QueryNote, steps.progress());
    } catch (const std::exception &e) {
        wait->hide();
        ui::prompter().error(QString::fromUtf8(e.what()), kInfo);
    }
    emit unitLoaded(m_currentObjid);
}

void TFormMain::showSavedUnit(const SavedUnit &saved)
{
    if (!ADOConnection.isOpen() || m_currentObjid == 0 || sheet().GetSheetCount() < 2)
        return;
    ui::WaitCursor cursor;
    FreezePainting frozen(gridCells(Cell));
    UnitContext unit = unitContext();
    try {
        prepareUnitShow(unit);
        ApplySavedUnit(unit, QueryNote, saved);
    } catch (const std::exception &e) {
        cursor.release();
        ui::prompter().error(QString::fromUtf8(e.what()), kInfo);
    }
}

bool TFormMain::NSave(bool fromMenu)
{
    if (!ADOConnection.isOpen()) {
        ui::prompter().warning(QStringLiteral("报表数据库没有打开，数据无法保存。"), kInfo);
        return false;
    }
    if (m_currentObjid == 0) {
        ui::prompter().warning(QStringLiteral("没有选择单位，数据无法保存。"), kInfo);
        return false;
    }
    // What is still in the cell editor is entered first; an entry that is
    // refused stops the save, so no success follows the refusal and the
    // text stays in the editor to be corrected.
    if (!commitCellEdit())
        return false;
    // Figures are stored only for a unit of the set: those of a unit removed
    // meanwhile go with it, written nowhere and no longer counted as changes.
    try {
        if (!currentUnitInSet()) {
            sheet().SetModified(false);
            ui::prompter().warning(
                QStringLiteral("单位“%1”已经不在本报表的单位中，它的数据没有保存。").arg(CurrentUnitName()), kInfo);
            return false;
        }
    } catch (const std::exception &e) {
        ui::prompter().error(QStringLiteral("保存信息错误，错误代码：") + ChineseReason(e), kInfo);
        return false;
    }
    if (!CheckAllowanceFigures())
        return false;
    ui::TFormWait *wait = ui::EnsureFormWait(this);
    SavedUnit saved;
    {
        ui::WaitCursor cursor;
        wait->btnOK->hide();
        WaitSteps steps(wait);
        FreezePainting frozen(gridCells(Cell));
        try {
            SaveUnitSheets(unitContext(), steps.progress(), &saved);
        } catch (const SaveRefused &e) {
            wait->hide();
            cursor.release();
            ui::prompter().warning(QString::fromUtf8(e.what()), kInfo);
            return false;
        } catch (const std::exception &e) {
            wait->hide();
            cursor.release();
            ui::prompter().error(QStringLiteral("保存信息错误，错误代码：") + QString::fromUtf8(e.what()), kInfo);
            return false;
        }
        QueryNote.rereadUnit(ADOConnection, m_currentObjid);
        wait->hide();
    }
    if (fromMenu)
        ui::prompter().message(QStringLiteral("数据保存成功。"), kInfo, ui::Icon::Information);
    // What a reload would show, built from what was just written rather
    // than read back.
    showSavedUnit(saved);
    sheet().SetModified(false);
    ReceiveAllowed = false;
    return true;
}

void TFormMain::CellCellChanged(int, int, const QString &)
{
    BtnReceive->setEnabled(false);
    LabelTableIn->setText(QStringLiteral("没有进行校核"));
    LabelTableOut->setText(QStringLiteral("没有进行校核"));
    ReceiveAllowed = false;
}

void TFormMain::CellSheetChanged(int oldSheet, int newSheet)
{
    if (m_inSheetChange)
        return;
    if (Checks) {
        m_inSheetChange = true;
        Checks->RemarkOnSheetChange(oldSheet, newSheet);
        m_inSheetChange = false;
    }
    // The parameter sheet cannot be shown.
    if (!m_autoGenerate->isEnabled() && newSheet == 0 && oldSheet > 0) {
        m_inSheetChange = true;
        sheet().SetCurSheet(oldSheet);
        m_inSheetChange = false;
    }
}

// ---------------------------------------------------------------------------
// Workflow commands

bool TFormMain::CheckAllowanceFigures()
{
    if (!ADOConnection.isOpen())
        return false;
    AllowanceContext context;
    context.sheet = &sheet();
    context.connection = &ADOConnection;
    context.unitSelected = m_currentObjid != 0;
    context.objid = m_currentObjid;
    context.hasChildren = CurrentUnitHasChildren();
    context.configFile = ConfigFile();
    context.receivePreview = IsReceivePreview;
    context.openAllowanceWindow = [this]() { ShowAllowanceWindow(); };
    return workbook::CheckAllowanceFigures(context);
}

void TFormMain::ActCalFun()
{
    workbook::ActCalFun(sheet(), true);
}

void TFormMain::AutoGenerateData()
{
    if (!m_statLogin)
        m_statLogin = new dblib::TQORLoginDlg(this);
    m_statLogin->LoginLater = true;
    AutoGenerateCommand(*m_statLogin, sheet());
}

void TFormMain::CalculateAllFormulas()
{
    workbook::CalculateAllFormulas(sheet(), ConfigFile(), ui::EnsureFormWait(this), true);
}

QList<int> TFormMain::childUnits(int objid) const
{
    QList<int> children;
    if (QTreeWidgetItem *item = itemFor(objid))
        for (int i = 0; i < item->childCount(); ++i)
            children.append(item->child(i)->data(0, Qt::UserRole).toInt());
    return children;
}

GatherContext TFormMain::gatherContext()
{
    GatherContext context;
    context.connection = &ADOConnection;
    context.sheet = &sheet();
    context.objid = m_currentObjid;
    context.year = ReadStatYear();
    context.wait = ui::EnsureFormWait(this);
    context.refresh = [this]() { ActDoRefresh(); };
    context.calculate = [this]() { workbook::ActCalFun(sheet(), false); };
    context.calculateAll = [this]() {
        workbook::CalculateAllFormulas(sheet(), ConfigFile(), ui::EnsureFormWait(this), true);
    };
    context.save = [this](bool withMessage) { return NSave(withMessage); };
    context.selectUnit = [this](int objid) { SelectUnit(objid); };
    return context;
}

void TFormMain::ActDoSum()
{
    if (RefusedWhileUnitSavePending(QStringLiteral("汇总数据")))
        return;
    GatherContext context = gatherContext();
    TFormGather dialog(this);
    workbook::ActDoSum(context, dialog);
}

void TFormMain::GatherAllUnits()
{
    if (RefusedWhileUnitSavePending(QStringLiteral("汇总所有单位")))
        return;
    GatherContext context = gatherContext();
    // The grid shows the last unit gathered once the walk is over, not
    // every unit on the way (the wait window shows the progress); it is
    // drawn before the closing message, which is read over it.
    std::optional<FreezePainting> frozen(std::in_place, gridCells(Cell));
    context.walkDone = [this, &frozen]() {
        frozen.reset();
        if (QWidget *grid = gridCells(Cell))
            grid->repaint();
    };
    workbook::GatherAllUnits(context, IsReceivePreview);
}

void TFormMain::CheckAllUnits()
{
    UnitWalk walk;
    walk.children = [this](int objid) { return childUnits(objid); };
    walk.select = [this](int objid) { SelectUnit(objid); };
    walk.save = [this]() { NSave(false); };
    walk.caption = [this](int objid) {
        QTreeWidgetItem *item = itemFor(objid);
        return item ? item->text(0) : QString();
    };
    ui::TFormWait *wait = ui::EnsureFormWait(this);
    walk.progress = [wait](int done, int total) { wait->SetProgress(done, total, 1); };
    // The selected unit and every unit below it.
    const int root = m_currentObjid;
    if (root == 0 || !itemFor(root))
        return;
    wait->show();
    // A failure is shown by the walk itself; a walk that passes says nothing.
    workbook::CheckAllUnits(*Checks, walk, root, [this]() { return CheckAllowanceFigures(); });
    wait->hide();
}

ExchangeContext TFormMain::exchangeContext()
{
    ExchangeContext ctx;
    ctx.connection = &ADOConnection;
    ctx.setName = ReportSetName;
    ctx.setDirectory = SetDirectory();
    ctx.objid = m_currentObjid;
    ctx.year = ReadStatYear();
    ctx.sheet = &sheet();
    ctx.window = this;
    ctx.selectUnit = [this](int objid) { SelectUnit(objid); };
    ctx.saveCurrentUnit = [this]() {
        if (NSave(false))
            sheet().SetModified(false);
    };
    ctx.checkAllowance = [this]() { return CheckAllowanceFigures(); };
    ctx.checkUnitSheets = [this]() {
        const bool inTable = Checks->CheckAllSheets([this]() { return CheckAllowanceFigures(); });
        Checks->CheckBetweenSheets();
        const bool passed = inTable && Checks->InTableCheckPassed && Checks->InterTableCheckPassed;
        WCheckError->hide();
        return passed;
    };
    ctx.setReceivePreview = [this](bool on) { IsReceivePreview = on; };
    ctx.showReceivePreview = [this](const ReceivePreviewInfo &info, QString &receivedUnitName) {
        TFormMain preview(nullptr, true);
        preview.NoYearDialog = true;
        preview.SetupReceivePreview(info);
        const bool accepted = preview.execPreview();
        receivedUnitName = preview.EditName->text().trimmed();
        return accepted;
    };
    ctx.afterReceive = [this](int objid) {
        QueryNote.open(ADOConnection, NotesStore::tableName(false), ReadStatYear());
        m_currentObjid = objid;
        OpenQueryTree();
        SelectUnit(objid);
    };
    ctx.rebuildReportSetMenu = [this]() { RebuildReportSetMenu(); };
    return ctx;
}

void TFormMain::ActExport()
{
    ExchangeContext ctx = exchangeContext();
    workbook::ActExport(ctx);
}

void TFormMain::ActImport()
{
    if (RefusedWhileUnitSavePending(QStringLiteral("接收数据")))
        return;
    ExchangeContext ctx = exchangeContext();
    workbook::ActImport(ctx);
}

void TFormMain::ReceiveReportSet()
{
    if (RefusedWhileUnitSavePending(QStringLiteral("接收报表")))
        return;
    ExchangeContext ctx = exchangeContext();
    workbook::ReceiveReportSet(ctx);
}

void TFormMain::ShowAllowanceWindow()
{
    if (m_currentObjid == 0)
        return;
    // Never for a unit that is no longer in the set; a set that cannot be
    // read is told by the window itself.
    try {
        if (!currentUnitInSet())
            return;
    } catch (const std::exception &) {
    }
    TfrmFinanceInput dialog(this);
    dialog.connection = &ADOConnection;
    dialog.receivePreview = IsReceivePreview;
    dialog.objId = m_currentObjid;
    dialog.objJc = CurrentUnitName();
    dialog.configFile = ConfigFile();
    dialog.exec();
}

void TFormMain::ShowRecruitmentWindow()
{
    if (m_currentObjid == 0)
        return;
    TfrmAddPerson dialog(this);
    dialog.connection = &ADOConnection;
    dialog.objId = m_currentObjid;
    dialog.objJc = CurrentUnitName();
    dialog.configFile = ConfigFile();
    dialog.exec();
}

void TFormMain::ExtractDataByRows()
{
    RunRowProjection(this, ADOConnection, ReportSetName, sheet().GetCurSheet(), ReadStatYear(), Colours);
}

// ---------------------------------------------------------------------------
// Receive preview

void TFormMain::SetupReceivePreview(const ReceivePreviewInfo &info)
{
    setWindowTitle(QStringLiteral("接收数据"));
    Panel1->setVisible(true);
    EditCode->setText(info.forder.trimmed());
    EditName->setText(info.objjc.trimmed());
    EditFuZeRen->setText(info.FuZeRen.trimmed());
    EditTianBaoRen->setText(info.TianBaoRen.trimmed());
    EditPhone->setText(info.Phone.trimmed());
    applyReceivePreviewCommands();
    setStatusText(kUncheckedStatus);
    UpdateReceiveButton();
    m_unindexedReceived = info.unitRuns.keys();
}

void TFormMain::UpdateReceiveButton()
{
    BtnReceive->setEnabled(LabelTableIn->text() == QStringLiteral("正确")
                           && LabelTableOut->text() == QStringLiteral("正确"));
    ReceiveAllowed = BtnReceive->isEnabled();
}

void TFormMain::BtnStartImportClick()
{
    if (ReceiveAllowed
        && ui::prompter().question(
            QStringLiteral("是否将修改后的数据保存到数据库内？\r\n点击“否”将只接收上报的原始数据。"), kInfo,
            ui::Button::Yes)) {
        NSave(false);
    }
    m_previewAccepted = true;
    hide();
}

bool TFormMain::execPreview()
{
    m_previewAccepted = false;
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &TFormMain::hidden, &loop, &QEventLoop::quit);
    // Maximised, as the main window opens.
    showMaximized();
    if (isVisible())
        loop.exec();
    return m_previewAccepted;
}

} // namespace workbook
