// The report menu and window of ready-made reports: statements kept as files
// filled into their workbook templates.

#include "quillon/reportoutput.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "cell/exports.h"
#include "cell/workbook.h"
#include "ini/inifile.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/celluibackend.h"
#include "sheet/control/cell5control.h"
#include "text/gbk.h"
#include "text/paths.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "workbook/globalsettings.h"
#include "workbook/readonlyquery.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace workbook {

namespace {

const QString kInfo = QStringLiteral("信息");

// Opens a template: without password as stored, else with the workbook password.
bool openTemplate(TCellSheet &sheet, const QString &path)
{
    return sheet.OpenFile(path, QString()) || sheet.OpenFile(path, WorkbookPassword());
}

// Makes sure the sheet has the cells up to (col, row); counts include the
// label row and column.
void ensureSize(TCellSheet &sheet, int s, int col, int row)
{
    // The sheet only grows; a sheet that is already larger keeps its size. With 3 fields and 5
    // records, FormShow asks for column 3 and row 6, so the sheet gets at least 4 columns and 7
    // rows.
    if (sheet.GetColCount(s) < col + 1)
        sheet.SetColCount(s, col + 1);
    if (sheet.GetRowCount(s) < row + 1)
        sheet.SetRowCount(s, row + 1);
}

} // namespace

void HideEditingMenus(TCell5Control *control)
{
    control->SetStatusBarVisible(false);
    control->SetEditLabelMenuVisible(false);
    control->SetSheetOrderMenuVisible(false);
    control->SetSheetSizeMenuVisible(false);
    control->SetClearAllContentMenuVisible(false);
    control->SetAllowDBClickSideLabel(false);
    control->SetAllowDBClickTopLabel(false);
    control->Sheet->SetReadOnlyCellColor(0);
}

QString ReportOutputDirectory()
{
    return paths::programPath(QStringLiteral("报表输出"));
}

QString ReportTemplatePath(const QString &sqlPath)
{
    QString path = sqlPath;
    // Every match is replaced, also inside directory names or longer extensions: "a.SQL" gives
    // "a.cel" and "x.sqlite" gives "x.celite".
    static const QRegularExpression sql(QStringLiteral("\\.sql"), QRegularExpression::CaseInsensitiveOption);
    return path.replace(sql, QStringLiteral(".cel"));
}

QString ReportStatement(const QString &sqlText, const QString &year, int objid)
{
    QString text = sqlText;
    // The year goes in first, so a year text that itself holds the second marker is replaced again
    // on the next line.
    text.replace(QStringLiteral("#NF#"), year, Qt::CaseInsensitive);
    text.replace(QStringLiteral("#DW#"), QString::number(objid), Qt::CaseInsensitive);
    return text;
}

QString ReadStatementFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    // A UTF-8 byte order mark is dropped before decoding, so it does not end up as a character at
    // the start of the statement.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // Pure ASCII passes the UTF-8 check; only bytes that are not valid UTF-8 are read as GBK.
    return text::isValidUtf8(data) ? QString::fromUtf8(data) : text::fromGbk(data);
}

void BuildReportOutputMenu(QMenu *menu, const std::function<void(const QString &)> &onChosen)
{
    const QString dir = ReportOutputDirectory();
    // Files are sorted by name, so the menu order follows the file names; without
    // QDir::CaseSensitive the pattern also matches ".SQL".
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    // Items are appended to whatever the menu already holds; the menu is not cleared here.
    for (const QString &file : files) {
        QAction *item = menu->addAction(file.chopped(4));
        const QString path = QDir(dir).filePath(file);
        item->setData(path);
        item->setStatusTip(QDir::toNativeSeparators(path));
        // path is captured by value, so each item calls onChosen with its own file; the connection
        // ends when the menu is deleted.
        QObject::connect(item, &QAction::triggered, menu, [onChosen, path]() { onChosen(path); });
    }
    // Hides the submenu's entry in its parent menu when the directory has no statement files.
    menu->menuAction()->setVisible(!files.isEmpty());
}

