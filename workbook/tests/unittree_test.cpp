// Tests of the unit-tree routines: adding, deleting and flagging units.

#include "workbook/unittree.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace workbook;

namespace {

// Each test gets a fresh database file in its own temporary directory, holding the unit table A01
// and the data tables T001 and T002. A message a test did not script is a failure.
class UnitTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString file = dir.filePath(QStringLiteral("data.mdf"));
        ado::Connection::createDatabase(file);
        db.open(ado::Connection::jetConnectionString(file));
        // A01 holds one row per unit. Its objid and parentid make the tree, and searchflag and
        // visible are the flags the routines set. The text columns are the ones AddUnit fills.
        db.execute(QStringLiteral(
            "create table A01 (objid int, parentid int, objjc varchar(50), forder varchar(20), "
            "searchflag int, visible bit, FuZeRen varchar(20), TianBaoRen varchar(20), "
            "Phone varchar(20), Address varchar(50), ZipCode varchar(10), EMail varchar(50), "
            "DWXZ varchar(20), HYFL varchar(20))"));
        // T001 and T002 stand for sheets 1 and 2. Their rows are keyed by statunit (the unit's
        // objid), StatTime (the year) and rowno.
        for (const char *t : {"T001", "T002"})
            db.execute(QStringLiteral("create table %1 (statunit int , StatTime CHAR(4), rowno int,"
                                      "X001 FLOAT,X002 FLOAT)")
                           .arg(QLatin1String(t)));
        // Tests that expect a message install this prompter with ScopedPrompter and script each
        // call first.
        testsupport::failOnUnexpectedCalls(prompter);
    }

    // Adds a visible unit named 单位<id> under parent with the given searchflag. Values are bound as
    // parameters, so no text is quoted into the statement.
    void unit(int id, int parent, int flag = 0)
    {
        db.execute(QStringLiteral("insert into A01(objid,parentid,objjc,searchflag,visible) "
                                  "values (?,?,?,?,1)"),
                   {id, parent, QStringLiteral("单位%1").arg(id), flag});
    }

    // Returns the first value of the query as an int, as used with count(*).
    int count(const QString &sql, const ado::Params &params = {})
    {
        return db.queryValue(sql, params).toInt();
    }

    // Reads every unit's searchflag, keyed by objid, so a test can compare the whole tree at once.
    std::map<int, int> flags()
    {
        std::map<int, int> result;
        ado::Recordset rs = db.query(QStringLiteral("select objid, searchflag from a01"));
        for (rs.first(); !rs.eof(); rs.next())
            result[rs.value(0).toInt()] = rs.value(1).toInt();
        return result;
    }

    QTemporaryDir dir;
    ado::Connection db;
    ui::ScriptedPrompter prompter;
};

} // namespace

