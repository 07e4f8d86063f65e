// The formula engine's view of a workbook: cell values, labels, names, custom
// functions and recalculation.

#include "cell/formulabridge.h"

#include "cell/workbook.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QThread>

namespace cell {

using namespace formula;

// Rows of each sheet by number: a full recalculation reads and writes
// cells through them instead of searching the row map for each.  Kept
// between recalculations; a sheet's table is built again when its row
// entries have been added or removed since (or it is another sheet).
class FormulaBridge::RowTables
{
public:
    explicit RowTables(Workbook &wb) : m_wb(wb) {}

    Sheet::Row *row(int sheet, int row)
    {
        if (size_t(sheet) >= m_tables.size() || !m_tables[size_t(sheet)].current)
            build(sheet);
        const std::vector<Sheet::Row *> &t = m_tables[size_t(sheet)].rows;
        return size_t(row) < t.size() ? t[size_t(row)] : nullptr;
    }
    // The cell at (col, row), or null.  The rows met last are kept by the
    // row's parity: a pass going down a sheet reads the row above while it
    // writes the current one.
    [[gnu::always_inline]] const Cell *cell(int sheet, int col, int row)
    {
        Slot &slot = m_slots[row & 1];
        if (slot.sheet != sheet || slot.row != row) [[unlikely]]
            fill(slot, sheet, row);
        // Dense rows: the column's own slot.
        const std::size_t i = std::size_t(col - slot.firstCol);
        if (i < slot.count && slot.cells[i].first == col)
            return &slot.cells[i].second;
        if (!slot.entry || slot.dense)
            return nullptr;
        const auto &cells = slot.entry->cells;
        auto it = Sheet::findCol(cells, col);
        return it != cells.end() && it->first == col ? &it->second : nullptr;
    }
    // Marks the tables of sheets whose rows changed (or that moved) for
    // building again when next read.
    void revalidate()
    {
        m_slots[0] = m_slots[1] = Slot{};
        m_tables.resize(size_t(m_wb.sheetCount()));
        for (size_t s = 0; s < m_tables.size(); ++s) {
            const Sheet &sheet = m_wb.sheet(int(s));
            Table &t = m_tables[s];
            t.current = t.sheet == &sheet && t.generation == sheet.m_rowsGeneration;
        }
    }

private:
    struct Table
    {
        const Sheet *sheet = nullptr;
        quint64 generation = 0;
        bool current = false;
        std::vector<Sheet::Row *> rows;
    };

    [[gnu::noinline]] void build(int sheet)
    {
        if (size_t(sheet) >= m_tables.size())   // a sheet added meanwhile
            m_tables.resize(size_t(sheet) + 1);
        Sheet &s = m_wb.sheetRef(sheet);
        Table &t = m_tables[size_t(sheet)];
        std::map<int, Sheet::Row> &rows = s.m_rows;
        t.rows.assign(rows.empty() ? 0 : size_t(std::max(rows.rbegin()->first + 1, 0)), nullptr);
        for (auto &[r, entry] : rows)
            if (r >= 0)
                t.rows[size_t(r)] = &entry;
        t.sheet = &s;
        t.generation = s.m_rowsGeneration;
        t.current = true;
    }

    struct Slot
    {
        int sheet = -1;
        int row = -1;
        Sheet::Row *entry = nullptr;
        const std::pair<int, Cell> *cells = nullptr;
        std::size_t count = 0;
        int firstCol = 0;
        bool dense = false;   // a cell in every column from firstCol on
    };

    [[gnu::noinline]] void fill(Slot &slot, int sheet, int row)
    {
        slot = Slot{};
        if (sheet < 0 || sheet >= m_wb.sheetCount())
            return;
        slot.sheet = sheet;
        slot.row = row;
        slot.entry = this->row(sheet, row);
        if (!slot.entry || slot.entry->cells.empty())
            return;
        const auto &cells = slot.entry->cells;
        slot.cells = cells.data();
        slot.count = cells.size();
        slot.firstCol = cells.front().first;
        slot.dense = cells.back().first - cells.front().first == int(cells.size()) - 1;
    }

