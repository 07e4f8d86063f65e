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

#include <sys/stat.h>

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
// no temporary file; a kill leaves the old file or the whole new one.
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
        } else if (injection.outcome == Fails) {
            EXPECT_EQ(run.exitCode(), 1) << said.toStdString();
            EXPECT_EQ(now, QByteArray("old content"));
            EXPECT_TRUE(said.contains(QString::fromUtf8(injection.reason)) && said.contains(path)) << said.toStdString();
            EXPECT_EQ(entries(dir.path()), QStringList(QStringLiteral("kept.ini")));
        } else {
            EXPECT_TRUE(now == "old content" || now == "new content") << now.constData();
        }
    }
}
