// The grid frame and its utilities over a real recordset, driven as a user
// drives them (offscreen).

#include "previewfixture.h"
#include "testsupport.h"

#include "ado/persist.h"
#include "preview/cellcondition.h"
#include "preview/dataset.h"
#include "preview/findform.h"
#include "preview/formdataview.h"
#include "preview/framedbgrideh.h"
#include "preview/gridutils.h"

#include "text/delphinum.h"
#include "text/paths.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <random>

using namespace preview;

namespace {

// Fixture that shows a frame over A01 (id, A0101, A0105, A0107, A0108). Record 1 has A0101 中文大学
// and record 3 has NULL in A0107.
class Grid : public PreviewFixture
{
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        frame = std::make_unique<TFrameDBGridEh>();
        // A fixed size, together with show() and processEvents() below, gives the header real
        // section positions, which the mouse-click tests use.
        frame->resize(700, 300);
        // The frame owns the dataset through its QObject parent, so only the frame needs to be
        // reset.
        ds = new DataSet(frame.get());
        ds->open(&db, QStringLiteral("select id, A0101, A0105, A0107, A0108 from A01 order by id"));
        grid()->setDataSet(ds);
        frame->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        frame.reset();
        // Several tests point the program folder at the temporary folder, so it is cleared after
        // each test.
        paths::setProgramDir(QString());
        PreviewFixture::TearDown();
    }
    DBGridEh *grid() { return frame->DBGridData; }
    QModelIndex cell(int row, int column) { return grid()->model()->index(row, column); }
    // Selects the block of model cells from (r0, c0) to (r1, c1) inclusive, replacing any earlier
    // selection.
    void selectRect(int r0, int c0, int r1, int c1)
    {
        grid()->selectionModel()->select(QItemSelection(cell(r0, c0), cell(r1, c1)), QItemSelectionModel::ClearAndSelect);
    }
    std::unique_ptr<TFrameDBGridEh> frame;
    DataSet *ds = nullptr;
};

} // namespace

TEST_F(Grid, ModelReadsTheRecordsetInItsOrder)
{
    EXPECT_EQ(grid()->model()->rowCount(), 3);
    EXPECT_EQ(grid()->model()->data(cell(0, 1)).toString(), QStringLiteral("中文大学"));
    EXPECT_EQ(grid()->model()->data(cell(0, 4)).toString(), QStringLiteral("1500.5"));
    // A NULL value is shown as an empty string, not "0".
    EXPECT_EQ(grid()->model()->data(cell(2, 3)).toString(), QString());   // NULL
    // Numeric columns are right-aligned.
    EXPECT_EQ(grid()->model()->data(cell(0, 3), Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
    // Moving in the grid moves the recordset; moving the recordset moves the grid.
    grid()->setCurrentIndex(cell(2, 1));
    // Row 2 of the model is record 3 because recNo counts from 1.
    EXPECT_EQ(ds->rs().recNo(), 3);
    ds->rs().first();
    // Moving the recordset directly does not update the grid until the dataset is notified.
    ds->notifyCurrentChanged();
    EXPECT_EQ(grid()->currentIndex().row(), 0);
    // Enter moves to the next record.
    QTest::keyClick(grid(), Qt::Key_Return);
    EXPECT_EQ(ds->rs().recNo(), 2);
}

TEST(DisplayText, NumbersReadAsFloatToStrWritesThem)
{
    // A fixed seed keeps the 20,000 draws the same on every run.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-8, 18);
    for (int i = 0; i < 20000; ++i) {
        // Values range over magnitudes from 1e-8 to about 1e19. Each is checked as drawn, rounded
        // to two decimals, and truncated.
        const double v = mantissa(random) * std::pow(10.0, exponent(random));
        const double rounded = std::round(v * 100) / 100;
        for (double x : {v, rounded, std::trunc(v)})
            ASSERT_EQ(DataSet::displayText(x, ado::DataType::Float), text::floatToStr(x)) << x;
    }
    // Edge values: zero, values on either side of 1e-4, fifteen-digit integers, and 0.1 + 0.2 with
    // its rounding error.
    for (double x : {0.0, 0.0001, 0.00009999, 1e15, 999999999999999.0, 0.1 + 0.2, 1.0 / 3, -2.5})
        EXPECT_EQ(DataSet::displayText(x, ado::DataType::Float), text::floatToStr(x)) << x;
}

// A filter-row comparison reads its value as one of the field's type; a
// value the type cannot hold is refused with the reason.
TEST(FilterRowCellTest, ComparesAsTheFieldsTypeDoes)
{
    using T = ado::DataType;
    // The cell value in the date cases is March 1, 2024.
    const QVariant march = ado::dateTime(QDate(2024, 3, 1));
    struct Case
    {
        T type;
        const char *text;
        QVariant value;
        bool holds;
    };
    // Read as value, then holds: a date in either dash or slash form compares by date, and 1500.5
    // compares above 1500. NULL is neither above 0 nor unequal to nothing, but "=null" matches it.
    // Text columns compare as text, so "10" is not above "2". Text comparison ignores case, and an
    // apostrophe is kept as part of the text.
    const Case cases[] = {
        {T::DateTime, ">2024-01-31", march, true},
        {T::DateTime, "<2024/01/31", march, false},
        {T::Float, ">1500", 1500.5, true},
        {T::Float, "<=1500.5", 1500.5, true},
        {T::Integer, ">0", QVariant(), false},            // an empty cell is not above 0
        {T::Integer, "=null", QVariant(), true},
        {T::Integer, "<>NULL", 5, true},
        {T::Boolean, "=1", true, true},
        {T::Unknown, ">2", 10, true},                     // a computed figure compares as a number
        {T::String, ">2", QStringLiteral("10"), false},   // a text column compares texts
        {T::String, "=abc", QStringLiteral("ABC"), true},
        {T::String, "=O'Brien", QStringLiteral("o'brien"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ado::FieldDef field;
        field.name = QStringLiteral("F");
        field.type = c.type;
        // A text that the field's type cannot read is refused while the test is built, not when it
        // is applied.
        const CellTest test = FilterRowCellTest(QString::fromUtf8(c.text), field);
        // The test receives both the raw value and its display text, the same pair the grid model
        // supplies.
        EXPECT_EQ(test(c.value, DataSet::displayText(c.value, c.type)), c.holds);
    }
    const struct
    {
        T type;
        const char *text;
        const char *reason;
    } refused[] = {
        {T::DateTime, "=abc", "这一列是日期，“abc”不是日期。"},
        {T::DateTime, ">2024-13-45", "这一列是日期，“2024-13-45”不是日期。"},
        {T::Boolean, "=是", "这一列是逻辑值"},
        {T::Currency, "<一百", "这一列是数字，“一百”不是数字。"},
    };
    // The reason is checked by its start only, because some reasons carry more text after the
    // prefix.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.text);
        ado::FieldDef field;
        field.type = c.type;
        try {
            FilterRowCellTest(QString::fromUtf8(c.text), field);
            ADD_FAILURE() << "accepted";
        } catch (const CellConditionError &e) {
            EXPECT_TRUE(e.reason.startsWith(QString::fromUtf8(c.reason))) << e.reason.toStdString();
        }
    }
}

TEST_F(Grid, SortByTitleClicksOneAndSeveralColumns)
{
    QHeaderView *h = grid()->horizontalHeader();
    // A click 5 pixels inside section 3 hits A0107's title, which sorts ascending on that field.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 5, 5));
    EXPECT_EQ(ds->rs().sort(), QStringLiteral("A0107"));
    // Record 3's NULL sorts first, so the largest value, 120, ends up in the last row.
    EXPECT_EQ(grid()->model()->data(cell(2, 3)).toString(), QStringLiteral("120"));
    // A second click turns it round; Ctrl adds a column.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 5, 5));
    // The descending form ends in "DESC " with a trailing space, and the next column is appended
    // after that space.
    EXPECT_EQ(ds->rs().sort(), QStringLiteral("A0107 DESC "));
    // Ctrl-click adds A0105 as a second sort column rather than replacing A0107.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(h->sectionViewportPosition(2) + 5, 5));
    EXPECT_EQ(ds->rs().sort(), QStringLiteral("A0107 DESC , A0105"));
    // Descending on A0107 puts 中文大学, with 120, first.
    EXPECT_EQ(grid()->model()->data(cell(0, 1)).toString(), QStringLiteral("中文大学"));
}

// A title click on a column of texts that differ only in the width of a
// letter (ａ typed by Chinese input, a) brings equal texts together, Chinese
// after letters; with many rows the sort runs on several threads.
TEST_F(Grid, TitleClickSortsFullWidthAndChineseTextsIntoOneOrder)
{
    // (i*7 + i/3) % 4 cycles through the four texts in a scattered order, so an unsorted result
    // would produce many runs.
    db.execute(QStringLiteral("CREATE TABLE W (id integer, name varchar(20))"));
    // The four texts in a scattered order: ax = ａx < a中 = ａ中.
    db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
                              "INSERT INTO W SELECT i, CASE (i * 7 + i / 3) % 4 WHEN 0 THEN 'ａx' WHEN 1 THEN 'ａ中' "
                              "WHEN 2 THEN 'ax' ELSE 'a中' END FROM n"));
    QHeaderView *h = grid()->horizontalHeader();
    // 8 rows is a small sort. 50,000 rows forces the multi-threaded path, and both must give the
    // same grouping.
    for (int rows : {8, 50000}) {
        ds->open(&db, QStringLiteral("select name, id from W where id < %1 order by id").arg(rows));
        // The old markers are cleared so the click starts a fresh single-column ascending sort
        // instead of reversing one.
        grid()->clearSortMarkers();
        QCoreApplication::processEvents();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(0) + 5, 5));
        ASSERT_EQ(ds->rs().sort(), QStringLiteral("name"));
        ASSERT_EQ(grid()->model()->rowCount(), rows);
        QStringList runs;
        for (int r = 0; r < rows; ++r) {
            // Only the last character of each text is kept. Exactly two runs, all x then all 中,
            // mean that full-width and half-width letters sort as equal.
            const QString text = grid()->model()->data(cell(r, 0)).toString().right(1);
            if (runs.isEmpty() || runs.last() != text)
                runs.append(text);
        }
        EXPECT_EQ(runs, (QStringList{QStringLiteral("x"), QStringLiteral("中")})) << rows << " rows";
    }
}

