// Locks that cannot be taken stop the programs: a lock file with a folder or
// a link in its place, and flock failing (in a child process with a
// preloaded library).  The restore, the backup command, the start-up
// recovery and the main program's start end with a message naming the file
// and the reason, and change nothing.  The same for a restore's state that
// cannot be read, links in the program folder, and archives that must not
// be trusted or changed.

#include "archive/archiver.h"
#include "archive/tests/builder.h"
#include "text/oserror.h"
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

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>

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

// Runs the running test again in a child process in which the system calls
// env chooses fail (tools/tests/syscallfail.cpp); true in the child.
bool inChildWith(const QMap<QString, QString> &env)
{
    return testsupport::inChildWithPreload(QStringLiteral(QUILLON_SYSCALL_SHIM), env);
}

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

// A link in place of a lock file is never followed: refused, naming the
// file, and nothing made where it points.
TEST_P(RestoreLocks, ALinkInPlaceOfTheLockFileStopsTheRestore)
{
    const QString lock = prog + u'/' + QString::fromLatin1(GetParam());
    const QString elsewhere = tmp.path() + "/elsewhere/" + QString::fromLatin1(GetParam());
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::remove(lock) && QFile::link(elsewhere, lock));
    prompter.expectMessage(ui::Button::Ok);
    restore();
    EXPECT_EQ(lastError(QStringLiteral("数据恢复")),
              QStringLiteral("无法打开文件 \"%1\"：这是一个符号链接，不能用作锁文件").arg(lock));
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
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

// An flock that signals keep interrupting fails after a few tries instead
// of looping; a program folder that takes no new file says so.
TEST_F(Locks, AnEndlesslyInterruptedLockFailsInTime)
{
    if (!inChildWith({{QStringLiteral("QUILLON_EINTR_FLOCK"), QStringLiteral("*/prog/Rekka.lock")}}))
        return;
    prompter.expectMessage(ui::Button::Ok);
    restore();
    EXPECT_EQ(lastError(QStringLiteral("数据恢复")),
              QStringLiteral("无法锁定文件 \"%1/Rekka.lock\"：").arg(prog) + text::systemErrorText(EINTR));
    EXPECT_EQ(tree(), before);
}

TEST_F(Locks, AFolderThatCannotBeWrittenIsNamed)
{
    if (!inChildWith({{QStringLiteral("QUILLON_FAIL_OPEN_ERRNO"), QString::number(EACCES)},
                      {QStringLiteral("QUILLON_FAIL_OPEN_CREATE"), QStringLiteral("1")}}))
        return;
    // As in a folder of mode 0555 for a user other than root: nothing new
    // can be made there.
    ASSERT_TRUE(QFile::remove(prog + "/Rekka.lock"));
    qputenv("QUILLON_FAIL_OPEN", "*/prog/Rekka.lock");
    stowe::TForm1 form;
    form.show();
    prompter.expectSaveFile(tmp.path() + "/b.exd").expectMessage(ui::Button::Ok);
    form.Button1->click();
    EXPECT_EQ(lastError(QStringLiteral("数据备份")),
              QStringLiteral("无法创建文件 \"%1/Rekka.lock\"：文件夹 \"%1\" 不能写入。").arg(prog));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/b.exd"));
}

