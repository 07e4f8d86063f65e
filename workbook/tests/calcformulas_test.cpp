// Tests of the formula templates and the calculation of the data sheets.

#include "workbook/calcformulas.h"

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace workbook;

TEST(FormulaTemplates, ExpandsRowAndColumnTemplates)
{
    struct Case {
        int colOffset, rowOffset, colCount, rowCount;
        const char *templ;
        QStringList expected;
    };
    const Case cases[] = {
        // The worked example: a range, one formula per data column.
        {2, 5, 3, 4, "行4=行1+…+行3", {"C9=C6+C7+C8", "D9=D6+D7+D8", "E9=E6+E7+E8"}},
        // A check template (no "=") still gives one formula per column.
        {2, 5, 2, 4, "行4>行1", {"C9>C6", "D9>D6"}},
        // 行10 and 行1 are replaced independently.
        {2, 5, 1, 12, "行10=行1+行12", {"C15=C6+C17"}},
        // A number above the row count stays as written: never row 1 followed by "2".
        {2, 5, 1, 4, "行12+行1", {"行12+C6"}},
        // Heading rows: 0 and below reach up to sheet row 1; 行-1 is not read inside 行-10.
        {2, 5, 1, 4, "行0+行-1+行-4", {"C5+C4+C1"}},
        {2, 12, 1, 4, "行-10+行-1", {"C2+C11"}},
        // Below 1 - row offset stays as written.
        {2, 5, 1, 4, "行-5", {"行-5"}},
        // Column template: one formula per data row.
        {1, 3, 3, 2, "列3=列1+…+列2", {"D4=B4+C4", "D5=B5+C5"}},
        {1, 3, 12, 1, "列12-列1", {"M4-B4"}},
        {1, 3, 2, 1, "列0*列1", {"A4*B4"}},
        // A longer range and an operator other than "+".
        {0, 0, 1, 6, "行6=行1*…*行5", {"A6=A1*A2*A3*A4*A5"}},
        // Adjacent ends of a range.
        {0, 0, 1, 2, "行1+…+行2", {"A1+A2"}},
        // Two ranges in one template.
        {0, 0, 1, 6, "行1+…+行3=行4+…+行6", {"A1+A2+A3=A4+A5+A6"}},
        // Two-letter columns.
        {26, 0, 2, 1, "行1>0", {"AA1>0", "AB1>0"}},
    };
    for (const Case &c : cases) {
        QStringList expected;
        for (const QString &e : c.expected)
            expected.append(e);
        EXPECT_EQ(ExpandFormulaTemplate(c.colOffset, c.rowOffset, c.colCount, c.rowCount,
                                        QString::fromUtf8(c.templ)),
                  expected)
            << c.templ;
    }
    EXPECT_EQ(ExpandFormulaTemplate(2, 5, 1, 2, QStringLiteral("行2=行1"), true),
              QStringList{QStringLiteral("Value(C7)=Value(C6)")});
    EXPECT_EQ(ExpandRangeEllipsis(QStringLiteral("行1+…+行4")), QStringLiteral("行1+行2+行3+行4"));
    EXPECT_EQ(ExpandRangeEllipsis(QStringLiteral("行-2+…+行1")), QStringLiteral("行-2+行-1+行0+行1"));
    // A malformed range is left alone (and ends).
    EXPECT_EQ(ExpandRangeEllipsis(QStringLiteral("1+…")), QStringLiteral("1+…"));
}

TEST(FormulaTemplates, CellReferenceHelpers)
{
    EXPECT_EQ(ColumnLetters(1), QStringLiteral("A"));
    EXPECT_EQ(ColumnLetters(26), QStringLiteral("Z"));
    EXPECT_EQ(ColumnLetters(27), QStringLiteral("AA"));
    EXPECT_EQ(ColumnLetters(52), QStringLiteral("AZ"));
    EXPECT_EQ(ColumnLetters(53), QStringLiteral("BA"));
    EXPECT_EQ(ColumnLetters(702), QStringLiteral("ZZ"));
    EXPECT_EQ(ColumnLetters(703), QString());

    const std::optional<CellRef> ab12 = ParseCellRef(QStringLiteral("ab12"));
    ASSERT_TRUE(ab12);
    EXPECT_EQ(ab12->col, 28);
    EXPECT_EQ(ab12->row, 12);
    EXPECT_FALSE(ParseCellRef(QStringLiteral("ABC1")));
    EXPECT_FALSE(ParseCellRef(QStringLiteral("7B")));

    for (const char *yes : {"B7", "AB123"})
        EXPECT_TRUE(IsSingleCellRef(QString::fromLatin1(yes))) << yes;
    for (const char *no : {"7B", "A1B2", "A1:B2", "SUM", "12"})
        EXPECT_FALSE(IsSingleCellRef(QString::fromLatin1(no))) << no;

    EXPECT_TRUE(IsPlainFormula(QStringLiteral("C5>0")));
    EXPECT_FALSE(IsPlainFormula(QStringLiteral("行1>0")));
    EXPECT_FALSE(IsPlainFormula(QStringLiteral("列1>0")));
    EXPECT_TRUE(HasRowPlaceholder(QStringLiteral("x行")));

    EXPECT_EQ(ListCellRefs(QStringLiteral("C9=SUM(C6:C8)+d2*2+\"A1\"")), QStringLiteral("C9,C6,C8,d2"));
    EXPECT_EQ(ListCellRefs(QStringLiteral("ROUND(1.5E3,0)>AB12")), QStringLiteral("AB12"));
}

