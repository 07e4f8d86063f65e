// Formula groups and the numeric evaluation against the general evaluator
// on random workbooks: relocated copies sharing one program, evaluated run
// by run, must give bit for bit what each formula parsed on its own gives
// through evaluatePlain.

#include "testcontext.h"

#include "formula/program.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

using namespace formulatest;

namespace {

constexpr int kCols = 12, kRows = 30, kSheets = 2;

class RandomBook
{
public:
    explicit RandomBook(unsigned seed) : m_rng(seed)
    {
        book.cols = kCols + 2;   // ranges reaching past the sheet are clipped
        book.rows = kRows + 2;
        book.labels = {QStringLiteral("Sheet1"), QStringLiteral("Data 2")};
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    if (Value v = randomValue(); !v.isEmpty())
                        book.values[cellKey(s, c, r)] = v;
    }

    int pick(int n) { return int(m_rng() % unsigned(n)); }

    Value randomValue()
    {
        static const double numbers[] = {0.0, -0.0, 1, 2.5, -3, 0.1, 0.2, 0.3, 1e308, -1e308, 1e-300, 7, 1e15, 123.456};
        switch (pick(12)) {
        case 0: return Value();
        case 1: {
            static const char *texts[] = {"5", " 2.5 ", "abc", "", "TRUE"};
            return Value::text(QString::fromLatin1(texts[pick(5)]));
        }
        case 2: return pick(3) == 0 ? Value::error(ErrorKind::DivByZero) : Value();
        case 3:
        case 4: return Value::number(numbers[pick(int(std::size(numbers)))]);
        default: return Value::number(double(int(m_rng() % 200001) - 100000) / 100.0);
        }
    }

    QString ref(int col, int row)
    {
        const bool absCol = pick(4) == 0, absRow = pick(4) == 0;
        return (absCol ? QStringLiteral("$") : QString()) + columnName(col) + (absRow ? QStringLiteral("$") : QString())
               + QString::number(row);
    }
    // A reference near the host cell (so copies of it stay on the grid).
    QString nearRef(int col, int row)
    {
        return ref(std::clamp(col + pick(7) - 3, 1, kCols), std::clamp(row + pick(9) - 4, 1, kRows));
    }
    QString range(int col, int row)
    {
        const int c1 = std::clamp(col + pick(9) - 6, 1, kCols), r1 = std::clamp(row + pick(11) - 7, 1, kRows);
        const int c2 = std::clamp(c1 + pick(4), 1, kCols + 3), r2 = std::clamp(r1 + pick(8), 1, kRows + 3);
        QString text = ref(c1, r1) + QLatin1Char(':') + ref(c2, r2);
        if (pick(6) == 0)
            text = QStringLiteral("'Data 2'!") + text;
        return text;
    }

    QString expr(int col, int row, int depth)
    {
        static const char *ops[] = {"+", "-", "*", "/", "^", "=", "<", ">=", "<>"};
        static const char *aggregates[] = {"SUM", "AVERAGE", "MIN", "MAX", "COUNT"};
        const int choice = depth > 2 ? pick(3) : pick(14);
        switch (choice) {
        case 0: {
            static const char *literals[] = {"0", "1", "2.5", "0.1", "1E308", "3", "TRUE"};
            return QString::fromLatin1(literals[pick(int(std::size(literals)))]);
        }
        case 1:
        case 2: return pick(8) == 0 ? QStringLiteral("Sheet1!") + nearRef(col, row) : nearRef(col, row);
        case 3:
        case 4:
        case 5:
            return expr(col, row, depth + 1) + QString::fromLatin1(ops[pick(int(std::size(ops)))])
                   + expr(col, row, depth + 1);
        case 6: return QStringLiteral("-") + expr(col, row, depth + 1);
        case 7: return QLatin1Char('(') + expr(col, row, depth + 1) + QStringLiteral(")%");
        case 8:
        case 9:
        case 10: {
            QString args = range(col, row);
            for (int n = pick(3); n > 0; --n)
                args += QLatin1Char(',') + (pick(2) ? range(col, row) : expr(col, row, depth + 1));
            return QString::fromLatin1(aggregates[pick(5)]) + QLatin1Char('(') + args + QLatin1Char(')');
        }
        case 11: {
            static const char *fns[] = {"ABS(%1)", "INT(%1)", "ROUND(%1,%2)", "MOD(%1,%2)", "COUNT((%1),%2)"};
            return QString::fromLatin1(fns[pick(5)])
                .replace(QStringLiteral("%1"), expr(col, row, depth + 1))
                .replace(QStringLiteral("%2"), expr(col, row, depth + 1));
        }
        case 12: {
            // Not numeric: evaluated by the general evaluator alone.
            static const char *fns[] = {"IF(%1,%2)", "LEN(%1)+%2", "%1&%2"};
            return QString::fromLatin1(fns[pick(3)]).arg(expr(col, row, depth + 1), expr(col, row, depth + 1));
        }
        default: return QStringLiteral("SUM(") + range(col, row) + QLatin1Char(')');
        }
    }