// ---------------------------------------------------------------------------
// TFrmReport

struct TFrmReport::Private
{
    // Holds the recordset handed over by setQuery, which FormShow reads on each show. Keeping it
    // here means the header needs only a forward declaration, and the destructor must stay out of
    // line where Private is complete.
    ado::Recordset rows;
};

TFrmReport::TFrmReport(QWidget *parent)
    : QDialog(parent), d(std::make_unique<Private>())
{
    setObjectName(QStringLiteral("TFrmReport"));
    setWindowTitle(QStringLiteral("报表输出"));
    auto *layout = new QVBoxLayout(this);
    auto *panel = new QHBoxLayout;
    BtnExport = new QPushButton(QStringLiteral("导  出"), this);
    BtnExport->setObjectName(QStringLiteral("BtnExport"));
    Btnprint = new QPushButton(QStringLiteral("打  印"), this);
    Btnprint->setObjectName(QStringLiteral("Btnprint"));
    BtnClose = new QPushButton(QStringLiteral("关  闭"), this);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    panel->addWidget(BtnExport);
    panel->addWidget(Btnprint);
    panel->addWidget(BtnClose);
    panel->addStretch(1);
    layout->addLayout(panel);
    Cell51 = new TCell5Control(this);
    Cell51->setObjectName(QStringLiteral("Cell51"));
    Cell51->SetToolBarVisible(false);
    Cell51->SetStatusBarVisible(false);
    layout->addWidget(Cell51, 1);
    connect(BtnExport, &QPushButton::clicked, this, &TFrmReport::BtnExportClick);
    connect(Btnprint, &QPushButton::clicked, this, &TFrmReport::BtnprintClick);
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::close);
    setWindowState(Qt::WindowMaximized);
    resize(1000, 700);
}

TFrmReport::~TFrmReport() = default;

TCellSheet &TFrmReport::sheet() const
{
    return *Cell51->Sheet;
}

// setQuery must be called before the window is shown, since FormShow reads the rows from the show
// event.
void TFrmReport::setQuery(ado::Recordset &&rows)
{
    d->rows = std::move(rows);
}

void TFrmReport::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs on every show, so showing the window again reopens the template and writes the rows
    // again from the first record.
    FormShow();
}

void TFrmReport::FormShow()
{
    openTemplate(sheet(), TemplatePath);
    // Without an open recordset, or without any sheet, the template is shown unfilled.
    if (!d->rows.isOpen() || sheet().GetSheetCount() == 0)
        return;
    try {
        const int fields = d->rows.fieldCount();
        // recordCount()+1 is the row of the last record, because records start at row 2.
        ensureSize(sheet(), 0, fields, d->rows.recordCount() + 1);
        int k = 0;
        // Record k goes to row k+2 and field i to column i+1 of sheet 0. Column 0 is the label
        // column and row 1 is left to the template, so the first record's first field lands in
        // cell (1, 2).
        for (d->rows.first(); !d->rows.eof(); d->rows.next(), ++k)
            for (int i = 0; i < fields; ++i)
                sheet().SetCellText(i + 1, k + 2, 0, d->rows.field(i).asString(), false, false);
    } catch (const std::exception &) {
        // Filling stops; what was written stays.
    }
    // The sheet is redrawn even after a failed fill, so the rows written so far show.
    sheet().ReDraw();
}

