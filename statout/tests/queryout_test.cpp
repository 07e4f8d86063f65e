// Tests of the query-out engine: records into template rows, headers and
// footers.

#include "statout_fixture.h"

#include "statout/mediafile.h"
#include "statout/namevaluelist.h"
#include "statout/queryout.h"

#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"

#include <QCoreApplication>
#include <QImage>

namespace {

// Each test starts from an 8-by-12 sheet with a header on row 4 and a footer on row 6. Template
// row 5 lies between them, so checking the footer shows where rows were inserted.
class QueryOutTest : public StatoutFixture
{
protected:
    void SetUp() override
    {
        StatoutFixture::SetUp();
        control = std::make_unique<TCell5Control>();
        s = control->Sheet;
        s->SetColCount(0, 8);
        s->SetRowCount(0, 12);
        // A header above the template row, a footer below it.
        s->SetCellText(1, 4, 0, "表头", false, false);
        s->SetCellText(1, 6, 0, "表尾", false, false);
    }

    // Opens a query on the fixture's connection. Tag and RecordsPerPage change how
    // OutputQueryToSheet writes the records; rpp defaults to -1, and only the paging test passes a
    // page size.
    std::unique_ptr<TQueryOutObj> query(const QString &sql, int tag = 0, int rpp = -1)
    {
        auto q = std::make_unique<TQueryOutObj>(db.get());
        q->SQL = sql;
        q->Tag = tag;
        q->RecordsPerPage = rpp;
        q->Open();
        return q;
    }

    // Returns the range covering a cell. An unmerged cell comes back as a one-cell rectangle.
    QRect merged(int col, int row) { return mergedRange(*s, col, row); }

    // control owns the sheet, and s points into it, so s is valid only while control lives.
    std::unique_ptr<TCell5Control> control;
    TCellSheet *s = nullptr;
};

// Uses the base fixture because this test needs no sheet.
TEST_F(StatoutFixture, QueryRaisesWithoutConnectionAndClosesOnAFailedStatement)
{
    TAdoQuery none;
    none.SQL = QStringLiteral("SELECT 1");
    try {
        none.Open();
        FAIL() << "no error without a connection";
    } catch (const ado::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("查询没有数据库连接"));
    }

    makeTable(QStringLiteral("T"), {{QStringLiteral("a"), QStringLiteral("1"), 1, 1.5}});
    auto q = open(QStringLiteral("SELECT name FROM T"));
    ASSERT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 1);
    EXPECT_FALSE(q->Data().isReadOnly());
    // After a failed statement the query is inactive and has no rows and no next recordset, so
    // nothing from the earlier open remains.
    q->SQL = QStringLiteral("SELECT nothing FROM missing");
    EXPECT_THROW(q->Open(), ado::Error);
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->RecordCount(), 0);
    EXPECT_FALSE(q->NextRecordset().isOpen());
}

TEST_F(QueryOutTest, RowsAreMadeForEveryRecordAndNumbersStayNumbers)
{
    db->execute("CREATE TABLE N (name varchar(10), v INTEGER, x FLOAT)");
    for (int i = 1; i <= 10; ++i)
        db->execute("INSERT INTO N VALUES (?, ?, ?)", {QStringLiteral("n%1").arg(i), i, i / 2.0});
    auto q = query("SELECT name, v, x FROM N ORDER BY v");
    // Ten records starting at template row 5 fill rows 5 to 14. That adds nine rows and moves the
    // footer from row 6 to row 15.
    OutputQueryToSheet(s, 1, 5, q.get(), 0, true);
    EXPECT_EQ(s->GetRowCount(0), 12 + 9);
    EXPECT_EQ(s->GetSheetCount(), 1);
    EXPECT_EQ(s->GetCellText(1, 5, 0), "n1");
    EXPECT_EQ(s->GetCellText(1, 14, 0), "n10");
    // GetCellType and GetCellNote take the sheet first, unlike GetCellText. Column 2 holds v as a
    // number, and x of the tenth record is 10/2 = 5.0.
    EXPECT_EQ(s->GetCellType(0, 2, 14), 2);
    EXPECT_EQ(s->GetCellDouble(3, 14, 0), 5.0);
    EXPECT_EQ(s->GetCellNote(0, 2, 5), "v");
    EXPECT_EQ(s->GetCellText(1, 4, 0), "表头");
    EXPECT_EQ(s->GetCellText(1, 15, 0), "表尾");
}

