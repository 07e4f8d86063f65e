// Tests of the Delphi number conversions: rounding, FloatToStr, StrToFloat and
// format patterns.

#include "text/delphinum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Ties go to the even neighbour for either sign: 1.5 and 2.5 both give 2 and -0.5 gives 0, while
// values a hair off a tie, such as 2.5000001, round to the nearest.
TEST(DelphiRound, HalvesGoToTheEvenNeighbour)
{
    // Below 4503599627370496 a double can still hold halves, so 4503599627370495.5 is an exact tie
    // and goes to the even 4503599627370496; the literal 9007199254740993.0 cannot be held by a
    // double and reads as 9007199254740992.
    const struct { double in; qint64 out; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999999, 2}, {2.5000001, 3}, {-2.5000001, -3}, {0.0, 0}, {7.0, 7},
        {1000000000000000.5, 1000000000000000}, {1000000000000001.5, 1000000000000002},
        {4503599627370495.5, 4503599627370496}, {9007199254740993.0, 9007199254740992},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::delphiRound(c.in), c.out) << c.in;
    // Anything beyond qint64's range (1e19 exceeds its largest value of about 9.22e18), NaN or an
    // infinity yields qint64's minimum, not a clamped value.
    const qint64 indefinite = std::numeric_limits<qint64>::min();
    EXPECT_EQ(text::delphiRound(1e19), indefinite);
    EXPECT_EQ(text::delphiRound(-1e19), indefinite);
    EXPECT_EQ(text::delphiRound(std::nan("")), indefinite);
    EXPECT_EQ(text::delphiRound(INFINITY), indefinite);
}

