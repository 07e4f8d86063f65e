// Tests of the data dictionary loaded from a posing server, directly or
// through ODBC.

#include "serveremu.h"

#include "dblib/qordaima.h"
#include "dblib/qordatabase.h"

#include "ado/connection.h"
#include "ui/scriptedprompter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dblib;

namespace {

// The dictionary singleton over the posing server, directly or through ODBC.
class DictionaryTest : public serveremu::PosingServerTest
{
protected:
    // QorDatabase() is shared by every test, so it is disconnected and its create mode put back to
    // qorNeed before the base TearDown checks the prompts; a test that switches to qorBegin would
    // otherwise change how the next test loads tables.
    void TearDown() override
    {
        QorDatabase().Disconnect();
        QorDatabase().TableCreateMode = qorNeed;
        PosingServerTest::TearDown();
    }
    // The emulation lives only for this call, so only connections made during Open act as the
    // given user; tests that reconnect later need their own ScopedEmulation. The last argument
    // names the physical structure table of the posing database.
    bool open(const QString &user, bool owner)
    {
        serveremu::ScopedEmulation emulation(user, owner);
        return QorTableStructure().Open(db, QStringLiteral("srv"), QStringLiteral("qordb"), user,
                                        QStringLiteral("QORST_FIELDCONT1"));
    }
    // Shows which tables are loaded at the moment, so it can tell on-demand loading apart from
    // loading everything at once.
    QStringList tableNames()
    {
        QStringList names;
        for (const auto &[name, table] : QorTableStructure().TableList())
            names << name;
        return names;
    }
};

} // namespace

// Exercises static helpers only, with no connection.
TEST(Dictionary, CodeStructureAndTypeCodes)
{
    // Each sum adds the numeric groups between separators: "02.02.03" gives 2+2+3=7 and "10-10-1"
    // gives 10+10+1=21; an empty text gives 0.
    const struct { const char *text; int sum; } sums[] = {
        {"02.02.03", 7}, {"", 0}, {"01.", 1}, {"04", 4}, {"10-10-1", 21},
    };
    for (const auto &c : sums)
        EXPECT_EQ(SumCodeStructure(QString::fromLatin1(c.text)), c.sum) << c.text;
    // A group that is not a number throws ado::Error rather than giving a partial sum.
    EXPECT_THROW(SumCodeStructure(QStringLiteral("0x.02")), ado::Error);

    // An empty or unlisted type falls back to code 1, the same as "C".
    const struct { const char *ftype; int code; } types[] = {
        {"B", 7}, {"D", 2}, {"Float", 6}, {"M", 4}, {"N", 5}, {"T", 3}, {"C", 1}, {"", 1},
    };
    for (const auto &c : types)
        EXPECT_EQ(TQorZhiBiao::TypeCodeOf(QString::fromLatin1(c.ftype)), c.code) << c.ftype;
    // Any key letter other than P, F or Y, including an empty one, gives kind 0.
    EXPECT_EQ(TQORField::KeyKindOf(QStringLiteral("P")), 1);
    EXPECT_EQ(TQORField::KeyKindOf(QStringLiteral("F")), 2);
    EXPECT_EQ(TQORField::KeyKindOf(QStringLiteral("Y")), 3);
    EXPECT_EQ(TQORField::KeyKindOf(QString()), 0);
    // The codes in the rights columns are mapped, not copied: a column value of 3 becomes 2 and 9
    // becomes 0.
    EXPECT_EQ(TQORField::RightsOf(3), 2);
    EXPECT_EQ(TQORField::RightsOf(9), 0);
}

