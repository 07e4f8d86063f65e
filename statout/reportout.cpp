// The statistics output window: a copy of the workbook cut to the chosen
// pages, generated, checked and printed.

#include "statout/reportout.h"

#include "statout/frminfo.h"
#include "statout/outputchecks.h"
#include "statout/statcondition.h"
#include "statout/statserver.h"
#include "statout/zeqchart.h"

#include "cell/clipboard.h"
#include "dblib/loginsettings.h"
#include "ini/inifile.h"
#include "preview/dorvix.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"
#include "text/paths.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"
#include "workbook/checktreeview.h"
#include "workbook/pagetree.h"
#include "workbook/paramsheet.h"
#include "workbook/ulmarkimport.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibrary>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Separator that loadCellNote uses to split a cell note from the generator into its lines, which
// are then addressed by index (1 and 2 run as setup SQL, 3 is the select, 4 the table list).
const QString kCrLf = QStringLiteral("\r\n");

// Splits on commas, dropping empty pieces before trimming, so "3, 5,,7" gives ["3","5","7"]; a
// piece of only spaces, as in " ,5", survives as an empty item.
QStringList pageItems(const QString &pages)
{
    QStringList items;
    for (const QString &p : pages.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items << p.trimmed();
    return items;
}

// The main window of the program (the one that holds the edited workbook).
QWidget *mainWindow()
{
    // Returns the first top-level widget named "FormMain", or null; ShowCellSource then falls back
    // to this window's own title for the preview caption.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("FormMain"))
            return w;
    return nullptr;
}

// An empty path when there is no source sheet, which makes ExtractDirWithSlash return empty and
// ChartAvailable answer false.
QString mainWorkbookFile(TSheetBase *source)
{
    return source ? source->GetFileName() : QString();
}

} // namespace

// Keeps everything up to and including the last separator of either kind; for "/a/b\c.xls" the
// backslash at 4 beats the slash at 2, giving "/a/b\". With no separator both searches give -1 and
// the result is empty.
QString ExtractDirWithSlash(const QString &Path)
{
    const int at = int(std::max(Path.lastIndexOf(QLatin1Char('\\')), Path.lastIndexOf(QLatin1Char('/'))));
    return at < 0 ? QString() : Path.left(at + 1);
}

void CenterReportWindow(QWidget *Window, bool Maximise)
{
    // The state is cleared first so that resize and move take effect on a window that may be
    // maximised, then put back (or maximised) at the end.
    const Qt::WindowStates former = Window->windowState();
    Window->setWindowState(Qt::WindowNoState);
    Window->resize(640, 480);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        // Centres a 640x480 frame on the primary screen; on a 1920x1080 screen it lands at (640,
        // 300).
        Window->move((g.width() - 640) / 2, (g.height() - 480) / 2);
    }
    Window->setWindowState(Maximise ? Qt::WindowMaximized : former);
}

