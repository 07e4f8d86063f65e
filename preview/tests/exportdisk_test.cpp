// The dBase and text exports on a disk that fills up, and with a system call
// failed at each step (strace in a child): the old files stay byte for byte,
// or the whole new ones are in place, and the error says so.

#include "previewfixture.h"

#include "preview/dataset.h"
#include "preview/exporters.h"

#include "smallfilesystem.h"
#include "tracedchild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <shapefil.h>

#include <cstdio>

using namespace preview;

namespace {

// Replaces the file's contents with bytes. The ASSERTs end only this helper, not the calling test,
// which goes on with whatever was written.
void put(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Wide rows: the export is far larger than the few kB a full disk leaves.
class ExportDisk : public PreviewFixture
{
protected:
    // Fills W with 600 rows, each with a 200-character zero-padded text and a 150-byte blob. The
    // dBase data alone, 600 × 200 = 120 000 bytes of text, exceeds the most the loops below leave
    // free, 96 kB.
    void SetUp() override
    {
        PreviewFixture::SetUp();
        db.execute(QStringLiteral("CREATE TABLE W (n integer, t varchar(200), b blob)"));
        db.execute(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
                                  "SELECT i + 1 FROM k WHERE i < 600) "
                                  "INSERT INTO W SELECT i, printf('%0200d', i), "
                                  "CAST(printf('%0150d', i) AS BLOB) FROM k"));
        dbf.open(&db, QStringLiteral("select n, t from W order by n"));
        text.open(&db, QStringLiteral("select n, b from W order by n"));
    }

    // A whole dBase file: shapelib reads every record, and the size is the
    // header's, the records' and the end mark's.
    static bool wholeDbf(const QString &file)
    {
        DBFHandle h = DBFOpen(QFile::encodeName(file).constData(), "rb");
        if (!h)
            return false;
        // The last record has the 0-based index 599. Its field 1 is printf('%0200d', 600), so it
        // ends with 600. The + 1 is the end-of-file mark byte after the records.
        const bool whole = DBFGetRecordCount(h) == 600 && QByteArray(DBFReadStringAttribute(h, 599, 1)).endsWith("600")
            && QFileInfo(file).size() == qint64(h->nHeaderLength) + 600LL * h->nRecordLength + 1;
        DBFClose(h);
        return whole;
    }

    DataSet dbf;
    DataSet text;
};

}   // namespace

TEST_F(ExportDisk, DbfOnAFillingDiskKeepsTheOldFileAndSaysSo)
{
    // A 1 MB file system is mounted for the test; where it cannot be mounted, the test is skipped
    // with the reason.
    testsupport::SmallFileSystem fs(path(QStringLiteral("small")), "1m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    const QString file = fs.path() + QStringLiteral("/out.dbf");
    put(file, "old dbf");
    // For every free size from none to 96 kB, the export must fail, leave the old bytes in place
    // and name both the cause and the file.
    for (int kb : {0, 4, 16, 64, 96}) {
        SCOPED_TRACE(kb);
        ASSERT_TRUE(fs.leaveFree(kb * 1024));
        QString error;
        EXPECT_FALSE(ExportToDBF(dbf, file, &error));
        EXPECT_EQ(readFile(file), QByteArray("old dbf"));
        EXPECT_TRUE(error.contains(QStringLiteral("磁盘空间不足")) && error.contains(file)) << error.toStdString();
        EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden).size(),
            2);   // the file and the filler
    }
    // With the space released, the same call succeeds and replaces the old file with a whole one.
    fs.releaseSpace();
    QString error;
    ASSERT_TRUE(ExportToDBF(dbf, file, &error)) << error.toStdString();
    EXPECT_TRUE(wholeDbf(file));
}

