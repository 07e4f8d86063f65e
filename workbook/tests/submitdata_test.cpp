// Tests of submission: the units included, the checks before and the refusals.

#include "exchange_fixture.h"

#include "workbook/submitdata.h"

#include <QStringList>

using namespace exchangetest;
using namespace workbook;

namespace {

class SubmitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        lower = makeLowerLevel(tmp.filePath(QStringLiteral("lower")));
    }
    void TearDown() override { paths::setProgramDir(QString()); }

    // Extracts a submission file and loads its recordsets by name.
    QMap<QString, int> rowCounts(const QString &file)
    {
        const QString out = tmp.filePath(QStringLiteral("unpacked"));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        archive::TArchiver reader;
        reader.setFileName(file);
        reader.ExtractPath = out;
        reader.ExtractFiles();
        reader.Close();
        QMap<QString, int> counts;
        for (const QString &name : QDir(out).entryList(QDir::Files))
            counts[name] = ado::Recordset::loadFromFile(QDir(out).filePath(name)).recordCount();
        return counts;
    }

    QTemporaryDir tmp;
    std::unique_ptr<Installation> lower;
};

} // namespace

TEST_F(SubmitTest, SubUnitIdsAreDepthFirstAndSurviveCycles)
{
    EXPECT_EQ(GetSubUnitIds(lower->db, QStringLiteral("A01"), 1), QStringLiteral("1,2,3,4,5"));
    EXPECT_EQ(GetSubUnitIds(lower->db, QStringLiteral("A01"), 2), QStringLiteral("2,3,4"));
    EXPECT_EQ(GetSubUnitIds(lower->db, QStringLiteral("A01"), 4), QStringLiteral("4"));
    // 3 and 2 made each other's parent: the walk ends.
    lower->db.execute(QStringLiteral("update A01 set parentid = 3 where objid = 2"));
    EXPECT_EQ(GetSubUnitIds(lower->db, QStringLiteral("A01"), 2), QStringLiteral("2,3,4"));
    EXPECT_THROW(GetSubUnitIds(lower->db, QStringLiteral("A01; drop table A01"), 2), ado::Error);

    EXPECT_EQ(BuildUnitDataSelect(2, QStringLiteral("2,3"), true),
              QStringLiteral("SELECT * FROM T002 WHERE statunit in (2,3)  AND stattime=?"));
    EXPECT_EQ(BuildUnitDataSelect(1, QStringLiteral("7"), false),
              QStringLiteral("SELECT * FROM T001 WHERE statunit=7 AND stattime=?"));
    EXPECT_TRUE(BuildUnitDataSelect(0, QStringLiteral("7"), false).isEmpty());
    EXPECT_EQ(DefaultSubmissionFileName(QStringLiteral("2009"), QStringLiteral("001"), QStringLiteral("某单位")),
              QStringLiteral("2009_001_某单位"));
}

TEST_F(SubmitTest, SubmitsTheUnitWithItsSubUnitsAfterCheckingEach)
{
    Prompter prompter;
    const QString file = tmp.filePath(QStringLiteral("2024_001001_市局.exd"));
    prompter.expectSaveFile(file, QStringLiteral("上报数据"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("操作成功！"));

    QStringList calls;
    ExchangeContext ctx = lower->context(2);
    ctx.selectUnit = [&](int id) { calls << QStringLiteral("select %1").arg(id); };
    ctx.saveCurrentUnit = [&] { calls << QStringLiteral("save"); };
    ctx.checkAllowance = [&] { calls << QStringLiteral("allowance"); return true; };
    ctx.checkUnitSheets = [&] { calls << QStringLiteral("check"); return true; };
    ActExport(ctx);

    EXPECT_EQ(calls, (QStringList{"allowance", "save", "select 3", "allowance", "check", "save", "select 4",
                                  "allowance", "check", "save", "select 2", "check", "save"}));
    ASSERT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().at(0).fileOptions.fileName, QStringLiteral("2024_001001_市局"));
    // Two sheets plus A01, NoteTb, A02, A04; rows of 2, 3, 4 for 2024 only,
    // notes of all years.
    const QMap<QString, int> counts = rowCounts(file);
    EXPECT_EQ(counts, (QMap<QString, int>{{"T001", 9}, {"T002", 6}, {"A01", 3}, {"NoteTb", 6}, {"A02", 1}, {"A04", 1}}));
    EXPECT_TRUE(QDir(TempDirectory()).isEmpty());
}