    Workbook &m_wb;
    std::vector<Table> m_tables;
    Slot m_slots[2];
};

// Results of a run of formula copies straight into their cells.
class FormulaBridge::RunSink : public ResultSink
{
public:
    explicit RunSink(const std::vector<Cell *> &cells) : m_cells(cells) {}
    void setNumber(int i, double number) override { storeNumber(m_cells[size_t(i)], number); }
    void setValue(int i, const Value &value) override { store(m_cells[size_t(i)], value); }

private:
    const std::vector<Cell *> &m_cells;
};

// Results of a run of formula copies into the grid, and into their cells
// where those hold something else.
class FormulaBridge::GridSink : public ResultSink
{
public:
    GridSink(FormulaBridge &bridge, const FormulaRun &run, const CellRef &first)
        : m_bridge(bridge), m_run(run), m_first(first) {}
    void setNumber(int i, double number) override
    {
        const int col = m_first.col + i * m_run.dCol, row = m_first.row + i * m_run.dRow;
        m_bridge.putResult(m_run.first + size_t(i), m_first.sheet, col, row, number,
                           m_bridge.gridCell(m_first.sheet, col, row));
    }
    void setValue(int i, const Value &) override { m_bridge.evaluateOnCells(m_run.first + size_t(i)); }

private:
    FormulaBridge &m_bridge;
    const FormulaRun &m_run;
    CellRef m_first;
};

namespace {
// A cell as numeric evaluation reads it (what numberAt gives).
NumberCell numberCell(const Cell *c)
{
    if (!c)
        return {0, CellKind::Empty, 1};
    if (c->error)
        return {0, CellKind::Error, 1};
    switch (c->type) {
    case CellType::Number: return {c->number, CellKind::Number, 1};
    case CellType::Text: return {0, CellKind::Text, 1};
    default: return {0, CellKind::Empty, 1};
    }
}
} // namespace

void FormulaBridge::storeNumber(Cell *c, double number)
{
    // Most results are what they were: leave those cells unwritten.
    if (c->type == CellType::Number && !c->error && std::memcmp(&c->number, &number, sizeof number) == 0
        && c->text.isNull())
        return;
    c->error = false;
    c->type = CellType::Number;
    c->number = number;
    if (!c->text.isNull())
        c->text.clear();
}

FormulaBridge::FormulaBridge(Workbook &workbook) : m_workbook(workbook) {}
FormulaBridge::~FormulaBridge() = default;

const Cell *FormulaBridge::cellAt(int sheet, int col, int row) const
{
    if (m_useRowTables)
        return m_rowTables->cell(sheet, col, row);
    if (sheet < 0 || sheet >= m_workbook.sheetCount())
        return nullptr;
    return m_workbook.sheet(sheet).cellAt(col, row);
}

CellKind FormulaBridge::numberAt(int sheet, int col, int row, double *number) const
{
    const Cell *c = cellAt(sheet, col, row);
    if (!c && (sheet < 0 || sheet >= m_workbook.sheetCount()))
        return CellKind::Error;
    const NumberCell n = numberCell(c);
    if (n.kind == CellKind::Number)
        *number = n.number;
    return n.kind;
}

void FormulaBridge::rowNumbers(int sheet, int row, int col1, int col2, NumberCell *out) const
{
    if (!m_useRowTables || sheet < 0 || sheet >= m_workbook.sheetCount()) {
        EvalContext::rowNumbers(sheet, row, col1, col2, out);
        return;
    }
    const Sheet::Row *r = m_rowTables->row(sheet, row);
    if (!r) {
        for (int col = col1; col <= col2; ++col, ++out)
            out->kind = CellKind::Empty;
        return;
    }
    auto it = Sheet::findCol(r->cells, col1);
    const auto end = r->cells.end();
    for (int col = col1; col <= col2; ++col, ++out) {
        if (it == end || it->first != col) {
            out->kind = CellKind::Empty;
            continue;
        }
        *out = numberCell(&it->second);
        ++it;
    }
}

const NumberGrid *FormulaBridge::sheetGrid(int sheet) const
{
    return size_t(sheet) < m_grids.size() && m_grids[size_t(sheet)].grid.cells ? &m_grids[size_t(sheet)].grid : nullptr;
}

const NumberGrid *FormulaBridge::numberGrid(int sheet) const
{
    return m_gridActive ? sheetGrid(sheet) : nullptr;
}

NumberCell *FormulaBridge::gridCell(int sheet, int col, int row)
{
    const NumberGrid *g = sheetGrid(sheet);
    return g ? g->at(col, row) : nullptr;
}

void FormulaBridge::mirror(int sheet, int col, int row, const Cell *c)
{
    if (NumberCell *e = gridCell(sheet, col, row))
        *e = numberCell(c);
}

void FormulaBridge::cellsChanged(int sheet, const QRect &range)
{
    if (!m_planValid || size_t(sheet) >= m_grids.size() || sheet >= m_workbook.sheetCount())
        return;
    const SheetGrid &g = m_grids[size_t(sheet)];
    const NumberGrid &grid = g.grid;
    if (!grid.cells)
        return;
    const int row1 = std::max(range.top(), grid.row1), row2 = std::min(range.bottom(), grid.row1 + grid.rows - 1);
    const int col1 = std::max(range.left(), grid.col0), col2 = std::min(range.right(), grid.col0 + grid.colCount - 1);
    if (row1 > row2 || col1 > col2)
        return;
    const Sheet &sh = m_workbook.sheet(sheet);
    for (int row = row1; row <= row2; ++row) {
        const Sheet::Row *r = sh.rowPtr(row);
        const std::pair<int, Cell> *it = nullptr, *end = nullptr;
        if (r && !r->cells.empty()) {
            it = r->cells.data() + (Sheet::findCol(r->cells, col1) - r->cells.begin());
            end = r->cells.data() + r->cells.size();
        }
        for (int col = col1; col <= col2; ++col) {
            NumberCell *e = grid.at(col, row);
            if (!e)
                continue;
            while (it != end && it->first < col)
                ++it;
            *e = numberCell(it != end && it->first == col ? &it->second : nullptr);
        }
    }
}

Value FormulaBridge::cellValue(int sheet, int col, int row) const
{
    if (sheet < 0 || sheet >= m_workbook.sheetCount())
        return Value::error(ErrorKind::BadReference);
    const Cell *c = cellAt(sheet, col, row);
    if (!c)
        return Value();
    if (c->error)
        return Value::error(ErrorKind::BadArgument);
    switch (c->type) {
    case CellType::Number:
        return Value::number(c->number);
    case CellType::Text:
        return Value::text(c->text);
    default:
        return Value();
    }
}

int FormulaBridge::sheetCount() const
{
    return m_workbook.sheetCount();
}

int FormulaBridge::findSheet(const QString &label) const
{
    return m_workbook.findSheet(label);
}

QString FormulaBridge::cellFormula(int sheet, int col, int row) const
{
    if (sheet < 0 || sheet >= m_workbook.sheetCount())
        return QString();
    const Cell *c = m_workbook.sheet(sheet).cellAt(col, row);
    return c ? c->formula : QString();
}

bool FormulaBridge::resolveName(const QString &name, RangeRef *range) const
{
    const int i = m_workbook.findName(name);
    if (i < 0)
        return false;
    const DefinedName &n = m_workbook.nameAt(i);
    if (range) {
        range->sheet = n.sheet;
        range->col1 = n.range.left();
        range->row1 = n.range.top();
        range->col2 = n.range.right();
        range->row2 = n.range.bottom();
    }
    return true;
}

const Formula &FormulaBridge::parsed(const QString &text) const
{
    auto it = m_cache.constFind(text);
    if (it != m_cache.constEnd())
        return it.value();
    if (m_cache.size() > 500000)
        m_cache.clear();
    return *m_cache.insert(text, Formula::parse(text));
}

void FormulaBridge::buildPlan()
{
    // Storage for every formula at once (no growing and copying).
    size_t expected = 0;
    for (int s = 0; s < m_workbook.sheetCount(); ++s)
        for (const auto &[r, entry] : m_workbook.sheet(s).m_rows)
            for (const auto &[col, cell] : entry.cells)
                expected += cell.formula.isEmpty() ? 0 : 1;
    PlanVector<CellKey> keys;
    PlanVector<QString> &texts = m_orderTexts;
    PlanVector<Formula> &formulas = m_orderFormulas;
    texts.clear();
    formulas.clear();
    keys.reserve(expected);
    texts.reserve(expected);
    formulas.reserve(expected);
    RecalcScheduler scheduler;
    scheduler.reserve(expected, 2 * expected);
    constexpr std::uint32_t kNoPattern = ~0u;
    struct Placed
    {
        const QString *text = nullptr;
        size_t index = 0;      // in formulas
        bool alongRow = false;   // a copy of the formula to its left, or the first of its row
        // Its text is the source text of patterns[pattern] relocated by
        // (dCol, dRow); made when a neighbour is first checked against it.
        std::uint32_t pattern = kNoPattern;
        int dCol = 0, dRow = 0;
    };
    std::vector<RelocationPattern> patterns;
    // Formulas in key order (sheet, row, column), each sharing the program
    // of the formula to its left or of the one above when it is a copy of
    // it filled across or down: found from the texts without parsing them
    // (a column of copies checked against the pattern of its first text),
    // else from the parsed programs.
    for (int s = 0; s < m_workbook.sheetCount(); ++s) {
        std::vector<Placed> above, current;   // by column: formulas of the previous and current row
        int currentRow = -1;
        m_workbook.sheet(s).forEachCell([&](int col, int row, const Cell &c) {
            if (c.formula.isEmpty())
                return;
            if (row != currentRow) {
                if (row == currentRow + 1)
                    above.swap(current);
                else
                    above.clear();
                current.clear();
                currentRow = row;
            }
            Placed *left = col >= 1 && size_t(col) <= current.size() && current[size_t(col) - 1].text
                               ? &current[size_t(col) - 1]
                               : nullptr;
            Placed *up = col >= 0 && size_t(col) < above.size() && above[size_t(col)].text ? &above[size_t(col)] : nullptr;
            Placed self{&c.formula, formulas.size()};
            auto copyOf = [&](Placed &from, int dCol, int dRow) {
                if (from.pattern == kNoPattern) {
                    from.pattern = std::uint32_t(patterns.size());
                    from.dCol = from.dRow = 0;
                    patterns.emplace_back(formulas[from.index], *from.text);
                }
                Formula g = patterns[from.pattern].match(c.formula, from.dCol + dCol, from.dRow + dRow);
                if (!g.isNull()) {
                    self.pattern = from.pattern;
                    self.dCol = from.dCol + dCol;
                    self.dRow = from.dRow + dRow;
                }
                return g;
            };
            // Along the row first where the row is copied across (runs form
            // along rows), else down the column first.
            Formula f;
            bool byLeft = false;
            const bool leftFirst = left && left->alongRow;
            if (leftFirst)
                byLeft = !(f = copyOf(*left, 1, 0)).isNull();
            if (f.isNull() && up)
                f = copyOf(*up, 0, 1);
            if (f.isNull() && left && !leftFirst)
                byLeft = !(f = copyOf(*left, 1, 0)).isNull();
            if (f.isNull()) {
                const Formula &own = parsed(c.formula);
                f = own;
                if (left)
                    f = shareProgram(own, formulas[left->index], 1, 0);
                if (f.program() == own.program() && up)
                    f = shareProgram(own, formulas[up->index], 0, 1);
            }
            self.alongRow = byLeft || !left;
            if (current.size() <= size_t(col))
                current.resize(size_t(col) + 1);
            current[size_t(col)] = self;
            const CellKey k = cellKey(s, col, row);
            scheduler.addFormula(k, f, this);
            keys.push_back(k);
            texts.push_back(c.formula);
            formulas.push_back(std::move(f));
        });
    }
    scheduler.schedule(m_order, m_cyclic);
    if (!std::equal(m_order.begin(), m_order.end(), keys.begin(), keys.end())) {
        // Put texts and formulas into the plan's order (mostly the keys').
        PlanVector<QString> orderTexts;
        PlanVector<Formula> orderFormulas;
        orderTexts.reserve(m_order.size());
        orderFormulas.reserve(m_order.size());
        size_t next = 0;
        for (CellKey k : m_order) {
            const size_t i = next < keys.size() && keys[next] == k
                                 ? next
                                 : size_t(std::lower_bound(keys.begin(), keys.end(), k) - keys.begin());
            next = i + 1;
            orderTexts.push_back(std::move(texts[i]));
            orderFormulas.push_back(std::move(formulas[i]));
        }
        m_orderTexts = std::move(orderTexts);
        m_orderFormulas = std::move(orderFormulas);
    }
    m_orderTextData.resize(m_orderTexts.size());
    for (size_t i = 0; i < m_orderTexts.size(); ++i)
        m_orderTextData[i] = m_orderTexts[i].constData();
    m_runs = formulaRuns(m_order, m_orderFormulas);
    m_reads.clear();
    m_readsOf.clear();
    m_volatile.clear();
    buildGrids(scheduler);
    buildSteps();
    buildSpans();
    m_planValid = true;
}

// Lays out the value grids of a plan: which rows and columns of each sheet
// they hold, and which of their cells are inputs read in before a pass.
class FormulaBridge::GridLayout
{
public:
    GridLayout(FormulaBridge &bridge, const RecalcScheduler &scheduler)
        : m_bridge(bridge), m_scheduler(scheduler), m_sheets(bridge.m_workbook.sheetCount()), m_ext(size_t(m_sheets))
    {
    }
    void measure();
    void placeColumns();
    void findInputs();

private:
    // Extent of a sheet: formula cells and the cells formulas read, within
    // the sheet and its stored rows (reads beyond them go to the cells).
    // Nothing is stored per read: the reads are visited again.
    struct Extent
    {
        int rowLimit = 0, colLimit = 0;
        int row1 = INT_MAX, row2 = 0;
        std::vector<int> colDiff;   // columns used, as differences
        size_t formulas = 0;
        size_t readsAt = 0;         // this sheet's part of `reads`, when it has a grid
    };
    // A read clipped to its sheet's extent limits; false when nothing is left.
    bool clip(int s, int &col1, int &row1, int &col2, int &row2) const
    {
        if (s >= m_sheets)
            return false;
        const Extent &e = m_ext[size_t(s)];
        col1 = std::max(col1, 1);
        row1 = std::max(row1, 1);
        col2 = std::min(col2, e.colLimit);
        row2 = std::min(row2, e.rowLimit);
        return col1 <= col2 && row1 <= row2;
    }
    void addFormulaCell(CellKey k);
    void markFormulaCell(CellKey k);
    void countReads();
    void sumCounts(int s);
    void collectSegments(int s);

