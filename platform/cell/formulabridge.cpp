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
    m_planValid = true;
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
        const int col = keyCol(k), row = keyRow(k);
        const Cell *c = m_workbook.sheet(s).cellAt(col, row);
        if (!c || c->formula.isEmpty())
            continue;
        const auto &planned = m_orderFormulas[i];
        const Formula &f = planned.first.constData() == c->formula.constData() ? planned.second : parsed(c->formula);
        m_current = CellRef{s, col, row};
        const Value v = evaluate(f, *this, m_current);
        store(s, col, row, v);
        ++n;
    }
    return n;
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