TEST_F(Grid, SortOnAMemoColumnIsRefused)
{
    db.execute(QStringLiteral("CREATE TABLE M (memo text, A0107 integer)"));
    db.execute(QStringLiteral("INSERT INTO M VALUES ('a', 1)"));
    ds->open(&db, QStringLiteral("select memo, A0107 from M"));
    ASSERT_EQ(ds->fieldType(0), ado::DataType::Memo);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("备注类型的信息项[memo]不允许作为排序指标出现！"));
    // A descending marker on A0107 is followed by one on the memo column. The memo marker is
    // dropped with a message, and the sort keeps only A0107.
    grid()->setSortMarkers({{1, true}, {0, false}});
    frame->DBGridDataSortMarkingChanged();
    EXPECT_EQ(grid()->sortMarkers().size(), 1);
    EXPECT_EQ(ds->rs().sort(), QStringLiteral("A0107 DESC "));
}

TEST_F(Grid, FilterByCellValuesJoinsConditions)
{
    // Filtering on A0105 = '1' leaves two records.
    grid()->setCurrentIndex(cell(0, 2));   // A0105 = '1'
    frame->FilterByValueClick();
    EXPECT_EQ(ds->recordCount(), 2);
    grid()->setCurrentIndex(cell(1, 1));   // A0101 of the second remaining row
    frame->FilterByValueClick();
    // The earlier condition is wrapped in parentheses and joined with "and". Double quotes inside
    // the value stay as they are within the single-quoted string.
    EXPECT_EQ(ds->rs().filter(), QStringLiteral("(A0105 = '1') and A0101 = 'ABC \"Co\"'"));
    EXPECT_EQ(ds->recordCount(), 1);
    frame->CancelFilterClick();
    EXPECT_EQ(ds->recordCount(), 3);
    // A null cell compares with null.
    grid()->setCurrentIndex(cell(2, 3));
    frame->FilterByValueClick();
    // A NULL cell gives "= null", which matches the one record whose A0107 is NULL.
    EXPECT_EQ(ds->rs().filter(), QStringLiteral("A0107 = null"));
    EXPECT_EQ(ds->recordCount(), 1);
}

TEST_F(Grid, FooterSumsSayWhenTheyCoverAFilteredResult)
{
    // Showing the footer enables the menu item for setting it up.
    frame->MenuGridDisplayFooterClick();
    EXPECT_TRUE(frame->action(QStringLiteral("设置合计行"))->isEnabled());
    // A0107 is summed, A0108 is counted, and column 1 gets static text. The quotes around 共计 are
    // stripped, while the bare pair '' stays as typed.
    applyFooterChoice(grid(), 3, QStringLiteral("合计"));
    applyFooterChoice(grid(), 4, QStringLiteral("计数"));
    applyFooterChoice(grid(), 1, QStringLiteral("'共计'"));
    applyFooterChoice(grid(), 2, QStringLiteral("''"));
    // Sum 150 = 120 from record 1 + 30 from record 2, with NULL left out. The count of 2 skips
    // record 3's NULL A0108.
    EXPECT_EQ(grid()->footerText(3), QStringLiteral("150"));
    EXPECT_EQ(grid()->footerText(4), QStringLiteral("2"));
    EXPECT_EQ(grid()->footerText(1), QStringLiteral("共计"));
    EXPECT_EQ(grid()->footerText(2), QStringLiteral("''"));
    // 信息项值 makes the footer follow the current record's value, here id 2 on row 1.
    applyFooterChoice(grid(), 0, QStringLiteral("信息项值"));
    grid()->setCurrentIndex(cell(1, 0));
    EXPECT_EQ(grid()->footerText(0), QStringLiteral("2"));
    grid()->setCurrentIndex(cell(0, 2));
    frame->FilterByValueClick();
    // After filtering on A0105 = '1', only record 1's 120 remains, and the footer shows a prefix
    // saying the sum covers a filtered result.
    EXPECT_EQ(grid()->footerText(3), QStringLiteral("(筛选) 120"));
    grab(frame.get(), QStringLiteral("dorvix_grid_footer.png"));
}

