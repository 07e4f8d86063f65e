/*
 * TCellSheet implements the TSheetBase interface over a TCell5 spreadsheet control that it does
 * not own. It reaches the control, its cell::Workbook model and a CellUiBackend through private
 * accessors. Beyond the interface it adds border and cell-info operations, an operator check with
 * an operation log, a replaceable check on typed or pasted text, sum-formula insertion and
 * freezing of columns and rows. The only state it declares itself is m_readImages, a record of the
 * workbook images last passed to LoadFromVariant, so that an image seen before can be loaded again
 * by copying a kept workbook.
 */
#pragma once

// The sheet interface over our spreadsheet control (TCell5 and its
// workbook model).

#include "sheet/sheetbase.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>

namespace cell {
// Only declared here: the header uses cell::Workbook by reference and through std::shared_ptr, so
// the full type is needed only where those are used.
class Workbook;
}
// A declaration is enough because uiBackend hands the backend out only as a pointer.
class CellUiBackend;

// The three methods after the interface block are virtual, so a subclass can replace sum-formula
// insertion and freezing while keeping every TSheetBase override.
class TCellSheet : public TSheetBase
{
public:
    // The control may be given here or set into CellControl right after
    // construction; it is not owned.
    explicit TCellSheet(TCell5 *Control = nullptr);
    // Marked override, so TSheetBase has a virtual destructor, and deleting a TCellSheet through a
    // TSheetBase pointer runs this one.
    ~TCellSheet() override;

    // ---- Plain operations of this class ----
    void ReadCellInfo(int Sheet, int Col, int Row, int Flags, TCellInfo &Info);
    // Sheet comes first, then one cell; SetRangeBorders below takes the rectangle Col1,Row1 to
    // Col2,Row2 on that sheet, with the same Borders and Sides arguments.
    void SetCellBorders(int Sheet, int Col, int Row, const TCellBorders &Borders, int Sides);
    void SetRangeBorders(int Sheet, int Col1, int Row1, int Col2, int Row2,
                         const TCellBorders &Borders, int Sides);
    // Operator check and operation log (they act only while a user is
    // logged in, see SheetOperationGuard).
    bool ConfirmOperatorPassword();
    void LogFileOperation(int Kind);
    // The check of what a user enters (typing, pasting, replacing) where
    // it would stay a text: returns why the text is refused in the cell
    // (shown to the user; the cell keeps its content), or an empty text.
    // Empty check: every text is taken.
    using TTextEntryCheck = std::function<QString(int Col, int Row, int Sheet, const QString &Text)>;
    // Takes the function by value, so a lambda's captures live as long as the check is kept. The
    // check receives Col, Row, Sheet in that order and lets the text through by returning an empty
    // QString.
    void SetTextEntryCheck(TTextEntryCheck Check);

