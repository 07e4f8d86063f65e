#pragma once

// The sheet interface: one object stands for one workbook of sheets shown in
// one spreadsheet control.  The report workbook, the statistics output and
// the export library work with a workbook only through TSheetBase.
//
// Addressing: sheets are numbered from 0; column 0 and row 0 are the label
// column and row, data cells start at 1; a column or row count includes the
// label.  Cells are passed as (column, row, sheet) except where an operation
// says otherwise (the attribute operations take the sheet first).
//
// The order of the virtual operations below is part of the binary contract
// with libraries that receive a sheet object from the program: never reorder
// them, never insert one in the middle.

#include <QList>
#include <QRect>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>

class QObject;
class TCell5;

// ---------------------------------------------------------------------------
// One cell's attributes, selected by a 32-bit mask.

namespace CellInfoAttr {
constexpr int CellType    = 0x1;       // read only
constexpr int CellAlign   = 0x2;
constexpr int TextLayout  = 0x4;
constexpr int FormatType  = 0x8;
constexpr int Decimals    = 0x10;
constexpr int HideZero    = 0x20;
constexpr int ExtraAttr1  = 0x40;
constexpr int ExtraAttr2  = 0x80;
constexpr int ExtraAttr3  = 0x100;
constexpr int ExtraAttr4  = 0x200;
constexpr int ExtraAttr5  = 0x400;
constexpr int ExtraAttr6  = 0x800;
constexpr int TextColor   = 0x1000;
constexpr int BackColor   = 0x2000;
constexpr int FontIndex   = 0x4000;
constexpr int FontStyle   = 0x8000;
constexpr int FontSize    = 0x10000;
constexpr int Protection  = 0x20000;
constexpr int ExtraAttr7  = 0x40000;
constexpr int ExtraAttr8  = 0x80000;
constexpr int ExtraAttr9  = 0x100000;
constexpr int Formula     = 0x200000;
constexpr int Text        = 0x400000;
constexpr int Value       = 0x800000; // read only
constexpr int Borders     = 0x1000000;
constexpr int Note        = 0x2000000;
constexpr int All         = 0x4000000; // every attribute at once
} // namespace CellInfoAttr

// Sides of a cell, index into TCellInfo::Borders.
enum TCellSide { SideLeft = 0, SideTop = 1, SideRight = 2, SideBottom = 3 };

// For each side (left, top, right, bottom): [0] line style, [1] line colour.
using TCellBorders = std::array<std::array<int, 2>, 4>;

struct TCellInfo
{
    TCellBorders Borders{};   // 0x1000000
    QString Note;             // 0x2000000
    int CellType = 0;         // 0x1: 0 empty, 1 text, 2 number (read only)
    int CellAlign = 0;        // 0x2: 1 left, 4 centre, 2 right; 8 top, 32 middle, 16 bottom
    int TextLayout = 0;       // 0x4: 1 single line, 2 wrapped, 3 ellipsis
    int FormatType = 0;       // 0x8: 1 fixed decimals, 7 text
    int Decimals = 0;         // 0x10
    int HideZero = 0;         // 0x20: 1 = zero shown blank
    int ExtraAttr1 = 0;       // 0x40
    int ExtraAttr2 = 0;       // 0x80
    int ExtraAttr3 = 0;       // 0x100
    int ExtraAttr4 = 0;       // 0x200
    int ExtraAttr5 = 0;       // 0x400
    int ExtraAttr6 = 0;       // 0x800
    int TextColor = 0;        // 0x1000 palette index
    int BackColor = 0;        // 0x2000 palette index
    int FontIndex = 0;        // 0x4000
    int FontStyle = 0;        // 0x8000: 2 bold, 4 italic, 8 underlined
    QVariant FontSize;        // 0x10000, holds a float
    int Protection = 0;       // 0x20000: 5 read-only, 0 editable
    int ExtraAttr7 = 0;       // 0x40000
    int ExtraAttr8 = 0;       // 0x80000
    int ExtraAttr9 = 0;       // 0x100000
    QString Formula;          // 0x200000, empty when none
    QString Text;             // 0x400000, the shown text
    double Value = 0.0;       // 0x800000 (read only)
};