TEST(DelphiRound, ToDecimalPlaces)
{
    // The value is scaled by 10 to the places and rounded half to even: 0.125 becomes 12.5 and
    // goes to 12, giving 0.12, while 0.375 becomes 37.5 and goes to 38.
    EXPECT_DOUBLE_EQ(text::roundToDecimals(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(text::roundToDecimals(0.375, 2), 0.38);
    EXPECT_DOUBLE_EQ(text::roundToDecimals(1.23456, 4), 1.2346);
    // Negative places round left of the point: 250 scaled by 10^-2 is 2.5, which goes to the even
    // 2, giving 200.
    EXPECT_DOUBLE_EQ(text::roundToDecimals(250, -2), 200);
    EXPECT_DOUBLE_EQ(text::roundToDecimals(1e300, 4), 1e300); // scaling overflows: unchanged
}

// Fifteen significant digits are kept, so 0.1 + 0.2, held as 0.30000000000000004, prints 0.3;
// exponent form starts at 1E15 and below 0.0001, and -0.0 prints without a sign.
TEST(FloatToStr, GeneralFormatWithFifteenDigits)
{
    const struct { double in; const char *out; } cases[] = {
        {7, "7"}, {0.1, "0.1"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {-2.5, "-2.5"}, {0, "0"},
        {-0.0, "0"}, {100, "100"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"}, {12345.678, "12345.678"},
        {123456789012345.0, "123456789012345"}, {999999999999999.0, "999999999999999"},
        {1e15, "1E15"}, {1234567890123456.0, "1.23456789012346E15"},
        {0.0001, "0.0001"}, {0.000123, "0.000123"}, {0.00001, "1E-5"}, {-1e-10, "-1E-10"},
        {9.9999999999999999e14, "1E15"}, {1.7976931348623157e308, "1.79769313486232E308"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::floatToStr(c.in), QString::fromLatin1(c.out)) << c.out;
    EXPECT_EQ(text::floatToStr(std::nan("")), "NAN");
    EXPECT_EQ(text::floatToStr(-INFINITY), "-INF");
}

TEST(StrToFloat, DelphiAcceptance)
{
    // Blanks may surround the number but a tab may not; a lone sign or point, commas, hex, inf and
    // nan are refused, and an exponent too large fails while one too small underflows to 0.
    const struct { const char *in; std::optional<double> out; } cases[] = {
        {"1.5", 1.5}, {" 2 ", 2.0}, {"-.5", -0.5}, {"1.", 1.0}, {"+3", 3.0}, {"1e3", 1000.0},
        {"1E+3", 1000.0}, {"25e-1", 2.5}, {"  -3.25E2  ", -325.0}, {"0", 0.0}, {"1e-400", 0.0},
        {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt}, {"1,5", std::nullopt},
        {"1.2.3", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {"$10", std::nullopt},
        {"+", std::nullopt}, {".", std::nullopt}, {"1e400", std::nullopt}, {"1 2", std::nullopt},
        {"\t1", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text::strToFloat(QString::fromLatin1(c.in)), c.out) << '"' << c.in << '"';
        // The Def form gives the default exactly where the optional form is empty.
        EXPECT_EQ(text::strToFloatDef(QString::fromLatin1(c.in), -7.5), c.out.value_or(-7.5)) << c.in;
    }
}

TEST(StrToInt, DelphiValRules)
{
    // Blanks may lead but not trail; $, 0x or a bare x mark hex, which wraps into 32 bits
    // ($FFFFFFFF is -1), while decimals outside int and hex wider than 32 bits are refused.
    const struct { const char *in; std::optional<int> out; } cases[] = {
        {"12", 12}, {" 12", 12}, {"-1", -1}, {"+5", 5}, {"007", 7}, {"$10", 16}, {"$1f", 31},
        {"0x1F", 31}, {"x1f", 31}, {"-$10", -16}, {"$FFFFFFFF", -1}, {"$80000000", INT_MIN},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"$100000000", std::nullopt},
        {"12 ", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt}, {"abc", std::nullopt},
        {"1.0", std::nullopt}, {"$", std::nullopt}, {"-", std::nullopt}, {"1e3", std::nullopt},
        {"0x", std::nullopt}, {"\"1\"", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text::strToInt(QString::fromLatin1(c.in)), c.out) << '"' << c.in << '"';
        EXPECT_EQ(text::strToIntDef(QString::fromLatin1(c.in), 42), c.out.value_or(42)) << c.in;
    }
    EXPECT_EQ(text::strToInt64(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(text::strToInt64(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(text::strToInt64(u"9223372036854775808"), std::nullopt);
    EXPECT_EQ(text::strToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(text::strToInt64Def(u"4294967296", 0), 4294967296LL);
}

// Unlike delphiRound, patterns round halves away from zero: 2.5 under "0" gives 3 and 0.125 under
// "0.00" gives 0.13; a result that rounds to zero drops its sign.
TEST(FormatFloat, Patterns)
{
    // Sections split by ';' serve positive, negative and zero values; the zero section is picked
    // by the rounded value, so 0.001 under the nil pattern shows nil. E+ always signs the
    // exponent, E- only a negative one.
    const struct { const char *format; double value; const char *out; } cases[] = {
        {"0", 1234.5, "1235"}, {"0", 2.5, "3"}, {"0", -0.4, "0"}, {"000", 7, "007"},
        {"0.00", 2.5, "2.50"}, {"0.00", 0.125, "0.13"}, {"0.00", -0.125, "-0.13"},
        {"0.00", 1e-10, "0.00"}, {"0.00", 0, "0.00"}, {"0.0", 0.05, "0.1"}, {"0.0", 99.96, "100.0"},
        {"0.0000", 1.23456789, "1.2346"}, {"0.0000", 3, "3.0000"},
        {"#.##", 1234, "1234"}, {"#.##", 0.5, ".5"}, {"#.##", 0, ""}, {"0.##", 1, "1"},
        {"#.#####", 0.5, ".5"}, {"#.#####", 2.123456, "2.12346"},
        {"#,##0", 1234567, "1,234,567"}, {"#,##0", 999, "999"}, {"#,##0.00", 1234.5, "1,234.50"},
        {"#,##0.00", -1234567.891, "-1,234,567.89"}, {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
        {"#,##0.00;;Zero", 0, "Zero"}, {"#,##0.00;;Zero", 1, "1.00"}, {"0.00;-0.00;\"nil\"", 0.001, "nil"},
        {"0.000E+00", 1234, "1.234E+03"}, {"0.000E+00", 0.5, "5.000E-01"}, {"0.000E+00", 0, "0.000E+00"},
        {"0.000E+00", -1234, "-1.234E+03"}, {"#.###E-0", 1234, "1.234E3"}, {"#.###E-0", 0.5, "5E-1"},
        {"#.###E-0", 0, "0E0"}, {"00.00E+00", 1234, "12.34E+02"},
        {"\"¥\"#,##0", 1234, "¥1,234"}, {"\"¥\"#,##0", -1234, "-¥1,234"}, {"0' kg'", 12, "12 kg"}, {"", 1.5, "1.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::formatFloat(QString::fromUtf8(c.format), c.value), QString::fromUtf8(c.out))
            << c.format << " " << c.value;
}