void TFrmReport::BtnExportClick()
{
    ui::FileDialogOptions options;
    options.caption = QStringLiteral("导出");
    options.filter = QStringLiteral("Excel文件(*.xlsx)");
    QString file = ui::prompter().saveFile(options);
    if (file.isEmpty())
        return;
    // A name holding ".xlsx" anywhere, in any case, is kept as it is: "Out.XLSX" stays, while
    // "out" becomes "out.xlsx".
    if (!file.toLower().contains(QLatin1String(".xlsx")))
        file += QStringLiteral(".xlsx");
    // The control's own export, answering whether the file was written: the
    // new workbook replaces an existing file only once it is whole, so a
    // failure leaves the old file and says why.
    bool ok = false;
    QString error;
    try {
        TCell5 &control = *sheet().CellControl;
        CellUiBackend *backend = control.uiBackend();
        // Passes the sheets the UI backend reports as hidden, or none when the control has no
        // backend.
        ok = cell::exportXlsx(*control.workbook(), file, &error,
                              backend ? backend->hiddenSheets(control) : QSet<int>());
    } catch (const std::exception &e) {
        // The exception's message becomes the error text shown after the failure notice.
        error = QString::fromUtf8(e.what());
    }
    QString text = ok ? QStringLiteral("保存成功") : QStringLiteral("保存失败");
    if (!ok && !error.isEmpty())
        text += QStringLiteral("\r\n") + error;
    ui::prompter().message(text, kInfo, ui::Icon::None, ui::Button::Ok);
}

void TFrmReport::BtnprintClick()
{
    sheet().PrintSheet(true, 0);
}

namespace {

// A report statement that the wait window's button stopped: the user's
// choice, not an error, and told as such.  False for any other failure.
bool toldCancelled(const std::exception &e)
{
    // Any exception that IsCancelledStatement does not recognise is left for the caller to report.
    if (!IsCancelledStatement(e))
        return false;
    ui::prompter().message(QStringLiteral("输出报表已取消。"), QStringLiteral("提示"), ui::Icon::Information);
    return true;
}

} // namespace

void ReportOutputMenuItemClick(QWidget *parent, ado::Connection &connection, const QString &sqlPath,
                               const QString &year, int objid, bool hasUnits)
{
    if (!hasUnits)
        return;
    const QString templatePath = ReportTemplatePath(sqlPath);
    // Both the statement and its template must exist; otherwise the command returns without a
    // message.
    if (!QFileInfo::exists(sqlPath) || !QFileInfo::exists(templatePath))
        return;
    // The window lives on the stack: exec() blocks until the window closes, and the window is
    // destroyed on return.
    TFrmReport window(parent);
    window.TemplatePath = templatePath;
    try {
        // The statement runs before the window opens, so a failing or cancelled query never shows
        // an empty window.
        window.setQuery(QueryReadOnly(connection, ReportStatement(ReadStatementFile(sqlPath), year, objid)));
    } catch (const std::exception &e) {
        if (!toldCancelled(e))
            ui::prompter().message(QStringLiteral("输出报表时发生错误，错误信息如下：\r\n") + QString::fromUtf8(e.what()),
                                   QStringLiteral("提示"), ui::Icon::Information);
        return;
    }
    window.exec();
}

// ---------------------------------------------------------------------------
// TfrmSumReportOut

TfrmSumReportOut::TfrmSumReportOut(ado::Connection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("TfrmSumReportOut"));
    setWindowTitle(QStringLiteral("汇总报表"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MainMenu = new QMenuBar(this);
    QMenu *print = MainMenu->addMenu(QStringLiteral("打印"));
    N3 = print->addAction(QStringLiteral("页面设置"));
    N3->setObjectName(QStringLiteral("N3"));
    N2 = print->addAction(QStringLiteral("打印预览"));
    N2->setObjectName(QStringLiteral("N2"));
    N4 = print->addAction(QStringLiteral("打印(&P)"));
    N4->setObjectName(QStringLiteral("N4"));
    N4->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    layout->setMenuBar(MainMenu);
    Cell5Control1 = new TCell5Control(this);
    Cell5Control1->setObjectName(QStringLiteral("Cell5Control1"));
    Cell5Control1->SetToolBarVisible(true);
    HideEditingMenus(Cell5Control1);
    layout->addWidget(Cell5Control1);
    connect(N3, &QAction::triggered, this, [this]() { sheet().PageSetup(); });
    connect(N2, &QAction::triggered, this, [this]() { sheet().PrintPreview(); });
    // Each menu action works on the control's sheet; printing uses the current sheet, while
    // TFrmReport prints sheet 0.
    connect(N4, &QAction::triggered, this, [this]() { sheet().PrintSheet(true, sheet().GetCurSheet()); });
    setWindowState(Qt::WindowMaximized);
    resize(1000, 700);
}

TCellSheet &TfrmSumReportOut::sheet() const
{
    return *Cell5Control1->Sheet;
}

void TfrmSumReportOut::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The close is queued to the event loop instead of being done inside the show event; once it
    // runs, exec returns Rejected.
    if (!FormShow())
        QTimer::singleShot(0, this, &QDialog::reject);
}

