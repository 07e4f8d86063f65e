// Tests of the allowance items and recruitment windows.

#include "workbook/addperson.h"
#include "workbook/financeinput.h"

#include "ado/connection.h"
#include "ui/scriptedprompter.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "flow_fixture.h"

using namespace workbook;

namespace {

// Creates A02, TempA02 and an A04 with columns X002 to X013 in a new database, and writes a
// Config.ini next to it.
struct RecordWindowFixture : ::testing::Test
{
    void SetUp() override
    {
        flowtest::failOnUnexpectedCalls(prompter);
        flowtest::openNewDatabase(db, dir);
        flowtest::createPersonTables(db);
        QString a04 = QStringLiteral("create table A04 (statunit int");
        // i = 2 adds ", X002 varchar(50)"; i = 9, 10 and 11 make int columns X009 to X011.
        for (int i = 2; i <= 13; ++i)
            a04 += QStringLiteral(", X%1 %2").arg(i, 3, 10, QLatin1Char('0'))
                       .arg(i >= 9 && i <= 11 ? QStringLiteral("int") : QStringLiteral("varchar(50)"));
        db.execute(a04 + QLatin1Char(')'));
        config = dir.filePath(QStringLiteral("Config.ini"));
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 表一 is named by two keys, yet FinanceSheetNames is expected to list it once. The file
        // closes when f leaves scope at the end of SetUp, before any test reads it.
        f.write("[system]\r\n项目分类=津补贴,其它\r\n津补贴表一=2,5\r\n其它表一=3,5\r\n津补贴表二=2,6\r\n"
                "学历=大专,本科,研究生\r\n政治面貌=群众,党员\r\n");
    }

    // prompter is declared before scoped, so it is built first and destroyed last.
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scoped{prompter};
    QTemporaryDir dir;
    ado::Connection db;
    QString config;
};

} // namespace

// Each case expects the message of the first rule the input breaks, or no problem when message is
// nullptr. "津贴 " with a trailing space passes while "津贴" alone fails.
TEST(FinanceInput, ValidatesItemsInOrder)
{
    struct Case {
        const char *x002, *x003, *x004;
        const char *message;   // nullptr: accepted
    };
    const Case cases[] = {
        {"", "", "", "报表名称必须填写"},
        {"表一", "", "津补贴", "津补贴或其它项目必须填写"},
        {"表一", "交通补贴", "", "项目分类必须填写"},
        {"表一", "津贴", "津补贴", "津补贴或其它项目填写不正确"},
        {"表一", "其他津补贴", "其它", "津补贴或其它项目填写不正确"},
        {"表一", "岗位津贴", "津补贴", nullptr},
        {"表一", "津贴 ", "津补贴", nullptr},
    };
    for (const Case &c : cases) {
        const auto problem = ValidateFinanceItem(QString::fromUtf8(c.x002), QString::fromUtf8(c.x003),
                                                 QString::fromUtf8(c.x004));
        const QString got = problem ? problem->message : QString();
        EXPECT_EQ(got, c.message ? QString::fromUtf8(c.message) : QString()) << c.x003;
    }
}