TEST_F(QueryOutTest, ZeroIntegersKeepTheTemplateUnderTagOne)
{
    db->execute("CREATE TABLE N (v INTEGER, t varchar(5))");
    // Under tag 1 the record with v = 0 leaves row 5's template text in place with hide-zero set,
    // while the record with 5 is written to row 6.
    db->execute("INSERT INTO N VALUES (0, '0'), (5, 'a')");
    s->SetCellText(1, 5, 0, "模板", false, false);
    auto q = query("SELECT v, t FROM N ORDER BY v", 1);
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    EXPECT_EQ(s->GetCellText(1, 5, 0), "模板");
    EXPECT_EQ(s->GetCellHideZero(1, 5, 0), 1);
    EXPECT_EQ(s->GetCellDouble(1, 6, 0), 5.0);
    EXPECT_EQ(s->GetCellText(2, 5, 0), "");
    EXPECT_EQ(s->GetCellNote(0, 1, 5), "");
}

TEST_F(QueryOutTest, RepeatedValuesBecomeOneBlankMergedCell)
{
    db->execute("CREATE TABLE N (id INTEGER, g varchar(5))");
    db->execute("INSERT INTO N VALUES (1, 'A'), (2, 'A'), (3, 'A'), (4, 'B')");
    s->SetRowCount(0, 20);
    // Records one to three repeat 'A'. Row 10 keeps the text alone, rows 11 and 12 become one
    // blank merged cell, and 'B' follows on row 13.
    auto q = query("SELECT 'UnRepeatField=g' AS qorsc_layout, g FROM N ORDER BY id");
    OutputQueryToSheet(s, 1, 10, q.get(), 0, false);
    // The layout column takes no cell: g goes to the start column.
    EXPECT_EQ(s->GetCellText(1, 10, 0), "A");
    EXPECT_EQ(merged(1, 10), QRect(QPoint(1, 10), QPoint(1, 10)));
    EXPECT_EQ(merged(1, 11), QRect(QPoint(1, 11), QPoint(1, 12)));
    EXPECT_EQ(s->GetCellText(1, 11, 0), "");
    EXPECT_EQ(s->GetCellText(1, 13, 0), "B");
}

TEST_F(QueryOutTest, TemplateRowWithMergesAndFormulasIsRepeatedWithinTheArea)
{
    db->execute("CREATE TABLE N (id INTEGER, a varchar(5), v INTEGER)");
    db->execute("INSERT INTO N VALUES (1, 'p', 10), (2, 'q', 20), (3, 'r', 30)");
    // The template row merges columns 5 and 6 and has a formula in column 3. Each copy shifts the
    // formula's row reference, so row 6 holds B6*2, which is 2 times v: 20, 40 and 60.
    s->MergeRange(5, 5, 6, 5);
    s->SetCellText(5, 5, 0, "合并", false, false);
    s->SetFormula(3, 5, 0, "B5*2");
    auto q = query("SELECT a, v, NULL AS f FROM N ORDER BY id");
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    for (int row = 5; row <= 7; ++row) {
        EXPECT_EQ(merged(5, row), QRect(QPoint(5, row), QPoint(6, row))) << row;
        EXPECT_EQ(s->GetCellText(5, row, 0), "合并");
        EXPECT_EQ(s->GetFormula(3, row, 0), QStringLiteral("B%1*2").arg(row));
        EXPECT_EQ(s->GetCellDouble(3, row, 0), 20.0 * (row - 4));
    }
    EXPECT_EQ(s->GetCellText(1, 8, 0), "表尾");
    // The footer row receives no copy of the template formula.
    EXPECT_TRUE(s->GetFormula(3, 8, 0).isEmpty());
}