// One sheet's page and print settings as the engine keeps them.  The system
// only copies them from one sheet to another.
struct TCell5SheetPrintInfo
{
    int PrintSetting1 = 0;          // workbook-wide, written last
    double PrintValue = 0.0;
    int PrintSetting2 = 0;
    QString HeaderLeft, HeaderCentre, HeaderRight;
    QString FooterLeft, FooterCentre, FooterRight;
    QString PrintText;
    int PrintSetting3 = 0;
    int PrintSetting4 = 0;
    std::array<int, 4> IndexedSettings{};
    std::array<std::array<int, 2>, 4> PairedSettings{};
    int BitSettingA = 0;
    int BitSettingB = 0;
    std::array<int, 4> PrintFlags{};
    int PrintSetting5 = 0;
    int PrintSetting6 = 0;
    int PrintSetting7 = 0;
    int PrintSetting8 = 0;
    int PrintSetting9 = 0;
    std::array<int, 4> SheetSettings{};
    int PrintSetting10 = 0;
    int PrintSetting11 = 0;
};

// ---------------------------------------------------------------------------
// Event callbacks.  The first argument is always the sender: the engine
// object (the Cell control) the sheet drives, not the sheet.  A before-event
// receives Allow = true and vetoes the operation by setting it false.
// A rectangle is (left = first column, top = first row, right = last column,
// bottom = last row), all inclusive.

using TOpenFileEvent = std::function<void(QObject *Sender, const QString &FileName)>;
using TInsertRowBefore = std::function<void(QObject *Sender, int StartRow, bool &Allow)>;
using TInsertRowAfter = std::function<void(QObject *Sender, int StartRow, int Sheet, int Rows)>;
using TDeleteRowBefore = std::function<void(QObject *Sender, int StartRow, bool &Allow)>;
using TDeleteRowAfter = std::function<void(QObject *Sender, int StartRow, int Sheet, int Rows)>;
using TInsertColBefore = std::function<void(QObject *Sender, int StartCol, bool &Allow)>;
using TInsertColAfter = std::function<void(QObject *Sender, int StartCol, int Sheet, int Cols)>;
using TDeleteColBefore = std::function<void(QObject *Sender, int StartCol, bool &Allow)>;
using TDeleteColAfter = std::function<void(QObject *Sender, int StartCol, int Counts)>;
using TInsertSheetBefore = std::function<void(QObject *Sender, int StartSheet, bool &Allow)>;
using TInsertSheetAfter = std::function<void(QObject *Sender, int StartSheet, int Sheets)>;
using TDeleteSheetBefore = std::function<void(QObject *Sender, int StartSheet, bool &Allow)>;
using TDeleteSheetAfter = std::function<void(QObject *Sender, int StartSheet, int Sheets)>;
using TSheetLabelChangeBefore =
    std::function<void(QObject *Sender, const QString &LabelName, int Sheet, bool &Allow)>;
using TSheetLabelChangeAfter =
    std::function<void(QObject *Sender, const QString &LabelName, int Sheet)>;
using TPasteBefore =
    std::function<void(QObject *Sender, const QRect &SourctRect, int SourceSheet, bool &Allow)>;
using TPasteAfter =
    std::function<void(QObject *Sender, int TargetCol, int TargetRow, int TargetSheet)>;
using TMoveCellBefore = std::function<void(QObject *Sender, int Source, int Target, int Sheet,
                                           bool IsRow, bool &Allow)>;
using TMoveCellAfter =
    std::function<void(QObject *Sender, int Source, int Target, int Sheet, bool IsRow)>;
using TSelChanged = std::function<void(QObject *Sender, int col1, int row1, int col2, int row2)>;
using TSheetChanged = std::function<void(QObject *Sender, int oldsheet, int newsheet)>;
using TCellChanged = std::function<void(QObject *Sender, int col, int row, const QString &text)>;
using TMouseLClick = std::function<void(QObject *Sender, int col, int row, int IsDown)>;
using TMouseRClick = std::function<void(QObject *Sender, int col, int row, int IsDown)>;
using TMouseDClick = std::function<void(QObject *Sender, int col, int row)>;
using TAllowSizeCol = std::function<void(QObject *Sender, int col, int row, int &approve)>;
using TAllowSizeRow = std::function<void(QObject *Sender, int col, int row, int &approve)>;
using TCalcFuncEx = std::function<void(QObject *Sender, int col, int row, int sheet,
                                       const QString &name, int rettype, int paramnum)>;

// ---------------------------------------------------------------------------
// The sheet interface.  Every operation has an empty default; TCellSheet
// implements them over the engine.

