// Parsing, evaluation and printing of formulas.

#include "testcontext.h"

#include <gtest/gtest.h>

using namespace formulatest;

namespace {

// Expected outcome of one case: a value type plus the field that goes with it. check compares only
// the number for numeric results and only the text otherwise, so the unused field is never read.
struct Expect
{
    Value::Type type;
    double number = 0;
    QString text;
};
// N builds a numeric expectation with empty text, and T a text expectation with number 0; the text
// is read as UTF-8 so cases can hold non-Latin characters.
Expect N(double v) { return {Value::Type::Number, v, {}}; }
Expect T(const char *s) { return {Value::Type::Text, 0, QString::fromUtf8(s)}; }

// One row of a table-driven test: formula source text and its expected result.
struct Case
{
    const char *formula;
    Expect expected;
};

// Fixture whose book is rebuilt by SetUp before each TEST_F, so one test's writes (such as
// book.current) never reach another.
class EvaluateTest : public ::testing::Test
{
protected:
    // Sheet 0 gets numbers in A1:A3, plain text in B1, numeric text padded with blanks in B2, a
    // negative in C1 and an error cell in D1. B3 stays empty and the cases use it as the empty
    // cell. A third argument to set selects another sheet index: CELL(1,1,2) reads 100 and
    // CELL(1,1,3) reads 7, so CELL's sheet argument counts from 1.
    void SetUp() override
    {
        book.set("A1", 1);
        book.set("A2", 2);
        book.set("A3", 3);
        book.set("B1", "abc");
        book.set("B2", " 12 ");
        book.set("C1", -2.5);
        book.set("D1", Value::error(ErrorKind::DivByZero));
        book.set("A1", 100, 1);
        book.set("A2", 5, 1);
        book.set("B2", "x", 1);
        // Sheet index 1 is reachable by this label; Sheet2!A1 and sheet2!A1 both read 100, so
        // labels match in either case.
        book.labels[1] = QStringLiteral("Sheet2");
        // A label containing a blank, written quoted in formulas as 'My Sheet'!A1.
        book.labels[2] = QStringLiteral("My Sheet");
        book.set("A1", 7, 2);
        // As the cases show, RATE reads A1 of sheet 0 (RATE*10 is 10), and FIRSTTHREE covers A1:A3
        // of sheet 0 (SUM(FIRSTTHREE) is 6).
        book.names.insert(QStringLiteral("RATE"), RangeRef{0, 1, 1, 1, 1});
        book.names.insert(QStringLiteral("FIRSTTHREE"), RangeRef{0, 1, 1, 1, 3});
    }
    TestBook book;
};

// Parses, evaluates and compares one case. SCOPED_TRACE tags every failure with the formula text.
// A failed ASSERT returns from check only, so the calling loop goes on with the next case.
void check(const TestBook &book, const Case &c)
{
    SCOPED_TRACE(c.formula);
    Formula f = Formula::parse(QString::fromUtf8(c.formula));
    ASSERT_TRUE(f.isValid()) << f.errorMessage().toStdString();
    Value v = evaluate(f, book);
    // Types are compared as ints so a mismatch prints readable numbers, together with the value's
    // text.
    ASSERT_EQ(int(v.type()), int(c.expected.type)) << v.toText().toStdString();
    // EXPECT_DOUBLE_EQ allows only a few ULPs. So "0.1+0.2-0.3" expecting 0 needs the evaluator to
    // give 0 itself, not the 5.55e-17 that plain doubles leave.
    if (v.isNumber())
        EXPECT_DOUBLE_EQ(v.numberValue(), c.expected.number);
    else
        EXPECT_EQ(v.textValue(), c.expected.text);
}

TEST_F(EvaluateTest, OperatorsAndPrecedence)
{
    // Worked precedence: "2^3^2" is (2^3)^2 = 64, so ^ groups left. "-2^2" is 4, so unary minus
    // binds tighter than ^. "1+1=2" compares last and yields 1 for true. "50%" divides by 100. A
    // leading "=" and surrounding blanks are optional. A bare range such as A1:A3 is not a single
    // value and must give an error.
    const Case cases[] = {
        {"=1+2*3", N(7)},
        {"(1+2)*3", N(9)},
        {"2^3^2", N(64)},
        {"-2^2", N(4)},
        {"2*-3", N(-6)},
        {"--3", N(3)},
        {"+4", N(4)},
        {"10/4", N(2.5)},
        {"50%", N(0.5)},
        {"1.5e2+.5", N(150.5)},
        {"  =  1 +  2 ", N(3)},
        {"A1+A2*A3", N(7)},
        {"$A$1+A$2+$A3", N(6)},
        {"1+1=2", N(1)},
        {"2-1-1", N(0)},
        {"0.1+0.2-0.3", N(0)},
        {"TRUE+1", N(2)},
        {"B3+1", N(1)},           // empty cell counts as 0
        {"B2+1", N(13)},          // numeric text counts as its number
        {"\"\"+1", N(1)},         // empty text counts as 0
        {"A1:A3", Expect{Value::Type::Error, 0, {}}},
    };
    for (const Case &c : cases) {
        // check cannot test error results, because it compares text for every non-number, so
        // errors are only checked for being errors.
        if (c.expected.type == Value::Type::Error) {
            EXPECT_TRUE(eval(book, QString::fromUtf8(c.formula)).isError()) << c.formula;
            continue;
        }
        check(book, c);
    }
}

// The common spreadsheet rule: text inside references and ranges is
// ignored by the aggregates, numeric text included; text given directly as
// an argument is converted.  (SUM of 10 and the text "5" is 10, as every
// spreadsheet program the workbook is exported to shows it.)
TEST_F(EvaluateTest, AggregatesIgnoreTextInRangesAndConvertDirectText)
{
    // A separate book, so the fixture's cells don't enter these sums.
    TestBook b(1);
    b.set("A1", 10);
    b.set("A2", "5");
    b.set("A3", "abc");
    b.set("B1", "7");
    // Worked: SUM(A1:A3,"5") is 10 + 5 = 15, because range text is skipped and the direct "5" is
    // converted. AVERAGE(A1:A2,"4") is (10+4)/2 = 7, so skipped text does not add to the count
    // either. MAX(A1:B1) stays 10 because the "7" in B1 is skipped. SUM(A2) is 0: a single
    // reference is treated like a range.
    const Case cases[] = {
        {"SUM(A1:A3)", N(10)},
        {"SUM(A1:A2)", N(10)},
        {"SUM(A2)", N(0)},
        {"SUM(A1,A2)", N(10)},
        {"SUM(A1:A3,\"5\")", N(15)},
        {"SUM(10,\"5\")", N(15)},
        {"AVERAGE(A1:A2)", N(10)},
        {"AVERAGE(A1:A2,\"4\")", N(7)},
        {"COUNT(A1:A3)", N(1)},
        {"COUNT(A1:A3,\"5\")", N(2)},
        {"MAX(A1:B1)", N(10)},
        {"MIN(A1:B1)", N(10)},
        {"MAX(A1:B1,\"70\")", N(70)},
        {"A1+A2", N(15)},          // arithmetic still converts numeric text
        {"AND(A2)", Expect{Value::Type::Error, 0, {}}},   // nothing counted
        {"OR(A1:A3)", N(1)},
    };
    for (const Case &c : cases) {
        if (c.expected.type == Value::Type::Error) {
            EXPECT_TRUE(eval(b, QString::fromUtf8(c.formula)).isError()) << c.formula;
            continue;
        }
        check(b, c);
    }
    // A text given directly that is not a number is an error, as in arithmetic.
    EXPECT_TRUE(eval(b, QStringLiteral("SUM(A1,\"abc\")")).isError());
}

TEST_F(EvaluateTest, TextAndComparisons)
{
    // Worked: 1/4 joins as "0.25" and 1E20 keeps exponent form. Text comparison ignores case
    // ("ABC"=B1 is 1). Any number sorts below any text. B2's " 12 " equals 12. An empty cell
    // equals both 0 and "", so C9=C6+C7+C8 over empty cells is 0=0. Equality absorbs 0.1+0.2
    // against 0.3, yet 10000000000.01 and .02 stay distinct.
    const Case cases[] = {
        {"\"a\"&\"b\"", T("ab")},
        {"\"say \"\"hi\"\"\"", T("say \"hi\"")},
        {"A1&B1", T("1abc")},
        {"1/4&\"\"", T("0.25")},
        {"1E20&\"\"", T("1E20")},
        {"B3&\"x\"", T("x")},
        {"\"中文\"&A1", T("中文1")},
        {"1<2", N(1)},
        {"2<=1", N(0)},
        {"3>=3", N(1)},
        {"3>3", N(0)},
        {"A1=1", N(1)},
        {"A1<>1", N(0)},
        {"0.1+0.2=0.3", N(1)},
        {"1000000.1+0.2=1000000.3", N(1)},
        {"1000000.1=1000000.2", N(0)},
        {"10000000000.01=10000000000.02", N(0)},   // cents still count at 1E10
        {"\"ABC\"=B1", N(1)},
        {"B1<>\"abc\"", N(1 - 1)},
        {"\"a\"<\"B\"", N(1)},
        {"1<\"a\"", N(1)},
        {"\"a\">99999", N(1)},
        {"B2=12", N(1)},
        {"B3=0", N(1)},
        {"B3=\"\"", N(1)},
        {"C9=C6+C7+C8", N(1)},
    };
    for (const Case &c : cases)
        check(book, c);
}

TEST_F(EvaluateTest, Functions)
{
    // Worked: SUM(A3:A1) accepts reversed corners. SUM(A1:B3) is 6 because B1 and B2 are text.
    // CELL takes column, row and one-based sheet: CELL(1,1,3)+CELL(1,2,2) is 7 + 5 = 12, and
    // without a sheet it reads the current one. IF(1,A1,1/0) is 1, so the branch not taken is not
    // evaluated into the result. ROUND goes half away from zero (-2.5 to -3) and gets 2.675 to
    // 2.68 despite its binary value. MOD takes the divisor's sign. LEN counts characters, two for
    // "中文".
    const Case cases[] = {
        {"SUM(A1:A3)", N(6)},
        {"sum(A1:A3,10)", N(16)},
        {"SUM(A3:A1)", N(6)},
        {"SUM(A1:B3)", N(6)},    // text in a range never counts: B2 " 12 " and B1 "abc" are skipped
        {"SUM(B1)", N(0)},
        {"SUM(A1,A2,(A3))", N(6)},
        {"SUM(FIRSTTHREE)", N(6)},
        {"VALUE(\"12.5\")", N(12.5)},
        {"Value(B2)", N(12)},
        {"VALUE(B3)", N(0)},
        {"VALUE(A3)", N(3)},
        {"CELL(1,1,1)", N(1)},
        {"CELL(1,1,2)", N(100)},
        {"CELL(2,2,2)", T("x")},
        {"CELL(1,2)", N(2)},
        {"CELL(1,1,3)+CELL(1,2,2)", N(12)},
        {"CELL(1,1+1,1)", N(2)},
        {"IF(A1>0,\"pos\",\"neg\")", T("pos")},
        {"IF(A1<0,\"pos\",\"neg\")", T("neg")},
        {"IF(0,1)", N(0)},
        {"IF(1,2)", N(2)},
        {"IF(1,A1,1/0)", N(1)},
        {"IF(\"TRUE\",1,2)", N(1)},
        {"IF(B3,1,2)", N(2)},
        {"AND(1,A1>0)", N(1)},
        {"AND(1,0)", N(0)},
        {"AND(A1:A3)", N(1)},
        {"OR(0,0)", N(0)},
        {"OR(0,A1)", N(1)},
        {"NOT(0)", N(1)},
        {"NOT(A1)", N(0)},
        {"ABS(C1)", N(2.5)},
        {"ROUND(2.675,2)", N(2.68)},
        {"ROUND(-2.5,0)", N(-3)},
        {"ROUND(2.5)", N(3)},
        {"ROUND(1234,-2)", N(1200)},
        {"ROUND(1.005,2)", N(1.01)},
        {"ROUND(1E300,2)", N(1e300)},
        {"INT(-2.5)", N(-3)},
        {"INT(2.9)", N(2)},
        {"MOD(7,3)", N(1)},
        {"MOD(-7,3)", N(2)},
        {"MOD(7,-3)", N(-2)},
        {"MAX(A1:A3,C1)", N(3)},
        {"MIN(A1:A3,C1)", N(-2.5)},
        {"MAX(B3)", N(0)},
        {"AVERAGE(A1:A3)", N(2)},
        {"COUNT(A1:B3)", N(3)},
        {"COUNT(1,\"a\",\"2\",D1)", N(2)},
        {"LEN(\"abc\")", N(3)},
        {"LEN(\"中文\")", N(2)},
        {"LEN(A1*10)", N(2)},
        {"LEFT(\"abcdef\",2)", T("ab")},
        {"LEFT(\"abc\")", T("a")},
        {"RIGHT(\"abcdef\",2)", T("ef")},
        {"RIGHT(\"ab\",5)", T("ab")},
        {"MID(\"abcdef\",2,3)", T("bcd")},
        {"MID(\"abc\",5,1)", T("")},
        {"TRIM(\"  a   b  \")", T("a b")},
        {"CONCATENATE(\"a\",1,\"b\",B3)", T("a1b")},
        {"ISBLANK(B3)", N(1)},
        {"ISBLANK(A1)", N(0)},
        {"ISBLANK(\"\")", N(0)},
        {"Sheet2!A1", N(100)},
        {"sheet2!A1+'My Sheet'!A1", N(107)},
        {"SUM(Sheet2!A1:A2)", N(105)},
        {"RATE*10", N(10)},
    };
    for (const Case &c : cases)
        check(book, c);
}

// Every kind of failure shows the same text, "#Error".
TEST_F(EvaluateTest, ErrorsOfEveryKind)
{
    // Pairs a formula with the exact error kind it must produce, which the Value-based Case cannot
    // express.
    struct ErrCase
    {
        const char *formula;
        ErrorKind kind;
    };
    // "$FOO" is a syntax error because "$" may only start a cell reference. XFE1 and A1048577 lie
    // past column XFD and row 1048576, so they read as unknown names, not cells. An error cell
    // keeps its own kind through arithmetic and ranges (1+D1, SUM(A1:D1)). AVERAGE of only an
    // empty cell divides by a zero count. 10^400 overflows a double and is reported as a bad
    // argument. An unknown sheet label, sheet 0 or 9 in CELL, and column 0 or 300 are bad
    // references.
    const ErrCase cases[] = {
        {"", ErrorKind::Syntax},
        {"=", ErrorKind::Syntax},
        {"1+", ErrorKind::Syntax},
        {"SUM(1", ErrorKind::Syntax},
        {"\"abc", ErrorKind::Syntax},
        {"(1+2", ErrorKind::Syntax},
        {"1 2", ErrorKind::Syntax},
        {"A1:", ErrorKind::Syntax},
        {"$FOO", ErrorKind::Syntax},
        {"FOO(1)", ErrorKind::UnknownFunction},
        {"foo+1", ErrorKind::UnknownName},
        {"表甲列2行3=1", ErrorKind::UnknownName},
        {"XFE1", ErrorKind::UnknownName},
        {"A1048577", ErrorKind::UnknownName},
        {"1/0", ErrorKind::DivByZero},
        {"A1/B3", ErrorKind::DivByZero},
        {"MOD(7,0)", ErrorKind::DivByZero},
        {"AVERAGE(B3)", ErrorKind::DivByZero},
        {"1+D1", ErrorKind::DivByZero},            // an error cell propagates
        {"SUM(A1:D1)", ErrorKind::DivByZero},
        {"ABS(\"x\")", ErrorKind::BadArgument},
        {"B1+1", ErrorKind::BadArgument},
        {"ABS()", ErrorKind::BadArgument},
        {"MOD(1)", ErrorKind::BadArgument},
        {"VALUE(\"abc\")", ErrorKind::BadArgument},
        {"SUM(\"x\")", ErrorKind::BadArgument},
        {"IF(B1,1,2)", ErrorKind::BadArgument},
        {"MID(\"abc\",0,1)", ErrorKind::BadArgument},
        {"10^400", ErrorKind::BadArgument},
        {"#REF!+1", ErrorKind::BadReference},
        {"CELL(1,1,0)", ErrorKind::BadReference},
        {"CELL(1,1,9)", ErrorKind::BadReference},
        {"CELL(0,1,1)", ErrorKind::BadReference},
        {"CELL(300,1,1)", ErrorKind::BadReference},
        {"Nope!A1", ErrorKind::BadReference},
    };
    for (const ErrCase &c : cases) {
        SCOPED_TRACE(c.formula);
        Value v = eval(book, QString::fromUtf8(c.formula));
        ASSERT_TRUE(v.isError()) << v.toText().toStdString();
        EXPECT_EQ(int(v.errorKind()), int(c.kind));
        EXPECT_EQ(v.toText(), QStringLiteral("#Error"));
    }
    // A circular error cannot come from one formula evaluated alone, so its text is checked on a
    // constructed value.
    EXPECT_EQ(Value::error(ErrorKind::Circular).toText(), QStringLiteral("#Error"));
}

// Observed result codes: 2 for a number, 1 for text, 0 for an error. Numeric text still reports
// type 1 but also fills number.
TEST_F(EvaluateTest, EvaluateTextGivesResultType)
{
    EvalResult r = evaluateText(QStringLiteral("A1+A2"), book);
    EXPECT_EQ(r.resultType, 2);
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(r.text, QStringLiteral("3"));

    r = evaluateText(QStringLiteral("\"x\"&A1"), book);
    EXPECT_EQ(r.resultType, 1);
    EXPECT_EQ(r.text, QStringLiteral("x1"));
    EXPECT_EQ(r.number, 0);

    r = evaluateText(QStringLiteral("B2"), book);   // numeric text
    EXPECT_EQ(r.resultType, 1);
    EXPECT_EQ(r.number, 12);

    r = evaluateText(QStringLiteral("B3"), book);   // empty cell reads as 0
    EXPECT_EQ(r.resultType, 2);
    EXPECT_EQ(r.number, 0);

    // A division by zero, a syntax error and an unknown function all report type 0 with text
    // "#Error".
    for (const char *bad : {"1/0", "1+", "nosuch(1)"}) {
        r = evaluateText(QString::fromUtf8(bad), book);
        EXPECT_EQ(r.resultType, 0) << bad;
        EXPECT_EQ(r.text, QStringLiteral("#Error"));
    }

    // Unqualified references read the current cell's sheet.
    book.current = {1, 3, 3};
    r = evaluateText(QStringLiteral("A1+CELL(1,1,1)"), book);
    EXPECT_EQ(r.number, 101);
}

TEST(FormulaPrint, CanonicalTextRoundTrips)
{
    // Printing drops a leading "=" and blanks, and uppercases references, functions, unknown names
    // and exponent markers. Sheet labels keep their written case and quoting, and an empty
    // argument survives ("IF(A1,,2)").
    const std::pair<const char *, const char *> cases[] = {
        {"=sum(a1:b2)", "SUM(A1:B2)"},
        {"= 1 + 2 * ( 3 - a$1 )", "1+2*(3-A$1)"},
        {"if(a1>=2,\"x\"\"y\",-$b$3%)", "IF(A1>=2,\"x\"\"y\",-$B$3%)"},
        {"'My Sheet'!a1+sheet2!b2:c3", "'My Sheet'!A1+sheet2!B2:C3"},
        {"0.1+1e20+1.5e-7+12", "0.1+1E20+1.5E-7+12"},
        {"iv65536+xfd1048576", "IV65536+XFD1048576"},
        {"Value(C6)<>true", "VALUE(C6)<>TRUE"},
        {"a1<>b1&c1", "A1<>B1&C1"},
        {"if(a1,,2)", "IF(A1,,2)"},
        {"mySum(1, 2)", "MYSUM(1,2)"},
        {"表甲列1行1", "表甲列1行1"},
        // Letters without a one-letter capital keep their form; a built-in
        // function prints under its own name.
        {"ΰ(1)", "ΰ(1)"},
        {"straße(1)+ǆ(2)", "STRAßE(1)+Ǆ(2)"},
        {"ſum(1,2)", "SUM(1,2)"},
        {"#ref!+1", "#REF!+1"},
        {"=1+", "1+"},   // unparsable text is kept as written
    };
    for (const auto &[in, out] : cases) {
        Formula f = Formula::parse(QString::fromUtf8(in));
        EXPECT_EQ(f.toString(), QString::fromUtf8(out)) << in;
        // Only valid formulas must reach a fixed point on reprinting; invalid ones print their raw
        // text.
        if (f.isValid()) {
            EXPECT_EQ(Formula::parse(f.toString()).toString(), f.toString()) << in;
        }
    }
}

TEST(FormulaParse, LimitsAndNames)
{
    TestBook book;
    book.set("IV65536", 4);
    EXPECT_EQ(eval(book, QStringLiteral("IV65536*2")).numberValue(), 8);
    // Column names are bijective base 26: 27 is AA and 702 is ZZ (26·26 + 26). Column 0 has no
    // name.
    EXPECT_EQ(columnName(1), QStringLiteral("A"));
    EXPECT_EQ(columnName(27), QStringLiteral("AA"));
    EXPECT_EQ(columnName(702), QStringLiteral("ZZ"));
    EXPECT_EQ(columnName(256), QStringLiteral("IV"));
    EXPECT_EQ(columnName(16384), QStringLiteral("XFD"));
    EXPECT_TRUE(columnName(0).isEmpty());
    // Column comes first: 28 = 1·26 + 2 gives AB, then row 12.
    EXPECT_EQ(cellName(28, 12), QStringLiteral("AB12"));
    EXPECT_EQ(rangeText(1, 1, 3, 5), QStringLiteral("A1:C5"));
    // A one-cell range is still printed with both corners.
    EXPECT_EQ(rangeText(2, 2, 2, 2), QStringLiteral("B2:B2"));
    EXPECT_TRUE(cellName(1, 0).isEmpty());

    // Names read back: either case, no "$", nothing around, within limits.
    const struct { const char *text; int col, row; } names[] = {
        {"A1", 1, 1}, {"ab12", 28, 12}, {"XFD1048576", 16384, 1048576},
        {"$A$1", 0, 0}, {"A", 0, 0}, {"1", 0, 0}, {"A0", 0, 0}, {"XFE1", 0, 0},
        {"AAAA1", 0, 0}, {"A1 ", 0, 0}, {"A1048577", 0, 0}, {"", 0, 0},
    };
    for (const auto &n : names) {
        int col = 0, row = 0;
        const bool ok = parseCellName(QString::fromLatin1(n.text), &col, &row);
        EXPECT_EQ(ok, n.col != 0) << n.text;
        if (ok)
            EXPECT_EQ(std::pair(col, row), std::pair(n.col, n.row)) << n.text;
    }
    // Round-trips at the edges of each name length (Z/AA, ZZ/AAA) and at the last column.
    for (int c : {1, 26, 27, 702, 703, 16384})
        EXPECT_EQ(columnNumber(columnName(c)), c);
    EXPECT_EQ(columnNumber(u"zz"), 702);
    EXPECT_EQ(columnNumber(u"XFE"), 0);
    EXPECT_EQ(columnNumber(u"A1"), 0);
    EXPECT_EQ(columnNumber(u""), 0);

    // A range over the whole grid is refused instead of read cell by cell;
    // clipped to the sheet it is read.
    TestBook grid;
    // With the book claiming more columns and rows than the limits, a whole-grid range is refused
    // with BadArgument.
    grid.cols = kMaxColumns + 1;
    grid.rows = kMaxRows + 1;
    grid.set("B2", 3);
    EXPECT_EQ(eval(grid, QStringLiteral("SUM(A1:XFD1048576)")).errorKind(), ErrorKind::BadArgument);
    grid.cols = 10;
    grid.rows = 10;
    // With cols and rows at 10, the read count of 81 matches 9 columns by 9 rows, so only cells on
    // the sheet are visited.
    EXPECT_EQ(eval(grid, QStringLiteral("SUM(A1:XFD1048576)")).numberValue(), 3);
    EXPECT_EQ(grid.reads, 81);

    // Deep nesting is refused instead of exhausting the stack.
    QString deep = QString(5000, QLatin1Char('(')) + QLatin1Char('1') + QString(5000, QLatin1Char(')'));
    Formula f = Formula::parse(deep);
    EXPECT_FALSE(f.isValid());
    EXPECT_EQ(evaluate(f, book).toText(), QStringLiteral("#Error"));

    // A long generated chain (templates expand 行1+…+行n) stays evaluable.
    QStringList terms;
    // 1500 terms in a flat chain must evaluate to 1500: length alone is not refused, only depth.
    for (int i = 0; i < 1500; ++i)
        terms << QStringLiteral("1");
    EXPECT_EQ(eval(book, terms.join(QLatin1Char('+'))).numberValue(), 1500);
    QString nested = QString(200, QLatin1Char('(')) + QLatin1Char('2') + QString(200, QLatin1Char(')'));
    EXPECT_EQ(eval(book, nested).numberValue(), 2);
    // Long runs of signs or names are refused or read as names, never crash.
    EXPECT_FALSE(Formula::parse(QString(100000, QLatin1Char('-')) + QLatin1Char('1')).isValid());
    EXPECT_EQ(eval(book, QString(5000, QLatin1Char('Z')) + QLatin1Char('1')).errorKind(), ErrorKind::UnknownName);
    QString calls;
    for (int i = 0; i < 3000; ++i)
        calls += QLatin1String("ABS(");
    EXPECT_FALSE(Formula::parse(calls + QLatin1Char('1') + QString(3000, QLatin1Char(')'))).isValid());

    // The error position is the zero-based index of the "*" that no operand precedes.
    Formula bad = Formula::parse(QStringLiteral("1+*2"));
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.errorMessage().isEmpty());
    EXPECT_EQ(bad.errorPosition(), 2);
}