    // Formulas: blocks of relocated copies (a formula filled down and
    // across), then single formulas, values and clearings written over
    // some of their cells, splitting the groups.
    void fillFormulas()
    {
        for (int block = 0; block < 14; ++block) {
            const int s = pick(kSheets), c0 = 1 + pick(kCols), r0 = 1 + pick(kRows);
            const Formula anchor = Formula::parse(expr(c0, r0, 0));
            const int w = 1 + pick(4), h = 1 + pick(10);
            const int style = pick(3);   // as printed, in lower case, with blanks
            for (int dc = 0; dc < w && c0 + dc <= kCols; ++dc)
                for (int dr = 0; dr < h && r0 + dr <= kRows; ++dr) {
                    QString text = relocate(anchor, dc, dr).toString();
                    if (style == 1)
                        text = text.toLower();
                    else if (style == 2)
                        text.replace(QLatin1Char('+'), QStringLiteral(" + ")).replace(QLatin1Char('('), QStringLiteral(" ("));
                    plain[cellKey(s, c0 + dc, r0 + dr)] = text;
                }
        }
        // Columns filled down alone in their rows: the plan takes such
        // copies one after the other, a run down the column.
        for (int block = 0; block < 3; ++block) {
            const int s = pick(kSheets), c0 = 1 + pick(kCols), r0 = 1 + pick(kRows - 4);
            const Formula anchor = Formula::parse(expr(c0, r0, 0));
            const int h = 4 + pick(12);
            for (int dr = 0; dr < h && r0 + dr <= kRows; ++dr) {
                for (int c = 1; c <= kCols; ++c)
                    plain.remove(cellKey(s, c, r0 + dr));
                plain[cellKey(s, c0, r0 + dr)] = relocate(anchor, 0, dr).toString();
            }
        }
        for (int n = 0; n < 25; ++n) {
            const CellKey k = cellKey(pick(kSheets), 1 + pick(kCols), 1 + pick(kRows));
            switch (pick(3)) {
            case 0: plain[k] = expr(keyCol(k), keyRow(k), 0); break;
            case 1: plain.remove(k); book.values[k] = randomValue(); break;
            default: plain.remove(k); book.values.remove(k); break;
            }
        }
    }

    std::mt19937 m_rng;
    TestBook book;
    QMap<CellKey, QString> plain;   // formula texts by cell
};

// Each formula parsed on its own, and the same grouped as a model groups
// them while loading: sharing the program of the cell to the left, else of
// the cell above, when it is that formula relocated.
struct Parsed
{
    QMap<CellKey, Formula> own, grouped;
};

Parsed parseAll(const QMap<CellKey, QString> &texts, int *byText = nullptr)
{
    Parsed p;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const CellKey k = it.key();
        const Formula f = Formula::parse(it.value());
        p.own[k] = f;
        const CellKey left = cellKey(keySheet(k), keyCol(k) - 1, keyRow(k));
        const CellKey above = cellKey(keySheet(k), keyCol(k), keyRow(k) - 1);
        // From the texts first (no parse), then from the parsed programs.
        Formula g;
        if (p.grouped.contains(left))
            g = shareRelocatedText(p.grouped[left], texts[left], it.value(), 1, 0);
        if (g.isNull() && p.grouped.contains(above))
            g = shareRelocatedText(p.grouped[above], texts[above], it.value(), 0, 1);
        if (!g.isNull() && byText)
            ++*byText;
        if (g.isNull()) {
            g = f;
            if (p.grouped.contains(left))
                g = shareProgram(f, p.grouped[left], 1, 0);
            if (g.program() == f.program() && p.grouped.contains(above))
                g = shareProgram(f, p.grouped[above], 0, 1);
        }
        p.grouped[k] = g;
    }
    return p;
}