TEST_F(QueryOutTest, PagesOfRecordsPerPageNeverTouchAFollowingSheet)
{
    db->execute("CREATE TABLE N (id INTEGER, a varchar(5))");
    for (int i = 1; i <= 6; ++i)
        db->execute("INSERT INTO N VALUES (?, ?)", {i, QStringLiteral("r%1").arg(i)});
    // Sheet 1 carries a marker cell at the same place as the template formula, to show that paging
    // leaves it alone.
    s->SetFormula(2, 5, 0, "\"x\"");
    s->InsertSheet(1, 1);
    s->RenameSheet(1, "其他");
    s->SetCellText(2, 5, 1, "别动", false, false);
    s->SetCurSheet(0);
    // Three records per page make two pages from six records. Page two is inserted as a new sheet
    // after sheet 0, which pushes the old sheet 1 to index 2.
    auto q = query("SELECT a, '' AS f FROM N ORDER BY id", 0, 3);
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    // Two pages of three: sheet 0 and a new sheet 1; the old sheet 1 follows.
    ASSERT_EQ(s->GetSheetCount(), 3);
    EXPECT_EQ(s->GetSheetLabel(2), "其他");
    EXPECT_EQ(s->GetCellText(1, 7, 0), "r3");
    EXPECT_EQ(s->GetCellText(1, 5, 1), "r4");
    EXPECT_EQ(s->GetCellText(1, 7, 1), "r6");
    EXPECT_EQ(s->GetCellText(1, 8, 1), "表尾");
    EXPECT_EQ(s->GetFormula(2, 7, 1), "\"x\"");
    EXPECT_EQ(s->GetCellText(2, 5, 2), "别动");
    EXPECT_TRUE(s->GetFormula(2, 5, 2).isEmpty());
}

TEST_F(QueryOutTest, LayoutColumnStylesRowsAndCells)
{
    db->execute("CREATE TABLE N (id INTEGER, a varchar(5), b varchar(5))");
    db->execute("INSERT INTO N VALUES (1, 'p', 'q'), (2, NULL, NULL)");
    s->SetRowHeight(5, 0, 25, 1);
    // Layout settings are separated by char(10). Record 1 sets font style, row height, the
    // background of column b and a special row height; record 2 has null a and b.
    auto q = query("SELECT CASE id WHEN 1 THEN 'RowFontStyle=5' || char(10) || 'RowHeight=40' || "
                   "char(10) || 'CellBKColor_b=255' || char(10) || 'SpecialRowHeight=9' ELSE "
                   "'RowFontSize=12' END AS qorsc_layout, a, b FROM N ORDER BY id");
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    TCellInfo info;
    s->ReadCellInfo(0, 2, 5, CellInfoAttr::FontStyle, info);
    EXPECT_EQ(info.FontStyle, 10);
    EXPECT_EQ(s->GetCellBackColor(2, 5, 0), s->GetColorIndex(255));
    // The template row's height prevails over RowHeight; an all-empty
    // record gets SpecialRowHeight.
    EXPECT_EQ(s->GetRowHeight(5, 0), 25);
    EXPECT_EQ(s->GetRowHeight(6, 0), 9);
}

TEST_F(QueryOutTest, ABadLayoutValueLeavesTheSheetAsItWas)
{
    db->execute("CREATE TABLE N (id INTEGER, a varchar(5))");
    db->execute("INSERT INTO N VALUES (1, 'p'), (2, 'q')");
    auto q = query("SELECT CASE id WHEN 1 THEN 'RowHeight=20' ELSE 'RowHeight=x' END AS qorsc_layout, "
                   "a FROM N ORDER BY id");
    // Record 2's height "x" is not a number. Even record 1's valid layout leaves no trace: no rows
    // are added and the footer stays on row 6.
    EXPECT_THROW(OutputQueryToSheet(s, 1, 5, q.get(), 0, false), EConvertError);
    EXPECT_EQ(s->GetRowCount(0), 12);
    EXPECT_EQ(s->GetCellText(1, 5, 0), "");
    EXPECT_EQ(s->GetCellText(1, 6, 0), "表尾");
}