TEST(NumberText, FloatToStrRules)
{
    // numberToText prints -0 as "0" and keeps 15 significant digits (1/3, and 0.1+0.2 as "0.3").
    // Exponent form starts at 1E15, while the 15-digit 123456789012345 prints in full; small
    // values switch to it below 0.0001.
    const std::pair<double, const char *> cases[] = {
        {0, "0"}, {-0.0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1 + 0.2, "0.3"}, {1e15, "1E15"},
        {123456789012345, "123456789012345"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {0.0001, "0.0001"},
        {1.0 / 3, "0.333333333333333"},
    };
    for (const auto &[v, s] : cases)
        EXPECT_EQ(numberToText(v), QString::fromLatin1(s)) << v;

    double d = 0;
    // textToNumber accepts surrounding blanks, a sign and an exponent, and rejects separators,
    // hex, inf and nan.
    EXPECT_TRUE(textToNumber(u" -1.5E3 ", &d));
    EXPECT_EQ(d, -1500);
    for (const char *bad : {"", " ", "1,000", "abc", "1e", "inf", "nan", "0x10", "1.2.3"})
        EXPECT_FALSE(textToNumber(QString::fromLatin1(bad), &d)) << bad;
}

// A number as a person enters it: thousands separators in groups of three,
// full-width digits, signs, point, separators and blanks, blanks around.
TEST(NumberText, EnteredNumbersAsPeopleWriteThem)
{
    // Full-width digits, comma and point, the ideographic space, full-width and U+2212 minus
    // signs, and a trailing point are all accepted.
    const std::pair<const char16_t *, double> good[] = {
        {u"12,000", 12000}, {u"１２", 12}, {u"1,234.5", 1234.5}, {u" 42\t", 42}, {u"\u3000７\u3000", 7},
        {u"－1,000", -1000}, {u"+1,234,567.", 1234567}, {u"１，２３４．５", 1234.5}, {u"\u22123", -3},
        {u"1.5E3", 1500}, {u"０.５", 0.5}, {u"999,999", 999999},
    };
    for (const auto &[text, value] : good) {
        double d = 0;
        EXPECT_TRUE(readEnteredNumber(QString::fromUtf16(text), &d)) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(d, value) << QString::fromUtf16(text).toStdString();
    }
    // Rejected: commas not in groups of three left of the point, a leading or trailing comma,
    // inner blanks, commas with an exponent, doubled signs, and text with no digits.
    for (const char16_t *bad : {u"", u"\u3000", u"abc", u"1,23", u"12,0000", u",123", u"1,234,5", u"1 234",
                                u"1,234e3", u"12,", u"①", u"1.2.3", u"--1", u"1,000.0.0"}) {
        double d = 0;
        EXPECT_FALSE(readEnteredNumber(QString::fromUtf16(bad), &d)) << QString::fromUtf16(bad).toStdString();
    }
    int n = 0;
    EXPECT_TRUE(readEnteredInteger(u"1,024", &n));
    EXPECT_EQ(n, 1024);
    EXPECT_TRUE(readEnteredInteger(u"１２", &n));
    EXPECT_EQ(n, 12);
    // A fraction, and 3000000000 (above the int range), are refused as integers.
    for (const char16_t *bad : {u"1.5", u"3000000000", u"x"})
        EXPECT_FALSE(readEnteredInteger(bad, &n)) << QString::fromUtf16(bad).toStdString();
}

} // namespace