bool identical(const Value &a, const Value &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::Type::Number: return std::bit_cast<std::uint64_t>(a.numberValue()) == std::bit_cast<std::uint64_t>(b.numberValue());
    case Value::Type::Text: return a.textValue() == b.textValue();
    case Value::Type::Error: return a.errorKind() == b.errorKind();
    case Value::Type::Empty: return true;
    }
    return false;
}

QString shown(const Value &v)
{
    return v.isNumber() ? QString::number(v.numberValue(), 'g', 17) : v.toText() + QStringLiteral(" (type %1)").arg(int(v.type()));
}

struct RunSink : ResultSink
{
    TestBook &book;
    CellRef first;
    int dCol, dRow;
    RunSink(TestBook &book, CellRef first, int dCol, int dRow) : book(book), first(first), dCol(dCol), dRow(dRow) {}
    void setValue(int i, const Value &v) override
    {
        book.values[cellKey(first.sheet, first.col + i * dCol, first.row + i * dRow)] = v;
    }
    void setNumber(int i, double d) override { setValue(i, Value::number(d)); }
};

// A book that also keeps the numbers and kinds of part of each sheet side
// by side, as a model does for a recalculation: columns 1 .. kCols - 3 of
// rows 2 .. kRows - 3, so ranges reach out of it on every side.
class GridBook : public TestBook
{
public:
    explicit GridBook(const TestBook &b) : TestBook(b)
    {
        for (int c = 1; c <= kCols - 3; ++c)
            colIndex.push_back(c - 1);
        for (int s = 0; s < kSheets; ++s) {
            cells[s].resize(size_t(kRows - 4) * colIndex.size());
            grids[s] = NumberGrid{cells[s].data(), colIndex.data(), 1, int(colIndex.size()), 2, kRows - 4, int(colIndex.size())};
            for (int r = 2; r <= kRows - 3; ++r)
                for (int c = 1; c <= kCols - 3; ++c)
                    put(cellKey(s, c, r), values.value(cellKey(s, c, r)));
        }
    }
    void put(CellKey k, const Value &v)
    {
        values[k] = v;
        if (NumberCell *c = keySheet(k) < kSheets ? grids[keySheet(k)].at(keyCol(k), keyRow(k)) : nullptr)
            *c = NumberCell{v.isNumber() ? v.numberValue() : 0, cellKind(v.type()), 0};
    }
    const NumberGrid *numberGrid(int sheet) const override { return sheet >= 0 && sheet < kSheets ? &grids[sheet] : nullptr; }

private:
    std::vector<std::int32_t> colIndex;
    std::vector<NumberCell> cells[kSheets];
    NumberGrid grids[kSheets];
};

struct GridSink : ResultSink
{
    GridBook &book;
    CellRef first;
    int dCol, dRow;
    GridSink(GridBook &book, CellRef first, int dCol, int dRow) : book(book), first(first), dCol(dCol), dRow(dRow) {}
    void setValue(int i, const Value &v) override { book.put(cellKey(first.sheet, first.col + i * dCol, first.row + i * dRow), v); }
    void setNumber(int i, double d) override { setValue(i, Value::number(d)); }
};

