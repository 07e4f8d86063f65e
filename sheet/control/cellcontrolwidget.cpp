// The spreadsheet control as a widget, with the view backend for dialogs,
// printing and PDF export.

#include "sheet/control/cellcontrolwidget.h"

#include "sheet/control/cellformatdialog.h"
#include "sheet/control/chartwizard.h"

#include "cell/view/gridview.h"
#include "cell/view/sheetprinter.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "cell/formula/formula.h"
#include "ui/prompter.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

#include <optional>
#include <utility>
#include <QVBoxLayout>

namespace {

// The control's read-only colour is a Windows colour value (0x00BBGGRR);
// 0 leaves read-only cells uncoloured.
QColor readOnlyColor(int value)
{
    // Values of 0 or below give an invalid QColor; 255 gives red 255, green 0, blue 0.
    if (value <= 0)
        return QColor();
    return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
}

} // namespace

// The grid is not owned by the backend; CellControlWidget creates the grid as its own child.
CellViewBackend::CellViewBackend(cell::GridView *grid)
    : m_grid(grid)
{
}

// Every output path runs this: it commits a cell edit in progress so the output sees the typed
// text, runs the beforeOutput hook, then copies the control's read-only colour to the grid.
void CellViewBackend::prepare(TCell5 &control)
{
    m_grid->commitEdit();
    if (beforeOutput)
        beforeOutput();
    m_grid->setReadOnlyCellColor(readOnlyColor(control.RdonlyCellColor));
}

void CellViewBackend::beginPrintJob(TCell5 &, int, const QString &)
{
    // The sheets of the series are gathered and printed as one job at its
    // end: one dialog (the printer's, or the PDF file's without a printer),
    // one output, at most one message.
    m_job = QList<int>();
}

void CellViewBackend::endPrintJob(TCell5 &control, bool print)
{
    // The job is taken out first, so collecting mode ends even on the early returns.
    const std::optional<QList<int>> job = std::exchange(m_job, std::nullopt);
    if (!print || !job || job->isEmpty())
        return;
    prepare(control);
    QString error;
    // All gathered sheets go to one interactive call; a failure with empty error text shows no
    // message.
    if (!cell::printSheetsInteractive(*control.workbook(), *job, true, m_grid->window(), &error)
        && !error.isEmpty())
        ui::prompter().warning(error, QStringLiteral("信息"));
}

bool CellViewBackend::printSheet(TCell5 &control, int sheet, bool showDialog)
{
    if (m_job) {
        // Inside a job, a negative sheet is resolved to the current sheet now, and showDialog is
        // ignored.
        m_job->append(sheet < 0 ? control.workbook()->currentSheet() : sheet);
        return true;
    }
    prepare(control);
    QString error;
    const bool ok = cell::printSheetInteractive(*control.workbook(), sheet, showDialog,
                                                m_grid->window(), &error);
    if (!ok && !error.isEmpty())
        ui::prompter().warning(error, QStringLiteral("信息"));
    return ok;
}

bool CellViewBackend::printPreview(TCell5 &control, int sheet)
{
    prepare(control);
    return cell::previewSheet(*control.workbook(), sheet, m_grid->window());
}

bool CellViewBackend::pageSetup(TCell5 &control, int sheet)
{
    prepare(control);
    return cell::pageSetupDialog(*control.workbook(), sheet, m_grid->window());
}

// The four option values are ignored; the current sheet is printed without a dialog, or added to
// an open job.
bool CellViewBackend::printWithOptions(TCell5 &control, int, int, int, int)
{
    return printSheet(control, control.workbook()->currentSheet(), false);
}

bool CellViewBackend::exportPdf(TCell5 &control, const QString &fileName, int sheet)
{
    prepare(control);
    QString error;
    if (cell::exportSheetPdf(*control.workbook(), sheet, fileName, &error))
        return true;
    ui::prompter().warning(QStringLiteral("PDF文件输出未成功：") + error, QStringLiteral("信息"));
    // Both outcomes return true, because a failure has already been reported to the user here.
    return true; // reported here
}