namespace {

// Check and calculation formulas as the report workbook generates them:
// expanded templates, "Value(" wrapping, inter-sheet CELL() references.
TEST(ReportFormulas, ChecksAndCalculations)
{
    TestBook book(4);
    book.set("C6", 10);
    // Numeric text, so C6+C7 converts it: 10 + 5 equals C5's 15 and the check gives 1.
    book.set("C7", "5");          // a number kept as text
    book.set("C5", 15);
    book.set("D5", 80);
    // Sheet index 2 is the one CELL addresses with sheet number 3.
    book.set("C7", 42, 2);        // sheet 2, the third sheet: CELL(3,7,3)
    book.current = {0, 1, 1};

    // A comparison result is a number (type 2) holding 1 or 0.
    EXPECT_EQ(evaluateText(QStringLiteral("C5=C6+C7"), book).number, 1);
    EXPECT_EQ(evaluateText(QStringLiteral("D5>100"), book).number, 0);
    EXPECT_EQ(evaluateText(QStringLiteral("D5>100"), book).resultType, 2);
    EXPECT_EQ(evaluateText(QStringLiteral("Value(C6)+Value(C7)"), book).number, 15);
    EXPECT_EQ(evaluateText(QStringLiteral("CELL(3,7,3)=42"), book).number, 1);
    EXPECT_EQ(evaluateText(QStringLiteral("CELL(3,7,3)+C5>=57"), book).number, 1);
    // A placeholder left unreplaced cannot be evaluated: result type 0.
    EXPECT_EQ(evaluateText(QStringLiteral("表乙列2行3=CELL(3,7,3)"), book).resultType, 0);
    EXPECT_EQ(evaluateText(QStringLiteral("C5=行1+C6"), book).resultType, 0);
    // Decimal data summed up still checks against its exact total.
    for (int r = 1; r <= 300; ++r)
        book.setAt({3, 1, r}, Value::number(r % 3 == 0 ? 0.7 : 0.1));
    // Unqualified references now read sheet index 3. Its 300 rows hold 100 × 0.7 + 200 × 0.1 = 90,
    // and the difference must be exactly 0, not the residue a plain double sum can leave.
    book.current = {3, 2, 1};
    EXPECT_EQ(evaluateText(QStringLiteral("SUM(A1:A300)=90"), book).number, 1);
    EXPECT_EQ(evaluateText(QStringLiteral("SUM(A1:A300)-90"), book).number, 0);
    book.current = {0, 1, 1};
    // A calculation target's expression (the part after the first "=").
    Value v = evaluate(Formula::parse(QStringLiteral("C6+C7+C8")), book, {0, 3, 9});
    EXPECT_EQ(v.numberValue(), 15);
}

} // namespace

