// Tests of rendering datasets into sheets by the layout protocol.

#include "statout_fixture.h"

#include "statout/framecell.h"
#include "statout/mergecells.h"
#include "statout/namevaluelist.h"
#include "statout/querycolumns.h"

#include "sheet/cellsheet.h"

#include <QDir>
#include <QImage>
#include <QStatusBar>
#include <QFile>

namespace {

class FrameCellTest : public StatoutFixture
{
protected:
    void SetUp() override
    {
        StatoutFixture::SetUp();
        frame = std::make_unique<TFrameCell>();
        s = frame->Sheet();
        s->SetColCount(0, 8);
        s->SetRowCount(0, 10);
    }

    QRect merged(int col, int row) { return mergedRange(*s, col, row); }

    std::unique_ptr<TFrameCell> frame;
    TCellSheet *s = nullptr;
};

// With no records, ShowDataSet writes nothing and inserts no rows: the cell at (2, 3) keeps its
// text and the page keeps its 10 rows, while nc and nr are pinned to 3 and 3.
TEST_F(FrameCellTest, EmptyDatasetChangesNothing)
{
    makeTable("T", {});
    s->SetCellText(2, 3, 0, "keep", false, false);
    auto q = open("SELECT name, code FROM T");
    int nc = -1, nr = -1;
    frame->ShowDataSet(2, 3, nc, nr, *q);
    EXPECT_EQ(nc, 3);
    EXPECT_EQ(nr, 3);
    EXPECT_EQ(s->GetCellText(2, 3, 0), "keep");
    EXPECT_EQ(s->GetRowCount(0), 10);
}

// Row 2 is the template: each of the three records takes a copy of it at rows 2 to 4, so the rows
// below move down by two and the row count goes from 10 to 12.
TEST_F(FrameCellTest, PlainRowsTakeTheTemplateRowAndPushTheTailDown)
{
    makeTable("T", {{"a", "x", 0, 1.5}, {"b", "y", 5, 0.0}, {"c", "z", 7, 2.0}});
    // Template row 2: bold back-coloured cells, a serial-number formula and a
    // formula copied as it stands; a footer below it.
    TCellInfo bold;
    bold.FontStyle = 2;
    // Applies font style 2 to columns 1 to 6 of row 2 on page 0; the loop checks that column 3 of
    // every written row inherits it.
    s->SetRangeCellInfo(0, 1, 2, 6, 2, bold, CellInfoAttr::FontStyle);
    s->SetCellBackColor(2, 2, 0, s->GetColorIndex(0x00FFFF));
    // A formula that is only a quoted text turns column 5 into a running number, 1 to 3 over the
    // three rows, while the plain formula in column 6 is copied unchanged.
    s->SetFormula(5, 2, 0, "\"序号\"");
    s->SetFormula(6, 2, 0, "1+1");
    s->SetCellText(1, 3, 0, "合计", false, false);
    s->SetCellText(1, 5, 0, "页脚", false, false);

    // The columns land from column 1 in select order, so n is column 3; under tag 1 the zero of
    // the first record shows blank and the 5 of the second shows as "5".
    auto q = open("SELECT name, code, n, x, '' AS s, '' AS f FROM T ORDER BY id", 1);
    int nc = -1, nr = -1;
    frame->ShowDataSet(1, 2, nc, nr, *q);
    EXPECT_EQ(nc, 0);
    // nr is the row after the last record (2 + 3 = 5); nc comes back 0 when several rows were
    // written.
    EXPECT_EQ(nr, 5);
    EXPECT_EQ(s->GetRowCount(0), 12);
    const QStringList names{"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        const int row = 2 + i;
        EXPECT_EQ(s->GetCellText(1, row, 0), names[i]);
        EXPECT_EQ(s->GetCellText(5, row, 0), QString::number(i + 1)) << row;
        EXPECT_EQ(s->GetFormula(6, row, 0), "1+1");
        EXPECT_EQ(s->GetCellBackColor(2, row, 0), s->GetCellBackColor(2, 2, 0));
        TCellInfo info;
        s->ReadCellInfo(0, 3, row, CellInfoAttr::FontStyle, info);
        EXPECT_EQ(info.FontStyle, 2);
    }
    // Tag 1: a numeric zero shows blank, texts keep "0".
    EXPECT_EQ(s->GetCellText(3, 2, 0), "");
    EXPECT_EQ(s->GetCellText(3, 3, 0), "5");
    // The footer texts moved from rows 3 and 5 to rows 5 and 7, two rows each for the two records
    // beyond the template row.
    EXPECT_EQ(s->GetCellText(1, 5, 0), "合计");
    EXPECT_EQ(s->GetCellText(1, 7, 0), "页脚");
    // After output, automatic calculation is back on and the frame's status bar is hidden.
    EXPECT_FALSE(s->GetManualCalc());
    EXPECT_FALSE(frame->StatusBar->isVisible());
}

// With a single record, nc is the start column plus the column count (2 + 3 = 5) and nr stays at
// the start row 4.
TEST_F(FrameCellTest, OneRecordReportsTheNextColumn)
{
    makeTable("T", {{"a", "x", 1, 1.0}});
    auto q = open("SELECT name, code, n FROM T");
    int nc = -1, nr = -1;
    frame->WriteRecords(2, 4, nc, nr, *q);
    EXPECT_EQ(nc, 5);
    EXPECT_EQ(nr, 4);
    EXPECT_EQ(s->GetCellText(4, 4, 0), "1");
}

TEST_F(FrameCellTest, MoreThanTenThousandRowsContinueOnANewSheet)
{
    db->execute("CREATE TABLE N (v INTEGER)");
    // The recursive CTE inserts the values 1 to 10001, two more records than rows 1 to 9999 of a
    // page capped at 10000 rows can hold.
    db->execute("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10001) "
                "INSERT INTO N SELECT i FROM c");
    s->InsertSheet(1, 1); // a page after the target stays after the output
    s->RenameSheet(1, "后页");
    s->SetCurSheet(0);
    s->SetCellText(1, 2, 0, "尾", false, false);
    auto q = open("SELECT v FROM N ORDER BY v");
    int nc = 0, nr = 0;
    frame->WriteRecords(1, 1, nc, nr, *q);
    // The overflow page is inserted directly after the target page, so the existing page "后页"
    // moves from index 1 to 2.
    ASSERT_EQ(s->GetSheetCount(), 3);
    EXPECT_EQ(s->GetSheetLabel(2), "后页");
    EXPECT_EQ(s->GetRowCount(0), 10000);
    EXPECT_EQ(s->GetCellText(1, 1, 0), "1");
    EXPECT_EQ(s->GetCellText(1, 9999, 0), "9999");
    // Records 10000 and 10001 continue at rows 0 and 1 of the new page, and the current page goes
    // back to 0 afterwards.
    EXPECT_EQ(s->GetCellText(1, 0, 1), "10000");
    EXPECT_EQ(s->GetCellText(1, 1, 1), "10001");
    // The template's tail follows the last record.
    EXPECT_EQ(s->GetCellText(1, 2, 1), "尾");
    EXPECT_EQ(s->GetCurSheet(), 0);
}

TEST_F(FrameCellTest, RunsOfTheSecondResultSetAreMerged)
{
    makeTable("T", {{"A", "X", 1, 0}, {"A", "X", 1, 0}, {"B", "X", 1, 0}, {"b", "X", 1, 0},
                    {"C", "Y", 1, 0}});
    // The merge property comes from a second result set, one row whose qorsc_MergeProperty text
    // holds key=value lines separated by CR LF.
    auto q = open("SELECT name, code FROM T ORDER BY id; "
                  "SELECT 'PriMergeField=name' || char(13) || char(10) || 'Mergefield1=code' "
                  "AS qorsc_MergeProperty");
    int nc = 0, nr = 0;
    frame->WriteRecords(1, 1, nc, nr, *q);
    // Rows hold A, A, B, b, C: "B" and "b" form one run, so the primary field merges rows 1-2 and
    // 3-4, and the C at row 5 stays single.
    EXPECT_EQ(merged(1, 1), QRect(QPoint(1, 1), QPoint(1, 2)));
    EXPECT_EQ(merged(1, 3), QRect(QPoint(1, 3), QPoint(1, 4)));
    EXPECT_EQ(merged(1, 5), QRect(QPoint(1, 5), QPoint(1, 5)));
    // The further field is cut where the primary run ends.
    EXPECT_EQ(merged(2, 1), QRect(QPoint(2, 1), QPoint(2, 2)));
    EXPECT_EQ(merged(2, 3), QRect(QPoint(2, 3), QPoint(2, 4)));
}

// Further-field groups by primary and further values (rows 1 to 4).
TEST_F(FrameCellTest, FurtherFieldGroupsFollowThePrimaryRunLengths)
{
    // Each case gives the primary and further values of rows 1 to 4 and the merge ranges expected
    // in column 2.
    struct Case { QStringList pri, further; QList<QRect> expected; };
    // In the second case the primary run changes between rows 3 and 4, yet the further value Y
    // still merges rows 3 and 4.
    const QList<Case> cases = {
        {{"A", "A", "B", "B"}, {"X", "X", "X", "X"},
         {QRect(QPoint(2, 1), QPoint(2, 2)), QRect(QPoint(2, 3), QPoint(2, 4))}},
        {{"A", "A", "A", "B"}, {"X", "X", "Y", "Y"},
         {QRect(QPoint(2, 1), QPoint(2, 2)), QRect(QPoint(2, 3), QPoint(2, 4))}},
    };
    int t = 0;
    for (const Case &c : cases) {
        // Each case needs its own table because all of them share the one database.
        const QString table = QStringLiteral("M%1").arg(++t);
        QList<QVariantList> rows;
        for (int i = 0; i < 4; ++i)
            rows.append({c.pri[i], c.further[i], 0, 0});
        makeTable(table, rows);
        // A fresh frame per case keeps the merges of one case from showing in the next; s is
        // fetched again since the old sheet goes with the old frame.
        frame = std::make_unique<TFrameCell>();
        s = frame->Sheet();
        auto q = open(QStringLiteral("SELECT name, code FROM %1 ORDER BY id; "
                                     "SELECT 'PriMergeField=name' || char(10) || 'Mergefield1=code' "
                                     "AS qorsc_MergeProperty").arg(table));
        int nc = 0, nr = 0;
        frame->WriteRecords(1, 1, nc, nr, *q);
        for (const QRect &r : c.expected)
            EXPECT_EQ(merged(r.left(), r.top()), r) << t;
    }
}

// Two equal rows are not merged when no second result set gives a merge property.
TEST_F(FrameCellTest, WithoutASecondResultSetNothingIsMerged)
{
    makeTable("T", {{"A", "X", 1, 0}, {"A", "X", 1, 0}});
    auto q = open("SELECT name FROM T");
    int nc = 0, nr = 0;
    frame->WriteRecords(1, 1, nc, nr, *q);
    EXPECT_EQ(merged(1, 1), QRect(QPoint(1, 1), QPoint(1, 1)));
}

TEST_F(FrameCellTest, LayoutColumnSetsFontHeightAndUnions)
{
    makeTable("T", {{"A", "x", 1, 0}, {"A", "y", 2, 0}});
    // The first record sets font size 14, style 2 and row height 30; the second record gives only
    // Union_name=1, which merges the name cells of rows 1 and 2.
    auto q = open("SELECT CASE id WHEN 1 THEN 'RowFontSize=14' || char(10) || 'RowFontStyle=2' || "
                  "char(10) || 'RowHeight=30' ELSE 'Union_name=1' END AS qorsc_layout, name, code "
                  "FROM T ORDER BY id");
    int nc = 0, nr = 0;
    frame->WriteRecords(1, 1, nc, nr, *q);
    // The layout column takes no cell.
    EXPECT_EQ(s->GetCellText(1, 1, 0), "A");
    EXPECT_EQ(s->GetCellText(2, 2, 0), "y");
    // Keys missing in the second record keep the first record's values.
    for (int row = 1; row <= 2; ++row) {
        TCellInfo info;
        s->ReadCellInfo(0, 2, row, CellInfoAttr::FontStyle | CellInfoAttr::FontSize, info);
        EXPECT_EQ(info.FontStyle, 2);
        EXPECT_EQ(info.FontSize.toDouble(), 14.0);
        EXPECT_EQ(s->GetRowHeight(row, 0), 30);
    }
    EXPECT_EQ(merged(1, 2), QRect(QPoint(1, 1), QPoint(1, 2)));
}

// A layout key that needs an integer, given text that is not one, raises EConvertError.
TEST_F(FrameCellTest, BadLayoutIntegerRaises)
{
    makeTable("T", {{"A", "x", 1, 0}});
    auto q = open("SELECT 'RowHeight=abc' AS qorsc_layout, name FROM T");
    int nc = 0, nr = 0;
    EXPECT_THROW(frame->WriteRecords(1, 1, nc, nr, *q), EConvertError);
}

// ---------------------------------------------------------------------------
// Block renderer

class BlockRendererTest : public FrameCellTest
{
protected:
    void SetUp() override
    {
        FrameCellTest::SetUp();
        // Nine columns leave room for the bands of blocks. Template page 1 holds the 2 x 2
        // statistics block at (1, 1), with #field# marks, and a one-row forced block at (1, 5).
        s->SetColCount(0, 9);
        // Page 1: the statistics block (2 x 2 at (1, 1)) and the forced block
        // template (one row at (1, 5), width 1 + 1).
        s->InsertSheet(1, 1);
        s->SetCurSheet(1);
        s->SetCellText(1, 1, 1, "Total #name#", false, false);
        s->SetCellText(2, 1, 1, "#code#", false, false);
        s->SetCellText(1, 2, 1, "n=#N#", false, false);
        s->SetCellText(1, 5, 1, "组", false, false);
        s->SetCurSheet(0);
        makeTable("T", {{"aa", "g1", 1, 0}, {"bb", "g1", 2, 0}, {"cc", "g1", 3, 0},
                        {"dd", "g1", 4, 0}, {"ee", "g2", 5, 0}});
        makeTable("G", {{"组一", "g1", 0, 0}, {"组二", "g2", 0, 0}});
    }

