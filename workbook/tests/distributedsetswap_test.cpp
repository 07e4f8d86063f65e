// 接收报表 into a set that exists: killed at every step, refused by the
// disk at every step and on a filling disk, the set holds its old files
// byte for byte or the whole new set after the next start, and what the
// user was told agrees with the disk.
//
// The kills run the receipt in a child (this test program under strace,
// which kills it or fails a call at the N-th rename, sync, unlink, folder
// creation or write).

#include "exchange_fixture.h"

#include "workbook/distributedset.h"
#include "workbook/distributedsetswap.h"

#include "smallfilesystem.h"
#include "testsupport.h"
#include "tracedchild.h"

#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace exchangetest;
using namespace workbook;

namespace {

const QList<UnitRow> kUnits = {{1, 0, "001", "省厅"}, {2, 1, "001001", "市局"}};
const QString kSet = QStringLiteral("旧表");

// The program directory: the set in use (年报) and the set 旧表 received
// before, with figures, an old letter case of the workbook's name, a stale
// engine journal beside its database and a file of the user's own.
void buildProgram(const QString &dir)
{
    Installation install(dir, kUnits, kUnits);
    install.addFigures(1, QStringLiteral("2024"));
    install.db.close();
    const QString set = dir + QStringLiteral("/报表/") + kSet;
    QDir().mkpath(set);
    ASSERT_TRUE(QFile::copy(install.setDirectory + QStringLiteral("data.mdf"), set + QStringLiteral("/data.mdf")));
    MaskDataFile(set + QStringLiteral("/data.mdf"));
    ASSERT_TRUE(QFile::copy(install.setDirectory + QStringLiteral("Reports.cel"), set + QStringLiteral("/reports.cel")));
    for (const auto &[name, bytes] : {std::pair{"data.mdf-journal", QByteArray()},
                                      std::pair{"Config.ini", QByteArray("[system]\r\nold=1\r\n")},
                                      std::pair{"备注.txt", QByteArray("the user's own")}}) {
        QFile f(set + u'/' + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
}

// The distributed set file for 旧表: a workbook, a summary workbook, a cover
// and a settings file.
void buildExr(const QString &workDir, const QString &exr)
{
    const QString src = workDir + QStringLiteral("/exr-src");
    QDir().mkpath(src);
    TCell5 control;
    TCellSheet sheet;
    sheet.CellControl = &control;
    buildWorkbook(sheet);
    sheet.SetCellText(1, 1, 1, QStringLiteral("新表"), true, true);
    sheet.SaveFile(src + QStringLiteral("/Reports.cel"), 0);
    sheet.SaveFile(src + QStringLiteral("/SumReports.cel"), 0);
    for (const auto &[name, bytes] :
         {std::pair{"Cover.cel", testsupport::randomBytes(9000, 7)},
          std::pair{"Config.ini", QByteArray("[system]\r\nnew=1\r\n")},
          std::pair{"memo_vnqpls.txt", QStringLiteral("旧表\\\r\n新的一年").toUtf8()}}) {
        QFile f(src + u'/' + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    packDirectory(src, exr);
}

// A program directory (named program) and the set file in a temporary
// folder of their own.
struct Scratch
{
    explicit Scratch(const QString &program)
    {
        EXPECT_TRUE(tmp.isValid());
        dir = tmp.path() + u'/' + program;
        buildProgram(dir);
        exr = tmp.path() + QStringLiteral("/set.EXR");
        buildExr(tmp.path(), exr);
    }
    QTemporaryDir tmp;
    QString dir;
    QString exr;
};

// 接收报表 of exr on the program directory; the messages shown.
QStringList receive(const QString &dir, const QString &exr)
{
    paths::setProgramDir(dir);
    ResetGlobalSettings();
    ui::ScriptedPrompter prompter;
    prompter.setFailureHandler([](const QString &) {});
    ui::ScopedPrompter guard(prompter);
    prompter.expectOpenFile(exr)
        .expectMessage(ui::Button::Yes, QStringLiteral("将要接收报表"))
        .expectMessage(ui::Button::Yes, QStringLiteral("发现已经存在报表"))
        .expectMessage(ui::Button::Ok)
        .expectMessage(ui::Button::Ok);
    ExchangeContext ctx;
    ctx.year = QStringLiteral("2024");
    ReceiveReportSet(ctx);
    const QStringList messages = prompter.messages();
    paths::setProgramDir(QString());
    return messages;
}

QString setFolder(const QString &dir) { return dir + QStringLiteral("/报表/") + kSet; }

// Every file and folder of the report-set root but the set in use.  A
// workbook saved with a password gets a new random salt (and so verifier
// and header checksum) at every save: those bytes are left out.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> out;
    const QString root = dir + QStringLiteral("/报表");
    const QMap<QString, QByteArray> all = testsupport::folderSnapshot(root);
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key().startsWith(QStringLiteral("年报/")))
            continue;
        QByteArray bytes = it.value();
        if (bytes.startsWith("QCELBOOK") && bytes.size() >= 84) {
            bytes.replace(20, 48, QByteArray(48, '\0'));
            bytes.replace(80, 4, QByteArray(4, '\0'));
        }
        out.insert(it.key(), bytes);
    }
    return out;
}

struct ChildResult
{
    bool completed = false;
    QStringList messages;
};

ChildResult runChild(const QString &dir, const QString &exr, const QString &inject)
{
    const QString outFile = dir + QStringLiteral("/../child-out.txt");
    QFile::remove(outFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RECEIPT_CHILD_DIR"), dir);
    env.insert(QStringLiteral("RECEIPT_CHILD_EXR"), exr);
    env.insert(QStringLiteral("RECEIPT_CHILD_OUT"), outFile);
    ChildResult result;
    result.completed = testsupport::runTracedChild(QStringLiteral("ReceiptChild.Run"), env, inject);
    QFile file(outFile);
    if (file.open(QIODevice::ReadOnly))
        result.messages = QString::fromUtf8(file.readAll()).split(QChar(0), Qt::SkipEmptyParts);
    return result;
}

const char *const kCalls[] = {"rename", "fsync", "fdatasync", "unlink", "mkdir", "write", "pwrite64"};

class ReceiptSweep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
        scratch = std::make_unique<Scratch>(QStringLiteral("template"));
        ASSERT_FALSE(HasFailure());
        templ = scratch->dir;
        exr = scratch->exr;
        before = snapshot(templ);
        // The receipt without interference gives the set after it.
        const QString dir = fresh();
        const ChildResult plain = runChild(dir, exr, QString());
        ASSERT_TRUE(plain.completed);
        ASSERT_EQ(plain.messages.value(plain.messages.size() - 1), QStringLiteral("操作成功！"))
            << plain.messages.join(u'|').toStdString();
        after = snapshot(dir);
        ASSERT_NE(before, after);
        ASSERT_FALSE(after.contains(kSet + QStringLiteral("/reports.cel")));
        ASSERT_FALSE(after.contains(kSet + QStringLiteral("/data.mdf-journal")));
        ASSERT_EQ(after.value(kSet + QStringLiteral("/备注.txt")), QByteArray("the user's own"));
        // The same receipt again gives the same bytes.
        const QString again = fresh();
        runChild(again, exr, QString());
        ASSERT_EQ(snapshot(again), after);
        const QString trace = scratch->tmp.path() + QStringLiteral("/calls.txt");
        QStringList names;
        for (const char *call : kCalls)
            names << QString::fromLatin1(call);
        if (!runChild(fresh(), exr, names.join(u',') + u'>' + trace).completed)
            GTEST_SKIP() << "strace cannot trace a child here";
        calls = testsupport::countTracedCalls(trace, names);
        ASSERT_GT(calls.value(QStringLiteral("rename")), 3);
        ASSERT_GT(calls.value(QStringLiteral("fsync")) + calls.value(QStringLiteral("fdatasync")), 3);
    }

    QString fresh()
    {
        const QString dir = scratch->tmp.path() + QStringLiteral("/run%1").arg(++runs);
        EXPECT_TRUE(testsupport::copyTree(templ, dir));
        return dir;
    }

    QString state(const QString &dir) const
    {
        const QMap<QString, QByteArray> now = snapshot(dir);
        if (now == before)
            return QStringLiteral("before");
        if (now == after)
            return QStringLiteral("after");
        QStringList differing;
        for (const QString &key : now.keys() + after.keys() + before.keys())
            if (now.value(key) != after.value(key) && now.value(key) != before.value(key))
                differing << key;
        differing.removeDuplicates();
        return QStringLiteral("mixed: ") + differing.join(u' ');
    }

    std::unique_ptr<Scratch> scratch;
    QString templ;
    QString exr;
    QMap<QString, QByteArray> before;
    QMap<QString, QByteArray> after;
    QMap<QString, int> calls;
    int runs = 0;
};

} // namespace