    FormulaBridge &m_bridge;
    const RecalcScheduler &m_scheduler;
    const int m_sheets;
    std::vector<Extent> m_ext;
    size_t m_readsSize = 0;
    // Per cell of each grid, how many reads cover it (INT_MIN: a formula
    // cell), kept as two-dimensional differences until summed.
    PlanVector<int> m_reads;
};

void FormulaBridge::GridLayout::addFormulaCell(CellKey k)
{
    const int s = keySheet(k), col = keyCol(k), row = keyRow(k);
    if (s >= m_sheets)
        return;
    Extent &e = m_ext[size_t(s)];
    if (col < 1 || col > e.colLimit || row < 1 || row > e.rowLimit)
        return;
    e.row1 = std::min(e.row1, row);
    e.row2 = std::max(e.row2, row);
    ++e.colDiff[size_t(col)];
    --e.colDiff[size_t(col) + 1];
    ++e.formulas;
}

void FormulaBridge::GridLayout::measure()
{
    m_bridge.m_grids.resize(size_t(m_sheets));
    for (int s = 0; s < m_sheets; ++s) {
        const Sheet &sh = m_bridge.m_workbook.sheet(s);
        Extent &e = m_ext[size_t(s)];
        e.rowLimit = std::min(sh.rowCount() - 1, sh.usedRowCount());
        e.colLimit = sh.colCount() - 1;
        e.colDiff.assign(size_t(std::max(e.colLimit, 0)) + 2, 0);
    }
    for (CellKey k : m_bridge.m_order)
        addFormulaCell(k);
    for (CellKey k : m_bridge.m_cyclic)
        addFormulaCell(k);
    m_scheduler.forEachRead([&](int s, int col1, int row1, int col2, int row2) {
        if (!clip(s, col1, row1, col2, row2))
            return;
        Extent &e = m_ext[size_t(s)];
        e.row1 = std::min(e.row1, row1);
        e.row2 = std::max(e.row2, row2);
        ++e.colDiff[size_t(col1)];
        --e.colDiff[size_t(col2) + 1];
    });
}

// The columns used side by side in each row; sheets whose grid would be
// far larger than what they hold get none.
void FormulaBridge::GridLayout::placeColumns()
{
    for (int s = 0; s < m_sheets; ++s) {
        Extent &e = m_ext[size_t(s)];
        SheetGrid &g = m_bridge.m_grids[size_t(s)];
        g.grid = NumberGrid{};
        g.inputs.clear();
        g.colIndex.clear();
        g.colOf.clear();
        if (e.formulas == 0 || e.row1 > e.row2)
            continue;
        int first = 0, last = 0;
        for (int col = 1, depth = 0; col <= e.colLimit; ++col) {
            depth += e.colDiff[size_t(col)];
            if (depth > 0) {
                if (first == 0)
                    first = col;
                last = col;
            }
        }
        g.colIndex.assign(size_t(last - first + 1), -1);
        for (int col = 1, depth = 0; col <= last; ++col) {
            depth += e.colDiff[size_t(col)];
            if (col >= first && depth > 0) {
                g.colIndex[size_t(col - first)] = std::int32_t(g.colOf.size());
                g.colOf.push_back(col);
            }
        }
        const int width = int(g.colOf.size()), rows = e.row2 - e.row1 + 1;
        const std::uint64_t area = std::uint64_t(rows) * std::uint64_t(width);
        if (area > 4 * (std::uint64_t(m_bridge.m_workbook.sheet(s).storedCellCount()) + e.formulas) + 65536)
            continue;
        g.grid.colIndex = g.colIndex.data();
        g.grid.col0 = first;
        g.grid.colCount = last - first + 1;
        g.grid.row1 = e.row1;
        g.grid.rows = rows;
        g.grid.width = width;
        e.readsAt = m_readsSize;
        m_readsSize += size_t(rows + 1) * size_t(width + 1);
    }
}

// Cells read, counted through differences (a rectangle costs four entries
// however large).
void FormulaBridge::GridLayout::countReads()
{
    m_reads.assign(m_readsSize, 0);
    m_scheduler.forEachRead([&](int s, int col1, int row1, int col2, int row2) {
        if (!clip(s, col1, row1, col2, row2) || m_bridge.m_grids[size_t(s)].grid.width == 0)
            return;
        const SheetGrid &g = m_bridge.m_grids[size_t(s)];
        int *d = m_reads.data() + m_ext[size_t(s)].readsAt;
        const size_t w1 = size_t(g.grid.width) + 1;
        const size_t k1 = size_t(g.colIndex[size_t(col1 - g.grid.col0)]);
        const size_t k2 = size_t(g.colIndex[size_t(col2 - g.grid.col0)]) + 1;
        const size_t y1 = size_t(row1 - g.grid.row1), y2 = size_t(row2 - g.grid.row1) + 1;
        ++d[y1 * w1 + k1];
        --d[y1 * w1 + k2];
        --d[y2 * w1 + k1];
        ++d[y2 * w1 + k2];
    });
}

void FormulaBridge::GridLayout::sumCounts(int s)
{
    const SheetGrid &g = m_bridge.m_grids[size_t(s)];
    int *d = m_reads.data() + m_ext[size_t(s)].readsAt;
    const size_t w1 = size_t(g.grid.width) + 1;
    for (size_t y = 0; y < size_t(g.grid.rows); ++y)
        for (size_t k = 0; k < size_t(g.grid.width); ++k) {
            int &v = d[y * w1 + k];
            if (k > 0)
                v += d[y * w1 + k - 1];
            if (y > 0)
                v += d[(y - 1) * w1 + k];
            if (k > 0 && y > 0)
                v -= d[(y - 1) * w1 + k - 1];
        }
}

void FormulaBridge::GridLayout::markFormulaCell(CellKey k)
{
    const int s = keySheet(k);
    if (s >= m_sheets || m_bridge.m_grids[size_t(s)].grid.width == 0)
        return;
    const NumberGrid &grid = m_bridge.m_grids[size_t(s)].grid;
    const int col = keyCol(k), row = keyRow(k);
    if (unsigned(col - grid.col0) < unsigned(grid.colCount) && unsigned(row - grid.row1) < unsigned(grid.rows)) {
        const int idx = grid.colIndex[size_t(col - grid.col0)];
        if (idx >= 0)
            m_reads[m_ext[size_t(s)].readsAt + size_t(row - grid.row1) * size_t(grid.width + 1) + size_t(idx)] = INT_MIN;
    }
}

// The runs of cells read that are not formula cells: the inputs.
void FormulaBridge::GridLayout::collectSegments(int s)
{
    SheetGrid &g = m_bridge.m_grids[size_t(s)];
    const int *d = m_reads.data() + m_ext[size_t(s)].readsAt;
    const int width = g.grid.width;
    const size_t w1 = size_t(width) + 1;
    for (int y = 0; y < g.grid.rows; ++y)
        for (int k = 0; k < width;) {
            if (d[size_t(y) * w1 + size_t(k)] <= 0) {
                ++k;
                continue;
            }
            int k2 = k;
            while (k2 + 1 < width && d[size_t(y) * w1 + size_t(k2 + 1)] > 0)
                ++k2;
            g.inputs.push_back({g.grid.row1 + y, k, k2});
            k = k2 + 1;
        }
}

void FormulaBridge::GridLayout::findInputs()
{
    countReads();
    for (int s = 0; s < m_sheets; ++s)
        if (m_bridge.m_grids[size_t(s)].grid.width != 0)
            sumCounts(s);
    // Formula cells marked after the sums (a mark read as a count would
    // spoil its neighbours').
    for (CellKey k : m_bridge.m_order)
        markFormulaCell(k);
    for (CellKey k : m_bridge.m_cyclic)
        markFormulaCell(k);
    // Every grid in one block; nothing is known of the formula cells yet
    // (mark 0: the first pass writes every result).
    std::vector<size_t> at(size_t(m_sheets), 0);
    size_t cells = 0;
    for (int s = 0; s < m_sheets; ++s) {
        const NumberGrid &grid = m_bridge.m_grids[size_t(s)].grid;
        at[size_t(s)] = cells;
        cells += size_t(grid.rows) * size_t(grid.width);
    }
    m_bridge.m_gridCells.assign(cells, NumberCell{0, CellKind::Empty, 0});
    for (int s = 0; s < m_sheets; ++s) {
        SheetGrid &g = m_bridge.m_grids[size_t(s)];
        if (g.grid.width == 0)
            continue;
        collectSegments(s);
        g.grid.cells = m_bridge.m_gridCells.data() + at[size_t(s)];
    }
}

void FormulaBridge::buildGrids(const RecalcScheduler &scheduler)
{
    GridLayout layout(*this, scheduler);
    layout.measure();
    layout.placeColumns();
    layout.findInputs();
}

void FormulaBridge::loadInputs()
{
    for (size_t s = 0; s < m_grids.size(); ++s) {
        const SheetGrid &g = m_grids[s];
        if (!g.grid.cells)
            continue;
        for (const SheetGrid::Segment &seg : g.inputs) {
            NumberCell *out = g.grid.cells + size_t(seg.row - g.grid.row1) * size_t(g.grid.width);
            const Sheet::Row *r = m_rowTables->row(int(s), seg.row);
            if (!r || r->cells.empty()) {
                for (int k = seg.k1; k <= seg.k2; ++k)
                    out[k] = numberCell(nullptr);
                continue;
            }
            auto it = Sheet::findCol(r->cells, g.colOf[size_t(seg.k1)]);
            const auto end = r->cells.end();
            for (int k = seg.k1; k <= seg.k2; ++k) {
                const int col = g.colOf[size_t(k)];
                while (it != end && it->first < col)
                    ++it;
                out[k] = numberCell(it != end && it->first == col ? &it->second : nullptr);
            }
        }
    }
}

void FormulaBridge::buildReads()
{
    m_reads.clear();
    m_readsOf.assign(1, 0);
    m_volatile.assign(m_order.size(), false);
    for (size_t i = 0; i < m_order.size(); ++i) {
        const Dependencies d = dependencies(m_orderFormulas[i], keySheet(m_order[i]), this);
        for (const CellRef &c : d.cells)
            m_reads.push_back(Read{c.sheet, c.col, c.row, c.col, c.row});
        for (const RangeRef &r : d.ranges)
            m_reads.push_back(Read{r.sheet, r.col1, r.row1, r.col2, r.row2});
        m_readsOf.push_back(std::uint32_t(m_reads.size()));
        m_volatile[i] = d.isVolatile;
    }
}

void FormulaBridge::store(int sheet, int col, int row, const Value &value)
{
    Sheet &s = m_workbook.sheetRef(sheet);
    if (Cell *c = s.cellPtr(col, row)) {
        store(c, value);
        mirror(sheet, col, row, c);
    }
}

void FormulaBridge::store(Cell *c, const Value &value)
{
    c->error = false;
    switch (value.type()) {
    case Value::Type::Number:
        c->type = CellType::Number;
        c->number = value.numberValue();
        c->text.clear();
        break;
    case Value::Type::Text:
        c->type = CellType::Text;
        c->text = value.textValue();
        c->number = 0;
        break;
    case Value::Type::Error:
        c->type = CellType::Text;
        c->text = errorText();
        c->number = 0;
        c->error = true;
        break;
    case Value::Type::Empty:
        c->type = CellType::Number;
        c->number = 0;
        c->text.clear();
        break;
    }
}

int FormulaBridge::recalc(int sheet)
{
    if (!m_planValid)
        buildPlan();
    int n = 0;
    for (CellKey k : m_cyclic) {
        if (sheet >= 0 && keySheet(k) != sheet)
            continue;
        store(keySheet(k), keyCol(k), keyRow(k), Value::error(ErrorKind::Circular));
    }
    // Row tables for the length of the pass (also when it throws).
    if (!m_rowTables)
        m_rowTables = std::make_unique<RowTables>(m_workbook);
    m_rowTables->revalidate();
    struct Tables
    {
        bool &use;
        ~Tables() { use = false; }
    } tables{m_useRowTables};
    m_useRowTables = true;
    if (sheet < 0)
        return n + recalcOnGrids();
    // Cells are large and each formula cell is met once per pass: when the
    // pass goes down a sheet row by row, ask for the next row's cells while
    // this one is evaluated: a cell for each formula evaluated (all at once
    // at the start of a row, the requests queue up and stall the pass).
    int lastSheet = -1, lastRow = -1;
    const char *ahead = nullptr, *aheadEnd = nullptr;   // next row's cells not yet asked for
    auto run = m_runs.cbegin();
    for (size_t i = 0; i < m_order.size();) {
        const CellKey k = m_order[i];
        const bool inRun = run != m_runs.cend() && run->first == i;
        const size_t count = inRun ? run->count : 1;
        for (size_t j = 0; j < count && ahead < aheadEnd; ++j, ahead += sizeof(std::pair<int, Cell>)) {
            __builtin_prefetch(ahead, 0, 1);
            __builtin_prefetch(ahead + 64, 0, 1);
        }
        if (sheet < 0 || keySheet(k) == sheet) {
            if (keyRow(k) != lastRow || keySheet(k) != lastSheet) {
                ahead = aheadEnd = nullptr;
                if (keySheet(k) == lastSheet && keyRow(k) == lastRow + 1 && lastSheet < m_workbook.sheetCount()) {
                    if (const Sheet::Row *r = m_rowTables->row(lastSheet, keyRow(k) + 1)) {
                        ahead = reinterpret_cast<const char *>(r->cells.data());
                        aheadEnd = reinterpret_cast<const char *>(r->cells.data() + r->cells.size());
                    }
                }
                lastSheet = keySheet(k);
                lastRow = keyRow(k);
            }
            n += evaluatePlanned(i, count, inRun ? &*run : nullptr);
        }
        if (inRun)
            ++run;
        i += count;
    }
    return n;
}

bool FormulaBridge::evaluateAt(size_t i)
{
    const CellKey k = m_order[i];
    const int s = keySheet(k), col = keyCol(k), row = keyRow(k);
    const Cell *c = cellAt(s, col, row);
    if (!c || c->formula.isEmpty())
        return false;
    const Formula &f = m_orderTextData[i] == c->formula.constData() ? m_orderFormulas[i] : parsed(c->formula);
    m_current = CellRef{s, col, row};
    double number;
    if (evaluateNumber(f, *this, m_current, &number)) {   // calls no custom function
        storeNumber(const_cast<Cell *>(c), number);
        mirror(s, col, row, c);
        return true;
    }
    const Value v = evaluatePlain(f, *this, m_current);
    if (f.isVolatile()) {
        // Custom functions ran: find the cell again.
        if (m_useRowTables)
            m_rowTables->revalidate();
        store(s, col, row, v);
    } else {
        store(const_cast<Cell *>(c), v);
        mirror(s, col, row, c);
    }
    return true;
}

void FormulaBridge::evaluateOnCells(size_t i)
{
    // The general path reads cells only and may run custom functions.
    m_gridActive = false;
    if (!evaluateAt(i)) {
        // No formula there any more: the grid takes what the cell holds.
        const CellKey k = m_order[i];
        mirror(keySheet(k), keyCol(k), keyRow(k), cellAt(keySheet(k), keyCol(k), keyRow(k)));
    }
    // Custom functions may have changed the formulas: the rest of the pass
    // then reads the cells.
    m_gridActive = m_planValid;
}

inline void FormulaBridge::putResult(size_t i, int sheet, int col, int row, double number, NumberCell *e)
{
    if (e && e->mark && e->kind == CellKind::Number && std::memcmp(&e->number, &number, sizeof number) == 0)
        return;   // the cell holds it already
    writeResult(i, sheet, col, row, number, e);
}

void FormulaBridge::writeResult(size_t i, int sheet, int col, int row, double number, NumberCell *e)
{
    Cell *c = const_cast<Cell *>(cellAt(sheet, col, row));
    if (!c || c->formula.constData() != m_orderTextData[i]) {
        evaluateOnCells(i);
        return;
    }
    storeNumber(c, number);
    if (e)
        *e = NumberCell{number, CellKind::Number, 1};
}

void FormulaBridge::evaluateOnGrid(size_t i, const CellRef &cell, const NumberGrid &grid)
{
    const Step &st = m_steps[i];
    double number;
    if (st.program != kNoGridProgram && m_gridPrograms[st.program].run(grid, st.dCol, st.dRow, &number)) {
        putResult(i, cell.sheet, cell.col, cell.row, number, grid.at(cell.col, cell.row));
        return;
    }
    m_current = cell;
    if (evaluateNumber(m_orderFormulas[i], *this, cell, &number))
        putResult(i, cell.sheet, cell.col, cell.row, number, grid.at(cell.col, cell.row));
    else
        evaluateOnCells(i);
}

void FormulaBridge::buildSteps()
{
    m_gridPrograms.clear();
    m_steps.clear();
    m_steps.reserve(m_order.size());
    // Each program compiled once (copies share programs).
    std::unordered_map<const void *, std::uint32_t> compiled;
    const void *lastProgram = nullptr;
    std::uint32_t lastIndex = kNoGridProgram;
    for (const Formula &f : m_orderFormulas) {
        if (f.program() && f.program() != lastProgram) {
            auto [it, added] = compiled.try_emplace(f.program(), kNoGridProgram);
            if (added) {
                GridProgram g = GridProgram::compile(f);
                if (!g.isNull()) {
                    it->second = std::uint32_t(m_gridPrograms.size());
                    m_gridPrograms.push_back(std::move(g));
                }
            }
            lastProgram = f.program();
            lastIndex = it->second;
        }
        m_steps.push_back(Step{f.program() ? lastIndex : kNoGridProgram, f.colOffset(), f.rowOffset()});
    }
}

// Threads that help a full recalculation, kept between passes (waiting
// without using the processor).  A pass hands them one piece of work,
// which this thread runs too; helpers that wake after this thread has
// finished it skip it, so a pass never waits for a helper that has not
// started.
class FormulaBridge::Helpers
{
public:
    explicit Helpers(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { serve(); });
    }
    ~Helpers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }
    int count() const { return int(m_threads.size()); }

    // Calls work on this thread and on the helpers that wake in time;
    // returns once every call has returned.  work must return when there
    // is nothing left to take.
    void run(const std::function<void()> &work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work = &work;
            ++m_generation;
        }
        m_wake.notify_all();
        work();
        std::unique_lock lock(m_mutex);
        m_work = nullptr;
        m_idle.wait(lock, [&] { return m_active == 0; });
    }

