// The backup and restore windows driven offscreen: a small program folder
// is backed up and restored elsewhere, targets and archives that must be
// refused, the main program's lock, and failures that must change nothing.

#include "archive/archiver.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "tools/rekkaform.h"
#include "tools/restoreswap.h"
#include "tools/stoweform.h"
#include "ui/instancelock.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include "smallfilesystem.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <memory>

using testsupport::randomBytes;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The program folder as a snapshot.  The lock files are left out: they
// belong to whichever program ran last.
QMap<QString, QByteArray> tree(const QString &root)
{
    return testsupport::folderSnapshot(root, {QStringLiteral("Quillon.lock"), QStringLiteral("Rekka.lock")});
}

// A program folder as installed: settings, the master unit database and
// report sets with Chinese names, one of them an empty folder.
void makeProgramFolder(const QString &root)
{
    writeFile(root + "/zorazud.ini",
              QStringLiteral("[COMMON]\r\nRecent=甲单位报表\r\n[注释文字]\r\n"
                             "备份=请选择备份位置。#13#10备份包括所有报表。\r\n恢复=恢复将覆盖现有数据。\r\n")
                  .toUtf8());
    writeFile(root + "/unitdata.mdf", randomBytes(150000, 1));
    writeFile(root + QStringLiteral("/报表/甲单位报表/Reports.cel"), randomBytes(70000, 2));
    writeFile(root + QStringLiteral("/报表/甲单位报表/data.mdf"), QByteArray("QORHEADERHEADER").append(QByteArray(5000, 'x')));
    writeFile(root + QStringLiteral("/报表/甲单位报表/doc/工资说明.doc"), QStringLiteral("说明 ").repeated(300).toUtf8());
    writeFile(root + QStringLiteral("/报表/乙/Config.ini"), QStringLiteral("[system]\r\nsort=表一,表二\r\n").toUtf8());
    QDir(root).mkpath(QStringLiteral("报表/空报表"));
    writeFile(root + "/Quillon", "the main program");  // not part of a backup
}

class BackupPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        m_oldTmp = qgetenv("TMPDIR");
        QDir(tmp.path()).mkdir("tmp");
        qputenv("TMPDIR", QFile::encodeName(tmp.path() + "/tmp"));
        prog = tmp.path() + "/prog";
        makeProgramFolder(prog);
        paths::setProgramDir(prog);
        testsupport::failOnUnexpectedCalls(prompter);
        scope = std::make_unique<ui::ScopedPrompter>(prompter);
        archive::ArchiveDialogs::setInstance(&dialogs);
    }
    void TearDown() override
    {
        EXPECT_TRUE(prompter.verifyAllUsed());
        archive::ArchiveDialogs::setInstance(nullptr);
        scope.reset();
        paths::setProgramDir(QString());
        qputenv("TMPDIR", m_oldTmp);
    }

    bool tempFolderEmpty() const { return QDir(tmp.path() + "/tmp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    // Runs the backup window on the current program folder into target.
    void backUp(const QString &target)
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(target).expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
    }

    QTemporaryDir tmp;
    QString prog;
    ui::ScriptedPrompter prompter;
    std::unique_ptr<ui::ScopedPrompter> scope;
    archive::HeadlessArchiveDialogs dialogs;

private:
    QByteArray m_oldTmp;
};

TEST_F(BackupPrograms, BackupRestoredElsewhereGivesIdenticalFiles)
{
    const QString out = tmp.path() + QStringLiteral("/备份目录");
    const QString target = out + QStringLiteral("/全部数据.exd");
    writeFile(target, "an older backup");  // replaced by the new one

    {
        stowe::TForm1 form;
        form.show();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("数据备份"));
        EXPECT_EQ(form.Button1->text(), QStringLiteral("备份"));
        EXPECT_EQ(form.Label1->text(), QStringLiteral("请选择备份位置。\n备份包括所有报表。"));
        EXPECT_EQ(form.SaveDialog.directory, prog + u'/');
        EXPECT_EQ(form.SaveDialog.caption, QStringLiteral("备份到"));
        prompter.expectSaveFile(target, QStringLiteral("备份到"))
            .expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到[") + target + QStringLiteral("]！"));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.gauge->value(), 100);
    }
    const auto &done = prompter.calls().last();
    EXPECT_EQ(done.caption, QStringLiteral("信息"));
    EXPECT_EQ(done.icon, ui::Icon::Information);
    // One solid archive, nothing else left beside it or in the temporary folder.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("全部数据.exd")});
    EXPECT_TRUE(tempFolderEmpty());
    archive::TArchiver probe;
    archive::TArchiveHeader header;
    ASSERT_TRUE(probe.ReadArchiveHeader(target, header));
    EXPECT_EQ(header.Flags, archive::afFinalSegment | archive::afSolid | archive::afCompressed);

    // The stored names: two bare file names and the report-set folder with its own name.
    {
        archive::TArchiver lister;
        lister.setFileName(target);
        lister.Options |= archive::oShowEmptyFolders;
        QStringList names;
        lister.OnEnumeration = [&](archive::TCustomExtractor &, const archive::TFileEntry &e) { names << e.Name; };
        lister.EnumerateFiles();
        lister.Close();
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("unitdata.mdf"), QStringLiteral("zorazud.ini"),
                                      QStringLiteral("报表\\乙\\Config.ini"), QStringLiteral("报表\\甲单位报表\\Reports.cel"),
                                      QStringLiteral("报表\\甲单位报表\\data.mdf"),
                                      QStringLiteral("报表\\甲单位报表\\doc\\工资说明.doc"), QStringLiteral("报表\\空报表\\.")}));
    }

    // Restore into another installation that has older data and a file of its own.
    const QString other = tmp.path() + "/other";
    writeFile(other + "/zorazud.ini", QStringLiteral("[注释文字]\r\n恢复=旧的说明#13#10第二行\r\n").toUtf8());
    writeFile(other + QStringLiteral("/报表/甲单位报表/data.mdf"), "older data");
    writeFile(other + QStringLiteral("/自己的文件.txt"), "kept");
    writeFile(other + "/Quillon", "the main program");
    paths::setProgramDir(other);
    {
        rekka::TForm1 form;
        form.show();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("数据恢复"));
        EXPECT_EQ(form.Button1->text(), QStringLiteral("恢复"));
        EXPECT_EQ(form.Label1->text(), QStringLiteral("旧的说明\n第二行"));
        EXPECT_EQ(form.OpenDialog.caption, QStringLiteral("打开备份文件"));
        EXPECT_TRUE(form.OpenDialog.mustExist);
        prompter.expectOpenFile(target, QStringLiteral("打开备份文件"))
            .expectMessage(ui::Button::Ok, QStringLiteral("数据已从[") + target + QStringLiteral("]恢复！"));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);
    auto expected = tree(prog);
    expected[QStringLiteral("自己的文件.txt")] = "kept";
    EXPECT_EQ(tree(other), expected);
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(BackupPrograms, TargetInsideTheReportFolderIsRefused)
{
    QDir(prog).mkdir(QStringLiteral("备份"));
    const QStringList targets = {
        prog + QStringLiteral("/报表/a.exd"),
        prog + QStringLiteral("/报表/甲单位报表/doc/b.exd"),
        prog + QStringLiteral("/备份/../报表/乙/c.exd"),
    };
    for (const QString &target : targets) {
        SCOPED_TRACE(target.toStdString());
        stowe::TForm1 form;
        form.show();
        EXPECT_EQ(form.SaveDialog.directory, prog + QStringLiteral("/备份"));
        prompter.expectSaveFile(target).expectMessage(
            ui::Button::Ok, QStringLiteral("不能备份到[") + target + QStringLiteral("]！\r\n请选择其它文件夹。"));
        form.Button1->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);
        EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("信息"));
        EXPECT_FALSE(QFileInfo::exists(target));
    }

    // Cancelling the dialog leaves the window open without a word.
    stowe::TForm1 form;
    form.show();
    prompter.expectSaveFile(QString());
    form.Button1->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(prompter.messages().size() == targets.size());
}