namespace {

// A workbook with the parameter sheet and one data sheet whose data area
// is 2 columns x 3 rows at (1, 2).
struct CalcFixture : ::testing::Test
{
    void SetUp() override
    {
        sheet.CellControl = &control;
        sheet.InsertSheet(1, 1);
        for (int s = 0; s < 2; ++s) {
            sheet.SetColCount(s, 16);
            sheet.SetRowCount(s, 10);
        }
        sheet.RenameSheet(1, QStringLiteral("表一"));
        sheet.SetCellDouble(2, 2, 0, 1, true);
        sheet.SetCellDouble(3, 2, 0, 2, true);
        sheet.SetCellDouble(4, 2, 0, 2, true);
        sheet.SetCellDouble(5, 2, 0, 3, true);
    }
    void setTemplates(const QString &text) { sheet.SetCellText(12, 2, 0, text, true, true); }

    TCell5 control;
    TCellSheet sheet;
};

} // namespace

TEST_F(CalcFixture, CalculatesTemplatesAndZeroesErrors)
{
    sheet.SetCellDouble(2, 3, 1, 4, true);
    sheet.SetCellDouble(2, 4, 1, 6, true);
    sheet.SetCellDouble(3, 3, 1, 0, true);
    sheet.SetCellDouble(3, 4, 1, 5, true);
    // Row 3 = row 1 + row 2; then a line whose result is an error in column C.
    setTemplates(QStringLiteral("行3=行1+行2\r\nC4=B4/C3\r\n行1\r\nnot a ref=1"));
    sheet.SetCurSheet(1);
    // Manual calculation keeps the zeroed values on screen until the next recalculation.
    sheet.SetManualCalc(true);
    CalculateSheet(sheet, -1);
    EXPECT_EQ(sheet.GetCellDouble(2, 5, 1), 10);
    EXPECT_EQ(sheet.GetFormula(3, 4, 1), QStringLiteral("B4/C3"));
    for (int row : {4, 5}) {
        EXPECT_FALSE(sheet.GetCellText(3, row, 1).contains(QLatin1String("#Error"))) << row;
        EXPECT_EQ(sheet.GetCellDouble(3, row, 1), 0) << row;
    }
}

TEST_F(CalcFixture, EmptyTemplatesStillRecalculateAndZeroErrors)
{
    sheet.SetFormula(2, 3, 1, QStringLiteral("1/0"));
    sheet.SetFormula(3, 3, 1, QStringLiteral("2+3"));
    CalculateSheet(sheet, 1);
    EXPECT_EQ(sheet.GetCellDouble(2, 3, 1), 0);
    EXPECT_EQ(sheet.GetCellDouble(3, 3, 1), 5);
}

TEST_F(CalcFixture, CalculatesAllSheetsInTheConfiguredOrder)
{
    QTemporaryDir dir;
    sheet.InsertSheet(2, 1);
    sheet.SetColCount(2, 16);
    sheet.SetRowCount(2, 10);
    sheet.RenameSheet(2, QStringLiteral("表二"));
    for (int col = 2; col <= 5; ++col)
        sheet.SetCellDouble(col, 3, 0, sheet.GetCellDouble(col, 2, 0), true);
    sheet.SetCellText(12, 3, 0, QStringLiteral("行1=7"), true, true);
    setTemplates(QStringLiteral("行3=行1+行2"));
    sheet.SetCellDouble(2, 3, 1, 1, true);
    sheet.SetCellDouble(2, 4, 1, 2, true);
    const QString config = dir.filePath(QStringLiteral("Config.ini"));
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[system]\r\nsort=表二,表一\r\n");
    f.close();
    QStringList labels;
    CalculateAllSheets(sheet, config, [&](const QString &label, int, int) { labels.append(label); });
    EXPECT_EQ(labels, (QStringList{QStringLiteral("正在计算[表二]"), QStringLiteral("正在计算[表一]")}));
    EXPECT_EQ(sheet.GetCellDouble(2, 5, 1), 3);
    EXPECT_EQ(sheet.GetCellDouble(3, 3, 2), 7);
}