bool CellViewBackend::exportDialog(TCell5 &control, int)
{
    prepare(control);
    // The cell edit is committed and false is returned, whatever the kind, so the caller goes on
    // with its own file dialog.
    return false; // the sheet asks for the file itself
}

QSet<int> CellViewBackend::hiddenSheets(TCell5 &control)
{
    QSet<int> hidden;
    // Only leading sheets count as hidden, clamped to the sheet count: 3 hidden tabs with 2 sheets
    // gives {0, 1}.
    for (int i = 0; i < std::min(m_grid->leadingTabsHidden(), control.workbook()->sheetCount()); ++i)
        hidden.insert(i);
    return hidden;
}

void CellViewBackend::cellFormatDialog(TCell5 &control)
{
    cell::Workbook &wb = *control.workbook();
    const QRect sel = wb.selection(-1);
    // The dialog is seeded from the format of the selection's top-left cell.
    const cell::CellFormat f = wb.format(sel.left(), sel.top(), -1);
    CellFormatDialog dialog(f, wb.fontName(f.fontIndex), m_grid->window());
    // When execDialog is set, it runs the dialog in place of exec.
    if ((execDialog ? execDialog(dialog) : dialog.exec()) != QDialog::Accepted)
        return;
    // The font index is looked up only when the font name changed; otherwise -1 is passed on to
    // applyChanges.
    const int fontIndex = dialog.fontName() != wb.fontName(f.fontIndex) ? wb.fontIndex(dialog.fontName()) : -1;
    wb.modifyFormat(-1, sel, [&dialog, fontIndex](cell::CellFormat &target) {
        dialog.applyChanges(target, fontIndex);
    });
}

void CellViewBackend::serialFillDialog(TCell5 &control)
{
    cell::Workbook &wb = *control.workbook();
    // No dialog is shown; the selection gets an arithmetic fill directly.
    wb.fill(-1, wb.selection(-1), cell::FillArithmetic);
}

void CellViewBackend::findDialog(TCell5 &control)
{
    cell::Workbook &wb = *control.workbook();
    const auto text = ui::prompter().input(QStringLiteral("查找"), QStringLiteral("查找内容："));
    // A cancelled prompt or empty text ends the search silently.
    if (!text || text->isEmpty())
        return;
    const QPoint cur = wb.currentCell(-1);
    const auto found = wb.find(*text, {cur.x(), cur.y(), wb.currentSheet()}, cell::FindOptions());
    if (!found) {
        ui::prompter().information(QStringLiteral("找不到\"%1\"").arg(*text), QStringLiteral("查找"));
        return;
    }
    // The sheet is switched before the grid moves, so the move applies to the sheet where the
    // match is.
    if (found->sheet != wb.currentSheet())
        wb.setCurrentSheet(found->sheet);
    m_grid->moveTo(found->col, found->row);
}

void CellViewBackend::formatBrush(TCell5 &)
{
    m_grid->startFormatBrush();
}

void CellViewBackend::editFormula(TCell5 &control, int col, int row)
{
    cell::Workbook &wb = *control.workbook();
    // Cells are 1-based; a column or row below 1 is ignored, and read-only cells are skipped
    // without a message.
    if (col < 1 || row < 1)
        return;
    if (wb.format(col, row, -1).protection == cell::ProtectionReadOnly)
        return;
    const QString current = wb.formula(col, row, -1);
    const auto text = ui::prompter().input(QStringLiteral("输入公式"),
                                           cell::Workbook::cellReference(col, row) + QStringLiteral("="),
                                           current);
    if (!text)
        return;
    if (!wb.setFormula(col, row, -1, *text))
        ui::prompter().warning(QStringLiteral("公式有误，请检查公式：%1").arg(*text), QStringLiteral("信息"));
}