TEST_F(UnitTreeTest, AddUnitTakesNextIdAndCopiesTheRootsRowSkeleton)
{
    // Units 1 to 7 all hang under root 1, so the largest objid is 7.
    for (int id = 1; id <= 7; ++id)
        unit(id, id == 1 ? 0 : 1);
    for (int row = 1; row <= 3; ++row)
        db.execute(QStringLiteral("insert into T001 values (1,'2024',?,5,6)"), {row});
    db.execute(QStringLiteral("insert into T001 values (1,'2023',9,5,6)"));
    db.execute(QStringLiteral("insert into T002 values (1,'2024',1,7,8)"));
    db.execute(QStringLiteral("insert into T001 values (8,'2020',1,1,1)")); // stale rows of id 8

    int id = 0;
    // Id -1 lets AddUnit pick the id, which it writes to &id. The unit goes under parent 1 for
    // 2024 with 2 sheets. The Address text shows that values reach the row as given.
    ASSERT_TRUE(AddUnit(db, false, -1, 1, QStringLiteral("2024"), QString(), QString(),
                        QStringLiteral("张三"), QString(), QStringLiteral("O'Brien; DROP TABLE A01"),
                        QString(), QString(), QString(), QString(), QStringLiteral("制造业"), 2, &id));
    // 8 is the largest objid 7 plus one, even though T001 already has rows for 8.
    EXPECT_EQ(id, 8);
    ado::Recordset row = db.query(QStringLiteral("select * from A01 where objid = 8"));
    ASSERT_EQ(row.recordCount(), 1);
    EXPECT_EQ(row.value(QStringLiteral("parentid")).toInt(), 1);
    EXPECT_EQ(row.value(QStringLiteral("searchflag")).toInt(), 1);
    EXPECT_TRUE(row.value(QStringLiteral("visible")).toBool());
    // Each field passed as an empty QString here is stored as a single space, except DWXZ.
    for (const char *blank : {"objjc", "FuZeRen", "Phone", "ZipCode", "EMail", "forder"})
        EXPECT_EQ(row.value(QLatin1String(blank)).toString(), QStringLiteral(" ")) << blank;
    EXPECT_EQ(row.value(QStringLiteral("TianBaoRen")).toString(), QStringLiteral("张三"));
    EXPECT_EQ(row.value(QStringLiteral("Address")).toString(), QStringLiteral("O'Brien; DROP TABLE A01"));
    EXPECT_EQ(row.value(QStringLiteral("DWXZ")).toString(), QString()) << "DWXZ stays as given";
    EXPECT_EQ(row.value(QStringLiteral("HYFL")).toString(), QStringLiteral("制造业"));

    // Only the root's three 2024 rows of T001 are copied, with both values null. The root's 2023
    // row is left out, and the stale 2020 row of id 8 is gone, otherwise the count would be 4.
    EXPECT_EQ(count(QStringLiteral("select count(*) from T001 where statunit=8")), 3);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T001 where statunit=8 and stattime='2024' "
                                   "and X001 is null and X002 is null")),
              3);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T002 where statunit=8")), 1);

    // A year the root has no rows for gives no rows; NoRows touches no table.
    ASSERT_TRUE(AddUnit(db, false, 20, 1, QStringLiteral("1999"), QStringLiteral("甲"), {}, {}, {},
                        {}, {}, {}, QStringLiteral("001"), {}, {}, 2));
    EXPECT_EQ(count(QStringLiteral("select count(*) from T001 where statunit=20")), 0);
    db.execute(QStringLiteral("insert into T001 values (21,'2020',1,1,1)"));
    ASSERT_TRUE(AddUnit(db, true, 21, 1, QStringLiteral("2024"), QStringLiteral("乙"), {}, {}, {},
                        {}, {}, {}, QStringLiteral("002"), {}, {}, 2));
    // With NoRows true nothing is copied or removed, so only the stale 2020 row of id 21 counts.
    EXPECT_EQ(count(QStringLiteral("select count(*) from T001 where statunit=21")), 1);
    // The 7 fixture units plus 8, 20 and 21 make 10.
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01")), 10);
}

TEST_F(UnitTreeTest, AddUnitFailureIsShownAndLeavesNothingBehind)
{
    unit(1, 0);
    db.execute(QStringLiteral("insert into T001 values (1,'2024',1,5,6)"));
    ui::ScopedPrompter scope(prompter);
    // The refusal must mention T003, the table of the missing sheet 3.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("T003"));
    // Sheet 3 has no table: the whole unit is rolled back.
    EXPECT_FALSE(AddUnit(db, false, -1, 1, QStringLiteral("2024"), QStringLiteral("丙"), {}, {}, {},
                         {}, {}, {}, QStringLiteral("003"), {}, {}, 3));
    EXPECT_EQ(prompter.calls().at(0).icon, ui::Icon::Critical);
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T001")), 1);
    // AddUnit leaves no transaction open, even when it fails.
    EXPECT_EQ(db.transactionLevel(), 0);

    // A unit that would be its own parent.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上级单位"));
    // A unit that would be its own parent is refused before any row is written, so A01 still holds
    // only unit 1.
    EXPECT_FALSE(AddUnit(db, true, 2, 2, QStringLiteral("2024"), {}, {}, {}, {}, {}, {}, {}, {}, {},
                         {}, 0));
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01")), 1);
}

