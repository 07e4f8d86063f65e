// Reference shifting on row/column insert and delete, and relocation on
// fill and paste.

#include "testcontext.h"

#include <gtest/gtest.h>

using namespace formulatest;

namespace {

struct ShiftCase
{
    const char *formula;
    Axis axis;
    int start;
    int count;
    const char *expected;
};

TEST(ShiftReferences, InsertAndDeleteOnOwnSheet)
{
    const ShiftCase cases[] = {
        // inserted rows push references behind them down
        {"A5+A10", Axis::Rows, 6, 2, "A5+A12"},
        {"$A$5+A$6", Axis::Rows, 5, 1, "$A$6+A$7"},
        {"SUM(A1:A10)", Axis::Rows, 5, 3, "SUM(A1:A13)"},   // grows
        {"SUM(A1:A10)", Axis::Rows, 1, 1, "SUM(A2:A11)"},   // moves
        {"SUM(A1:A10)", Axis::Rows, 11, 4, "SUM(A1:A10)"},  // untouched
        {"A1048576", Axis::Rows, 1, 1, "#REF!"},            // pushed off the sheet
        // deleted rows 3..4
        {"A2+A3+A5", Axis::Rows, 3, -2, "A2+#REF!+A3"},
        {"SUM(A1:A10)", Axis::Rows, 3, -2, "SUM(A1:A8)"},   // shrinks
        {"SUM(A3:A4)*2", Axis::Rows, 3, -2, "SUM(#REF!)*2"},
        {"SUM(A4:A6)", Axis::Rows, 3, -2, "SUM(A3:A4)"},
        {"SUM(A1:A3)", Axis::Rows, 3, -2, "SUM(A1:A2)"},
        {"SUM(A6:A2)", Axis::Rows, 3, -2, "SUM(A4:A2)"},     // written reversed, stays reversed
        // columns
        {"B1+C1", Axis::Columns, 2, 1, "C1+D1"},
        {"B1+C1", Axis::Columns, 2, -1, "#REF!+B1"},
        {"SUM(A1:D1)", Axis::Columns, 2, -2, "SUM(A1:B1)"},
        {"SUM(IV1:IV2)", Axis::Columns, 1, 1, "SUM(IW1:IW2)"},
        // text, functions and CELL() are left alone
        {"\"A1\"&CELL(1,5,1)&LEN(\"x\")", Axis::Rows, 1, 3, "\"A1\"&CELL(1,5,1)&LEN(\"x\")"},
    };
    for (const ShiftCase &c : cases) {
        SCOPED_TRACE(c.formula);
        bool changed = false;
        Formula f = Formula::parse(QString::fromLatin1(c.formula));
        Formula g = shiftReferences(f, 0, {0, c.axis, c.start, c.count}, nullptr, &changed);
        EXPECT_EQ(g.toString(), QString::fromLatin1(c.expected));
        EXPECT_EQ(changed, g.toString() != f.toString());
    }
}

TEST(ShiftReferences, OtherSheetsAndEvaluation)
{
    TestBook book;
    const StructureChange insertOnFirst{0, Axis::Rows, 1, 2};
    // A formula on another sheet: its own references stay, those naming the
    // changed sheet move.
    Formula f = Formula::parse(QStringLiteral("A5+Sheet1!A5+SUM(sheet1!B1:B3)"));
    EXPECT_EQ(shiftReferences(f, 1, insertOnFirst, &book).toString(),
              QStringLiteral("A5+Sheet1!A7+SUM(sheet1!B3:B5)"));
    // Without a context, labelled references cannot be followed.
    EXPECT_EQ(shiftReferences(f, 1, insertOnFirst).toString(), f.toString());

    // A deleted reference evaluates to #Error; the rest still works.
    book.set("A1", 4);
    Formula g = shiftReferences(Formula::parse(QStringLiteral("A1+A3")), 0, {0, Axis::Rows, 3, -1});
    EXPECT_EQ(g.toString(), QStringLiteral("A1+#REF!"));
    EXPECT_EQ(evaluate(g, book).toText(), QStringLiteral("#Error"));
    Formula h = shiftReferences(Formula::parse(QStringLiteral("IF(1,A1,A3)")), 0, {0, Axis::Rows, 3, -1});
    EXPECT_EQ(evaluate(h, book).numberValue(), 4);

    // Invalid formulas and zero counts come back unchanged.
    Formula bad = Formula::parse(QStringLiteral("A1+"));
    EXPECT_EQ(shiftReferences(bad, 0, insertOnFirst).toString(), QStringLiteral("A1+"));
}

TEST(Relocate, RelativePartsMoveAbsolutePartsStay)
{
    struct Case
    {
        const char *formula;
        int dCols, dRows;
        const char *expected;
    };
    const Case cases[] = {
        {"A1+$B$2+C$3+$D4", 1, 2, "B3+$B$2+D$3+$D6"},
        {"SUM(A1:B2)", 2, 0, "SUM(C1:D2)"},
        {"SUM($A1:A1)", 0, 1, "SUM($A2:A2)"},   // fill down a running sum
        {"A2", 0, -1, "A1"},
        {"A1", -1, 0, "#REF!"},
        {"A1+1", 0, -1, "#REF!+1"},
        {"$A$1", -5, -5, "$A$1"},
        {"CELL(1,2,3)", 3, 3, "CELL(1,2,3)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relocate(Formula::parse(QString::fromLatin1(c.formula)), c.dCols, c.dRows).toString(),
                  QString::fromLatin1(c.expected))
            << c.formula;
}

} // namespace