int CellViewBackend::insertHyperlink(TCell5 &control)
{
    cell::Workbook &wb = *control.workbook();
    const QPoint cur = wb.currentCell(-1);
    const auto link = ui::prompter().input(QStringLiteral("超级链接"), QStringLiteral("链接地址："),
                                           wb.note(cur.x(), cur.y(), -1));
    // Returns 0 on cancel and 1 otherwise; the link is stored as the cell's note and becomes its
    // text only when the cell is empty.
    if (!link)
        return 0;
    if (wb.cellText(cur.x(), cur.y(), -1).isEmpty())
        wb.setCellText(cur.x(), cur.y(), -1, *link);
    wb.setNote(cur.x(), cur.y(), -1, *link);
    return 1;
}

void CellViewBackend::sortDialog(TCell5 &control)
{
    cell::Workbook &wb = *control.workbook();
    const QRect sel = wb.selection(-1);
    const auto key = ui::prompter().input(QStringLiteral("排序"), QStringLiteral("按列排序(列名，如 A)："),
                                          cell::Workbook::columnName(sel.left()));
    if (!key)
        return;
    // columnNumber yields 0 for an invalid name, and the column must also lie within the
    // selection.
    const int col = cell::formula::columnNumber(key->trimmed());
    if (col == 0) {
        ui::prompter().warning(QStringLiteral("列名无效"), QStringLiteral("信息"));
        return;
    }
    if (col < sel.left() || col > sel.right()) {
        ui::prompter().warning(QStringLiteral("排序列不在选定区域内"), QStringLiteral("信息"));
        return;
    }
    wb.sortRange(-1, sel, true, col, false);
}

int CellViewBackend::sortSheetsDialog(TCell5 &control)
{
    // Sheets ordered by label.
    cell::Workbook &wb = *control.workbook();
    const int n = wb.sheetCount();
    // An insertion sort by adjacent moves, which keeps equal labels in their order: C,A,B becomes
    // A,C,B after i=1 and A,B,C after i=2.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && QString::localeAwareCompare(wb.sheetLabel(j - 1), wb.sheetLabel(j)) > 0; --j)
            wb.moveSheet(j, j - 1);
    return 1;
}

void CellViewBackend::insertPicture(TCell5 &control)
{
    ui::FileDialogOptions options;
    options.caption = QStringLiteral("插入图片");
    options.filter = QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp *.gif);;所有文件 (*)");
    const QString file = ui::prompter().openFile(options);
    // An empty file name means the dialog was cancelled.
    if (file.isEmpty())
        return;
    cell::Workbook &wb = *control.workbook();
    const int index = wb.addImage(file);
    if (index < 0) {
        ui::prompter().warning(QStringLiteral("无法读取图片文件：") + QFileInfo(file).fileName(),
                               QStringLiteral("信息"));
        return;
    }
    wb.setRangeImage(-1, wb.selection(-1), index);
}

int CellViewBackend::chartWizard(TCell5 &control)
{
    // Committed first so the selection and cell data read below are current.
    m_grid->commitEdit();
    cell::Workbook &wb = *control.workbook();
    const int sheet = wb.currentSheet();
    TFormChartWizard wizard(m_grid->window());
    cell::ChartObject chart;
    chart.data = wb.selection(sheet);
    wizard.SetChart(chart);
    if ((execDialog ? execDialog(wizard) : wizard.exec()) != QDialog::Accepted)
        return 0;
    QString error;
    if (!wizard.GetChart(wb, sheet, &chart, &error)) {
        ui::prompter().warning(error, QStringLiteral("图表向导"));
        return 0;
    }
    // The placement is computed from the data range only after the wizard has accepted.
    chart.range = chartPlacement(wb, sheet, chart.data);
    return wb.addChart(sheet, chart) >= 0 ? 1 : 0;
}

