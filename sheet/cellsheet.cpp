// The sheet interface over the spreadsheet control: cells, formats, rows and
// columns, files, printing and events.

#include "sheet/cellsheet.h"

#include "sheet/cell5.h"
#include "sheet/celluibackend.h"
#include "sheet/sheetguard.h"

#include "cell/clipboard.h"
#include "cell/exports.h"
#include "cell/workbook.h"
#include "ui/prompter.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The caption of every message box this file shows, from sum warnings and paste refusals to save
// and export results.
const QString kInfoCaption = QStringLiteral("信息");

// Sheet switches A..E are the engine's five per-sheet flags.
enum SheetFlag { FlagA = 0, FlagB = 1, FlagC = 2, FlagD = 3, FlagE = 4 };

// Colours cross the interface as 24-bit RGB values.
// Colours cross the sheet interface in the Windows form the system's
// settings and callers use: red + 256 * green + 65536 * blue.
int rgbValue(QRgb rgb)
{
    // qRgb(0x12, 0x34, 0x56) becomes 0x563412; GetColorIndex splits such a value back into red,
    // green and blue before the palette lookup.
    return qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16);
}

// Margins are kept in millimetres; the print record carries tenths.
int tenths(double mm)
{
    // Rounds to the nearest tenth, halves away from zero: 12.34 mm gives 123 and 25.4 mm gives
    // 254; SetPrintInfo divides by 10 to go back.
    return int(std::lround(mm * 10.0));
}

// Groups the changes of one operation into one undo step.
class UndoStep
{
public:
    // beginMacro here and endMacro in the destructor pair up even when the operation returns early
    // or throws, so every change made while the object lives lands in one undo entry.
    UndoStep(cell::Workbook &workbook, const char *text) : m_workbook(workbook)
    {
        m_workbook.beginMacro(QString::fromLatin1(text));
    }
    ~UndoStep() { m_workbook.endMacro(); }
    // Copying is forbidden because each copy would end the macro once more.
    UndoStep(const UndoStep &) = delete;
    UndoStep &operator=(const UndoStep &) = delete;

private:
    cell::Workbook &m_workbook;
};

void reportExportFailure(const QString &error)
{
    // The exporter's message, when it gave one, follows the fixed text after a full-width colon;
    // an empty error shows the fixed text alone.
    QString text = QStringLiteral("文件输出未成功");
    if (!error.isEmpty())
        text += QStringLiteral("：") + error;
    ui::prompter().information(text, kInfoCaption);
}

// True unless a before-event handler is set and refuses: the handler gets
// the arguments and then the "allow" flag to clear.
template <typename Handler, typename... Args>
bool allowedBy(const Handler &handler, Args &&...args)
{
    // The flag starts true, so with no handler the action always goes ahead; the handler gets the
    // arguments in order and the flag last, which it clears to refuse.
    bool allow = true;
    if (handler)
        handler(std::forward<Args>(args)..., allow);
    return allow;
}

} // namespace

TCellSheet::TCellSheet(TCell5 *Control)
{
    // The control may be null here; every method that reaches the workbook or the view goes
    // through control(), which raises std::logic_error while it is null or has no workbook.
    CellControl = Control;
}

TCellSheet::~TCellSheet() = default;

TCell5 &TCellSheet::control() const
{
    if (!CellControl || !CellControl->workbook())
        throw std::logic_error("TCellSheet: no spreadsheet control bound");
    return *CellControl;
}

cell::Workbook &TCellSheet::book() const
{
    return *control().workbook();
}

CellUiBackend *TCellSheet::uiBackend() const
{
    return control().uiBackend();
}

QSet<int> TCellSheet::hiddenSheets() const
{
    CellUiBackend *ui = uiBackend();
    // Only the xlsx exports use this set; without a view it is empty.
    return ui ? ui->hiddenSheets(control()) : QSet<int>();
}

QObject *TCellSheet::sender() const
{
    // Event handlers receive the control, not this sheet object, as their sender.
    return CellControl;
}

// ---------------------------------------------------------------------------
// Operator check and operation log

bool TCellSheet::ConfirmOperatorPassword()
{
    // With no guard installed the check passes without asking.
    SheetOperationGuard *guard = SheetOperationGuard::instance();
    return !guard || guard->confirmOperatorPassword(*this);
}

void TCellSheet::LogFileOperation(int Kind)
{
    // Logging is switched on through LogOperations and even then happens only while a guard
    // reports a login.
    if (!LogOperations)
        return;
    SheetOperationGuard *guard = SheetOperationGuard::instance();
    if (guard && guard->loginPresent())
        guard->logFileOperation(*this, Kind);
}

bool TCellSheet::guardPasses()
{
    // The password is asked for only when a guard exists and a login is present; in every other
    // case the operation goes ahead.
    SheetOperationGuard *guard = SheetOperationGuard::instance();
    if (!guard || !guard->loginPresent())
        return true;
    return ConfirmOperatorPassword();
}

// ---------------------------------------------------------------------------
// Current cell, sheet and switches

bool TCellSheet::GetManualCalc() { return book().manualCalc(); }
int TCellSheet::GetCurCol() { return book().currentCell().x(); }
int TCellSheet::GetCurRow() { return book().currentCell().y(); }
int TCellSheet::GetCurSheet() { return book().currentSheet(); }

int TCellSheet::sheetFlag(int Sheet, int Index) const
{
    const cell::Workbook &wb = book();
    // A negative Sheet means the current one; an index at or past the sheet count reads as 0
    // instead of reaching the workbook. The result is 0 or 1, which the Get*Flag wrappers compare
    // with 1.
    const int s = Sheet < 0 ? wb.currentSheet() : Sheet;
    if (s >= wb.sheetCount())
        return 0;
    return wb.sheet(s).flag(Index) ? 1 : 0;
}

bool TCellSheet::GetCurSheetFlagA() { return sheetFlag(-1, FlagA) == 1; }
bool TCellSheet::GetCurSheetFlagB() { return sheetFlag(-1, FlagB) == 1; }
bool TCellSheet::GetControlFlag() { return control().ControlFlag; }
int TCellSheet::GetLeftCol() { return book().sheet(book().currentSheet()).leftCol(); }

bool TCellSheet::IsModified()
{
    // An edit still open in the grid is committed first, so text typed but not yet confirmed
    // counts as a change.
    FlushEdit();
    return book().isModified();
}

int TCellSheet::GetSheetCount() { return book().sheetCount(); }
int TCellSheet::GetTopRow() { return book().sheet(book().currentSheet()).topRow(); }
void TCellSheet::SetManualCalc(bool Value) { control().setCalcManaually(Value); }

void TCellSheet::SetCurCol(int Col)
{
    // The row stays that of the current cell; -1 addresses the current sheet. SetCurRow below
    // keeps the column in the same way.
    book().setCurrentCell(-1, Col, GetCurRow());
}

void TCellSheet::SetCurSheetFlagA(bool Value) { book().setSheetFlag(book().currentSheet(), FlagA, Value); }

void TCellSheet::SetCurRow(int Row)
{
    book().setCurrentCell(-1, GetCurCol(), Row);
}

void TCellSheet::SetCurSheet(int Sheet) { book().setCurrentSheet(Sheet); }
void TCellSheet::SetCurSheetFlagB(bool Value) { book().setSheetFlag(book().currentSheet(), FlagB, Value); }
void TCellSheet::InitControlFlag(bool Value) { control().ControlFlag = Value; }

void TCellSheet::SetLeftCol(int Value)
{
    cell::Workbook &wb = book();
    // Scrolling keeps the other axis: the current top row is passed back unchanged with the new
    // left column, and SetTopRow does the reverse.
    wb.setTopLeft(-1, wb.sheet(wb.currentSheet()).topRow(), Value);
}

void TCellSheet::SetModified(bool Value) { book().setModified(Value); }

void TCellSheet::SetTopRow(int Value)
{
    cell::Workbook &wb = book();
    wb.setTopLeft(-1, Value, wb.sheet(wb.currentSheet()).leftCol());
}

void TCellSheet::SetReadOnlyCellColor(int Color) { control().RdonlyCellColor = Color; }
int TCellSheet::GetReadOnlyCellColor() { return control().RdonlyCellColor; }
QString TCellSheet::GetFileName() { return book().fileName(); }
int TCellSheet::FindSheet(const QString &SheetLabel) { return book().findSheet(SheetLabel); }

int TCellSheet::NamedCommand(const QString &Name, int A, int B)
{
    // Without a view nothing runs and 0 is returned.
    if (CellUiBackend *ui = uiBackend())
        return ui->namedCommand(*CellControl, Name, A, B);
    return 0;
}

QString TCellSheet::GetRangeText(int Col1, int Row1, int Col2, int Row2)
{
    // A static call of the workbook class that touches no workbook, so it works even when no
    // control is bound.
    return cell::Workbook::rangeReference(Col1, Row1, Col2, Row2);
}

void TCellSheet::AddColOutline(int Col1, int Col2) { book().addColOutline(-1, Col1, Col2); }
void TCellSheet::RemoveColOutline(int Col1, int Col2) { book().removeColOutline(-1, Col1, Col2); }
void TCellSheet::AddRowOutline(int Row1, int Row2) { book().addRowOutline(-1, Row1, Row2); }
void TCellSheet::RemoveRowOutline(int Row1, int Row2) { book().removeRowOutline(-1, Row1, Row2); }
void TCellSheet::ClearOutlines() { book().clearOutlines(-1); }

// ---------------------------------------------------------------------------
// Formulas

