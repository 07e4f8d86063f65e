// Dependency extraction and the recalculation order.

#include "testcontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using namespace formulatest;

namespace {

qsizetype position(const std::vector<CellKey> &order, const CellRef &c)
{
    auto it = std::find(order.begin(), order.end(), cellKey(c.sheet, c.col, c.row));
    return it == order.end() ? -1 : qsizetype(it - order.begin());
}

TEST(Dependencies, CellsRangesAndVolatility)
{
    TestBook book;
    Formula f = Formula::parse(
        QStringLiteral("SUM(A1:B2)+Sheet2!C3+CELL(3,7,3)+CELL(2,-1+3)+$D$4+SUM(B5:A4)"));
    Dependencies d = dependencies(f, 1, &book);
    EXPECT_FALSE(d.isVolatile);
    ASSERT_EQ(d.ranges.size(), 2u);
    EXPECT_EQ(d.ranges[0], (RangeRef{1, 1, 1, 2, 2}));
    EXPECT_EQ(d.ranges[1], (RangeRef{1, 1, 4, 2, 5}));   // normalised
    const std::vector<CellRef> cells{{1, 3, 3}, {2, 3, 7}, {1, 2, 2}, {1, 4, 4}};
    for (const CellRef &c : cells)
        EXPECT_NE(std::find(d.cells.begin(), d.cells.end(), c), d.cells.end()) << c.col << "," << c.row;
    EXPECT_EQ(d.cells.size(), cells.size());

    // Computed CELL arguments, custom functions, unresolvable labels: volatile.
    for (const char *v : {"CELL(A1,1,1)", "NO(1,1)", "Nope!A1", "UNDEFINEDNAME"}) {
        EXPECT_TRUE(dependencies(Formula::parse(QString::fromLatin1(v)), 0, &book).isVolatile) << v;
    }
    EXPECT_TRUE(Formula::parse(QStringLiteral("CELL(A1,1,1)")).isVolatile());
    EXPECT_FALSE(Formula::parse(QStringLiteral("CELL(1,1,1)+A1")).isVolatile());
    // A defined name resolves to its rectangle.
    book.names.insert(QStringLiteral("AREA"), RangeRef{0, 2, 2, 3, 3});
    Dependencies n = dependencies(Formula::parse(QStringLiteral("SUM(AREA)")), 0, &book);
    EXPECT_FALSE(n.isVolatile);
    ASSERT_EQ(n.ranges.size(), 1u);
    EXPECT_EQ(n.ranges[0], (RangeRef{0, 2, 2, 3, 3}));
}

TEST(Recalc, ChainsRangesAndOtherSheets)
{
    TestBook book;
    book.set("A3", 5);
    book.setFormula("A1", "A2+1");
    book.setFormula("A2", "A3*2");
    book.setFormula("B1", "SUM(A1:A3)");
    book.setFormula("C1", "B1&\"!\"");
    book.setFormula("A1", "CELL(1,1,1)+1", 1);         // reads sheet 0's A1
    book.setFormula("B1", "Sheet2!A1*10");             // reads it back
    RecalcScheduler::Plan plan = book.recalc();
    EXPECT_TRUE(plan.cyclic.empty());
    EXPECT_EQ(plan.order.size(), book.formulas.size());
    EXPECT_EQ(book.get("A2").numberValue(), 10);
    EXPECT_EQ(book.get("A1").numberValue(), 11);
    EXPECT_EQ(book.get("A1", 1).numberValue(), 12);
    EXPECT_EQ(book.get("B1").numberValue(), 120);
    EXPECT_EQ(book.get("C1").textValue(), QStringLiteral("120!"));
    EXPECT_LT(position(plan.order, TestBook::at("A2")), position(plan.order, TestBook::at("A1")));
}

TEST(Recalc, CyclesAreReportedAndReadersShowError)
{
    TestBook book;
    book.setFormula("A1", "B1+1");
    book.setFormula("B1", "A1+1");
    book.setFormula("C1", "A1*2");              // reads a cycle, is not on it
    book.setFormula("D1", "7");
    book.setFormula("E1", "E1+1");              // refers to itself
    book.setFormula("F5", "SUM(F1:F10)");       // a range over itself
    book.setFormula("G1", "IF(1,5,G1)");        // self-reference, even if unused
    RecalcScheduler::Plan plan = book.recalc();

    std::vector<CellKey> expected;
    for (const char *c : {"A1", "B1", "E1", "G1", "F5"}) {
        CellRef r = TestBook::at(QString::fromLatin1(c));
        expected.push_back(cellKey(r.sheet, r.col, r.row));
    }
    std::vector<CellKey> cyclic = plan.cyclic;
    std::sort(cyclic.begin(), cyclic.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cyclic, expected);
    for (const char *c : {"A1", "B1", "C1", "E1", "F5"})
        EXPECT_EQ(book.get(QString::fromLatin1(c)).toText(), QStringLiteral("#Error")) << c;
    EXPECT_EQ(book.get("D1").numberValue(), 7);
    EXPECT_GE(position(plan.order, TestBook::at("C1")), 0);
}

TEST(Recalc, VolatileCellsComeAfterWhatTheyMayRead)
{
    TestBook book;
    book.set("A1", 2);
    // Y (A3) is computed from a formula cell; X (B1) reads it through CELL
    // with a computed row; Z (C1) depends on X.
    book.setFormula("A2", "A1*3");
    book.setFormula("A3", "A2+1");
    book.setFormula("B1", "CELL(1,A1+1,1)*10");
    book.setFormula("C1", "B1+1");
    book.setFormula("A5", "100");
    RecalcScheduler::Plan plan = book.recalc();
    EXPECT_EQ(book.get("B1").numberValue(), 70);
    EXPECT_EQ(book.get("C1").numberValue(), 71);
    qsizetype x = position(plan.order, TestBook::at("B1"));
    EXPECT_GT(x, position(plan.order, TestBook::at("A3")));
    EXPECT_GT(x, position(plan.order, TestBook::at("A5")));
    EXPECT_GT(position(plan.order, TestBook::at("C1")), x);
}

TEST(Recalc, DeepChainAndUnsortedInput)
{
    // 20000 cells each reading the one below: no recursion limit is hit.
    TestBook book;
    const int n = 20000;
    RecalcScheduler s;
    book.set("A20001", 1);
    for (int r = n; r >= 1; --r) {   // added bottom-up: the scheduler sorts
        Formula f = Formula::parse(QStringLiteral("A%1+1").arg(r + 1));
        book.formulas[cellKey(0, 1, r)] = f;
        s.addFormula(cellKey(0, 1, r), f);
    }
    RecalcScheduler::Plan plan = s.schedule();
    ASSERT_EQ(plan.order.size(), size_t(n));
    EXPECT_EQ(plan.order.front(), cellKey(0, 1, n));
    EXPECT_EQ(plan.order.back(), cellKey(0, 1, 1));
    for (CellKey k : plan.order)
        book.values[k] = evaluate(book.formulas[k], book, {0, 1, keyRow(k)});
    EXPECT_EQ(book.get("A1").numberValue(), n + 1);

    // Dependencies given explicitly work the same; a full-column range finds
    // the formula cells in it.
    RecalcScheduler t;
    Dependencies none;
    Dependencies column;
    column.ranges.push_back({0, 2, 1, 2, kMaxRows});
    t.addFormula(cellKey(0, 3, 1), column);
    t.addFormula(cellKey(0, 2, 60000), none);
    t.addFormula(cellKey(0, 2, 7), none);
    RecalcScheduler::Plan p2 = t.schedule();
    ASSERT_EQ(p2.order.size(), 3u);
    EXPECT_EQ(p2.order.back(), cellKey(0, 3, 1));
}

} // namespace