bool TfrmSumReportOut::FormShow()
{
    const QDir dir(SetDirectory);
    const QString workbookFile = paths::resolve(dir.absolutePath(), QStringLiteral("SumReports.cel"));
    const QString config = paths::resolve(dir.absolutePath(), QStringLiteral("Config.ini"));
    const QString statement = paths::resolve(dir.absolutePath(), QStringLiteral("SumReportsOut.sql"));
    // All three files must exist. A missing one is reported, and FormShow returns false, which
    // closes the window.
    if (!QFileInfo::exists(workbookFile) || !QFileInfo::exists(config) || !QFileInfo::exists(statement)) {
        ui::prompter().message(QStringLiteral("配置文件没有找到。"), kInfo, ui::Icon::Warning);
        return false;
    }
    openTemplate(sheet(), workbookFile);
    const ini::IniFile ini(config);
    // The start row and column come from the [sum] section; a missing key reads as 0.
    const int r = ini.readInteger(QStringLiteral("sum"), QStringLiteral("开始行"), 0);
    const int c = ini.readInteger(QStringLiteral("sum"), QStringLiteral("开始列"), 0);
    // A start below 1, no connection, or a blank statement leaves the template unfilled but keeps
    // the window open.
    if (r <= 0 || c <= 0 || !m_connection)
        return true;
    const QString sql = ReadStatementFile(statement);
    if (sql.trimmed().isEmpty())
        return true;
    ado::Recordset rows;
    try {
        rows = QueryReadOnly(*m_connection, sql);
    } catch (const std::exception &e) {
        if (toldCancelled(e))
            return false; // nothing to show: the window closes
        // Any other failure of the statement propagates out of FormShow to showEvent.
        throw;
    }
    const int s = sheet().GetCurSheet();
    const int fields = rows.fieldCount();
    const int records = rows.recordCount();
    // The output must fit a sheet (counted wide: the start comes from a
    // settings file); otherwise the workbook is shown unfilled.
    if (qint64(c) + fields > cell::Workbook::MaxColCount || qint64(r) + records > cell::Workbook::MaxRowCount) {
        // The check allows c+fields to equal MaxColCount. The last column written, c+fields-1, is
        // then MaxColCount-1, the largest the message names; one more field is rejected.
        ui::Application::showException(
            QStringLiteral("汇总报表超出了表格的范围：从第%1行第%2列起的%3行%4列（[sum] 开始行=%1，开始列=%2），"
                           "表格最多%5行%6列。")
                .arg(r)
                .arg(c)
                .arg(records)
                .arg(fields)
                .arg(cell::Workbook::MaxRowCount - 1)
                .arg(cell::Workbook::MaxColCount - 1));
        return true;
    }
    // The last cell written is column c+fields-1, row r+records-1. Starting at row 3, column 2
    // with 4 records of 5 fields, ensureSize asks for column 6 and row 6.
    ensureSize(sheet(), s, c + fields - 1, r + records - 1);
    int k = 0;
    // Field i of record k goes to cell (c+i, r+k) of the current sheet, so the first value lands
    // exactly at the configured start.
    for (rows.first(); !rows.eof(); rows.next(), ++k)
        for (int i = 0; i < fields; ++i)
            sheet().SetCellText(c + i, r + k, s, rows.field(i).asString(), false, true);
    sheet().ReDraw();
    return true;
}

} // namespace workbook