TEST_F(Grid, SumSelectionRoundsToFourDecimals)
{
    // A one-column result holding 1.23456 and NULL.
    ds->open(&db, QStringLiteral("select 1.23456 as v union all select NULL"));
    selectRect(0, 0, 1, 0);
    double sum = 0;
    EXPECT_TRUE(SumSelection(grid(), sum));
    // NULL adds nothing, and 1.23456 rounds to 1.2346 at four decimals.
    EXPECT_DOUBLE_EQ(sum, 1.2346);
    grid()->clearSelection();
    // With nothing selected the call returns false.
    EXPECT_FALSE(SumSelection(grid(), sum));
}

TEST_F(Grid, BestFitScansTheFirstRecords)
{
    // Only record 3 gets the long name, so scanning just the first two records misses it.
    db.execute(QStringLiteral("UPDATE A01 SET A0101 = 'a very very very long name of a unit' WHERE id = 3"));
    ds->requery();
    BestFitGridColumns(grid(), true, false, 2);
    const int twoRows = grid()->columnWidth(1);
    BestFitGridColumns(grid(), true, false, 10);   // only 3 records exist
    const int allRows = grid()->columnWidth(1);
    EXPECT_GT(allRows, twoRows);
    // 0 gives the same width as scanning past the three records.
    BestFitGridColumns(grid(), true, false, 0);
    EXPECT_EQ(grid()->columnWidth(1), allRows);
    // During an edit the command refuses.
    ds->rs().edit();
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据在编辑状态，无法进行自动排列。"));
    frame->MenuGridBestFitWidthClick();
    ds->rs().cancel();
}

TEST_F(Grid, CopyToTxtNumbersItsFiles)
{
    // The copies go into <program folder>/temp, so the program folder is pointed at the test
    // folder and temp is created there.
    paths::setProgramDir(dir.path());
    QDir(dir.path()).mkdir(QStringLiteral("temp"));
    selectRect(0, 1, 1, 2);
    // Each copy is handed to the desktop to open, numbered from 0 in order: tempCopy0, then
    // tempCopy1.
    prompter.expectShellOpen(true, QStringLiteral("tempCopy0.txt"));
    prompter.expectShellOpen(true, QStringLiteral("tempCopy1.txt"));
    const QString first = frame->CopyToTxtClick();
    const QString second = frame->CopyToTxtClick();
    EXPECT_EQ(first, dir.path() + QStringLiteral("/temp/tempCopy0.txt"));
    EXPECT_EQ(second, dir.path() + QStringLiteral("/temp/tempCopy1.txt"));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Rows 0 to 1 of columns 1 to 2 are written tab-separated, and each row ends in CRLF.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("中文大学\t1\r\n银行分行\t2\r\n"));
}

TEST_F(Grid, SaveToFileNeedsASelection)
{
    // With nothing selected, the frame asks for a selection and writes nothing.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("请选择要保存的数据区域。"));
    frame->SaveToFileClick();
    selectRect(0, 0, 2, 4);
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    prompter.expectSaveFile(file);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("文件保存成功。"));
    frame->SaveToFileClick();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Record 3 in CSV: embedded double quotes are doubled inside a quoted field, and NULLs are
    // written as empty fields.
    EXPECT_TRUE(text.contains(QStringLiteral("3,\"ABC \"\"Co\"\"\",1,,\r\n"))) << text.toStdString();
}

