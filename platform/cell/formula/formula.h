#pragma once

// The formula engine of the spreadsheet: parsing, evaluation, dependencies,
// reference shifting, printing and recalculation order.  It knows nothing of
// the workbook model; it reads cells through EvalContext.
//
// Addressing follows the sheet layer: sheets are numbered from 0, column 1
// is "A" and row 1 is "1" (column 0 and row 0 are the label column and row
// and cannot be referenced).  CELL(col, row, sheet) takes a one-based sheet.
//
// Values and coercion
// -------------------
// A value is empty, a number, a text or an error.  Every error, whatever its
// kind, shows as the text "#Error".
//  - Arithmetic (+ - * / ^ %, unary + -): a number is itself; empty is 0; a
//    text that reads as a number (blanks around allowed, "1.5", "-2", "1E3")
//    is that number; a blank or empty text is 0; any other text is a
//    BadArgument error.  A result that is not finite is a BadArgument error;
//    x/0 is DivByZero.
//  - "&" and text functions: a number becomes its text (numberToText, 15
//    significant digits); empty becomes "".
//  - Comparisons (= <> < > <= >=) give 1 or 0.  When both sides read as
//    numbers (numbers, empty as 0, numeric text) they compare as numbers,
//    equal when they agree to 13 significant digits (so 0.1+0.2=0.3
//    holds).  Otherwise a number is less than any text, and texts (empty as
//    "") compare without regard to case.
//  - + and - give exactly 0 when the result is below the rounding noise of
//    the operands (1E-15 of the larger one), so C5-C6-C7=0 holds for
//    decimal data as it does in common spreadsheets.
//  - Conditions (IF, AND, OR, NOT): a number is true when non-zero, empty is
//    false, numeric text counts as its number, "TRUE"/"FALSE" as 1/0, other
//    text is a BadArgument error.
//  - Aggregates (SUM, AVERAGE, MAX, MIN, COUNT) and AND/OR over references
//    and ranges count numbers only and skip empty cells and every text,
//    numeric text included (the common spreadsheet rule: SUM of 10 and the
//    text "5" is 10, as the workbook shows once exported); arguments given
//    directly are coerced as in arithmetic (SUM(10,"5") is 15, COUNT counts
//    a direct "5").  An error in any cell read makes the result that error
//    (COUNT skips errors instead).
//  - Errors propagate through operators and functions (IF evaluates only the
//    branch it takes).
//  - A range is clipped to its sheet (EvalContext::columnCount/rowCount); a
//    range still holding more than 16M cells is a BadArgument error rather
//    than a freeze.
//  - The result of a whole formula that is empty becomes the number 0.
//
// Precedence, lowest first: comparisons; &; + -; * /; ^ (left to right);
// unary + - ; postfix %.  As in common spreadsheets, unary minus binds
// tighter than ^ (-2^2 is 4).
//
// Built-in functions (names without regard to case; a wrong argument count
// is a BadArgument error):
//   SUM, AVERAGE (nothing counted: DivByZero), MAX, MIN (nothing counted:
//   0), COUNT; VALUE(x): x as a number; CELL(col, row[, sheet]): the value
//   of that cell, sheet one-based (default: the formula's own sheet),
//   outside the workbook or the sheet a BadReference error; IF(c[, a[, b]])
//   (missing branch 0); AND, OR, NOT; ABS; ROUND(x[, digits]) halves away
//   from zero; INT rounds down; MOD(a, b) takes the sign of b; LEN, LEFT(t[,
//   n=1]), RIGHT(t[, n=1]), MID(t, start, n) count UTF-16 characters; TRIM
//   drops outer blanks and collapses inner runs; CONCATENATE; ISBLANK(x): 1
//   for an empty cell.
// Other names are custom functions (FunctionRegistry).  Sheet-qualified
// references are written Label!A1 or 'Any label'!A1:B2.

#include "planmemory.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace cell::formula {

constexpr int kMaxColumns = 16384;   // "XFD"
constexpr int kMaxRows = 1048576;

