#pragma once

// The formula engine's view of a workbook: cell values, labels, names, custom
// functions, parsed formulas.

#include "cell/formula/formula.h"

#include <QHash>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

namespace cell {

class Workbook;
struct Cell;

// The formula engine's view of a workbook: cell values, labels, names and
// custom functions.  Also keeps parsed formulas (shared by text: a parsed
// formula does not depend on the cell it stands in) and the recalculation
// plan, which is rebuilt only when formulas or the structure change.
class FormulaBridge final : public formula::EvalContext
{
public:
    explicit FormulaBridge(Workbook &workbook);
    ~FormulaBridge() override;

    formula::Value cellValue(int sheet, int col, int row) const override;
    formula::CellKind numberAt(int sheet, int col, int row, double *number) const override;
    void rowNumbers(int sheet, int row, int col1, int col2, formula::NumberCell *out) const override;
    const formula::NumberGrid *numberGrid(int sheet) const override;
    int sheetCount() const override;
    int findSheet(const QString &label) const override;
    QString cellFormula(int sheet, int col, int row) const override;
    bool resolveName(const QString &name, formula::RangeRef *range) const override;
    const formula::FunctionRegistry *functions() const override { return &m_registry; }
    formula::CellRef currentCell() const override { return m_current; }

    formula::FunctionRegistry &registry() { return m_registry; }

    // Parsed form of a formula text (cached).
    const formula::Formula &parsed(const QString &text) const;

    // Formulas were added, removed, rewritten or moved: rebuild the plan.
    void invalidatePlan()
    {
        m_planValid = false;
        ++m_planEpoch;
    }
    // Counts the invalidations: a plan is still the one for the same
    // formulas while the count stays.
    quint64 planEpoch() const { return m_planEpoch; }
    // The cells of a rectangle (columns x rows) of a sheet got new
    // contents: the values kept for the recalculation are read again.
    void cellsChanged(int sheet, const QRect &range);

    // Recalculates every formula (sheet < 0) or those of one sheet, writing
    // the results into the cells.  Returns the number of formulas evaluated.
    int recalc(int sheet);
    // After the cells in `changed` (sheet, rectangle of columns x rows) got
    // new contents, evaluates in the planned order only the formulas that
    // depend on them (directly or through other formulas), the formulas
    // standing in them and the volatile ones: with every other value
    // current, the result of a full recalculation.  Returns false, having
    // done nothing, when there is no plan to follow.
    bool recalcChanged(const std::vector<std::pair<int, QRect>> &changed);
    // Evaluates a text as if it stood in (col, row, sheet).
    formula::EvalResult evaluateText(const QString &expression, int col, int row, int sheet) const;

    // Rewrites every formula of the workbook after rows or columns were
    // inserted or deleted.  recordUndo: record each changed cell first,
    // except those on skipSheet (snapshotted by the caller).
    void shiftAll(const formula::StructureChange &change, int skipSheet);

private:
    class RowTables;
    class RunSink;
    class GridSink;
    class GridLayout;
    void buildPlan();
    void buildGrids(const formula::RecalcScheduler &scheduler);
    void loadInputs();
    // The full recalculation along the plan over the value grids.
    int recalcOnGrids();
    // The grid entry of a cell, or null.
    formula::NumberCell *gridCell(int sheet, int col, int row);
    // The grid entry of a cell made what the cell holds.
    void mirror(int sheet, int col, int row, const Cell *c);
    // A number result of m_order[planIndex], written into its cell unless
    // the cell already holds it.
    void putResult(size_t planIndex, int sheet, int col, int row, double number,
                   formula::NumberCell *entry);
    [[gnu::noinline]] void writeResult(size_t planIndex, int sheet, int col, int row, double number,
                                       formula::NumberCell *entry);
    // The grid of a sheet, or null; numberGrid gives it during a pass only.
    const formula::NumberGrid *sheetGrid(int sheet) const;
    // m_order[planIndex] evaluated by the general path, on the cells.
    void evaluateOnCells(size_t planIndex);
    void buildReads();
    bool evaluateAt(size_t planIndex);   // false: no formula there any more
    bool evaluateRunAt(const formula::FormulaRun &run);   // false: a cell's formula changed
    // m_order[first .. first + count), on the cells, as the run when it is
    // one; answers how many were evaluated.
    int evaluatePlanned(size_t first, size_t count, const formula::FormulaRun *run);
    void store(int sheet, int col, int row, const formula::Value &value);
    static void store(Cell *c, const formula::Value &value);
    static void storeNumber(Cell *c, double number);
    // The cell at (col, row) of a sheet, or null; through the row tables
    // while a recalculation has them.
    const Cell *cellAt(int sheet, int col, int row) const;

