#pragma once

// The spreadsheet model: sheets, cells, formats, formulas, pictures, charts,
// names, undo and files.

#include "cell/cellformat.h"
#include "cell/sheet.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cell {

class UndoStack;
class FormulaBridge;
namespace formula { class FunctionRegistry; }

// A picture of the workbook's picture list: the file's bytes as loaded.
struct Image {
    QString name;     // file name it came from (no directory)
    QByteArray data;  // encoded image (PNG, JPEG, BMP...)
    bool operator==(const Image &) const = default;
};

// A defined name: a rectangle of one sheet.
struct DefinedName {
    QString name;
    int sheet = 0;
    QRect range;
    bool operator==(const DefinedName &) const = default;
};

// Kinds of FillSelection.
enum FillKind : int {
    FillDown = 1,
    FillRight = 2,
    FillUp = 4,
    FillLeft = 8,
    FillRepeat = 16,      // repeat the leading non-empty block of each column over the rest
    FillArithmetic = 32,  // series with the step of the first two numbers (1 when one)
    FillGeometric = 64,   // series with the ratio of the first two numbers (2 when one)
};

// What ClearRange clears.
enum ClearKind : int {
    ClearContents = 1,  // values, texts and formulas
    ClearFormulas = 2,  // formulas (values stay)
    ClearNotes = 4,
    ClearFormats = 8,
    ClearAll = 32,      // everything, formats, notes, merges, controls and pictures included
};

// Line kinds of DrawLines / ClearBorderLines.
enum LineKind : int {
    LineKindGrid = 0,       // every side of every cell
    LineKindFrame = 1,      // the outline of the range
    LineKindLeft = 2,
    LineKindRight = 3,
    LineKindTop = 4,
    LineKindBottom = 5,
    LineKindDiagonalUp = 6,   // "/"
    LineKindDiagonalDown = 7, // "\"
};

struct FindOptions {
    bool matchCase = false;
    bool wholeCell = false;
    bool inFormulas = false;  // search formula texts instead of shown texts
    bool allSheets = false;
};

struct CellPos {
    int col = 0;
    int row = 0;
    int sheet = 0;
    bool operator==(const CellPos &) const = default;
};

// Result of evaluating a formula text: type 0 error, 1 text, 2 number.
struct EvalResult {
    int type = 0;
    double number = 0.0;
    QString text;
};

