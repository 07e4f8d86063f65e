#include "text/savefile.h"

#include "text/oserror.h"

#include "smallfilesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using text::SaveFile;
using text::SaveFilePath;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 61);
    return bytes;
}

// The two ways to write a file whole: streamed through a SaveFile in pieces,
// and written by name by a "library" into a SaveFilePath.
struct Writer
{
    const char *name;
    std::function<bool(const QString &, const QByteArray &, QString *)> write;
};

bool streamed(const QString &path, const QByteArray &bytes, QString *error)
{
    SaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    for (qsizetype at = 0; ok && at < bytes.size(); at += 3000)
        ok = file.write(bytes.mid(at, 3000)) >= 0;
    ok = file.commit() && ok;
    *error = file.errorString();
    return ok;
}

bool byName(const QString &path, const QByteArray &bytes, QString *error)
{
    SaveFilePath target(path);
    bool ok = !target.path().isEmpty();
    if (ok) {
        // Like a library: plain stdio, whose errors the caller never sees.
        FILE *f = std::fopen(QFile::encodeName(target.path()).constData(), "wb");
        ok = f && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
        ok = f && std::fclose(f) == 0 && ok;
        // The caller tells what the library said.
        if (!ok) {
            *error = text::writeFailureText(path, text::systemErrorText(errno));
            return false;
        }
    }
    ok = ok && target.install();
    *error = target.errorString();
    return ok;
}

const Writer kWriters[] = {{"SaveFile", streamed}, {"SaveFilePath", byName}};

} // namespace

