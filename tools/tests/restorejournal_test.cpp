// The restore's journal and folders: written whole on a full disk, and
// synced so that a power cut never takes back a rename after the journal
// that could finish or undo it is gone.

#include "tools/restoreswap.h"

#include "smallfilesystem.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The installation as a snapshot, without the restore's staging folder.
QMap<QString, QByteArray> tree(const QString &root)
{
    auto files = testsupport::folderSnapshot(root, {QStringLiteral("Quillon.lock"), QStringLiteral("Rekka.lock")});
    files.removeIf([](const auto &entry) { return entry.key().startsWith(QStringLiteral(".Rekka-")); });
    return files;
}

QStringList stagings(const QString &root)
{
    return QDir(root).entryList({QStringLiteral(".Rekka-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A program folder and a staging folder whose backup replaces one file and
// brings many new empty ones in new folders, so that the journal is long
// (about 14 kB) while the files take no space.
QString prepare(const QString &root, QMap<QString, QByteArray> *expected)
{
    writeFile(root + QStringLiteral("/zorazud.ini"), "[COMMON]\r\nRecent=old\r\n");
    writeFile(root + QStringLiteral("/sets/a/Reports.cel"), "old workbook");
    const QString staging = tools::CreateRestoreStaging(root);
    const QString in = tools::RestoreIncomingFolder(staging);
    writeFile(in + QStringLiteral("/zorazud.ini"), "[COMMON]\r\nRecent=new\r\n");
    for (int i = 0; i < 200; ++i)
        writeFile(in + QStringLiteral("/sets/new%1/a-rather-long-file-name-for-the-journal-%2.txt").arg(i % 3).arg(i),
                  QByteArray());
    *expected = tree(root);
    const auto incoming = tree(in);
    for (auto it = incoming.begin(); it != incoming.end(); ++it)
        expected->insert(it.key(), it.value());
    return staging;
}

} // namespace

// With 0 to 16 kB free the journal either is written whole before the first
// file moves, or the restore fails naming the full disk and changes
// nothing; with space again the same restore goes through.
TEST(RestoreJournal, FullDiskLeavesTheInstallationOrFinishesIt)
{
    QTemporaryDir dir;
    testsupport::SmallFileSystem fs(dir.filePath(QStringLiteral("small")), "1m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] full disk: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    int failed = 0;
    for (const int kb : {0, 4, 8, 16}) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        const QString root = fs.path() + QStringLiteral("/prog%1").arg(kb);
        QMap<QString, QByteArray> expected;
        const QString staging = prepare(root, &expected);
        const auto before = tree(root);
        ASSERT_TRUE(fs.leaveFree(qint64(kb) * 1024));
        bool journalSeen = false;
        const auto commit = [&] {
            return tools::CommitRestore(staging, root, [&](int moves) {
                if (moves == 0)
                    journalSeen = tools::RestorePending(root);
            });
        };
        try {
            commit();
            EXPECT_TRUE(journalSeen) << "files moved before the journal was whole";
            EXPECT_EQ(tree(root), expected);
        } catch (const std::exception &e) {
            ++failed;
            const QString message = QString::fromStdString(e.what());
            EXPECT_TRUE(message.contains(QStringLiteral("磁盘空间不足"))) << e.what();
            EXPECT_EQ(tree(root), before);
            EXPECT_TRUE(stagings(root).isEmpty());
            // Space again: the restore, unpacked anew, goes through.
            fs.releaseSpace();
            const QString again = prepare(root, &expected);
            EXPECT_NO_THROW(tools::CommitRestore(again, root));
            EXPECT_EQ(tree(root), expected);
        }
        EXPECT_TRUE(stagings(root).isEmpty());
        fs.releaseSpace();
    }
    EXPECT_GT(failed, 0);
}

namespace {

// One system call of a strace log: the call, the paths it names (the
// descriptors' paths with -y) and whether it succeeded.
struct Call
{
    QString name;
    QStringList paths;
};

QList<Call> readTrace(const QString &log)
{
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression line(QStringLiteral(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+0\b)"));
    static const QRegularExpression path(QStringLiteral(R"re("([^"]*)"|\d<([^<>]*)>)re"));
    QList<Call> calls;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const auto m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        Call call{m.captured(1), {}};
        for (auto it = path.globalMatch(m.captured(2)); it.hasNext();) {
            const auto p = it.next();
            call.paths << (p.captured(1).isEmpty() ? p.captured(2) : p.captured(1));
        }
        calls << call;
    }
    return calls;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).path();
}

} // namespace

// Under strace: every folder a rename or a new folder of the swap changed is
// synced after that change and before the journal is removed, and the
// journal and its folder are synced before the first file moves.
TEST(RestoreJournal, FoldersAreSyncedBeforeTheJournalGoes)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        std::printf("[  SKIPPED ] strace is not installed\n");
        GTEST_SKIP() << "strace is not installed";
    }
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("prog"));
    QMap<QString, QByteArray> expected;
    const QString staging = prepare(root, &expected);
    const QString log = dir.filePath(QStringLiteral("trace"));
    QProcess probe;
    probe.start(strace, {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                         QStringLiteral("trace=fsync,fdatasync,rename,renameat,renameat2,mkdir,mkdirat,unlink,unlinkat"),
                         QCoreApplication::applicationDirPath() + QStringLiteral("/restoreswap_probe"), root, staging});
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    ASSERT_EQ(tree(root), expected);

    const QString journal = staging + QStringLiteral("/journal");
    const QList<Call> calls = readTrace(log);
    QSet<QString> unsynced;   // folders changed and not synced since
    bool journalInstalled = false;
    bool journalSynced = false;
    bool journalRemoved = false;
    int swapRenames = 0;
    for (const Call &c : calls) {
        if (c.name.startsWith(QStringLiteral("rename")) && c.paths.size() == 2) {
            if (c.paths[1] == journal) {
                journalInstalled = true;
                unsynced << folderOf(journal);
                continue;
            }
            EXPECT_TRUE(journalSynced) << "a file moved before the journal was synced: " << c.paths[0].toStdString();
            ++swapRenames;
            unsynced << folderOf(c.paths[0]) << folderOf(c.paths[1]);
        } else if (c.name.startsWith(QStringLiteral("mkdir")) && !c.paths.isEmpty()) {
            unsynced << folderOf(c.paths.last());
        } else if ((c.name == QStringLiteral("fsync") || c.name == QStringLiteral("fdatasync")) && !c.paths.isEmpty()) {
            unsynced.remove(c.paths.first());
            if (!swapRenames && journalInstalled && !unsynced.contains(folderOf(journal)))
                journalSynced = true;
        } else if (c.name.startsWith(QStringLiteral("unlink")) && c.paths.contains(journal)) {
            journalRemoved = true;
            const QStringList left(unsynced.cbegin(), unsynced.cend());
            EXPECT_TRUE(left.isEmpty()) << "not synced before the journal went: " << left.join(u' ').toStdString();
            break;
        }
    }
    EXPECT_TRUE(journalRemoved);
    EXPECT_GT(swapRenames, 0);
}