private:
    void serve()
    {
        std::uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
            const std::function<void()> *work = m_work;
            if (!work)
                continue;   // woke too late: the pass is over
            ++m_active;
            lock.unlock();
            (*work)();
            lock.lock();
            if (--m_active == 0)
                m_idle.notify_all();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    const std::function<void()> *m_work = nullptr;
    std::uint64_t m_generation = 0;
    int m_active = 0;
    bool m_quit = false;
};

namespace {
// A span is worth a thread from this many formulas on, and a pass is
// split only when its spans hold this many together.
constexpr std::uint32_t kMinSpanFormulas = 64;
constexpr std::size_t kMinSplitFormulas = 2048;
constexpr int kMaxThreads = 8;
} // namespace

void FormulaBridge::buildSpans()
{
    m_spans.clear();
    m_passedSincePlan = false;
    // A custom function may write any cell while the pass runs.
    for (const Formula &f : m_orderFormulas)
        if (f.isVolatile())
            return;
    const int sheets = m_workbook.sheetCount();
    std::vector<bool> seen(size_t(std::max(sheets, 0)), false);
    std::vector<Span> spans;
    std::size_t total = 0;
    for (std::size_t i = 0; i < m_order.size();) {
        const int s = keySheet(m_order[i]);
        std::size_t end = i;
        while (end < m_order.size() && keySheet(m_order[end]) == s)
            ++end;
        if (s >= sheets || seen[size_t(s)])
            return;   // a sheet's formulas apart in the plan: one thread
        seen[size_t(s)] = true;
        std::size_t lead = i;
        if (sheetGrid(s))
            while (lead < end && m_steps[lead].program != kNoGridProgram)
                ++lead;
        if (lead - i >= kMinSpanFormulas) {
            spans.push_back(Span{std::uint32_t(i), std::uint32_t(lead), s});
            total += lead - i;
        }
        i = end;
    }
    if (spans.size() >= 2 && total >= kMinSplitFormulas)
        m_spans = std::move(spans);
}