double TCellSheet::EvalNumber(const QString &Expr, int Col, int Row, int Sheet, int &ResultType)
{
    // The whole expression is evaluated once; ResultType tells the caller whether the number or
    // the text is the meaningful part, and EvaluateAllFormulas reads 0 as an error and 1 as text.
    const cell::EvalResult r = book().evaluate(Expr, Col, Row, Sheet);
    ResultType = r.type;
    return r.number;
}

QString TCellSheet::EvalText(const QString &Expr, int Col, int Row, int Sheet, int &ResultType)
{
    const cell::EvalResult r = book().evaluate(Expr, Col, Row, Sheet);
    ResultType = r.type;
    return r.text;
}

void TCellSheet::RecalcAll() { book().recalcAll(); }
void TCellSheet::RecalcSheet(int Sheet) { book().recalcSheet(Sheet); }

void TCellSheet::SetCellDecimals(int Col, int Row, int Sheet, int Decimals)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [Decimals](cell::CellFormat &f) { f.decimals = Decimals; });
}

void TCellSheet::EvaluateAllFormulas(int Passes)
{
    cell::Workbook &wb = book();
    // Passes repeats the whole sweep over all sheets; 0 or fewer passes change nothing.
    for (int pass = 0; pass < Passes; ++pass) {
        for (int s = 0; s < wb.sheetCount(); ++s) {
            // The formula cells of the sheet, columns outer and rows inner.
            std::vector<std::pair<int, int>> cells;
            const int cols = wb.colCount(s);
            const int rows = wb.rowCount(s);
            wb.sheet(s).forEachCell([&](int c, int r, const cell::Cell &cl) {
                // Only cells with a formula and with a column below colCount and a row below
                // rowCount are collected.
                if (!cl.formula.isEmpty() && c < cols && r < rows)
                    cells.emplace_back(c, r);
            });
            // Sorting the (column, row) pairs fixes the order, column by column and row by row
            // within a column, whatever order forEachCell visits in: (2, 5) comes before (3, 1).
            std::sort(cells.begin(), cells.end());
            for (const auto &[c, r] : cells) {
                // The formula is read again through the workbook for each cell, and a cell whose
                // formula comes back empty is skipped.
                const QString formula = wb.formula(c, r, s);
                if (formula.isEmpty())
                    continue;
                int type = 0;
                // Every formula is evaluated as a number first; the result type then decides which
                // of the three writes follows.
                const double v = EvalNumber(formula, c, r, s, type);
                // The results are written as the formula cells' calculated
                // values (ordinary write = with an undo record, direct =
                // without): the formula stays, and in automatic mode the
                // value is not recalculated away at the next read.
                if (type == 0) {
                    wb.setCalculatedText(c, r, s, QStringLiteral("错误"), false);
                } else if (type == 1) {
                    // A text result is evaluated a second time as text, since EvalNumber hands
                    // back only the number.
                    wb.setCalculatedText(c, r, s, EvalText(formula, c, r, s, type), false);
                } else {
                    // Round away the noise of binary fractions below 1E-8 at
                    // four decimals; keep other values unchanged.
                    const double m = v * 10000.0;
                    const double q = std::round(m);
                    // v = 0.30000000000000004 gives m ≈ 3000.0000000000005 and q = 3000, a
                    // difference far below 1e-8 after dividing by 10000, so 0.3 is stored; v =
                    // 1.23456 gives m = 12345.6 and q = 12346, a difference of 0.00004, so v is
                    // stored as computed.
                    if (std::fabs(m - q) / 10000.0 <= 1e-8)
                        wb.setCalculatedDouble(c, r, s, q / 10000.0, false);
                    else
                        wb.setCalculatedDouble(c, r, s, v, true);
                }
            }
        }
    }
}

void TCellSheet::InsertSumFormulas(int Col1, int Row1, int Col2, int Row2, int Direction)
{
    // The formulas always go to the current sheet.
    const int s = GetCurSheet();
    // Builds "SUM(" + first cell + ":" + last cell + ")" from the workbook's own cell references.
    auto sum = [](int c1, int r1, int c2, int r2) {
        return QStringLiteral("SUM(") + cell::Workbook::cellReference(c1, r1) + QLatin1Char(':')
               + cell::Workbook::cellReference(c2, r2) + QLatin1Char(')');
    };
    // Directions 1 and 2 need at least two columns, 3 and 4 two rows, 5 both; 1, 2 and 5 warn,
    // while a one-row rectangle for 3 or 4 returns without a word.
    if ((Direction == 1 || Direction == 2) && Col1 == Col2) {
        ui::prompter().warning(QStringLiteral("请选择两列以上的矩形区域"), kInfoCaption);
        return;
    }
    if ((Direction == 3 || Direction == 4) && Row1 == Row2)
        return;
    if (Direction == 5 && (Row1 == Row2 || Col1 == Col2)) {
        ui::prompter().warning(QStringLiteral("请选择两行两列以上的矩形区域"), kInfoCaption);
        return;
    }
    // An unknown direction returns after the checks above, before an undo step is opened.
    if (Direction < 1 || Direction > 5)
        return;
    UndoStep step(book(), "Sum formulas");
    switch (Direction) {
    case 1:
    case 2:
        // Direction 1 puts each row's total in the first column over the columns to its right, 2
        // in the last column over the columns to its left: columns 2 to 6 with direction 2 give
        // column 6 the sum of columns 2 to 5.
        for (int r = Row1; r <= Row2; ++r) {
            if (Direction == 1)
                SetFormula(Col1, r, s, sum(Col1 + 1, r, Col2, r));
            else
                SetFormula(Col2, r, s, sum(Col1, r, Col2 - 1, r));
        }
        break;
    case 3:
    case 4:
        // The same down the columns: 3 puts the total in the first row over the rows below it, 4
        // in the last row over the rows above it.
        for (int c = Col1; c <= Col2; ++c) {
            if (Direction == 3)
                SetFormula(c, Row1, s, sum(c, Row1 + 1, c, Row2));
            else
                SetFormula(c, Row2, s, sum(c, Row1, c, Row2 - 1));
        }
        break;
    default:
        // Direction 5 writes the last column's row totals, then the last row's column totals; both
        // loops reach the corner cell, which the final formula overwrites with the sum of the
        // whole inner block.
        for (int r = Row1; r <= Row2; ++r)
            SetFormula(Col2, r, s, sum(Col1, r, Col2 - 1, r));
        for (int c = Col1; c <= Col2; ++c)
            SetFormula(c, Row2, s, sum(c, Row1, c, Row2 - 1));
        SetFormula(Col2, Row2, s, sum(Col1, Row1, Col2 - 1, Row2 - 1));
        break;
    }
    // The view is refreshed once, after every formula of the operation is in place.
    Refresh();
}

// ---------------------------------------------------------------------------
// Dialogs and commands of the control

#define WITH_UI(call)                                                                              \
    do {                                                                                           \
        if (CellUiBackend *ui = uiBackend())                                                       \
            ui->call;                                                                              \
    } while (false)

// Each of these forwards to the view when one is installed and does nothing without one; FlushEdit
// too, so without a view IsModified and SaveFile commit no open edit.
void TCellSheet::CellFormatDialog() { WITH_UI(cellFormatDialog(*CellControl)); }
void TCellSheet::SerialFill() { WITH_UI(serialFillDialog(*CellControl)); }
void TCellSheet::FindDialog() { WITH_UI(findDialog(*CellControl)); }
void TCellSheet::FormatBrush() { WITH_UI(formatBrush(*CellControl)); }
void TCellSheet::EditFormula(int Col, int Row) { WITH_UI(editFormula(*CellControl, Col, Row)); }
void TCellSheet::InsertPicture() { WITH_UI(insertPicture(*CellControl)); }
void TCellSheet::InsertBarcode() { WITH_UI(insertBarcode(*CellControl)); }
void TCellSheet::ControlCommandA() { WITH_UI(controlCommandA(*CellControl)); }
void TCellSheet::CellCommandB(int A, int B) { WITH_UI(cellCommandB(*CellControl, A, B)); }
void TCellSheet::CancelSelection() { WITH_UI(cancelSelection(*CellControl)); }
void TCellSheet::ClearDocumentState() { WITH_UI(clearDocumentState(*CellControl)); }
void TCellSheet::FlushEdit() { WITH_UI(flushEdit(*CellControl)); }
void TCellSheet::Refresh() { WITH_UI(refresh(*CellControl)); }
void TCellSheet::ReDraw() { WITH_UI(redraw(*CellControl)); }

// Without a view these three report 0.
int TCellSheet::InsertHyperlink()
{
    CellUiBackend *ui = uiBackend();
    return ui ? ui->insertHyperlink(*CellControl) : 0;
}

int TCellSheet::SortSheetsDialog()
{
    CellUiBackend *ui = uiBackend();
    return ui ? ui->sortSheetsDialog(*CellControl) : 0;
}

int TCellSheet::ChartWizard()
{
    CellUiBackend *ui = uiBackend();
    return ui ? ui->chartWizard(*CellControl) : 0;
}

void TCellSheet::ClearSelectionContent(int What)
{
    cell::Workbook &wb = book();
    // What is passed straight on as the kind of clear, applied to the current sheet's selection.
    wb.clearRange(-1, wb.selection(-1), What);
}

// The range command of the control: clears kind F of the rectangle
// (A, B)..(C, D) of sheet E (1 contents, 2 formulas, 32 everything).
void TCellSheet::RangeCommand(int A, int B, int C, int D, int E, int F)
{
    book().clearRange(E, cell::cellRect(A, B, C, D), F);
}

void TCellSheet::ClearBorderLines(int Sheet, int Col1, int Row1, int Col2, int Row2, int LineKind)
{
    book().clearBorderLines(Sheet, cell::cellRect(Col1, Row1, Col2, Row2), LineKind);
}