TEST(FormulaGroups, GroupedAndNumericEvaluationMatchThePlainEvaluatorBitForBit)
{
    int shared = 0, byText = 0, runCells = 0, columnRunCells = 0, numericFormulas = 0, gridPrograms = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        RandomBook rb(seed);
        rb.fillFormulas();
        const Parsed parsed = parseAll(rb.plain, &byText);

        // The grouped formulas read, print and plan as their own parses.
        RecalcScheduler ownScheduler, groupedScheduler;
        for (auto it = parsed.own.cbegin(); it != parsed.own.cend(); ++it) {
            const Formula &g = parsed.grouped[it.key()];
            ASSERT_EQ(g.toString(), it.value().toString()) << "seed " << seed;
            shared += g.program() != it.value().program();
            numericFormulas += it.value().program()->numeric;
            ownScheduler.addFormula(it.key(), it.value(), &rb.book);
            groupedScheduler.addFormula(it.key(), g, &rb.book);
        }
        const RecalcScheduler::Plan plan = ownScheduler.schedule();
        const RecalcScheduler::Plan groupedPlan = groupedScheduler.schedule();
        ASSERT_EQ(plan.order, groupedPlan.order) << "seed " << seed;
        ASSERT_EQ(plan.cyclic, groupedPlan.cyclic) << "seed " << seed;

        // Reference: every formula on its own, by the general evaluator.
        TestBook reference = rb.book;
        for (CellKey k : plan.cyclic)
            reference.values[k] = Value::error(ErrorKind::Circular);
        for (CellKey k : plan.order)
            reference.values[k] = evaluatePlain(parsed.own[k], reference, {keySheet(k), keyCol(k), keyRow(k)});

        // Formula by formula through evaluate() (numeric first).
        TestBook single = rb.book;
        for (CellKey k : plan.cyclic)
            single.values[k] = Value::error(ErrorKind::Circular);
        for (CellKey k : plan.order)
            single.values[k] = evaluate(parsed.grouped[k], single, {keySheet(k), keyCol(k), keyRow(k)});

        // Run by run, as a model recalculates.
        TestBook grouped = rb.book;
        for (CellKey k : plan.cyclic)
            grouped.values[k] = Value::error(ErrorKind::Circular);
        std::vector<Formula> inOrder;
        for (CellKey k : plan.order)
            inOrder.push_back(parsed.grouped[k]);
        const std::vector<FormulaRun> runs = formulaRuns(plan.order, inOrder);
        auto run = runs.cbegin();
        for (size_t i = 0; i < plan.order.size();) {
            const CellKey k = plan.order[i];
            const CellRef cell{keySheet(k), keyCol(k), keyRow(k)};
            if (run != runs.cend() && run->first == i) {
                RunSink sink(grouped, cell, run->dCol, run->dRow);
                evaluateRun(inOrder[i], cell, run->dCol, run->dRow, int(run->count), grouped, sink);
                runCells += int(run->count);
                columnRunCells += run->dRow != 0 ? int(run->count) : 0;
                i += run->count;
                ++run;
            } else {
                grouped.values[k] = evaluate(inOrder[i], grouped, cell);
                ++i;
            }
        }

        // Over the grids: straight-line code where the formula has it,
        // else the numeric evaluation reading the grids.
        GridBook onGrid(rb.book);
        for (CellKey k : plan.cyclic)
            onGrid.put(k, Value::error(ErrorKind::Circular));
        run = runs.cbegin();
        for (size_t i = 0; i < plan.order.size();) {
            const CellKey k = plan.order[i];
            const CellRef cell{keySheet(k), keyCol(k), keyRow(k)};
            const bool inRun = run != runs.cend() && run->first == i;
            const size_t count = inRun ? run->count : 1;
            const GridProgram code = GridProgram::compile(inOrder[i]);
            if (inRun && code.isNull()) {
                GridSink sink(onGrid, cell, run->dCol, run->dRow);
                evaluateRun(inOrder[i], cell, run->dCol, run->dRow, int(count), onGrid, sink);
            } else {
                for (size_t j = i; j < i + count; ++j) {
                    const CellKey kj = plan.order[j];
                    double d;
                    if (!code.isNull() && code.run(*onGrid.numberGrid(keySheet(kj)), inOrder[j].colOffset(), inOrder[j].rowOffset(), &d)) {
                        onGrid.put(kj, Value::number(d));
                        ++gridPrograms;
                    } else {
                        onGrid.put(kj, evaluate(inOrder[j], onGrid, {keySheet(kj), keyCol(kj), keyRow(kj)}));
                    }
                }
            }
            if (inRun)
                ++run;
            i += count;
        }

        for (auto it = parsed.own.cbegin(); it != parsed.own.cend(); ++it) {
            const CellKey k = it.key();
            const Value want = reference.values.value(k);
            for (const TestBook *b : std::initializer_list<const TestBook *>{&single, &grouped, &onGrid}) {
                const Value got = b->values.value(k);
                EXPECT_TRUE(identical(want, got))
                    << "seed " << seed << (b == &single ? " single" : b == &grouped ? " grouped" : " on grids") << " cell " << keySheet(k) << "!"
                    << qPrintable(cellName(keyCol(k), keyRow(k))) << " =" << qPrintable(rb.plain[k]) << ": want "
                    << qPrintable(shown(want)) << ", got " << qPrintable(shown(got));
            }
        }

        // Rows and columns inserted or deleted: grouped formulas shift to
        // the same texts as their own parses.
        for (int n = 0; n < 4; ++n) {
            StructureChange change{rb.pick(kSheets), rb.pick(2) ? Axis::Rows : Axis::Columns, 1 + rb.pick(kRows),
                                   rb.pick(2) ? 1 + rb.pick(3) : -(1 + rb.pick(3))};
            for (auto it = parsed.own.cbegin(); it != parsed.own.cend(); ++it) {
                const Formula &g = parsed.grouped[it.key()];
                ASSERT_EQ(shiftReferences(g, keySheet(it.key()), change, &rb.book).toString(),
                          shiftReferences(it.value(), keySheet(it.key()), change, &rb.book).toString())
                    << "seed " << seed << " " << qPrintable(rb.plain[it.key()]);
            }
        }
    }
    // The random workbooks do exercise groups, runs and the numeric path.
    EXPECT_GT(shared, 500);
    EXPECT_GT(byText, 300);
    EXPECT_GT(runCells, 500);
    EXPECT_GT(columnRunCells, 100);
    EXPECT_GT(numericFormulas, 1000);
    EXPECT_GT(gridPrograms, 300);
}