// A workbook of sheets: content, formats, layout, print settings, names,
// undo, formulas and files.  Cells are addressed (column, row, sheet); row 0
// and column 0 are the label row and column and hold content like any other;
// counts include them.  A negative sheet number means the current sheet.
// Every change emits a notification with the affected range so a view can
// repaint just that part.
class Workbook : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultRowCount = 41;  // label row + 40
    static constexpr int DefaultColCount = 11;  // label column + 10
    static constexpr int MaxRowCount = 1 << 20;
    static constexpr int MaxColCount = 1 << 14;

    explicit Workbook(QObject *parent = nullptr);
    ~Workbook() override;

    // ---- workbook ----
    // Back to one empty sheet: content, names, pictures, palette, fonts, undo cleared.
    void reset();
    bool isModified() const { return m_modified; }
    void setModified(bool modified);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &path) { m_fileName = path; }

    // ---- sheets ----
    int sheetCount() const { return int(m_sheets.size()); }
    const Sheet &sheet(int sheet) const;
    int currentSheet() const { return m_currentSheet; }
    void setCurrentSheet(int sheet);
    QString sheetLabel(int sheet) const;
    void setSheetLabel(int sheet, const QString &label);
    int findSheet(const QString &label) const; // -1 when none
    // New sheets get labels "Sheet<n>" not yet used and the default size.
    bool insertSheets(int start, int count);
    bool deleteSheets(int start, int count);     // at least one sheet stays
    bool moveSheet(int from, int to);
    // Makes sheet target a copy of sheet source's content and layout (label kept).
    bool copySheetContent(int target, int source);

    int rowCount(int sheet = -1) const;
    int colCount(int sheet = -1) const;
    // Counts include the label row / column; growing adds plain rows or
    // columns at the end (no formats copied), shrinking deletes from the end.
    void setRowCount(int sheet, int count);
    void setColCount(int sheet, int count);

    // ---- cells ----
    Cell cell(int col, int row, int sheet = -1) const;
    CellType cellType(int col, int row, int sheet = -1) const;
    // The text a cell shows: numbers formatted, "#Error" for failed formulas,
    // blank for a hidden zero.
    QString cellText(int col, int row, int sheet = -1) const;
    double cellDouble(int col, int row, int sheet = -1) const;
    // Writes a text / number.  A formula of the cell stays (the next
    // recalculation overwrites the value).  direct: no undo record.
    void setCellText(int col, int row, int sheet, const QString &text, bool direct = false);
    void setCellDouble(int col, int row, int sheet, double value, bool direct = false);
    // Writes numbers into a rectangle, row by row (values holds width x
    // height numbers), each as setCellDouble writes it, in one undo step
    // with one notification for what changed.  Cells outside the sheet are
    // skipped.
    void setRangeDoubles(int sheet, const QRect &range, const double *values, bool direct = false);
    // Writes the value of a formula cell as the result of its calculation
    // (the sheet layer's own evaluation pass): the formula stays and, unlike
    // setCellText / setCellDouble, the write does not mark formulas stale, so
    // in automatic mode the value is still there at the next read (the next
    // change that does mark them stale recalculates it).  A cell without a
    // formula is written as by setCellText / setCellDouble.  direct: no undo
    // record.
    void setCalculatedText(int col, int row, int sheet, const QString &text, bool direct = false);
    void setCalculatedDouble(int col, int row, int sheet, double value, bool direct = false);
    // Input as a user types it: "=..." sets a formula, a number as a person
    // writes it (formula::readEnteredNumber; unless the format type is
    // text) a number, anything else a text; an empty input, or one of
    // blanks only, empties the cell (as a paste does).  Returns false, changing nothing, when a formula does not parse
    // or the text entry check refuses the input.
    bool inputCell(int col, int row, int sheet, const QString &input);

    // The text entry check: asked about every text a user's input (typing,
    // pasting, replacing) would leave in a cell as a text, never about
    // numbers, formulas or blanks.  It returns why the text is refused
    // there, or an empty text to take it.  Whoever knows what the cells
    // mean sets it; the engine has none of its own.  Its cell comes as
    // every cell of this class does: column, row, sheet.
    using TextEntryCheck = std::function<QString(int col, int row, int sheet, const QString &text)>;
    void setTextEntryCheck(TextEntryCheck check) { m_textEntryCheck = std::move(check); }
    // Why the check refuses input in the cell as inputCell would store it;
    // empty when it is taken (or it is a formula, a number or blank).
    QString refusedInput(int col, int row, int sheet, const QString &input) const;
    // Why the check refuses text stored as a text in the cell; empty when
    // taken or when there is no check.
    QString refusedText(int col, int row, int sheet, const QString &text) const;
    // Replaces a whole cell (format id must belong to this workbook).
    void setCell(int col, int row, int sheet, const Cell &cell);

    QString formula(int col, int row, int sheet = -1) const;
    bool hasFormula(int col, int row, int sheet = -1) const;
    // Sets or (empty text) removes a formula; a leading "=" is dropped.
    // Returns false (and stores nothing) when the text does not parse.
    bool setFormula(int col, int row, int sheet, const QString &formula);

    QString note(int col, int row, int sheet = -1) const;
    void setNote(int col, int row, int sheet, const QString &note);

    // ---- formats ----
    const CellFormat &format(int col, int row, int sheet = -1) const;
    void setFormat(int col, int row, int sheet, const CellFormat &format);
    // Applies fn to the format of every cell of a range (one undo step).
    void modifyFormat(int sheet, const QRect &range, const std::function<void(CellFormat &)> &fn);
    const FormatTable &formats() const { return m_formats; }

    // Palette: index of an RGB colour, added when missing.
    int colorIndex(QRgb rgb);
    QRgb color(int index) const; // black for -1 or out of range
    const QVector<QRgb> &palette() const { return m_palette; }
    // Fonts: index of a font name, added when missing.
    int fontIndex(const QString &name);
    QString fontName(int index) const;
    const QStringList &fonts() const { return m_fonts; }

    // Sets the line style and colour (palette index, -1 default; below -1
    // keeps each side's colour) of the given sides of every cell of a range.
    // Side bits: 1 left, 2 top, 4 right, 8 bottom, 16 diagonal "/", 32 diagonal "\".
    void setBorders(int sheet, const QRect &range, int sides, int style, int color = -1);
    // Draws / erases lines of a LineKind over a range.
    void drawLines(int sheet, const QRect &range, int kind, int style, int color = -1);
    void clearBorderLines(int sheet, const QRect &range, int kind);

    // ---- merges ----
    // Merges a rectangle; merges it overlaps are dissolved first.
    bool mergeCells(int sheet, const QRect &range);
    // Splits every merge that overlaps the rectangle.
    void unmergeCells(int sheet, const QRect &range);
    QRect mergeRange(int col, int row, int sheet = -1) const;
    bool isMerged(int col, int row, int sheet = -1) const;

    // ---- pictures and controls ----
    int addImage(const QString &filePath);                 // -1 when unreadable
    int addImageData(const QByteArray &data, const QString &name);
    int imageCount() const { return int(m_images.size()); }
    const Image &image(int index) const { return m_images.at(index); }
    // Shows listed picture index over a cell (negative index removes it).
    bool setCellImage(int col, int row, int sheet, int imageIndex, int p5 = 0, int p6 = 0, int p7 = 0);
    bool setRangeImage(int sheet, const QRect &range, int imageIndex, int p5 = 0, int p6 = 0, int p7 = 0);
    int cellImage(int col, int row, int sheet = -1) const; // -1 when none
    // Charts: placed over their cells, kept with the sheet (undo, files,
    // copies), moved with inserted and deleted rows and columns.  Answers
    // the chart's index, -1 for a sheet that does not exist.
    int addChart(int sheet, const ChartObject &chart);
    bool setChart(int sheet, int index, const ChartObject &chart);
    bool removeChart(int sheet, int index);
    // kind 0 removes the control; kind 2 is a check box.
    void setCellControl(int col, int row, int sheet, const QString &text, int kind);
    CellControl cellControl(int col, int row, int sheet = -1) const;

    // ---- rows and columns ----
    int rowHeight(int row, int sheet = -1) const;
    int colWidth(int col, int sheet = -1) const;
    void setRowHeight(int row, int sheet, int pixels);     // 0 hides
    void setColWidth(int col, int sheet, int pixels);      // 0 hides
    int bestRowHeight(int row, int sheet = -1) const;
    int bestColWidth(int col, int sheet = -1) const;
    // New rows take the height and formats of the row above (of the row
    // below when inserting at row 0).  Formula references shift.
    bool insertRows(int start, int count, int sheet = -1);
    bool deleteRows(int start, int count, int sheet = -1);
    bool insertCols(int start, int count, int sheet = -1);
    bool deleteCols(int start, int count, int sheet = -1);
    // Swap two rows / columns: values, types, formulas, notes, formats and
    // controls change places (formulas keep their text).
    bool swapRows(int row1, int row2, int sheet = -1);
    bool swapCols(int col1, int col2, int sheet = -1);
    // Moves row from to place to (the rows between move by one), with
    // everything swapRows moves; one undo step.
    bool moveRow(int from, int to, int sheet = -1);
    bool moveCol(int from, int to, int sheet = -1);

    // ---- sheet display and layout ----
    void setFrozenRows(int sheet, int first, int last); // last = -1 cancels
    void setFrozenCols(int sheet, int first, int last);
    void setHorzPageBreak(int sheet, int row, bool on);
    void setVertPageBreak(int sheet, int col, bool on);
    bool pageBreaksVisible() const { return m_pageBreaksVisible; }
    void setPageBreaksVisible(bool visible);
    void setGridLinesVisible(int sheet, bool visible);
    void setZoom(int sheet, double scale);
    void setSheetFlag(int sheet, int index, bool on);
    void setPrintSettings(int sheet, const PrintSettings &settings);
    void addRowOutline(int sheet, int first, int last);
    void removeRowOutline(int sheet, int first, int last);
    void addColOutline(int sheet, int first, int last);
    void removeColOutline(int sheet, int first, int last);
    void clearOutlines(int sheet);

    // ---- selection and current cell (of a sheet) ----
    QRect selection(int sheet = -1) const;
    void setSelection(int sheet, const QRect &range);
    QPoint currentCell(int sheet = -1) const;
    // Moves the cursor; moved out of the selection, it takes the selection
    // to its cell (selectionChanged after currentCellChanged).
    void setCurrentCell(int sheet, int col, int row);
    void setTopLeft(int sheet, int topRow, int leftCol);

    // ---- names ----
    void setName(const QString &name, int sheet, const QRect &range);
    int nameCount() const { return int(m_names.size()); }
    const DefinedName &nameAt(int index) const { return m_names.at(index); }
    int findName(const QString &name) const; // -1 when none (case-insensitive)
    void deleteName(int index);
    bool setDefinedValue(const QString &name, const QString &value);
    std::optional<QString> definedValue(const QString &name) const;
    const QVector<QPair<QString, QString>> &definedValues() const { return m_definedValues; }

    // ---- editing commands ----
    void clearRange(int sheet, const QRect &range, int what);
    // kind: FillKind.  Formulas fill with shifted references.
    void fill(int sheet, const QRect &range, int kind);
    // Sorts the rows of a range by the column keyCol (absolute), or, when
    // byColumns, the columns by the row keyRow.  Cells move with their formats.
    void sortRange(int sheet, const QRect &range, bool ascending, int key, bool byColumns = false);
    std::optional<CellPos> find(const QString &text, const CellPos &after, const FindOptions &options) const;
    int replaceAll(const QString &text, const QString &replacement, int sheet, const FindOptions &options);
    // Copies a range inside or between sheets of this workbook (everything).
    void copyRange(int sourceSheet, const QRect &source, int targetSheet, int targetCol, int targetRow);

    // ---- calculation ----
    bool manualCalc() const { return m_manualCalc; }
    void setManualCalc(bool manual);
    void recalcAll();
    void recalcSheet(int sheet);
    // Evaluates a formula text as if it stood in (col, row, sheet).
    EvalResult evaluate(const QString &expression, int col, int row, int sheet) const;
    // In automatic mode changes only mark formulas stale; reading a cell
    // through the workbook recalculates first.  A view painting straight
    // from Sheet calls this before it paints.
    void calculateIfNeeded() const;
    // Custom functions of this workbook's formulas (and the fallback for
    // unknown names).
    formula::FunctionRegistry &functionRegistry();
    // For custom functions that change the workbook (SetSheetLabel): runs
    // `change` once the recalculation or evaluation in progress has
    // finished, before the request that started it returns (recalcAll,
    // recalcSheet, the recalculation before a read, evaluate); at once when
    // nothing is being evaluated.  A formula never sees the workbook change
    // under it, and the caller sees the change as soon as its request
    // returns.  Changes queued while queued changes run wait for the next
    // calculation.
    void afterCalculation(std::function<void()> change);
    bool isEvaluating() const { return m_evalDepth > 0; }

    // ---- undo ----
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    // Groups every change up to endMacro into one undo step.
    void beginMacro(const QString &text);
    void endMacro();
    void clearUndo();
    void setUndoLimit(int steps);
    // While off, changes leave no undo record (bulk loading).
    void setUndoEnabled(bool enabled);
    bool undoEnabled() const { return m_undoEnabled; }

    // ---- files (see docs/cel-format.md) ----
    // An empty password saves an unprotected file.  On failure the model is
    // unchanged and *error says why.
    bool open(const QString &path, const QString &password, QString *error = nullptr);
    bool save(const QString &path, const QString &password = QString(), QString *error = nullptr);
    // Writes the workbook into a file of its own without making it the
    // workbook's file: its name and modified flag stay as they are.
    bool saveCopy(const QString &path, const QString &password = QString(), QString *error = nullptr) const;
    bool saveSheetAs(const QString &path, int sheet, const QString &password = QString(), QString *error = nullptr) const;
    QByteArray toBytes(const QString &password = QString()) const;
    bool fromBytes(const QByteArray &bytes, const QString &password = QString(), QString *error = nullptr);
    // Takes a copy of source's content, as fromBytes of the bytes source
    // was read from would give it (undo cleared, not modified): reloading
    // an image already read copies it instead of reading it again.
    void loadCopyOf(const Workbook &source);

    // Reference texts as formulas write them: column 1 = "A", row 1 = "1".
    static QString columnName(int col);
    static QString cellReference(int col, int row);
    static QString rangeReference(int col1, int row1, int col2, int row2);