// The text every error shows.
inline QString errorText() { return QStringLiteral("#Error"); }

enum class ErrorKind : std::uint8_t {
    None = 0,
    Syntax,           // the formula text could not be parsed
    UnknownFunction,  // no built-in or registered function of that name
    UnknownName,      // an identifier that is neither a reference nor a defined name
    DivByZero,
    BadArgument,      // wrong type or count of arguments, non-finite result
    BadReference,     // deleted reference, sheet or cell out of range
    Circular,         // the cell takes part in a circular reference
};

class Value
{
public:
    enum class Type : std::uint8_t { Empty, Number, Text, Error };

    Value() = default;
    static Value empty() { return Value(); }
    static Value number(double v) { Value r; r.m_type = Type::Number; r.m_number = v; return r; }
    static Value text(const QString &s) { Value r; r.m_type = Type::Text; r.m_text = s; return r; }
    static Value error(ErrorKind k) { Value r; r.m_type = Type::Error; r.m_error = k; return r; }

    Type type() const { return m_type; }
    bool isEmpty() const { return m_type == Type::Empty; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isText() const { return m_type == Type::Text; }
    bool isError() const { return m_type == Type::Error; }

    // Raw contents (meaningful only for the matching type).
    double numberValue() const { return m_number; }
    const QString &textValue() const { return m_text; }
    ErrorKind errorKind() const { return m_error; }

    // Conversions by the rules above.  toNumber: empty 0, numeric text its
    // number; *ok false for other text and errors (result 0).  toText: the
    // text shown, "#Error" for errors.
    double toNumber(bool *ok = nullptr) const;
    QString toText() const;

    // The result type of the sheet interface: 0 error, 1 text, 2 number
    // (empty counts as a number).
    int resultType() const;

    bool operator==(const Value &o) const;

private:
    Type m_type = Type::Empty;
    ErrorKind m_error = ErrorKind::None;
    double m_number = 0;
    QString m_text;
};

// Number to text as the spreadsheet shows it in texts (the shared
// FloatToStr rules): 15 significant digits, fixed notation while it fits,
// otherwise "1E20", "1.5E-7".
QString numberToText(double v);
// Reads a text as a number (blanks around allowed).  Empty or blank text is
// not a number here; callers decide what it means.
bool textToNumber(QStringView text, double *out);
// Reads a number as a person enters it, by typing, pasting or in a dialog:
// full-width digits, signs, point and blanks (as a Chinese input method
// gives them), blanks around it and thousands separators in groups of
// three ("12,000", "1,234.5", "１２").  Formulas keep the strict rule above.
bool readEnteredNumber(QStringView text, double *out);
// The same for a whole number within the range of int ("1,024", "１２").
bool readEnteredInteger(QStringView text, int *out);

// Letters of a one-based column ("A", "Z", "AA", "XFD"); empty when out of
// range.
QString columnName(int col);
// Reference text of a cell ("B7") and of a rectangle ("A1:C5", always both
// corners, as it stands inside "SUM(" ... ")"); empty when out of range.
QString cellName(int col, int row);
// Reads a cell name ("B7", "ab12": letters of either case, then digits,
// nothing else, no "$") within the sheet's limits; false otherwise.
bool parseCellName(QStringView text, int *col, int *row);
// The one-based number of column letters ("A" 1, "xfd" 16384); 0 when the
// text is not a column within the limits.
int columnNumber(QStringView letters);
QString rangeText(int col1, int row1, int col2, int row2);

struct CellRef
{
    int sheet = 0;   // from 0
    int col = 0;     // 1 = A
    int row = 0;     // from 1
    bool operator==(const CellRef &) const = default;
};

struct RangeRef
{
    int sheet = 0;
    int col1 = 0, row1 = 0, col2 = 0, row2 = 0;   // normalised: col1 <= col2, row1 <= row2
    bool operator==(const RangeRef &) const = default;
};

class FunctionRegistry;

// A cell as the numeric evaluation reads it: its kind and, for a number,
// the number.
enum class CellKind : std::uint8_t { Empty, Number, Text, Error };
constexpr CellKind cellKind(Value::Type t) { return CellKind(std::uint8_t(t)); }
static_assert(cellKind(Value::Type::Error) == CellKind::Error && cellKind(Value::Type::Text) == CellKind::Text);
struct NumberCell   // trivial: buffers of them are not cleared
{
    double number;
    CellKind kind;
    std::uint8_t mark;   // the model's own bookkeeping; evaluation ignores it
};

// The cells of one sheet that a model keeps side by side for a
// recalculation: rows row1 .. row1 + rows - 1, of each row the columns
// listed in colIndex (column col0 + i is at index colIndex[i] of its row,
// or nowhere when that is -1; indexes grow with the column), all within
// the sheet (columnCount, rowCount).  Evaluation reads cells found here
// straight from the array instead of asking the context.
struct NumberGrid
{
    NumberCell *cells = nullptr;
    const std::int32_t *colIndex = nullptr;
    int col0 = 0, colCount = 0;   // columns col0 .. col0 + colCount - 1 have an entry in colIndex
    int row1 = 0, rows = 0;
    int width = 0;                // indexes of a row