TEST_F(ExportDisk, DbfWithAWriteFailedAnywhereKeepsTheOldFileOrWritesItWhole)
{
    const QString target = qEnvironmentVariable("EXPORTDISK_TARGET");
    // The test runs in two roles. As the traced child, it exports to the path taken from the
    // environment and reports the result through noteInChild. As the parent, it drives such
    // children.
    if (testsupport::inTracedChild()) {
        QString error;
        testsupport::noteInChild(
            ExportToDBF(dbf, target, &error) ? QStringLiteral("ok") : QStringLiteral("failed ") + error);
        return;
    }
    if (testsupport::straceProgram().isEmpty())
        GTEST_SKIP() << "strace is not installed";
    if (!testsupport::kWriteErrorsInjectable)
        GTEST_SKIP() << "write errors cannot be injected under AddressSanitizer";
    const QString file = path(QStringLiteral("out.dbf"));
    const QMap<QString, QString> env {{QStringLiteral("EXPORTDISK_TARGET"), file}};
    put(file, "old dbf");
    // One run without failures counts the export's write calls and must produce a whole file.
    // sweep then reruns the child with EIO injected into write calls, restoring the old file
    // before each run.
    const testsupport::TracedRun counted = testsupport::runTraced({}, {QStringLiteral("write")}, env);
    if (!counted.completed)
        GTEST_SKIP() << "strace cannot trace a child here";
    ASSERT_TRUE(wholeDbf(file));
    int failures = 0;
    testsupport::sweep(
        {QStringLiteral("error=EIO")}, {QStringLiteral("write")}, counted, 24, env, [&] { put(file, "old dbf"); },
        [&](const std::string &where, const testsupport::TracedRun &run) {
            ASSERT_TRUE(run.completed) << where;
            // No note: the failed write was the note's own, after the export.
            if (run.notes.isEmpty() || run.notes[0] == QLatin1String("ok")) {
                EXPECT_TRUE(wholeDbf(file)) << where;
                return;
            }
            ++failures;
            EXPECT_EQ(readFile(file), QByteArray("old dbf")) << where << run.notes[0].toStdString();
            EXPECT_TRUE(run.notes[0].contains(QStringLiteral("磁盘读写错误")) && run.notes[0].contains(file))
                << where << run.notes[0].toStdString();
        });
    // At least one injected failure must have hit the export itself, not only the note.
    EXPECT_GT(failures, 0);
}