TEST_F(SubmitTest, WithoutSubUnitsOnlyTheUnitsOwnRows)
{
    QFile config(lower->setDirectory + QStringLiteral("Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[system]\r\n\xE4\xB8\x8A\xE6\x8A\xA5\xE4\xB8\x8B\xE7\xBA\xA7\xE5\x8D\x95\xE4\xBD\x8D=0\r\n");
    config.close();
    Prompter prompter;
    const QString file = tmp.filePath(QStringLiteral("own.exd"));
    prompter.expectSaveFile(file).expectMessage(ui::Button::Ok, QStringLiteral("操作成功！"));
    ExchangeContext ctx = lower->context(2);
    ActExport(ctx);
    EXPECT_EQ(rowCounts(file),
              (QMap<QString, int>{{"T001", 3}, {"T002", 2}, {"A01", 1}, {"NoteTb", 2}, {"A02", 0}, {"A04", 0}}));
}

TEST_F(SubmitTest, RefusalsWriteNothing)
{
    const QString file = tmp.filePath(QStringLiteral("x.exd"));
    {
        // Code 000 may not submit.
        lower->db.execute(QStringLiteral("update A01 set forder='000' where objid=5"));
        Prompter prompter;
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("单位编码不正确，请重新维护。"));
        ExchangeContext ctx = lower->context(5);
        ActExport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(prompter.calls().at(0).caption, QStringLiteral("提示"));
    }
    {
        // A child failing its checks ends the walk with its caption.
        Prompter prompter;
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("[001001001 学校] 表校验不正确，不能上报。"));
        ExchangeContext ctx = lower->context(2);
        int checks = 0;
        ctx.checkUnitSheets = [&] { return ++checks != 1; };
        ActExport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(prompter.calls().at(0).icon, ui::Icon::Critical);
    }
    {
        // The unit itself failing.
        Prompter prompter;
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("[001001 市局]表校验不正确，不能上报。"));
        ExchangeContext ctx = lower->context(2);
        int checks = 0;
        ctx.checkUnitSheets = [&] { return ++checks != 3; };
        ActExport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    {
        // A failing allowance check stops silently; so does a cancelled dialog.
        Prompter prompter;
        ExchangeContext ctx = lower->context(2);
        ctx.checkAllowance = [] { return false; };
        ActExport(ctx);
        prompter.expectSaveFile(QString());
        ExchangeContext ctx2 = lower->context(2);
        ActExport(ctx2);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    {
        // The temporary directory, whatever the letter case of the path.
        QDir().mkpath(TempDirectory());
        Prompter prompter;
        prompter.expectSaveFile(lower->dir + QStringLiteral("/TEMP/a.exd"))
            .expectMessage(ui::Button::Ok, QStringLiteral("不能将上报数据保存在临时目录Temp下。请重新执行上报功能。"));
        ExchangeContext ctx = lower->context(2);
        ActExport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(SubmitTest, AFailedExportLeavesNoFile)
{
    // A sheet whose table is missing makes the export fail after some files.
    lower->db.execute(QStringLiteral("drop table T002"));
    Prompter prompter;
    const QString file = tmp.filePath(QStringLiteral("broken.exd"));
    prompter.expectSaveFile(file).expectMessage(ui::Button::Ok, QStringLiteral("T002"));
    ExchangeContext ctx = lower->context(2);
    ActExport(ctx);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QDir(TempDirectory()).isEmpty());
    EXPECT_FALSE(prompter.messages().contains(QStringLiteral("操作成功！")));
}