    NumberCell *at(int col, int row) const
    {
        if (unsigned(col - col0) >= unsigned(colCount) || unsigned(row - row1) >= unsigned(rows))
            return nullptr;
        const std::int32_t k = colIndex[col - col0];
        return k < 0 ? nullptr : cells + std::size_t(row - row1) * std::size_t(width) + std::size_t(k);
    }
    // Cells col1 .. col2 of a row side by side, or null when the grid does
    // not hold every one of them.
    const NumberCell *span(int row, int col1, int col2) const
    {
        const NumberCell *first = at(col1, row);
        const NumberCell *last = first ? at(col2, row) : nullptr;
        return last && last - first == col2 - col1 ? first : nullptr;
    }
};

// What the engine needs of a workbook.  The model implements it.
class EvalContext
{
public:
    virtual ~EvalContext();

    // Value of a cell (sheet from 0, column and row from 1).  Cells outside
    // a sheet's used area are empty.  A cell whose own formula failed gives
    // its error.
    virtual Value cellValue(int sheet, int col, int row) const = 0;
    virtual int sheetCount() const = 0;
    // Sheet with that label (tab name), or -1.  Used by "Label!A1".
    virtual int findSheet(const QString &label) const;
    // Formula text of a cell (empty when it has none); custom functions such
    // as NO compare formulas of neighbouring cells.
    virtual QString cellFormula(int sheet, int col, int row) const;
    // Rectangle of a defined name (the name as written in the formula; the
    // model matches it without regard to case); false when there is none.
    virtual bool resolveName(const QString &name, RangeRef *range) const;
    // Registered custom functions, or null.
    virtual const FunctionRegistry *functions() const;
    // Column and row counts of a sheet as the sheet layer counts them
    // (label column and row included): data columns are 1 .. count - 1.
    // Ranges are clipped to them; CELL() beyond them is a BadReference
    // error.  The defaults allow the whole grid.
    virtual int columnCount(int sheet) const;
    virtual int rowCount(int sheet) const;
    // Fast reads for formulas over numbers: what cellValue gives, without
    // building a Value (the number is only meaningful for CellKind::Number).
    // numberAt reads one cell; rowNumbers the cells col1 .. col2 of one row
    // into out[0 .. col2 - col1].  The defaults go through cellValue; a
    // model overrides them with direct reads of its storage.
    virtual CellKind numberAt(int sheet, int col, int row, double *number) const;
    virtual void rowNumbers(int sheet, int row, int col1, int col2, NumberCell *out) const;
    // The cells of a sheet kept side by side (see NumberGrid), or null.
    // Cells it holds are read from it, other cells through numberAt and
    // rowNumbers.  The default has none.
    virtual const NumberGrid *numberGrid(int sheet) const;
    // The cell a formula is evaluated for (its sheet is the sheet of
    // references without a sheet).
    virtual CellRef currentCell() const = 0;
};

// A parsed formula: an immutable, cheaply copied, compact syntax tree.
class Program;
class Formula
{
public:
    Formula();
    // Parses formula text, with or without a leading "=".  Never fails: a
    // text that does not parse gives a formula with isValid() false, which
    // evaluates to a Syntax error and prints as the original text.
    static Formula parse(const QString &text);

