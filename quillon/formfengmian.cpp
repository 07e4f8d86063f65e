// The cover and feedback-form printing window and the unit-list window.

#include "quillon/formfengmian.h"

#include "ini/inifile.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "statout/adoquery.h"
#include "statout/framecell.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "workbook/globalsettings.h"
#include "quillon/reportoutput.h"
#include "workbook/reportset.h"

#include <QAction>
#include <QFileInfo>
#include <QMenuBar>
#include <QVBoxLayout>

namespace workbook {

namespace {

// The menu 打印 of both windows.
QMenuBar *printMenu(QDialog *window, QAction **pageSetup, QAction **preview, QAction **print)
{
    // The menu bar is owned by the window, and its three actions are passed back through the
    // pointers so each caller can keep them as its N3, N2 and N4 fields.
    auto *bar = new QMenuBar(window);
    QMenu *menu = bar->addMenu(QStringLiteral("打印"));
    *pageSetup = menu->addAction(QStringLiteral("页面设置"));
    (*pageSetup)->setObjectName(QStringLiteral("N3"));
    *preview = menu->addAction(QStringLiteral("打印预览"));
    (*preview)->setObjectName(QStringLiteral("N2"));
    *print = menu->addAction(QStringLiteral("打印(&P)"));
    (*print)->setObjectName(QStringLiteral("N4"));
    (*print)->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    return bar;
}

} // namespace

// Splits at the first comma into row and column: " 5 , 3 " gives row 5 and column 3 and returns
// true. Empty text or text with no comma returns false and leaves both outputs untouched. If
// either half is not a whole number, both outputs are still written (a failed part becomes 0) but
// the result is false, so "5,3,1" fails on its column half.
bool ParseCoverCell(const QString &value, int *row, int *col)
{
    const QString text = value.trimmed();
    const int comma = text.indexOf(QLatin1Char(','));
    if (text.isEmpty() || comma < 0)
        return false;
    bool okRow = false;
    bool okCol = false;
    *row = text.left(comma).trimmed().toInt(&okRow);
    *col = text.mid(comma + 1).trimmed().toInt(&okCol);
    return okRow && okCol;
}

TFormFengMian::TFormFengMian(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormFengMian"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MainMenu = printMenu(this, &N3, &N2, &N4);
    layout->setMenuBar(MainMenu);
    Cell1 = new TCell5Control(this);
    Cell1->setObjectName(QStringLiteral("Cell1"));
    Cell1->SetToolBarVisible(false);
    HideEditingMenus(Cell1);
    layout->addWidget(Cell1);
    connect(N3, &QAction::triggered, this, [this]() { sheet().PageSetup(); });
    connect(N2, &QAction::triggered, this, [this]() { sheet().PrintPreview(); });
    // Unlike the unit-list window, printing here covers only the current sheet.
    connect(N4, &QAction::triggered, this, [this]() { sheet().PrintSheet(true, sheet().GetCurSheet()); });
    resize(900, 680);
}

TCellSheet &TFormFengMian::sheet() const
{
    // Cell1->Sheet must be set before any menu action or FormShow runs, because it is dereferenced
    // without a check.
    return *Cell1->Sheet;
}

bool TFormFengMian::LoadSheet(const QString &FileName)
{
    return sheet().OpenFile(FileName, QString());
}

// FormShow runs after the base handling on every show, so the year cell and the hidden gridlines
// are applied again each time the dialog opens.
void TFormFengMian::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormFengMian::FormShow()
{
    // With no SetName the year step is skipped, but the gridlines are still hidden and the sheet
    // redrawn.
    const QString config = SetName.isEmpty() ? QString() : SetFile(SetName, QStringLiteral("Config.ini"));
    if (!config.isEmpty() && QFileInfo::exists(config)) {
        const QString value = ini::IniFile(config).readString(QStringLiteral("year"), QStringLiteral("cover")).trimmed();
        int row = 0;
        int col = 0;
        // The ini value is "row,col", but SetCellText takes the column first, hence the swapped
        // order. Sheet 0 is the first sheet, and the count check keeps an empty workbook from
        // being written to.
        if (ParseCoverCell(value, &row, &col) && sheet().GetSheetCount() > 0)
            sheet().SetCellText(col, row, 0, YearText, false, true);
    }
    sheet().SetGridLineVisible(sheet().GetCurSheet(), false);
    sheet().ReDraw();
}

void TFormFengMian::MailFeedback()
{
    // The cover is saved to 反馈.cel in the program folder first. The configured mail file is opened
    // through the shell only when the setting is not blank, otherwise the call ends after saving.
    sheet().SaveFile(paths::programPath(QStringLiteral("反馈.cel")), 0);
    const QString mail = GlobalSettings().readString(QStringLiteral("其他"), QStringLiteral("反馈邮件文件名"));
    if (!mail.trimmed().isEmpty())
        ui::prompter().shellOpen(paths::programPath(mail));
}

TFormUnitList::TFormUnitList(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormUnitList"));
    setWindowTitle(QStringLiteral("打印单位名册"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MainMenu = printMenu(this, &N3, &N2, &N4);
    layout->setMenuBar(MainMenu);
    FrameCell1 = new TFrameCell(this);
    FrameCell1->setObjectName(QStringLiteral("FrameCell1"));
    layout->addWidget(FrameCell1);
    connect(N3, &QAction::triggered, this, [this]() { sheet().PageSetup(); });
    connect(N2, &QAction::triggered, this, [this]() { sheet().PrintPreview(); });
    connect(N4, &QAction::triggered, this, [this]() { sheet().PrintAllSheets(); });
    resize(900, 680);
}

TCellSheet &TFormUnitList::sheet() const
{
    return *FrameCell1->Sheet();
}

// The workbook is reset before the template is opened, so a failed open leaves an empty sheet
// rather than the previous roster, and the failure is thrown as a runtime_error with a UTF-8
// message.
void TFormUnitList::ShowRoster(TAdoQuery &Query, const QString &TemplateFile)
{
    sheet().ResetWorkbook();
    if (!sheet().OpenFile(TemplateFile, QString()))
        throw std::runtime_error(QStringLiteral("无法打开单位名册文件“%1”。").arg(TemplateFile).toStdString());
    // Both start positions come from [其他] and default to 1 when unset.
    const int row = GlobalSettings().readInteger(QStringLiteral("其他"), QStringLiteral("单位名册起始行号"), 1);
    const int col = GlobalSettings().readInteger(QStringLiteral("其他"), QStringLiteral("单位名册起始列号"), 1);
    // The frame renders from the cell it is given: the roster's first cell
    // itself (one before it would be the label row and column).
    int nextCol = 0;
    int nextRow = 0;
    // ShowDataSet takes the column before the row, the reverse of the order in which they are read
    // above.
    FrameCell1->ShowDataSet(col, row, nextCol, nextRow, Query);
}

} // namespace workbook
