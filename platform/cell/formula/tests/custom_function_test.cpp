// Custom functions registered at run time: the way the composite control
// plugs in SetSheetLabel and NO.

#include "testcontext.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace formulatest;

namespace {

// Definition text: the display name in quotes, then the declaration, then help text between
// BEGIN_HELP and END_HELP lines, separated by CRLF.
const QString kSetSheetLabelDef = QStringLiteral(
    "\"设置页签显示内容\" String SetSheetLabel( String str, Double SheetIndex] )\r\n"
    "BEGIN_HELP\r\n"
    "SetSheetLabel(String str, Double SheetIndex)\r\n"
    "本函数用来设置页签显示内容\r\n"
    "END_HELP");

const QString kNoDef = QStringLiteral(
    "\"序号填充函数\" Double NO(Double StartNO,Double StepLen])\r\n"
    "BEGIN_HELP\r\n"
    "Double NO(Double StartNO,Double StepLen)\r\n"
    "本函数用来序号填充\r\n"
    "END_HELP");

// NO(start, step): the value above + step when the cell above holds the
// same formula, otherwise start.
void numberingFunction(FunctionCall &call)
{
    // call.cell() is the cell whose formula is being evaluated.
    const CellRef &c = call.cell();
    const EvalContext &ctx = call.context();
    QString own = ctx.cellFormula(c.sheet, c.col, c.row);
    QString above = c.row > 1 ? ctx.cellFormula(c.sheet, c.col, c.row - 1) : QString();
    // Formula texts are compared ignoring case, so no(1,1) under NO(1,1) continues the run. Row 1
    // has nothing above it and starts at StartNO.
    if (!above.isEmpty() && above.compare(own, Qt::CaseInsensitive) == 0)
        call.setResultNumber(ctx.cellValue(c.sheet, c.col, c.row - 1).toNumber() + call.paramNumber(1));
    else
        call.setResultNumber(call.paramNumber(0));
}

TEST(CustomFunctions, RegisteredFromDefinitionText)
{
    FunctionRegistry reg;
    ASSERT_TRUE(reg.registerDefinition(kSetSheetLabelDef, [](FunctionCall &) {}));
    ASSERT_TRUE(reg.registerDefinition(kNoDef, numberingFunction));
    // Lookup ignores case, while name keeps the case from the declaration.
    const FunctionRegistry::Entry *e = reg.find(u"setsheetlabel");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, QStringLiteral("SetSheetLabel"));
    EXPECT_EQ(e->displayName, QStringLiteral("设置页签显示内容"));
    EXPECT_EQ(e->declaration, QStringLiteral("String SetSheetLabel( String str, Double SheetIndex] )"));
    // Return types as these tests expect them: 1 for String, 2 for Double.
    EXPECT_EQ(e->returnType, 1);
    EXPECT_TRUE(e->help.contains(QStringLiteral("本函数用来设置页签显示内容")));
    const FunctionRegistry::Entry *no = reg.find(u"NO");
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(no->returnType, 2);
    // names() lists functions in registration order.
    EXPECT_EQ(reg.names(), (QStringList{QStringLiteral("SetSheetLabel"), QStringLiteral("NO")}));

    // A definition without a parenthesis and a blank name are both refused.
    EXPECT_FALSE(reg.registerDefinition(QStringLiteral("\"x\" no parenthesis"), nullptr));
    EXPECT_FALSE(reg.registerFunction(QStringLiteral("  "), QString(), QString(), nullptr));
    // Unregistering ignores case as well.
    EXPECT_TRUE(reg.unregisterFunction(QStringLiteral("no")));
    EXPECT_EQ(reg.find(u"NO"), nullptr);
}

