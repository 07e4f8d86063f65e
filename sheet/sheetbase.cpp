// The neutral defaults of the sheet interface and its small helpers.

#include "sheet/sheetbase.h"

// Every operation of the interface does nothing by default; the paste
// setters already keep their handler.  Defaults with a result answer a
// neutral value (0, false, empty).

TSheetBase::TSheetBase() = default;
TSheetBase::~TSheetBase() = default;

// Moves the handler into the member and replaces any earlier one; an empty handler is stored as
// given.
void TSheetBase::SetOnPasteAfter(TPasteAfter Handler)
{
    OnPasteAfter = std::move(Handler);
}

void TSheetBase::SetOnPasteBefore(TPasteBefore Handler)
{
    OnPasteBefore = std::move(Handler);
}

// The base setters store nothing, so a value set on the base is not read back. For example,
// SetCurRow(5) followed by GetCurRow() still answers 0.
bool TSheetBase::GetManualCalc() { return false; }
int TSheetBase::GetCurCol() { return 0; }
bool TSheetBase::GetCurSheetFlagA() { return false; }
int TSheetBase::GetCurRow() { return 0; }
int TSheetBase::GetCurSheet() { return 0; }
bool TSheetBase::GetCurSheetFlagB() { return false; }
bool TSheetBase::GetControlFlag() { return false; }
int TSheetBase::GetLeftCol() { return 0; }
bool TSheetBase::IsModified() { return false; }
int TSheetBase::GetSheetCount() { return 0; }
int TSheetBase::GetTopRow() { return 0; }
void TSheetBase::SetManualCalc(bool) {}
void TSheetBase::SetCurCol(int) {}
void TSheetBase::SetCurSheetFlagA(bool) {}
void TSheetBase::SetCurRow(int) {}
void TSheetBase::SetCurSheet(int) {}
void TSheetBase::SetCurSheetFlagB(bool) {}
void TSheetBase::InitControlFlag(bool) {}
void TSheetBase::SetLeftCol(int) {}
void TSheetBase::SetModified(bool) {}
void TSheetBase::SetTopRow(int) {}
void TSheetBase::SetReadOnlyCellColor(int) {}
int TSheetBase::GetReadOnlyCellColor() { return 0; }
QString TSheetBase::GetFileName() { return QString(); }
// Any name is answered with 0, which is also the index GetCurSheet reports, so a caller on the
// base cannot tell a found sheet from a missing one by this value.
int TSheetBase::FindSheet(const QString &) { return 0; }
int TSheetBase::NamedCommand(const QString &, int, int) { return 0; }
QString TSheetBase::GetRangeText(int, int, int, int) { return QString(); }
void TSheetBase::AddColOutline(int, int) {}
void TSheetBase::RemoveColOutline(int, int) {}
void TSheetBase::AddRowOutline(int, int) {}
void TSheetBase::RemoveRowOutline(int, int) {}
void TSheetBase::ClearOutlines() {}
// EvalNumber and EvalText never write their int reference argument, so a caller must initialise it
// before the call if it reads it afterwards.
double TSheetBase::EvalNumber(const QString &, int, int, int, int &) { return 0.0; }
QString TSheetBase::EvalText(const QString &, int, int, int, int &) { return QString(); }
void TSheetBase::RecalcAll() {}
void TSheetBase::SetCellDecimals(int, int, int, int) {}
void TSheetBase::RecalcSheet(int) {}
void TSheetBase::CellFormatDialog() {}
void TSheetBase::Reserved1(int, int, int) {}
void TSheetBase::ClearSelectionContent(int) {}
void TSheetBase::RangeCommand(int, int, int, int, int, int) {}
void TSheetBase::ClearBorderLines(int, int, int, int, int, int) {}
void TSheetBase::CancelSelection() {}
void TSheetBase::CopyRange(int, int, int, int) {}
void TSheetBase::Copy() {}
void TSheetBase::CutRange(int, int, int, int) {}
void TSheetBase::Cut() {}
// A false result reports that the defined value was not stored; GetDefinedValue below likewise
// answers false and leaves its output string as the caller passed it.
bool TSheetBase::SetDefinedValue(const QString &, const QString &) { return false; }
void TSheetBase::DeleteCol(int, int, int) {}
void TSheetBase::DeleteRow(int, int, int) {}
void TSheetBase::DeleteSheet(int, int) {}
void TSheetBase::DrawLines(int, int, int, int, int, int, int, int) {}
void TSheetBase::ExportFile(const QString &, quint8) {}
void TSheetBase::ExportWithDialog(quint8) {}
void TSheetBase::FillSelection(int) {}
void TSheetBase::SerialFill() {}
void TSheetBase::FindDialog() {}
void TSheetBase::AutoFitColWidths(int, int, int, int, int) {}
void TSheetBase::FormatBrush() {}
void TSheetBase::AutoFitRowHeights(int, int, int, int, int) {}
void TSheetBase::FillFormulaSeries() {}
void TSheetBase::EditFormula(int, int) {}
int TSheetBase::GetCellBackColor(int, int, int) { return 0; }
// The borders structure is left exactly as passed in, so the caller's own initial values are what
// it reads back.
void TSheetBase::GetCellBorders(int, int, int, TCellBorders &) {}
int TSheetBase::GetCellType(int, int, int) { return 0; }
int TSheetBase::GetCellFormatType(int, int, int) { return 0; }
void TSheetBase::SetCellFormatType(int, int, int, int) {}
void TSheetBase::GetCellInfo(int, int, int) {}
QString TSheetBase::GetCellNote(int, int, int) { return QString(); }
QString TSheetBase::GetCellText(int, int, int) { return QString(); }
int TSheetBase::GetCellTextColor(int, int, int) { return 0; }
int TSheetBase::GetColCount(int) { return 0; }
int TSheetBase::GetColWidth(int, int) { return 0; }
// GetPairValueA, GetFrozenCols and GetFrozenRows answer 0 and leave both reference arguments
// unchanged; TestPairValueB below does the same with a false result.
int TSheetBase::GetPairValueA(int &, int &) { return 0; }
int TSheetBase::GetFrozenCols(int &, int &) { return 0; }
int TSheetBase::GetFrozenRows(int &, int &) { return 0; }
int TSheetBase::GetFontIndex(const QString &) { return 0; }
QString TSheetBase::GetFontName(int) { return QString(); }
QString TSheetBase::GetFormula(int, int, int) { return QString(); }
int TSheetBase::IsGridLineVisible(int) { return 0; }
int TSheetBase::GetVertPageBreak(int) { return 0; }
int TSheetBase::GetHorzPageBreak(int) { return 0; }
bool TSheetBase::GetSheetFlagA(int) { return false; }
bool TSheetBase::TestPairValueB(int &, int &) { return false; }
int TSheetBase::ArePageBreaksVisible() { return 0; }
int TSheetBase::GetRowHeight(int, int) { return 0; }
int TSheetBase::GetRowCount(int) { return 0; }
double TSheetBase::GetSheetFactor(int) { return 0.0; }
// None of the four range arguments is written, so an uninitialised selection stays uninitialised.
void TSheetBase::GetSelectRange(int &, int &, int &, int &) {}
QString TSheetBase::GetSheetLabel(int) { return QString(); }
bool TSheetBase::GetSheetFlagC(int) { return false; }
bool TSheetBase::GetDefinedValue(const QString &, QString &) { return false; }
bool TSheetBase::GetSheetFlagB(int) { return false; }
void TSheetBase::InsertCol(int, int, int) {}
int TSheetBase::InsertHyperlink() { return 0; }
void TSheetBase::InsertRow(int, int, int, bool) {}
void TSheetBase::InsertSheet(int, int) {}
// Answers false and writes none of the four coordinates, so callers should read them only after a
// true result.
bool TSheetBase::GetNameRange(const QString &, int &, int &, int &, int &) { return false; }
void TSheetBase::MergeRange(int, int, int, int) {}
void TSheetBase::MergeColumns(int, int, int, int) {}
void TSheetBase::MergeRows(int, int, int, int) {}
// Opening fails on the base; SaveFile, LoadFromVariant and SaveToVariant below also answer false,
// and SaveToVariant leaves the variant untouched.
bool TSheetBase::OpenFile(const QString &, const QString &) { return false; }
void TSheetBase::ClearDocumentState() {}
void TSheetBase::PasteCells(int, int, int, quint8, quint8) {}
void TSheetBase::Paste() {}
void TSheetBase::PrintAllSheets() {}
void TSheetBase::PageSetup() {}
void TSheetBase::PrintPreview() {}
void TSheetBase::PrintWithOptions(int, int, int, int) {}
void TSheetBase::PrintSheet(bool, int) {}
bool TSheetBase::LoadFromVariant(const QVariant &) { return false; }
void TSheetBase::Redo() {}
void TSheetBase::Refresh() {}
void TSheetBase::ResetWorkbook() {}
bool TSheetBase::SaveFile(const QString &, int) { return false; }
void TSheetBase::SaveSheetAs(const QString &) {}
bool TSheetBase::SaveToVariant(QVariant &) { return false; }
void TSheetBase::SelectRange(int, int, int, int) {}
void TSheetBase::SetCellBackColor(int, int, int, int) {}
// The image setters answer false, and GetCellImage and AddImage answer 0, so no image index is
// ever created on the base.
bool TSheetBase::SetCellImageFile(int, int, int, const QString &, int, int, int) { return false; }
int TSheetBase::GetCellImage(int, int, int) { return 0; }
int TSheetBase::AddImage(const QString &) { return 0; }
bool TSheetBase::SetCellImage(int, int, int, int, int, int, int) { return false; }
bool TSheetBase::HasFormula(int, int, int) { return false; }
int TSheetBase::GetBestRowHeight(int) { return 0; }
int TSheetBase::GetBestColWidth(int) { return 0; }
void TSheetBase::SetCellControl(int, int, int, const QString &, int) {}
double TSheetBase::GetCellDouble(int, int, int) { return 0.0; }
void TSheetBase::ReDraw() {}
void TSheetBase::SetTextOption(const QString &) {}
bool TSheetBase::CheckPairFlag(int, int) { return false; }
int TSheetBase::GetIndexedValue(int) { return 0; }
void TSheetBase::EvaluateAllFormulas(int) {}
int TSheetBase::FindName(const QString &) { return 0; }
bool TSheetBase::IsMergedCell(int, int) { return false; }
void TSheetBase::InsertPicture() {}
void TSheetBase::SetRangeCellInfo(int, int, int, int, int, const TCellInfo &, int) {}
void TSheetBase::SetCellInfo(int, int, int, const TCellInfo &, int) {}
void TSheetBase::SetCellProtection(int, int, int, int) {}
int TSheetBase::GetCellProtection(int, int, int) { return 0; }
void TSheetBase::SetCellNote(int, int, int, const QString &) {}
void TSheetBase::SetCellText(int, int, int, const QString &, bool, bool) {}
void TSheetBase::SetCellDouble(int, int, int, double, bool) {}
void TSheetBase::SetCellNumberFormat(int, int, int, const QString &, bool) {}
void TSheetBase::SetCellTextColor(int, int, int, int) {}
void TSheetBase::SetVertPageBreak(int, bool) {}
void TSheetBase::SetColCount(int, int) {}
void TSheetBase::SetColWidth(int, int, int, int) {}
void TSheetBase::Reserved2() {}
void TSheetBase::Reserved3() {}
int TSheetBase::SetFormula(int, int, int, const QString &) { return 0; }
void TSheetBase::SetSheetFlagA(bool, int) {}
void TSheetBase::SetSheetFlagC(bool, int) {}
void TSheetBase::SetSheetFlagE(bool, int) {}
void TSheetBase::SetSheetFlagD(bool, int) {}
void TSheetBase::SetRowHeight(int, int, int, int) {}
void TSheetBase::SetHorzPageBreak(int, bool) {}
void TSheetBase::SetRowCount(int, int) {}
void TSheetBase::SetZoom(int, double) {}
void TSheetBase::CellCommandB(int, int) {}
void TSheetBase::RenameSheet(int, const QString &) {}
void TSheetBase::SetSheetFlagCAlt(int, int) {}
void TSheetBase::SetSheetFlagB(bool, int) {}
void TSheetBase::SetCellHideZero(int, int, int, int) {}
int TSheetBase::GetCellHideZero(int, int, int) { return 0; }
void TSheetBase::SetGridLineVisible(int, bool) {}
void TSheetBase::SetPageBreaksVisible(bool) {}
void TSheetBase::SortSelection(int) {}
int TSheetBase::SortSheetsDialog() { return 0; }
void TSheetBase::Undo() {}
void TSheetBase::UnmergeRange(int, int, int, int) {}
void TSheetBase::InsertBarcode() {}
int TSheetBase::ChartWizard() { return 0; }
void TSheetBase::ControlCommandA() {}
void TSheetBase::ClearNotes(int, int, int, int, int) {}
void TSheetBase::FlushEdit() {}
void TSheetBase::DeleteName(const QString &) {}
void TSheetBase::DeleteNameAt(int) {}
int TSheetBase::GetNameCount() { return 0; }
int TSheetBase::GetColorIndex(int) { return 0; }
void TSheetBase::MoveToCell(int, int) {}
int TSheetBase::GetColorByIndex(int) { return 0; }
// GetPrintInfo leaves the print-info structure as passed, and SetPrintInfo reports failure with
// false.
void TSheetBase::GetPrintInfo(int, TCell5SheetPrintInfo &) {}
bool TSheetBase::SetPrintInfo(int, const TCell5SheetPrintInfo &) { return false; }
void TSheetBase::CellCommandA(int, int) {}
bool TSheetBase::HasHorzPageBreak(int) { return false; }
// Answers 0 and writes none of the four range references.
int TSheetBase::GetMergeRange(int, int, int &, int &, int &, int &) { return 0; }
bool TSheetBase::HasVertPageBreak(int) { return false; }
void TSheetBase::SetCellAttribute(int, int, int, int) {}
void TSheetBase::PrintAllSheetsExcept(int) {}
// Every Allow getter answers false, and the matching setters change nothing, so on the base all of
// these permissions read as off whatever was set.
bool TSheetBase::GetAllowDragDrop() { return false; }
void TSheetBase::SetAllowDragDrop(bool) {}
bool TSheetBase::GetAllowPaste() { return false; }
void TSheetBase::SetAllowPaste(bool) {}
bool TSheetBase::GetAllowExtend() { return false; }
void TSheetBase::SetAllowExtend(bool) {}
bool TSheetBase::GetAllowCopy() { return false; }
void TSheetBase::SetAllowCopy(bool) {}
bool TSheetBase::GetAllowCut() { return false; }
void TSheetBase::SetAllowCut(bool) {}
bool TSheetBase::GetAllowSizeColInGrid() { return false; }
bool TSheetBase::GetAllowSizeRowInGrid() { return false; }
void TSheetBase::SetAllowSizeColInGrid(bool) {}
void TSheetBase::SetAllowSizeRowInGrid(bool) {}