TEST_F(BackupPrograms, FailedBackupLeavesThePreviousArchive)
{
    const QString out = tmp.path() + "/out";
    const QString target = out + "/backup.exd";
    writeFile(target, "previous backup");
    // A name with no code page 936 form cannot be stored; the user stops.
    writeFile(prog + QStringLiteral("/报表/乙/") + QString::fromUtf8("\xF0\x9F\x98\x80.txt"), "emoji");
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(target).expectMessage(
            ui::Button::Ok, QStringLiteral("数据备份已取消。\r\n原有的备份文件[") + target + QStringLiteral("]没有改变。"));
        form.Button1->click();  // the continue dialog answers No
        EXPECT_FALSE(form.isVisible());
    }
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("continue"));
    EXPECT_EQ(readFile(target), QByteArray("previous backup"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.exd"});
    EXPECT_TRUE(tempFolderEmpty());

    // A target that cannot be created: the error is shown, nothing reported as done.
    writeFile(tmp.path() + "/plainfile", "x");
    const QString impossible = tmp.path() + "/plainfile/backup.exd";
    QFile::remove(prog + QStringLiteral("/报表/乙/") + QString::fromUtf8("\xF0\x9F\x98\x80.txt"));
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(impossible).expectMessage(ui::Button::Ok);
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("数据备份"));
    EXPECT_FALSE(prompter.messages().last().contains(QStringLiteral("数据已备份到")));
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(BackupPrograms, RestoreIsRefusedWhileTheMainProgramRuns)
{
    const QString target = tmp.path() + "/b.exd";
    backUp(target);
    const auto before = tree(prog);

    ui::InstanceLock mainProgram(prog + "/Quillon.lock");
    ASSERT_TRUE(mainProgram.tryLock());
    {
        rekka::TForm1 form;
        form.show();
        // Refused before the file dialog is shown.
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("要执行恢复操作，请先关闭Tessaro主程序。"));
        form.Button1->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(prompter.calls().last().kind, ui::ScriptedPrompter::Kind::Message);
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);
        EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("信息"));

        // Once the main program has ended the dialog comes; cancelling keeps the window.
        mainProgram.unlock();
        prompter.expectOpenFile(QString());
        form.Button1->click();
        EXPECT_TRUE(form.isVisible());
    }
    EXPECT_EQ(tree(prog), before);
}

TEST_F(BackupPrograms, ArchivesThatCannotBeReadChangeNothing)
{
    const QString notArchive = tmp.path() + "/notes.exd";
    writeFile(notArchive, QByteArray("this is not an archive").repeated(30));

    // A plain archive whose second file is damaged: the first one must not
    // reach the program folder on its own.
    const QString src = tmp.path() + "/src";
    writeFile(src + "/zorazud.ini", "[COMMON]\r\nRecent=新\r\n");
    writeFile(src + "/unitdata.mdf", randomBytes(100000, 7));
    const QString damaged = tmp.path() + "/damaged.exd";
    {
        archive::TArchiver w;
        w.setFileName(damaged);
        ASSERT_TRUE(w.AddFile(src + "/zorazud.ini"));
        ASSERT_TRUE(w.AddFile(src + "/unitdata.mdf"));
        w.Close();
    }
    QByteArray bytes = readFile(damaged);
    bytes[bytes.size() - 100] = char(bytes[bytes.size() - 100] ^ 0x5A);
    writeFile(damaged, bytes);

    const auto before = tree(prog);
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(notArchive).expectMessage(ui::Button::Ok, notArchive);
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
    }
    // A damaged database is never passed over: no question, the restore fails.
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(damaged).expectMessage(ui::Button::Ok,
                                                       QStringLiteral("数据恢复失败，原有数据没有改变。"));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(dialogs.calls.isEmpty());
        EXPECT_TRUE(prompter.messages().last().contains(prog + QStringLiteral("/unitdata.mdf")));
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
    }
    // Any other damaged file is asked about; answering No ends the restore
    // with a message that names the damaged archive.
    QFile::rename(src + "/unitdata.mdf", src + QStringLiteral("/说明.txt"));
    {
        archive::TArchiver w;
        w.setFileName(damaged);
        QFile::remove(damaged);
        ASSERT_TRUE(w.AddFile(src + "/zorazud.ini"));
        ASSERT_TRUE(w.AddFile(src + QStringLiteral("/说明.txt")));
        w.Close();
    }
    bytes = readFile(damaged);
    bytes[bytes.size() - 100] = char(bytes[bytes.size() - 100] ^ 0x5A);
    writeFile(damaged, bytes);
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(damaged).expectMessage(ui::Button::Ok,
                                                       QStringLiteral("数据恢复失败，原有数据没有改变。\r\n"
                                                                      "CRC 错误: 压缩文件损坏。\r\n")
                                                           + damaged);
        form.Button1->click();  // the continue dialog answers No
        EXPECT_FALSE(form.isVisible());
        ASSERT_EQ(dialogs.calls.size(), 1);
        EXPECT_EQ(dialogs.calls[0].kind, QStringLiteral("continue"));
        EXPECT_EQ(dialogs.calls[0].cont.ErrorText, QStringLiteral("CRC 错误: 压缩文件损坏。\r\n") + damaged);
    }
    EXPECT_EQ(tree(prog), before);
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(BackupPrograms, RestoreNeverReplacesTheProgramItself)
{
    QFile::setPermissions(prog + "/Quillon", QFile::permissions(prog + "/Quillon") | QFileDevice::ExeOwner);
    const QString src = tmp.path() + "/src";
    writeFile(src + "/Quillon", "replacement program");
    writeFile(src + "/libplatform_ui.so", "replacement library");
    writeFile(src + "/A01.xml", "<xml/>");  // a recordset of a submission: lands in the program folder
    const QString name = tmp.path() + "/mixed.exd";
    {
        archive::TArchiver w;
        w.setFileName(name);
        for (const char *f : {"Quillon", "libplatform_ui.so", "A01.xml"})
            ASSERT_TRUE(w.AddFile(src + u'/' + QLatin1String(f)));
        w.Close();
    }
    rekka::TForm1 form;
    form.show();
    prompter.expectOpenFile(name)
        .expectMessage(ui::Button::Ok, QStringLiteral("恢复！"))
        .expectMessage(ui::Button::Ok, QStringLiteral("没有恢复"));
    form.Button1->click();
    EXPECT_TRUE(prompter.messages().last().contains("Quillon"));
    EXPECT_TRUE(prompter.messages().last().contains("libplatform_ui.so"));
    EXPECT_EQ(readFile(prog + "/Quillon"), QByteArray("the main program"));
    EXPECT_FALSE(QFileInfo::exists(prog + "/libplatform_ui.so"));
    EXPECT_EQ(readFile(prog + "/A01.xml"), QByteArray("<xml/>"));
}