void TCellSheet::DrawLines(int Sheet, int Col1, int Row1, int Col2, int Row2, int Kind, int Style,
                           int Color)
{
    book().drawLines(Sheet, cell::cellRect(Col1, Row1, Col2, Row2), Kind, Style, Color);
}

void TCellSheet::FillSelection(int FillKind)
{
    cell::Workbook &wb = book();
    wb.fill(-1, wb.selection(-1), FillKind);
}

// Copies the formulas of the selection's first row down over the selection,
// references shifted row by row.
void TCellSheet::FillFormulaSeries()
{
    cell::Workbook &wb = book();
    // The same as FillSelection with cell::FillDown.
    wb.fill(-1, wb.selection(-1), cell::FillDown);
}

void TCellSheet::SortSelection(int Ascending)
{
    cell::Workbook &wb = book();
    const QRect sel = wb.selection(-1);
    const bool ascending = Ascending != 0;
    // A single row of two or more columns is sorted with its top row as the key, a single column
    // of two or more rows with its left column; a block or a single cell goes to the view's sort
    // dialog, and without a view nothing happens.
    if (sel.height() == 1 && sel.width() > 1) {
        wb.sortRange(-1, sel, ascending, sel.top(), true);
    } else if (sel.width() == 1 && sel.height() > 1) {
        wb.sortRange(-1, sel, ascending, sel.left(), false);
    } else if (CellUiBackend *ui = uiBackend()) {
        ui->sortDialog(*CellControl);
    }
}

// ---------------------------------------------------------------------------
// Clipboard

void TCellSheet::CopyRange(int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    const QRect r = cell::cellRect(Col1, Row1, Col2, Row2);
    cell::Clipboard::instance().copy(wb, wb.currentSheet(), r);
    // PasteSource keeps the copied rectangle; it is what OnPasteBefore receives at the next paste.
    PasteSource = r;
}

// The user's copy: on the system clipboard too, for other programs.
void TCellSheet::Copy()
{
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    GetSelectRange(c1, r1, c2, r2);
    CopyRange(c1, r1, c2, r2);
    // publish puts the copy on the system clipboard as well; CopyRange alone keeps it inside the
    // program.
    cell::Clipboard::instance().publish();
}

void TCellSheet::CutRange(int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    const QRect r = cell::cellRect(Col1, Row1, Col2, Row2);
    cell::Clipboard::instance().cut(wb, wb.currentSheet(), r);
    PasteSource = r;
}

void TCellSheet::Cut()
{
    cell::Workbook &wb = book();
    // Cut takes the selection directly and publishes it; unlike CutRange it leaves PasteSource as
    // it was.
    cell::Clipboard::instance().cut(wb, wb.currentSheet(), wb.selection(-1));
    cell::Clipboard::instance().publish();
}

void TCellSheet::SetTextEntryCheck(TTextEntryCheck Check)
{
    // An empty Check clears the workbook's check by handing it an empty one; otherwise the check
    // is moved in.
    if (!Check) {
        book().setTextEntryCheck({});
        return;
    }
    book().setTextEntryCheck(std::move(Check));
}

void TCellSheet::pasteFrom(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode, bool System)
{
    cell::Workbook &wb = book();
    // A refusing OnPasteBefore stops the paste before anything changes; the handler sees the
    // rectangle of the last CopyRange or CutRange.
    if (!allowedBy(OnPasteBefore, sender(), PasteSource, GetCurSheet()))
        return;
    // The control's ExtendPaste property is set to 1 for every paste that gets past the
    // before-event, and nothing here sets it back.
    CellControl->ExtendPaste = 1;
    cell::PasteOptions options;
    options.kind = PasteKind;
    options.pasteBlanks = PasteEmpty != 0;
    options.sizeMode = SizeMode;
    // The clipboard reports a refusal through this string; a non-empty one is shown as a warning
    // and OnPasteAfter is then not fired.
    QString refusal;
    options.refusal = &refusal;
    cell::Clipboard &clipboard = cell::Clipboard::instance();
    // System chooses the system clipboard over the program's own copy; both paste at (Col, Row) of
    // the current sheet and receive the selection.
    if (System)
        clipboard.pasteFromSystem(wb, wb.currentSheet(), Col, Row, options, wb.selection(-1));
    else
        clipboard.paste(wb, wb.currentSheet(), Col, Row, options, wb.selection(-1));
    if (!refusal.isEmpty()) {
        ui::prompter().warning(refusal, kInfoCaption);
        return;
    }
    if (OnPasteAfter)
        OnPasteAfter(sender(), Col, Row, GetCurSheet());
}

void TCellSheet::PasteCells(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode)
{
    pasteFrom(Col, Row, PasteKind, PasteEmpty, SizeMode, false);
}

void TCellSheet::PasteFromClipboard(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode)
{
    pasteFrom(Col, Row, PasteKind, PasteEmpty, SizeMode, true);
}

void TCellSheet::Paste()
{
    // The user's paste reads the system clipboard at the current cell with cell::PasteAll, blank
    // cells included (PasteEmpty 1) and SizeMode 0.
    PasteFromClipboard(GetCurCol(), GetCurRow(), cell::PasteAll, 1, 0);
}

// ---------------------------------------------------------------------------
// Names

bool TCellSheet::SetDefinedValue(const QString &Name, const QString &Value)
{
    return book().setDefinedValue(Name, Value);
}

bool TCellSheet::GetDefinedValue(const QString &Name, QString &Value)
{
    // Value is left as it was when the name is not defined.
    const std::optional<QString> v = book().definedValue(Name);
    if (!v)
        return false;
    Value = *v;
    return true;
}

bool TCellSheet::GetNameRange(const QString &Name, int &Col1, int &Row1, int &Col2, int &Row2)
{
    cell::Workbook &wb = book();
    const int i = wb.findName(Name);
    // The outputs are written only when the name exists; right() and bottom() give the last column
    // and row inclusive.
    if (i < 0)
        return false;
    const QRect r = wb.nameAt(i).range;
    Col1 = r.left();
    Row1 = r.top();
    Col2 = r.right();
    Row2 = r.bottom();
    return true;
}

int TCellSheet::FindName(const QString &Name) { return book().findName(Name); }

void TCellSheet::DeleteName(const QString &Name)
{
    const int i = FindName(Name);
    // An unknown name is ignored.
    if (i >= 0)
        DeleteNameAt(i);
}

void TCellSheet::DeleteNameAt(int Index)
{
    cell::Workbook &wb = book();
    // An index outside 0 to nameCount - 1 is ignored.
    if (Index >= 0 && Index < wb.nameCount())
        wb.deleteName(Index);
}

int TCellSheet::GetNameCount() { return book().nameCount(); }

// ---------------------------------------------------------------------------
// Structural changes, with their events.  A change the workbook refuses
// (out of range, the last sheet) fires no after-event.

void TCellSheet::InsertRow(int StartRow, int Count, int Sheet, bool ClearNotes)
{
    // A count of 0 or less does nothing at all, not even OnInsertRowBefore; the other structural
    // methods leave such checks to the workbook.
    if (Count <= 0)
        return;
    cell::Workbook &wb = book();
    if (!allowedBy(OnInsertRowBefore, sender(), StartRow))
        return;
    // Whether the rows are appended is judged before the insert: StartRow equal to the row count
    // means after the last row.
    const bool append = StartRow == GetRowCount(Sheet);
    {
        UndoStep step(wb, "Insert rows");
        // The undo step closes at the end of this block, before OnInsertRowAfter runs, so whatever
        // the handler changes is an undo entry of its own.
        if (!wb.insertRows(StartRow, Count, Sheet))
            return;
        // Appended rows take the height of the row above: inserting at 20 on a 20-row sheet gives
        // every new row the height of row 19, up to the new last row.
        if (append && StartRow > 0) {
            const int height = wb.rowHeight(StartRow - 1, Sheet);
            const int last = GetRowCount(Sheet) - 1;
            for (int r = StartRow; r <= last; ++r)
                wb.setRowHeight(r, Sheet, height);
        }
        if (ClearNotes) {
            // A negative Sheet becomes -1 so that GetColCount takes the current sheet; notes on
            // the new rows are cleared from column 1 to the last column, and only cells that carry
            // one are written.
            const int cols = GetColCount(Sheet < 0 ? -1 : Sheet);
            for (int r = StartRow; r < StartRow + Count; ++r)
                for (int c = 1; c < cols; ++c)
                    if (!wb.note(c, r, Sheet).isEmpty())
                        wb.setNote(c, r, Sheet, QString());
        }
    }
    // Sheet is passed on as given, -1 included.
    if (OnInsertRowAfter)
        OnInsertRowAfter(sender(), StartRow, Sheet, Count);
}

void TCellSheet::DeleteRow(int StartRow, int Count, int Sheet)
{
    cell::Workbook &wb = book();
    if (!allowedBy(OnDeleteRowBefore, sender(), StartRow))
        return;
    if (!wb.deleteRows(StartRow, Count, Sheet))
        return;
    if (OnDeleteRowAfter)
        OnDeleteRowAfter(sender(), StartRow, Sheet, Count);
}

void TCellSheet::InsertCol(int StartCol, int Count, int Sheet)
{
    cell::Workbook &wb = book();
    if (!allowedBy(OnInsertColBefore, sender(), StartCol))
        return;
    if (!wb.insertCols(StartCol, Count, Sheet))
        return;
    if (OnInsertColAfter)
        OnInsertColAfter(sender(), StartCol, Sheet, Count);
}

void TCellSheet::DeleteCol(int StartCol, int Count, int Sheet)
{
    cell::Workbook &wb = book();
    if (!allowedBy(OnDeleteColBefore, sender(), StartCol))
        return;
    if (!wb.deleteCols(StartCol, Count, Sheet))
        return;
    if (OnDeleteColAfter)
        OnDeleteColAfter(sender(), StartCol, Count);
}