std::uint32_t FormulaBridge::evaluateSpan(const Span &span)
{
    // Only the grid of the span's sheet and the cells of its formulas are
    // touched; anything else ends the span, and the pass does the rest.
    const NumberGrid &grid = *sheetGrid(span.sheet);
    Sheet::Row *row = nullptr;
    int rowNumber = -1;
    for (std::uint32_t i = span.first; i < span.end; ++i) {
        const CellKey k = m_order[i];
        const int col = keyCol(k), r = keyRow(k);
        const Step &st = m_steps[i];
        double number;
        if (!m_gridPrograms[st.program].run(grid, st.dCol, st.dRow, &number))
            return i;
        NumberCell *e = grid.at(col, r);
        if (e && e->mark && e->kind == CellKind::Number && std::memcmp(&e->number, &number, sizeof number) == 0)
            continue;   // the cell holds it already
        if (r != rowNumber) {
            row = m_rowTables->row(span.sheet, r);
            rowNumber = r;
        }
        if (!row)
            return i;
        auto it = Sheet::findCol(row->cells, col);
        if (it == row->cells.end() || it->first != col || it->second.formula.constData() != m_orderTextData[i])
            return i;
        storeNumber(&it->second, number);
        if (e)
            *e = NumberCell{number, CellKind::Number, 1};
    }
    return span.end;
}