TEST_F(Grid, TitlesAndColumnLetters)
{
    // Column letters count in base 26 with no zero digit: 26 is Z, 27 is AA, 702 is ZZ, and 703 is
    // AAA. 0 gives an empty string.
    const struct { int n; const char *letters; } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"},
                                                            {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {0, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(ColumnLetters(c.n), QString::fromLatin1(c.letters)) << c.n;
    // Row 3, column 28: 28 is 26 + 2, which is AB, giving AB3.
    EXPECT_EQ(CellName(3, 28), QStringLiteral("AB3"));

    RecordsetModel *m = grid()->recordModel();
    // '|' separates title levels. Columns 1 and 2 share the top level 单位, while column 3 has a
    // single level.
    m->setTitle(1, QStringLiteral("单位|名 称"));
    m->setTitle(2, QStringLiteral("单位|性别"));
    m->setTitle(3, QStringLiteral("人数"));
    grid()->setColumnVisible(0, false);
    // The deepest title has two levels, so the whole header has two.
    EXPECT_EQ(TitleLevelCount(grid()), 2);
    TTitleDescript t;
    t.Assign(grid(), 0);
    EXPECT_EQ(t.LevelCount(), 2);
    EXPECT_EQ(t.Level(1), QStringLiteral("名 称"));   // a blank stays inside its level
    // Span 2 and start-of-span: the top level 单位 covers this column and the one to its right.
    EXPECT_EQ(t.Span(0), 2);
    EXPECT_TRUE(t.StartsSpan(0));
    EXPECT_FALSE(t.ContinuesLeft(0));
    t.Assign(grid(), 1);
    // The second column continues the shared top level from its left neighbour instead of starting
    // it.
    EXPECT_TRUE(t.ContinuesLeft(0));
    EXPECT_FALSE(t.StartsSpan(0));
    EXPECT_TRUE(t.IsLastLevel(1));
    grab(frame.get(), QStringLiteral("dorvix_grid_titles.png"));
}

TEST_F(Grid, ExcelExportMergesSharedTitles)
{
    RecordsetModel *m = grid()->recordModel();
    m->setTitle(1, QStringLiteral("P|A"));
    m->setTitle(2, QStringLiteral("P|B"));
    m->setTitle(3, QStringLiteral("C"));
    selectRect(0, 1, 2, 3);
    const QString file = dir.filePath(QStringLiteral("x.xlsx"));
    // Writing starts at row 2, column 2 (B2). The shared title P is merged across B2:C2.
    // Single-level C is merged down across both title rows, D2:D3, and the data begins at row 4.
    ASSERT_TRUE(ExportSelectionToExcel(grid(), 2, 2, file));
    const QString sheet = QString::fromUtf8(zipEntry(file, "xl/worksheets/sheet1.xml"));
    EXPECT_TRUE(sheet.contains(QStringLiteral("<mergeCell ref=\"B2:C2\"/>"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("<mergeCell ref=\"D2:D3\"/>"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("<c r=\"D4\""))) << sheet.toStdString();
    // Nothing selected: asks first, and Cancel writes nothing.
    grid()->clearSelection();
    // With no selection, the whole data is exported only after confirmation, and Cancel makes the
    // call return false.
    prompter.expectMessage(ui::Button::Cancel, QStringLiteral("当前操作将输出全部数据，确认继续吗？"));
    EXPECT_FALSE(ExportSelectionToExcel(grid(), 1, 1, dir.filePath(QStringLiteral("y.xlsx"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("y.xlsx"))));
}

TEST_F(Grid, ShowCodesHidesCodeColumnsWithTextTwins)
{
    // HA0105 is A0105's text twin. The two share the top title level 性别.
    ds->open(&db, QStringLiteral("select A0105, 'x' as HA0105, A0107 from A01"));
    ds->setDisplayLabel(0, QStringLiteral("性别|代码"));
    ds->setDisplayLabel(1, QStringLiteral("性别|中文"));
    QAction *codes = frame->action(QStringLiteral("显示代码"));
    ASSERT_TRUE(codes->isChecked());
    // Turning codes off hides the code column and drops the twin's last title level, leaving just
    // 性别. Turning codes on restores both.
    codes->trigger();
    EXPECT_FALSE(codes->isChecked());
    EXPECT_FALSE(grid()->isColumnVisible(0));
    EXPECT_EQ(grid()->recordModel()->title(1), QStringLiteral("性别"));
    codes->trigger();
    EXPECT_TRUE(codes->isChecked());
    EXPECT_TRUE(grid()->isColumnVisible(0));
    EXPECT_EQ(grid()->recordModel()->title(0), QStringLiteral("性别|代码"));
}

TEST_F(Grid, FrozenColumnsAndFilterRow)
{
    // With column 2 current, freezing fixes the two columns to its left.
    grid()->setCurrentIndex(cell(0, 2));
    frame->FreezeColumnsClick();
    EXPECT_EQ(grid()->frozenColumns(), 2);
    EXPECT_TRUE(frame->action(QStringLiteral("设置为固定列"))->isChecked());
    frame->action(QStringLiteral("显示筛选行"))->setChecked(true);
    frame->ShowFilterRowClick();
    EXPECT_TRUE(grid()->filterRowVisible());
    // The filter row offers the distinct values of A0105, which are "1" and "2".
    EXPECT_EQ(grid()->filterValues(2), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    // '*' matches any run of characters, so *分行 keeps only names ending in 分行.
    grid()->setFilterRowText(1, QStringLiteral("*分行"));
    grid()->applyFilterRow();
    EXPECT_EQ(ds->recordCount(), 1);
    grab(frame.get(), QStringLiteral("dorvix_grid_frozen_filter.png"));
    // An empty box removes that column's condition and brings back all three records.
    grid()->setFilterRowText(1, QString());
    grid()->applyFilterRow();
    EXPECT_EQ(ds->recordCount(), 3);
    frame->FreezeColumnsClick();
    EXPECT_EQ(grid()->frozenColumns(), 0);
}

TEST_F(Grid, ColumnChooserAndFooterDialogs)
{
    // The handler must be armed before ChooseVisibleColumns opens the modal dialog. It clears
    // every box and then checks only column 1.
    onWindow(QStringLiteral("FormVGridCol"), [](QWidget *w) {
        auto *table = w->findChild<QTableWidget *>(QStringLiteral("DBGridEh1"));
        EXPECT_EQ(table->columnCount(), 5);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("显示/隐藏字段"));
        w->findChild<QPushButton *>(QStringLiteral("btnNone"))->click();
        table->item(0, 1)->setCheckState(Qt::Checked);
        w->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    });
    // The first argument names fields to leave out of the chooser, and none of them exists in this
    // grid.
    EXPECT_TRUE(ChooseVisibleColumns(grid(), QStringLiteral("insertlogin,modifylogin"), QString()));
    EXPECT_EQ(grid()->visibleColumns(), QList<int>{1});
    // Cancel changes nothing.
    onWindow(QStringLiteral("FormVGridCol"), [](QWidget *w) {
        w->findChild<QPushButton *>(QStringLiteral("btnAll"))->click();
        w->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    });
    // Cancel returns false and leaves visibility unchanged, even though btnAll was clicked first.
    EXPECT_FALSE(ChooseVisibleColumns(grid(), QString(), QStringLiteral("列")));
    EXPECT_EQ(grid()->visibleColumns(), QList<int>{1});

    onWindow(QStringLiteral("FormSetupFooters"), [](QWidget *w) {
        auto *table = w->findChild<QTableWidget *>(QStringLiteral("DBGridEh1"));
        // id is left out because it matches the "ID" passed below, so table column 2 is grid
        // column 3 (A0107).
        EXPECT_EQ(table->columnCount(), 4);   // id left out
        static_cast<QComboBox *>(table->cellWidget(0, 2))->setCurrentIndex(1);   // A0107: 合计
        // A quoted edit text becomes static footer text without its quotes.
        static_cast<QComboBox *>(table->cellWidget(0, 0))->setEditText(QStringLiteral("'小计'"));
        w->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    });
    SetupFooters(grid(), QStringLiteral("ID"));
    EXPECT_EQ(grid()->footer(3).type, FooterType::Sum);
    EXPECT_EQ(grid()->footer(1).type, FooterType::StaticText);
    EXPECT_EQ(grid()->footerText(1), QStringLiteral("小计"));
}

TEST_F(Grid, MovingOneOfSeveralSelectedColumnsBringsTheOthersAlong)
{
    // Columns 1 and 3 are both fully selected.
    grid()->selectionModel()->select(QItemSelection(cell(0, 1), cell(2, 1)), QItemSelectionModel::Select);
    grid()->selectionModel()->select(QItemSelection(cell(0, 3), cell(2, 3)), QItemSelectionModel::Select);
    QHeaderView *h = grid()->horizontalHeader();
    // Dragging A0107 to the front brings A0101 along right after it. The other columns keep their
    // order.
    h->moveSection(h->visualIndex(3), 0);   // the user drags A0107 to the front
    EXPECT_EQ(grid()->visibleColumns(), (QList<int>{3, 1, 0, 2, 4}));   // A0101 was right of the new place
}

TEST_F(Grid, PrintsTitlesAndRecordsOnPages)
{
    grid()->recordModel()->setTitle(1, QStringLiteral("单位|名称"));
    grid()->recordModel()->setTitle(2, QStringLiteral("单位|性别"));
    QPdfWriter pdf(path(QStringLiteral("grid.pdf")));
    // PrintGrid returns the number of pages. Three records with a two-level title fit on one page.
    EXPECT_EQ(PrintGrid(grid(), &pdf, QFont(QStringLiteral("宋体"), 9)), 1);
    // Many records continue on further pages.
    ds->open(&db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) SELECT i FROM n"));
    QPdfWriter more(path(QStringLiteral("more.pdf")));
    EXPECT_GT(PrintGrid(grid(), &more, QFont(QStringLiteral("宋体"), 9)), 2);
}

TEST_F(Grid, TrimmedMenuOffersBrowsingCommandsOnly)
{
    // Trimming hides actions without removing them, which is why only visible actions are listed.
    TFormDataView::TrimGridMenu(frame.get());
    auto visibleTexts = [](const QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            if (a->isVisible())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    EXPECT_EQ(visibleTexts(frame->PopupDBGridEh),
              (QStringList{QStringLiteral("记录"), QStringLiteral("数据 "), QStringLiteral("格式"), QStringLiteral("位置")}));
    EXPECT_EQ(visibleTexts(frame->submenu(QStringLiteral("记录"))),
              (QStringList{QStringLiteral("第一条"), QStringLiteral("前一条"), QStringLiteral("后一条"), QStringLiteral("最后一条")}));
    EXPECT_FALSE(visibleTexts(frame->submenu(QStringLiteral("数据 "))).contains(QStringLiteral("查找...")));
    EXPECT_FALSE(visibleTexts(frame->submenu(QStringLiteral("格式"))).contains(QStringLiteral("显示合计行")));
    EXPECT_FALSE(visibleTexts(frame->submenu(QStringLiteral("位置"))).contains(QStringLiteral("自动缩放")));
    QMenu *data = frame->submenu(QStringLiteral("数据 "));
    data->popup(QPoint(0, 0));
    grab(data, QStringLiteral("dorvix_grid_menu.png"));
    data->close();
}

// A page of the table-file window (P01, seven units of three kinds), its
// frame driven through its menu items as a click drives them.
namespace {

class TablePage : public PreviewFixture
{
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        // uobj describes table P01 and its fields. P0102 carries code set ZB001 and has the text
        // twin HP0102. The seven units are three 事业单位 (code 1), two 企业 (code 2) and two 机关 (code
        // 3).
        for (const char *sql : {
                 "INSERT INTO uobj VALUES (20, 0, 'table', 'P01', '单位基本情况', NULL)",
                 "INSERT INTO uobj VALUES (21, 20, 'field', 'P0101', '单位名称', '')",
                 "INSERT INTO uobj VALUES (22, 20, 'field', 'P0102', '单位类别', 'ZB001')",
                 "INSERT INTO uobj VALUES (23, 20, 'field', 'P0103', '人数', NULL)",
                 "CREATE TABLE P01 (P0101 varchar(20), P0102 varchar(2), HP0102 varchar(10), P0103 integer)",
                 "INSERT INTO P01 VALUES ('第一中学', '1', '事业单位', 80)",
                 "INSERT INTO P01 VALUES ('机械厂', '2', '企业', 300)",
                 "INSERT INTO P01 VALUES ('市医院', '1', '事业单位', 500)",
                 "INSERT INTO P01 VALUES ('财政局', '3', '机关', 40)",
                 "INSERT INTO P01 VALUES ('纺织厂', '2', '企业', 120)",
                 "INSERT INTO P01 VALUES ('图书馆', '1', '事业单位', 20)",
                 "INSERT INTO P01 VALUES ('税务局', '3', '机关', 60)",
             })
            db.execute(QString::fromUtf8(sql));
        // The query is saved to a file, and the window opens that file as a table page.
        ado::saveRecordset(db.query(QStringLiteral("select * from P01")), path(QStringLiteral("P01")));
        window = std::make_unique<TFormDataView>();
        window->SetLayout(TFormDataView::TablesLayout);
        window->ShowTableFiles(&db, {path(QStringLiteral("P01"))});
        window->resize(800, 400);
        window->show();
        QCoreApplication::processEvents();
        frame = window->pageFrame(0);
        // Page 0 must exist before its frame and dataset are used.
        ASSERT_TRUE(frame);
        ds = frame->DBGridData->dataSet();
        ASSERT_EQ(ds->recordCount(), 7);
    }
    void TearDown() override
    {
        window.reset();
        PreviewFixture::TearDown();
    }
    DBGridEh *grid() const { return frame->DBGridData; }
    // Triggering the action runs the same slot a menu click runs.
    void click(const char *caption) { frame->action(QString::fromUtf8(caption))->trigger(); }
    // The filter row's box of a field, given a value as a pick from its list does.
    QComboBox *filterBox(const QString &field) const
    {
        return grid()->findChild<QComboBox *>(QStringLiteral("filter_") + field);
    }
    void pick(const QString &field, const QString &value)
    {
        QComboBox *box = filterBox(field);
        // Opening and closing the popup mirrors the user's steps before a choice.
        box->showPopup();
        box->hidePopup();
        const int at = box->findText(value);
        ASSERT_GE(at, 0) << value.toStdString();
        box->setCurrentIndex(at);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's pick, so
        // it is emitted here to run the filter.
        emit box->activated(at);
    }
    // Makes the cell of a record (its name in P0101) and field current.
    void at(const QString &name, const QString &field)
    {
        // textAt counts records from 1, while model rows count from 0.
        for (int r = 0; r < ds->recordCount(); ++r)
            if (ds->textAt(r + 1, 0) == name)
                grid()->setCurrentIndex(grid()->model()->index(r, ds->fieldIndex(field)));
    }
    std::unique_ptr<TFormDataView> window;
    TFrameDBGridEh *frame = nullptr;
    DataSet *ds = nullptr;
};

} // namespace

// 取消筛选 ends the filter row's condition too and empties its boxes, and
// hiding the filter row ends its condition: a later 筛选 on 企业 finds both
// enterprises, as in a fresh window.
TEST_F(TablePage, CancelFilterEndsTheFilterRowToo)
{
    click("显示筛选行");
    ASSERT_TRUE(grid()->filterRowVisible());
    // Picking 事业单位 in the text twin's box keeps the three records with that text.
    pick(QStringLiteral("HP0102"), QStringLiteral("事业单位"));
    EXPECT_EQ(ds->recordCount(), 3);
    click("取消筛选");
    EXPECT_EQ(ds->recordCount(), 7);
    // 取消筛选 also empties the filter row's boxes.
    EXPECT_EQ(filterBox(QStringLiteral("HP0102"))->currentText(), QString());
    click("显示筛选行");   // unticked
    EXPECT_FALSE(grid()->filterRowVisible());
    // With the filter row hidden, 筛选 on 机械厂's category keeps both 企业 units. The two shown earlier
    // do not linger.
    at(QStringLiteral("机械厂"), QStringLiteral("HP0102"));
    click("筛选");
    EXPECT_EQ(ds->recordCount(), 2);
    click("取消筛选");

    // Hiding the filter row ends its condition (a filter text stays).
    click("显示筛选行");
    pick(QStringLiteral("HP0102"), QStringLiteral("事业单位"));
    EXPECT_EQ(ds->recordCount(), 3);
    // Unticking the filter row drops its condition, so all seven records return while the box
    // keeps its text.
    click("显示筛选行");
    EXPECT_EQ(ds->recordCount(), 7);
    // 纺织厂 is an 企业, and 筛选 on it finds both enterprises, unaffected by the hidden row's text.
    at(QStringLiteral("纺织厂"), QStringLiteral("HP0102"));
    click("筛选");
    EXPECT_EQ(ds->recordCount(), 2);
}

// A column hidden with 显示/隐藏列 stays hidden through sorting, 筛选, the
// filter row and 取消筛选, until the user shows it again.
TEST_F(TablePage, HiddenColumnStaysHidden)
{
    // Ticks every box, unticks the listed columns, and confirms. The table's row 0 column i stands
    // for field i.
    auto choose = [](QList<int> unchecked) {
        onWindow(QStringLiteral("FormVGridCol"), [unchecked](QWidget *w) {
            auto *table = w->findChild<QTableWidget *>(QStringLiteral("DBGridEh1"));
            w->findChild<QPushButton *>(QStringLiteral("btnAll"))->click();
            for (int i : unchecked)
                table->item(0, i)->setCheckState(Qt::Unchecked);
            w->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
        });
    };
    const int name = ds->fieldIndex(QStringLiteral("P0101"));
    choose({name});
    click("显示/隐藏列");
    ASSERT_FALSE(grid()->isColumnVisible(name));

    QHeaderView *h = grid()->horizontalHeader();
    const int people = ds->fieldIndex(QStringLiteral("P0103"));
    // Clicking P0103's title sorts on that field. The column hidden earlier must stay hidden
    // through each step that follows.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(people) + 5, 5));
    EXPECT_EQ(ds->rs().sort(), QStringLiteral("P0103"));
    EXPECT_FALSE(grid()->isColumnVisible(name)) << "after sorting";
    grid()->setCurrentIndex(grid()->model()->index(0, ds->fieldIndex(QStringLiteral("HP0102"))));
    click("筛选");
    EXPECT_FALSE(grid()->isColumnVisible(name)) << "after 筛选";
    click("取消筛选");
    click("显示筛选行");
    pick(QStringLiteral("HP0102"), QStringLiteral("企业"));
    EXPECT_EQ(ds->recordCount(), 2);
    EXPECT_FALSE(grid()->isColumnVisible(name)) << "after the filter row";
    click("显示筛选行");
    EXPECT_FALSE(grid()->isColumnVisible(name)) << "after hiding the filter row";
    grab(window.get(), QStringLiteral("dorvix_hidden_column.png"));

    // Shown again by the user, it stays shown.
    choose({});
    click("显示/隐藏列");
    EXPECT_TRUE(grid()->isColumnVisible(name));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(people) + 5, 5));
    EXPECT_TRUE(grid()->isColumnVisible(name));
}

// Refreshing a query's rows keeps the hidden column hidden too.
TEST_F(Grid, HiddenColumnStaysHiddenOnRefresh)
{
    // Unticking column 1 (A0101) and confirming hides it.
    onWindow(QStringLiteral("FormVGridCol"), [](QWidget *w) {
        w->findChild<QTableWidget *>(QStringLiteral("DBGridEh1"))->item(0, 1)->setCheckState(Qt::Unchecked);
        w->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    });
    frame->action(QStringLiteral("显示/隐藏列"))->trigger();
    ASSERT_FALSE(grid()->isColumnVisible(1));
    // 刷新 requeries the same statement and keeps the hidden column hidden.
    frame->action(QStringLiteral("刷新"))->trigger();
    EXPECT_FALSE(grid()->isColumnVisible(1));
    // Another statement's fields start afresh.
    ds->open(&db, QStringLiteral("select code, name from CODE"));
    EXPECT_TRUE(grid()->isColumnVisible(1));
}

// Without a desktop program to open the copy, the user is told where it is.
TEST_F(Grid, CopiesNameTheirFileWhenNothingOpensThem)
{
    paths::setProgramDir(dir.path());
    selectRect(0, 1, 1, 2);
    // false makes the desktop open fail. The user is then told the file's name instead.
    prompter.expectShellOpen(false, QStringLiteral("tempCopy0.txt"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("tempCopy0.txt"));
    frame->action(QStringLiteral("复制到TXT"))->trigger();
    prompter.expectShellOpen(false, QStringLiteral(".xlsx"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("请自行打开"));
    frame->action(QStringLiteral("复制到EXCEL"))->trigger();
    const QString told = prompter.messages().last();
    // The part after the first CRLF of the message is the file's full path.
    const QString file = told.section(QStringLiteral("\r\n"), 1);
    EXPECT_TRUE(file.endsWith(QStringLiteral(".xlsx"))) << told.toStdString();
    EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    // The file is removed because it was written outside the test folder.
    QFile::remove(file);
}

// 复制到EXCEL writes into the user's private folder, never into a name in
// the shared temporary folder; a link planted in the private folder's place
// is refused with the folder named.
TEST_F(Grid, CopyToExcelUsesThePrivateFolderOnly)
{
    // Points the runtime folder at the test folder for this scope.
    const testsupport::ScopedRuntimeFolder runtime(dir.path());
    const QString folder = runtime.privateFolder();
    selectRect(0, 1, 1, 2);
    // The copy must open from inside the private folder, and exactly one file is left there.
    prompter.expectShellOpen(true, folder + QStringLiteral("/quillon-"));
    frame->action(QStringLiteral("复制到EXCEL"))->trigger();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // With a link planted in place of the private folder, the copy is refused with a message
    // naming the folder. Nothing is written where the link points.
    ASSERT_TRUE(runtime.plantLink());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("无法使用临时文件夹“") + folder + QStringLiteral("”"));
    frame->action(QStringLiteral("复制到EXCEL"))->trigger();
    EXPECT_TRUE(QDir(runtime.elsewhere()).isEmpty());
}

// A sort marker leaves the title readable: every pixel of a title's text
// stays as it is without the marker, in a narrow column fitted to its title
// (人数) as in a wide one, with one marker and with several; the marker
// itself is drawn.
TEST_F(Grid, SortMarkerLeavesTheTitleReadable)
{
    RecordsetModel *m = grid()->recordModel();
    m->setTitle(3, QStringLiteral("人数"));
    m->setTitle(1, QStringLiteral("单位名称"));
    BestFitGridColumns(grid(), true, false, 10);
    // Column 3 stays as narrow as its title needs, and column 1 gets 40 more pixels.
    grid()->setColumnWidth(1, grid()->columnWidth(1) + 40);
    QHeaderView *h = grid()->horizontalHeader();
    // Captures one title cell's rectangle from the header.
    auto cellImage = [h](int column) {
        const QRect r(h->sectionViewportPosition(column), 0, h->sectionSize(column), h->height());
        return h->grab(r).toImage();
    };
    auto titleClick = [h](int column, Qt::KeyboardModifiers keys) {
        QTest::mouseClick(h->viewport(), Qt::LeftButton, keys, QPoint(h->sectionViewportPosition(column) + 5, 5));
    };
    QMap<int, QImage> plain, blank;
    // For each column the title is captured as drawn and again with an empty title, then restored.
    // Pixels that differ between the two captures are the title's ink.
    for (int column : {1, 3}) {
        plain[column] = cellImage(column);
        const QString title = m->title(column);
        m->setTitle(column, QString());
        blank[column] = cellImage(column);
        m->setTitle(column, title);
    }
    auto check = [&](int column, const char *state) {
        const QImage marked = cellImage(column);
        const QImage &a = plain[column], &b = blank[column];
        ASSERT_EQ(marked.size(), a.size()) << state;
        int ink = 0, markerPixels = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                // Each ink pixel must look the same with a marker as without one. Any other pixel
                // that changed counts toward the marker.
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    ++ink;
                    ASSERT_EQ(marked.pixel(x, y), a.pixel(x, y)) << state << " column " << column << " at " << x << "," << y;
                } else if (marked.pixel(x, y) != a.pixel(x, y)) {
                    ++markerPixels;
                }
            }
        // More than 20 ink pixels proves the title was drawn. More than 4 changed pixels proves a
        // marker was drawn.
        EXPECT_GT(ink, 20) << column;
        EXPECT_GT(markerPixels, 4) << state << " column " << column;
    };
    titleClick(3, {});
    check(3, "one marker");
    // Ctrl-click adds column 1 as a second marker, and both titles are checked again.
    titleClick(1, Qt::ControlModifier);
    check(3, "first of two");
    check(1, "second of two");
    grab(h, QStringLiteral("dorvix_sort_markers.png"));
    // Ctrl-click on the already sorted column 3 turns it to descending.
    titleClick(3, Qt::ControlModifier);   // descending
    check(3, "descending");
}

// The filter row and the find dialog's 过滤 each hold rows back by their own
// condition: the rows shown meet both, whichever was set last, and taking
// one away leaves the other in force.
TEST_F(TablePage, FilterRowAndFindFilterApplyTogether)
{
    click("显示筛选行");
    pick(QStringLiteral("HP0102"), QStringLiteral("事业单位"));
    ASSERT_EQ(ds->recordCount(), 3);
    // The find dialog on this page offers 过滤, which filters on the find text.
    frame->FindClick();
    TfindForm *find = frame->findForm();
    ASSERT_TRUE(find);
    ASSERT_TRUE(find->CheckBoxFilter->isVisible());
    const auto names = [this]() {
        QStringList out;
        for (int r = 1; r <= ds->recordCount(); ++r)
            out << ds->textAt(r, 0);
        return out;
    };
    // Of the three 事业单位 units, only 市医院 contains 医院.
    find->cbFindValue->setEditText(QStringLiteral("医院"));
    find->CheckBoxFilter->click();
    EXPECT_EQ(names(), QStringList{QStringLiteral("市医院")});
    // Changed in the filter row while 过滤 is ticked: both still hold.
    pick(QStringLiteral("HP0102"), QStringLiteral("企业"));
    EXPECT_TRUE(find->CheckBoxFilter->isChecked());
    EXPECT_EQ(names(), QStringList());
    find->cbFindValue->setEditText(QStringLiteral("厂"));
    // Unticking and ticking again applies the new find text, 厂, and both factories are 企业.
    find->CheckBoxFilter->click();   // unticked
    find->CheckBoxFilter->click();   // ticked with the new text
    EXPECT_EQ(names(), (QStringList{QStringLiteral("机械厂"), QStringLiteral("纺织厂")}));
    pick(QStringLiteral("HP0102"), QStringLiteral("机关"));
    EXPECT_EQ(names(), QStringList());
    // Unticking 过滤 leaves the filter row's condition.
    find->CheckBoxFilter->click();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("财政局"), QStringLiteral("税务局")}));
    EXPECT_EQ(filterBox(QStringLiteral("HP0102"))->currentText(), QStringLiteral("机关"));
    // Emptying the filter row leaves 过滤's.
    find->CheckBoxFilter->click();
    // Emptying the box and pressing Enter ends the filter row's condition. 过滤 on 厂 stays in force.
    filterBox(QStringLiteral("HP0102"))->setEditText(QString());
    emit filterBox(QStringLiteral("HP0102"))->lineEdit()->returnPressed();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("机械厂"), QStringLiteral("纺织厂")}));
    // 取消筛选 also unticks 过滤 and shows all seven records.
    click("取消筛选");
    EXPECT_FALSE(find->CheckBoxFilter->isChecked());
    EXPECT_EQ(ds->recordCount(), 7);
}