void TCellSheet::InsertSheet(int StartSheet, int Count)
{
    cell::Workbook &wb = book();
    if (!allowedBy(OnInsertSheetBefore, sender(), StartSheet))
        return;
    if (!wb.insertSheets(StartSheet, Count))
        return;
    if (OnInsertSheetAfter)
        OnInsertSheetAfter(sender(), StartSheet, Count);
}

void TCellSheet::DeleteSheet(int StartSheet, int Count)
{
    cell::Workbook &wb = book();
    if (!allowedBy(OnDeleteSheetBefore, sender(), StartSheet))
        return;
    if (!wb.deleteSheets(StartSheet, Count))
        return;
    if (OnDeleteSheetAfter)
        OnDeleteSheetAfter(sender(), StartSheet, Count);
}

void TCellSheet::RenameSheet(int Sheet, const QString &NewLabel)
{
    cell::Workbook &wb = book();
    if (!allowedBy(OnSheetLabelChangeBefore, sender(), NewLabel, Sheet))
        return;
    // setSheetLabel gives no answer here, so the after-event fires whenever the before-event
    // allowed the rename.
    wb.setSheetLabel(Sheet, NewLabel);
    if (OnSheetLabelChangeAfter)
        OnSheetLabelChangeAfter(sender(), NewLabel, Sheet);
}

void TCellSheet::CellCommandA(int Target, int Source)
{
    book().copySheetContent(Target, Source);
}

// ---------------------------------------------------------------------------
// Cells

int TCellSheet::GetCellBackColor(int Col, int Row, int Sheet)
{
    return book().format(Col, Row, Sheet).backColor;
}

void TCellSheet::GetCellBorders(int Sheet, int Col, int Row, TCellBorders &Borders)
{
    const cell::CellFormat &f = book().format(Col, Row, Sheet);
    // Each of the four sides gives its style in [side][0] and its colour in [side][1].
    for (int side = 0; side < 4; ++side) {
        Borders[side][0] = f.borders[side].style;
        Borders[side][1] = f.borders[side].color;
    }
}

int TCellSheet::GetCellType(int Sheet, int Col, int Row)
{
    return int(book().cellType(Col, Row, Sheet));
}

int TCellSheet::GetCellFormatType(int Sheet, int Col, int Row)
{
    return book().format(Col, Row, Sheet).formatType;
}

void TCellSheet::SetCellFormatType(int Sheet, int Col, int Row, int FormatType)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [FormatType](cell::CellFormat &f) { f.formatType = FormatType; });
}

QString TCellSheet::GetCellNote(int Sheet, int Col, int Row) { return book().note(Col, Row, Sheet); }
QString TCellSheet::GetCellText(int Col, int Row, int Sheet) { return book().cellText(Col, Row, Sheet); }

int TCellSheet::GetCellTextColor(int Col, int Row, int Sheet)
{
    return book().format(Col, Row, Sheet).textColor;
}

int TCellSheet::GetColCount(int Sheet)
{
    // Only -1 means the current sheet here, while GetRowCount below takes any negative value.
    return book().colCount(Sheet == -1 ? GetCurSheet() : Sheet);
}

int TCellSheet::GetRowCount(int Sheet)
{
    return book().rowCount(Sheet < 0 ? GetCurSheet() : Sheet);
}

int TCellSheet::GetColWidth(int Col, int Sheet) { return book().colWidth(Col, Sheet); }
int TCellSheet::GetRowHeight(int Row, int Sheet) { return book().rowHeight(Row, Sheet); }

int TCellSheet::GetPairValueA(int &A, int &B)
{
    // Both stored values are copied out; GetPairValueA returns the first, TestPairValueB whether
    // the first is 0, and CheckPairFlag compares both.
    A = control().PairValue[0];
    B = control().PairValue[1];
    return A;
}

bool TCellSheet::TestPairValueB(int &A, int &B)
{
    A = control().PairValue[0];
    B = control().PairValue[1];
    return A == 0;
}

bool TCellSheet::CheckPairFlag(int A, int B)
{
    const TCell5 &c = control();
    return c.PairValue[0] == A && c.PairValue[1] == B;
}

int TCellSheet::GetIndexedValue(int A)
{
    const TCell5 &c = control();
    // An index outside 0 to 7 reads as 0 instead of reaching the eight-element array.
    if (A < 0 || A >= int(c.IndexedValues.size()))
        return 0;
    return c.IndexedValues[A];
}

void TCellSheet::SetTextOption(const QString &Value) { control().TextOption = Value; }

int TCellSheet::GetFrozenCols(int &First, int &Last)
{
    const cell::Sheet &sh = book().sheet(GetCurSheet());
    First = sh.frozenColFirst();
    Last = sh.frozenColLast();
    // First and Last are written in every case; 1 is returned when Last is 0 or more.
    // GetFrozenRows works the same way on rows.
    return Last >= 0 ? 1 : 0;
}

int TCellSheet::GetFrozenRows(int &First, int &Last)
{
    const cell::Sheet &sh = book().sheet(GetCurSheet());
    First = sh.frozenRowFirst();
    Last = sh.frozenRowLast();
    return Last >= 0 ? 1 : 0;
}

void TCellSheet::FreezeCols(int First, int Last) { book().setFrozenCols(-1, First, Last); }
void TCellSheet::FreezeRows(int First, int Last) { book().setFrozenRows(-1, First, Last); }

int TCellSheet::GetFontIndex(const QString &FontName) { return book().fontIndex(FontName); }
QString TCellSheet::GetFontName(int Index) { return book().fontName(Index); }
QString TCellSheet::GetFormula(int Col, int Row, int Sheet) { return book().formula(Col, Row, Sheet); }

int TCellSheet::IsGridLineVisible(int Sheet)
{
    cell::Workbook &wb = book();
    // A negative Sheet means the current sheet, as in GetSheetFactor below.
    return wb.sheet(Sheet < 0 ? wb.currentSheet() : Sheet).gridLinesVisible() ? 1 : 0;
}

int TCellSheet::GetVertPageBreak(int Col) { return HasVertPageBreak(Col) ? 1 : 0; }
int TCellSheet::GetHorzPageBreak(int Row) { return HasHorzPageBreak(Row) ? 1 : 0; }

bool TCellSheet::HasHorzPageBreak(int Row)
{
    return book().sheet(GetCurSheet()).hasHorzPageBreak(Row);
}

bool TCellSheet::HasVertPageBreak(int Col)
{
    return book().sheet(GetCurSheet()).hasVertPageBreak(Col);
}

void TCellSheet::SetVertPageBreak(int Col, bool Value) { book().setVertPageBreak(-1, Col, Value); }
void TCellSheet::SetHorzPageBreak(int Row, bool Value) { book().setHorzPageBreak(-1, Row, Value); }

bool TCellSheet::GetSheetFlagA(int Sheet) { return sheetFlag(Sheet, FlagA) == 1; }
bool TCellSheet::GetSheetFlagB(int Sheet) { return sheetFlag(Sheet, FlagB) == 1; }
bool TCellSheet::GetSheetFlagC(int Sheet) { return sheetFlag(Sheet, FlagC) == 1; }
void TCellSheet::SetSheetFlagA(bool Value, int Sheet) { book().setSheetFlag(Sheet, FlagA, Value); }
void TCellSheet::SetSheetFlagB(bool Value, int Sheet) { book().setSheetFlag(Sheet, FlagB, Value); }
void TCellSheet::SetSheetFlagC(bool Value, int Sheet) { book().setSheetFlag(Sheet, FlagC, Value); }
void TCellSheet::SetSheetFlagD(bool Value, int Sheet) { book().setSheetFlag(Sheet, FlagD, Value); }
void TCellSheet::SetSheetFlagE(bool Value, int Sheet) { book().setSheetFlag(Sheet, FlagE, Value); }
// The same as SetSheetFlagC with the arguments the other way round and any non-zero Value counting
// as set.
void TCellSheet::SetSheetFlagCAlt(int Sheet, int Value) { book().setSheetFlag(Sheet, FlagC, Value != 0); }

int TCellSheet::ArePageBreaksVisible() { return book().pageBreaksVisible() ? 1 : 0; }
void TCellSheet::SetPageBreaksVisible(bool Visible) { book().setPageBreaksVisible(Visible); }
void TCellSheet::SetGridLineVisible(int Sheet, bool Visible) { book().setGridLinesVisible(Sheet, Visible); }

double TCellSheet::GetSheetFactor(int Sheet)
{
    cell::Workbook &wb = book();
    return wb.sheet(Sheet < 0 ? wb.currentSheet() : Sheet).zoom();
}

void TCellSheet::SetZoom(int Sheet, double Scale) { book().setZoom(Sheet, Scale); }

void TCellSheet::GetSelectRange(int &Col1, int &Row1, int &Col2, int &Row2)
{
    // The corners of the current sheet's selection, inclusive: a one-cell selection gives Col1 ==
    // Col2 and Row1 == Row2.
    const QRect r = book().selection(-1);
    Col1 = r.left();
    Row1 = r.top();
    Col2 = r.right();
    Row2 = r.bottom();
}

void TCellSheet::SelectRange(int Col1, int Row1, int Col2, int Row2)
{
    book().setSelection(-1, cell::cellRect(Col1, Row1, Col2, Row2));
}

void TCellSheet::MoveToCell(int Col, int Row) { book().setCurrentCell(-1, Col, Row); }

QString TCellSheet::GetSheetLabel(int Sheet) { return book().sheetLabel(Sheet); }

void TCellSheet::SetCellBackColor(int Col, int Row, int Sheet, int ColorIndex)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [ColorIndex](cell::CellFormat &f) { f.backColor = ColorIndex; });
}