// On a full or nearly full disk a write either installs the whole new
// content or fails saying 磁盘空间不足 with the file's name, leaving the old
// content byte for byte and no temporary file; with space again the same
// file is written.
TEST(SaveFile, FullDiskLeavesOldOrNewContentWhole)
{
    QTemporaryDir dir;
    testsupport::SmallFileSystem fs(dir.filePath(QStringLiteral("small")), "8m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] full disk: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    const QString path = fs.path() + QStringLiteral("/kept.dat");
    const QByteArray old = pattern(5000, 'a');
    const qsizetype sizes[] = {0, 100, 6000, 20000, 3 << 20};
    for (const Writer &writer : kWriters) {
        for (const int kb : {0, 4, 8, 16}) {
            for (const qsizetype size : sizes) {
                SCOPED_TRACE(testing::Message() << writer.name << ", " << kb << " kB free, " << size << " bytes");
                fs.releaseSpace();
                QFile::remove(path);
                QString error;
                ASSERT_TRUE(text::writeFileWhole(path, old, &error)) << error.toStdString();
                ASSERT_TRUE(fs.leaveFree(qint64(kb) * 1024));
                const QByteArray fresh = pattern(size, 'A');
                if (writer.write(path, fresh, &error)) {
                    EXPECT_EQ(readAll(path), fresh);
                } else {
                    EXPECT_EQ(readAll(path), old);
                    EXPECT_TRUE(error.contains(QStringLiteral("磁盘空间不足"))) << error.toStdString();
                    EXPECT_TRUE(error.contains(path)) << error.toStdString();
                    EXPECT_TRUE(size > kb * 1024) << "failed with room to spare";
                }
                EXPECT_EQ(entries(fs.path()), QStringList({QStringLiteral(".filler"), QStringLiteral("kept.dat")}));

                fs.releaseSpace();
                ASSERT_TRUE(writer.write(path, fresh, &error)) << error.toStdString();
                EXPECT_EQ(readAll(path), fresh);
            }
        }
    }
}

// The new file keeps the old one's mode; a symbolic link stays a link and
// its target gets the content.
TEST(SaveFile, KeepsModeAndLinks)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.ini"));
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    ASSERT_TRUE(text::writeFileWhole(target, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(target, link));
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        QString error;
        ASSERT_TRUE(writer.write(link, writer.name, &error)) << error.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(readAll(target), QByteArray(writer.name));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(entries(dir.path()).size(), 2);
}

// Content never committed (cancelled, or the object dropped) leaves the old
// file and no temporary file; a folder that does not exist is reported.
TEST(SaveFile, UncommittedContentLeavesNoTrace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    ASSERT_TRUE(text::writeFileWhole(path, "old"));
    {
        SaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("dropped");
    }
    {
        SaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("cancelled");
        file.cancelWriting();
        EXPECT_FALSE(file.commit());
    }
    {
        SaveFilePath target(path);
        ASSERT_TRUE(text::writeFileWhole(target.path(), "never installed"));
    }
    EXPECT_EQ(readAll(path), QByteArray("old"));
    EXPECT_EQ(entries(dir.path()), QStringList(QStringLiteral("a.txt")));

    QString error;
    const QString missing = dir.filePath(QStringLiteral("no/such/b.txt"));
    EXPECT_FALSE(text::writeFileWhole(missing, "x", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("文件或文件夹不存在")) && error.contains(missing)) << error.toStdString();
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer probes memory with a write() of its own, which an
// injected write error would hit before the file's.
constexpr bool kWriteErrorsInjectable = false;
#else
constexpr bool kWriteErrorsInjectable = true;
#endif

// Each step of a write failed or killed under strace (the system calls only
// the write itself makes): a failure says why and leaves the old file and
// no temporary file; a failed folder sync after the rename saved the file
// and says so with a warning; a kill leaves the old file or the whole new
// one, and any temporary file it left goes at the next clean-up.
TEST(SaveFile, EveryStepFailedOrKilledLeavesOldOrNew)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        std::printf("[  SKIPPED ] strace is not installed\n");
        GTEST_SKIP() << "strace is not installed";
    }
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/savefile_probe");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.ini"));
    enum Outcome { Fails, Written, Either };
    struct Injection
    {
        const char *inject;
        Outcome outcome;
        const char *reason = "";   // in the message of a failure
    };
    const Injection injections[] = {
        {"write:error=ENOSPC:when=1", Fails, "磁盘空间不足"},
        {"write:error=EINTR:when=1", Written},   // retried
        {"fchmod:error=EPERM", Fails, "不允许此操作"},
        {"fdatasync:error=EIO", Fails, "磁盘读写错误"},
        {"fdatasync:error=ENOSPC", Fails, "磁盘空间不足"},
        {"rename:error=EXDEV", Fails},
        {"fsync:error=EIO", Written, "已保存"},
        {"write:signal=KILL", Either},
        {"fdatasync:signal=KILL", Either},
        {"rename:signal=KILL", Either},
        {"fsync:signal=KILL", Either},
    };
    for (const Injection &injection : injections) {
        SCOPED_TRACE(injection.inject);
        if (!kWriteErrorsInjectable && QByteArray(injection.inject).startsWith("write:error"))
            continue;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
        ASSERT_TRUE(text::writeFileWhole(path, "old content"));
        QProcess run;
        run.start(strace, {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("-e"), QStringLiteral("inject=") + QLatin1String(injection.inject), probe,
                           path, QStringLiteral("new content")});
        ASSERT_TRUE(run.waitForFinished(60000));
        const QByteArray now = readAll(path);
        const QString said = QString::fromUtf8(run.readAllStandardError());
        if (injection.outcome == Written) {
            EXPECT_EQ(run.exitCode(), 0) << said.toStdString();
            EXPECT_EQ(now, QByteArray("new content"));
            EXPECT_TRUE(said.contains(QString::fromUtf8(injection.reason))) << said.toStdString();
            EXPECT_EQ(entries(dir.path()), QStringList(QStringLiteral("kept.ini")));
        } else if (injection.outcome == Fails) {
            EXPECT_EQ(run.exitCode(), 1) << said.toStdString();
            EXPECT_EQ(now, QByteArray("old content"));
            EXPECT_TRUE(said.contains(QString::fromUtf8(injection.reason)) && said.contains(path)) << said.toStdString();
            EXPECT_EQ(entries(dir.path()), QStringList(QStringLiteral("kept.ini")));
        } else {
            EXPECT_TRUE(now == "old content" || now == "new content") << now.constData();
            for (const QString &name : entries(dir.path()))
                EXPECT_TRUE(name == QLatin1String("kept.ini") || text::isSaveFileTemporary(name)) << name.toStdString();
            text::removeDeadSaveFileTemporaries(dir.path());
            EXPECT_EQ(entries(dir.path()), QStringList(QStringLiteral("kept.ini")));
        }
    }
}

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The temporary files in dir (names other than the ones given).
QStringList temporaries(const QString &dir)
{
    QStringList found;
    for (const QString &name : entries(dir))
        if (name.startsWith(u'.'))
            found << name;
    return found;
}