TEST_F(UnitTreeTest, DeleteUnitTreeDeepAndCyclic)
{
    // 1 - 2 - 3 - ... - 400 (a deep chain) with a side branch 2 - 1000.
    {
        ado::Transaction setup(db); // one write to disk for the fixture
        unit(1, 0);
        for (int id = 2; id <= 400; ++id)
            unit(id, id - 1);
        unit(1000, 2);
        setup.commit();
    }
    // No unit has id 0, so all 401 rows (1 to 400 and 1000) remain.
    DeleteUnitTree(db, 0, true);
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01")), 401);

    // 301 stays with its parent gone; a later walk from 2 cannot reach it.
    DeleteUnitTree(db, 300, false); // only the unit itself
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01")), 400);
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01 where objid = 301")), 1);

    // Removes 2 to 299 (298 rows) and 1000. That leaves 400 − 298 − 1 = 101: unit 1 plus 301 to
    // 400.
    DeleteUnitTree(db, 2, true);
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01")), 101); // 1 and the orphans 301..400
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01 where objid in (1,301)")), 2);

    // A cycle in parentid: 50 -> 51 -> 52 -> 50, plus 53 under 52.
    unit(50, 52);
    unit(51, 50);
    unit(52, 51);
    unit(53, 52);
    unit(54, 54); // its own parent
    // The walk must end inside the 50–51–52 cycle and still take 53 under 52.
    DeleteUnitTree(db, 50, true);
    DeleteUnitTree(db, 54, true);
    EXPECT_EQ(count(QStringLiteral("select count(*) from A01 where objid between 50 and 54")), 0);
    EXPECT_EQ(db.transactionLevel(), 0);
}

TEST_F(UnitTreeTest, SetUnitTreeFlagUpAndDown)
{
    // 1 - 2 - 3 - 4, 2 - 5, 1 - 6
    unit(1, 0);
    unit(2, 1);
    unit(3, 2);
    unit(4, 3);
    unit(5, 2);
    unit(6, 1);
    // The flag text " 1 " is accepted with its spaces. Setting unit 3 goes up to 2 and 1 and down
    // to 4, while the siblings 5 and 6 stay 0.
    SetUnitTreeFlag(db, QStringLiteral("3"), QStringLiteral(" 1 "));
    EXPECT_EQ(flags(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {6, 0}}));
    SetUnitTreeFlag(db, QStringLiteral("1"), QStringLiteral("1"));
    // Setting 1 reached down to 5 and 6. Clearing 2 then goes only down, through 3, 4 and 5, and
    // leaves its parent 1 set.
    SetUnitTreeFlag(db, QStringLiteral("2"), QStringLiteral("0"));
    EXPECT_EQ(flags(), (std::map<int, int>{{1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}}));

    // A cycle upward and downward ends.
    unit(30, 31);
    unit(31, 30);
    // Setting walks both up and down; with 30 and 31 parents of each other, both walks must end.
    SetUnitTreeFlag(db, QStringLiteral("30"), QStringLiteral("1"));
    EXPECT_EQ(flags()[31], 1);

    // Text from outside never reaches the statement.
    EXPECT_THROW(SetUnitTreeFlag(db, QStringLiteral("1 or 1=1"), QStringLiteral("0")), ado::Error);
    EXPECT_THROW(SetUnitTreeFlag(db, QStringLiteral("1"), QStringLiteral("0; drop table a01")),
                 ado::Error);
    EXPECT_EQ(flags()[1], 1);
    // Neither the failed calls nor the cyclic walks leave a transaction open.
    EXPECT_EQ(db.transactionLevel(), 0);
}