TEST(FormulaGroups, CopiesShareOneProgramOnlyWhenTheyAreRelocations)
{
    const Formula a3 = Formula::parse(QStringLiteral("A2+$B$1*SUM(C1:C2)"));
    const Formula a4 = Formula::parse(QStringLiteral("A3+$B$1*SUM(C2:C3)"));
    const Formula g = shareProgram(a4, a3, 0, 1);
    EXPECT_EQ(g.program(), a3.program());
    EXPECT_EQ(g.toString(), QStringLiteral("A3+$B$1*SUM(C2:C3)"));
    // Absolute parts that moved, other constants, another offset: no.
    for (const char *other : {"A3+$B$2*SUM(C2:C3)", "A3+$B$1*SUM(C2:C4)", "A3+$B$1*SUM(C2:C3)+0"}) {
        const Formula f = Formula::parse(QString::fromLatin1(other));
        EXPECT_EQ(shareProgram(f, a3, 0, 1).program(), f.program()) << other;
    }
    EXPECT_EQ(shareProgram(a4, a3, 1, 0).program(), a4.program());

    // From texts: shared exactly when the text is the source's with every
    // reference moved, read as the parser reads it.
    struct Case { const char *source, *text; int dCols, dRows; bool shared; };
    const Case cases[] = {
        {"A1+B$2*$C3", "A2+B$2*$C4", 0, 1, true},
        {"A1+B$2*$C3", "B1+C$2*$C3", 1, 0, true},
        {"a9 + sum(b1:b9)", "a10 + sum(b2:b10)", 0, 1, true},
        {"Data!A1+'My ''x'''!B1", "Data!A2+'My ''x'''!B2", 0, 1, true},
        {"A1+B1", "A2+B1", 0, 1, false},           // B1 did not move
        {"A1+B1", "A2+B2 ", 0, 1, false},          // other text
        {"A1&\"A1\"", "A2&\"A2\"", 0, 1, false},   // a text is no reference
        {"A1&\"A1\"", "A2&\"A1\"", 0, 1, true},
        {"LOG10(A1)", "LOG11(A2)", 0, 1, false},   // a function name is no reference
        {"AB1!A1", "AB2!A2", 0, 1, false},         // nor is a sheet label
        {"A1+$A1", "A2+A2", 0, 1, false},          // "$" differs
        {"A1048576", "A1048577", 0, 1, false},     // past the last row: a name
        {"1E3+A1", "1E4+A2", 0, 1, false},
        {"A1:B2", "A2:B3", 0, 1, true},
        {"A1+", "A2+", 0, 1, false},               // a source that does not parse
        {"A1 + b1", "A2 + b2", 0, 1, true},        // blanks and case kept
        {"A1 + B1", "A2 +B2", 0, 1, false},
        {"SUM(A1, B1)", "SUM(A2, B2(", 0, 1, false},
        {"A1+B1", "A2+B2+C2", 0, 1, false},        // a text running on
    };
    for (const Case &c : cases) {
        const QString source = QString::fromLatin1(c.source), text = QString::fromLatin1(c.text);
        const Formula f = Formula::parse(source);
        const Formula g = shareRelocatedText(f, source, text, c.dCols, c.dRows);
        EXPECT_EQ(!g.isNull(), c.shared) << c.source << " -> " << c.text;
        if (!g.isNull()) {
            EXPECT_EQ(g.program(), f.program());
            EXPECT_EQ(g.toString(), Formula::parse(text).toString()) << c.text;
        }
    }
    // One pattern checks a whole column of copies with growing offsets:
    // each copy shares the program as the chain of neighbours would.
    const QString first = QStringLiteral("A1+B$2*SUM($C1:C3)");
    const Formula f1 = Formula::parse(first);
    const RelocationPattern pattern(f1, first);
    for (int k = 1; k <= 4; ++k) {
        const QString text = relocate(f1, 0, k).toString();
        const Formula g = pattern.match(text, 0, k);
        ASSERT_FALSE(g.isNull()) << qPrintable(text);
        EXPECT_EQ(g.program(), f1.program());
        EXPECT_EQ(g.toString(), text);
        EXPECT_TRUE(pattern.match(text, 0, k + 1).isNull());
        EXPECT_TRUE(pattern.match(text, 1, k).isNull());
    }
    // A copy filled off the grid is its own program with "#REF!".
    EXPECT_EQ(relocate(a3, 0, -2).toString(), QStringLiteral("#REF!+$B$1*SUM(#REF!)"));
    EXPECT_EQ(relocate(a3, 0, 5).program(), a3.program());
}

} // namespace

