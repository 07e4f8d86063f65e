#include "cell/formulabridge.h"

#include "cell/workbook.h"

namespace cell {

using namespace formula;

Value FormulaBridge::cellValue(int sheet, int col, int row) const
{
    if (sheet < 0 || sheet >= m_workbook.sheetCount())
        return Value::error(ErrorKind::BadReference);
    const Cell *c = m_workbook.sheet(sheet).cellAt(col, row);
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
    RecalcScheduler scheduler;
    for (int s = 0; s < m_workbook.sheetCount(); ++s) {
        m_workbook.sheet(s).forEachCell([&](int col, int row, const Cell &c) {
            if (!c.formula.isEmpty())
                scheduler.addFormula(cellKey(s, col, row), parsed(c.formula), this);
        });
    }
    RecalcScheduler::Plan plan = scheduler.schedule();
    m_order = std::move(plan.order);
    m_cyclic = std::move(plan.cyclic);
    m_orderFormulas.clear();
    m_orderFormulas.reserve(m_order.size());
    for (CellKey k : m_order) {
        const Cell *c = m_workbook.sheet(keySheet(k)).cellAt(keyCol(k), keyRow(k));
        const QString text = c ? c->formula : QString();
        m_orderFormulas.emplace_back(text, parsed(text));
    }
    m_reads.clear();
    m_readsOf.clear();
    m_volatile.clear();
    m_planValid = true;
}

void FormulaBridge::buildReads()
{
    m_reads.clear();
    m_readsOf.assign(1, 0);
    m_volatile.assign(m_order.size(), false);
    for (size_t i = 0; i < m_order.size(); ++i) {
        const Dependencies d = dependencies(m_orderFormulas[i].second, keySheet(m_order[i]), this);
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
    Cell *c = s.cellPtr(col, row);
    if (!c)
        return;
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
    for (size_t i = 0; i < m_order.size(); ++i) {
        const CellKey k = m_order[i];
        const int s = keySheet(k);
        if (sheet >= 0 && s != sheet)
            continue;
        if (evaluateAt(i))
            ++n;
    }
    return n;
}

bool FormulaBridge::evaluateAt(size_t i)
{
    const CellKey k = m_order[i];
    const int s = keySheet(k), col = keyCol(k), row = keyRow(k);
    const Cell *c = m_workbook.sheet(s).cellAt(col, row);
    if (!c || c->formula.isEmpty())
        return false;
    const auto &planned = m_orderFormulas[i];
    const Formula &f = planned.first.constData() == c->formula.constData() ? planned.second : parsed(c->formula);
    m_current = CellRef{s, col, row};
    const Value v = evaluate(f, *this, m_current);
    store(s, col, row, v);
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
    m_planValid = false;
}

} // namespace cell