void TCellSheet::SetCellTextColor(int Col, int Row, int Sheet, int ColorIndex)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [ColorIndex](cell::CellFormat &f) { f.textColor = ColorIndex; });
}

void TCellSheet::SetCellProtection(int Sheet, int Col, int Row, int Value)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [Value](cell::CellFormat &f) { f.protection = Value; });
}

int TCellSheet::GetCellProtection(int Sheet, int Col, int Row)
{
    return book().format(Col, Row, Sheet).protection;
}

void TCellSheet::SetCellHideZero(int Col, int Row, int Sheet, int Value)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [Value](cell::CellFormat &f) { f.hideZero = Value; });
}

int TCellSheet::GetCellHideZero(int Col, int Row, int Sheet)
{
    return book().format(Col, Row, Sheet).hideZero;
}

void TCellSheet::SetCellAttribute(int Col, int Row, int Sheet, int Value)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [Value](cell::CellFormat &f) { f.extra[3] = Value; });
}

void TCellSheet::SetCellNote(int Sheet, int Col, int Row, const QString &Note)
{
    book().setNote(Col, Row, Sheet, Note);
}

void TCellSheet::SetCellText(int Col, int Row, int Sheet, const QString &Text, bool Direct,
                             bool AsText)
{
    // The text format is set before the text is stored, so it is already in place when the
    // workbook takes the text; both happen as separate changes.
    if (AsText)
        SetCellFormatType(Sheet, Col, Row, cell::FormatText);
    book().setCellText(Col, Row, Sheet, Text, Direct);
}

void TCellSheet::SetCellDouble(int Col, int Row, int Sheet, double Value, bool Direct)
{
    book().setCellDouble(Col, Row, Sheet, Value, Direct);
}

void TCellSheet::SetCellNumberFormat(int Col, int Row, int Sheet, const QString &FormatText,
                                     bool Direct)
{
    UndoStep step(book(), "Number format");
    SetCellFormatType(Sheet, Col, Row, cell::FormatFixed);
    // The format text itself is not stored: one undo step sets a fixed format type and the
    // decimals it implies, with a negative count taken as 0, and then sets the cell's value to 0.
    const int decimals = CountFormatDecimals(FormatText);
    // A format without decimals ("0", "#") shows none.
    SetCellDecimals(Col, Row, Sheet, decimals < 0 ? 0 : decimals);
    SetCellDouble(Col, Row, Sheet, 0.0, Direct);
}

void TCellSheet::SetRangeDoubles(int Sheet, int Col1, int Row1, int Col2, int Row2, const QList<double> &Values,
                                 bool Direct)
{
    const int width = Col2 - Col1 + 1;
    // A 3-column, 2-row rectangle needs at least 6 values; with fewer, or with an empty or
    // inverted rectangle, nothing is written.
    if (width <= 0 || Row2 < Row1 || Values.size() < qsizetype(width) * (Row2 - Row1 + 1))
        return;
    book().setRangeDoubles(Sheet, cell::cellRect(Col1, Row1, Col2, Row2), Values.constData(), Direct);
}

double TCellSheet::GetCellDouble(int Col, int Row, int Sheet) { return book().cellDouble(Col, Row, Sheet); }
bool TCellSheet::HasFormula(int Col, int Row, int Sheet) { return book().hasFormula(Col, Row, Sheet); }

int TCellSheet::SetFormula(int Col, int Row, int Sheet, const QString &Formula)
{
    // The workbook's answer comes back as 1 or 0.
    return book().setFormula(Col, Row, Sheet, Formula) ? 1 : 0;
}

void TCellSheet::SetCellControl(int Col, int Row, int Sheet, const QString &Text, int Kind)
{
    book().setCellControl(Col, Row, Sheet, Text, Kind);
}

int TCellSheet::GetCellImage(int Col, int Row, int Sheet) { return book().cellImage(Col, Row, Sheet); }
int TCellSheet::AddImage(const QString &FileName) { return book().addImage(FileName); }

bool TCellSheet::SetCellImage(int Col, int Row, int Sheet, int ImageIndex, int P5, int P6, int P7)
{
    book().setCellImage(Col, Row, Sheet, ImageIndex, P5, P6, P7);
    return true;
}

bool TCellSheet::SetCellImageFile(int Col, int Row, int Sheet, const QString &FileName, int P5,
                                  int P6, int P7)
{
    const int index = AddImage(FileName);
    // An unreadable picture leaves the cell as it is.
    if (index >= 0)
        SetCellImage(Col, Row, Sheet, index, P5, P6, P7);
    return true;
}

// ---------------------------------------------------------------------------
// Cell attributes

void TCellSheet::ReadCellInfo(int Sheet, int Col, int Row, int Flags, TCellInfo &Info)
{
    namespace A = CellInfoAttr;
    cell::Workbook &wb = book();
    // The All bit selects every attribute; otherwise only the fields whose bit is set are written,
    // and the rest of Info keeps what the caller put there.
    const bool all = (Flags & A::All) != 0;
    auto want = [&](int bit) { return all || (Flags & bit) != 0; };
    const cell::CellFormat &f = wb.format(Col, Row, Sheet);

    if (want(A::CellType))
        Info.CellType = int(wb.cellType(Col, Row, Sheet));
    if (want(A::CellAlign))
        Info.CellAlign = f.align;
    if (want(A::TextLayout))
        Info.TextLayout = f.textLayout;
    if (want(A::FormatType))
        Info.FormatType = f.formatType;
    if (want(A::Decimals))
        Info.Decimals = f.decimals;
    if (want(A::HideZero))
        Info.HideZero = f.hideZero;
    // The nine extra attributes are matched to their bits by position: extra[i] of the format goes
    // to ExtraAttr(i + 1).
    int *extras[9] = {&Info.ExtraAttr1, &Info.ExtraAttr2, &Info.ExtraAttr3,
                      &Info.ExtraAttr4, &Info.ExtraAttr5, &Info.ExtraAttr6,
                      &Info.ExtraAttr7, &Info.ExtraAttr8, &Info.ExtraAttr9};
    const int extraBits[9] = {A::ExtraAttr1, A::ExtraAttr2, A::ExtraAttr3, A::ExtraAttr4, A::ExtraAttr5,
                              A::ExtraAttr6, A::ExtraAttr7, A::ExtraAttr8, A::ExtraAttr9};
    for (int i = 0; i < 9; ++i)
        if (want(extraBits[i]))
            *extras[i] = f.extra[i];
    if (want(A::TextColor))
        Info.TextColor = f.textColor;
    if (want(A::BackColor))
        Info.BackColor = f.backColor;
    if (want(A::FontIndex))
        Info.FontIndex = f.fontIndex;
    if (want(A::FontStyle))
        Info.FontStyle = f.fontStyle;
    // Carried as a QVariant: SetCellInfo writes a font size only from a valid one, so a record
    // read here can be written back unchanged.
    if (want(A::FontSize))
        Info.FontSize = QVariant::fromValue(f.fontSize);
    if (want(A::Protection))
        Info.Protection = f.protection;
    // A cell without a formula reads as an empty string.
    if (want(A::Formula))
        Info.Formula = wb.hasFormula(Col, Row, Sheet) ? wb.formula(Col, Row, Sheet) : QString();
    if (want(A::Text))
        Info.Text = wb.cellText(Col, Row, Sheet);
    if (want(A::Value))
        Info.Value = wb.cellDouble(Col, Row, Sheet);
    if (want(A::Borders))
        GetCellBorders(Sheet, Col, Row, Info.Borders);
    if (want(A::Note))
        Info.Note = wb.note(Col, Row, Sheet);
}

namespace {

// Writes the format attributes of a cell record that Flags select.
void applyFormatAttributes(cell::CellFormat &f, const TCellInfo &Info, int Flags)
{
    namespace A = CellInfoAttr;
    const bool all = (Flags & A::All) != 0;
    auto want = [&](int bit) { return all || (Flags & bit) != 0; };
    if (want(A::CellAlign))
        f.align = Info.CellAlign;
    if (want(A::TextLayout))
        f.textLayout = Info.TextLayout;
    if (want(A::FormatType))
        f.formatType = Info.FormatType;
    if (want(A::Decimals))
        f.decimals = Info.Decimals;
    if (want(A::HideZero))
        f.hideZero = Info.HideZero;
    const int extras[9] = {Info.ExtraAttr1, Info.ExtraAttr2, Info.ExtraAttr3,
                           Info.ExtraAttr4, Info.ExtraAttr5, Info.ExtraAttr6,
                           Info.ExtraAttr7, Info.ExtraAttr8, Info.ExtraAttr9};
    const int extraBits[9] = {A::ExtraAttr1, A::ExtraAttr2, A::ExtraAttr3,
                              A::ExtraAttr4, A::ExtraAttr5, A::ExtraAttr6,
                              A::ExtraAttr7, A::ExtraAttr8, A::ExtraAttr9};
    for (int i = 0; i < 9; ++i) {
        // The third extra attribute belongs to format type 2 only.
        if (i == 2 && Info.FormatType != 2)
            continue;
        // Info.FormatType decides this even when FormatType is not among the Flags, and even under
        // All: with any other format type the third extra attribute keeps its value.
        if (want(extraBits[i]))
            f.extra[i] = extras[i];
    }
    if (want(A::TextColor))
        f.textColor = Info.TextColor;
    if (want(A::BackColor))
        f.backColor = Info.BackColor;
    if (want(A::FontIndex))
        f.fontIndex = Info.FontIndex;
    if (want(A::FontStyle))
        f.fontStyle = Info.FontStyle;
    // An invalid FontSize leaves the size as it was even when its bit is set.
    if (want(A::FontSize) && Info.FontSize.isValid())
        f.fontSize = Info.FontSize.toFloat();
    if (want(A::Protection))
        f.protection = Info.Protection;
}

// The attribute bits kept in a cell's format ($2 .. $100000).
constexpr int kFormatBits = 0x1FFFFE;

} // namespace