TEST_F(QueryOutTest, JetResultsAreNeverMerged)
{
    db->execute("CREATE TABLE N (id INTEGER, g varchar(5))");
    db->execute("INSERT INTO N VALUES (1, 'A'), (2, 'A')");
    // The second statement returns a merge property for g, yet the two 'A' values stay unmerged on
    // this connection.
    auto q = query("SELECT g FROM N; SELECT 'PriMergeField=g' AS qorsc_MergeProperty");
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    EXPECT_EQ(merged(1, 5), QRect(QPoint(1, 5), QPoint(1, 5)));
}

TEST_F(QueryOutTest, MissingFormatRegionIsReported)
{
    db->execute("CREATE TABLE N (a varchar(5))");
    db->execute("INSERT INTO N VALUES ('p')");
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    prompter.expectMessage(ui::Button::Ok, "必须设置格式区域！");
    auto q = query("SELECT a FROM N");
    // With a format region required but none set, an information message appears and the record is
    // still written to row 5.
    q->UseFormatRegion = true;
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().first().caption, "信息");
    EXPECT_EQ(s->GetCellText(1, 5, 0), "p");
}

// ---------------------------------------------------------------------------
// Media library

class MediaTest : public QueryOutTest
{
protected:
    void SetUp() override
    {
        QueryOutTest::SetUp();
        // Program paths, including the media settings file used below, resolve under the sarnet
        // folder beside the test executable.
        paths::setProgramDir(QCoreApplication::applicationDirPath() + "/sarnet");
    }
    void TearDown() override { paths::setProgramDir(QString()); }
};

TEST_F(MediaTest, PicturesArePlacedOnlyForExistingFiles)
{
    // A real bitmap makes record 1's path exist; record 2 names a file that does not exist.
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const QString file = dir.filePath("p1.bmp");
    ASSERT_TRUE(img.save(file, "BMP"));
    db->execute("CREATE TABLE N (id INTEGER, path varchar(200), pic varchar(5))");
    db->execute("INSERT INTO N VALUES (1, ?, 'x'), (2, ?, 'y')", {file, dir.filePath("none.bmp")});
    auto q = query("SELECT id, path, pic FROM N ORDER BY id");
    // Column 3 gets a picture only for the existing file. A negative image index means no picture.
    q->ImageFieldName = "pic";
    OutputQueryToSheet(s, 1, 5, q.get(), 0, false);
    EXPECT_GE(s->GetCellImage(3, 5, 0), 0);
    EXPECT_LT(s->GetCellImage(3, 6, 0), 0);
    // The image field's own value is not written.
    EXPECT_EQ(s->GetCellText(3, 5, 0), "");
}

TEST_F(MediaTest, AMissingLibraryLeavesTheNameAsItWas)
{
    QString name = "unchanged";
    // A library that is not found leaves name unchanged, and so does a name reaching outside with
    // "../".
    GetMediaFilePath("a.ini", "path=/x", "图像", name, "NoSuchLibrary.dll");
    EXPECT_EQ(name, "unchanged");
    GetMediaFilePath("a.ini", "path=/x", "图像", name, "../evil");
    EXPECT_EQ(name, "unchanged");
    QString found;
    // The library answers only for the kind "图像" and a path containing the media settings file
    // name. It returns the value after "path=" followed by ",tail".
    GetMediaFilePath(paths::programPath("system\\WRPT\\媒体输出.ini"), "id=1,path=/p.jpg", "图像", found);
    EXPECT_EQ(found, "/p.jpg,tail");
}

} // namespace