namespace {

// Random token soup: parsing, printing, evaluating, shifting and relocating
// never crash, and whatever parses prints to a text that parses back to the
// same text.
TEST(FormulaParse, RandomTextsRoundTrip)
{
    const char *tokens[] = {"A1", "$B$2", "C3:D4", "IV65536", "Sheet2!A1", "'My Sheet'!B1:B3", "1", "2.5", "1E3",
                            "\"t\"", "\"a\"\"b\"", "+", "-", "*", "/", "^", "&", "=", "<>", "<=", ">=", "<", ">",
                            "%", "(", ")", ",", "SUM(", "IF(", "CELL(", "MID(", "NO(", "x", "TRUE", "#REF!", " ",
                            "表甲列1行1", ":", "!", "$"};
    TestBook book;
    book.set("A1", 3);
    book.set("B2", "4");
    // A fixed-seed linear congruential generator, so every run builds the same 5000 texts.
    // Returning the top 24 bits avoids the short cycles of its low bits.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int valid = 0;
    for (int i = 0; i < 5000; ++i) {
        QString text;
        // Each text joins 1 to 12 random tokens, often leaving it unparsable.
        const int n = 1 + int(next() % 12);
        for (int k = 0; k < n; ++k)
            text += QString::fromUtf8(tokens[next() % (sizeof tokens / sizeof *tokens)]);
        Formula f = Formula::parse(text);
        // Evaluation, dependencies, shifting and relocating run before the validity check, so
        // invalid formulas are also exercised for crashes.
        Value v = evaluate(f, book);
        (void)v.toText();
        (void)dependencies(f, 0, &book);
        // A random structure change on sheet 0: either axis, position 1 to 4, and a signed count
        // from -2 to 2.
        Formula g = shiftReferences(f, 0, {0, next() % 2 ? Axis::Rows : Axis::Columns, 1 + int(next() % 4),
                                           int(next() % 5) - 2}, &book);
        Formula h = relocate(g, int(next() % 5) - 2, int(next() % 5) - 2);
        if (!f.isValid())
            continue;
        ++valid;
        const QString printed = f.toString();
        Formula again = Formula::parse(printed);
        ASSERT_TRUE(again.isValid()) << text.toStdString() << " -> " << printed.toStdString();
        EXPECT_EQ(again.toString(), printed) << text.toStdString();
        // The reparsed print must evaluate to the same shown text as the original parse.
        EXPECT_EQ(evaluate(again, book).toText(), v.toText()) << text.toStdString();
        EXPECT_TRUE(Formula::parse(h.toString()).isValid()) << h.toString().toStdString();
    }
    // At least 150 of the 5000 texts must parse, so the round-trip checks above actually run.
    EXPECT_GT(valid, 150);
}

} // namespace