void TCellSheet::SetCellInfo(int Sheet, int Col, int Row, const TCellInfo &Info, int Flags)
{
    namespace A = CellInfoAttr;
    cell::Workbook &wb = book();
    // The whole call is one undo step; the format attributes go in a single modifyFormat, then
    // formula, note, borders and text in that order.
    UndoStep step(wb, "Cell attributes");
    const bool all = (Flags & A::All) != 0;
    auto want = [&](int bit) { return all || (Flags & bit) != 0; };

    // The format attributes, $2 .. $100000, in one change.
    const int formatBits = 0x1FFFFE;
    if (all || (Flags & formatBits) != 0) {
        wb.modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row),
                        [&](cell::CellFormat &f) { applyFormatAttributes(f, Info, Flags); });
    }
    // An empty Formula never clears an existing formula.
    if (want(A::Formula) && !Info.Formula.isEmpty())
        wb.setFormula(Col, Row, Sheet, Info.Formula);
    if (want(A::Note))
        wb.setNote(Col, Row, Sheet, Info.Note);
    // Sides 0x10 selects all four sides; only the styles are written, by SetCellBorders.
    if (want(A::Borders))
        SetCellBorders(Sheet, Col, Row, Info.Borders, 0x10);
    // Text is written last and always with Direct true.
    if (want(A::Text))
        wb.setCellText(Col, Row, Sheet, Info.Text, true);
}

void TCellSheet::SetRangeCellInfo(int Sheet, int Col1, int Row1, int Col2, int Row2,
                                  const TCellInfo &Info, int Flags)
{
    if (Row2 < Row1 || Col2 < Col1)
        return;
    UndoStep step(book(), "Cell attributes");
    // Format attributes alone change the whole rectangle in one step.
    if ((Flags & CellInfoAttr::All) == 0 && (Flags & ~kFormatBits) == 0) {
        // Flags inside 0x1FFFFE with All unset take this single change over the whole rectangle:
        // Flags 0x6 does, while any bit outside the mask, or All, goes to the cell-by-cell loop
        // below.
        book().modifyFormat(Sheet, cell::cellRect(Col1, Row1, Col2, Row2),
                            [&](cell::CellFormat &f) { applyFormatAttributes(f, Info, Flags); });
        return;
    }
    // Each cell gets its own SetCellInfo, row by row, whose undo step opens inside the one above.
    for (int r = Row1; r <= Row2; ++r)
        for (int c = Col1; c <= Col2; ++c)
            SetCellInfo(Sheet, c, r, Info, Flags);
}

void TCellSheet::SetCellBorders(int Sheet, int Col, int Row, const TCellBorders &Borders, int Sides)
{
    book().modifyFormat(Sheet, cell::cellRect(Col, Row, Col, Row), [&](cell::CellFormat &f) {
        // With 0x10 every side is set; otherwise bits 0 to 3 select sides 0 to 3, so Sides 0x5
        // sets sides 0 and 2. Only the style is taken from Borders.
        for (int side = 0; side < 4; ++side)
            if ((Sides & 0x10) || (Sides & (1 << side)))
                f.borders[side].style = Borders[side][0];
    });
}

void TCellSheet::SetRangeBorders(int Sheet, int Col1, int Row1, int Col2, int Row2,
                                 const TCellBorders &Borders, int Sides)
{
    // One undo step around the per-cell changes, however large the rectangle.
    UndoStep step(book(), "Borders");
    for (int r = Row1; r <= Row2; ++r)
        for (int c = Col1; c <= Col2; ++c)
            SetCellBorders(Sheet, c, r, Borders, Sides);
}

// ---------------------------------------------------------------------------
// Merging

void TCellSheet::MergeRange(int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Merge");
    const int s = wb.currentSheet();
    QString text;
    int foundCol = Col1, foundRow = Row1;
    bool found = false;
    // The rectangle is searched row by row, left to right, for the first cell with text; the outer
    // loop stops as soon as one is found.
    for (int r = Row1; r <= Row2 && !found; ++r) {
        for (int c = Col1; c <= Col2; ++c) {
            const QString t = wb.cellText(c, r, s);
            if (!t.isEmpty()) {
                text = t;
                foundCol = c;
                foundRow = r;
                found = true;
                break;
            }
        }
    }
    // The text found is moved into the top-left cell only after the merge, with Direct false,
    // inside the same undo step.
    wb.mergeCells(s, cell::cellRect(Col1, Row1, Col2, Row2));
    // The first cell already showing the text keeps its content as it is.
    if (found && (foundCol != Col1 || foundRow != Row1))
        wb.setCellText(Col1, Row1, s, text, false);
}

void TCellSheet::MergeColumns(int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Merge");
    // One merge per column of the rectangle; MergeRows below makes one per row.
    for (int c = Col1; c <= Col2; ++c)
        wb.mergeCells(-1, cell::cellRect(c, Row1, c, Row2));
}

void TCellSheet::MergeRows(int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Merge");
    for (int r = Row1; r <= Row2; ++r)
        wb.mergeCells(-1, cell::cellRect(Col1, r, Col2, r));
}

void TCellSheet::UnmergeRange(int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Unmerge");
    for (int c = Col1; c <= Col2; ++c) {
        for (int r = Row1; r <= Row2; ++r) {
            // Each cell's merge is looked up and undone when it covers more than one cell; the
            // other cells of a merge already split come back single and are skipped, and a merge
            // reaching outside the rectangle is undone whole.
            const QRect m = wb.mergeRange(c, r, -1);
            if (m.width() > 1 || m.height() > 1)
                wb.unmergeCells(-1, m);
        }
    }
}

bool TCellSheet::IsMergedCell(int Col, int Row)
{
    const QRect m = book().mergeRange(Col, Row, -1);
    // A range of one cell is reported as not merged.
    return m.width() > 1 || m.height() > 1;
}

int TCellSheet::GetMergeRange(int Col, int Row, int &Col1, int &Row1, int &Col2, int &Row2)
{
    const QRect m = book().mergeRange(Col, Row, -1);
    Col1 = m.left();
    Row1 = m.top();
    Col2 = m.right();
    Row2 = m.bottom();
    // The outputs always receive the workbook's rectangle for the cell; 1 is returned only when it
    // spans more than one cell.
    return (m.width() > 1 || m.height() > 1) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Notes, sizes

void TCellSheet::ClearNotes(int Sheet, int Col1, int Row1, int Col2, int Row2)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Clear notes");
    // The rectangle is clipped to rows and columns from 1 up to the last ones: Col2 100 on a
    // 30-column sheet becomes 29; a clip with nothing left runs no loop.
    Col1 = std::max(Col1, 1);
    Row1 = std::max(Row1, 1);
    Col2 = std::min(Col2, GetColCount(Sheet) - 1);
    Row2 = std::min(Row2, GetRowCount(Sheet) - 1);
    for (int c = Col1; c <= Col2; ++c)
        for (int r = Row1; r <= Row2; ++r)
            if (!wb.note(c, r, Sheet).isEmpty())
                wb.setNote(c, r, Sheet, QString());
}

void TCellSheet::AutoFitColWidths(int Col1, int, int Col2, int, int Sheet)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Best fit");
    // Each column gets the workbook's best width; the unused row arguments keep the rectangle
    // signature, and AutoFitRowHeights below ignores the columns likewise.
    for (int c = Col1; c <= Col2; ++c)
        wb.setColWidth(c, Sheet, wb.bestColWidth(c, Sheet));
    Refresh();
}

void TCellSheet::AutoFitRowHeights(int, int Row1, int, int Row2, int Sheet)
{
    cell::Workbook &wb = book();
    UndoStep step(wb, "Best fit");
    for (int r = Row1; r <= Row2; ++r)
        wb.setRowHeight(r, Sheet, wb.bestRowHeight(r, Sheet));
    Refresh();
}

int TCellSheet::GetBestRowHeight(int Row) { return book().bestRowHeight(Row, -1); }
int TCellSheet::GetBestColWidth(int Col) { return book().bestColWidth(Col, -1); }

void TCellSheet::SetColCount(int Sheet, int Count) { book().setColCount(Sheet, Count); }
void TCellSheet::SetRowCount(int Sheet, int Count) { book().setRowCount(Sheet, Count); }

// Widths and heights are in screen pixels (unit 1), the only unit used.
void TCellSheet::SetColWidth(int Col, int Sheet, int Width, int)
{
    // The last argument, the unit, is ignored here and in SetRowHeight.
    book().setColWidth(Col, Sheet, Width);
}

void TCellSheet::SetRowHeight(int Row, int Sheet, int Height, int)
{
    book().setRowHeight(Row, Sheet, Height);
}

// ---------------------------------------------------------------------------
// Palette and fonts

int TCellSheet::GetColorIndex(int Color)
{
    // The Windows value is split back into red, green and blue: 0x563412 becomes qRgb(0x12, 0x34,
    // 0x56), and 0x000080 is a red of 0x80.
    return book().colorIndex(qRgb(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF));
}

// The palette colour comes back in the Windows form through rgbValue.
int TCellSheet::GetColorByIndex(int Index) { return rgbValue(book().color(Index)); }

// ---------------------------------------------------------------------------
// Undo

void TCellSheet::Undo() { book().undo(); }
void TCellSheet::Redo() { book().redo(); }

// ---------------------------------------------------------------------------
// Files and memory images