    // ---- The interface ----
    bool GetManualCalc() override;
    int GetCurCol() override;
    bool GetCurSheetFlagA() override;
    int GetCurRow() override;
    int GetCurSheet() override;
    bool GetCurSheetFlagB() override;
    bool GetControlFlag() override;
    int GetLeftCol() override;
    bool IsModified() override;
    int GetSheetCount() override;
    int GetTopRow() override;
    void SetManualCalc(bool Value) override;
    void SetCurCol(int Col) override;
    void SetCurSheetFlagA(bool Value) override;
    void SetCurRow(int Row) override;
    void SetCurSheet(int Sheet) override;
    void SetCurSheetFlagB(bool Value) override;
    void InitControlFlag(bool Value) override;
    void SetLeftCol(int Value) override;
    void SetModified(bool Value) override;
    void SetTopRow(int Value) override;
    void SetReadOnlyCellColor(int Color) override;
    int GetReadOnlyCellColor() override;
    QString GetFileName() override;
    int FindSheet(const QString &SheetLabel) override;
    int NamedCommand(const QString &Name, int A, int B) override;
    QString GetRangeText(int Col1, int Row1, int Col2, int Row2) override;
    void AddColOutline(int Col1, int Col2) override;
    void RemoveColOutline(int Col1, int Col2) override;
    void AddRowOutline(int Row1, int Row2) override;
    void RemoveRowOutline(int Row1, int Row2) override;
    void ClearOutlines() override;
    // ResultType is a non-const reference, so each evaluation hands back a type code beside its
    // value; EvalText does the same for text results.
    double EvalNumber(const QString &Expr, int Col, int Row, int Sheet, int &ResultType) override;
    QString EvalText(const QString &Expr, int Col, int Row, int Sheet, int &ResultType) override;
    void RecalcAll() override;
    void SetCellDecimals(int Col, int Row, int Sheet, int Decimals) override;
    void RecalcSheet(int Sheet) override;
    void CellFormatDialog() override;
    void ClearSelectionContent(int What) override;
    void RangeCommand(int A, int B, int C, int D, int E, int F) override;
    void ClearBorderLines(int Sheet, int Col1, int Row1, int Col2, int Row2, int LineKind) override;
    void CancelSelection() override;
    void CopyRange(int Col1, int Row1, int Col2, int Row2) override;
    void Copy() override;
    void CutRange(int Col1, int Row1, int Col2, int Row2) override;
    void Cut() override;
    bool SetDefinedValue(const QString &Name, const QString &Value) override;
    void DeleteCol(int StartCol, int Count, int Sheet) override;
    void DeleteRow(int StartRow, int Count, int Sheet) override;
    void DeleteSheet(int StartSheet, int Count) override;
    void DrawLines(int Sheet, int Col1, int Row1, int Col2, int Row2, int Kind, int Style,
                   int Color) override;
    // FileType is a quint8 here and in ExportWithDialog, but an int in SaveFile.
    void ExportFile(const QString &FileName, quint8 FileType) override;
    void ExportWithDialog(quint8 Kind) override;
    void FillSelection(int FillKind) override;
    void SerialFill() override;
    void FindDialog() override;
    void AutoFitColWidths(int Col1, int Row1, int Col2, int Row2, int Sheet) override;
    void FormatBrush() override;
    void AutoFitRowHeights(int Col1, int Row1, int Col2, int Row2, int Sheet) override;
    void FillFormulaSeries() override;
    void EditFormula(int Col, int Row) override;
    int GetCellBackColor(int Col, int Row, int Sheet) override;
    void GetCellBorders(int Sheet, int Col, int Row, TCellBorders &Borders) override;
    int GetCellType(int Sheet, int Col, int Row) override;
    int GetCellFormatType(int Sheet, int Col, int Row) override;
    void SetCellFormatType(int Sheet, int Col, int Row, int FormatType) override;
    QString GetCellNote(int Sheet, int Col, int Row) override;
    QString GetCellText(int Col, int Row, int Sheet) override;
    int GetCellTextColor(int Col, int Row, int Sheet) override;
    int GetColCount(int Sheet) override;
    int GetColWidth(int Col, int Sheet) override;
    int GetPairValueA(int &A, int &B) override;
    // Reports what FreezeCols set: the first and last frozen column come back through the
    // references, next to the int result; GetFrozenRows does the same for rows.
    int GetFrozenCols(int &First, int &Last) override;
    int GetFrozenRows(int &First, int &Last) override;
    int GetFontIndex(const QString &FontName) override;
    QString GetFontName(int Index) override;
    QString GetFormula(int Col, int Row, int Sheet) override;
    int IsGridLineVisible(int Sheet) override;
    int GetVertPageBreak(int Col) override;
    int GetHorzPageBreak(int Row) override;
    bool GetSheetFlagA(int Sheet) override;
    bool TestPairValueB(int &A, int &B) override;
    int ArePageBreaksVisible() override;
    int GetRowHeight(int Row, int Sheet) override;
    int GetRowCount(int Sheet) override;
    double GetSheetFactor(int Sheet) override;
    // Fills the four references with the current selection; SelectRange takes the same rectangle
    // to set it.
    void GetSelectRange(int &Col1, int &Row1, int &Col2, int &Row2) override;
    QString GetSheetLabel(int Sheet) override;
    bool GetSheetFlagC(int Sheet) override;
    bool GetDefinedValue(const QString &Name, QString &Value) override;
    bool GetSheetFlagB(int Sheet) override;
    void InsertCol(int StartCol, int Count, int Sheet) override;
    int InsertHyperlink() override;
    void InsertRow(int StartRow, int Count, int Sheet, bool ClearNotes) override;
    void InsertSheet(int StartSheet, int Count) override;
    // The rectangle comes back through the references, and the bool tells whether the name was
    // resolved.
    bool GetNameRange(const QString &Name, int &Col1, int &Row1, int &Col2, int &Row2) override;
    void MergeRange(int Col1, int Row1, int Col2, int Row2) override;
    void MergeColumns(int Col1, int Row1, int Col2, int Row2) override;
    void MergeRows(int Col1, int Row1, int Col2, int Row2) override;
    bool OpenFile(const QString &FileName, const QString &Password) override;
    void ClearDocumentState() override;
    // The interface's paste at a given cell; PasteFromClipboard below takes the same five
    // arguments for the user's paste commands.
    void PasteCells(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode) override;
    // PasteCells for the user's paste commands: what the system clipboard
    // holds (this program's copy or another program's text), read-only and
    // formula cells left as they are.  Paste is this at the current cell.
    void PasteFromClipboard(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode);
    void Paste() override;
    void PrintAllSheets() override;
    void PageSetup() override;
    void PrintPreview() override;
    void PrintWithOptions(int A, int B, int C, int D) override;
    void PrintSheet(bool ShowDialog, int Sheet) override;
    // Besides loading, it updates m_readImages, whose entries decide whether a workbook image is
    // kept for reuse.
    bool LoadFromVariant(const QVariant &Data) override;
    void Redo() override;
    void Refresh() override;
    void ResetWorkbook() override;
    // The bool result reports the outcome, unlike SaveSheetAs and ExportFile, which return
    // nothing.
    bool SaveFile(const QString &FileName, int FileType) override;
    void SaveSheetAs(const QString &FileName) override;
    bool SaveToVariant(QVariant &Data) override;
    void SelectRange(int Col1, int Row1, int Col2, int Row2) override;
    void SetCellBackColor(int Col, int Row, int Sheet, int ColorIndex) override;
    // SetCellImageFile names a file, while SetCellImage takes an ImageIndex; both end with the
    // same P5, P6, P7 arguments.
    bool SetCellImageFile(int Col, int Row, int Sheet, const QString &FileName, int P5, int P6,
                          int P7) override;
    int GetCellImage(int Col, int Row, int Sheet) override;
    int AddImage(const QString &FileName) override;
    bool SetCellImage(int Col, int Row, int Sheet, int ImageIndex, int P5, int P6, int P7) override;
    bool HasFormula(int Col, int Row, int Sheet) override;
    int GetBestRowHeight(int Row) override;
    int GetBestColWidth(int Col) override;
    void SetCellControl(int Col, int Row, int Sheet, const QString &Text, int Kind) override;
    double GetCellDouble(int Col, int Row, int Sheet) override;
    void ReDraw() override;
    void SetTextOption(const QString &Value) override;
    bool CheckPairFlag(int A, int B) override;
    int GetIndexedValue(int A) override;
    void EvaluateAllFormulas(int Passes) override;
    int FindName(const QString &Name) override;
    bool IsMergedCell(int Col, int Row) override;
    void InsertPicture() override;
    // Sheet comes first, then the rectangle, then Info; Flags comes last, unlike ReadCellInfo,
    // where Flags precedes Info.
    void SetRangeCellInfo(int Sheet, int Col1, int Row1, int Col2, int Row2, const TCellInfo &Info,
                          int Flags) override;
    void SetCellInfo(int Sheet, int Col, int Row, const TCellInfo &Info, int Flags) override;
    void SetCellProtection(int Sheet, int Col, int Row, int Value) override;
    int GetCellProtection(int Sheet, int Col, int Row) override;
    void SetCellNote(int Sheet, int Col, int Row, const QString &Note) override;
    // Direct and AsText are separate flags; SetCellDouble and SetCellNumberFormat take only the
    // Direct one.
    void SetCellText(int Col, int Row, int Sheet, const QString &Text, bool Direct,
                     bool AsText) override;
    void SetCellDouble(int Col, int Row, int Sheet, double Value, bool Direct) override;
    void SetCellNumberFormat(int Col, int Row, int Sheet, const QString &FormatText,
                             bool Direct) override;
    void SetCellTextColor(int Col, int Row, int Sheet, int ColorIndex) override;
    void SetVertPageBreak(int Col, bool Value) override;
    void SetColCount(int Sheet, int Count) override;
    // The width comes with its own unit argument, and SetRowHeight likewise pairs Height with
    // HeightUnit.
    void SetColWidth(int Col, int Sheet, int Width, int WidthUnit) override;
    int SetFormula(int Col, int Row, int Sheet, const QString &Formula) override;
    void SetSheetFlagA(bool Value, int Sheet) override;
    void SetSheetFlagC(bool Value, int Sheet) override;
    void SetSheetFlagE(bool Value, int Sheet) override;
    void SetSheetFlagD(bool Value, int Sheet) override;
    void SetRowHeight(int Row, int Sheet, int Height, int HeightUnit) override;
    void SetHorzPageBreak(int Row, bool Value) override;
    void SetRowCount(int Sheet, int Count) override;
    void SetZoom(int Sheet, double Scale) override;
    void CellCommandB(int A, int B) override;
    void RenameSheet(int Sheet, const QString &NewLabel) override;
    void SetSheetFlagCAlt(int Sheet, int Value) override;
    void SetSheetFlagB(bool Value, int Sheet) override;
    void SetCellHideZero(int Col, int Row, int Sheet, int Value) override;
    int GetCellHideZero(int Col, int Row, int Sheet) override;
    void SetGridLineVisible(int Sheet, bool Visible) override;
    void SetPageBreaksVisible(bool Visible) override;
    void SortSelection(int Ascending) override;
    int SortSheetsDialog() override;
    void Undo() override;
    void UnmergeRange(int Col1, int Row1, int Col2, int Row2) override;
    void InsertBarcode() override;
    int ChartWizard() override;
    void ControlCommandA() override;
    void ClearNotes(int Sheet, int Col1, int Row1, int Col2, int Row2) override;
    void FlushEdit() override;
    void DeleteName(const QString &Name) override;
    void DeleteNameAt(int Index) override;
    int GetNameCount() override;
    int GetColorIndex(int Color) override;
    void MoveToCell(int Col, int Row) override;
    int GetColorByIndex(int Index) override;
    void GetPrintInfo(int Sheet, TCell5SheetPrintInfo &Info) override;
    bool SetPrintInfo(int Sheet, const TCell5SheetPrintInfo &Info) override;
    void CellCommandA(int Target, int Source) override;
    bool HasHorzPageBreak(int Row) override;
    int GetMergeRange(int Col, int Row, int &Col1, int &Row1, int &Col2, int &Row2) override;
    bool HasVertPageBreak(int Col) override;
    void SetCellAttribute(int Col, int Row, int Sheet, int Value) override;
    void PrintAllSheetsExcept(int Sheet) override;
    // Each Allow property has a getter and a setter; for the grid-sizing pair both getters come
    // before both setters.
    bool GetAllowDragDrop() override;
    void SetAllowDragDrop(bool Value) override;
    bool GetAllowPaste() override;
    void SetAllowPaste(bool Value) override;
    bool GetAllowExtend() override;
    void SetAllowExtend(bool Value) override;
    bool GetAllowCopy() override;
    void SetAllowCopy(bool Value) override;
    bool GetAllowCut() override;
    void SetAllowCut(bool Value) override;
    bool GetAllowSizeColInGrid() override;
    bool GetAllowSizeRowInGrid() override;
    void SetAllowSizeColInGrid(bool Value) override;
    void SetAllowSizeRowInGrid(bool Value) override;
    // All values for the rectangle come in one QList, together with the same Direct flag as the
    // single-cell setters.
    void SetRangeDoubles(int Sheet, int Col1, int Row1, int Col2, int Row2, const QList<double> &Values,
                         bool Direct) override;

