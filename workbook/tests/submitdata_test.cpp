// Tests of submission: the units included, the checks before and the refusals.

#include "exchange_fixture.h"

#include "workbook/submitdata.h"

#include "smallfilesystem.h"
#include "tracedchild.h"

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

    // What a submission of unit 2 left at file: "old" (oldBytes), "whole"
    // (every recordset of the submission) or what else is there.
    QString state(const QString &file, const QByteArray &oldBytes)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("missing");
        if (f.readAll() == oldBytes)
            return QStringLiteral("old");
        try {
            const QMap<QString, int> counts = rowCounts(file);
            if (counts == kWhole)
                return QStringLiteral("whole");
            return QStringLiteral("%1 recordsets").arg(counts.size());
        } catch (const std::exception &e) {
            return QStringLiteral("unreadable: ") + QString::fromUtf8(e.what());
        }
    }

    // Submits unit 2 into file with a prompter that takes any message;
    // returns the last message.
    QString submit(const QString &file)
    {
        ui::ScriptedPrompter prompter;
        ui::ScopedPrompter guard(prompter);
        prompter.setFailureHandler([](const QString &) {});
        prompter.expectSaveFile(file).expectMessage(ui::Button::Ok);
        ExchangeContext ctx = lower->context(2);
        ActExport(ctx);
        return prompter.messages().isEmpty() ? QString() : prompter.messages().last();
    }

    const QMap<QString, int> kWhole{{"T001", 9}, {"T002", 6}, {"A01", 3}, {"NoteTb", 6}, {"A02", 1}, {"A04", 1}};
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

// A submission over an existing file on a disk that fills up: the old file
// stays byte for byte and the user is told of the full disk, naming the
// file, or the whole new archive is in place and 操作成功 said.
TEST_F(SubmitTest, OnAFillingDiskTheOldFileStaysOrTheWholeNewOneIsInPlace)
{
    testsupport::SmallFileSystem fs(tmp.filePath(QStringLiteral("small")), "1m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    const QString file = fs.path() + QStringLiteral("/2024_001001_市局.exd");
    int failures = 0;
    for (int kb = 0; kb <= 16; kb += 4) {
        SCOPED_TRACE(kb);
        QFile::remove(file);
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old exd");
        old.close();
        ASSERT_TRUE(fs.leaveFree(kb * 1024));
        const QString told = submit(file);
        fs.releaseSpace();
        const QString now = state(file, "old exd");
        if (told == QStringLiteral("操作成功！")) {
            EXPECT_EQ(now.toStdString(), "whole");
        } else {
            ++failures;
            EXPECT_EQ(now.toStdString(), "old") << told.toStdString();
            // The archive's own words for the full disk, naming the chosen file.
            EXPECT_TRUE(told.contains(QStringLiteral("空间")) && told.contains(file))
                << told.toStdString();
        }
        EXPECT_EQ(testsupport::filesBeside(file), QStringList());
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(submit(file), QStringLiteral("操作成功！"));
    EXPECT_EQ(state(file, "old exd").toStdString(), "whole");
}

// The submission killed, or a write failed, at each step (strace in a
// child): the chosen file is the old one or the whole new archive, and a
// failure is never told as a success.
TEST_F(SubmitTest, KilledOrFailedAnywhereTheFileIsOldOrWhole)
{
    const QString target = qEnvironmentVariable("SUBMIT_TARGET");
    if (testsupport::inTracedChild()) {
        testsupport::noteInChild(submit(target));
        return;
    }
    if (testsupport::straceProgram().isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString file = tmp.filePath(QStringLiteral("out/2024_001001_市局.exd"));
    QDir().mkpath(QFileInfo(file).absolutePath());
    const auto putOld = [&] {
        // What a killed run left beside the file (its temporary) goes.
        for (const QString &name : testsupport::filesBeside(file))
            QFile::remove(QFileInfo(file).dir().filePath(name));
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old exd");
    };
    const QMap<QString, QString> env{{QStringLiteral("SUBMIT_TARGET"), file}};
    const QStringList calls{QStringLiteral("write"), QStringLiteral("fdatasync"), QStringLiteral("fsync"),
                            QStringLiteral("rename")};
    putOld();
    const testsupport::TracedRun counted = testsupport::runTraced({}, calls, env);
    if (!counted.completed)
        GTEST_SKIP() << "strace cannot trace a child here";
    ASSERT_EQ(state(file, "old exd"), QStringLiteral("whole"));
    int killed = 0;
    int failed = 0;
    const auto check = [&](const std::string &where, const testsupport::TracedRun &run) {
        const QString now = state(file, "old exd");
        const QString told = run.notes.value(0);
        killed += !run.completed;
        if (!run.completed || told.isEmpty()) {
            EXPECT_TRUE(now == QLatin1String("old") || now == QLatin1String("whole")) << where << now.toStdString();
        } else if (told == QStringLiteral("操作成功！")) {
            EXPECT_EQ(now.toStdString(), "whole") << where;
        } else {
            ++failed;
            EXPECT_EQ(now.toStdString(), "old") << where << told.toStdString();
        }
        if (run.completed) {
            EXPECT_EQ(testsupport::filesBeside(file), QStringList()) << where;
        }
    };
    testsupport::sweep({QStringLiteral("signal=KILL")}, calls, counted, 16, env, putOld, check);
    testsupport::sweep({QStringLiteral("error=ENOSPC")}, {QStringLiteral("write")}, counted, 16, env, putOld, check);
    EXPECT_GT(killed, 10);
    if (testsupport::kWriteErrorsInjectable)
        EXPECT_GT(failed, 0);
}
