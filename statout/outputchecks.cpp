// The in-table and inter-table checks of the statistics output window and
// their error list.

#include "statout/outputchecks.h"
#include "statout/sheetrollback.h"

#include "statout/genreport.h"
#include "statout/statcondition.h"

#include "sheet/sheetbase.h"
#include "ui/waitcursor.h"
#include "workbook/calcformulas.h"
#include "workbook/checks.h"
#include "workbook/paramsheet.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

#include "ui/prompter.h"

namespace {

// Guarded pointer: once the window is destroyed it reads null, and frmCheckError builds a new one.
QPointer<TfrmCheckError> g_window;

// A check fails when the formula cannot be evaluated or gives 0.
bool checkFails(TSheetBase &sheet, const QString &formula)
{
    // Evaluated at the sheet's current cell. A type of 0 from EvalNumber is taken as a formula
    // that could not be evaluated.
    int type = 0;
    const double value = sheet.EvalNumber(formula, sheet.GetCurCol(), sheet.GetCurRow(), sheet.GetCurSheet(), type);
    return type == 0 || value == 0;
}

} // namespace

// A tool window kept above the others. The two outline actions share an exclusive group, so the
// checked one decides what ExpandIfWanted does.
TfrmCheckError::TfrmCheckError(QWidget *parent)
    : TErrorList(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmCheckError"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    OutlineErrors->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *group = new QActionGroup(this);
    MenuItemFullExpand = new QAction(QStringLiteral("全部展开"), group);
    MenuItemFullCollapse = new QAction(QStringLiteral("全部收起"), group);
    N1 = new QAction(QStringLiteral("保存成文件"), this);
    MenuItemFullExpand->setCheckable(true);
    MenuItemFullCollapse->setCheckable(true);
    MenuItemFullExpand->setChecked(true);
    OutlineErrors->addActions({MenuItemFullExpand, MenuItemFullCollapse, N1});
    connect(MenuItemFullExpand, &QAction::triggered, OutlineErrors, &QTreeWidget::expandAll);
    connect(MenuItemFullCollapse, &QAction::triggered, OutlineErrors, &QTreeWidget::collapseAll);
    connect(N1, &QAction::triggered, this, [this] {
        ui::FileDialogOptions options;
        options.caption = QStringLiteral("保存成文件");
        options.filter = QStringLiteral("文本文件 (*.txt);;所有文件 (*)");
        options.defaultSuffix = QStringLiteral("txt");
        const QString name = ui::prompter().saveFile(options);
        QString error;
        // Nothing is shown when the user cancels, since the name is empty and no error text was
        // set.
        if (!name.isEmpty() && !saveLines(name, &error))
            ui::prompter().warning(QStringLiteral("文件“%1”无法保存。\r\n%2").arg(name, error));
        else if (!error.isEmpty()) // saved, but the folder could not be synced
            ui::prompter().warning(error);
    });
}

void TfrmCheckError::ExpandIfWanted()
{
    if (MenuItemFullExpand->isChecked())
        OutlineErrors->expandAll();
}

void TfrmCheckError::ShowAndRaise()
{
    show();
    raise();
}

// Built without a parent on the first call and after the previous window was destroyed.
TfrmCheckError &frmCheckError()
{
    if (!g_window)
        g_window = new TfrmCheckError;
    return *g_window;
}

void HideCheckErrorWindow()
{
    if (g_window)
        g_window->hide();
}

void CheckOutputSheet(TSheetBase &Sheet, bool ClearFirst)
{
    // Page p's checks are the lines of column 13 in row p + 1 of the parameter sheet (sheet 0).
    const int p = Sheet.GetCurSheet();
    const QStringList formulas = SplitTextLines(Sheet.GetCellText(13, p + 1, 0));
    TfrmCheckError &w = frmCheckError();
    w.show();
    if (ClearFirst)
        w.clearLines();
    bool noError = true;
    w.addLine(Sheet.GetSheetLabel(p));
    for (const QString &f : formulas) {
        if (workbook::IsPlainFormula(f)) {
            if (checkFails(Sheet, f)) {
                // A failing empty line is not listed but still counts as an error.
                if (!f.isEmpty())
                    w.addLine(QLatin1Char('\t') + f);
                noError = false;
            }
        } else {
            // Templates are expanded over the page's data area, whose column offset, row offset,
            // column count and row count come from columns 2 to 5. The template line is listed
            // once, above the first of its expansions that fails.
            const int co = ReadGeometryValue(Sheet, 2, p);
            const int ro = ReadGeometryValue(Sheet, 3, p);
            const int cc = ReadGeometryValue(Sheet, 4, p);
            const int rc = ReadGeometryValue(Sheet, 5, p);
            bool listed = false;
            for (const QString &expanded : workbook::ExpandFormulaTemplate(co, ro, cc, rc, f, false)) {
                if (!checkFails(Sheet, expanded))
                    continue;
                if (!listed) {
                    w.addLine(QLatin1Char('\t') + f);
                    listed = true;
                }
                if (!expanded.isEmpty())
                    w.addLine(QStringLiteral("\t\t") + expanded);
                noError = false;
            }
        }
        w.ExpandIfWanted();
    }
    if (noError)
        w.addLine(QStringLiteral("\t没有错误"));
    w.ShowAndRaise();
}

