// Locks that cannot be taken stop the programs: a lock file with a folder in
// its place, and flock failing with ENOLCK (in a child process with a
// preloaded library).  The restore, the backup command, the start-up
// recovery and the main program's start end with a message naming the file
// and the reason, and change nothing.

#include "archive/archiver.h"
#include "text/paths.h"
#include "tools/programlocks.h"
#include "tools/rekkaform.h"
#include "tools/restoreswap.h"
#include "tools/stoweform.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

const QString kIsFolder = QStringLiteral("这是一个文件夹");
const QString kNoLocks = QStringLiteral("没有可用的文件锁");

QString cannotOpen(const QString &path) { return QStringLiteral("无法打开文件 \"%1\"：").arg(path) + kIsFolder; }
QString cannotLock(const QString &path) { return QStringLiteral("无法锁定文件 \"%1\"：").arg(path) + kNoLocks; }

struct Killed
{
};

// An installation "prog" and a backup of another one ("src.exd"), made
// before a lock of the installation is broken.
class Locks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        m_oldTmp = qgetenv("TMPDIR");
        QDir(tmp.path()).mkdir("tmp");
        qputenv("TMPDIR", QFile::encodeName(tmp.path() + "/tmp"));
        testsupport::failOnUnexpectedCalls(prompter);
        scope = std::make_unique<ui::ScopedPrompter>(prompter);
        archive::ArchiveDialogs::setInstance(&dialogs);

        prog = tmp.path() + "/prog";
        makeInstallation(prog, 1);
        const QString src = tmp.path() + "/src";
        makeInstallation(src, 2);
        paths::setProgramDir(src);
        archive = tmp.path() + "/src.exd";
        stowe::TForm1 form;
        prompter.expectSaveFile(archive).expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
        form.Button1->click();
        paths::setProgramDir(prog);
        // The lock files as earlier runs of the programs left them.
        writeFile(prog + "/Quillon.lock", QByteArray());
        writeFile(prog + "/Rekka.lock", QByteArray());
        before = tree();
    }
    void TearDown() override
    {
        EXPECT_TRUE(prompter.verifyAllUsed());
        archive::ArchiveDialogs::setInstance(nullptr);
        scope.reset();
        paths::setProgramDir(QString());
        qputenv("TMPDIR", m_oldTmp);
    }

    static void makeInstallation(const QString &root, quint32 seed)
    {
        writeFile(root + "/zorazud.ini", "[COMMON]\r\nRecent=甲\r\n");
        writeFile(root + "/unitdata.mdf", testsupport::randomBytes(20000, seed));
        writeFile(root + QStringLiteral("/报表/甲/Reports.cel"), testsupport::randomBytes(30000, seed + 10));
        writeFile(root + QStringLiteral("/报表/甲/data.mdf"), testsupport::randomBytes(9000, seed + 20));
    }
    // The installation without its lock files and lock folders.
    QMap<QString, QByteArray> tree() const
    {
        auto t = testsupport::folderSnapshot(prog);
        for (const char *name : {"Quillon.lock", "Quillon.lock/", "Rekka.lock", "Rekka.lock/"})
            t.remove(name);
        return t;
    }
    QStringList stagings() const
    {
        return QDir(prog).entryList({".Rekka-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Runs the restore window's command; its dialogs are the test's to
    // expect.
    static void restore()
    {
        rekka::TForm1 form;
        form.show();
        form.Button1->click();
    }
    // Runs the backup window's command, which must end with an error
    // before its file dialog and keep the window; the error's text.
    QString refusedBackup()
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectMessage(ui::Button::Ok);
        form.Button1->click();
        EXPECT_TRUE(form.isVisible());
        return lastError(QStringLiteral("数据备份"));
    }
    // Leaves a restore interrupted in the middle of its swap.
    void interruptRestore()
    {
        const QString staging = tools::CreateRestoreStaging(prog);
        makeInstallation(tools::RestoreIncomingFolder(staging), 3);
        EXPECT_THROW(tools::CommitRestore(staging, prog,
                                          [](int moves) {
                                              if (moves == 3)
                                                  throw Killed();
                                          }),
                     Killed);
        ASSERT_EQ(stagings().size(), 1);
        ASSERT_TRUE(tools::RestorePending(prog));
        before = tree();
    }

    // The last message: its text, and that it is an error of the window.
    QString lastError(const QString &caption) const
    {
        const auto &call = prompter.calls().last();
        EXPECT_EQ(call.kind, ui::ScriptedPrompter::Kind::Message);
        EXPECT_EQ(call.icon, ui::Icon::Critical);
        EXPECT_EQ(call.caption, caption);
        return call.text;
    }

    QTemporaryDir tmp;
    QString prog;
    QString archive;
    QMap<QString, QByteArray> before;
    ui::ScriptedPrompter prompter;
    std::unique_ptr<ui::ScopedPrompter> scope;
    archive::HeadlessArchiveDialogs dialogs;

private:
    QByteArray m_oldTmp;
};

// Either lock of a restore, in either way of failing: refused before the
// file dialog, naming the file; the installation stays as it was.
class RestoreLocks : public Locks, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(RestoreLocks, AFolderInPlaceOfTheLockFileStopsTheRestore)
{
    const QString lock = prog + u'/' + QString::fromLatin1(GetParam());
    ASSERT_TRUE(QFile::remove(lock) && QDir().mkdir(lock));
    prompter.expectMessage(ui::Button::Ok);
    restore();
    EXPECT_EQ(lastError(QStringLiteral("数据恢复")), cannotOpen(lock));
    EXPECT_EQ(tree(), before);
}

TEST_P(RestoreLocks, AFlockThatFailsStopsTheRestore)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/prog/") + QString::fromLatin1(GetParam())))
        return;
    prompter.expectMessage(ui::Button::Ok);
    restore();
    EXPECT_EQ(lastError(QStringLiteral("数据恢复")), cannotLock(prog + u'/' + QString::fromLatin1(GetParam())));
    EXPECT_EQ(tree(), before);
}