class TSheetBase
{
public:
    TSheetBase();
    virtual ~TSheetBase();

    TSheetBase(const TSheetBase &) = delete;
    TSheetBase &operator=(const TSheetBase &) = delete;

    // The control the sheet drives; set by the creator right after
    // construction, never owned.
    TCell5 *CellControl = nullptr;

    // Event handlers (assignable; an empty one is not called).
    TDeleteColBefore OnDeleteColBefore;
    TDeleteRowBefore OnDeleteRowBefore;
    TInsertColBefore OnInsertColBefore;
    TInsertRowBefore OnInsertRowBefore;
    TOpenFileEvent OnOpenFileAfter;
    TOpenFileEvent OnOpenFileBefore;
    TInsertRowAfter OnInsertRowAfter;
    TDeleteRowAfter OnDeleteRowAfter;
    TInsertSheetAfter OnInsertSheetAfter;
    TInsertSheetBefore OnInsertSheetBefore;
    TDeleteSheetAfter OnDeleteSheetAfter;
    TDeleteSheetBefore OnDeleteSheetBefore;
    TSheetLabelChangeAfter OnSheetLabelChangeAfter;
    TSheetLabelChangeBefore OnSheetLabelChangeBefore;
    TPasteAfter OnPasteAfter;
    TPasteBefore OnPasteBefore;
    TDeleteColAfter OnDeleteColAfter;
    TInsertColAfter OnInsertColAfter;

    // The rectangle CopyRange or CutRange copied last (handed to OnPasteBefore).
    QRect PasteSource{QPoint(0, 0), QPoint(0, 0)};
    // While true, printing and output write their operation log records.
    bool LogOperations = true;

    // Plain setters of the event handlers.
    void SetOnDeleteColBefore(TDeleteColBefore Handler) { OnDeleteColBefore = std::move(Handler); }
    void SetOnDeleteRowBefore(TDeleteRowBefore Handler) { OnDeleteRowBefore = std::move(Handler); }
    void SetOnInsertColBefore(TInsertColBefore Handler) { OnInsertColBefore = std::move(Handler); }
    void SetOnInsertRowBefore(TInsertRowBefore Handler) { OnInsertRowBefore = std::move(Handler); }
    void SetOnOpenFileAfter(TOpenFileEvent Handler) { OnOpenFileAfter = std::move(Handler); }
    void SetOnOpenFileBefore(TOpenFileEvent Handler) { OnOpenFileBefore = std::move(Handler); }
    void SetOnInsertRowAfter(TInsertRowAfter Handler) { OnInsertRowAfter = std::move(Handler); }
    void SetOnDeleteRowAfter(TDeleteRowAfter Handler) { OnDeleteRowAfter = std::move(Handler); }
    void SetOnInsertSheetAfter(TInsertSheetAfter Handler) { OnInsertSheetAfter = std::move(Handler); }
    void SetOnInsertSheetBefore(TInsertSheetBefore Handler) { OnInsertSheetBefore = std::move(Handler); }
    void SetOnDeleteSheetAfter(TDeleteSheetAfter Handler) { OnDeleteSheetAfter = std::move(Handler); }
    void SetOnDeleteSheetBefore(TDeleteSheetBefore Handler) { OnDeleteSheetBefore = std::move(Handler); }
    void SetOnSheetLabelChangeAfter(TSheetLabelChangeAfter Handler)
    { OnSheetLabelChangeAfter = std::move(Handler); }
    void SetOnSheetLabelChangeBefore(TSheetLabelChangeBefore Handler)
    { OnSheetLabelChangeBefore = std::move(Handler); }
    void SetOnDeleteColAfter(TDeleteColAfter Handler) { OnDeleteColAfter = std::move(Handler); }
    void SetOnInsertColAfter(TInsertColAfter Handler) { OnInsertColAfter = std::move(Handler); }