namespace {

// One scheduler refilled for several workbooks, as the model keeps it: no
// state leaks from one plan into the next.
TEST(Recalc, SchedulerReusedAcrossPlans)
{
    RecalcScheduler s;
    RecalcScheduler::Plan plan;
    auto add = [&](int sheet, const char *a1, const char *formula) {
        CellRef c = TestBook::at(QString::fromLatin1(a1), sheet);
        s.addFormula(cellKey(sheet, c.col, c.row), Formula::parse(QString::fromLatin1(formula)));
    };

    // A cycle on sheet 5 and a volatile cell.
    add(5, "A1", "B1");
    add(5, "B1", "A1");
    add(5, "C1", "CELL(1,A1,6)");
    add(0, "A1", "7");
    s.schedule(plan);
    EXPECT_EQ(plan.cyclic.size(), 2u);
    EXPECT_EQ(plan.order.size(), 2u);
    EXPECT_EQ(plan.order.back(), cellKey(5, 3, 1));   // the volatile one last

    // Refilled: one sheet, a chain written top-down that needs reordering.
    s.clear();
    add(0, "A1", "A2+1");
    add(0, "A2", "A3+1");
    add(0, "A3", "1");
    s.schedule(plan);
    EXPECT_TRUE(plan.cyclic.empty());
    EXPECT_EQ(plan.order, (std::vector<CellKey>{cellKey(0, 1, 3), cellKey(0, 1, 2), cellKey(0, 1, 1)}));

    // Dependencies outside the grid or on unknown sheets are ignored.
    s.clear();
    Dependencies odd;
    odd.cells.push_back({-1, 1, 1});
    odd.cells.push_back({0, 0, 0});
    odd.ranges.push_back({70000, 1, 1, 5, 5});
    odd.ranges.push_back({0, 5, 5, 1, 1});   // reversed corners
    s.addFormula(cellKey(0, 9, 9), odd);
    s.addFormula(cellKey(0, 2, 2), Dependencies{});
    s.schedule(plan);
    EXPECT_EQ(plan.order, (std::vector<CellKey>{cellKey(0, 2, 2), cellKey(0, 9, 9)}));
}

} // namespace

// Plan memory: large blocks start on a huge page boundary, and small and
// large vectors keep their contents as they grow across the threshold.
TEST(PlanMemory, VectorsKeepTheirContentsAcrossTheHugePageThreshold)
{
    PlanVector<CellKey> keys;
    for (CellKey k = 0; k < 200000; ++k) {
        keys.push_back(k * 7);
        if (keys.size() * sizeof(CellKey) >= 256 * 1024)
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(keys.data()) % (2 * 1024 * 1024), 0u);
    }
    for (CellKey k = 0; k < 200000; ++k)
        ASSERT_EQ(keys[size_t(k)], k * 7);
    PlanVector<CellKey> copy = keys;
    keys.clear();
    keys.shrink_to_fit();
    EXPECT_EQ(copy.size(), 200000u);
    EXPECT_EQ(copy.back(), CellKey(199999) * 7);
}