void FormulaBridge::evaluateSpans()
{
    // Row tables built here: the helpers only read them.
    for (const Span &span : m_spans)
        m_rowTables->row(span.sheet, 0);
    m_spanStops.assign(m_spans.size(), 0);
    if (!m_helpers) {
        const int threads = std::min({QThread::idealThreadCount(), kMaxThreads, int(m_spans.size())});
        m_helpers = std::make_unique<Helpers>(std::max(threads - 1, 0));
    }
    std::atomic<std::size_t> next{0};
    const std::function<void()> work = [&] {
        for (std::size_t k = next++; k < m_spans.size(); k = next++)
            m_spanStops[k] = evaluateSpan(m_spans[k]);
    };
    if (m_helpers->count() == 0)
        work();
    else
        m_helpers->run(work);
}

int FormulaBridge::recalcOnGrids()
{
    loadInputs();
    struct Active
    {
        bool &active;
        ~Active() { active = false; }
    } active{m_gridActive};
    m_gridActive = true;
    int n = 0;
    // The spans side by side first, from the second pass after a plan on
    // (the first one would wait for the helpers to start).
    const bool split = m_passedSincePlan && !m_spans.empty();
    m_passedSincePlan = true;
    if (split)
        evaluateSpans();
    auto span = m_spans.cbegin();
    auto run = m_runs.cbegin();
    int gridSheet = -1;
    const NumberGrid *grid = nullptr;
    for (size_t i = 0; i < m_order.size();) {
        if (split && span != m_spans.cend() && span->first == i) {
            // Evaluated up to its stop; the copies of a run after it stand
            // alone.
            i = m_spanStops[size_t(span - m_spans.cbegin())];
            n += int(i - span->first);
            ++span;
            while (run != m_runs.cend() && run->first < i)
                ++run;
            continue;
        }
        const CellKey k = m_order[i];
        const CellRef cell{keySheet(k), keyCol(k), keyRow(k)};
        if (cell.sheet != gridSheet) {
            gridSheet = cell.sheet;
            grid = sheetGrid(cell.sheet);
        }
        const size_t nextRun = run != m_runs.cend() ? run->first : SIZE_MAX;
        if (i != nextRun && grid && m_gridActive) {
            // A formula standing alone: the common case, kept short.
            const Step &st = m_steps[i];
            double number;
            if (st.program != kNoGridProgram && m_gridPrograms[st.program].run(*grid, st.dCol, st.dRow, &number))
                putResult(i, cell.sheet, cell.col, cell.row, number, grid->at(cell.col, cell.row));
            else
                evaluateOnGrid(i, cell, *grid);
            ++n;
            ++i;
            continue;
        }
        const bool inRun = i == nextRun;
        const size_t count = inRun ? run->count : 1;
        if (!m_gridActive || !grid) {
            // A sheet without a grid, or the formulas changed under the pass.
            const bool was = m_gridActive;
            m_gridActive = false;
            n += evaluatePlanned(i, count, inRun ? &*run : nullptr);
            m_gridActive = was && m_planValid;
        } else if (inRun && m_steps[i].program == kNoGridProgram) {
            m_current = cell;
            GridSink sink(*this, *run, cell);
            evaluateRun(m_orderFormulas[i], cell, run->dCol, run->dRow, int(count), *this, sink);
            n += int(count);
        } else {
            for (size_t j = 0; j < count; ++j) {
                const int step = int(j);
                evaluateOnGrid(i + j, CellRef{cell.sheet, cell.col + step * run->dCol, cell.row + step * run->dRow},
                               *grid);
                if (!m_gridActive) {
                    // The formulas changed under the pass: the rest of the
                    // run on the cells.
                    for (size_t r = i + j + 1; r < i + count; ++r)
                        evaluateAt(r);
                    break;
                }
            }
            n += int(count);
        }
        if (inRun)
            ++run;
        i += count;
    }
    return n;
}

