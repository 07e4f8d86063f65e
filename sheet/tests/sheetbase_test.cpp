// Tests of the sheet interface's neutral answers and helpers.

#include "sheet/sheetbase.h"

#include <gtest/gtest.h>

namespace {

// The base class's answers: a sheet object that is not bound to a control
// reads as empty and refuses a file.  (The paste and row handlers are tested
// where a real paste calls them, in cellsheet_test.)
TEST(SheetBase, UnboundSheetAnswersNeutralValues)
{
    TSheetBase base;
    EXPECT_TRUE(base.LogOperations);
    EXPECT_EQ(base.CellControl, nullptr);
    EXPECT_EQ(base.PasteSource, QRect(QPoint(0, 0), QPoint(0, 0)));
    EXPECT_EQ(base.GetCurSheet(), 0);
    EXPECT_EQ(base.NamedCommand(QStringLiteral("x"), 1, 2), 0);
    EXPECT_FALSE(base.OpenFile(QStringLiteral("/nonexistent"), QString()));
    EXPECT_EQ(base.GetCellText(1, 1, 0), QString());
}

TEST(SheetBase, SplitInThree)
{
    struct Case { const char *text, *a, *b, *c; };
    const Case cases[] = {
        {"", "", "", ""},
        {"left", "left", "", ""},
        {"left|centre", "left", "centre", ""},
        {"l|c|r", "l", "c", "r"},
        {"l|c|r|more", "l", "c", "r"},
        {"|c|", "", "c", ""},
    };
    for (const Case &k : cases) {
        QString a = QStringLiteral("x"), b = a, c = a;
        SplitInThree(QString::fromUtf8(k.text), a, b, c);
        EXPECT_EQ(a, QString::fromUtf8(k.a)) << k.text;
        EXPECT_EQ(b, QString::fromUtf8(k.b)) << k.text;
        EXPECT_EQ(c, QString::fromUtf8(k.c)) << k.text;
    }
}

TEST(SheetBase, CountFormatDecimals)
{
    EXPECT_EQ(CountFormatDecimals(QStringLiteral("0.00")), 2);
    EXPECT_EQ(CountFormatDecimals(QStringLiteral("#,##0.000")), 3);
    EXPECT_EQ(CountFormatDecimals(QStringLiteral("0.")), -1);
    EXPECT_EQ(CountFormatDecimals(QStringLiteral("0")), -1);
    EXPECT_EQ(CountFormatDecimals(QString()), -1);
    EXPECT_EQ(CountFormatDecimals(QStringLiteral("0.0#")), -1);
}

} // namespace