void CheckAllOutputPages(TSheetBase &Sheet)
{
    const int saved = Sheet.GetCurSheet();
    try {
        // Sheet 0 holds the parameters and is skipped. Only the first page clears the list and
        // later pages append to it. The current sheet is put back also when a check throws.
        for (int i = 1; i < Sheet.GetSheetCount(); ++i) {
            Sheet.SetCurSheet(i);
            CheckOutputSheet(Sheet, i == 1);
        }
    } catch (...) {
        Sheet.SetCurSheet(saved);
        throw;
    }
    Sheet.SetCurSheet(saved);
    frmCheckError().ShowAndRaise();
}

void CheckOutputInterTable(TSheetBase &Sheet)
{
    const CurrentSheetRestore restore(Sheet);
    ui::WaitCursor wait;
    // The inter-table checks sit in column 13 of row 1, and their references have the form
    // 表<label>列<c>行<r>.
    QStringList f = SplitTextLines(Sheet.GetCellText(13, 1, 0));
    const QStringList written = f;
    // Lines are listed with each reference as the sheet's label and the cell
    // ("表甲列3行1" reads "甲 D5"), as the main window's check lists them.
    QStringList shown;
    shown.reserve(written.size());
    for (const QString &line : written)
        shown.append(workbook::ShowInterSheetRefs(Sheet, line));
    TfrmCheckError &w = frmCheckError();
    w.ShowAndRaise();
    w.clearLines();
    bool noError = true;
    // All formulas are joined into one text, so each sheet's references are replaced in a single
    // pass over every line.
    QString text = f.join(QStringLiteral("\r\n"));
    for (int s = 1; s < Sheet.GetSheetCount(); ++s) {
        Sheet.SetCurSheet(s);
        const int cc = ReadGeometryValue(Sheet, 4, s);
        const int rc = ReadGeometryValue(Sheet, 5, s);
        const int co = ReadGeometryValue(Sheet, 2, s);
        const int ro = ReadGeometryValue(Sheet, 3, s);
        // Example: label 甲, column offset 2 and row offset 3 on sheet 1 turn 表甲列3行1 into
        // CELL(5,4,2). Case is ignored when matching.
        const QString label = Sheet.GetSheetLabel(s);
        // From the highest row and column down, so 列1行10 goes before 列1行1.
        for (int r = rc; r >= 1; --r)
            for (int c = cc; c >= 1; --c)
                text.replace(QStringLiteral("表%1列%2行%3").arg(label).arg(c).arg(r),
                             QStringLiteral("CELL(%1,%2,%3)").arg(c + co).arg(r + ro).arg(s + 1), Qt::CaseInsensitive);
    }
    // Line i of f, written and shown still name the same formula. A line that evaluates to 0 is
    // listed with its references shown; one that cannot be evaluated is listed from its written
    // text.
    f = SplitTextLines(text);
    for (int i = 0; i < f.size(); ++i) {
        int type = 0;
        const double value = Sheet.EvalNumber(f.at(i), Sheet.GetCurCol(), Sheet.GetCurRow(), Sheet.GetCurSheet(), type);
        if (type != 0 && value == 0) {
            if (!shown.value(i).isEmpty())
                w.addLine(shown.value(i));
            noError = false;
        } else if (type == 0) {
            // Blanks go before the references are shown, which keeps the
            // blank between a sheet's label and its cell.
            QString line = written.value(i);
            line.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
            if (!line.isEmpty())
                w.addLine(workbook::ShowInterSheetRefs(Sheet, line));
            noError = false;
        }
        w.ExpandIfWanted();
    }
    if (noError)
        w.addLine(QStringLiteral("没有错误"));
    w.ShowAndRaise();
    w.repaint();
}

void HighlightDataArea(TSheetBase &Sheet)
{
    // Unlike the checks, this reads the geometry with TextToInt. Example: column offset 2 and
    // column count 3 colour columns 3 to 5 of the data rows blue. Row 0 and column 0 are left as
    // they are.
    const int p = Sheet.GetCurSheet();
    const int co = workbook::TextToInt(Sheet.GetCellText(2, p + 1, 0));
    const int ro = workbook::TextToInt(Sheet.GetCellText(3, p + 1, 0));
    const int cc = workbook::TextToInt(Sheet.GetCellText(4, p + 1, 0));
    const int rc = workbook::TextToInt(Sheet.GetCellText(5, p + 1, 0));
    // Colours as the sheet takes them: red in the low byte, RGB(153, 204, 255).
    const int blue = Sheet.GetColorIndex(153 | (204 << 8) | (255 << 16));
    const int white = Sheet.GetColorIndex(0xFFFFFF);
    const int black = Sheet.GetColorIndex(0);
    for (int r = 1; r <= Sheet.GetRowCount(p) - 1; ++r)
        for (int c = 1; c <= Sheet.GetColCount(p) - 1; ++c) {
            const bool inside = c > co && c <= co + cc && r > ro && r <= ro + rc;
            Sheet.SetCellBackColor(c, r, p, inside ? blue : white);
            Sheet.SetCellTextColor(c, r, p, black);
        }
    Sheet.Refresh();
}