int FormulaBridge::evaluatePlanned(size_t first, size_t count, const FormulaRun *run)
{
    if (run && evaluateRunAt(*run))
        return int(count);
    int n = 0;
    for (size_t j = first; j < first + count; ++j)
        if (evaluateAt(j))
            ++n;
    return n;
}

bool FormulaBridge::evaluateRunAt(const FormulaRun &run)
{
    // Numeric formulas call no custom functions: the cells found stay where
    // they are while the run is evaluated.
    const CellKey k = m_order[run.first];
    const CellRef first{keySheet(k), keyCol(k), keyRow(k)};
    m_runCells.resize(run.count);
    for (std::uint32_t i = 0; i < run.count; ++i) {
        const Cell *c = cellAt(first.sheet, first.col + int(i) * run.dCol, first.row + int(i) * run.dRow);
        if (!c || c->formula.constData() != m_orderTextData[run.first + i])
            return false;
        m_runCells[i] = const_cast<Cell *>(c);
    }
    m_current = first;
    RunSink sink(m_runCells);
    evaluateRun(m_orderFormulas[run.first], first, run.dCol, run.dRow, int(run.count), *this, sink);
    for (std::uint32_t i = 0; i < run.count; ++i)
        mirror(first.sheet, first.col + int(i) * run.dCol, first.row + int(i) * run.dRow, m_runCells[i]);
    return true;
}