void CellViewBackend::editChart(TCell5 &control, int sheet, int index)
{
    cell::Workbook &wb = *control.workbook();
    // An index outside the sheet's chart list is ignored.
    if (index < 0 || index >= wb.sheet(sheet).charts().size())
        return;
    cell::ChartObject chart = wb.sheet(sheet).charts().at(index);
    TFormChartWizard wizard(m_grid->window(), true);
    wizard.SetChart(chart);
    const int result = execDialog ? execDialog(wizard) : wizard.exec();
    // Delete is checked before Accepted because it is a separate dialog result.
    if (result == TFormChartWizard::DeleteResult) {
        wb.removeChart(sheet, index);
        return;
    }
    if (result != QDialog::Accepted)
        return;
    QString error;
    if (!wizard.GetChart(wb, sheet, &chart, &error)) {
        ui::prompter().warning(error, QStringLiteral("图表向导"));
        return;
    }
    wb.setChart(sheet, index, chart);
}

void CellViewBackend::flushEdit(TCell5 &)
{
    m_grid->commitEdit();
    // Same as the first half of prepare, without copying the read-only colour.
    if (beforeOutput)
        beforeOutput();
}

void CellViewBackend::cancelSelection(TCell5 &control)
{
    cell::Workbook &wb = *control.workbook();
    const QPoint cur = wb.currentCell(-1);
    // Collapses the selection to the current cell.
    wb.setSelection(-1, QRect(cur, cur));
}

void CellViewBackend::clearDocumentState(TCell5 &)
{
    m_grid->clearTransientState();
}

void CellViewBackend::refresh(TCell5 &control)
{
    // The control's flags are copied to the grid before the refresh, so the grid draws with the
    // control's current settings.
    m_grid->setReadOnlyCellColor(readOnlyColor(control.RdonlyCellColor));
    m_grid->allowSizeColInGrid = control.AllowSizeColInGrid;
    m_grid->allowSizeRowInGrid = control.AllowSizeRowInGrid;
    m_grid->allowDblClickTopLabel = control.AllowDbClickTopLabel;
    m_grid->allowDblClickSideLabel = control.AllowDbClickSideLabel;
    m_grid->refresh();
}

void CellViewBackend::redraw(TCell5 &control)
{
    refresh(control);
}

// ---------------------------------------------------------------------------

CellControlWidget::CellControlWidget(QWidget *parent)
    : QWidget(parent)
    , m_book(new cell::Workbook(this))
    , m_control(new TCell5(m_book, this))
    , m_grid(new cell::GridView(m_book, this))
    , m_backend(std::make_unique<CellViewBackend>(m_grid))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    setFocusProxy(m_grid);
    // The destructor removes this again before m_backend is destroyed, since the control, a child
    // widget, outlives that member during teardown.
    m_control->setUiBackend(m_backend.get());

    TCell5 *control = m_control;
    cell::GridView *grid = m_grid;
    // Signal-to-signal forwarding: listeners on the TCell5, such as the relays in TCell5Control,
    // receive the grid's events.
    connect(grid, &cell::GridView::cellChanged, control, &TCell5::cellChanged);
    connect(grid, &cell::GridView::mouseLClick, control, &TCell5::mouseLClick);
    connect(grid, &cell::GridView::mouseRClick, control, &TCell5::mouseRClick);
    connect(grid, &cell::GridView::mouseDClick, control, &TCell5::mouseDClick);
    CellViewBackend *backend = m_backend.get();
    grid->chartDoubleClicked = [backend, control](int sheet, int index) { backend->editChart(*control, sheet, index); };
    // Before the handler runs, the grid's flag is refreshed from the control; approve is passed by
    // reference so the handler can change it.
    grid->allowSizeCol = [control, grid](int col, int row, int &approve) {
        grid->allowSizeColInGrid = control->AllowSizeColInGrid;
        if (control->OnAllowSizeCol)
            control->OnAllowSizeCol(control, col, row, approve);
    };
    grid->allowSizeRow = [control, grid](int col, int row, int &approve) {
        grid->allowSizeRowInGrid = control->AllowSizeRowInGrid;
        if (control->OnAllowSizeRow)
            control->OnAllowSizeRow(control, col, row, approve);
    };
}

CellControlWidget::~CellControlWidget()
{
    // Clears the control's pointer before m_backend is destroyed, so the control never holds a
    // freed backend.
    m_control->setUiBackend(nullptr);
}