// Writes a rectangle of values through the virtual SetCellDouble, so a derived sheet's setter does
// the storing; on the base itself nothing is kept.
void TSheetBase::SetRangeDoubles(int Sheet, int Col1, int Row1, int Col2, int Row2,
                                 const QList<double> &Values, bool Direct)
{
    const int width = Col2 - Col1 + 1;
    // Rejects an empty or inverted range and a list that is too short to fill it. For columns 2..4
    // and rows 1..2, width is 3 and at least 6 values are needed; extra values are ignored.
    if (width <= 0 || Row2 < Row1 || Values.size() < qsizetype(width) * (Row2 - Row1 + 1))
        return;
    // Values are read in row-major order. For columns 2..4 and rows 1..2, cell (3,2) takes index
    // (2-1)*3 + (3-2) = 4.
    for (int r = Row1; r <= Row2; ++r)
        for (int c = Col1; c <= Col2; ++c)
            SetCellDouble(c, r, Sheet, Values[qsizetype(r - Row1) * width + (c - Col1)], Direct);
}

// Splits at the first '|' only. "a|b|c" gives Head "a" and Rest "b|c", while text without a bar
// becomes Head whole with an empty Rest.
void SplitAtBar(const QString &Text, QString &Head, QString &Rest)
{
    const qsizetype bar = Text.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        Head = Text;
        Rest.clear();
        return;
    }
    Head = Text.left(bar);
    Rest = Text.mid(bar + 1);
}

// Takes the first three bar-separated fields and drops anything after the third bar. "a|b|c|d"
// gives "a", "b" and "c", and "a|b" gives "a", "b" and an empty C.
void SplitInThree(const QString &Text, QString &A, QString &B, QString &C)
{
    QString rest;
    SplitAtBar(Text, A, rest);
    // The temporary copy means Text is never the same object as the Rest output being written.
    SplitAtBar(QString(rest), B, rest);
    QString dropped;
    SplitAtBar(QString(rest), C, dropped);
}

// Counts digits after the first '.' and requires the format to end in '0'. "0.00" gives 4-1-1 = 2,
// while "#,##0", "0.00%" and an empty format give -1.
int CountFormatDecimals(const QString &FormatText)
{
    if (FormatText.isEmpty() || !FormatText.endsWith(QLatin1Char('0')))
        return -1;
    const qsizetype dot = FormatText.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return -1;
    return int(FormatText.size() - dot - 1);
}