signals:
    void cellsChanged(int sheet, const QRect &range);
    void rowsInserted(int sheet, int start, int count);
    void rowsRemoved(int sheet, int start, int count);
    void columnsInserted(int sheet, int start, int count);
    void columnsRemoved(int sheet, int start, int count);
    // Heights, widths, merges, pictures, frozen panes, zoom, grid lines...
    void layoutChanged(int sheet);
    void sheetsInserted(int start, int count);
    void sheetsRemoved(int start, int count);
    void sheetsMoved();
    void sheetLabelChanged(int sheet, const QString &label);
    void currentSheetChanged(int oldSheet, int newSheet);
    void selectionChanged(int sheet, const QRect &range);
    void currentCellChanged(int sheet, int col, int row);
    void modifiedChanged(bool modified);
    // Everything replaced (open, load, reset).
    void workbookReset();
    // Formula results may have changed anywhere.
    void recalculated();

private:
    friend class UndoStack;
    friend class FormulaBridge;
    friend class CelReader;
    friend class CelWriter;
    friend class Clipboard;
    struct Snapshot;

    int resolveSheet(int sheet) const;
    bool validSheet(int sheet) const { return sheet >= 0 && sheet < sheetCount(); }
    bool validCell(int sheet, int col, int row) const;
    Sheet &sheetRef(int sheet);
    void recordCell(int sheet, int col, int row);
    // Makes a cell of a valid sheet hold a number (undo record unless
    // direct); the caller notifies.
    void putNumber(int sheet, int col, int row, double value, bool direct);
    void recordSheet(int sheet);
    // Records a whole-sheet snapshot for ranges too large to record cell by cell.
    void recordLargeRange(int sheet, const QRect &range);
    void recordWorkbook();
    // A content change: modified flag, stale formulas, notification.
    void contentChanged(int sheet, const QRect &range);
    void layoutTouched(int sheet);
    void markModified();
    void formulasChanged();
    void calculated() const;   // every formula current: nothing pending
    void ensureCalculated() const;
    // Runs the changes queued by afterCalculation (none while evaluating).
    void runAfterCalculation() const;
    struct EvalScope;
    // keepPlan: other's formulas are those the recalculation plan was made
    // for, which then stays.
    void adoptContent(Workbook &other, bool keepPlan = false);
    // Undo records of a row or column insert or delete: the sheet, and the
    // names when there are any.
    void recordStructureEdit(int sheet);
    // After count rows (or columns) were inserted at start (deleted when
    // count < 0): moves merges, pictures, names, breaks, panes, print
    // ranges, outlines and formula references, and marks the book changed.
    void shiftStructure(int sheet, bool rows, int start, int count);
    Cell fillCell(const Cell &source, int dCols, int dRows) const;
    int measureText(const QString &text, const CellFormat &format, bool height) const;

    std::vector<std::unique_ptr<Sheet>> m_sheets;
    int m_currentSheet = 0;
    FormatTable m_formats;
    QVector<QRgb> m_palette;
    QStringList m_fonts;
    std::vector<Image> m_images;
    QVector<DefinedName> m_names;
    QVector<QPair<QString, QString>> m_definedValues;
    bool m_pageBreaksVisible = false;
    bool m_manualCalc = false;
    bool m_modified = false;
    QString m_fileName;
    bool m_undoEnabled = true;
    std::unique_ptr<UndoStack> m_undo;
    TextEntryCheck m_textEntryCheck;
    std::unique_ptr<FormulaBridge> m_formulas;
    // The last loadCopyOf: the source (by serial) and the plan epochs of
    // both then; while they stay, a new copy of that source keeps the plan.
    const quint64 m_serial;
    quint64 m_copySource = 0;
    quint64 m_copySourceEpoch = 0;
    quint64 m_copyEpoch = 0;
    mutable bool m_dirty = false;
    // Cells whose contents changed since the last calculation; while only
    // contents changed (nothing else was modified) and they are few, the
    // next automatic calculation evaluates what depends on them alone.
    mutable std::vector<std::pair<int, QRect>> m_changedCells;
    mutable bool m_onlyCellsChanged = true;
    mutable bool m_calculating = false;
    mutable int m_evalDepth = 0;                  // recalculations / evaluations in progress
    mutable bool m_runningAfterCalc = false;
    mutable std::vector<std::function<void()>> m_afterCalc;
    bool m_plainInsert = false; // setRowCount / setColCount growth: no formats copied
};

} // namespace cell