bool TCellSheet::OpenFile(const QString &FileName, const QString &Password)
{
    cell::Workbook &wb = book();
    // The before- and after-events fire whether or not the file opens.
    if (OnOpenFileBefore)
        OnOpenFileBefore(sender(), FileName);
    // Names are deleted, the workbook reset and the view's document state cleared before the
    // attempt, so a failed open does not bring back the previous document's names.
    ResetWorkbook();
    ClearDocumentState();
    const bool ok = wb.open(FileName, Password);
    if (ok) {
        // Only a successful open records the password for later saves and marks the workbook
        // unmodified.
        CellControl->setDocumentPassword(Password);
        wb.setModified(false);
    }
    if (OnOpenFileAfter)
        OnOpenFileAfter(sender(), FileName);
    return ok;
}

void TCellSheet::ResetWorkbook()
{
    cell::Workbook &wb = book();
    // Names are deleted from the last index down, so the indexes still to be deleted stay valid.
    for (int i = wb.nameCount() - 1; i >= 0; --i)
        wb.deleteName(i);
    wb.reset();
}

bool TCellSheet::SaveFile(const QString &FileName, int FileType)
{
    cell::Workbook &wb = book();
    if (!guardPasses())
        return false;
    // Commit an edit in progress and leave any temporary editing state
    // (the row/column selection mode) before the workbook is written.
    FlushEdit();
    // The record is written before the save, so a save that fails is logged as well.
    LogFileOperation(5);
    // File types 0 and 1 are the control's own workbook format.
    QString error;
    // Any FileType other than 0 or 1 fails without writing and shows the plain message, since
    // error stays empty.
    const bool ok = (FileType == 0 || FileType == 1)
                    && wb.save(FileName, CellControl->documentPassword(), &error);
    if (!ok) {
        ui::prompter().information(error.isEmpty() ? QStringLiteral("文件保存未成功")
                                                   : QStringLiteral("文件保存未成功\r\n") + error,
                                   kInfoCaption);
        return false;
    }
    wb.setModified(false);
    return true;
}

void TCellSheet::SaveSheetAs(const QString &FileName)
{
    cell::Workbook &wb = book();
    LogFileOperation(4);
    // A sheet saved on its own is an output for the user: no password.
    QString error;
    // Unlike SaveFile there is no operator check here, and the modified flag is left as it was.
    if (!wb.saveSheetAs(FileName, wb.currentSheet(), QString(), &error))
        ui::prompter().information(QStringLiteral("文件保存未成功\r\n") + error, kInfoCaption);
}

bool TCellSheet::LoadFromVariant(const QVariant &Data)
{
    cell::Workbook &wb = book();
    bool ok = false;
    // Read images are remembered, at most 4: a first sighting records only hash and size, a second
    // parses the bytes into a workbook kept with them, and later loads copy that workbook instead
    // of parsing again.
    if (Data.canConvert<QByteArray>()) {
        const QByteArray bytes = Data.toByteArray();
        // A kept image matches when it shares the very same buffer (same data pointer and size, as
        // an implicitly shared QByteArray copy does) or has equal contents.
        auto kept = std::find_if(m_readImages.begin(), m_readImages.end(), [&bytes](const ReadImage &image) {
            return image.book
                   && ((image.bytes.constData() == bytes.constData() && image.bytes.size() == bytes.size())
                       || image.bytes == bytes);
        });
        if (kept != m_readImages.end()) {
            wb.loadCopyOf(*kept->book);
            ok = true;
        } else {
            // Entries without a workbook are matched by hash and size; such a match means these
            // bytes were read once before.
            const size_t hash = qHash(bytes);
            auto seen = std::find_if(m_readImages.begin(), m_readImages.end(), [&](const ReadImage &image) {
                return !image.book && image.hash == hash && image.size == bytes.size();
            });
            if (seen != m_readImages.end()) {
                // The second sighting parses into a separate workbook and keeps it with the bytes;
                // if parsing fails nothing is kept and the result stays false.
                auto read = std::make_shared<cell::Workbook>();
                if (read->fromBytes(bytes)) {
                    seen->bytes = bytes;
                    seen->book = read;
                    wb.loadCopyOf(*read);
                    ok = true;
                }
            } else if (wb.fromBytes(bytes)) {
                ok = true;
                // A new entry goes to the front after the last one is dropped when 4 are already
                // kept, so a fifth distinct image evicts the earliest recorded entry.
                constexpr qsizetype kRemembered = 4;
                if (m_readImages.size() >= kRemembered)
                    m_readImages.removeLast();
                m_readImages.prepend({hash, bytes.size(), {}, {}});
            }
        }
    }
    // The flag is cleared whatever the outcome, even for data that is not a byte array.
    wb.setModified(false);
    return ok;
}

bool TCellSheet::SaveToVariant(QVariant &Data)
{
    // IsModified commits an open edit first; the flag is restored after serializing, so writing
    // into a variant never counts as saving the document. An empty result returns false.
    const bool wasModified = IsModified();
    const QByteArray bytes = book().toBytes();
    Data = bytes;
    SetModified(wasModified);
    return !bytes.isEmpty();
}

// ---------------------------------------------------------------------------
// Printing and export.  Printing, preview, page setup and the PDF export go
// through the control's backend, which the printing module installs.

namespace {
// Printing, preview and page set-up change nothing the user wrote: the
// modified flag is the same after them as before (an edit in progress is
// committed first and counts as the user's).
class KeepModified
{
public:
    explicit KeepModified(TCellSheet &sheet)
        : m_sheet(sheet), m_was(sheet.IsModified())
    {
    }
    ~KeepModified()
    {
        try {
            // The flag read at construction is written back after the printing call, whatever the
            // call set it to.
            m_sheet.SetModified(m_was);
        } catch (...) {
            // Clean-up never throws; the flag is all that is lost.
        }
    }
    KeepModified(const KeepModified &) = delete;
    KeepModified &operator=(const KeepModified &) = delete;

private:
    TCellSheet &m_sheet;
    bool m_was;
};
} // namespace

void TCellSheet::PrintSheet(bool ShowDialog, int Sheet)
{
    // Called only for its check: it raises std::logic_error before anything else when no control
    // is bound.
    book();
    // KeepModified is built before the operator check, so a refused print still restores the flag
    // it read.
    KeepModified keep(*this);
    if (!guardPasses())
        return;
    LogFileOperation(4);
    if (CellUiBackend *ui = uiBackend())
        ui->printSheet(*CellControl, Sheet, ShowDialog);
}

void TCellSheet::PrintPreview()
{
    book();
    KeepModified keep(*this);
    if (!guardPasses())
        return;
    LogFileOperation(4);
    if (CellUiBackend *ui = uiBackend())
        ui->printPreview(*CellControl, GetCurSheet());
}

void TCellSheet::PageSetup()
{
    book();
    KeepModified keep(*this);
    if (!guardPasses())
        return;
    if (CellUiBackend *ui = uiBackend())
        ui->pageSetup(*CellControl, GetCurSheet());
}

void TCellSheet::PrintWithOptions(int A, int B, int C, int D)
{
    book();
    KeepModified keep(*this);
    // No operator check here, unlike PrintSheet; the log record is still written.
    LogFileOperation(4);
    if (CellUiBackend *ui = uiBackend())
        ui->printWithOptions(*CellControl, A, B, C, D);
}

// One print job over the sheets: each sheet is made current and passes its
// own operator check and log record; the backend prints the sheets that
// passed together when the walk is done.  The walk is the program's, not
// the user's: the current sheet and the modified flag end as they were.
void TCellSheet::printSeries(int Skip)
{
    book();
    KeepModified keep(*this);
    CellUiBackend *ui = uiBackend();
    if (ui)
        ui->beginPrintJob(*CellControl, 1, QString());
    const int before = GetCurSheet();
    try {
        // The sheet count is read again each round; Skip -1 matches no sheet, so every sheet goes
        // through PrintSheet, which may still refuse one at its own check.
        for (int s = 0; s < GetSheetCount(); ++s) {
            if (s == Skip)
                continue;
            SetCurSheet(s);
            PrintSheet(false, s);
        }
    } catch (...) {
        // Broken off: nothing of the job is printed.
        if (ui)
            ui->endPrintJob(*CellControl, false);
        throw;
    }
    SetCurSheet(before);
    if (ui)
        ui->endPrintJob(*CellControl, true);
}

void TCellSheet::PrintAllSheets() { printSeries(-1); }
void TCellSheet::PrintAllSheetsExcept(int Sheet) { printSeries(Sheet); }

void TCellSheet::ExportFile(const QString &FileName, quint8 FileType)
{
    cell::Workbook &wb = book();
    if (!guardPasses())
        return;
    LogFileOperation(5);
    bool ok = true;
    QString error;
    // Type 1 and any type above 5 return without writing or a message, after the check and the log
    // record; type 5 without a view reports nothing either, since ok stays true.
    switch (FileType) {
    case 0:
        // Only the xlsx export receives the view's hidden sheets; text and HTML take every sheet,
        // CSV the current sheet only.
        ok = cell::exportXlsx(wb, FileName, &error, hiddenSheets());
        break;
    case 2:
        ok = cell::exportText(wb, FileName, cell::AllSheets, &error);
        break;
    case 3:
        ok = cell::exportHtml(wb, FileName, cell::AllSheets, &error);
        break;
    case 4:
        ok = cell::exportCsv(wb, FileName, wb.currentSheet(), &error);
        break;
    case 5:
        if (CellUiBackend *ui = uiBackend())
            ok = ui->exportPdf(*CellControl, FileName, wb.currentSheet());
        break;
    default:
        return;
    }
    if (!ok)
        reportExportFailure(error);
}