    // Builds the QORSC_Sta key list for the block at page 1 and (1, 1), 2 x 2, with areaCount
    // blocks asked for per band.
    QString sta(int areaCount)
    {
        return QStringLiteral("'Sta_Page=1' || char(10) || 'Sta_StartRow=1' || char(10) || "
                              "'Sta_StartCol=1' || char(10) || 'Sta_TotalRowCount=2' || char(10) || "
                              "'Sta_TotalColCount=2' || char(10) || 'Sta_RowAreaCount=%1'")
            .arg(areaCount);
    }
};

TEST_F(BlockRendererTest, BlocksFillBandsAndBreaksStartNewOnes)
{
    // The forced block lists the group's name from the secondary statement.
    const QString force = "'Sta_ForceReturn=code' || char(10) || 'Sta_ForceData=SELECT name FROM G "
                          "WHERE code = ''' || code || '''' || char(10) || 'Sta_ForceRefPage=1' || "
                          "char(10) || 'Sta_ForceRefstartRow=5' || char(10) || 'Sta_ForceRefstartCol=1' || "
                          "char(10) || 'Sta_ForceRefTotalColCount=1'";
    auto q = open(QStringLiteral("SELECT %1 AS QORSC_Sta, %2 AS QORSC_Sta_Force, name, code, n "
                                 "FROM T ORDER BY id").arg(sta(3), force));
    int nc = -1, nr = -1;
    // ShowDataSet returns 0 here, and nr is the row after the last block (rows 7 and 8 hold ee, so
    // 9).
    const int result = frame->ShowDataSet(1, 1, nc, nr, *q);
    EXPECT_EQ(result, 0);
    // Marks are replaced in the upper-cased template text, values as they are.
    // Row 1: the forced block of group g1; rows 2-3: blocks aa, bb, cc side
    // by side; rows 4-5: dd (band full); row 6: forced g2; rows 7-8: ee.
    EXPECT_EQ(s->GetCellText(1, 1, 0), "组一");
    EXPECT_EQ(s->GetCellText(1, 2, 0), "TOTAL aa");
    EXPECT_EQ(s->GetCellText(2, 2, 0), "g1");
    EXPECT_EQ(s->GetCellText(1, 3, 0), "N=1");
    EXPECT_EQ(s->GetCellText(3, 2, 0), "TOTAL bb");
    EXPECT_EQ(s->GetCellText(5, 2, 0), "TOTAL cc");
    EXPECT_EQ(s->GetCellText(1, 4, 0), "TOTAL dd");
    EXPECT_EQ(s->GetCellText(3, 4, 0), "");
    EXPECT_EQ(s->GetCellText(1, 6, 0), "组二");
    EXPECT_EQ(s->GetCellText(1, 7, 0), "TOTAL ee");
    EXPECT_EQ(s->GetCellText(1, 8, 0), "N=5");
    EXPECT_EQ(nc, 0);
    EXPECT_EQ(nr, 9);
    // The spare rows are gone again: the original 10 rows plus rows 2 to 8.
    EXPECT_EQ(s->GetRowCount(0), 10 + 7);
}

TEST_F(BlockRendererTest, ForcedBeforeBlocksCloseEachGroupFromItsLastRecord)
{
    // The block after a group counts the group's records; the break value
    // comes from the forced column, which has no statement of its own.
    const QString before = "'Sta_ForceBefData=SELECT count(*) FROM T WHERE code = ''' || code || "
                           "'''' || char(10) || 'Sta_ForceBefRefPage=1' || char(10) || "
                           "'Sta_ForceBefRefstartRow=5' || char(10) || 'Sta_ForceBefRefstartCol=1' || "
                           "char(10) || 'Sta_ForceBefRefTotalColCount=1'";
    // The forced column gives only the break field, code; the before block runs a count per group
    // and is written when the group ends.
    auto q = open(QStringLiteral("SELECT %1 AS QORSC_Sta, 'Sta_ForceReturn=code' AS QORSC_Sta_Force, "
                                 "%2 AS QORSC_Sta_ForceBefore, name, code, n FROM T ORDER BY id")
                      .arg(sta(3), before));
    int nc = 0, nr = 0;
    frame->ShowDataSet(1, 1, nc, nr, *q);
    // Rows 1-2: aa bb cc; rows 3-4: dd; a band-high gap, then row 5: the
    // count of g1; rows 6-7 left free; row 8: the same owned result written
    // again as the forced block of g2 (its statement is empty); rows 9-10:
    // ee; and the count of g2 after the last record.
    EXPECT_EQ(s->GetCellText(5, 1, 0), "TOTAL cc");
    EXPECT_EQ(s->GetCellText(1, 3, 0), "TOTAL dd");
    // Group g1 has four records, so its count, 4, is written at row 5, after the two bands of g1
    // and a band-high gap.
    EXPECT_EQ(s->GetCellText(1, 5, 0), "4");
    EXPECT_EQ(s->GetCellText(1, 8, 0), "4");
    EXPECT_EQ(s->GetCellText(1, 9, 0), "TOTAL ee");
    EXPECT_EQ(s->GetCellText(1, 11, 0), "1");
    // The count 1 for g2 at row 11 follows the last record, and nr is the row after it.
    EXPECT_EQ(nr, 12);
    EXPECT_EQ(nc, 0);
}

TEST_F(BlockRendererTest, BandWidthIsCutToTheSheet)
{
    // 9 columns: (9 - 1) / 2 = 4 blocks fit although 5 are asked for.
    auto q = open(QStringLiteral("SELECT %1 AS QORSC_Sta, name, code, n FROM T ORDER BY id").arg(sta(5)));
    TSpecialQuery sq(*q, *s);
    EXPECT_EQ(sq.Sta_RowAreaCount, 4);
    // Without a QORSC_Sta_Force column, the forced page is 0 and the forced statement is empty.
    EXPECT_EQ(sq.Sta_ForceRefPage, 0);
    EXPECT_TRUE(sq.GetForceSQL().isEmpty());
    int nc = 0, nr = 0;
    frame->ShowDataSet(1, 1, nc, nr, *q);
    EXPECT_EQ(s->GetCellText(7, 1, 0), "TOTAL dd");
    EXPECT_EQ(s->GetCellText(1, 3, 0), "TOTAL ee");
    EXPECT_EQ(nr, 5);
}

TEST_F(BlockRendererTest, ABlockOfNoWidthGivesNoBlocksPerBandInsteadOfADivisionByZero)
{
    auto q = open("SELECT 'Sta_Page=1' || char(10) || 'Sta_StartRow=1' || char(10) || 'Sta_StartCol=20' || "
                  "char(10) || 'Sta_TotalRowCount=1' || char(10) || 'Sta_TotalColCount=0' || char(10) || "
                  "'Sta_RowAreaCount=3' AS QORSC_Sta, name FROM T");
    TSpecialQuery sq(*q, *s);
    // A block width of 0 gives 0 blocks per band.
    EXPECT_EQ(sq.Sta_RowAreaCount, 0);
}

TEST_F(BlockRendererTest, MissingStatisticsKeyRaises)
{
    // A Sta list with only Sta_Page is missing the other keys, and ShowDataSet raises
    // EConvertError.
    auto q = open("SELECT 'Sta_Page=1' AS QORSC_Sta, name FROM T");
    int nc = 0, nr = 0;
    EXPECT_THROW(frame->ShowDataSet(1, 1, nc, nr, *q), EConvertError);
}

TEST_F(BlockRendererTest, PictureFieldsTakeTheFirstFileInNameOrder)
{
    QDir(dir.path()).mkdir("pics");
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(dir.filePath("pics/aa.bmp"), "BMP"));
    ASSERT_TRUE(img.save(dir.filePath("pics/aab.jpg"), "JPG"));
    // Puts a picture mark in the second column of the block on template page 1, so each block's
    // picture lands in column 2 of its own block.
    s->SetCellText(2, 2, 1, "#name#", false, false);
    const QString image = QStringLiteral("'ImageDisplayInCell=1' || char(10) || 'ImageField=name' || "
                                         "char(10) || 'ImagePath_name=%1' || char(10) || "
                                         "'Image_NoneText_name=无照片'").arg(dir.filePath("pics"));
    auto q = open(QStringLiteral("SELECT %1 AS QORSC_Sta, %2 AS QORSC_Image, name, code, n FROM T "
                                 "ORDER BY id").arg(sta(4), image));
    TSpecialQuery sq(*q, *s);
    // For "aa" both aa.bmp and aab.jpg exist and aa.bmp is returned; "zz" matches no file and
    // gives an empty path.
    EXPECT_EQ(sq.FindImageFile("name", "aa"), dir.filePath("pics/aa.bmp"));
    EXPECT_TRUE(sq.FindImageFile("name", "zz").isEmpty());
    int nc = 0, nr = 0;
    frame->ShowDataSet(1, 1, nc, nr, *q);
    // Block aa at column 1 gets the image in place of its text; block bb at column 3 has no file,
    // so cell (4, 2) shows the none text.
    EXPECT_GE(s->GetCellImage(2, 2, 0), 0);
    EXPECT_EQ(s->GetCellText(2, 2, 0), "");
    EXPECT_LT(s->GetCellImage(4, 2, 0), 0);
    EXPECT_EQ(s->GetCellText(4, 2, 0), "无照片");
}

// The prefix counts in any letter case, but qorsc_sta is not a special column despite it.
TEST(SpecialColumns, NamesWithoutCase)
{
    EXPECT_TRUE(IsSpecialColumn("QORSC_LAYOUT"));
    EXPECT_TRUE(IsSpecialColumn("qorsc_return"));
    EXPECT_TRUE(IsSpecialColumn("Qorsc_Sdfsadf"));
    EXPECT_FALSE(IsSpecialColumn("qorsc_sta"));
}

} // namespace