// Not a test of its own: the child of the sweeps below.
TEST(ReceiptChild, Run)
{
    const QString dir = qEnvironmentVariable("RECEIPT_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child of a sweep";
    const QStringList messages = receive(dir, qEnvironmentVariable("RECEIPT_CHILD_EXR"));
    QFile out(qEnvironmentVariable("RECEIPT_CHILD_OUT"));
    int rc = 2;
    if (out.open(QIODevice::WriteOnly)) {
        out.write(messages.join(QChar(0)).toUtf8());
        out.close();
        rc = 0;
    }
    std::fflush(nullptr);
    ::_exit(rc);
}

// Killed at every rename, sync, unlink and folder creation and a spread of
// writes: after the next start's recovery the set holds its old files or
// the whole new set, no temporary is left, and the recovery's message says
// which.
TEST_F(ReceiptSweep, KilledAnywhereTheNextStartFindsTheOldSetOrTheNewOne)
{
    int killed = 0;
    int finished = 0;
    for (const char *call : kCalls) {
        const bool every = QByteArray(call) != "write" && QByteArray(call) != "pwrite64";
        for (int n : testsupport::injectionSteps(calls.value(QString::fromLatin1(call)), every)) {
            const QString dir = fresh();
            const ChildResult r =
                runChild(dir, exr, QStringLiteral("%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(n));
            const std::string where = std::string(call) + " " + std::to_string(n);
            if (r.completed) {
                EXPECT_EQ(state(dir).toStdString(), "after") << where;
                continue;
            }
            ++killed;
            const ReceiptRecovery recovery = RecoverInterruptedReceipts(dir + QStringLiteral("/报表"));
            const std::string s = state(dir).toStdString();
            EXPECT_TRUE(s == "before" || s == "after") << "killed at " << where << ": " << s;
            if (recovery.text.contains(QStringLiteral("已经完成"))) {
                EXPECT_EQ(s, "after") << where;
            }
            if (recovery.text.contains(QStringLiteral("没有改变")) || recovery.text.contains(QStringLiteral("撤销"))) {
                EXPECT_EQ(s, "before") << where;
            }
            EXPECT_FALSE(recovery.warning) << where << recovery.text.toStdString();
            finished += s == "after" && recovery.text.contains(QStringLiteral("已经完成"));
            // A second start finds nothing more to do.
            EXPECT_TRUE(RecoverInterruptedReceipts(dir + QStringLiteral("/报表")).text.isEmpty()) << where;
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(killed, 30);
    EXPECT_GT(finished, 0) << "no kill fell inside the swap";
}

// One call failing with an I/O error or a full disk at every sync and
// rename: the receipt says it failed and that the set did not change, and
// it did not; or it says it succeeded and the whole new set is there.
TEST_F(ReceiptSweep, AFailedCallLeavesTheOldSetAndSaysSo)
{
    int failures = 0;
    for (const char *call : {"rename", "fsync", "fdatasync"}) {
        for (const char *error : {"EIO", "ENOSPC"}) {
            for (int n = 1; n <= calls.value(QString::fromLatin1(call)); ++n) {
                const QString dir = fresh();
                const ChildResult r = runChild(
                    dir, exr, QStringLiteral("%1:error=%2:when=%3").arg(QLatin1String(call), QLatin1String(error)).arg(n));
                const std::string where = std::string(call) + " " + error + " " + std::to_string(n);
                ASSERT_TRUE(r.completed) << where;
                const QString last = r.messages.value(r.messages.size() - 1);
                // A receipt that put the set in place but could not sync a
                // folder says so; the next start goes over it.
                const ReceiptRecovery next = RecoverInterruptedReceipts(dir + QStringLiteral("/报表"));
                EXPECT_FALSE(next.warning) << where << next.text.toStdString();
                const std::string s = state(dir).toStdString();
                if (last == QStringLiteral("操作成功！") || last.startsWith(QStringLiteral("报表[旧表]已经接收"))) {
                    EXPECT_EQ(s, "after") << where << ": " << last.toStdString();
                    continue;
                }
                ++failures;
                EXPECT_EQ(s, "before") << where << ": " << last.toStdString();
                EXPECT_TRUE(last.contains(QStringLiteral("原有的文件没有改变"))) << where << ": " << last.toStdString();
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(failures, 10);
}

// Every rename from the N-th on failing: a swap that can be neither
// finished nor undone says so and keeps its journal; the next start, with
// the disk working again, finishes it and says so.
TEST_F(ReceiptSweep, ASwapThatCannotBeUndoneIsMendedAtTheNextStart)
{
    int stuck = 0;
    for (int n = 1; n <= calls.value(QStringLiteral("rename")); ++n) {
        const QString dir = fresh();
        const ChildResult r = runChild(dir, exr, QStringLiteral("rename:error=EIO:when=%1+").arg(n));
        const std::string where = "renames failing from " + std::to_string(n);
        ASSERT_TRUE(r.completed) << where;
        const QString last = r.messages.value(r.messages.size() - 1);
        const ReceiptRecovery next = RecoverInterruptedReceipts(dir + QStringLiteral("/报表"));
        const std::string s = state(dir).toStdString();
        if (last.contains(QStringLiteral("既无法完成也无法撤销"))) {
            ++stuck;
            EXPECT_TRUE(next.text.contains(QStringLiteral("上次被中断的接收报表[旧表]已经完成")))
                << where << next.text.toStdString();
            EXPECT_EQ(s, "after") << where;
        } else {
            EXPECT_TRUE(last.contains(QStringLiteral("原有的文件没有改变"))) << where << last.toStdString();
            EXPECT_EQ(s, "before") << where;
            EXPECT_TRUE(next.text.isEmpty()) << where << next.text.toStdString();
        }
        if (HasFailure())
            return;
    }
    EXPECT_GT(stuck, 0);
}

// A disk filling up (a small file system with 0 .. 200 kB free): every
// receipt ends with the old set byte for byte and a message saying so, or
// with the whole new set.
TEST(ReceiptFullDisk, AFillingDiskLeavesTheOldSetOrTheWholeNewOne)
{
    const Scratch scratch(QStringLiteral("template"));
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QString &templ = scratch.dir;
    const QString &exr = scratch.exr;
    testsupport::SmallFileSystem fs(scratch.tmp.path() + QStringLiteral("/small"), "8m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    const QString dir = fs.path() + QStringLiteral("/prog");
    const QMap<QString, QByteArray> before = snapshot(templ);
    QMap<QString, QByteArray> after;
    int failed = 0;
    for (int kb = 0; kb <= 200 && after.isEmpty(); kb += 4) {
        fs.releaseSpace();
        QDir(dir).removeRecursively();
        ASSERT_TRUE(testsupport::copyTree(templ, dir));
        ASSERT_TRUE(fs.leaveFree(qint64(kb) * 1024)) << kb;
        const QStringList messages = receive(dir, exr);
        const QString last = messages.value(messages.size() - 1);
        if (last == QStringLiteral("操作成功！")) {
            after = snapshot(dir);
            continue;
        }
        ++failed;
        EXPECT_EQ(snapshot(dir), before) << kb << " kB free: " << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("没有改变")) || last.contains(QStringLiteral("下发报表文件")))
            << kb << " kB free: " << last.toStdString();
        if (HasFailure())
            return;
    }
    EXPECT_GT(failed, 3);
    ASSERT_FALSE(after.isEmpty()) << "200 kB were not enough for the receipt";
    EXPECT_FALSE(after.contains(kSet + QStringLiteral("/reports.cel")));
    EXPECT_TRUE(after.contains(kSet + QStringLiteral("/Reports.cel")));
}

// A journal that cannot be read, or a staging folder that is a link, counts
// as a swap still pending: the start names it with the reason and touches
// nothing (nor what a link points to), and a receipt into that set is
// refused.
TEST(ReceiptRecoveryTest, AnUnreadableJournalIsNamedAndLeftAsItIs)
{
    const Scratch scratch(QStringLiteral("prog"));
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QString &dir = scratch.dir;
    const QString &exr = scratch.exr;
    const QString set = setFolder(dir);
    const QString outside = scratch.tmp.path() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/new"));
    QFile(outside + QStringLiteral("/new/Config.ini")).open(QIODevice::WriteOnly);
    const struct
    {
        const char *staging;
        const char *reason;
    } cases[] = {
        {".Quillon-receipt-linked", "符号链接"},
        {".Quillon-receipt-broken", "不完整或已损坏"},
        {".Quillon-receipt-folder", "不是普通文件"},
        {".Quillon-receipt-aslink", "不是文件夹"},
    };
    QDir().mkpath(set + QStringLiteral("/.Quillon-receipt-linked/new"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/new/Config.ini"),
                            set + QStringLiteral("/.Quillon-receipt-linked/journal")));
    const QString other = dir + QStringLiteral("/报表/另一表");
    QDir().mkpath(other + QStringLiteral("/.Quillon-receipt-broken/new"));
    {
        QFile journal(other + QStringLiteral("/.Quillon-receipt-broken/journal"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write("Quillon receipt journal 1\nF Config.ini\nF Rep");
    }
    QDir().mkpath(other + QStringLiteral("/.Quillon-receipt-folder/journal"));
    ASSERT_TRUE(QFile::link(outside, other + QStringLiteral("/.Quillon-receipt-aslink")));
    const auto everything = [&] {
        return std::pair{testsupport::folderSnapshot(dir + QStringLiteral("/报表")), testsupport::folderSnapshot(outside)};
    };
    const auto unchanged = everything();

    const ReceiptRecovery recovery = RecoverInterruptedReceipts(dir + QStringLiteral("/报表"));
    EXPECT_TRUE(recovery.warning);
    for (const auto &c : cases) {
        EXPECT_TRUE(recovery.text.contains(QString::fromLatin1(c.staging))) << c.staging << recovery.text.toStdString();
        EXPECT_TRUE(recovery.text.contains(QString::fromUtf8(c.reason))) << c.reason << recovery.text.toStdString();
    }
    EXPECT_TRUE(everything() == unchanged);

    const QStringList messages = receive(dir, exr);
    EXPECT_TRUE(messages.value(messages.size() - 1).contains(QStringLiteral("上次被中断的接收还没有完成")))
        << messages.join(u'|').toStdString();
    EXPECT_TRUE(everything() == unchanged);
}
