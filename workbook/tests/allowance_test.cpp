// Tests of the allowance check.

#include "workbook/allowance.h"

#include "ado/connection.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "ui/scriptedprompter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "flow_fixture.h"

using namespace workbook;

namespace {

// Each test gets sheets 甲 and 乙 of 10 x 10 cells, a new database with the person tables, and unit
// 7 as the selected unit. It also gets a Config.ini path inside the temporary directory, and that
// file exists only once writeConfig writes it.
struct AllowanceFixture : ::testing::Test
{
    void SetUp() override
    {
        // Any prompt the test has not announced with expectMessage fails the test, so a check that
        // passes must stay silent.
        flowtest::failOnUnexpectedCalls(prompter);
        flowtest::addNamedSheets(sheet, control, {QStringLiteral("甲"), QStringLiteral("乙")}, 10, 10);
        flowtest::openNewDatabase(db, dir);
        flowtest::createPersonTables(db);
        config = dir.filePath(QStringLiteral("Config.ini"));
        ctx.sheet = &sheet;
        ctx.connection = &db;
        ctx.objid = 7;
        ctx.configFile = config;
        // Counts how often the check asks for the allowance window; the tests compare it after
        // each failing check.
        ctx.openAllowanceWindow = [this] { ++opened; };
    }
    // Truncates the file, so each call replaces the whole configuration; the bytes given follow
    // the [system] line.
    void writeConfig(const QByteArray &system)
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[system]\r\n" + system);
    }
    // Inserts one item row for unit 7 into A02 by default: X002 names the sheet, X004 the kind and
    // statsum the amount. The table and unit can be changed to reach TempA02 or another unit.
    void item(const char *sheetName, const char *kind, double sum, const char *table = "A02", int unit = 7)
    {
        db.execute(QStringLiteral("insert into %1 (statunit,X002,X003,X004,statsum) values (?,?,'项目',?,?)")
                       .arg(QLatin1String(table)),
                   {unit, QString::fromUtf8(sheetName), QString::fromUtf8(kind), sum});
    }

    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scoped{prompter};
    QTemporaryDir dir;
    TCell5 control;
    TCellSheet sheet;
    ado::Connection db;
    QString config;
    AllowanceContext ctx;
    int opened = 0;
};

} // namespace

TEST_F(AllowanceFixture, PassesWithoutConfigurationOrForGatheringUnits)
{
    sheet.SetCellDouble(2, 5, 1, 99, true);
    EXPECT_TRUE(CheckAllowanceFigures(ctx));   // no Config.ini
    writeConfig("津补贴甲=2,5\r\n");
    db.execute(QStringLiteral("create table A01 (objid int, parentid int)"));
    db.execute(QStringLiteral("create table tempa01 (objid int, parentid int)"));
    db.execute(QStringLiteral("insert into A01 values (7,1),(9,7)"));
    EXPECT_TRUE(UnitHasChildren(db, 7));
    EXPECT_FALSE(UnitHasChildren(db, 9));
    // With true, the answer for unit 7 is false here, where tempa01 has no rows.
    EXPECT_FALSE(UnitHasChildren(db, 7, true));
    ctx.hasChildren = UnitHasChildren(db, 7);
    db.close();   // a unit with children runs no query at all
    EXPECT_TRUE(CheckAllowanceFigures(ctx));
    ctx.hasChildren = false;
    // With no children but no unit selected, the check also passes without a prompt.
    ctx.unitSelected = false;
    EXPECT_TRUE(CheckAllowanceFigures(ctx));
    EXPECT_TRUE(prompter.calls().isEmpty());
}

TEST_F(AllowanceFixture, ComparesFixedPointAmountsAndReportsEachOutcome)
{
    // One or three comma parts are ignored; 其它 of 甲 is at C5.
    writeConfig("津补贴甲=2,5\r\n其它甲=3,5\r\n津补贴乙=2\r\n其它乙=1,2,3\r\n");
    // B5 of 甲 rounds to 123457 at four places. The two items of unit 7 give 12.3 + 0.0457 =
    // 12.3457, also 123457, so they match.
    sheet.SetCellDouble(2, 5, 1, 12.34567, true);
    item("甲", "津补贴", 12.3);
    item("甲", "津补贴", 0.0457);
    item("甲", "津补贴", 100, "A02", 8);   // another unit's item
    item("乙", "津补贴", 5);               // another sheet's item
    // A zero cell with no items passes (其它 of 甲).
    EXPECT_TRUE(CheckAllowanceFigures(ctx));

    // Items summing to 12.3456 do not match 12.34567.
    db.execute(QStringLiteral("update A02 set statsum = 0.0456 where statsum = 0.0457"));
    // Now the items give 123456 against 123457, so the check shows this message and opens the
    // allowance window once.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("甲表津补贴说明的数额与测算表中填写的数目不相符。"));
    EXPECT_FALSE(CheckAllowanceFigures(ctx));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("信息"));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);

    // A non-zero cell without items: not maintained.
    db.execute(QStringLiteral("delete from A02 where X002 = '甲'"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("甲表存在津补贴项目,津补贴说明的数额没有维护。"));
    EXPECT_FALSE(CheckAllowanceFigures(ctx));

    // Other subsidies.
    sheet.SetCellDouble(2, 5, 1, 0, true);
    sheet.SetCellDouble(3, 5, 1, 1.5, true);
    item("甲", "其它", 1.25);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("甲其它项填写不正确，不能保存或上报。"));
    EXPECT_FALSE(CheckAllowanceFigures(ctx));
    // Each of the three failing checks so far opened the window once.
    EXPECT_EQ(opened, 3);

    // The receive preview reads TempA02.
    ctx.receivePreview = true;
    item("甲", "其它", 1.5, "TempA02");
    // The 1.25 item in A02 is no longer read, and the 1.5 item in TempA02 matches C5.
    EXPECT_TRUE(CheckAllowanceFigures(ctx));
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(AllowanceFixture, BadConfigurationAndFirstFailingSheetEndTheCheck)
{
    // A part that is not a number stops the check with the configuration message and opens no
    // window.
    writeConfig("津补贴甲=x,5\r\n");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("津补贴以及其它的配置不正确。"));
    EXPECT_FALSE(CheckAllowanceFigures(ctx));
    EXPECT_EQ(opened, 0);

    // 甲 fails first; 乙's broken key is never read.
    writeConfig("津补贴甲=2,5\r\n津补贴乙=a,b\r\n");
    sheet.SetCellDouble(2, 5, 1, 1, true);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("甲表存在津补贴项目"));
    EXPECT_FALSE(CheckAllowanceFigures(ctx));
    // Two prompts in all: the configuration message above and 甲's failure, none for 乙.
    EXPECT_EQ(prompter.calls().size(), 2);
    EXPECT_TRUE(prompter.verifyAllUsed());

    EXPECT_EQ(ToFixedPoint4(12.34567), 123457);
    EXPECT_EQ(ToFixedPoint4(12.3457), 123457);
    // 0.00005 scales to 0.5 and rounds down to 0, while 0.00015 scales to 1.5 and rounds up to 2.
    EXPECT_EQ(ToFixedPoint4(0.00005), 0);   // half to even
    EXPECT_EQ(ToFixedPoint4(0.00015), 2);
}