// A non-owner user with column p_zhang, so table and field rights come from that column.
TEST_P(DictionaryTest, LoadsAllFourLevelsWithTheUsersRights)
{
    ASSERT_TRUE(open(QStringLiteral("zhang"), false));
    TQorDatabase &database = QorDatabase();
    EXPECT_EQ(database.LoadedLevel(), 4);
    EXPECT_EQ(QorTableStructure().UserName(), QStringLiteral("zhang"));

    // Level 1: the code tables with a name and a short name.
    TQorCodeTableList *codes = database.CodeTables();
    // QORST_CODES has three rows but only two code tables are expected; ZB99 is left out.
    ASSERT_EQ(codes->count(), 2);
    TQorCodeTableObject *zb01 = codes->Find(QStringLiteral("zb01"));
    ASSERT_NE(zb01, nullptr);
    EXPECT_EQ(zb01->ShortName, QStringLiteral("学历"));
    EXPECT_EQ(zb01->CodeLength, QStringLiteral("02.02.03"));
    EXPECT_TRUE(zb01->Reverse);
    EXPECT_EQ(codes->Find(QStringLiteral("GB2261"))->StandardCode, QStringLiteral("GB/T 2261"));

    // Level 2: a coded indicator without a length takes its code structure's.
    TQorZhiBiao *a0201 = database.Indicators()->Find(QStringLiteral("a0201"));
    ASSERT_NE(a0201, nullptr);
    EXPECT_EQ(a0201->TypeCode, 2);
    // A0201 has FLEN 0 and code table ZB01, whose structure "02.02.03" sums to 2+2+3=7.
    EXPECT_EQ(a0201->Length, 7);
    EXPECT_EQ(a0201->CodeTable, zb01);
    TQorZhiBiao *a0290 = database.Indicators()->Find(QStringLiteral("A0290"));
    EXPECT_EQ(a0290->TypeCode, 5);
    EXPECT_EQ(a0290->Decimals, 1);
    EXPECT_EQ(a0290->Check, QStringLiteral("A0290>0"));
    EXPECT_EQ(a0290->CodeTable, nullptr);

    // Level 3, on demand: only what was asked for.
    EXPECT_TRUE(tableNames().isEmpty());
    // The lookup ignores case, and B09 is expected to be missing even though QORST_FIELDCONT1 has
    // a row for it.
    EXPECT_TRUE(QorTableStructure().HasTable(QStringLiteral("a02")));
    EXPECT_FALSE(QorTableStructure().HasTable(QStringLiteral("B09")));
    // Each entry is the stored table name, "=", then the caption from TABLEJC.
    EXPECT_EQ(QorTableStructure().SimpleTableList(),
              (QStringList{QStringLiteral("A01=人员基本情况"), QStringLiteral("A02=学历信息")}));
    // This Find loads the table on demand; the name is matched without regard to case.
    TQORTable *a02 = database.PhysicalStructure()->TableList().Find(QStringLiteral("a02"));
    ASSERT_NE(a02, nullptr);
    // After the lookup only A02 is loaded, under the name as stored ("A02", not "a02").
    EXPECT_EQ(tableNames(), QStringList{QStringLiteral("A02")});
    EXPECT_EQ(a02->TableCaption, QStringLiteral("学历信息"));
    EXPECT_EQ(a02->ParentTableName, QStringLiteral("A01"));
    // ParentID and LogicalID come from the table's PARENTID and OBJID in QORST_FIELDCONT1 (rows
    // with parent 1 and id 2).
    EXPECT_EQ(a02->ParentID, 1);
    EXPECT_EQ(a02->LogicalID, 2);
    EXPECT_TRUE(a02->RightFirst);     // USERRIGHT 2
    EXPECT_FALSE(a02->RightSecond);
    ASSERT_EQ(a02->Fields.count(), 3);
    const TQORField *key = a02->Fields.Find(QStringLiteral("A0100"));
    // Row 20 marks A0100 with FKEY 'P', yet it becomes kind 2 here because A01 already has A0100
    // as its key, where it stays kind 1 (see below).
    EXPECT_EQ(key->KeyKind, 2);       // a key of the parent table too
    EXPECT_EQ(key->Rights, 0);
    EXPECT_EQ(key->Indicator, database.Indicators()->Find(QStringLiteral("A0100")));
    EXPECT_EQ(a02->Fields.Find(QStringLiteral("A0201"))->KeyKind, 3);
    // Field row 21 holds rights code 9, which maps to 0.
    EXPECT_EQ(a02->Fields.Find(QStringLiteral("A0201"))->Rights, 0);   // right 9
    EXPECT_EQ(a02->Fields.Find(QStringLiteral("A0290"))->Rights, 2);
    EXPECT_EQ(database.PhysicalStructure()->TableList().Find(QStringLiteral("A01"))
                  ->Fields.Find(QStringLiteral("A0100"))->KeyKind, 1);
    EXPECT_EQ(database.PhysicalStructure()->TableList().Find(QStringLiteral("NOSUCH")), nullptr);

    // Level 4: labels keyed by name, or by id when they have no name.
    TQORLogicalStructure *logical = database.LogicalStructure();
    // Row 1 of QORST_FIELDVCONT1 has table name A01, so it is found by name, in any case.
    EXPECT_EQ(logical->Labels().Find(QStringLiteral("a01"))->LabelKind, 1);
    // Row 3 has no table name, so it is keyed by its OBJID as text.
    EXPECT_EQ(logical->Labels().Find(QStringLiteral("3"))->LabelKind, 3);
    EXPECT_EQ(logical->Fields().Find(QStringLiteral("A0107"))->DisplayLabel, QStringLiteral("性别"));
    EXPECT_EQ(logical->Fields().Find(QStringLiteral("A0107"))->EditorKind, 1);
}