    bool isNull() const;            // default-constructed
    bool isValid() const;           // parsed without syntax error
    QString errorMessage() const;   // why it did not parse
    int errorPosition() const;      // character index of the fault, -1 when valid

    // Canonical text, without "=": upper-case function names and
    // references, operators without blanks, the original parentheses,
    // "#REF!" for deleted references.  Parses back to the same formula.
    QString toString() const;

    // True when the formula reads cells it cannot name in advance: it calls
    // a custom function or CELL with computed arguments.  (Sheet labels and
    // defined names make it volatile only when dependencies() cannot
    // resolve them.)
    bool isVolatile() const;

    const Program *program() const { return m_program.get(); }
    // Relocated copies of one formula (filled or copied across) may share
    // one program: the relative parts of its references then move by this
    // many columns and rows (see shareProgram).
    int colOffset() const { return m_dCol; }
    int rowOffset() const { return m_dRow; }

private:
    explicit Formula(std::shared_ptr<const Program> p, int dCol = 0, int dRow = 0)
        : m_program(std::move(p)), m_dCol(dCol), m_dRow(dRow) {}
    std::shared_ptr<const Program> m_program;
    std::int32_t m_dCol = 0;
    std::int32_t m_dRow = 0;
    friend class FormulaAccess;
};

// Formula groups: `f` stands (dCols, dRows) away from `source`.  When f is
// source relocated by that much (same text in relative form, as a formula
// filled down or across), answers a formula that shares source's program,
// so a column of copies is one program evaluated with a row offset;
// otherwise answers f.  Either way the result behaves exactly as f.
Formula shareProgram(const Formula &f, const Formula &source, int dCols, int dRows);
// The same from texts, without parsing `text`: when text is sourceText
// (the text source was parsed from) with every reference moved by (dCols,
// dRows) and nothing else changed, answers a formula sharing source's
// program, exactly what parsing text would give; a null formula otherwise.
Formula shareRelocatedText(const Formula &source, QStringView sourceText, QStringView text, int dCols, int dRows);

// shareRelocatedText with the source side read once: sourceText split
// where its references stand, so that each text checked against it is one
// pass over that text.  sourceText must outlive the pattern.  A text
// matched by (dCols, dRows) is in turn sourceText relocated by that much,
// so the copies of a whole column can be checked against the pattern of
// its first formula with growing offsets.
class RelocationPattern
{
public:
    RelocationPattern(const Formula &source, QStringView sourceText);
    // What shareRelocatedText(source, sourceText, text, dCols, dRows) gives.
    Formula match(QStringView text, int dCols, int dRows) const;

private:
    struct Ref
    {
        std::int32_t begin = 0, end = 0;   // the reference's characters in sourceText
        std::int32_t col = 0, row = 0;
        bool absCol = false, absRow = false;
    };
    Formula m_source;
    QStringView m_text;
    std::vector<Ref> m_refs;
    bool m_valid = false;   // false: nothing matches
};

// ---- Evaluation ---------------------------------------------------------

// Evaluates a formula for the cell `host` (sheet of unqualified references,
// cell handed to custom functions).  The overload without host takes
// ctx.currentCell().
Value evaluate(const Formula &f, const EvalContext &ctx, const CellRef &host);
Value evaluate(const Formula &f, const EvalContext &ctx);
// The numeric evaluation alone: true with the number evaluate() gives when
// it applies; false when the general evaluator is needed.
bool evaluateNumber(const Formula &f, const EvalContext &ctx, const CellRef &host, double *out);
// The same by the general evaluator alone, value by value.  evaluate()
// first tries a numeric evaluation for formulas made of numbers, references,
// arithmetic, comparisons and aggregates, which gives bit-identical results
// and falls back to this one whenever it meets a text, an error or a
// non-finite step.
Value evaluatePlain(const Formula &f, const EvalContext &ctx, const CellRef &host);

// Evaluates an expression text as if it stood in ctx.currentCell().
// resultType: 0 error, 1 text, 2 number.
struct EvalResult
{
    int resultType = 0;
    double number = 0;   // the number; for text that reads as a number, that number, else 0
    QString text;        // the text; numbers as numberToText, errors "#Error"
    Value value;
};
EvalResult evaluateText(const QString &expression, const EvalContext &ctx);

// ---- Custom functions ---------------------------------------------------

// One call of a custom function, handed to its callback.
class FunctionCall
{
public:
    FunctionCall(const QString &name, int returnType, std::vector<Value> params,
                 const EvalContext &ctx, const CellRef &cell);