// A backup killed while it packs leaves its working files beside the
// target.  The next backup into that folder removes those of this user's
// backups that have ended; a backup still running holds its lock file
// locked, and its files stay, as do files of other users and of other names.
TEST_F(BackupPrograms, WorkingFilesOfInterruptedBackupsAreRemoved)
{
    const QString out = tmp.path() + "/out";
    const QStringList dead = {".backup.exd.~1a2b3c.tmp", QStringLiteral(".旧备份.exd.~ffffffff.tmp"),
                              ".backup.exd.~9.tmp.~abc.part", ".backup.exd.~77.lock", ".backup.exd.~77.tmp",
                              ".backup.exd.~77.tmp.~5e.part"};
    const QStringList running = {".backup.exd.~42.lock", ".backup.exd.~42.tmp.~d00d.part"};
    const QStringList foreign = {".backup.exd.tmp", "backup.exd.~1a.tmp", ".notes.~xyz.tmp", ".x.~12.tmp.bak",
                                 "keep.exd", ".x.~12.lock.old"};
    for (const QString &name : dead + running + foreign)
        writeFile(out + u'/' + name, "left over");
    // The running backup holds its lock file locked.
    const int live = ::open(QFile::encodeName(out + "/.backup.exd.~42.lock").constData(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Another user's leftovers are not this backup's to remove.
    QStringList others;
    if (::geteuid() == 0) {
        others = {".backup.exd.~51.tmp", ".backup.exd.~51.tmp.~3.part"};
        for (const QString &name : others) {
            writeFile(out + u'/' + name, "someone else's");
            ASSERT_EQ(::chown(QFile::encodeName(out + u'/' + name).constData(), 4242, 4242), 0);
        }
    }

    backUp(out + "/backup.exd");
    ::close(live);
    QStringList names = QDir(out).entryList(QDir::Files | QDir::Hidden);
    names.removeOne("backup.exd");
    names.sort();
    QStringList expected = running + foreign + others;
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(QFileInfo(out + "/backup.exd").size() > 0);
}

// A set database as the program writes it: rows of a data table, enough of
// them that a transaction over all of them spills into the file before it
// commits.
void makeDatabase(const QString &file)
{
    QFile::remove(file);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    const char *sql = "CREATE TABLE T001 (statunit int, StatTime CHAR(4), rowno int, X001 FLOAT, X002 FLOAT);"
                      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 20000)"
                      " INSERT INTO T001 SELECT n % 50, '2024', n, n * 1.5, n * 2.5 FROM r;";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void execute(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// What a start of the program sees of a database: the engine's own check
// and the figures; opening it plays back whatever journal lies beside it.
QString openAsAtStart(const QString &file)
{
    sqlite3 *db = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        for (const char *sql : {"PRAGMA integrity_check", "SELECT count(*) || ' ' || sum(X001) || ' ' || sum(X002) FROM T001"}) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + u';';
            else
                out += QString::fromUtf8(sqlite3_errmsg(db)) + u';';
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

// A program writing the database in a child process, stopped in the middle
// of a transaction that has already changed the file; kill() ends it as
// kill -9 does.
class Writer
{
public:
    explicit Writer(const QString &file)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            sqlite3 *db = nullptr;
            sqlite3_open(QFile::encodeName(file).constData(), &db);
            sqlite3_exec(db,
                         "PRAGMA cache_size=10; BEGIN; UPDATE T001 SET X001 = -X001, X002 = X002 + 1000000;"
                         " DELETE FROM T001 WHERE rowno > 15000;",
                         nullptr, nullptr, nullptr);
            const char c = 'x';
            if (::write(ready[1], &c, 1) == 1)
                for (;;)
                    ::pause();
            ::_exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~Writer() { kill(); }
    bool ready() const { return m_ready; }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

// A program killed in the middle of a write leaves a hot journal beside the
// set database.  The backup brings the database back to its last complete
// state first (and refuses while a program is still writing it); the
// restore replaces the database together with its journal, so the next
// start finds exactly the backed-up data.
TEST_F(BackupPrograms, KilledWritesNeitherReachTheBackupNorSpoilTheRestore)
{
    const QString db = prog + QStringLiteral("/报表/甲单位报表/data.mdf");
    makeDatabase(db);
    const QString complete = openAsAtStart(db);
    ASSERT_TRUE(complete.startsWith("ok;20000 ")) << complete.toStdString();
    const QString target = tmp.path() + "/b.exd";
    {
        Writer writing(db);
        ASSERT_TRUE(writing.ready());
        ASSERT_TRUE(QFileInfo::exists(db + "-journal"));
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(target).expectMessage(ui::Button::Ok, QStringLiteral("正在写入，无法备份"));
        form.Button1->click();
        EXPECT_TRUE(prompter.messages().last().contains(db));
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(QFileInfo::exists(target));

        writing.kill();  // the journal is hot now
        prompter.expectSaveFile(target).expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_FALSE(QFileInfo::exists(db + "-journal"));
    const QByteArray backedUp = readFile(db);

    // Work goes on after the backup, and a write is killed again; then the
    // backup is restored and the program started.
    execute(db, "UPDATE T001 SET X002 = X002 * 3 WHERE rowno % 7 = 0;"
                " INSERT INTO T001 SELECT statunit, '2025', rowno, X001, X002 FROM T001 WHERE rowno < 4000;");
    {
        Writer writing(db);
        ASSERT_TRUE(writing.ready());
    }
    ASSERT_TRUE(QFileInfo::exists(db + "-journal"));
    ASSERT_NE(readFile(db), backedUp);
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(target).expectMessage(ui::Button::Ok, QStringLiteral("恢复！"));
        form.Button1->click();
    }
    EXPECT_FALSE(QFileInfo::exists(db + "-journal"));
    EXPECT_EQ(openAsAtStart(db), complete);
    EXPECT_EQ(readFile(db), backedUp);
}

using testsupport::SmallFileSystem;

// A restore that runs out of space leaves the installation as it was and
// says so; a file that is not a database may be passed over when the user
// says so, and is then named.
TEST_F(BackupPrograms, FullDiskDuringRestore)
{
    const QString small = tmp.path() + "/small";
    SmallFileSystem fs(small, "1m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] full disk during restore: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    const QString installed = small + "/prog";
    writeFile(installed + "/zorazud.ini", "[COMMON]\r\nRecent=甲单位报表\r\n");
    writeFile(installed + "/unitdata.mdf", randomBytes(40000, 21));
    writeFile(installed + QStringLiteral("/报表/甲单位报表/data.mdf"), randomBytes(60000, 22));
    writeFile(installed + QStringLiteral("/报表/甲单位报表/doc/说明.doc"), "old notes");
    const auto before = tree(installed);

    // Backups from a larger installation: in the first the set database
    // does not fit, in the second only a document does not.
    const auto backupOf = [&](const QString &name, int databaseSize, int documentSize) {
        const QString src = tmp.path() + u'/' + name;
        writeFile(src + "/zorazud.ini", "[COMMON]\r\nRecent=甲单位报表\r\n[注释文字]\r\n恢复=新\r\n");
        writeFile(src + "/unitdata.mdf", randomBytes(30000, 31));
        writeFile(src + QStringLiteral("/报表/甲单位报表/data.mdf"), randomBytes(databaseSize, 32));
        writeFile(src + QStringLiteral("/报表/甲单位报表/doc/说明.doc"), randomBytes(documentSize, 33));
        writeFile(src + QStringLiteral("/报表/甲单位报表/doc/新说明.doc"), randomBytes(documentSize, 34));
        paths::setProgramDir(src);
        backUp(src + ".exd");
        return src;
    };
    const QString bigDatabase = backupOf("big-database", 3000000, 1000);
    const QString bigDocument = backupOf("big-document", 50000, 3000000);
    paths::setProgramDir(installed);

    dialogs.answerButton(archive::idYesToAll);  // never asked: a database is not passed over
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(bigDatabase + ".exd")
            .expectMessage(ui::Button::Ok, QStringLiteral("数据恢复失败，原有数据没有改变。"));
        form.Button1->click();
    }
    EXPECT_TRUE(dialogs.calls.isEmpty());
    const QString failure = prompter.messages().last();
    EXPECT_TRUE(failure.contains(installed + QStringLiteral("/报表/甲单位报表/data.mdf"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("：磁盘空间不足"))) << failure.toStdString();
    EXPECT_EQ(tree(installed), before);

    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(bigDocument + ".exd")
            .expectMessage(ui::Button::Ok, QStringLiteral("恢复！"))
            .expectMessage(ui::Button::Ok, QStringLiteral("以下文件无法恢复，保留了原有的文件："))
            .expectMessage(ui::Button::Ok, QStringLiteral("以下文件无法恢复，程序文件夹中也没有这些文件："));
        form.Button1->click();  // the continue question is answered 全部都是
    }
    // Only the file that had an original is told as kept.
    const QString newDocument = installed + QStringLiteral("/报表/甲单位报表/doc/新说明.doc");
    const QStringList told = prompter.messages().mid(prompter.messages().size() - 2);
    EXPECT_FALSE(told[0].contains(newDocument)) << told[0].toStdString();
    EXPECT_TRUE(told[1].endsWith(u'\n' + newDocument)) << told[1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(newDocument));
    ASSERT_EQ(dialogs.calls.size(), 1);
    const QString question = dialogs.calls[0].cont.ErrorText;
    EXPECT_TRUE(question.startsWith(QStringLiteral("无法写入文件 \""))) << question.toStdString();
    EXPECT_TRUE(question.endsWith(QStringLiteral("：磁盘空间不足"))) << question.toStdString();
    const QString document = installed + QStringLiteral("/报表/甲单位报表/doc/说明.doc");
    EXPECT_TRUE(question.contains(installed + QStringLiteral("/报表/甲单位报表/doc/"))) << question.toStdString();
    EXPECT_TRUE(told[0].endsWith(u'\n' + document)) << told[0].toStdString();
    EXPECT_EQ(readFile(document), QByteArray("old notes"));
    EXPECT_EQ(readFile(installed + "/unitdata.mdf"), readFile(bigDocument + "/unitdata.mdf"));
    EXPECT_EQ(readFile(installed + QStringLiteral("/报表/甲单位报表/data.mdf")),
              readFile(bigDocument + QStringLiteral("/报表/甲单位报表/data.mdf")));
    EXPECT_TRUE(QDir(installed).entryList({".Rekka-*"}, QDir::Dirs | QDir::Hidden).isEmpty());

    // Answered 否, the restore ends with a message that says why.
    const auto restored = tree(installed);
    dialogs.answerButton(archive::idNo);
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(bigDocument + ".exd")
            .expectMessage(ui::Button::Ok, QStringLiteral("数据恢复失败，原有数据没有改变。\r\n无法写入文件"));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_TRUE(prompter.messages().last().endsWith(QStringLiteral("：磁盘空间不足")));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
    EXPECT_EQ(tree(installed), restored);
}

// The swap of a restore interrupted at every step: the next start finishes
// it; a swap that fails is undone; a restore stopped while unpacking leaves
// the data alone.  No staging folder survives.
struct Killed
{
};

class RestoreSwap : public BackupPrograms
{
protected:
    // A program folder with older data and a staging folder holding a
    // backup unpacked into it: changed, new and unchanged files, a new
    // folder, an empty folder and a program file that must stay.
    QString prepare(const QString &root)
    {
        makeProgramFolder(root);
        QFile::setPermissions(root + "/Quillon", QFile::permissions(root + "/Quillon") | QFileDevice::ExeOwner);
        writeFile(root + QStringLiteral("/报表/甲单位报表/旧文件.txt"), "only in the installation");
        const QString staging = tools::CreateRestoreStaging(root);
        const QString in = tools::RestoreIncomingFolder(staging);
        writeFile(in + "/zorazud.ini", "[COMMON]\r\nRecent=新报表\r\n");
        writeFile(in + "/unitdata.mdf", randomBytes(2000, 9));
        writeFile(in + QStringLiteral("/报表/甲单位报表/Reports.cel"), "restored workbook");
        writeFile(in + QStringLiteral("/报表/甲单位报表/doc/工资说明.doc"), readFile(root + QStringLiteral("/报表/甲单位报表/doc/工资说明.doc")));
        writeFile(in + QStringLiteral("/报表/新报表/Reports.cel"), "a new set");
        writeFile(in + QStringLiteral("/报表/新报表/data.mdf"), "its database");
        QDir(in).mkpath(QStringLiteral("报表/另一个空报表"));
        writeFile(in + "/Quillon", "an old program");
        return staging;
    }
    static QStringList stagings(const QString &root)
    {
        return QDir(root).entryList({".Rekka-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The program folder as the restore must leave it.
    static QMap<QString, QByteArray> restored(const QString &root, const QString &staging)
    {
        auto expected = tree(root);
        const auto incoming = tree(tools::RestoreIncomingFolder(staging));
        for (auto it = incoming.begin(); it != incoming.end(); ++it)
            if (it.key() != "Quillon")
                expected[it.key()] = it.value();
        for (auto it = expected.begin(); it != expected.end();)
            it = it.key().startsWith(".Rekka-") ? expected.erase(it) : std::next(it);
        return expected;
    }
};

TEST_F(RestoreSwap, InterruptedAtEveryStepIsFinishedAtTheNextStart)
{
    int total = -1;
    for (int k = 0; total < 0; ++k) {
        SCOPED_TRACE(k);
        const QString root = tmp.path() + QStringLiteral("/kill%1").arg(k);
        const QString staging = prepare(root);
        const auto expected = restored(root, staging);
        try {
            const QStringList kept = tools::CommitRestore(staging, root, [&](int moves) {
                if (moves == k)
                    throw Killed();
            });
            total = k;
            EXPECT_EQ(kept, QStringList{"Quillon"});
            EXPECT_EQ(tools::RecoverInterruptedRestore(root), tools::RecoveryResult::Nothing);
        } catch (const Killed &) {
            ASSERT_EQ(stagings(root).size(), 1);
            EXPECT_TRUE(QFileInfo::exists(staging + "/journal"));
            EXPECT_EQ(tools::RecoverInterruptedRestore(root), tools::RecoveryResult::Finished);
        }
        EXPECT_EQ(tree(root), expected);
        EXPECT_TRUE(stagings(root).isEmpty());
        EXPECT_EQ(readFile(root + "/Quillon"), QByteArray("the main program"));
    }
    // Four files replaced (two renames each), two new ones.
    EXPECT_EQ(total, 10);
}

TEST_F(RestoreSwap, FailuresAndEarlyStopsLeaveTheOldData)
{
    // A swap that fails at any rename puts back what it moved and removes
    // the folders it made: no empty report set is left behind.
    bool finished = false;
    for (int k = 0; !finished; ++k) {
        SCOPED_TRACE(k);
        const QString root = tmp.path() + QStringLiteral("/fail%1").arg(k);
        const QString staging = prepare(root);
        auto expected = tree(root);
        for (auto it = expected.begin(); it != expected.end();)
            it = it.key().startsWith(".Rekka-") ? expected.erase(it) : std::next(it);
        try {
            tools::CommitRestore(staging, root, [k](int moves) {
                if (moves == k)
                    throw std::runtime_error("disk full");
            });
            finished = true;
        } catch (const std::runtime_error &) {
            EXPECT_EQ(tree(root), expected);
            EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/报表/新报表")));
            EXPECT_TRUE(stagings(root).isEmpty());
        }
    }
    // Stopped while unpacking: no journal, nothing moved; the staging goes.
    {
        const QString root = tmp.path() + "/unpacking";
        prepare(root);
        auto before = tree(root);
        for (auto it = before.begin(); it != before.end();)
            it = it.key().startsWith(".Rekka-") ? before.erase(it) : std::next(it);
        EXPECT_EQ(tools::RecoverInterruptedRestore(root), tools::RecoveryResult::Discarded);
        EXPECT_EQ(tree(root), before);
        EXPECT_TRUE(stagings(root).isEmpty());
    }
    // Interrupted, and the swap can no longer be completed (a file now stands
    // where a folder must go): the next start undoes it.
    {
        const QString root = tmp.path() + "/undo";
        const QString staging = prepare(root);
        auto before = tree(root);
        for (auto it = before.begin(); it != before.end();)
            it = it.key().startsWith(".Rekka-") ? before.erase(it) : std::next(it);
        EXPECT_THROW(tools::CommitRestore(staging, root, [](int moves) {
                         if (moves == 3)
                             throw Killed();
                     }),
                     Killed);
        writeFile(root + QStringLiteral("/报表/新报表"), "in the way");
        before[QStringLiteral("报表/新报表")] = "in the way";
        // While another program of the installation runs, nothing is touched.
        {
            ui::InstanceLock running(root + "/Quillon.lock");
            ASSERT_TRUE(running.tryLock());
            EXPECT_EQ(tools::RecoverInterruptedRestore(root), tools::RecoveryResult::Busy);
            EXPECT_EQ(stagings(root).size(), 1);
        }
        EXPECT_EQ(tools::RecoverInterruptedRestore(root), tools::RecoveryResult::RolledBack);
        EXPECT_EQ(tree(root), before);
        EXPECT_TRUE(stagings(root).isEmpty());
    }
}

// Marks a file or folder immutable (as chattr +i does) for its lifetime, so
// that renaming it, or into it, fails as on a protected installation; needs
// root and a file system that keeps the flag.
class Immutable
{
public:
    explicit Immutable(const QString &path) : m_path(QFile::encodeName(path)) { m_set = change(true); }
    ~Immutable()
    {
        if (m_set)
            change(false);
    }
    bool set() const { return m_set; }

private:
    bool change(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    QByteArray m_path;
    bool m_set = false;
};

// Only what a backup holds: the settings, the unit list and the report sets.
QMap<QString, QByteArray> dataOf(const QMap<QString, QByteArray> &files)
{
    QMap<QString, QByteArray> data;
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.key() == "zorazud.ini" || it.key() == "unitdata.mdf" || it.key().startsWith(QStringLiteral("报表/")))
            data.insert(it.key(), it.value());
    return data;
}

// A restore killed in the middle of its swap leaves the program folder half
// old, half new.  The backup finishes it first, says so, and packs the
// finished state: restored elsewhere, the archive gives exactly the data
// the interrupted restore was putting in place.
TEST_F(RestoreSwap, ABackupPacksTheFinishedRestoreNeverHalfOfIt)
{
    for (const int k : {1, 4, 7}) {
        SCOPED_TRACE(k);
        const QString root = tmp.path() + QStringLiteral("/installed%1").arg(k);
        const QString staging = prepare(root);
        const auto expected = dataOf(restored(root, staging));
        EXPECT_THROW(tools::CommitRestore(staging, root, [&](int moves) {
                         if (moves == k)
                             throw Killed();
                     }),
                     Killed);
        ASSERT_NE(dataOf(tree(root)), expected);

        paths::setProgramDir(root);
        const QString target = tmp.path() + QStringLiteral("/b%1.exd").arg(k);
        {
            stowe::TForm1 form;
            form.show();
            prompter.expectSaveFile(target)
                .expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复已经完成，现在使用的是恢复后的数据。"))
                .expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
            form.Button1->click();
        }
        EXPECT_TRUE(stagings(root).isEmpty());
        EXPECT_EQ(dataOf(tree(root)), expected);

        const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere%1").arg(k);
        QDir().mkpath(elsewhere);
        paths::setProgramDir(elsewhere);
        {
            rekka::TForm1 form;
            form.show();
            prompter.expectOpenFile(target).expectMessage(ui::Button::Ok, QStringLiteral("恢复！"));
            form.Button1->click();
        }
        EXPECT_EQ(dataOf(tree(elsewhere)), expected);
    }
}

// At the start of the backup and the restore program an interrupted restore
// is finished or undone, and the user is told in one sentence how it ended.
TEST_F(RestoreSwap, TheStartTellsHowAnInterruptedRestoreEnded)
{
    const auto interrupt = [&](const QString &root, int k) {
        const QString staging = prepare(root);
        EXPECT_THROW(tools::CommitRestore(staging, root, [&](int moves) {
                         if (moves == k)
                             throw Killed();
                     }),
                     Killed);
        return staging;
    };
    // Finished.
    const QString finished = tmp.path() + "/finished";
    const auto expected = restored(finished, interrupt(finished, 5));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复已经完成，现在使用的是恢复后的数据。"));
    EXPECT_EQ(tools::RecoverAtStart(finished), tools::RecoveryResult::Finished);
    ASSERT_EQ(prompter.calls().size(), 1);
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("信息"));
    EXPECT_EQ(tree(finished), expected);
    // Nothing more to tell at the next start.
    EXPECT_EQ(tools::RecoverAtStart(finished), tools::RecoveryResult::Nothing);

    // Undone: a file now stands where a folder of the backup must go.
    const QString undone = tmp.path() + "/undone";
    interrupt(undone, 3);
    writeFile(undone + QStringLiteral("/报表/新报表"), "in the way");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复无法完成，已经撤销，现在使用的是恢复前的数据。"));
    EXPECT_EQ(tools::RecoverAtStart(undone), tools::RecoveryResult::RolledBack);
    ASSERT_EQ(prompter.calls().size(), 2);
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);

    // Neither: the staging folder cannot take back what it gave either.
    const QString stuck = tmp.path() + "/stuck";
    const QString staging = interrupt(stuck, 3);
    writeFile(stuck + QStringLiteral("/报表/新报表"), "in the way");
    Immutable frozen(tools::RestoreIncomingFolder(staging));
    if (!frozen.set()) {
        std::printf("[  SKIPPED ] a restore that cannot be undone: cannot mark a folder immutable\n");
        return;
    }
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复既无法完成也无法撤销"));
    EXPECT_EQ(tools::RecoverAtStart(stuck), tools::RecoveryResult::Failed);
    EXPECT_EQ(stagings(stuck).size(), 1);
    // While it waits, no backup packs the half-restored data.
    paths::setProgramDir(stuck);
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(tmp.path() + "/stuck.exd")
            .expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复既无法完成也无法撤销："));
        form.Button1->click();
        EXPECT_TRUE(form.isVisible());
    }
    // The message names the cause, and no program that is not running.
    const QString told = prompter.messages().last();
    EXPECT_TRUE(told.contains(QStringLiteral("不允许此操作")) || told.contains(QStringLiteral("没有访问权限")))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral("无法备份。"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("请先关闭")));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/stuck.exd"));
}

// A backup started while a restore is swapping files (here paused between
// two renames) is refused before its dialog, naming the restore program;
// a restore started while a backup packs is refused the same way.
TEST_F(BackupPrograms, BackupAndRestoreNeverRunTogether)
{
    const QString archive = tmp.path() + "/a.exd";
    backUp(archive);
    writeFile(prog + QStringLiteral("/报表/甲单位报表/data.mdf"), randomBytes(90000, 7));
    writeFile(prog + "/unitdata.mdf", randomBytes(1000, 8));

    const QString during = tmp.path() + "/during.exd";
    const qsizetype first = prompter.calls().size();
    bool tried = false;
    {
        rekka::TForm1 form;
        form.show();
        form.BeforeSwapMove = [&](int moves) {
            if (moves != 3 || tried)
                return;
            tried = true;
            stowe::TForm1 backup;
            backup.show();
            backup.Button1->click();
            EXPECT_TRUE(backup.isVisible());
        };
        prompter.expectOpenFile(archive)
            .expectMessage(ui::Button::Ok, QStringLiteral("要执行备份操作，请先关闭数据恢复程序。"))
            .expectMessage(ui::Button::Ok, QStringLiteral("恢复！"));
        form.Button1->click();
    }
    EXPECT_TRUE(tried);
    EXPECT_FALSE(QFileInfo::exists(during));
    EXPECT_EQ(prompter.calls().at(first + 1).icon, ui::Icon::Information);
    EXPECT_EQ(prompter.calls().at(first + 1).caption, QStringLiteral("信息"));

    // The other way round: the restore asked while the backup packs.
    tried = false;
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
        });
        prompter.expectSaveFile(during)
            .expectMessage(ui::Button::Ok, QStringLiteral("要执行恢复操作，请先关闭数据备份程序。"))
            .expectMessage(ui::Button::Ok, QStringLiteral("数据已备份到["));
        form.Button1->click();
    }
    EXPECT_TRUE(tried);
    EXPECT_TRUE(QFileInfo::exists(during));
}

// A file of the installation that cannot be replaced ends the restore with
// a message naming that file as the user knows it, with the reason in
// Chinese; the installation is as before.
TEST_F(BackupPrograms, ARestoreFailureNamesTheUsersFile)
{
    const QString archive = tmp.path() + "/a.exd";
    backUp(archive);
    const QString config = prog + QStringLiteral("/报表/乙/Config.ini");
    writeFile(config, "changed since the backup");
    const auto before = tree(prog);
    Immutable frozen(config);
    if (!frozen.set()) {
        std::printf("[  SKIPPED ] a file that cannot be replaced: cannot mark a file immutable\n");
        GTEST_SKIP();
    }
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(archive).expectMessage(ui::Button::Ok, QStringLiteral("数据恢复失败，原有数据没有改变。"));
        form.Button1->click();
    }
    const QString failure = prompter.messages().last();
    EXPECT_TRUE(failure.endsWith(QStringLiteral("\"") + config + QStringLiteral("\"：不允许此操作"))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral(".Rekka-"))) << failure.toStdString();
    EXPECT_EQ(tree(prog), before);
}

} // namespace