// Straight-line code gives what the numeric evaluation gives, bit for bit,
// and gives nothing where a cell read is text, an error or out of the grid
// or a step is not finite.
TEST(FormulaGroups, GridProgramsGiveTheNumericResultOrNothing)
{
    TestBook values;
    values.set(QStringLiteral("A1"), 0.1);
    values.set(QStringLiteral("B1"), 0.2);
    values.set(QStringLiteral("C1"), 0.3);
    values.set(QStringLiteral("D1"), 0.0);
    values.set(QStringLiteral("F1"), "x");
    values.set(QStringLiteral("G1"), Value::error(ErrorKind::DivByZero));
    values.set(QStringLiteral("H1"), 1e308);
    values.set(QStringLiteral("A2"), 4.0);
    GridBook book(values);   // holds A2 .. up: row 1 is out of the grid
    for (int c = 1; c <= 8; ++c)   // row 1 moved into the grid as row 2
        book.put(cellKey(0, c, 2), values.get(cellName(c, 1)));
    struct Case
    {
        const char *text;
        bool hasCode;
        bool gives;
    } cases[] = {
        {"A2+B2-C2", true, true},   // below the rounding noise: exactly 0
        {"-D2", true, true},        // -0 as the numeric evaluation gives it
        {"D2*-1", true, true},
        {"(A2+E2)%*3", true, true}, // an empty cell reads as 0
        {"$A$2/B2", true, true},
        {"H2*10", true, false},     // not finite
        {"A2/D2", true, false},     // division by zero
        {"F2+1", true, false},      // text
        {"G2+1", true, false},      // error
        {"A1+1", true, false},      // out of the grid
        {"Sheet1!A2+1", false, false},
        {"SUM(C2:A2)*2", true, true},   // corners in any order
        {"SUM(A2:F2)", true, true},     // text and empty cells skipped
        {"SUM(A2:G2)", true, false},    // an error
        {"SUM(A1:B2)", true, false},    // partly out of the grid
        {"SUM(A2:B2,C2)", false, false},
        {"A2>B2", false, false},
        {"A2^2", false, false},
    };
    for (const Case &c : cases) {
        const Formula f = Formula::parse(QString::fromLatin1(c.text));
        const GridProgram code = GridProgram::compile(f);
        ASSERT_EQ(!code.isNull(), c.hasCode) << c.text;
        double got = 0, want = 0;
        const bool gives = !code.isNull() && code.run(*book.numberGrid(0), 0, 0, &got);
        EXPECT_EQ(gives, c.gives) << c.text;
        if (gives) {
            ASSERT_TRUE(evaluateNumber(f, book, {0, 9, 9}, &want)) << c.text;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << c.text;
        }
    }
    // A copy two rows down reads relative references moved and "$" ones not.
    const Formula f = Formula::parse(QStringLiteral("A2*$B$2"));
    double got = 0;
    book.put(cellKey(0, 1, 4), Value::number(3));
    ASSERT_TRUE(GridProgram::compile(f).run(*book.numberGrid(0), 0, 2, &got));
    EXPECT_EQ(got, 3 * 0.2);
}