    const QString &name() const { return m_name; }       // as registered (or as written for the fallback)
    int returnType() const { return m_returnType; }      // 1 text ("String"), 2 number
    int paramCount() const { return int(m_params.size()); }
    // Parameter i read as text or as number; out-of-range i gives "" / 0, a
    // text that is not a number reads as 0.
    QString paramText(int i) const;
    double paramNumber(int i) const;
    const Value &param(int i) const;

    const CellRef &cell() const { return m_cell; }       // the cell being evaluated
    const EvalContext &context() const { return m_ctx; }

    void setResult(const Value &v) { m_result = v; m_hasResult = true; }
    void setResultText(const QString &s) { setResult(Value::text(s)); }
    void setResultNumber(double v) { setResult(Value::number(v)); }
    bool hasResult() const { return m_hasResult; }
    const Value &result() const { return m_result; }

private:
    QString m_name;
    int m_returnType;
    std::vector<Value> m_params;
    const EvalContext &m_ctx;
    CellRef m_cell;
    Value m_result;
    bool m_hasResult = false;
};

using CustomFunction = std::function<void(FunctionCall &)>;

// Functions registered at run time.  Names are matched without regard to
// case; built-in functions take precedence over registered ones of the
// same name.  A callback that sets no result gives "" for a function
// declared "String" and 0 otherwise.
class FunctionRegistry
{
public:
    struct Entry
    {
        QString name;          // e.g. "SetSheetLabel"
        QString displayName;   // e.g. "设置页签显示内容"
        QString declaration;   // e.g. "String SetSheetLabel( String str, Double SheetIndex] )"
        QString help;          // help text (signature and sentence)
        int returnType = 2;    // 1 "String", 2 anything else
        CustomFunction callback;
    };

    // Registers by name, declaration and help text.  The return type is the
    // declaration's first word ("String" = text).  Replaces an earlier
    // registration of the same name.  False for an empty name.
    bool registerFunction(const QString &name, const QString &declaration,
                          const QString &help, CustomFunction callback);

    // Registers from a definition text of the engine's form, lines joined
    // by CR LF (LF alone accepted):
    //   "<display name>" <declaration>
    //   BEGIN_HELP
    //   <signature>
    //   <help sentence>
    //   END_HELP
    // The function name is the identifier before the first "(" of the
    // declaration.  False when no name can be found.
    bool registerDefinition(const QString &definition, CustomFunction callback);

    bool unregisterFunction(const QString &name);
    const Entry *find(QStringView name) const;
    QStringList names() const;