    // ---- Added by this class, in this order ----
    // Sum formulas along a selected rectangle: 1 into the first column,
    // 2 into the last column, 3 into the first row, 4 into the last row,
    // 5 both ways with the corner.
    virtual void InsertSumFormulas(int Col1, int Row1, int Col2, int Row2, int Direction);
    // Columns / rows First..Last do not scroll; Last = -1 cancels.
    virtual void FreezeCols(int First, int Last);
    // Rows First to Last stay fixed, and Last = -1 cancels freezing, as for FreezeCols;
    // GetFrozenRows reads the pair back.
    virtual void FreezeRows(int First, int Last);

private:
    // Returns the control as a reference, not a pointer, so it is for use once a control has been
    // given, either to the constructor or into CellControl.
    TCell5 &control() const;
    // A const member that gives out a non-const workbook, so even const methods can change the
    // model through it.
    cell::Workbook &book() const;
    CellUiBackend *uiBackend() const;
    // Sheets the view leaves out (written hidden by the Excel export).
    QSet<int> hiddenSheets() const;
    QObject *sender() const;
    // Runs the operator check when a user is logged in; false refuses.
    bool guardPasses();
    void printSeries(int Skip);
    void pasteFrom(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode, bool System);
    int sheetFlag(int Sheet, int Index) const;

    // The workbook images LoadFromVariant was given last.  An image given a
    // second time is kept read (a set's report and sum workbooks alternate
    // on every unit change), so that loading it again copies it; of an
    // image given once only its hash is kept.
    struct ReadImage
    {
        // hash and size are filled for every entry. bytes and book stay empty for an image given
        // only once and are set when the same image comes a second time.
        size_t hash = 0;
        qsizetype size = 0;
        QByteArray bytes;                            // with book only
        // Held as a pointer to const, so nothing going through this entry can change the kept
        // workbook; a new load copies from it instead.
        std::shared_ptr<const cell::Workbook> book;
    };
    // Holds the images from the most recent LoadFromVariant call, each as a ReadImage entry.
    QList<ReadImage> m_readImages;
};