// The next start never deletes a folder that stands where the interrupted
// restore puts a file (made there since): it refuses, as a restore does,
// undoes the swap and keeps the folder with what it holds; and a restore
// stopped before it changed anything is told about, not dropped silently.
TEST_F(RestoreSwap, TheStartKeepsAFolderInTheWayAndTellsADiscardedRestore)
{
    const QString root = tmp.path() + "/inway";
    const QString staging = prepare(root);
    EXPECT_THROW(tools::CommitRestore(staging, root, [](int moves) {
                     if (moves == 0)
                         throw Killed();
                 }),
                 Killed);
    const QString workbook = root + QStringLiteral("/报表/甲单位报表/Reports.cel");
    ASSERT_TRUE(QFile::remove(workbook));
    writeFile(workbook + QStringLiteral("/我的文件.txt"), "the user's own");
    auto before = tree(root);
    for (auto it = before.begin(); it != before.end();)
        it = it.key().startsWith(".Rekka-") ? before.erase(it) : std::next(it);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次被中断的数据恢复无法完成，已经撤销"));
    EXPECT_EQ(tools::RecoverAtStart(root), tools::RecoveryResult::RolledBack);
    EXPECT_EQ(readFile(workbook + QStringLiteral("/我的文件.txt")), QByteArray("the user's own"));
    EXPECT_EQ(tree(root), before);
    EXPECT_TRUE(stagings(root).isEmpty());

    // Unpacked in full, stopped before the swap.
    const QString discarded = tmp.path() + "/discarded";
    prepare(discarded);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次的数据恢复在替换数据之前被中断，没有恢复任何数据"));
    EXPECT_EQ(tools::RecoverAtStart(discarded), tools::RecoveryResult::Discarded);
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);
    EXPECT_TRUE(stagings(discarded).isEmpty());

    // A swap that ended, cut short while clearing up (the journal gone, the
    // replaced files still there): nothing was discarded, nothing is told.
    const QString cleared = tmp.path() + "/cleared";
    makeProgramFolder(cleared);
    const QString leftover = tools::CreateRestoreStaging(cleared);
    QDir(tools::RestoreIncomingFolder(leftover)).mkpath(QStringLiteral("报表/甲单位报表"));
    writeFile(leftover + "/old/zorazud.ini", "replaced settings");
    const int told = prompter.calls().size();
    EXPECT_EQ(tools::RecoverAtStart(cleared), tools::RecoveryResult::Nothing);
    EXPECT_EQ(prompter.calls().size(), told);
    EXPECT_TRUE(stagings(cleared).isEmpty());
}