// Sets the umask for a scope.
struct Umask
{
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

// The temporary file has the final mode from its creation (before any byte
// is in it), whatever the umask, and a short name of the known form, so a
// legal name of 253 bytes (or with a suffix too long to copy) is written.
TEST(SaveFile, TemporaryIsShortKnownAndHasTheFinalMode)
{
    QTemporaryDir dir;
    const Umask mask(077);
    const QString path = dir.filePath(QStringLiteral("secret.ini"));
    for (const mode_t mode : {0600u, 0640u, 0604u, 0755u}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(text::writeFileWhole(path, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        {
            SaveFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QStringList temps = temporaries(dir.path());
            ASSERT_EQ(temps.size(), 1);
            EXPECT_TRUE(text::isSaveFileTemporary(temps.first())) << temps.first().toStdString();
            EXPECT_TRUE(temps.first().endsWith(QLatin1String(".ini")));
            EXPECT_EQ(modeOf(dir.filePath(temps.first())), mode);
            file.write("new");
            ASSERT_TRUE(file.commit());
        }
        SaveFilePath byName(path);
        ASSERT_FALSE(byName.path().isEmpty());
        EXPECT_TRUE(text::isSaveFileTemporary(QFileInfo(byName.path()).fileName()));
        EXPECT_EQ(modeOf(byName.path()), mode);
    }
    // A new file: 0666 less the umask.
    const QString fresh = dir.filePath(QStringLiteral("fresh.txt"));
    const Umask usual(022);
    SaveFile file(fresh);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(modeOf(dir.filePath(temporaries(dir.path()).value(0))), 0644u);
    file.cancelWriting();

    QString longName;
    for (int i = 0; i < 83; ++i)
        longName += QChar(0x5DE5 + i % 20);
    const QString names[] = {longName + QStringLiteral(".csv"), QStringLiteral("a.") + QString(250, u'x')};
    for (const QString &name : names) {
        ASSERT_EQ(QFile::encodeName(name).size() > 250, true);
        for (const Writer &writer : kWriters) {
            SCOPED_TRACE(writer.name);
            const QString target = dir.filePath(name);
            QString error;
            EXPECT_TRUE(writer.write(target, writer.name, &error)) << error.toStdString();
            EXPECT_EQ(readAll(target), QByteArray(writer.name));
            EXPECT_EQ(temporaries(dir.path()), QStringList());
        }
    }
}

// A write-protected file is refused by every writer, also for root, with
// the old content kept; the refusal names the file.
TEST(SaveFile, RefusesWriteProtectedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("locked.csv"));
    ASSERT_TRUE(text::writeFileWhole(path, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        QString error;
        EXPECT_FALSE(writer.write(path, "new", &error));
        EXPECT_TRUE(error.contains(QStringLiteral("文件是只读的")) && error.contains(path)) << error.toStdString();
        EXPECT_EQ(readAll(path), QByteArray("old"));
        EXPECT_EQ(entries(dir.path()), QStringList(QStringLiteral("locked.csv")));
    }
    EXPECT_TRUE(text::refusalText(path).contains(QStringLiteral("文件是只读的")));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(text::refusalText(path), QString());
}

// A file the user may write in a folder the user may not: the message says
// that the folder cannot be written and names it.  Root is not stopped by
// permissions, so as root the write runs as nobody.
TEST(SaveFile, NamesAFolderThatCannotBeWritten)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("shut"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/mine.txt");
    ASSERT_TRUE(text::writeFileWhole(path, "old"));
    QStringList command{QCoreApplication::applicationDirPath() + QStringLiteral("/savefile_probe"), path,
                        QStringLiteral("new")};
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) {
            std::printf("[  SKIPPED ] setpriv is not installed\n");
            GTEST_SKIP() << "setpriv is not installed";
        }
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        command = QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")}
            + command;
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    }
    QProcess run;
    run.start(command.takeFirst(), command);
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString said = QString::fromUtf8(run.readAllStandardError());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(run.exitCode(), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("文件夹“%1”不能写入").arg(folder)) && said.contains(path))
        << said.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("old"));
}