TEST_F(RecordWindowFixture, AllowanceWindowListsSheetsOnceAndPostsValidItems)
{
    EXPECT_EQ(FinanceSheetNames(config), (QStringList{QStringLiteral("表一"), QStringLiteral("表二")}));
    EXPECT_TRUE(FinanceSheetNames(dir.filePath(QStringLiteral("none.ini"))).isEmpty());

    // Unit 8's row must not show: the grid of unit 7 starts with one row.
    db.execute(QStringLiteral("insert into A02 (statunit,X002,X003,X004,statsum) values (7,'表一','乙项','津补贴',2)"));
    db.execute(QStringLiteral("insert into A02 (statunit,X002,X003,X004,statsum) values (8,'表一','别家','津补贴',9)"));
    TfrmFinanceInput w;
    w.connection = &db;
    w.objId = 7;
    w.objJc = QStringLiteral("第一中学");
    w.configFile = config;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("单位津补贴及其它补贴维护"));
    EXPECT_EQ(w.Edit1->text(), QStringLiteral("第一中学"));
    EXPECT_EQ(w.DBGridEh1->rowCount(), 1);
    EXPECT_EQ(w.DBEdit4->count(), 2);

    w.insertRecord();
    w.DBEdit4->setCurrentIndex(0);
    w.DBEdit1->setText(QStringLiteral("津贴"));
    w.DBComboBox1->setCurrentIndex(0);
    w.DBEdit2->setText(QStringLiteral("1.5"));
    // The expected dialog is queued before postRecord raises it; the item name is checked before
    // the counts.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("津补贴或其它项目填写不正确"));
    EXPECT_FALSE(w.postRecord());
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("提示"));
    w.DBEdit1->setText(QStringLiteral("交通补贴"));
    w.DBEdit3->setText(QStringLiteral("abc"));
    // A non-numeric people count is refused with a message naming the 人数(个) field.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("人数(个)"));
    EXPECT_FALSE(w.postRecord());
    w.DBEdit3->setText(QStringLiteral("3"));
    EXPECT_TRUE(w.postRecord());
    EXPECT_EQ(db.queryValue(QStringLiteral("select statsum from A02 where statunit=7 and X003='交通补贴'")).toDouble(), 1.5);
    EXPECT_EQ(w.DBGridEh1->rowCount(), 2);
    // 交通补贴 sorts after 乙项, so the new row is the second one.
    EXPECT_EQ(w.DBGridEh1->item(1, 1)->text(), QStringLiteral("交通补贴"));   // ordered by X003
    EXPECT_EQ(w.DBGridEh1->item(1, 3)->text(), QStringLiteral("1.5"));
    // Figures as people write them: thousands separators, full-width digits.
    w.selectRow(1);
    w.editRecord();
    w.DBEdit2->setText(QStringLiteral("1,234.5"));
    w.DBEdit3->setText(QStringLiteral("１２"));
    EXPECT_TRUE(w.postRecord());
    EXPECT_EQ(db.queryValue(QStringLiteral("select statsum from A02 where statunit=7 and X003='交通补贴'")).toDouble(),
              1234.5);
    EXPECT_EQ(db.queryValue(QStringLiteral("select statpernum from A02 where statunit=7 and X003='交通补贴'")).toInt(),
              12);

    // Deleting asks; Cancel keeps the row.
    w.selectRow(1);
    prompter.expectMessage(ui::Button::Cancel, QStringLiteral("确认要删除所选的记录吗？"));
    EXPECT_FALSE(w.deleteRecord());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("确认要删除所选的记录吗？"));
    EXPECT_TRUE(w.deleteRecord());
    // Only 乙项 is left for unit 7.
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from A02 where statunit=7")).toInt(), 1);
    EXPECT_EQ(prompter.calls().last().defaultButton, ui::Button::Cancel);

    // The receive preview edits TempA02.
    TfrmFinanceInput preview;
    preview.connection = &db;
    preview.receivePreview = true;
    preview.objId = 7;
    // FormShow is called without showing the window; the preview reads TempA02, which is empty
    // here.
    preview.FormShow();
    EXPECT_EQ(preview.DBGridEh1->rowCount(), 0);
    EXPECT_EQ(preview.dataset().sql().contains(QStringLiteral("TempA02")), true);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// X009 is stored as the sum of DBEdit4 and DBEdit5: 3 + 2 = 5, then 3 + 7 = 10 after the edit,
// still in one row.
TEST_F(RecordWindowFixture, RecruitmentWindowStoresTheSumOfBothCounts)
{
    TfrmAddPerson w;
    w.connection = &db;
    w.objId = 7;
    w.objJc = QStringLiteral("第一中学");
    w.configFile = config;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("事业单位公开招聘计划"));
    // Three 学历 and two 政治面貌 entries come from Config.ini.
    EXPECT_EQ(w.DBComboBox1->count(), 3);
    EXPECT_EQ(w.DBComboBox3->count(), 2);

    w.insertRecord();
    w.DBEdit1->setText(QStringLiteral("2024年6月"));
    // Only digits reach the counts.
    QTest::keyClicks(w.DBEdit4, QStringLiteral("3a"));
    EXPECT_EQ(w.DBEdit4->text(), QStringLiteral("3"));
    w.DBEdit5->setText(QStringLiteral("2"));
    EXPECT_TRUE(w.postRecord());   // a blank 岗位名称 is stored
    EXPECT_EQ(db.queryValue(QStringLiteral("select X009 from A04 where statunit=7")).toInt(), 5);

    w.editRecord();
    w.DBEdit5->setText(QStringLiteral("7"));
    EXPECT_TRUE(w.postRecord());
    EXPECT_EQ(db.queryValue(QStringLiteral("select X009 from A04 where statunit=7")).toInt(), 10);
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from A04")).toInt(), 1);
}