// A database owner with qorBegin: every table is loaded during Open.
TEST_P(DictionaryTest, AllTablesAtOnceForADatabaseOwner)
{
    QorDatabase().TableCreateMode = qorBegin;
    ASSERT_TRUE(open(QStringLiteral("sa"), true));
    const auto *first = &QorTableStructure().TableList();
    EXPECT_EQ(tableNames(), (QStringList{QStringLiteral("A01"), QStringLiteral("A02")}));
    // The table list is the same object before and after listing, so loading all tables does not
    // replace it.
    EXPECT_EQ(&QorTableStructure().TableList(), first);
    TQORTable *a01 = QorDatabase().PhysicalStructure()->TableList().Find(QStringLiteral("A01"));
    EXPECT_TRUE(a01->RightFirst && a01->RightSecond);
    // The owner gets rights 2 on A0107 although its row in the rights column holds 1.
    EXPECT_EQ(a01->Fields.Find(QStringLiteral("A0107"))->Rights, 2);
    // Nothing is loaded on demand in this mode.
    EXPECT_EQ(QorDatabase().PhysicalStructure()->TableList().Find(QStringLiteral("B09")), nullptr);

    // Reconnecting loads the same four levels again.
    serveremu::ScopedEmulation emulation(QStringLiteral("sa"), true);
    // Reconnect goes through the factory again, so the emulation above must be alive for the user
    // to stay the owner.
    EXPECT_TRUE(QorDatabase().Reconnect(db));
    EXPECT_EQ(QorDatabase().LoadedLevel(), 4);
    EXPECT_EQ(QorDatabase().ServerName, QStringLiteral("srv"));
    // Two tables again, A01 and A02; B09 is not among them.
    EXPECT_EQ(QorDatabase().PhysicalStructure()->TableList().count(), 2);
}

// Names in Chinese are names like any other: a user 张三 (rights column
// p_张三) logs in and loads the dictionary, and a code table with a column
// AUTOFILL_单位 opens with that column's values.
TEST_P(DictionaryTest, ChineseUserAndColumnNamesLoad)
{
    // The new rights column copies p_zhang, so the Chinese-named user gets the same table rights
    // as in the first test.
    db.execute(QStringLiteral("ALTER TABLE QORST_FIELDCONT1 ADD COLUMN \"p_张三\" INTEGER"));
    db.execute(QStringLiteral("UPDATE QORST_FIELDCONT1 SET \"p_张三\" = p_zhang"));
    db.execute(QStringLiteral("ALTER TABLE GB2261 ADD COLUMN \"AUTOFILL_单位\" TEXT"));
    db.execute(QStringLiteral("UPDATE GB2261 SET \"AUTOFILL_单位\" = '人事处' WHERE objid = 1"));
    // The column is also registered in syscolumns under GB2261's object id 101 with order 8, after
    // the seven existing columns, so the loader can see it.
    db.execute(QStringLiteral("INSERT INTO syscolumns VALUES (101, 'AUTOFILL_单位', 8)"));

    ASSERT_TRUE(open(QStringLiteral("张三"), false));
    EXPECT_EQ(QorDatabase().LoadedLevel(), 4);
    EXPECT_EQ(QorTableStructure().UserName(), QStringLiteral("张三"));
    EXPECT_TRUE(QorTableStructure().HasTable(QStringLiteral("A02")));
    TQORTable *a02 = QorDatabase().PhysicalStructure()->TableList().Find(QStringLiteral("A02"));
    ASSERT_NE(a02, nullptr);
    EXPECT_TRUE(a02->RightFirst);     // the rights of 张三's column, as zhang's
    EXPECT_FALSE(a02->RightSecond);

    TQorCodeTableObject *gb = QorDatabase().CodeTables()->Find(QStringLiteral("GB2261"));
    ASSERT_NE(gb, nullptr);
    // The stored objname is "1 " with a trailing space, and the lookup of "1" is still expected to
    // find it.
    std::unique_ptr<TQorCodeItem> item = gb->FindItem(QStringLiteral("1"));
    ASSERT_NE(item, nullptr);
    // Each AUTOFILL_ column becomes "suffix=value", in column order: AUTOFILL_UNIT (order 7) comes
    // before the new column (order 8).
    EXPECT_EQ(item->AutoFill, (QStringList{QStringLiteral("UNIT=单位甲"), QStringLiteral("单位=人事处")}));
}