    // Called for calls of names that are neither built in nor registered
    // (the engine's "unknown function" event).  When it sets no result the
    // call is an UnknownFunction error.
    void setFallback(CustomFunction fallback) { m_fallback = std::move(fallback); }
    const CustomFunction &fallback() const { return m_fallback; }

private:
    std::vector<Entry> m_entries;
    CustomFunction m_fallback;
};

// Names of the built-in functions, upper case.
QStringList builtinFunctionNames();

// ---- Dependencies -------------------------------------------------------

struct Dependencies
{
    std::vector<CellRef> cells;
    std::vector<RangeRef> ranges;
    bool isVolatile = false;
};

// The cells and ranges a formula reads when it stands on sheet hostSheet.
// CELL(col,row,sheet) with constant arguments is that cell; with computed
// arguments the formula is volatile.  Sheet labels and defined names are
// resolved through ctx when given (unresolved ones make it volatile).
Dependencies dependencies(const Formula &f, int hostSheet, const EvalContext *ctx = nullptr);

// ---- Recalculation order ------------------------------------------------

// A cell as one sortable integer: sheet, then row, then column.
using CellKey = std::uint64_t;
constexpr CellKey cellKey(int sheet, int col, int row)
{
    return (CellKey(std::uint32_t(sheet) & 0xFFFFu) << 48) | (CellKey(std::uint32_t(row) & 0xFFFFFFu) << 24)
           | CellKey(std::uint32_t(col) & 0xFFFFFFu);
}
constexpr int keySheet(CellKey k) { return int(k >> 48); }
constexpr int keyRow(CellKey k) { return int((k >> 24) & 0xFFFFFFu); }
constexpr int keyCol(CellKey k) { return int(k & 0xFFFFFFu); }

// Orders formula cells for recalculation.  Add every formula cell once
// with what it reads, then call schedule().  Cells read that were not added
// count as plain values (so recalculating one sheet adds that sheet's
// formulas only).
//  - order: every cell not in a cycle, each after the formula cells it
//    reads.  Volatile cells (whose reads are unknown) come after every
//    cell that does not depend on a volatile one, in sheet/row/column
//    order among themselves (so a column of NO() cells numbers from the
//    top); cells depending on a volatile cell follow it.
//  - cyclic: the cells on a circular reference (set them to
//    Value::error(ErrorKind::Circular) before evaluating `order`; cells
//    that only read a cycle are in `order` and get the error from it).
class RecalcScheduler
{
public:
    struct Plan
    {
        std::vector<CellKey> order;
        std::vector<CellKey> cyclic;
    };

    void reserve(std::size_t formulas, std::size_t refs);
    void clear();
    void addFormula(CellKey key, const Dependencies &deps);
    // Extracts the dependencies straight into the scheduler (no allocation
    // per formula).
    void addFormula(CellKey key, const Formula &f, const EvalContext *ctx = nullptr);
    std::size_t size() const { return m_keys.size(); }

    // Visits the rectangles every formula added reads (sheet, col1, row1,
    // col2, row2, corners ordered), as the scheduler keeps them.
    template <class Visit>
    void forEachRead(Visit &&visit) const
    {
        for (const Dep &d : m_deps)
            visit(int(d.sheet), int(d.col1), int(d.row1), int(d.col2), int(d.row2));
    }

    Plan schedule() const;
    // The same into an existing plan, reusing its storage.  A scheduler
    // kept by the model and refilled after clear() allocates nothing once
    // warm.
    void schedule(Plan &plan) const;
    // The same with the order in plan memory (large plans).
    void schedule(PlanVector<CellKey> &order, std::vector<CellKey> &cyclic) const;