TEST_F(ExportDisk, TextAndItsSideFileOnAFillingDiskChangeTogether)
{
    testsupport::SmallFileSystem fs(path(QStringLiteral("small")), "1m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    // A reference export into the roomy test directory gives the expected bytes of the text file
    // and of the .mem side file written beside it.
    TKDatasetToText w;
    w.Dataset = &text;
    w.SaveToFile(path(QStringLiteral("new.txt")));
    const QByteArray newTxt = readFile(path(QStringLiteral("new.txt")));
    const QByteArray newMem = readFile(path(QStringLiteral("new.mem")));
    ASSERT_GT(newMem.size(), 60000);
    const QString txt = fs.path() + QStringLiteral("/out.txt");
    const QString mem = fs.path() + QStringLiteral("/out.mem");
    int failures = 0;
    // From no room at all to room for the text file but not the side file.
    for (int kb = 0; kb <= 96; kb += 4) {
        SCOPED_TRACE(kb);
        put(txt, "old txt");
        put(mem, "old mem");
        ASSERT_TRUE(fs.leaveFree(kb * 1024));
        // Either both files are new, or the export throws and both keep their old bytes, with the
        // disk-full message.
        try {
            w.SaveToFile(txt);
            EXPECT_EQ(readFile(txt), newTxt);
            EXPECT_EQ(readFile(mem), newMem);
        } catch (const TKDBToTextError &e) {
            ++failures;
            EXPECT_EQ(readFile(txt), QByteArray("old txt")) << e.message().toStdString();
            EXPECT_EQ(readFile(mem), QByteArray("old mem")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("磁盘空间不足"))) << e.message().toStdString();
        }
        fs.releaseSpace();
        // After each step only the two output files remain, so no temporary file is left behind.
        EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
    // Some free size must have made the export fail.
    EXPECT_GT(failures, 0);
}

// Each rename and link of the text export failed: both files old, or
// both new; a failure is told.  A new pair (no files before) leaves neither.
TEST_F(ExportDisk, TextWithARenameFailedPutsTheFirstFileBack)
{
    const QString target = qEnvironmentVariable("EXPORTDISK_TARGET");
    if (testsupport::inTracedChild()) {
        TKDatasetToText w;
        w.Dataset = &text;
        try {
            w.SaveToFile(target);
            testsupport::noteInChild(QStringLiteral("ok"));
        } catch (const TKDBToTextError &e) {
            testsupport::noteInChild(QStringLiteral("failed ") + e.message());
        }
        return;
    }
    if (testsupport::straceProgram().isEmpty())
        GTEST_SKIP() << "strace is not installed";
    TKDatasetToText w;
    w.Dataset = &text;
    w.SaveToFile(path(QStringLiteral("new.txt")));
    const QByteArray newTxt = readFile(path(QStringLiteral("new.txt")));
    const QByteArray newMem = readFile(path(QStringLiteral("new.mem")));
    QDir(path(QStringLiteral("out"))).mkpath(QStringLiteral("."));
    const QString txt = path(QStringLiteral("out/out.txt"));
    const QString mem = path(QStringLiteral("out/out.mem"));
    const QMap<QString, QString> env {{QStringLiteral("EXPORTDISK_TARGET"), txt}};
    // A clean traced run counts how many rename and linkat calls the export makes. Each of those
    // calls is then failed in turn with EXDEV, once with old files present and once with none.
    const QStringList calls {QStringLiteral("rename"), QStringLiteral("linkat")};
    const testsupport::TracedRun counted = testsupport::runTraced({}, calls, env);
    if (!counted.completed)
        GTEST_SKIP() << "strace cannot trace a child here";
    // The clean run wrote the pair into out, so the side file already holds the new bytes.
    ASSERT_EQ(readFile(mem), newMem);
    int failures = 0;
    for (const bool existed : {true, false}) {
        for (const QString &call : calls) {
            for (int n = 1; n <= counted.calls.value(call); ++n) {
                SCOPED_TRACE((call + QStringLiteral(" %1, files before: %2").arg(n).arg(existed)).toStdString());
                QFile::remove(txt);
                QFile::remove(mem);
                if (existed) {
                    put(txt, "old txt");
                    put(mem, "old mem");
                }
                const testsupport::TracedRun run
                    = testsupport::runTraced(call + QStringLiteral(":error=EXDEV:when=%1").arg(n), {}, env);
                ASSERT_TRUE(run.completed);
                // Each child must note exactly once, whether it succeeded or threw.
                ASSERT_EQ(run.notes.size(), 1);
                if (run.notes[0] == QLatin1String("ok")) {
                    EXPECT_EQ(readFile(txt), newTxt);
                    EXPECT_EQ(readFile(mem), newMem);
                } else {
                    ++failures;
                    const QByteArray oldTxt = existed ? QByteArray("old txt") : QByteArray();
                    const QByteArray oldMem = existed ? QByteArray("old mem") : QByteArray();
                    EXPECT_EQ(readFile(txt), oldTxt) << run.notes[0].toStdString();
                    EXPECT_EQ(readFile(mem), oldMem) << run.notes[0].toStdString();
                    EXPECT_EQ(QFileInfo::exists(txt), existed);
                }
                // Apart from the two outputs, no file may remain in the directory, hidden ones
                // included.
                QStringList left = QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden);
                left.removeAll(QStringLiteral("out.txt"));
                left.removeAll(QStringLiteral("out.mem"));
                EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
            }
        }
    }
    // More than two injected failures must have reached the export.
    EXPECT_GT(failures, 2);
}