// A backup onto a disk that fills: either the one file under the user's
// name holds everything, and Rekka restores it as it is, or the backup
// stops naming the full disk and the previous backup stays byte for byte,
// with no part or working file left beside it.
TEST_F(BackupPrograms, BackupOntoAFullDiskStopsOrRestoresWhole)
{
    const QString small = tmp.path() + "/small";
    SmallFileSystem fs(small, "1m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] backup onto a full disk: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    const QString target = small + "/keep.exd";
    const QByteArray previous = randomBytes(20000, 5);
    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    // Runs a backup that must stop, naming full as the full folder.
    const auto backUpOntoFull = [&](const QString &full) {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(target).expectMessage(
            ui::Button::Ok, QStringLiteral("磁盘空间不足，数据没有备份。\r\n文件夹[") + full
                                + QStringLiteral("]所在的磁盘已满。\r\n原有的备份文件[") + target
                                + QStringLiteral("]没有改变。"));
        form.Button1->click();
        EXPECT_FALSE(form.isVisible());
    };
    // The backup takes some 230 kB: the room runs out at every step of
    // writing it, header, records and blocks.
    for (qint64 room = 0; room <= 204800; room += 4096) {
        SCOPED_TRACE(room);
        writeFile(target, previous);
        ASSERT_TRUE(fs.leaveFree(room));
        backUpOntoFull(small);
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
        EXPECT_TRUE(dialogs.calls.isEmpty());
        EXPECT_EQ(readFile(target), previous);
        EXPECT_EQ(entries(small), (QStringList{".filler", "keep.exd"}));
        EXPECT_TRUE(tempFolderEmpty());
    }

    fs.releaseSpace();

    // The temporary folder the files are gathered in first fills instead:
    // that is the folder named.
    {
        const QString tempFolder = tmp.path() + "/tmp";
        SmallFileSystem temp(tempFolder, "1m");
        for (const qint64 room : {0, 65536}) {
            SCOPED_TRACE(room);
            ASSERT_TRUE(temp.leaveFree(room));
            backUpOntoFull(tempFolder);
            EXPECT_EQ(readFile(target), previous);
            EXPECT_EQ(entries(small), QStringList{"keep.exd"});
            EXPECT_EQ(entries(tempFolder), QStringList{".filler"});
        }
    }

    backUp(target);
    EXPECT_EQ(entries(small), QStringList{"keep.exd"});
    const QString other = tmp.path() + "/other";
    writeFile(other + "/zorazud.ini", "older settings");
    paths::setProgramDir(other);
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(target).expectMessage(ui::Button::Ok,
                                                      QStringLiteral("数据已从[") + target + QStringLiteral("]恢复！"));
        form.Button1->click();
    }
    EXPECT_EQ(dataOf(tree(other)), dataOf(tree(prog)));
}