bool FormulaBridge::recalcChanged(const std::vector<std::pair<int, QRect>> &changed)
{
    if (!m_planValid)
        return false;
    if (m_readsOf.size() != m_order.size() + 1)
        buildReads();
    // Formula cells evaluated in this pass, one flag per cell of each sheet
    // that has any (freed on return).
    const int sheets = m_workbook.sheetCount();
    std::vector<std::vector<bool>> evaluated(size_t(std::max(sheets, 0)));
    auto width = [&](int s) { return m_workbook.sheet(s).colCount() + 1; };
    auto changedAt = [&](int s, int col1, int row1, int col2, int row2) {
        for (const auto &[sheet, r] : changed)
            if (sheet == s && col1 <= r.right() && col2 >= r.left() && row1 <= r.bottom() && row2 >= r.top())
                return true;
        const std::vector<bool> &flags = evaluated[size_t(s)];
        if (flags.empty())
            return false;
        const int w = width(s);
        const int rows = int(flags.size()) / w;
        for (int row = std::max(row1, 0); row <= std::min(row2, rows - 1); ++row)
            for (int col = std::max(col1, 0); col <= std::min(col2, w - 1); ++col)
                if (flags[size_t(row) * size_t(w) + size_t(col)])
                    return true;
        return false;
    };
    // A circular formula whose cell was overwritten shows its error again.
    for (CellKey k : m_cyclic)
        if (keySheet(k) < sheets && changedAt(keySheet(k), keyCol(k), keyRow(k), keyCol(k), keyRow(k)))
            store(keySheet(k), keyCol(k), keyRow(k), Value::error(ErrorKind::Circular));
    for (size_t i = 0; i < m_order.size(); ++i) {
        const CellKey k = m_order[i];
        const int s = keySheet(k), col = keyCol(k), row = keyRow(k);
        if (s >= sheets)
            continue;
        bool due = m_volatile[i] || changedAt(s, col, row, col, row);
        for (std::uint32_t r = m_readsOf[i]; !due && r < m_readsOf[i + 1]; ++r) {
            const Read &d = m_reads[r];
            due = d.sheet >= 0 && d.sheet < sheets && changedAt(d.sheet, d.col1, d.row1, d.col2, d.row2);
        }
        if (!due || !evaluateAt(i))
            continue;
        std::vector<bool> &flags = evaluated[size_t(s)];
        const int w = width(s);
        if (flags.empty())
            flags.assign(size_t(m_workbook.sheet(s).rowCount() + 1) * size_t(w), false);
        if (col < w && size_t(row) * size_t(w) + size_t(col) < flags.size())
            flags[size_t(row) * size_t(w) + size_t(col)] = true;
    }
    return true;
}

formula::EvalResult FormulaBridge::evaluateText(const QString &expression, int col, int row, int sheet) const
{
    m_current = CellRef{sheet, col, row};
    return formula::evaluateText(expression, *this);
}

void FormulaBridge::shiftAll(const StructureChange &change, int skipSheet)
{
    for (int s = 0; s < m_workbook.sheetCount(); ++s) {
        Sheet &sh = m_workbook.sheetRef(s);
        std::vector<std::pair<int, int>> changedCells;
        std::vector<QString> texts;
        sh.forEachCell([&](int col, int row, const Cell &c) {
            if (c.formula.isEmpty())
                return;
            bool changed = false;
            const Formula shifted = shiftReferences(parsed(c.formula), s, change, this, &changed);
            if (changed) {
                changedCells.emplace_back(col, row);
                texts.push_back(shifted.toString());
            }
        });
        for (size_t i = 0; i < changedCells.size(); ++i) {
            const auto [col, row] = changedCells[i];
            if (s != skipSheet)
                m_workbook.recordCell(s, col, row);
            sh.cellRef(col, row).formula = texts[i];
        }
        if (!changedCells.empty())
            emit m_workbook.cellsChanged(s, QRect(0, 0, sh.colCount(), sh.rowCount()));
    }
    invalidatePlan();
}

} // namespace cell