namespace {

// The table page with its filter row shown, typed into as a user types.
class FilterRowPage : public TablePage
{
protected:
    void SetUp() override
    {
        TablePage::SetUp();
        click("显示筛选行");
        ASSERT_TRUE(grid()->filterRowVisible());
    }
    // Puts text into a field's box as typing (or the input method) does and
    // presses Enter.
    void type(const QString &field, const QString &text)
    {
        // Text goes through insert() rather than setText, as typed or committed input does. Enter
        // then applies it.
        QLineEdit *edit = filterBox(field)->lineEdit();
        edit->clear();
        edit->insert(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QStringList names() const
    {
        QStringList out;
        for (int r = 1; r <= ds->recordCount(); ++r)
            out << ds->textAt(r, 0);
        return out;
    }
    QString status() const { return window->StatusBar1->currentMessage(); }
    // The status text for n records shown.
    static QString count(int n) { return QStringLiteral("共%1条数据").arg(n); }
};

} // namespace

// A leading comparison compares the value (a number in the numeric column
// P0103, a text in HP0102); any other text equals the whole cell, "*" for any
// run.  The status line counts what is shown.
TEST_F(FilterRowPage, ComparesWithTheOperatorTyped)
{
    struct Case
    {
        const char *field;
        const char *text;
        QStringList shown;
    };
    const QString school = QStringLiteral("第一中学"), works = QStringLiteral("机械厂"),
                  hospital = QStringLiteral("市医院"), finance = QStringLiteral("财政局"),
                  mill = QStringLiteral("纺织厂"), library = QStringLiteral("图书馆"), tax = QStringLiteral("税务局");
    const QStringList all{school, works, hospital, finance, mill, library, tax};
    // P0103 values are 80, 300, 500, 40, 120, 20 and 60. So >100 keeps 300, 500 and 120, and <= 40
    // keeps 40 and 20. Full-width ＞３００ reads as >300 and keeps only 500. "> 1,000" keeps nothing.
    // Plain 120 matches the whole cell.
    const Case cases[] = {
        {"P0103", ">0", all},
        {"P0103", ">100", {works, hospital, mill}},
        {"P0103", ">=300", {works, hospital}},
        {"P0103", "<40", {library}},
        {"P0103", "<= 40", {finance, library}},
        {"P0103", "<>80", {works, hospital, finance, mill, library, tax}},
        {"P0103", "!=80", {works, hospital, finance, mill, library, tax}},
        {"P0103", "=60", {tax}},
        {"P0103", "＞３００", {hospital}},   // typed full-width
        {"P0103", "> 1,000", {}},
        {"P0103", "120", {mill}},           // no operator: the whole text
        {"HP0102", "<>企业", {school, hospital, finance, library, tax}},
        {"HP0102", "=机关", {finance, tax}},
        {"P0101", "*厂", {works, mill}},
        {"P0101", "市医院", {hospital}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        type(QString::fromUtf8(c.field), QString::fromUtf8(c.text));
        EXPECT_EQ(names(), c.shown);
        EXPECT_EQ(status(), count(int(c.shown.size())));
        // Each case is cleared before the next, so conditions never build on each other, and all
        // seven records return.
        type(QString::fromUtf8(c.field), QString());
        EXPECT_EQ(ds->recordCount(), 7);
        EXPECT_EQ(status(), count(7));
    }
    // Two boxes hold together.
    type(QStringLiteral("P0103"), QStringLiteral(">50"));
    type(QStringLiteral("HP0102"), QStringLiteral("事业单位"));
    EXPECT_EQ(names(), (QStringList{school, hospital}));
    EXPECT_EQ(status(), count(2));
}

// A comparison the column cannot make is told once, in Chinese, naming the
// column; the grid keeps what it showed and the box keeps the text.
TEST_F(FilterRowPage, ConditionItCannotReadIsToldAndChangesNothing)
{
    // The starting state is the three units with more than 100 people.
    type(QStringLiteral("P0103"), QStringLiteral(">100"));
    ASSERT_EQ(ds->recordCount(), 3);
    const struct
    {
        const char *text;
        const char *reason;
    } cases[] = {
        {">abc", "这一列是数字，“abc”不是数字。"},
        {">=", "“>=”后面缺少要比较的值。"},
        {"<> ", "“<>”后面缺少要比较的值。"},
        {"=1.2.3", "这一列是数字，“1.2.3”不是数字。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const int before = int(prompter.messages().size());
        // The message names the column by its caption, 人数, and shows the typed text trimmed, so
        // "<> " appears as "<>".
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("筛选行中“人数”的条件“%1”无法使用：%2")
                                                   .arg(QString::fromUtf8(c.text).trimmed(), QString::fromUtf8(c.reason)));
        type(QStringLiteral("P0103"), QString::fromUtf8(c.text));
        // Exactly one message per refused condition, with caption 信息.
        EXPECT_EQ(prompter.messages().size(), before + 1);
        EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("信息"));
        EXPECT_EQ(ds->recordCount(), 3);
        EXPECT_EQ(status(), count(3));
        // The box keeps the refused text, and the grid keeps its three records.
        EXPECT_EQ(filterBox(QStringLiteral("P0103"))->currentText(), QString::fromUtf8(c.text));
    }
}

// Every path that changes what is shown updates the count: the filter row,
// 筛选, sorting, 过滤 of the find dialog, 取消筛选.
TEST_F(FilterRowPage, StatusLineCountsTheRecordsShown)
{
    EXPECT_EQ(status(), count(7));
    // Below 100 are 80, 40, 20 and 60, which is four units.
    type(QStringLiteral("P0103"), QStringLiteral("<100"));
    EXPECT_EQ(status(), count(4));
    at(QStringLiteral("财政局"), QStringLiteral("HP0102"));
    // 筛选 on 财政局's category adds 机关 to <100, leaving 财政局 (40) and 税务局 (60).
    click("筛选");
    EXPECT_EQ(status(), count(2));
    QHeaderView *h = grid()->horizontalHeader();
    // Sorting by P0103 puts 40 before 60, and the count is unchanged.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 5, 5));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("财政局"), QStringLiteral("税务局")}));
    EXPECT_EQ(status(), count(2));
    click("取消筛选");
    EXPECT_EQ(status(), count(7));
    frame->FindClick();
    TfindForm *find = frame->findForm();
    ASSERT_TRUE(find);
    find->cbFindValue->setEditText(QStringLiteral("厂"));
    // 过滤 on 厂 shows the two factories, and unticking it brings back all seven.
    find->CheckBoxFilter->click();
    EXPECT_EQ(status(), count(2));
    find->CheckBoxFilter->click();
    EXPECT_EQ(status(), count(7));
    find->close();
}

namespace {
using ResultWindow = PreviewFixture;
}

// The result layout's status line ("共有…") follows what is shown too.
TEST_F(ResultWindow, StatusLineCountsTheRecordsShown)
{
    DataStyle style;
    // Result-layout style over A01 and CODE. This layout's status text reads 共有…条数据.
    style.LabelMode = 5;
    style.TableNames = QStringLiteral("A01,CODE");
    TFormDataView window;
    window.tableList().setTables(style.tables());
    window.SetLayout(TFormDataView::ResultLayout);
    window.SetStyle(style);
    window.ShowResult(&db, db.query(resultSql()), false);
    window.show();
    EXPECT_EQ(window.StatusBar1->currentMessage(), QStringLiteral("共有3条数据"));
    TFrameDBGridEh *frame = window.FrameDBGridEh;
    // Column 1 of row 0 holds 性别 code 1. Filtering on it keeps two of the three records, and 取消筛选
    // restores three.
    frame->DBGridData->setCurrentIndex(frame->DBGridData->model()->index(0, 1));   // 性别 code 1
    frame->action(QStringLiteral("筛选"))->trigger();
    EXPECT_EQ(window.StatusBar1->currentMessage(), QStringLiteral("共有2条数据"));
    frame->action(QStringLiteral("取消筛选"))->trigger();
    EXPECT_EQ(window.StatusBar1->currentMessage(), QStringLiteral("共有3条数据"));
}