    RecalcScheduler();
    ~RecalcScheduler();
    RecalcScheduler(RecalcScheduler &&) noexcept;
    RecalcScheduler &operator=(RecalcScheduler &&) noexcept;

private:
    friend class SchedulerAccess;
    // What one formula reads: entries [first, first + count) of m_deps.
    struct Item { std::uint32_t first; std::uint32_t count : 31; std::uint32_t isVolatile : 1; };
    // A rectangle read (a single cell is a 1 x 1 rectangle), packed.
    struct Dep { std::uint32_t row1, row2; std::uint16_t col1, col2, sheet, unused; };
    struct Scratch;
    void addDep(int sheet, int col1, int row1, int col2, int row2);
    PlanVector<CellKey> m_keys;
    PlanVector<Item> m_items;
    PlanVector<Dep> m_deps;
    mutable std::unique_ptr<Scratch> m_scratch;   // working storage of schedule()
};

// ---- Formula groups ----------------------------------------------------

// Receives the results of evaluateRun, copy by copy, as soon as each is
// known (a later copy may read an earlier one).
class ResultSink
{
public:
    virtual ~ResultSink();
    virtual void setNumber(int i, double number) = 0;
    virtual void setValue(int i, const Value &value) = 0;
};

// Evaluates `count` relocated copies of f: copy i stands at first + i *
// (dCol, dRow) and reads as f relocated by that much.  Gives what evaluate()
// gives for each copy, in order; the program's analysis, sheet sizes and
// labels are read once for the run.
void evaluateRun(const Formula &f, const CellRef &first, int dCol, int dRow, int count, const EvalContext &ctx,
                 ResultSink &sink);

// A numeric formula made only of numbers, references without a sheet
// label, signs, parentheses, %, + - * / and SUM of one range, as straight-line code that
// reads the grid of the formula's own sheet.  Relocated copies sharing a
// program share its code.
class GridProgram
{
public:
    GridProgram() = default;
    // Null when f's program is not of that form.
    static GridProgram compile(const Formula &f);
    bool isNull() const { return m_ops.empty(); }
    // What evaluateNumber gives for a formula of this program with the
    // offset (dCol, dRow), when every cell it reads is in `grid` and a
    // number or empty and every step is finite; false (nothing given)
    // otherwise, and the formula is evaluated the usual way.
    bool run(const NumberGrid &grid, int dCol, int dRow, double *out) const;

private:
    struct Op
    {
        double number = 0;
        std::int32_t col = 0, row = 0;
        std::int32_t col2 = 0, row2 = 0;   // the other corner of a range
        std::uint8_t code = 0;
        bool absCol = false, absRow = false, absCol2 = false, absRow2 = false;
    };
    static bool opRead(const NumberGrid &grid, const Op &op, int dCol, int dRow, double *out);
    static bool opSum(const NumberGrid &grid, const Op &op, int dCol, int dRow, double *out);
    std::vector<Op> m_ops;
    // The commonest forms, run without a stack.
    enum Shape : std::uint8_t { ShapeGeneral, ShapeRef, ShapeSum, ShapeRefRef, ShapeRefNumber, ShapeNumberRef };
    Shape m_shape = ShapeGeneral;
    friend struct GridProgramBuilder;
};

// A run of a recalculation plan: order[first .. first + count) are two or
// more cells one step apart along a row (dCol 1) or a column (dRow 1) whose
// numeric formulas share formulas[first]'s program, each relocated by one
// more step.  Numeric formulas call no custom function, so nothing changes
// the workbook while a run is evaluated.
struct FormulaRun
{
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::int8_t dCol = 0;
    std::int8_t dRow = 0;
};
// The runs of a plan's order (formulas[i] standing in order[i]), in order;
// the cells between them stand alone.  Made once with the plan.
std::vector<FormulaRun> formulaRuns(std::span<const CellKey> order, std::span<const Formula> formulas);

// ---- Reference shifting -------------------------------------------------

enum class Axis { Rows, Columns };

// Rows or columns inserted (count > 0: new ones take the places start ..
// start + count - 1, the old ones from start on move by count) or deleted
// (count < 0: start .. start - count - 1 go away) on sheet `changedSheet`.
struct StructureChange
{
    int changedSheet = 0;
    Axis axis = Axis::Rows;
    int start = 1;
    int count = 0;
};

// Rewrites a formula standing on hostSheet after a structure change:
// references behind the change move, ranges across it grow or shrink,
// references to deleted cells become "#REF!" (evaluating to #Error).
// References to other sheets are followed through ctx labels when given.
// `changed` (optional) tells whether anything was rewritten.
Formula shiftReferences(const Formula &f, int hostSheet, const StructureChange &change,
                        const EvalContext *ctx = nullptr, bool *changed = nullptr);

// The formula copied from one cell to another (fill, paste): relative
// references move by (dCols, dRows), "$" parts stay.  A reference moved
// before column A or row 1 or past the limits becomes "#REF!".
Formula relocate(const Formula &f, int dCols, int dRows);

} // namespace cell::formula