// The plan of a unit-maintenance save that was killed: a backup is refused
// while it is there (it would pack the master list and sets out of step),
// and a restore takes it away with the data it belongs to, so the main
// program never applies it to the restored data.
TEST_F(BackupPrograms, AnUnfinishedUnitSaveIsNeitherPackedNorAppliedToARestore)
{
    const QString target = tmp.path() + "/b.exd";
    backUp(target);
    const auto backedUp = tree(prog);

    // A save killed after its plan: the master list already changed.
    const QString plan = prog + "/unitdata.plan";
    writeFile(plan, R"({"year":"2024","columns":["objid"],"rows":[[1]],"sets":[]})");
    writeFile(prog + "/unitdata.mdf", "the master list as the killed save left it");
    const QString refused = tmp.path() + "/refused.exd";
    {
        stowe::TForm1 form;
        form.show();
        prompter.expectSaveFile(refused).expectMessage(ui::Button::Ok, QStringLiteral("上次维护单位信息时的保存还没有完成"));
        form.Button1->click();
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);
        EXPECT_TRUE(prompter.calls().last().text.contains(QStringLiteral("请先启动Tessaro主程序")));
    }
    EXPECT_FALSE(QFileInfo::exists(refused));
    EXPECT_TRUE(QFileInfo::exists(plan));

    // The backup restored over it: the data as backed up, the plan gone.
    {
        rekka::TForm1 form;
        form.show();
        prompter.expectOpenFile(target).expectMessage(ui::Button::Ok, QStringLiteral("数据已从["));
        form.Button1->click();
    }
    EXPECT_FALSE(QFileInfo::exists(plan));
    EXPECT_EQ(tree(prog), backedUp);
    backUp(target);
}