// A journal that exists but cannot be read is a swap still pending: the
// main program's start, the backup's and the restore's start, a backup and
// a restore all refuse, naming the journal and the reason, and nothing is
// removed; once it can be read the swap is finished whole.
TEST_F(Locks, AJournalThatCannotBeReadIsAPendingSwap)
{
    if (!inChildWith({{QStringLiteral("QUILLON_FAIL_OPEN"), QStringLiteral("*/prog/.Rekka-*/journal")}}))
        return;
    interruptRestore();
    ASSERT_EQ(stagings().size(), 1);
    const QString cause = QStringLiteral("无法读取数据恢复的记录 \"%1/%2/journal\"：%3")
                              .arg(prog, stagings().first(), text::systemErrorText(EIO));
    const auto tells = [&](const QString &end) {
        const QString text = prompter.messages().last();
        EXPECT_TRUE(text.contains(cause)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(end)) << text.toStdString();
        EXPECT_EQ(tree(), before);
    };
    // The main program's start.
    QString why;
    const tools::RecoveryResult atStart = tools::RecoverInterruptedRestore(prog, &why);
    EXPECT_EQ(atStart, tools::RecoveryResult::Unreadable);
    EXPECT_FALSE(tools::MayStartAfter(atStart));
    EXPECT_EQ(why, cause);
    // The backup's and the restore's start.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("无法确定上次被中断的数据恢复进行到了哪一步："));
    EXPECT_EQ(tools::RecoverAtStart(prog), tools::RecoveryResult::Unreadable);
    tells(QStringLiteral("程序不能启动。"));
    // A backup.
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(tmp.path() + "/b.exd").expectMessage(ui::Button::Ok);
        form.Button1->click();
        EXPECT_TRUE(form.isVisible());
    }
    tells(QStringLiteral("无法备份。"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/b.exd"));
    // A restore.
    prompter.expectOpenFile(archive).expectMessage(ui::Button::Ok);
    restore();
    tells(QStringLiteral("无法恢复。"));

    qunsetenv("QUILLON_FAIL_OPEN");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复已经完成"));
    EXPECT_EQ(tools::RecoverAtStart(prog), tools::RecoveryResult::Finished);
    const QString expected = tmp.path() + "/expected";
    makeInstallation(expected, 3);
    EXPECT_EQ(tree(), testsupport::folderSnapshot(expected));
    EXPECT_TRUE(stagings().isEmpty());
}

// A restore killed in the middle of its swap while a second restore program
// had started: the second one's restore finishes the first swap before its
// own, so the data are never half one backup and half the other.
TEST_F(Locks, ARestoreFinishesTheSwapOfOneKilledBeforeIt)
{
    const QString own = tmp.path() + "/own.exd";
    {
        stowe::TForm1 form;
        prompter.expectSaveFile(own).expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
        form.Button1->click();
    }
    const auto original = tree();
    {
        rekka::TForm1 first;
        first.BeforeSwapMove = [&](int moves) {
            if (moves != 3)
                return;
            // The second program's start leaves the swap at work alone.
            EXPECT_EQ(tools::RecoverAtStart(prog), tools::RecoveryResult::Busy);
            throw Killed();
        };
        prompter.expectOpenFile(archive);
        EXPECT_THROW(first.RunCommand(), Killed);
    }
    ASSERT_EQ(stagings().size(), 1);
    ASSERT_NE(tree(), original);
    prompter.expectOpenFile(own)
        .expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复已经完成"))
        .expectMessage(ui::Button::Ok, QStringLiteral("数据已从[") + own + QStringLiteral("]恢复！"));
    restore();
    EXPECT_TRUE(stagings().isEmpty());
    EXPECT_EQ(tree(), original);
}

// A link under a staging folder's name leads out of the program folder: the
// start-up recovery and a restore leave it and what it points to alone.
TEST_F(Locks, AStagingLinkIsNeverFollowed)
{
    const QString outside = tmp.path() + "/outside";
    makeInstallation(outside, 4);
    QDir(outside).mkpath(QStringLiteral("new"));
    const auto kept = testsupport::folderSnapshot(outside);
    const QString link = prog + "/.Rekka-zzzzzz";
    ASSERT_TRUE(QFile::link(outside, link));
    EXPECT_EQ(tools::RecoverInterruptedRestore(prog), tools::RecoveryResult::Nothing);
    EXPECT_EQ(tools::RecoverAtStart(prog), tools::RecoveryResult::Nothing);
    EXPECT_FALSE(tools::RestorePending(prog));
    prompter.expectOpenFile(archive).expectMessage(ui::Button::Ok, QStringLiteral("恢复！"));
    restore();
    EXPECT_EQ(testsupport::folderSnapshot(outside), kept);
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // A link inside a real staging folder, where the swap moves files, is
    // refused by name, and nothing is moved through it.
    const QString staging = tools::CreateRestoreStaging(prog);
    ASSERT_TRUE(QFile::link(outside, staging + "/old"));
    QString why;
    EXPECT_EQ(tools::RecoverInterruptedRestore(prog, &why), tools::RecoveryResult::Unreadable);
    EXPECT_EQ(why, QStringLiteral("无法打开文件夹 \"%1/old\"：这是一个符号链接").arg(staging));
    EXPECT_EQ(testsupport::folderSnapshot(outside), kept);
}

// The backup a restore reads stays byte for byte, with its inode and time,
// whether the restore succeeds or not.
TEST_F(Locks, TheBackupReadIsNeverWritten)
{
    // A bare solid archive: compressed, solid, last segment, no entry.
    fixture::Segment bare;
    bare.h.flags = 16 | 4 | 2;
    const QString empty = tmp.path() + "/bare.exd";
    writeFile(empty, bare.bytes());
    for (const QString &file : {archive, empty}) {
        SCOPED_TRACE(file.toStdString());
        const auto identity = [&] {
            struct stat st{};
            EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            return std::make_tuple(f.readAll(), st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        };
        const auto was = identity();
        prompter.expectOpenFile(file).expectMessage(ui::Button::Ok);
        restore();
        EXPECT_EQ(identity(), was);
    }
}

// Archives whose entries cannot be restored as they are: a path longer than
// the system takes, a size larger than the data, a part outside its file,
// and a part with fewer bytes than its record says.  The restore is refused
// without a question, naming the archive and the entry; nothing changes and
// no staging folder stays.
TEST_F(Locks, DamagedEntriesRefuseTheRestore)
{
    const QByteArray data(100, 'd');
    QByteArray deep = "sets\\";
    for (int i = 0; i < 2100; ++i)
        deep += "d\\";
    deep += "x.txt";
    const struct
    {
        const char *what;
        QByteArray name;
        std::function<void(fixture::Entry &)> change;
    } cases[] = {
        {"deeper than the system takes", deep, [](fixture::Entry &) {}},
        {"size beyond the data", "sets\\big.txt", [](fixture::Entry &e) { e.size = 0x7fffffff; }},
        {"part outside its file", "sets\\hole.txt",
         [](fixture::Entry &e) {
             e.size = 0x7fffffff;
             e.partStart = 0x7fffff00;
         }},
        {"part with fewer bytes than counted", "sets\\short.txt", [](fixture::Entry &e) { e.size = e.partSize = 1000; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A good file first, then the damaged one.
        fixture::Segment s;
        s.h.archiveFileCount = s.h.segmentFileCount = 2;
        for (const QByteArray &name : {QByteArray("zorazud.ini"), c.name}) {
            fixture::Entry e;
            e.name = name;
            e.size = e.partSize = data.size();
            e.totalStored = e.partStored = data.size() + 8;
            if (name == c.name)
                c.change(e);
            s.add(e);
            s.addRaw(fixture::block(data, false));
        }
        const QString file = tmp.path() + "/damaged.exd";
        writeFile(file, s.bytes());
        prompter.expectOpenFile(file).expectMessage(ui::Button::Ok, QStringLiteral("数据恢复失败，原有数据没有改变。\r\n"));
        restore();
        const QString told = prompter.messages().last();
        EXPECT_TRUE(told.contains(file)) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromLatin1(c.name))) << told.left(300).toStdString();
        EXPECT_TRUE(dialogs.calls.isEmpty());
        EXPECT_EQ(tree(), before);
        EXPECT_TRUE(stagings().isEmpty());
    }
}

// A backup onto a link is written through it: the link stays, the file it
// points to holds the backup, and the user is told where it went.
TEST_F(Locks, ABackupOntoALinkWritesThroughIt)
{
    const QString real = tmp.path() + "/real/b.exd";
    writeFile(real, "an older backup");
    const QString link = tmp.path() + "/b.exd";
    ASSERT_TRUE(QFile::link(real, link));
    stowe::TForm1 form;
    prompter.expectSaveFile(link).expectMessage(
        ui::Button::Ok, QStringLiteral("数据已备份到[%1]！\r\n[%1]是一个链接，备份写入了它指向的文件[%2]。").arg(link, real));
    form.Button1->click();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    archive::TArchiver probe;
    archive::TArchiveHeader header;
    EXPECT_TRUE(probe.ReadArchiveHeader(real, header));
    EXPECT_EQ(QDir(tmp.path() + "/real").entryList(QDir::Files | QDir::Hidden), QStringList{"b.exd"});
}

} // namespace