INSTANTIATE_TEST_SUITE_P(LockFiles, RestoreLocks, ::testing::Values("Quillon.lock", "Rekka.lock"));

// The archive's working copy in the temporary folder is locked like the
// rest: a failure ends the restore with its name and leaves no file.
TEST_F(Locks, AWorkingFileOfTheArchiveThatCannotBeLockedStopsTheRestore)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/nolocks/~Archiv-*.tmp")))
        return;
    const QString temp = tmp.path() + "/nolocks";
    QDir().mkdir(temp);
    qputenv("TMPDIR", QFile::encodeName(temp));
    prompter.expectOpenFile(archive).expectMessage(ui::Button::Ok, QStringLiteral("数据恢复失败，原有数据没有改变。"));
    restore();
    const QString failure = lastError(QStringLiteral("数据恢复"));
    EXPECT_TRUE(failure.contains(QStringLiteral("无法锁定文件 \"") + temp + "/~Archiv-")) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(kNoLocks)) << failure.toStdString();
    EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(tree(), before);
}

// The backup command: the restore lock that cannot be taken ends it before
// anything is written; so does the lock of its own working files, which
// leaves none of them behind.
TEST_F(Locks, ARestoreLockFolderStopsTheBackup)
{
    const QString lock = prog + "/Rekka.lock";
    ASSERT_TRUE(QFile::remove(lock) && QDir().mkdir(lock));
    EXPECT_EQ(refusedBackup(), cannotOpen(lock));
}

TEST_F(Locks, AFailingRestoreLockStopsTheBackup)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/prog/Rekka.lock")))
        return;
    EXPECT_EQ(refusedBackup(), cannotLock(prog + "/Rekka.lock"));
}

TEST_F(Locks, AWorkingFileThatCannotBeLockedStopsTheBackupAndLeavesNothing)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/out/.*.lock")))
        return;
    const QString out = tmp.path() + "/out";
    QDir().mkdir(out);
    stowe::TForm1 form;
    form.show();
    prompter.expectSaveFile(out + "/b.exd").expectMessage(ui::Button::Ok, QStringLiteral("无法锁定文件 \""));
    form.Button1->click();
    const QString failure = lastError(QStringLiteral("数据备份"));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("无法锁定文件 \"") + out + "/.b.exd.~")) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(QStringLiteral(".lock\"：") + kNoLocks)) << failure.toStdString();
    EXPECT_TRUE(QDir(out).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
}

// The start of the backup (and of the main program) finishes an interrupted
// restore only under both locks of a restore: one that cannot be taken
// leaves the swap as it is and says why.
TEST_F(Locks, TheStartLeavesAnInterruptedRestoreWhoseLockFolderCannotBeOpened)
{
    interruptRestore();
    for (const char *name : {"Quillon.lock", "Rekka.lock"}) {
        const QString lock = prog + u'/' + QString::fromLatin1(name);
        QFile::remove(lock);
        ASSERT_TRUE(QDir().mkdir(lock));
        prompter.expectMessage(ui::Button::Ok);
        EXPECT_EQ(tools::RecoverAtStart(prog), tools::RecoveryResult::LockFailed);
        EXPECT_EQ(prompter.calls().last().text,
                  QStringLiteral("上次被中断的数据恢复现在无法继续：") + cannotOpen(lock)
                      + QStringLiteral("\r\n下次启动时将再试一次。"));
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);
        EXPECT_EQ(tree(), before);
        ASSERT_TRUE(QDir().rmdir(lock));
    }
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复已经完成"));
    EXPECT_EQ(tools::RecoverAtStart(prog), tools::RecoveryResult::Finished) << "once the locks can be taken";
    EXPECT_TRUE(stagings().isEmpty());
}

