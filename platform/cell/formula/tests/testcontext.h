/*
 * Holds a small workbook in memory that implements EvalContext for the formula engine's tests.
 * Cell addresses are written as A1 text and turned into coordinates by parsing them as a formula,
 * then keyed with cellKey. Values sit in a hash and formulas in an ordered map. recalc() hands
 * every stored formula to a RecalcScheduler with the book as context. It then marks the cyclic
 * cells with the circular error and evaluates the rest in plan order, updating the current cell
 * before each one so that currentCell() reports the cell being computed.
 */
#pragma once

// A small in-memory workbook for the formula engine's tests: values and
// formulas by (sheet, column, row), sheet labels, defined names, a function
// registry, and a recalculation through the scheduler.

#include "formula/formula.h"

#include <QHash>
#include <QMap>
#include <QStringList>

namespace formulatest {

using namespace cell::formula;

class TestBook : public EvalContext
{
public:
    explicit TestBook(int sheets = 3)
    {
        for (int i = 0; i < sheets; ++i)
            labels << QStringLiteral("Sheet%1").arg(i + 1);
    }

    // Cell given as "A1" on sheet 0 unless a sheet is passed.
    static CellRef at(const QString &a1, int sheet = 0)
    {
        Formula f = Formula::parse(a1);
        Dependencies d = dependencies(f, sheet);
        // Text that is not a single cell reference, such as a range, yields no cell dependency and
        // so a default CellRef.
        return d.cells.empty() ? CellRef{} : d.cells.front();
    }

    void set(const QString &a1, const Value &v, int sheet = 0) { setAt(at(a1, sheet), v); }
    void set(const QString &a1, double v, int sheet = 0) { set(a1, Value::number(v), sheet); }
    void set(const QString &a1, const char *text, int sheet = 0) { set(a1, Value::text(QString::fromUtf8(text)), sheet); }
    void setAt(const CellRef &c, const Value &v) { values[cellKey(c.sheet, c.col, c.row)] = v; }

    void setFormula(const QString &a1, const QString &text, int sheet = 0)
    {
        CellRef c = at(a1, sheet);
        formulas[cellKey(c.sheet, c.col, c.row)] = Formula::parse(text);
    }

    // Evaluates every formula in dependency order; cycle cells get the
    // circular-reference error.  Returns the plan used.
    RecalcScheduler::Plan recalc()
    {
        RecalcScheduler s;
        for (auto it = formulas.cbegin(); it != formulas.cend(); ++it)
            s.addFormula(it.key(), it.value(), this);
        RecalcScheduler::Plan plan = s.schedule();
        // Cycle cells never appear in plan.order, so they are given the error first; ordered cells
        // that read them are evaluated later and see that error.
        for (CellKey k : plan.cyclic)
            values[k] = Value::error(ErrorKind::Circular);
        for (CellKey k : plan.order) {
            // Set before evaluate so currentCell() reports the cell being computed.
            current = {keySheet(k), keyCol(k), keyRow(k)};
            values[k] = evaluate(formulas[k], *this, current);
        }
        return plan;
    }

    Value get(const QString &a1, int sheet = 0) const
    {
        CellRef c = at(a1, sheet);
        return values.value(cellKey(c.sheet, c.col, c.row));
    }

    // EvalContext
    Value cellValue(int sheet, int col, int row) const override
    {
        // Counts every lookup; it is mutable because this override is const.
        ++reads;
        return values.value(cellKey(sheet, col, row));
    }
    int sheetCount() const override { return int(labels.size()); }
    int findSheet(const QString &label) const override
    {
        // Labels match without regard to case, so "sheet1!" finds "Sheet1"; an unknown label gives
        // -1.
        for (int i = 0; i < labels.size(); ++i)
            if (labels[i].compare(label, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    QString cellFormula(int sheet, int col, int row) const override
    {
        auto it = formulas.constFind(cellKey(sheet, col, row));
        return it == formulas.cend() ? QString() : it.value().toString();
    }
    bool resolveName(const QString &name, RangeRef *range) const override
    {
        // The lookup key is upper-cased, so names must be inserted in upper case to be found.
        auto it = names.constFind(name.toUpper());
        if (it == names.cend())
            return false;
        *range = it.value();
        return true;
    }
    const FunctionRegistry *functions() const override { return &registry; }
    CellRef currentCell() const override { return current; }
    // Every sheet reports the same grid size, which tests can change through cols and rows.
    int columnCount(int) const override { return cols; }
    int rowCount(int) const override { return rows; }

    QStringList labels;
    QHash<CellKey, Value> values;
    // An ordered map, so recalc() adds formulas to the scheduler in key order.
    QMap<CellKey, Formula> formulas;
    QHash<QString, RangeRef> names;
    FunctionRegistry registry;
    CellRef current{0, 1, 1};
    int cols = 257;
    int rows = 65537;
    mutable int reads = 0;
};

inline Value eval(const TestBook &book, const QString &text)
{
    return evaluate(Formula::parse(text), book);
}

} // namespace formulatest