// Anything at the plan's name stops the backup, a link to nothing too, and
// the refusal says how to get past it.
TEST_F(BackupPrograms, ALinkInThePlansPlaceStopsTheBackupToo)
{
    ASSERT_TRUE(QFile::link(tmp.path() + "/nowhere", prog + "/unitdata.plan"));
    const QString refused = tmp.path() + "/refused.exd";
    stowe::TForm1 form;
    form.show();
    prompter.expectSaveFile(refused).expectMessage(ui::Button::Ok, QStringLiteral("上次维护单位信息时的保存还没有完成"));
    form.Button1->click();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(prompter.calls().last().text.contains(QStringLiteral("移到一旁")));
    EXPECT_FALSE(QFileInfo::exists(refused));
}

// The plan goes in the restore's swap, whatever stands at its name (a file,
// a folder, a link to nothing): killed at every step, the next start
// finishes the swap and the plan is gone; a swap that fails at any step is
// undone and the plan is back with the data it belongs to.  A plan set
// aside under another name is the user's and stays.
TEST_F(RestoreSwap, TheUnitSavePlanGoesWithTheReplacedDataAtEveryStep)
{
    const QByteArray planText = R"({"year":"2024","columns":["objid"],"rows":[[1]],"sets":[]})";
    enum class Kind { File, Folder, DanglingLink };
    for (const Kind kind : {Kind::File, Kind::Folder, Kind::DanglingLink}) {
        SCOPED_TRACE(int(kind));
        const QString plan = QStringLiteral("/unitdata.plan");
        auto planAt = [&](const QString &root) {
            if (kind == Kind::File)
                writeFile(root + plan, planText);
            else if (kind == Kind::Folder)
                writeFile(root + plan + "/inside", planText);
            else
                ASSERT_TRUE(QFile::link(root + "/nowhere", root + plan));
        };
        auto planStands = [&](const QString &root) {
            return QFileInfo::exists(root + plan) || QFileInfo(root + plan).isSymLink();
        };
        int total = -1;
        for (int k = 0; total < 0; ++k) {
            SCOPED_TRACE(k);
            for (const bool kill : {true, false}) {
                const QString root =
                    tmp.path() + QStringLiteral("/%1%2-%3").arg(kill ? "kill" : "fail").arg(k).arg(int(kind));
                const QString staging = prepare(root);
                planAt(root);
                writeFile(root + "/unitdata.plan.20240101120000.bad", planText);
                auto expected = restored(root, staging);
                expected.remove(QStringLiteral("unitdata.plan"));
                expected.remove(QStringLiteral("unitdata.plan/"));
                expected.remove(QStringLiteral("unitdata.plan/inside"));
                auto before = tree(root);
                for (auto it = before.begin(); it != before.end();)
                    it = it.key().startsWith(".Rekka-") ? before.erase(it) : std::next(it);
                try {
                    tools::CommitRestore(staging, root, [&](int moves) {
                        if (moves == k) {
                            if (kill)
                                throw Killed();
                            throw std::runtime_error("disk full");
                        }
                    });
                    total = k;
                    EXPECT_EQ(tree(root), expected);
                    EXPECT_FALSE(planStands(root));
                } catch (const Killed &) {
                    EXPECT_EQ(tools::RecoverInterruptedRestore(root), tools::RecoveryResult::Finished);
                    EXPECT_EQ(tree(root), expected);
                    EXPECT_FALSE(planStands(root));
                } catch (const std::runtime_error &) {
                    auto after = tree(root);
                    // Folders made on the way may stay empty.
                    for (const QString &folder : after.keys())
                        if (folder.endsWith(u'/') && !before.contains(folder))
                            after.remove(folder);
                    EXPECT_EQ(after, before);
                    EXPECT_TRUE(planStands(root));
                }
                EXPECT_TRUE(stagings(root).isEmpty());
            }
        }
        // The plan's removal is a step of its own.
        EXPECT_EQ(total, 11);
    }
}

// Temporary files that killed saves left beside the report sets' files are
// never packed; everything else is.
TEST_F(BackupPrograms, TemporariesOfSavesAreLeftOut)
{
    writeFile(prog + QStringLiteral("/报表/甲单位报表/.~save-2147483646-aB3dE9.cel"), "half a workbook");
    writeFile(prog + QStringLiteral("/报表/乙/.~save-2147483646-Zz09aa.docx.Q1w2E3"), "a library's working file");
    const QString target = tmp.path() + QStringLiteral("/b.exd");
    backUp(target);
    archive::TArchiver lister;
    lister.setFileName(target);
    QStringList names;
    lister.OnEnumeration = [&](archive::TCustomExtractor &, const archive::TFileEntry &e) { names << e.Name; };
    lister.EnumerateFiles();
    lister.Close();
    EXPECT_EQ(names.size(), 6) << names.join(u' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("报表\\甲单位报表\\Reports.cel")));
    for (const QString &name : names)
        EXPECT_FALSE(text::isSaveFileTemporary(name.section(u'\\', -1))) << name.toStdString();
}