    // ---- The operations, in their fixed order. ----
    virtual void SetOnPasteAfter(TPasteAfter Handler);
    virtual void SetOnPasteBefore(TPasteBefore Handler);
    virtual bool GetManualCalc();
    virtual int GetCurCol();
    virtual bool GetCurSheetFlagA();
    virtual int GetCurRow();
    virtual int GetCurSheet();
    virtual bool GetCurSheetFlagB();
    virtual bool GetControlFlag();
    virtual int GetLeftCol();
    virtual bool IsModified();
    virtual int GetSheetCount();
    virtual int GetTopRow();
    virtual void SetManualCalc(bool Value);
    virtual void SetCurCol(int Col);
    virtual void SetCurSheetFlagA(bool Value);
    virtual void SetCurRow(int Row);
    virtual void SetCurSheet(int Sheet);
    virtual void SetCurSheetFlagB(bool Value);
    virtual void InitControlFlag(bool Value);
    virtual void SetLeftCol(int Value);
    virtual void SetModified(bool Value);
    virtual void SetTopRow(int Value);
    virtual void SetReadOnlyCellColor(int Color);
    virtual int GetReadOnlyCellColor();
    virtual QString GetFileName();
    virtual int FindSheet(const QString &SheetLabel);
    virtual int NamedCommand(const QString &Name, int A, int B);
    virtual QString GetRangeText(int Col1, int Row1, int Col2, int Row2);
    virtual void AddColOutline(int Col1, int Col2);
    virtual void RemoveColOutline(int Col1, int Col2);
    virtual void AddRowOutline(int Row1, int Row2);
    virtual void RemoveRowOutline(int Row1, int Row2);
    virtual void ClearOutlines();
    virtual double EvalNumber(const QString &Expr, int Col, int Row, int Sheet, int &ResultType);
    virtual QString EvalText(const QString &Expr, int Col, int Row, int Sheet, int &ResultType);
    virtual void RecalcAll();
    virtual void SetCellDecimals(int Col, int Row, int Sheet, int Decimals);
    virtual void RecalcSheet(int Sheet);
    virtual void CellFormatDialog();
    virtual void Reserved1(int A, int B, int C);
    virtual void ClearSelectionContent(int What);
    virtual void RangeCommand(int A, int B, int C, int D, int E, int F);
    virtual void ClearBorderLines(int Sheet, int Col1, int Row1, int Col2, int Row2, int LineKind);
    virtual void CancelSelection();
    virtual void CopyRange(int Col1, int Row1, int Col2, int Row2);
    virtual void Copy();
    virtual void CutRange(int Col1, int Row1, int Col2, int Row2);
    virtual void Cut();
    virtual bool SetDefinedValue(const QString &Name, const QString &Value);
    virtual void DeleteCol(int StartCol, int Count, int Sheet);
    virtual void DeleteRow(int StartRow, int Count, int Sheet);
    virtual void DeleteSheet(int StartSheet, int Count);
    virtual void DrawLines(int Sheet, int Col1, int Row1, int Col2, int Row2, int Kind, int Style,
                           int Color);
    virtual void ExportFile(const QString &FileName, quint8 FileType);
    virtual void ExportWithDialog(quint8 Kind);
    virtual void FillSelection(int FillKind);
    virtual void SerialFill();
    virtual void FindDialog();
    virtual void AutoFitColWidths(int Col1, int Row1, int Col2, int Row2, int Sheet);
    virtual void FormatBrush();
    virtual void AutoFitRowHeights(int Col1, int Row1, int Col2, int Row2, int Sheet);
    virtual void FillFormulaSeries();
    virtual void EditFormula(int Col, int Row);
    virtual int GetCellBackColor(int Col, int Row, int Sheet);
    virtual void GetCellBorders(int Sheet, int Col, int Row, TCellBorders &Borders);
    virtual int GetCellType(int Sheet, int Col, int Row);
    virtual int GetCellFormatType(int Sheet, int Col, int Row);
    virtual void SetCellFormatType(int Sheet, int Col, int Row, int FormatType);
    virtual void GetCellInfo(int A, int B, int C);
    virtual QString GetCellNote(int Sheet, int Col, int Row);
    virtual QString GetCellText(int Col, int Row, int Sheet);
    virtual int GetCellTextColor(int Col, int Row, int Sheet);
    virtual int GetColCount(int Sheet);
    virtual int GetColWidth(int Col, int Sheet);
    virtual int GetPairValueA(int &A, int &B);
    virtual int GetFrozenCols(int &First, int &Last);
    virtual int GetFrozenRows(int &First, int &Last);
    virtual int GetFontIndex(const QString &FontName);
    virtual QString GetFontName(int Index);
    virtual QString GetFormula(int Col, int Row, int Sheet);
    virtual int IsGridLineVisible(int Sheet);
    virtual int GetVertPageBreak(int Col);
    virtual int GetHorzPageBreak(int Row);
    virtual bool GetSheetFlagA(int Sheet);
    virtual bool TestPairValueB(int &A, int &B);
    virtual int ArePageBreaksVisible();
    virtual int GetRowHeight(int Row, int Sheet);
    virtual int GetRowCount(int Sheet);
    virtual double GetSheetFactor(int Sheet);
    virtual void GetSelectRange(int &Col1, int &Row1, int &Col2, int &Row2);
    virtual QString GetSheetLabel(int Sheet);
    virtual bool GetSheetFlagC(int Sheet);
    virtual bool GetDefinedValue(const QString &Name, QString &Value);
    virtual bool GetSheetFlagB(int Sheet);
    virtual void InsertCol(int StartCol, int Count, int Sheet);
    virtual int InsertHyperlink();
    virtual void InsertRow(int StartRow, int Count, int Sheet, bool ClearNotes);
    virtual void InsertSheet(int StartSheet, int Count);
    virtual bool GetNameRange(const QString &Name, int &Col1, int &Row1, int &Col2, int &Row2);
    virtual void MergeRange(int Col1, int Row1, int Col2, int Row2);
    virtual void MergeColumns(int Col1, int Row1, int Col2, int Row2);
    virtual void MergeRows(int Col1, int Row1, int Col2, int Row2);
    virtual bool OpenFile(const QString &FileName, const QString &Password);
    virtual void ClearDocumentState();
    virtual void PasteCells(int Col, int Row, int PasteKind, quint8 PasteEmpty, quint8 SizeMode);
    virtual void Paste();
    virtual void PrintAllSheets();
    virtual void PageSetup();
    virtual void PrintPreview();
    virtual void PrintWithOptions(int A, int B, int C, int D);
    virtual void PrintSheet(bool ShowDialog, int Sheet);
    virtual bool LoadFromVariant(const QVariant &Data);
    virtual void Redo();
    virtual void Refresh();
    virtual void ResetWorkbook();
    virtual bool SaveFile(const QString &FileName, int FileType);
    virtual void SaveSheetAs(const QString &FileName);
    virtual bool SaveToVariant(QVariant &Data);
    virtual void SelectRange(int Col1, int Row1, int Col2, int Row2);
    virtual void SetCellBackColor(int Col, int Row, int Sheet, int ColorIndex);
    virtual bool SetCellImageFile(int Col, int Row, int Sheet, const QString &FileName, int P5,
                                  int P6, int P7);
    virtual int GetCellImage(int Col, int Row, int Sheet);
    virtual int AddImage(const QString &FileName);
    virtual bool SetCellImage(int Col, int Row, int Sheet, int ImageIndex, int P5, int P6, int P7);
    virtual bool HasFormula(int Col, int Row, int Sheet);
    virtual int GetBestRowHeight(int Row);
    virtual int GetBestColWidth(int Col);
    virtual void SetCellControl(int Col, int Row, int Sheet, const QString &Text, int Kind);
    virtual double GetCellDouble(int Col, int Row, int Sheet);
    virtual void ReDraw();
    virtual void SetTextOption(const QString &Value);
    virtual bool CheckPairFlag(int A, int B);
    virtual int GetIndexedValue(int A);
    virtual void EvaluateAllFormulas(int Passes);
    virtual int FindName(const QString &Name);
    virtual bool IsMergedCell(int Col, int Row);
    virtual void InsertPicture();
    virtual void SetRangeCellInfo(int Sheet, int Col1, int Row1, int Col2, int Row2,
                                  const TCellInfo &Info, int Flags);
    virtual void SetCellInfo(int Sheet, int Col, int Row, const TCellInfo &Info, int Flags);
    virtual void SetCellProtection(int Sheet, int Col, int Row, int Value);
    virtual int GetCellProtection(int Sheet, int Col, int Row);
    virtual void SetCellNote(int Sheet, int Col, int Row, const QString &Note);
    virtual void SetCellText(int Col, int Row, int Sheet, const QString &Text, bool Direct,
                             bool AsText);
    virtual void SetCellDouble(int Col, int Row, int Sheet, double Value, bool Direct);
    virtual void SetCellNumberFormat(int Col, int Row, int Sheet, const QString &FormatText,
                                     bool Direct);
    virtual void SetCellTextColor(int Col, int Row, int Sheet, int ColorIndex);
    virtual void SetVertPageBreak(int Col, bool Value);
    virtual void SetColCount(int Sheet, int Count);
    virtual void SetColWidth(int Col, int Sheet, int Width, int WidthUnit);
    virtual void Reserved2();
    virtual void Reserved3();
    virtual int SetFormula(int Col, int Row, int Sheet, const QString &Formula);
    virtual void SetSheetFlagA(bool Value, int Sheet);
    virtual void SetSheetFlagC(bool Value, int Sheet);
    virtual void SetSheetFlagE(bool Value, int Sheet);
    virtual void SetSheetFlagD(bool Value, int Sheet);
    virtual void SetRowHeight(int Row, int Sheet, int Height, int HeightUnit);
    virtual void SetHorzPageBreak(int Row, bool Value);
    virtual void SetRowCount(int Sheet, int Count);
    virtual void SetZoom(int Sheet, double Scale);
    virtual void CellCommandB(int A, int B);
    virtual void RenameSheet(int Sheet, const QString &NewLabel);
    virtual void SetSheetFlagCAlt(int Sheet, int Value);
    virtual void SetSheetFlagB(bool Value, int Sheet);
    virtual void SetCellHideZero(int Col, int Row, int Sheet, int Value);
    virtual int GetCellHideZero(int Col, int Row, int Sheet);
    virtual void SetGridLineVisible(int Sheet, bool Visible);
    virtual void SetPageBreaksVisible(bool Visible);
    virtual void SortSelection(int Ascending);
    virtual int SortSheetsDialog();
    virtual void Undo();
    virtual void UnmergeRange(int Col1, int Row1, int Col2, int Row2);
    virtual void InsertBarcode();
    virtual int ChartWizard();
    virtual void ControlCommandA();
    virtual void ClearNotes(int Sheet, int Col1, int Row1, int Col2, int Row2);
    virtual void FlushEdit();
    virtual void DeleteName(const QString &Name);
    virtual void DeleteNameAt(int Index);
    virtual int GetNameCount();
    virtual int GetColorIndex(int Color);
    virtual void MoveToCell(int Col, int Row);
    virtual int GetColorByIndex(int Index);
    virtual void GetPrintInfo(int Sheet, TCell5SheetPrintInfo &Info);
    virtual bool SetPrintInfo(int Sheet, const TCell5SheetPrintInfo &Info);
    virtual void CellCommandA(int Target, int Source);
    virtual bool HasHorzPageBreak(int Row);
    virtual int GetMergeRange(int Col, int Row, int &Col1, int &Row1, int &Col2, int &Row2);
    virtual bool HasVertPageBreak(int Col);
    virtual void SetCellAttribute(int Col, int Row, int Sheet, int Value);
    virtual void PrintAllSheetsExcept(int Sheet);
    // User permissions of the control.
    virtual bool GetAllowDragDrop();
    virtual void SetAllowDragDrop(bool Value);
    virtual bool GetAllowPaste();
    virtual void SetAllowPaste(bool Value);
    virtual bool GetAllowExtend();
    virtual void SetAllowExtend(bool Value);
    virtual bool GetAllowCopy();
    virtual void SetAllowCopy(bool Value);
    virtual bool GetAllowCut();
    virtual void SetAllowCut(bool Value);
    virtual bool GetAllowSizeColInGrid();
    virtual bool GetAllowSizeRowInGrid();
    virtual void SetAllowSizeColInGrid(bool Value);
    virtual void SetAllowSizeRowInGrid(bool Value);
    // Numbers into the rectangle (Col1, Row1) .. (Col2, Row2) of a sheet,
    // row by row (Values holds one number per cell), each written as
    // SetCellDouble writes it; a workbook may do it in one step.
    virtual void SetRangeDoubles(int Sheet, int Col1, int Row1, int Col2, int Row2,
                                 const QList<double> &Values, bool Direct);
};

// Text helpers shared by the sheet implementation and its callers.

// Head is the text before the first "|", Rest the text after it; a text
// without "|" goes whole to Head and leaves Rest empty.
void SplitAtBar(const QString &Text, QString &Head, QString &Rest);
// The first three "|"-separated parts; a missing part is empty.
void SplitInThree(const QString &Text, QString &A, QString &B, QString &C);
// Count of characters after the first "." of a number format such as "0.00";
// -1 when the text is empty, does not end in "0" or holds no ".".
int CountFormatDecimals(const QString &FormatText);