// The clean-up removes what writers that no longer run left, and nothing
// else: not the temporary file of a writer that lives (this process, or
// another) or holds its lock, not a link or a file of another form, and
// subfolders only as deep as asked.
TEST(SaveFile, RemovesOnlyTheTemporariesOfDeadWriters)
{
    QTemporaryDir dir;
    // No process has this id: it is above the kernel's limit.
    const QString dead = QStringLiteral("2147483646");
    QProcess living;
    living.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(living.waitForStarted(60000));
    const QString alive = QString::number(living.processId());

    const auto plant = [&](const QString &path) { ASSERT_TRUE(text::writeFileWhole(path, "x")); };
    const QString sub = dir.filePath(QStringLiteral("报表/甲"));
    ASSERT_TRUE(QDir().mkpath(sub));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral(".hidden"))));
    const QString killed = QStringLiteral(".~save-%1-aB3dE9.ini").arg(dead);
    const QString killedLibrary = QStringLiteral(".~save-%1-Zz09aa.docx.Q1w2E3").arg(dead);
    plant(dir.filePath(killed));
    plant(dir.filePath(killedLibrary));
    plant(sub + u'/' + killed);
    plant(dir.filePath(QStringLiteral(".hidden/") + killed));
    const QStringList kept = {
        QStringLiteral(".~save-%1-aB3dE9.ini").arg(alive),  // another process's writer
        QStringLiteral(".~save-%1-lockd1.ini").arg(dead),   // locked
        QStringLiteral(".~save-%1-aB3dE.ini").arg(dead),    // not the form
        QStringLiteral("zorazud.ini"),
    };
    for (const QString &name : kept)
        plant(dir.filePath(name));
    const int lockFd = ::open(QFile::encodeName(dir.filePath(kept[1])).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    const QString link = QStringLiteral(".~save-%1-link00.ini").arg(dead);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("zorazud.ini")), dir.filePath(link)));
    SaveFile running(dir.filePath(QStringLiteral("running.ini")));
    ASSERT_TRUE(running.open(QIODevice::WriteOnly));
    const QString runningTemp = temporaries(dir.path()).filter(QStringLiteral("-%1-").arg(::getpid())).value(0);
    ASSERT_FALSE(runningTemp.isEmpty());

    EXPECT_EQ(text::removeDeadSaveFileTemporaries(dir.path()), 2);
    QStringList expected = kept + QStringList{link, runningTemp};
    expected.sort();
    QStringList now = entries(dir.path());
    now.sort();
    EXPECT_EQ(now, expected);
    EXPECT_TRUE(QFileInfo::exists(sub + u'/' + killed));
    EXPECT_EQ(text::removeDeadSaveFileTemporaries(dir.path(), 2), 1);
    EXPECT_FALSE(QFileInfo::exists(sub + u'/' + killed));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral(".hidden/") + killed)));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("zorazud.ini"))), QByteArray("x"));

    ::close(lockFd);
    EXPECT_EQ(text::removeDeadSaveFileTemporaries(dir.path()), 1);
    running.write("done");
    EXPECT_TRUE(running.commit());
    living.kill();
    living.waitForFinished(60000);
    EXPECT_EQ(text::removeDeadSaveFileTemporaries(dir.path()), 1);
}

// The private temporary folder is made 0700 under the runtime folder, or the
// cache folder when the runtime folder is not the user's own; a link, a
// folder others may enter or one of another user in its place is refused
// with a message naming it.
TEST(SaveFile, PrivateTempFolderIsTheUsersOwn)
{
    QTemporaryDir dir;
    const QString runtime = dir.filePath(QStringLiteral("run"));
    const QString cache = dir.filePath(QStringLiteral("cache"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    for (const QString &d : {runtime, elsewhere})
        ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));

    const QString folder = runtime + QStringLiteral("/Quillon");
    QString error;
    EXPECT_EQ(text::privateTempFolder(&error), folder) << error.toStdString();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(text::privateTempFolder(), folder);
    const QString file = folder + QStringLiteral("/导出.xlsx");
    EXPECT_TRUE(text::writeFileWhole(file, "x"));

    struct Planted
    {
        const char *what;
        std::function<bool()> plant;
    };
    const Planted planted[] = {
        {"link", [&] { return QFile::link(elsewhere, folder); }},
        {"open to others", [&] { return QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0; }},
        {"another user's",
         [&] {
             return QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0
                 && (::geteuid() != 0 || ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
         }},
    };
    for (const Planted &p : planted) {
        SCOPED_TRACE(p.what);
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        ASSERT_TRUE(p.plant());
        if (QByteArray(p.what) == "another user's" && ::geteuid() != 0)
            continue;  // only root can give a folder away
        error.clear();
        EXPECT_EQ(text::privateTempFolder(&error), QString());
        EXPECT_TRUE(error.contains(folder)) << error.toStdString();
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // A runtime folder others may enter is passed over for the cache folder.
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
    EXPECT_EQ(text::privateTempFolder(), cache + QStringLiteral("/Quillon"));
    EXPECT_EQ(modeOf(cache + QStringLiteral("/Quillon")), 0700u);

    for (const auto &[name, value] : {std::pair{"XDG_RUNTIME_DIR", oldRuntime}, std::pair{"XDG_CACHE_HOME", oldCache}})
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
}