void TCellSheet::ExportWithDialog(quint8 Kind)
{
    book();
    // Unlike ExportFile, the record is written only after a confirmed password; with no login
    // there is neither check nor record.
    SheetOperationGuard *guard = SheetOperationGuard::instance();
    if (guard && guard->loginPresent()) {
        if (!ConfirmOperatorPassword())
            return;
        LogFileOperation(5);
    }
    // Only kinds 0 (xlsx) and 2 (text) are offered; any other kind returns here.
    if (Kind != 0 && Kind != 2)
        return;
    // A view whose dialog returns true has done the export itself; false, or no view, falls
    // through to the program's own file dialog.
    if (CellUiBackend *ui = uiBackend(); ui && ui->exportDialog(*CellControl, Kind))
        return;
    // Without a dialog of the view: ask for the file and write it.
    ui::FileDialogOptions options;
    if (Kind == 0) {
        options.caption = QStringLiteral("输出到Excel文件");
        options.filter = QStringLiteral("Excel 文件 (*.xlsx)");
        options.defaultSuffix = QStringLiteral("xlsx");
    } else {
        options.caption = QStringLiteral("输出到文本文件");
        options.filter = QStringLiteral("文本文件 (*.txt)");
        options.defaultSuffix = QStringLiteral("txt");
    }
    // An empty name means the user cancelled, and nothing is written.
    const QString fileName = ui::prompter().saveFile(options);
    if (fileName.isEmpty())
        return;
    QString error;
    const bool ok = Kind == 0 ? cell::exportXlsx(book(), fileName, &error, hiddenSheets())
                              : cell::exportText(book(), fileName, cell::AllSheets, &error);
    if (!ok)
        reportExportFailure(error);
    else
        ui::prompter().information(QStringLiteral("文件已输出到：") + QDir::toNativeSeparators(fileName), kInfoCaption);
}

// ---------------------------------------------------------------------------
// Page settings.  The record's numeric fields map one to one onto the
// sheet's print settings:
//   PrintSetting1 engine value 0      PrintValue      scale
//   PrintSetting2 orientation         PrintSetting3   paper size
//   PrintSetting4 page order          IndexedSettings margins top, left,
//                                                     bottom, right (0.1 mm)
//   PairedSettings title rows, title columns, fit pages wide/tall, header
//                  and footer margins (0.1 mm)
//   BitSettingA/B centred horizontally / vertically
//   PrintFlags    grid lines, row and column labels, engine values 2 and 3
//   PrintSetting5 first page number   PrintSetting6..11 engine values 4..9
//   SheetSettings print area (left, top, right, bottom; all 0 = used area)

void TCellSheet::GetPrintInfo(int Sheet, TCell5SheetPrintInfo &Info)
{
    cell::Workbook &wb = book();
    // A negative Sheet means the current sheet, here and in SetPrintInfo.
    const cell::PrintSettings &p = wb.sheet(Sheet < 0 ? wb.currentSheet() : Sheet).printSettings();
    Info.PrintSetting1 = p.engineValues[0];
    Info.PrintValue = p.scale;
    Info.PrintSetting2 = p.orientation;
    // The stored parts are split at their "|" separators (a "|" typed in a
    // part is stored escaped and comes back as typed).
    const std::array<QString, 3> header = cell::headerFooterParts(p.header);
    const std::array<QString, 3> footer = cell::headerFooterParts(p.footer);
    Info.HeaderLeft = header[0];
    Info.HeaderCentre = header[1];
    Info.HeaderRight = header[2];
    Info.FooterLeft = footer[0];
    Info.FooterCentre = footer[1];
    Info.FooterRight = footer[2];
    Info.PrintText = p.printText;
    Info.PrintSetting3 = p.paperSize;
    Info.PrintSetting4 = p.pageOrder;
    // Margins go out in the record's order top, left, bottom, right, as tenths of a millimetre.
    Info.IndexedSettings = {tenths(p.margins.top()), tenths(p.margins.left()),
                            tenths(p.margins.bottom()), tenths(p.margins.right())};
    Info.PairedSettings = {{{p.titleRowFirst, p.titleRowLast},
                            {p.titleColFirst, p.titleColLast},
                            {p.fitPagesWide, p.fitPagesTall},
                            {tenths(p.headerMargin), tenths(p.footerMargin)}}};
    Info.BitSettingA = p.centerHorizontally ? 1 : 0;
    Info.BitSettingB = p.centerVertically ? 1 : 0;
    Info.PrintFlags = {p.printGridLines ? 1 : 0, p.printRowColLabels ? 1 : 0,
                       p.engineValues[2] ? 1 : 0, p.engineValues[3] ? 1 : 0};
    Info.PrintSetting5 = p.firstPageNumber;
    Info.PrintSetting6 = p.engineValues[4];
    Info.PrintSetting7 = p.engineValues[5];
    Info.PrintSetting8 = p.engineValues[6];
    Info.PrintSetting9 = p.engineValues[7];
    // An empty print area is carried as four zeros, and SetPrintInfo turns four zeros back into an
    // empty area.
    if (p.printArea.isNull())
        Info.SheetSettings = {0, 0, 0, 0};
    else
        Info.SheetSettings = {p.printArea.left(), p.printArea.top(), p.printArea.right(),
                              p.printArea.bottom()};
    Info.PrintSetting10 = p.engineValues[8];
    Info.PrintSetting11 = p.engineValues[9];
}

bool TCellSheet::SetPrintInfo(int Sheet, const TCell5SheetPrintInfo &Info)
{
    cell::Workbook &wb = book();
    const int s = Sheet < 0 ? wb.currentSheet() : Sheet;
    // The sheet's current settings are the starting point, so engineValues[1], which the record
    // does not carry, is kept.
    cell::PrintSettings p = wb.sheet(s).printSettings();
    p.scale = Info.PrintValue;
    p.orientation = Info.PrintSetting2;
    p.header = cell::headerFooterText({Info.HeaderLeft, Info.HeaderCentre, Info.HeaderRight});
    p.footer = cell::headerFooterText({Info.FooterLeft, Info.FooterCentre, Info.FooterRight});
    p.printText = Info.PrintText;
    p.paperSize = Info.PrintSetting3;
    p.pageOrder = Info.PrintSetting4;
    // QMarginsF takes left, top, right, bottom, so the record's pairs are swapped: IndexedSettings
    // {150, 200, 150, 200} gives 20 mm left and right and 15 mm top and bottom.
    p.margins = QMarginsF(Info.IndexedSettings[1] / 10.0, Info.IndexedSettings[0] / 10.0,
                          Info.IndexedSettings[3] / 10.0, Info.IndexedSettings[2] / 10.0);
    p.titleRowFirst = Info.PairedSettings[0][0];
    p.titleRowLast = Info.PairedSettings[0][1];
    p.titleColFirst = Info.PairedSettings[1][0];
    p.titleColLast = Info.PairedSettings[1][1];
    p.fitPagesWide = Info.PairedSettings[2][0];
    p.fitPagesTall = Info.PairedSettings[2][1];
    p.headerMargin = Info.PairedSettings[3][0] / 10.0;
    p.footerMargin = Info.PairedSettings[3][1] / 10.0;
    p.centerHorizontally = Info.BitSettingA != 0;
    p.centerVertically = Info.BitSettingB != 0;
    // Flags greater than 0 count as 1.
    p.printGridLines = Info.PrintFlags[0] > 0;
    p.printRowColLabels = Info.PrintFlags[1] > 0;
    // Negative flags count as 0.
    p.engineValues[2] = Info.PrintFlags[2] > 0 ? 1 : 0;
    p.engineValues[3] = Info.PrintFlags[3] > 0 ? 1 : 0;
    p.firstPageNumber = Info.PrintSetting5;
    p.engineValues[4] = Info.PrintSetting6;
    p.engineValues[5] = Info.PrintSetting7;
    p.engineValues[6] = Info.PrintSetting8;
    p.engineValues[7] = Info.PrintSetting9;
    const auto &a = Info.SheetSettings;
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0)
        p.printArea = QRect();
    else
        p.printArea = cell::cellRect(a[0], a[1], a[2], a[3]);
    p.engineValues[8] = Info.PrintSetting10;
    p.engineValues[9] = Info.PrintSetting11;
    p.engineValues[0] = Info.PrintSetting1;
    // All fields change in one setPrintSettings call, and the answer is always true.
    wb.setPrintSettings(s, p);
    return true;
}

// ---------------------------------------------------------------------------
// Permissions of the control

bool TCellSheet::GetAllowDragDrop() { return control().AllowDragdrop; }
// Plain reads and writes of the control's properties; nothing here acts on them.
void TCellSheet::SetAllowDragDrop(bool Value) { control().AllowDragdrop = Value; }
bool TCellSheet::GetAllowPaste() { return control().AllowPaste; }
void TCellSheet::SetAllowPaste(bool Value) { control().AllowPaste = Value; }
bool TCellSheet::GetAllowExtend() { return control().AllowExtend; }
void TCellSheet::SetAllowExtend(bool Value) { control().AllowExtend = Value; }
bool TCellSheet::GetAllowCopy() { return control().AllowCopy; }
void TCellSheet::SetAllowCopy(bool Value) { control().AllowCopy = Value; }
bool TCellSheet::GetAllowCut() { return control().AllowCut; }
void TCellSheet::SetAllowCut(bool Value) { control().AllowCut = Value; }
bool TCellSheet::GetAllowSizeColInGrid() { return control().AllowSizeColInGrid; }
bool TCellSheet::GetAllowSizeRowInGrid() { return control().AllowSizeRowInGrid; }
void TCellSheet::SetAllowSizeColInGrid(bool Value) { control().AllowSizeColInGrid = Value; }
void TCellSheet::SetAllowSizeRowInGrid(bool Value) { control().AllowSizeRowInGrid = Value; }