TEST_F(Locks, TheStartLeavesAnInterruptedRestoreWhoseLockFails)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/prog/Rekka.lock")))
        return;
    interruptRestore();
    QString why;
    EXPECT_EQ(tools::RecoverInterruptedRestore(prog, &why), tools::RecoveryResult::LockFailed);
    EXPECT_EQ(why, cannotLock(prog + "/Rekka.lock"));
    EXPECT_EQ(tree(), before);
    // The backup command neither finishes it nor packs half of it.
    EXPECT_EQ(refusedBackup(), cannotLock(prog + "/Rekka.lock"));
    EXPECT_EQ(tree(), before);
}

// A restore lock that a backup can take shared but a restore cannot take
// exclusively (a file the restore may not write, a lock service that grants
// only some locks): a restore asked while the backup packs stops, so the
// backup packs one state of the installation.
TEST_F(Locks, ARestoreThatCannotLockNeverRunsDuringABackup)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/prog/Rekka.lock"), true))
        return;
    bool tried = false;
    {
        stowe::TForm1 form;
        form.show();
        QObject::connect(form.gauge, &QProgressBar::valueChanged, &form, [&] {
            if (tried)
                return;
            tried = true;
            rekka::TForm1 restore;
            restore.show();
            restore.Button1->click();
            EXPECT_TRUE(restore.isVisible());
            EXPECT_EQ(lastError(QStringLiteral("数据恢复")), cannotLock(prog + "/Rekka.lock"));
        });
        prompter.expectSaveFile(tmp.path() + "/during.exd")
            .expectMessage(ui::Button::Ok)
            .expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
        form.Button1->click();
    }
    EXPECT_TRUE(tried);
    EXPECT_EQ(tree(), before);
}

// A second restore while one is at work says so.
TEST_F(Locks, ASecondRestoreDuringARestoreSaysARestoreIsRunning)
{
    bool tried = false;
    rekka::TForm1 form;
    form.BeforeSwapMove = [&](int moves) {
        if (moves != 2 || tried)
            return;
        tried = true;
        rekka::TForm1 second;
        second.show();
        second.Button1->click();
        EXPECT_TRUE(second.isVisible());
    };
    prompter.expectOpenFile(archive)
        .expectMessage(ui::Button::Ok, QStringLiteral("要执行恢复操作，请先等待正在进行的数据恢复结束。"))
        .expectMessage(ui::Button::Ok, QStringLiteral("恢复！"));
    form.Button1->click();
    EXPECT_TRUE(tried);
}

// The main program's start: a lock file that cannot be taken ends it with
// the file and the reason, not with "already running".
TEST_F(Locks, TheMainProgramDoesNotStartWithoutItsLock)
{
    const QString lock = prog + "/Quillon.lock";
    ASSERT_TRUE(QFile::remove(lock) && QDir().mkdir(lock));
    ui::InstanceLock instance(lock);
    int before = 0;
    prompter.expectMessage(ui::Button::Ok);
    EXPECT_FALSE(tools::LockMainProgram(instance, [&] { ++before; }));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(lastError(QStringLiteral("信息")), cannotOpen(lock));
    ASSERT_TRUE(QDir().rmdir(lock));

    ui::InstanceLock running(lock);
    ASSERT_TRUE(tools::LockMainProgram(running));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("程序已经在运行。"));
    EXPECT_FALSE(tools::LockMainProgram(instance));
}

TEST_F(Locks, TheMainProgramDoesNotStartWhenItsLockFails)
{
    if (!testsupport::inChildWhereFlockFails(QStringLiteral("*/prog/Quillon.lock")))
        return;
    ui::InstanceLock instance(prog + "/Quillon.lock");
    prompter.expectMessage(ui::Button::Ok);
    EXPECT_FALSE(tools::LockMainProgram(instance));
    EXPECT_EQ(lastError(QStringLiteral("信息")), cannotLock(prog + "/Quillon.lock"));
}

} // namespace