TEST(CustomFunctions, ParametersAsTextAndNumber)
{
    TestBook book;
    book.set("A1", 2.5);
    book.set("A2", "12");
    QStringList seen;
    book.registry.registerFunction(QStringLiteral("Probe"), QStringLiteral("Double Probe(...)"), QString(),
                                   [&](FunctionCall &call) {
                                       seen << QString::number(call.paramCount()) << call.paramText(0)
                                            << QString::number(call.paramNumber(1))
                                            << QString::number(call.paramNumber(2)) << call.paramText(9);
                                       call.setResultNumber(call.paramNumber(0) * 2);
                                   });
    // probe gets three parameters: A1 holding 2.5, A2 holding the text 12, and the text x. It
    // returns 2.5 * 2 = 5, and adding 1 gives 6.
    Value v = eval(book, QStringLiteral("probe(A1, A2, \"x\")+1"));
    EXPECT_EQ(v.numberValue(), 6);
    // paramNumber reads the text "12" as 12 and "x" as 0, and paramText past the last parameter
    // gives an empty text.
    EXPECT_EQ(seen, (QStringList{"3", "2.5", "12", "0", ""}));

    // No result set: "" for a String function, 0 otherwise.
    book.registry.registerFunction(QStringLiteral("Quiet"), QStringLiteral("String Quiet()"), QString(),
                                   [](FunctionCall &) {});
    // A String function whose callback sets no result yields empty text, so only the "|" remains.
    EXPECT_EQ(eval(book, QStringLiteral("QUIET()&\"|\"")).textValue(), QStringLiteral("|"));
}

TEST(CustomFunctions, SetSheetLabelRenamesASheet)
{
    TestBook book;
    book.registry.registerDefinition(kSetSheetLabelDef, [&](FunctionCall &call) {
        // The sheet index is 1-based, so 2 selects labels[1]; indexes outside the labels are
        // ignored.
        int sheet = int(std::floor(call.paramNumber(1))) - 1;
        if (sheet >= 0 && sheet < book.labels.size())
            book.labels[sheet] = call.paramText(0);
    });
    Value v = eval(book, QStringLiteral("SetSheetLabel(\"甲表\", 2)"));
    EXPECT_EQ(book.labels[1], QStringLiteral("甲表"));
    // The callback sets no result, so the String function yields empty text.
    EXPECT_EQ(v.toText(), QString());
}

TEST(CustomFunctions, NoNumbersARunOfCells)
{
    TestBook book;
    book.registry.registerDefinition(kNoDef, numberingFunction);
    book.setFormula("A1", "NO(1,1)");
    book.setFormula("A2", "no(1,1)");
    book.setFormula("A3", "NO(1,1)");
    // A1 starts at 1, and A2 and A3 each match the formula above and add 1, giving 1, 2, 3.
    book.recalc();
    EXPECT_EQ(book.get("A1").numberValue(), 1);
    EXPECT_EQ(book.get("A2").numberValue(), 2);
    EXPECT_EQ(book.get("A3").numberValue(), 3);

    // A2 now differs from A1 and starts at 5. A3 then differs from A2 and starts again at 1.
    book.setFormula("A2", "NO(5,1)");
    book.recalc();
    EXPECT_EQ(book.get("A1").numberValue(), 1);
    EXPECT_EQ(book.get("A2").numberValue(), 5);
    EXPECT_EQ(book.get("A3").numberValue(), 1);
}

TEST(CustomFunctions, UnknownFunctionsAndTheFallback)
{
    TestBook book;
    // With no fallback, an unknown name evaluates to the #Error text.
    EXPECT_EQ(eval(book, QStringLiteral("Mystery(1)")).toText(), QStringLiteral("#Error"));

    QString asked;
    book.registry.setFallback([&](FunctionCall &call) {
        asked = call.name();
        if (call.name().compare(QStringLiteral("Known"), Qt::CaseInsensitive) == 0)
            call.setResultText(QStringLiteral("ok"));
    });
    // The fallback receives the name as written in the formula, not uppercased.
    EXPECT_EQ(eval(book, QStringLiteral("known(1)")).textValue(), QStringLiteral("ok"));
    EXPECT_EQ(asked, QStringLiteral("known"));
    // A fallback that sets no result leaves the call as an UnknownFunction error.
    Value v = eval(book, QStringLiteral("Mystery(1)"));
    EXPECT_EQ(v.errorKind(), ErrorKind::UnknownFunction);
    EXPECT_EQ(asked, QStringLiteral("Mystery"));

    // Built-in names are never handed to custom functions.
    book.registry.registerFunction(QStringLiteral("SUM"), QStringLiteral("Double SUM()"), QString(),
                                   [](FunctionCall &c) { c.setResultNumber(-1); });
    // The built-in SUM still runs and gives 1 + 2 = 3, not the registered -1.
    EXPECT_EQ(eval(book, QStringLiteral("SUM(1,2)")).numberValue(), 3);
}

} // namespace