void CallDataPreview(QWidget *Owner, ado::Connection *Connection, const QString &SQL, const TDataStyleRec &Style)
{
    ui::WaitCursor wait;
    // The library is loaded on each call from the program directory; when it or DataPreview cannot
    // be resolved, the user gets a warning and nothing runs.
    QLibrary library(paths::programDir() + QStringLiteral("/libDorvix.so"));
    auto preview = reinterpret_cast<DataPreviewFunc>(library.resolve("DataPreview"));
    if (!preview) {
        // The loader's text names the library that is missing: libDorvix.so
        // itself or one it needs.
        wait.release();
        ui::prompter().message(QStringLiteral("无法显示数据：数据预览库“libDorvix.so”不能加载（%1）。")
                                   .arg(library.errorString()),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return;
    }
    // The UTF-16 copy must stay alive until preview returns, since only its pointer is passed.
    const std::u16string sql = SQL.toStdU16String();
    wait.release();
    preview(Owner, Connection, sql.c_str(), Style);
}

// ---- the window ----

TfrmReportOut::TfrmReportOut(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                          | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint)
{
    setObjectName(QStringLiteral("frmReportOut"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    resize(784, 596);
    // WindowHandle is the owner handed to the data preview and to the export call below.
    WindowHandle = this;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bars = new QHBoxLayout;
    layout->addLayout(bars);
    ToolbarData = new QToolBar(QStringLiteral("数据"), this);
    ToolbarOut = new QToolBar(QStringLiteral("打印"), this);
    // The debug toolbar's three actions are hidden below; its visibility follows the global debug
    // mode through the handler registered at 301.
    Toolbar971 = new QToolBar(QStringLiteral("调试工具栏"), this);
    for (QToolBar *bar : {ToolbarData, ToolbarOut, Toolbar971})
        bars->addWidget(bar);
    bars->addStretch(1);
    // When no caption is given the hint doubles as the action text; tooltip and status tip always
    // carry the hint.
    auto button = [this](QToolBar *bar, const char *name, const char *icon, const QString &hint,
                         const QString &caption = QString()) {
        QAction *a = bar->addAction(ui::themeIcon(QLatin1String(icon)), caption.isEmpty() ? hint : caption);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        return a;
    };
    ToolbarButton972 = button(ToolbarData, "ToolbarButton972", "view-statistics", QStringLiteral("表间校核"));
    ToolbarButton971 = button(ToolbarData, "ToolbarButton971", "checkmark", QStringLiteral("校核所有页"));
    btnCheck = button(ToolbarData, "btnCheck", "dialog-ok-apply", QStringLiteral("校核当前页"));
    btnFuntion = button(ToolbarData, "btnFuntion", "accessories-calculator", QStringLiteral("重算公式"));
    btnRefresh = button(ToolbarData, "btnRefresh", "view-refresh", QStringLiteral("刷新数据区域"));
    tbtnCellProperty = button(ToolbarData, "tbtnCellProperty", "edit-find", QStringLiteral("数据反查"));
    btnPrintAll = button(ToolbarOut, "btnPrintAll", "document-print", QStringLiteral("打印所有页"));
    ToolbarOut->addSeparator();
    btnSaveDigil = button(ToolbarOut, "btnSaveDigil", "document-save", QStringLiteral("将统计完成的数字保存到编辑状态"),
                          QStringLiteral("保存数字"));
    ToolbarOut->addSeparator();
    btnReturn = button(ToolbarOut, "btnReturn", "go-previous", QStringLiteral("返回编辑状态"), QStringLiteral("返回编辑"));
    ToolbarSep972 = ToolbarOut->addSeparator();
    btnTranToStat = button(ToolbarOut, "btnTranToStat", "document-export", QStringLiteral("数据转换"));
    TB_GetChart = button(ToolbarOut, "TB_GetChart", "office-chart-bar", QStringLiteral("生成图表"));
    // The two buttons with captions show them beside their pictures.
    for (QAction *a : {btnSaveDigil, btnReturn})
        if (auto *tool = qobject_cast<QToolButton *>(ToolbarOut->widgetForAction(a)))
            tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The conversion button and its separator stay hidden unless the configuration check at 347
    // passes.
    ToolbarSep972->setVisible(false);
    btnTranToStat->setVisible(false);
    ToolbarButton977 = button(Toolbar971, "ToolbarButton977", "text-x-generic", QStringLiteral("浏览SQL"));
    btnPrint = button(Toolbar971, "btnPrint", "document-print", QStringLiteral("打印"));
    btnPreView = button(Toolbar971, "btnPreView", "document-print-preview", QStringLiteral("打印预览"));
    for (QAction *a : {ToolbarButton977, btnPrint, btnPreView})
        a->setVisible(false);
    // The same owner and id are used in the destructor to unregister, so the handler never
    // outlives the window.
    RegisterDebugModeHandler({this, 0, [this](bool value) { ShowDebugToolbar(value); }});

    auto *splitter = new QSplitter(this);
    layout->addWidget(splitter, 1);
    PanelLeft = new QWidget(splitter);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    auto *left = new QVBoxLayout(PanelLeft);
    left->setContentsMargins(0, 0, 0, 0);
    // The "×" label acts as a button through eventFilter: a click collapses the page list.
    Label1 = new QLabel(QStringLiteral("<b>×</b>"), PanelLeft);
    Label1->setAlignment(Qt::AlignRight);
    Label1->setToolTip(QStringLiteral("不显示目录"));
    lstPagesName = new TCheckTreeView(PanelLeft);
    lstPagesName->setObjectName(QStringLiteral("lstPagesName"));
    left->addWidget(Label1);
    left->addWidget(lstPagesName, 1);
    Cell5Control1 = new TCell5Control(splitter);
    Cell5Control1->setObjectName(QStringLiteral("Cell5Control1"));
    Cell5Control1->SetToolBarVisible(true);
    Cell5Control1->SetStatusBarVisible(true);
    Cell5Control1->SetEditLabelMenuVisible(false);
    Cell5Control1->SetSheetOrderMenuVisible(false);
    Cell5Control1->SetSheetSizeMenuVisible(false);
    Cell5Control1->SetClearAllContentMenuVisible(false);
    Cell5Control1->SetAllowDBClickSideLabel(false);
    Cell5Control1->SetAllowDBClickTopLabel(false);
    // Each sheet switch moves the selection in the page tree and decides whether the chart button
    // is shown.
    Cell5Control1->OnSheetChanged = [this](QObject *, int, int newSheet) { sheetChanged(newSheet); };
    // Row insertions are forwarded so InsertRowAfter can shift the stored row range of the print
    // settings.
    Cell5Control1->Sheet->SetOnInsertRowAfter(
        [this](QObject *, int startRow, int sheet, int rows) { InsertRowAfter(startRow, rows, sheet); });
    splitter->setStretchFactor(1, 1);
    // m_panelWidth is both the starting width of the page list and the width restored after it has
    // been collapsed.
    splitter->setSizes({m_panelWidth, 600});

    Action1 = new QAction(this);
    // Ctrl+Alt+E flips the global debug mode; the handler registered above then shows or hides
    // Toolbar971.
    Action1->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+E")));
    addAction(Action1);
    connect(Action1, &QAction::triggered, this, [] { SetDebugMode(!GetDebugMode()); });

    const QString title = QApplication::applicationDisplayName().isEmpty() ? QApplication::applicationName()
                                                                            : QApplication::applicationDisplayName();
    // The title reads as the application name followed by server.database.user from the login
    // settings.
    setWindowTitle(title + QStringLiteral(" － ") + dblib::GetLoginSetting(QStringLiteral("Server Name")) + QLatin1Char('.')
                   + dblib::GetLoginSetting(QStringLiteral("Database Name")) + QLatin1Char('.')
                   + dblib::GetLoginSetting(QStringLiteral("User Name")));
    // The save-numbers button is shown unless the setting is explicitly false; a missing key
    // counts as true.
    btnSaveDigil->setVisible(dblib::GetPlurmIniFile().readBool(QStringLiteral("SUM"), QStringLiteral("显示保存数字功能"), true));
    // Reverse lookup depends on the preview library, so it is disabled when that library is
    // absent.
    tbtnCellProperty->setEnabled(PreviewLibraryExists());
    Generator = std::make_unique<TGenReport>();
    // FirstShow makes showEvent and GenerateReport build the report only once per window.
    FirstShow = true;
    const QString tranConfig = paths::programPath(QStringLiteral("System\\KVQBTran\\TranConfig.ini"));
    // All three conditions must hold: the conversion config exists, libUlmark.so exists, and its
    // Show value trims to exactly "1".
    if (QFileInfo::exists(tranConfig) && QFileInfo::exists(paths::programDir() + QStringLiteral("/libUlmark.so"))
        && ini::IniFile(tranConfig).readString(QStringLiteral("SystemConfig"), QStringLiteral("Show"), QString()).trimmed()
               == QLatin1String("1")) {
        ToolbarSep972->setVisible(true);
        btnTranToStat->setVisible(true);
    }

    // The tags are the case values of ExecuteCommand; changing one here means changing its case
    // there.
    const std::pair<QAction *, int> tags[] = {{btnCheck, 2}, {btnFuntion, 3}, {btnRefresh, 4}, {btnPrint, 5},
                                              {btnPrintAll, 6}, {btnPreView, 7}, {btnSaveDigil, 8}, {btnReturn, 9}};
    for (const auto &[action, tag] : tags)
        connect(action, &QAction::triggered, this, [this, a = action, t = tag] { commandButtonClick(a, t); });
    connect(ToolbarButton971, &QAction::triggered, this, [this] { CheckAllOutputPages(*GetSheet()); });
    connect(ToolbarButton972, &QAction::triggered, this, [this] { CheckOutputInterTable(*GetSheet()); });
    // The button is disabled while the lookup runs; the Enable guard turns it back on however the
    // lambda exits, exceptions included.
    connect(tbtnCellProperty, &QAction::triggered, this, [this] {
        tbtnCellProperty->setEnabled(false);
        struct Enable
        {
            QAction *a;
            ~Enable() { a->setEnabled(true); }
        } enable{tbtnCellProperty};
        ShowCellSource(false);
    });
    connect(ToolbarButton977, &QAction::triggered, this, [this] { ShowCellSource(true); });
    connect(btnTranToStat, &QAction::triggered, this, [this] { workbook::ExportSheetToKOLAN(WindowHandle, GetSheet()); });
    connect(TB_GetChart, &QAction::triggered, this, [this] { GetChartClick(); });
    connect(lstPagesName, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        // Only nodes whose ImageIndex names an existing output sheet switch pages; index 0, the
        // parameter sheet, is never chosen this way.
        if (TCheckTreeNode *node = lstPagesName->nodeFromItem(item))
            if (node->ImageIndex > 0 && node->ImageIndex < GetSheet()->GetSheetCount())
                GetSheet()->SetCurSheet(node->ImageIndex);
    });
    Label1->installEventFilter(this);
    lstPagesName->setMouseTracking(true);
    lstPagesName->viewport()->installEventFilter(this);
    m_splitter = splitter;
}

bool TfrmReportOut::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease) {
        // "×" folds the page list away to one pixel.
        m_panelWidth = std::max(PanelLeft->width(), 2);
        m_splitter->setSizes({1, m_splitter->width()});
        m_splitter->handle(1)->hide();
        return true;
    }
    // Mouse movement over the page list while the panel is narrower than 2 pixels counts as
    // collapsed, and restores the stored width.
    if (watched == lstPagesName->viewport() && event->type() == QEvent::MouseMove && PanelLeft->width() < 2) {
        m_splitter->setSizes({m_panelWidth, m_splitter->width() - m_panelWidth});
        m_splitter->handle(1)->show();
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmReportOut::done(int result)
{
    QDialog::done(result);
    // Started as a statistics run from the command line ("a b c 1"): the
    // program ends with the window.
    const QStringList args = QCoreApplication::arguments();
    // Only the fifth argument is checked; any other command line leaves the program running after
    // the window closes.
    if (args.size() >= 5 && args.at(4) == QLatin1String("1"))
        QCoreApplication::quit();
}

TfrmReportOut::~TfrmReportOut()
{
    // Every step is wrapped so no exception escapes the destructor; the temporary view is dropped
    // only for SQL Server connections.
    try {
        HideCheckErrorWindow();
        UnregisterDebugModeHandler({this, 0, {}});
        Generator.reset();
        if (ParamRec.IsSQLServer)
            TReportCellInfo::DropTempView(ParamRec.Connection);
    } catch (...) {
    }
}

TSheetBase *TfrmReportOut::GetSheet() const
{
    return Cell5Control1->Sheet;
}

void TfrmReportOut::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Generation and the first recalculation happen only on the first show; GenerateReport itself
    // clears FirstShow.
    if (!FirstShow)
        return;
    GenerateReport(GivenRec, StatParams);
    RecalcFormulas();
}

void TfrmReportOut::ShowDebugToolbar(bool Value)
{
    Toolbar971->setVisible(Value);
}

void TfrmReportOut::GenerateReport(const TCellPageParamRec &Rec, const TQorStatParamList *Params)
{
    if (!FirstShow)
        return;
    FirstShow = false;
    // The guard makes the template menu visible again on every exit, including the early return
    // for a missing sheet.
    struct Finally
    {
        TfrmReportOut *self;
        ~Finally() { self->Cell5Control1->FrameCell->SetTemplateMenuVisible(true); }
    } finally{this};
    SourceSheet = Rec.Sheet;
    // ParamRec keeps the caller's record, then its Sheet is repointed at this window's own copy so
    // the generator never writes into the source workbook.
    ParamRec = Rec;
    if (!Rec.Sheet)
        return;
    LoadTemplate(*Rec.Sheet);
    ParamRec.Sheet = GetSheet();
    // Faster is on only when the Reports setting reads "true" in any letter case.
    const bool faster = dblib::GetPlurmIniFile()
                            .readString(QStringLiteral("Reports"), QStringLiteral("Faster"), QString())
                            .toUpper() == QLatin1String("TRUE");
    PrepareOutputSheets();
    // A null parameter list is replaced by a shared empty one.
    static const TQorStatParamList none;
    Generator->Run(ParamRec, Params ? *Params : none, faster);
    CalculateAllPages();
    fillPageList();
    // Opens the first output page instead of the parameter sheet when any page exists.
    if (GetSheet()->GetSheetCount() > 1)
        GetSheet()->SetCurSheet(1);
}

void TfrmReportOut::LoadTemplate(TSheetBase &Source)
{
    // Copying through a variant leaves the source workbook untouched; manual calculation stops
    // formulas from recalculating during the load.
    QVariant data;
    Source.SaveToVariant(data);
    GetSheet()->LoadFromVariant(data);
    GetSheet()->SetManualCalc(true);
    GetSheet()->Refresh();
}

void TfrmReportOut::PrepareOutputSheets()
{
    TSheetBase &s = *GetSheet();
    // The hidden scratch control holds a full copy taken before formulas are cleared and sheets
    // deleted, and is the source that copySheet pastes from.
    TCell5Control scratchControl(this);
    scratchControl.hide();
    TSheetBase &scratch = *scratchControl.Sheet;
    QVariant data;
    s.SaveToVariant(data);
    scratch.LoadFromVariant(data);
    scratch.SetManualCalc(true);

    // Clears every formula in every sheet; column 0 and row 0 are not visited.
    for (int sheet = s.GetSheetCount() - 1; sheet >= 0; --sheet)
        for (int c = 1; c <= s.GetColCount(sheet) - 1; ++c)
            for (int r = 1; r <= s.GetRowCount(sheet) - 1; ++r)
                if (s.HasFormula(c, r, sheet))
                    s.SetFormula(c, r, sheet, QString());
    const QStringList pages = pageItems(ParamRec.Pages);
    // Walks from the last sheet down so deleting one does not shift the indices still to visit.
    // With pages "3,5", sheet 5 gets note "5,2" at row 6 of sheet 0, sheet 4 is deleted, sheet 3
    // gets "3,1" at row 4.
    for (int i = s.GetSheetCount() - 1; i >= 1; --i) {
        const int at = int(pages.indexOf(QString::number(i)));
        if (at < 0)
            s.DeleteSheet(i, 1);
        else
            s.SetCellNote(0, 0, i + 1, QStringLiteral("%1,%2").arg(i).arg(at + 1));
    }
    // Sizes target sheet to the source, removes protection from each cell, then pastes the range
    // starting at (1,1); it goes through the clipboard, which is cleared at the end.
    auto copySheet = [&](int from, int to) {
        scratch.SetCurSheet(from);
        const int cols = scratch.GetColCount(from);
        const int rows = scratch.GetRowCount(from);
        scratch.CopyRange(1, 1, cols - 1, rows - 1);
        s.SetColCount(to, cols);
        s.SetRowCount(to, rows);
        s.SetCurSheet(to);
        for (int c = 1; c <= cols - 1; ++c)
            for (int r = 1; r <= rows - 1; ++r)
                s.SetCellProtection(to, c, r, 0);
        s.PasteCells(1, 1, cell::PasteAll, 1, 0);
    };
    // The parameter sheet keeps the notes written above (column 0).
    copySheet(0, 0);
    for (int k = 1; k <= pages.size(); ++k)
        copySheet(pages.at(k - 1).toInt(), k);
    // Removes the parameter-sheet rows of pages not chosen, again from the bottom; in the "3,5"
    // example of six sheets, rows 6, 3 and 2 go and the notes move up to rows 2 and 3.
    for (int i = scratch.GetSheetCount() - 1; i >= 1; --i)
        if (!pages.contains(QString::number(i)))
            s.DeleteRow(i + 1, 1, 0);
    QStringList positions;
    for (int k = 1; k <= pages.size(); ++k)
        positions << QString::number(k);
    // Pages are renumbered to output positions, so "3,5" becomes "1,2", matching the sheets built
    // above for the generator.
    ParamRec.Sheet = &s;
    ParamRec.Pages = positions.join(QLatin1Char(','));
    cell::Clipboard::instance().clear();
}

void TfrmReportOut::CalculateAllPages()
{
    TSheetBase &s = *GetSheet();
    // Nothing to do when only the parameter sheet exists.
    if (s.GetSheetCount() < 2)
        return;
    Generator->ShowProgress(QStringLiteral("正在计算统计报表公式，请稍等...."), s.GetSheetCount());
    s.EvaluateAllFormulas(2);
    // Each output sheet is visited so it is shown once while progress advances; cursor and scroll
    // position are put back after the switch.
    for (int i = 1; i < s.GetSheetCount(); ++i) {
        s.SetCurSheet(i);
        const int left = s.GetLeftCol(), top = s.GetTopRow(), col = s.GetCurCol(), row = s.GetCurRow();
        Generator->SetProgress(i);
        QCoreApplication::processEvents();
        s.MoveToCell(col, row);
        s.SetLeftCol(left);
        s.SetTopRow(top);
    }
    // The parameter sheet shows values only.
    s.SetCurSheet(0);
    // Column 6 of the rows for each output sheet (2 to count+1) gets its own formula text set
    // again before the formulas are removed below.
    for (int r = 2; r <= s.GetSheetCount() + 1; ++r)
        s.SetFormula(6, r, 0, s.GetFormula(6, r, 0));
    // In columns 1 to 13 of the parameter sheet each formula is removed; a cell that showed
    // "#error" in any case or spacing is emptied as well.
    for (int c = 1; c <= 13; ++c)
        for (int r = 1; r <= s.GetRowCount(0); ++r) {
            if (!s.HasFormula(c, r, 0))
                continue;
            const QString text = s.GetCellText(c, r, 0);
            s.SetFormula(c, r, 0, QString());
            if (text.trimmed().toLower() == QLatin1String("#error"))
                s.SetCellText(c, r, 0, QString(), false, false);
        }
    Generator->SetProgress(s.GetSheetCount());
    QCoreApplication::processEvents();
    Generator->HideProgress();
}

void TfrmReportOut::RecalcFormulas()
{
    TSheetBase &s = *GetSheet();
    // Calculation is forced to manual before and again after hiding zeros, so only the explicit
    // calculations here run.
    s.SetManualCalc(true);
    TReportCellInfo::CalculateSheet(s, s.GetCurSheet(), 0);
    s.Refresh();
    TReportCellInfo::CalculateSheet(s, s.GetCurSheet(), 1);
    if (ParamRec.HideZeros)
        workbook::HideZeroCells(s, 1);
    s.SetManualCalc(true);
    s.EvaluateAllFormulas(3);
}

void TfrmReportOut::commandButtonClick(QAction *button, int tag)
{
    // The button stays disabled while its command runs and is re-enabled by the guard even when
    // the command throws.
    button->setEnabled(false);
    struct Enable
    {
        QAction *a;
        ~Enable() { a->setEnabled(true); }
    } enable{button};
    ui::WaitCursor wait;
    ExecuteCommand(tag);
}

void TfrmReportOut::ExecuteCommand(int Tag)
{
    TSheetBase &s = *GetSheet();
    switch (Tag) {
    case 2:
        CheckOutputSheet(s, true);
        break;
    case 3:
        RecalcFormulas();
        break;
    case 4:
        HighlightDataArea(s);
        break;
    case 5:
        s.PrintSheet(true, 1);
        break;
    // Printing all pages asks first; anything but Yes prints nothing.
    case 6:
        if (ui::prompter().message(QStringLiteral("当前将打印所有表页，确定直接打印吗？"), QStringLiteral("信息"),
                                   ui::Icon::Question, ui::Button::Yes | ui::Button::No)
            == ui::Button::Yes)
            s.PrintAllSheets();
        break;
    case 7:
        s.PrintPreview();
        break;
    case 8:
        SaveNumbers();
        break;
    // Closing goes through done, which may also end the program when started from the command
    // line.
    case 9:
        close();
        break;
    default:
        break;
    }
}

void TfrmReportOut::SaveNumbers()
{
    TSheetBase &s = *GetSheet();
    const int saved = s.GetCurSheet();
    s.SetCurSheet(0);
    // The note at row k+1 of sheet 0 holds "source index,position"; its first field picks the
    // editor sheet to receive output sheet k, and sheets without a note are skipped.
    for (int k = 1; k < s.GetSheetCount(); ++k) {
        const QString note = s.GetCellNote(0, 0, k + 1);
        if (note.isEmpty())
            continue;
        CopySheetToEditor(k, note.section(QLatin1Char(','), 0, 0).toInt());
    }
    s.SetCurSheet(saved);
}

void TfrmReportOut::CopySheetToEditor(int K, int M)
{
    // The parameter sheet (0) and indices past the editor's sheet count are never written.
    if (!SourceSheet || M <= 0 || M >= SourceSheet->GetSheetCount())
        return;
    TSheetBase &s = *GetSheet();
    TSheetBase &t = *SourceSheet;
    const int saved = t.GetCurSheet();
    if (saved != M)
        t.SetCurSheet(M);
    const int cols = s.GetColCount(K);
    const int rows = s.GetRowCount(K);
    // Cells are copied only when both sheets have the same size, and only from column and row 2
    // onwards.
    if (cols == t.GetColCount(M) && rows == t.GetRowCount(M)) {
        for (int c = 2; c <= cols - 1; ++c)
            for (int r = 2; r <= rows - 1; ++r) {
                switch (s.GetCellType(K, c, r)) {
                // Type 0 cells, and type 1 cells with empty text, get range command 1 on the
                // editor cell instead of a value.
                case 0:
                    t.RangeCommand(c, r, c, r, M, 1);
                    break;
                case 1: {
                    const QString text = s.GetCellText(c, r, K);
                    if (text.isEmpty())
                        t.RangeCommand(c, r, c, r, M, 1);
                    else
                        t.SetCellText(c, r, M, text, false, false);
                    break;
                }
                default: {
                    bool ok = false;
                    // Other types are written as numbers rounded down: 12.7 becomes 12 and -2.5
                    // becomes -3; text that does not parse is left unchanged in the editor.
                    const double value = s.GetCellText(c, r, K).toDouble(&ok);
                    if (ok)
                        t.SetCellDouble(c, r, M, std::floor(value), false);
                    break;
                }
                }
            }
    }
    if (t.GetCurSheet() != saved)
        t.SetCurSheet(saved);
}

bool TfrmReportOut::loadCellNote()
{
    // NoteLines is cleared first so a failed lookup never leaves lines from an earlier cell.
    NoteLines.clear();
    TSheetBase &s = *GetSheet();
    const int current = s.GetCurSheet();
    const int col = s.GetCurCol();
    const int row = s.GetCurRow();
    try {
        if (current == 0)
            return false;
        const QString note = s.GetCellNote(0, 0, current + 1);
        if (note.isEmpty())
            return false;
        // The second field of the sheet's note is its output position; for note "5,2" the
        // generator is asked for position 2 at the current cell.
        const int position = note.section(QLatin1Char(','), 1, 1).toInt();
        const QString text = Generator->FindCellNote(position, col, row);
        if (text.isEmpty())
            return false;
        NoteLines = text.split(kCrLf);
        // Succeeds only when the note has exactly the generator's expected number of lines.
        return NoteLines.size() == Generator->NoteLineCount;
    } catch (...) {
        return false;
    }
}

void TfrmReportOut::ShowCellSource(bool ShowSQL)
{
    if (!loadCellNote()) {
        ui::prompter().message(QStringLiteral("当前没有统计数据！"), QStringLiteral("信息"), ui::Icon::Information);
        return;
    }
    ado::Connection *connection = ParamRec.Connection;
    // The guard drops the temporary view on every exit, including the early return for a missing
    // connection.
    struct Drop
    {
        ado::Connection *c;
        ~Drop() { TReportCellInfo::DropTempView(c); }
    } drop{connection};
    if (!connection)
        return;
    for (int line : {1, 2}) {
        const QString sql = DecodeCommaText(NoteLines.value(line));
        if (!sql.trimmed().isEmpty())
            statserver::Execute(*connection, sql);
    }
    const QString tables = DecodeCommaText(NoteLines.value(4)).trimmed();
    const QString select = DecodeCommaText(NoteLines.value(3));
    if (select.trimmed().isEmpty())
        return;
    // With ShowSQL the select text is shown in an editor instead of running it through the
    // preview.
    if (ShowSQL) {
        ShowTextEditor(select);
        return;
    }
    const std::u16string tableText = tables.toStdU16String();
    QWidget *main = mainWindow();
    const std::u16string caption = (main ? main->windowTitle() : windowTitle()).toStdU16String();
    const std::u16string title = u"统计报表数据反查结果...";
    // The style holds pointers into the three UTF-16 strings above, which must live until
    // CallDataPreview returns.
    const TDataStyleRec style{1, 5, tableText.c_str(), true, caption.c_str(), title.c_str(), true};
    CallDataPreview(WindowHandle, connection, statserver::Translate(*connection, select), style);
}

bool TfrmReportOut::ChartAvailable()
{
    // All three must hold: the program config enables charts, the workbook has a directory, and
    // Zeq_Chart.ini in it has "1" under Page for the current sheet's label.
    const QString config = paths::programPath(QStringLiteral("system\\KVQB\\CONFIG.INI"));
    if (ini::IniFile(config).readString(QStringLiteral("SYSTEM"), QStringLiteral("IsGetChart"), QString()).trimmed()
        != QLatin1String("1"))
        return false;
    const QString dir = ExtractDirWithSlash(mainWorkbookFile(SourceSheet));
    if (dir.isEmpty())
        return false;
    TSheetBase &s = *GetSheet();
    return ini::IniFile(dir + QStringLiteral("Zeq_Chart.ini"))
               .readString(QStringLiteral("Page"), s.GetSheetLabel(s.GetCurSheet()), QString())
               .trimmed()
           == QLatin1String("1");
}

void TfrmReportOut::GetChartClick()
{
    TSheetBase &s = *GetSheet();
    const int current = s.GetCurSheet();
    QStringList variables;
    // Builds name=value pairs from column 14 onwards of the parameter sheet: the name from row 1,
    // the value from the row of the current sheet; "N" over "5" gives "N=5".
    for (int c = 14; c <= s.GetColCount(0) - 1; ++c)
        variables << s.GetCellText(c, 1, 0) + QLatin1Char('=') + s.GetCellText(c, current + 1, 0);
    s.SetCurSheet(current);
    ShowStatChart(s, variables, mainWorkbookFile(SourceSheet));
}

void TfrmReportOut::InsertRowAfter(int StartRow, int Rows, int Sheet)
{
    TCell5SheetPrintInfo info;
    GetSheet()->GetPrintInfo(Sheet, info);
    // The row range is moved down only when it starts at or below the inserted rows; for 5..6 and
    // three rows inserted at 4 it becomes 8..9.
    if (info.PairedSettings[1][0] >= StartRow) {
        info.PairedSettings[1][0] += Rows;
        info.PairedSettings[1][1] += Rows;
        GetSheet()->SetPrintInfo(Sheet, info);
    }
}

void TfrmReportOut::fillPageList()
{
    // The tree is cleared before refilling so no nodes from an earlier fill remain.
    lstPagesName->clear();
    workbook::FillPageTree(*GetSheet(), *lstPagesName, false);
    lstPagesName->setRootIsDecorated(true);
}

void TfrmReportOut::sheetChanged(int newSheet)
{
    workbook::SelectPageNode(*GetSheet(), *lstPagesName, newSheet, false);
    // The chart button is re-evaluated on every sheet switch because availability depends on the
    // sheet's label.
    TB_GetChart->setVisible(ChartAvailable());
}

void ShowReportOutWindow(const TCellPageParamRec &Rec, const TQorStatParamList &Params)
{
    ui::WaitCursor wait;
    // The window lives on the stack for the modal run, so the pointer to Params stays valid for
    // its whole life.
    TfrmReportOut window(QApplication::activeWindow());
    window.GivenRec = Rec;
    window.StatParams = &Params;
    // The progress box appears before exec; generation itself starts in showEvent.
    window.Generator->ShowProgress(QStringLiteral("正在准备统计报表，请稍等...."), 0);
    window.hide();
    // Lets the progress box paint before the window is centred, maximised and shown modally.
    QCoreApplication::processEvents();
    CenterReportWindow(&window, false);
    window.setWindowState(Qt::WindowMaximized);
    window.exec();
}