    Workbook &m_workbook;
    formula::FunctionRegistry m_registry;
    mutable formula::CellRef m_current;
    mutable QHash<QString, formula::Formula> m_cache;
    bool m_planValid = false;
    quint64 m_planEpoch = 0;
    formula::PlanVector<formula::CellKey> m_order;
    // Formula of each planned cell, with the text it came from (a cell
    // whose text is no longer that same string is parsed again).  Copies
    // of one formula filled down or across share one program.
    formula::PlanVector<QString> m_orderTexts;
    formula::PlanVector<const QChar *> m_orderTextData;   // their characters, compared in the recalculation
    formula::PlanVector<formula::Formula> m_orderFormulas;
    // The plan in runs of such copies, one step apart.
    std::vector<formula::FormulaRun> m_runs;
    std::vector<formula::CellKey> m_cyclic;
    // Rows of each sheet by number, for direct reads during a full
    // recalculation (m_useRowTables); checked again after a formula that
    // calls custom functions (which might change the workbook).
    std::unique_ptr<RowTables> m_rowTables;
    bool m_useRowTables = false;
    std::vector<Cell *> m_runCells;   // cells of the run being evaluated
    // What each planned formula reads: m_reads[m_readsOf[i] .. m_readsOf[i + 1])
    // for m_order[i]; built when first needed after the plan.
    struct Read { int sheet, col1, row1, col2, row2; };
    std::vector<Read> m_reads;
    std::vector<std::uint32_t> m_readsOf;
    std::vector<bool> m_volatile;
    // Value grids: the numbers and kinds of the cells formulas read and of
    // the formula cells, sheet by sheet, side by side.  A full
    // recalculation evaluates numeric formulas on them: inputs are read in
    // from their cells first, results go into the grid and, where they
    // differ from what the cell holds, into the cell.  An entry marked
    // holds exactly what its cell holds; every other change of cell
    // contents comes through cellsChanged or invalidates the plan.
    struct SheetGrid
    {
        struct Segment { int row, k1, k2; };   // inputs: indexes k1 .. k2 of a row
        std::vector<std::int32_t> colIndex;    // from grid.col0
        std::vector<std::int32_t> colOf;       // the column of each index
        std::vector<Segment> inputs;
        formula::NumberGrid grid;              // grid.cells null: the sheet has none
    };
    std::vector<SheetGrid> m_grids;
    formula::PlanVector<formula::NumberCell> m_gridCells;   // the cells of every grid
    bool m_gridActive = false;   // numeric evaluation reads the grids
    // Straight-line code of the planned formulas that have it: program
    // m_gridPrograms[m_steps[i].program] with the offset of m_order[i].
    struct Step
    {
        std::uint32_t program;   // kNoGridProgram: none
        std::int32_t dCol, dRow;
    };
    static constexpr std::uint32_t kNoGridProgram = ~0u;
    std::vector<formula::GridProgram> m_gridPrograms;
    formula::PlanVector<Step> m_steps;
    void buildSteps();
    // m_order[i], standing at cell, evaluated in a pass over the grids.
    void evaluateOnGrid(size_t i, const formula::CellRef &cell, const formula::NumberGrid &grid);

    // Sheets evaluated side by side.  Each span is the leading part of one
    // sheet's formulas in the plan, all straight-line code reading only
    // their own sheet's grid, so spans of different sheets read nothing
    // another writes; a pass runs them on helper threads first, each up
    // to where its code gives up (stops), and the rest of the plan after.
    // Empty when the plan allows no such split (a sheet's formulas apart
    // in the plan, or formulas that may run custom functions).
    struct Span
    {
        std::uint32_t first, end;   // m_order[first .. end)
        std::int32_t sheet;
    };
    std::vector<Span> m_spans;
    std::vector<std::uint32_t> m_spanStops;   // per span: first index not evaluated
    bool m_passedSincePlan = false;           // helper threads only from the second pass on
    class Helpers;
    std::unique_ptr<Helpers> m_helpers;
    void buildSpans();
    // Evaluates the spans on helper threads and this one; fills m_spanStops.
    void evaluateSpans();
    // One span on any thread: answers the first index it did not evaluate.
    std::uint32_t evaluateSpan(const Span &span);
};

} // namespace cell