TEST_P(DictionaryTest, AnUnknownLogicalObjectIsReportedAndKept)
{
    // A row with object id 9 under the root and no table or field name does not match any known
    // kind of logical object.
    db.execute(QStringLiteral("INSERT INTO QORST_FIELDVCONT1 VALUES (9, 0, NULL, NULL, NULL, 9, 0, NULL)"));
    prompter.expectMessage(ui::Button::Ok,
                           QStringLiteral("发现了未知对象，可能功能表qorst_fieldvcong1数据有异常。（OBJID=9）"));
    ASSERT_TRUE(open(QStringLiteral("sa"), true));
    // The unknown object is reported with its OBJID, then kept under its id with LabelKind 0.
    EXPECT_EQ(QorDatabase().LogicalStructure()->Labels().Find(QStringLiteral("9"))->LabelKind, 0);
}

TEST_P(DictionaryTest, FailuresLeaveTheLevelMissing)
{
    // No dictionary: nothing is loaded.
    db.execute(QStringLiteral("DELETE FROM sysobjects"));
    // With sysobjects empty the dictionary is not found, so Open fails and no level is loaded.
    EXPECT_FALSE(open(QStringLiteral("sa"), true));
    EXPECT_EQ(QorDatabase().LoadedLevel(), 0);
    // The connection stays open after a failed load, so it must be closed before the next connect.
    EXPECT_TRUE(QorDatabase().IsConnected());
    QorDatabase().Disconnect();

    // A field that is not a registered indicator fails the physical level.
    serveremu::build(dir.filePath(QStringLiteral("second.db")));
    ado::Connection second;
    serveremu::open(second, dir.filePath(QStringLiteral("second.db")), GetParam());
    // Field row 30 belongs to A01 (parent 1) and names X9, which is not in QORST_FIELDS.
    second.execute(QStringLiteral("INSERT INTO QORST_FIELDCONT1 VALUES (30, 1, NULL, NULL, 'X9', 5, NULL, 3)"));
    // qorBegin makes the physical load read every table at once, so the bad field in A01 is hit
    // right away.
    QorDatabase().TableCreateMode = qorBegin;
    serveremu::ScopedEmulation emulation(QStringLiteral("sa"), true);
    ASSERT_TRUE(ConnectDatabase(second, QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("sa")));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("初始化数据库物理结构时出现异常。信息如下：\r\n表[A01]的字段[X9]"));
    // The logical level depends on the physical one, and that failure makes LoadLogicalStructure
    // return false.
    EXPECT_FALSE(QorDatabase().LoadLogicalStructure());   // a failure below is not reported as success
    EXPECT_EQ(QorDatabase().PhysicalStructure(), nullptr);
    // The logical structure object still exists although the physical level below it failed.
    EXPECT_NE(QorDatabase().LogicalStructure(), nullptr);
    // A bad code structure fails the indicator level with its message.
    second.execute(QStringLiteral("UPDATE QORST_CODES SET CLEN = 'xx' WHERE CNAME = 'ZB01'"));
    // CLEN 'xx' cannot be summed, so the indicator level fails and its message is shown through
    // the prompter.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("初始化指标体系时出现异常。信息如下：\r\n"));
    EXPECT_FALSE(QorDatabase().LoadIndicators());
    EXPECT_EQ(QorDatabase().Indicators(), nullptr);
}

// A plain TQorDatabase rather than the QorDatabase() singleton, with no fixture and no server
// emulation.
TEST(Dictionary, WithoutAConnectionObject)
{
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    TQorDatabase database;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("尚未进行连接对象的初始化工作，无法使用连接对象。\r\n"));
    // With no connection object, GetConnection reports it through the prompter and returns null.
    EXPECT_EQ(database.GetConnection(), nullptr);
    EXPECT_FALSE(database.IsConnected());

    // A connection with an unknown provider.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.db"));
    ado::Connection::createDatabase(file);
    // The provider of this connection string is not one the dictionary knows, so two messages are
    // expected and Connect fails.
    ado::Connection jet(ado::Connection::jetConnectionString(file));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("Provider信息无法识别"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("初始化数据库连接对象时出现异常。信息如下：\r\n创建返回值为空。"));
    EXPECT_FALSE(database.Connect(jet, QString(), QString(), QString()));
    // Without the fixture's TearDown, the use of every expected message has to be checked here.
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// Each fixture test runs twice: with false (suffix Direct) on a direct SQLite connection, and with
// true (suffix Odbc) through the SQLite ODBC driver.
INSTANTIATE_TEST_SUITE_P(DirectAndOdbc, DictionaryTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Odbc" : "Direct"; });
