// Folders written and read back: Chinese names, empty folders, large files,
// spanning, solid archives, encryption, restore and error actions.

#include "archive/archiver.h"
#include "builder.h"
#include "smallfilesystem.h"
#include "testsupport.h"

#include "text/gbk.h"
#include "text/savefile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace archive;
using fixture::readFile;
using fixture::writeFile;
using testsupport::folderSnapshot;
using testsupport::randomBytes;

namespace {

// Builds a tree covering the hard cases: Chinese names, empty folders at two depths, a zero-byte
// file, 300000 random bytes spread over several 65536-byte blocks, and highly repetitive text that
// compresses well.
void makeSource(const QString &root)
{
    QDir d(root);
    d.mkpath(QStringLiteral("报表/2024年"));
    d.mkpath(QStringLiteral("空文件夹"));
    d.mkpath("sub/deeper/empty");
    writeFile(root + QStringLiteral("/报表/2024年/数据表.txt"), QStringLiteral("统计数据 ").repeated(4000).toUtf8());
    writeFile(root + "/sub/big.bin", randomBytes(300000, 3));
    writeFile(root + "/sub/zero.dat", QByteArray());
    writeFile(root + "/top.txt", "top level");
    // "乗" is 0x81 0x5C in code page 936: its second byte is a backslash.
    d.mkpath(QStringLiteral("乗车"));
    // A file inside that folder, so its path must survive conversion to code page 936 and back
    // without being cut at the 0x5C byte.
    writeFile(root + QStringLiteral("/乗车/乗.txt"), "trail byte");
}

// Every test archiver is set to abort on errors, so failures come out as exceptions, and to
// overwrite on extraction, so existing files never stop it with a question.
struct Archive
{
    TArchiver a;
    explicit Archive(const QString &name)
    {
        a.ErrorAction = TErrorAction::eaAbort;
        a.RestoreAction = TRestoreAction::raOverwrite;
        a.setFileName(name);
    }
};

} // namespace

TEST(RoundTrip, FolderWithChineseNamesEmptyFoldersAndLargeFiles)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    makeSource(src);
    // Each level is run once; with no compression a 1024-byte block size makes every file span
    // many blocks.
    for (TCompressionLevel level : {TCompressionLevel::clNormal, TCompressionLevel::clNone}) {
        const QString name = dir.path() + "/rt.exd";
        // The archive is removed first, so the second pass writes a new archive instead of adding
        // to the one from the first.
        QFile::remove(name);
        {
            Archive w(name);
            w.a.CompressionLevel = level;
            w.a.setBlockSize(level == TCompressionLevel::clNone ? 1024 : 65536);
            ASSERT_TRUE(w.a.AddDirectory(src));
            w.a.Close();
        }
        // A separate output folder per level, so the second comparison cannot pass because of the
        // first extraction.
        const QString out = dir.path() + "/out" + QString::number(int(level));
        Archive r(name);
        r.a.ExtractPath = out;
        r.a.ExtractFiles();
        r.a.Close();
        EXPECT_EQ(folderSnapshot(out), folderSnapshot(src));
    }
}

TEST(RoundTrip, SmallBlocksOfRandomDataAreStoredRaw)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/r.bin", randomBytes(5000, 9));
    {
        Archive w(dir.path() + "/s.exd");
        w.a.setBlockSize(1024);
        w.a.CompressionLevel = TCompressionLevel::clMaximum;
        ASSERT_TRUE(w.a.AddFile(dir.path() + "/r.bin"));
        w.a.Close();
    }
    const QByteArray bytes = readFile(dir.path() + "/s.exd");
    // The offset lands just past the header, the entry and its 5-byte name "r.bin", on the first
    // block's size word: -1024, the block size negated, marking a block stored without
    // compression.
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + fixture::kHeaderBytes + 4 + 5 + fixture::kEntryBytes - 4), -1024);
    Archive r(dir.path() + "/s.exd");
    r.a.ExtractPath = dir.path() + "/out";
    r.a.ExtractFiles();
    EXPECT_EQ(readFile(dir.path() + "/out/r.bin"), readFile(dir.path() + "/r.bin"));
}

// The source tree with a file large enough to span 200,000-byte segments.
static void makeSpanningSource(const QString &src)
{
    makeSource(src);
    writeFile(src + "/sub/big2.bin", randomBytes(450000, 4));
}

TEST(RoundTrip, SpanningUnderMaxSegmentSize)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    makeSpanningSource(src);
    const QString name = dir.path() + "/arc/save.exd";
    {
        Archive w(name);
        // 200000 is above the 3 × 65536 minimum, and the sources exceed it several times, so the
        // archive must span.
        w.a.setMaxSegmentSize(200000);
        ASSERT_TRUE(w.a.AddDirectory(src));
        w.a.Close();
    }
    const QStringList segments = QDir(dir.path() + "/arc").entryList(QDir::Files, QDir::Name);
    // Sorted by name, "save-002.mmm" comes before "save.exd" because '-' sorts before '.'; the
    // archive's own file is the last of at least four.
    ASSERT_GE(segments.size(), 4);
    EXPECT_EQ(segments.first(), "save-002.mmm");
    EXPECT_EQ(segments.last(), "save.exd");
    for (const QString &s : segments)
        EXPECT_LE(QFileInfo(dir.path() + "/arc/" + s).size(), 200000) << s.toStdString();
    // Segment 2 starts with the header and the copy of a continued record.
    const QByteArray seg2 = readFile(dir.path() + "/arc/save-002.mmm");
    using namespace fixture;
    // The segment header holds its own number, 2, and the last-segment flag is clear, as more
    // segments follow.
    EXPECT_EQ(qFromLittleEndian<qint32>(seg2.constData() + kHeaderSegmentAt), 2);
    EXPECT_EQ(seg2.at(kHeaderFlagsAt) & kLastSegmentFlag, 0);
    // The first entry starts with its name length n; the entry's later fields are found n bytes
    // further on.
    const int n = qFromLittleEndian<qint32>(seg2.constData() + kHeaderBytes);
    // The copied record's data offset points just past the segment header, where its data
    // continues, and its part start shows the file began in an earlier segment.
    EXPECT_EQ(qFromLittleEndian<qint32>(seg2.constData() + kHeaderBytes + kEntryOffsetAt + n), kHeaderBytes);
    EXPECT_GT(qFromLittleEndian<qint32>(seg2.constData() + kHeaderBytes + kEntryPartStartAt + n), 0);
    // Segment 1 carries the final archive totals.
    TArchiver probe;
    TArchiveHeader h1;
    ASSERT_TRUE(probe.ReadArchiveHeader(name, h1));
    // 8 entries: six files (the text, big.bin, zero.dat, top.txt, 乗.txt and big2.bin) plus the two
    // empty folders, which are stored as entries.
    EXPECT_EQ(h1.ArchiveFileCount, 8);
    // Flag 16, set on solid archives in the solid tests, is clear here.
    EXPECT_FALSE(h1.Flags & 16);

    Archive r(name);
    r.a.ExtractPath = dir.path() + "/out";
    r.a.ExtractFiles();
    r.a.Close();
    EXPECT_EQ(folderSnapshot(dir.path() + "/out"), folderSnapshot(src));

    // Appending to the spanned archive continues in its last segment.
    writeFile(dir.path() + "/late.txt", "late");
    {
        // Opening the spanned archive by its name and adding a file goes on after its last
        // segment; the earlier content is still read back below.
        Archive w(name);
        w.a.setMaxSegmentSize(200000);
        ASSERT_TRUE(w.a.AddFile(dir.path() + "/late.txt"));
        w.a.Close();
    }
    Archive r2(name);
    r2.a.ExtractPath = dir.path() + "/out2";
    r2.a.ExtractFiles();
    EXPECT_EQ(readFile(dir.path() + "/out2/late.txt"), "late");
    EXPECT_EQ(readFile(dir.path() + "/out2/sub/big2.bin"), readFile(src + "/sub/big2.bin"));

    // A missing segment is asked for.
    r2.a.Close();
    // Later segments are then looked for in the folder of the one located.
    QDir().mkpath(dir.path() + "/moved");
    // Only the .mmm segments are moved; save.exd stays, so the first of them is missing when
    // reading reaches it.
    for (const QString &s : segments)
        if (s.endsWith(".mmm"))
            QFile::rename(dir.path() + "/arc/" + s, dir.path() + "/moved/" + s);
    HeadlessArchiveDialogs dialogs;
    dialogs.answerText(dir.path() + "/moved/save-002.mmm");
    Archive r3(name);
    r3.a.setDialogs(&dialogs);
    r3.a.ExtractPath = dir.path() + "/out3";
    r3.a.ExtractFiles();
    // Exactly one question: once save-002.mmm is found in the moved folder, the later segments are
    // looked for there too.
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(dialogs.calls.first().kind, "file");
    EXPECT_EQ(readFile(dir.path() + "/out3/sub/big2.bin"), readFile(src + "/sub/big2.bin"));

    // Cancelling the question aborts silently: EAbort (the abort callers
    // pass over without a message), no message box, and nothing of the
    // missing segment is written.
    HeadlessArchiveDialogs cancelling;
    cancelling.answerCancel();
    Archive r4(name);
    r4.a.setDialogs(&cancelling);
    r4.a.ExtractPath = dir.path() + "/out4";
    EXPECT_THROW(r4.a.ExtractFiles(), archive::EAbort);
    ASSERT_EQ(cancelling.calls.size(), 1);
    EXPECT_EQ(cancelling.calls.first().kind, "file");
    // The file whose data was in the missing segment is not written, not even in part.
    EXPECT_FALSE(QFile::exists(dir.path() + "/out4/sub/big2.bin"));
}

TEST(RoundTrip, SpanningFailsWhenTheFirstPartCannotBeFinished)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    makeSpanningSource(src);
    const QString name = dir.path() + "/arc/save.exd";
    Archive w(name);
    w.a.setMaxSegmentSize(200000);
    ASSERT_TRUE(w.a.AddDirectory(src));
    // The first part vanishes before closing writes the totals into it.
    ASSERT_TRUE(QFile::rename(name, dir.path() + "/gone.exd"));
    // Close must write totals into the first part; with it renamed away, Close throws.
    EXPECT_THROW(w.a.Close(), archive::Exception);
    // The archiver is closed even though Close failed, so it can be dropped or reopened.
    EXPECT_FALSE(w.a.IsOpen());
}

TEST(RoundTrip, SolidArchives)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("tmp");
    // TMPDIR points at a private folder so the test can check that each temporary inner archive is
    // removed again.
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/tmp"));
    const QString src = dir.path() + "/src";
    makeSource(src);
    const QString name = dir.path() + "/solid.exd";
    {
        Archive w(name);
        w.a.Options |= oCreateSolidArchives;
        w.a.CompressionLevel = TCompressionLevel::clMaximum;
        w.a.Open();
        // While open, FileName names the temporary inner archive, not the outer one being built.
        EXPECT_NE(w.a.FileName(), name);  // working on the inner archive
        // The inner archive's temporary file is for its owner alone.
        EXPECT_EQ(QFile::permissions(w.a.FileName()) & 0x7077,   // owner, group, other
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The comment is set while the archive is still empty, the only time it is kept.
        w.a.SetComment(QStringLiteral("备份 2024"));
        ASSERT_TRUE(w.a.AddDirectory(src));
        w.a.Close();
        // After Close the name is the outer archive again and the solid option remains set.
        EXPECT_EQ(w.a.FileName(), name);
        EXPECT_TRUE(w.a.Options & oCreateSolidArchives);
    }
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());
    TArchiver probe;
    TArchiveHeader h;
    ASSERT_TRUE(probe.ReadArchiveHeader(name, h));
    // 16 marks the solid archive; it is clear in the spanning archive above.
    EXPECT_EQ(h.Flags, 16 | 4 | 2);
    // The outer archive has one entry: the inner archive holding all the files.
    EXPECT_EQ(h.ArchiveFileCount, 1);

    {
        Archive r(name);
        r.a.ExtractPath = dir.path() + "/out";
        r.a.ExtractFiles();
        // The comment set on the solid archive is read back on extraction.
        EXPECT_EQ(r.a.Comment(), QStringLiteral("备份 2024"));
        r.a.Close();
    }
    EXPECT_EQ(folderSnapshot(dir.path() + "/out"), folderSnapshot(src));
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());

    // A damaged solid archive is refused, and the temporary file its inner
    // archive was being unpacked into goes with the error.
    {
        QByteArray bytes = readFile(name);
        const int middle = int(bytes.size() / 2);
        // One byte in the middle is flipped, inside the stored inner archive, so unpacking must
        // fail.
        bytes[middle] = char(bytes[middle] ^ 0x55);
        writeFile(dir.path() + "/damaged.exd", bytes);
        Archive r(dir.path() + "/damaged.exd");
        r.a.ExtractPath = dir.path() + "/out3";
        EXPECT_ANY_THROW(r.a.ExtractFiles());
        // The temporary file being unpacked into is already gone after the failure, before the
        // archiver is destroyed.
        EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());
    }
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());

    // Only opened and closed: an outer archive holding an empty inner one.
    {
        // Opening and closing with nothing added still writes an inner archive, so the outer one
        // has its one entry.
        Archive w(dir.path() + "/empty.exd");
        w.a.Options |= oCreateSolidArchives;
        w.a.Open();
        w.a.Close();
    }
    ASSERT_TRUE(probe.ReadArchiveHeader(dir.path() + "/empty.exd", h));
    EXPECT_EQ(h.ArchiveFileCount, 1);
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());

    // Adding to an existing solid archive rewrites it with both generations.
    writeFile(dir.path() + "/more.txt", "more");
    {
        // The solid option is not set here; the existing archive is solid, and adding rewrites it
        // holding the old files and the new one.
        Archive w(name);
        ASSERT_TRUE(w.a.AddFile(dir.path() + "/more.txt"));
        w.a.Close();
    }
    {
        Archive r(name);
        r.a.ExtractPath = dir.path() + "/out2";
        r.a.ExtractFiles();
    }
    EXPECT_EQ(readFile(dir.path() + "/out2/more.txt"), "more");
    EXPECT_EQ(readFile(dir.path() + "/out2/top.txt"), "top level");
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());
    qunsetenv("TMPDIR");
}

TEST(RoundTrip, EncryptedArchivesAndKeyRules)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    makeSource(src);
    {
        Archive w(dir.path() + "/enc.exd");
        w.a.Options |= oCrypt;
        // OnEnterCryptKey supplies the key when writing; the key is 7 characters, which passes
        // because the length rule counts its encoded bytes, at least 14, not characters.
        w.a.OnEnterCryptKey = [](TArchiverRoot &, QString &k) { k = QStringLiteral("口令很长的密钥"); };
        ASSERT_TRUE(w.a.AddDirectory(src));
        w.a.Close();
    }
    Archive r(dir.path() + "/enc.exd");
    int asked = 0;
    r.a.OnRequestCryptKey = [&](TArchiverRoot &, QString &k) {
        ++asked;
        k = QStringLiteral("口令很长的密钥");
    };
    r.a.ExtractPath = dir.path() + "/out";
    r.a.ExtractFiles();
    // The key is asked for once for the whole extraction, not once per file.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(folderSnapshot(dir.path() + "/out"), folderSnapshot(src));

    // Keys the cipher would ignore are refused when writing.
    for (const QString &key : {QStringLiteral("short"), QString(66, u'k')}) {
        Archive w(dir.path() + "/bad.exd");
        w.a.Options |= oCrypt;
        w.a.OnEnterCryptKey = [key](TArchiverRoot &, QString &k) { k = key; };
        EXPECT_THROW(w.a.Open(), EArchiver);
        EXPECT_FALSE(QFile::exists(dir.path() + "/bad.exd"));
    }
    // The limits themselves are accepted and read back.
    for (const QString &key : {QString(8, u'k'), QString(65, u'k')}) {
        const QString name = dir.path() + QStringLiteral("/k%1.exd").arg(key.size());
        {
            Archive w(name);
            w.a.Options |= oCrypt;
            w.a.OnEnterCryptKey = [key](TArchiverRoot &, QString &k) { k = key; };
            // The writer is not closed explicitly; the archive is read right after the scope, so
            // leaving the scope must finish it.
            ASSERT_TRUE(w.a.AddFile(src + "/top.txt"));
        }
        Archive r2(name);
        r2.a.OnRequestCryptKey = [key](TArchiverRoot &, QString &k) { k = key; };
        r2.a.ExtractPath = dir.path() + "/kout";
        r2.a.ExtractFiles();
        EXPECT_EQ(readFile(dir.path() + "/kout/top.txt"), "top level");
    }
    // The key dialog asks again for a short key, then for the confirmation.
    HeadlessArchiveDialogs d;
    d.answerText("short");
    d.answerButton(idOk);
    d.answerText("long enough key");
    d.answerText("long enough key");
    Archive w(dir.path() + "/dlg.exd");
    w.a.setDialogs(&d);
    w.a.Options |= oCrypt;
    w.a.Open();
    w.a.Close();
    // Four calls: the key, the warning, the key again and its confirmation; the second call is the
    // warning.
    ASSERT_EQ(d.calls.size(), 4);
    EXPECT_EQ(d.calls[1].kind, "message");
    EXPECT_EQ(d.calls[1].msgKind, mkWarning);
}

TEST(RoundTrip, RestoreActions)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/old.txt", "archived old");
    writeFile(dir.path() + "/new.txt", "archived new");
    writeFile(dir.path() + "/only.txt", "archived only");
    // old.txt and new.txt are stamped t0 before adding, so their entries carry that time; only.txt
    // keeps its own.
    const QDateTime t0(QDate(2020, 1, 1), QTime(10, 0));
    auto setTime = [](const QString &path, const QDateTime &t) {
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(t, QFileDevice::FileModificationTime);
    };
    setTime(dir.path() + "/old.txt", t0);
    setTime(dir.path() + "/new.txt", t0);
    {
        Archive w(dir.path() + "/r.exd");
        w.a.AddFile(dir.path() + "/old.txt");
        w.a.AddFile(dir.path() + "/new.txt");
        w.a.AddFile(dir.path() + "/only.txt");
        w.a.Close();
    }
    // Destination: old.txt older than the entry, new.txt the same date, no only.txt.
    auto prepare = [&](const QString &out) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        writeFile(out + "/old.txt", "existing");
        writeFile(out + "/new.txt", "existing");
        setTime(out + "/old.txt", t0.addDays(-1));
        setTime(out + "/new.txt", t0);
    };
    // raUpdate replaces only the older file; raExistingOnly writes only files that exist;
    // raUpdateExisting needs both. An empty expectation means only.txt must not be created.
    const struct { TRestoreAction action; const char *old, *same, *only; } cases[] = {
        {TRestoreAction::raOverwrite, "archived old", "archived new", "archived only"},
        {TRestoreAction::raSkip, "existing", "existing", "archived only"},
        {TRestoreAction::raUpdate, "archived old", "existing", "archived only"},
        {TRestoreAction::raExistingOnly, "archived old", "archived new", ""},
        {TRestoreAction::raUpdateExisting, "archived old", "existing", ""},
    };
    for (const auto &c : cases) {
        const QString out = dir.path() + "/out";
        prepare(out);
        Archive r(dir.path() + "/r.exd");
        r.a.RestoreAction = c.action;
        r.a.ExtractPath = out;
        r.a.ExtractFiles();
        EXPECT_EQ(readFile(out + "/old.txt"), c.old) << int(c.action);
        EXPECT_EQ(readFile(out + "/new.txt"), c.same) << int(c.action);
        EXPECT_EQ(readFile(out + "/only.txt"), c.only) << int(c.action);
    }
    // raAsk: Yes to all asks once; Cancel stops the extraction silently.
    {
        const QString out = dir.path() + "/out";
        prepare(out);
        HeadlessArchiveDialogs d;
        // Yes to all answers the first existing file and covers the second, so one question is
        // asked.
        d.answerButton(idYesToAll);
        Archive r(dir.path() + "/r.exd");
        r.a.setDialogs(&d);
        r.a.RestoreAction = TRestoreAction::raAsk;
        r.a.ExtractPath = out;
        r.a.ExtractFiles();
        EXPECT_EQ(d.calls.size(), 1);
        EXPECT_EQ(readFile(out + "/new.txt"), "archived new");
        // The same archiver is reused for a second extraction after the destination is reset.
        prepare(out);
        d.calls.clear();
        d.answerButton(idCancel);
        r.a.ExtractPath = out;
        EXPECT_THROW(r.a.ExtractFiles(), EAbort);
        // Cancel on the first question stops before anything is written, so old.txt keeps its
        // content.
        EXPECT_EQ(readFile(out + "/old.txt"), "existing");
    }
}

TEST(RoundTrip, ErrorActionsAndAtomicReplacement)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/a.txt", QByteArray(100000, 'a'));
    writeFile(dir.path() + "/b.txt", "bbb");
    {
        Archive w(dir.path() + "/e.exd");
        // No compression keeps a.txt's 100000 bytes at known places: a full first block of 65536
        // bytes and a second of 34464.
        w.a.CompressionLevel = TCompressionLevel::clNone;
        w.a.AddFile(dir.path() + "/a.txt");
        w.a.AddFile(dir.path() + "/b.txt");
        w.a.Close();
    }
    // Corrupt the second block of a.txt.
    QByteArray bytes = readFile(dir.path() + "/e.exd");
    // Header, entry, the 5-byte name "a.txt", the first block's 8-byte header and its 65536 bytes:
    // the start of the second block.
    const int second = fixture::kHeaderBytes + fixture::kEntryBytes + 5 + 8 + 65536;
    // Past that block's 8-byte header, one bit of its data 100 bytes in is flipped, so its
    // checksum fails.
    bytes[second + 8 + 100] = char(bytes[second + 8 + 100] ^ 1);
    writeFile(dir.path() + "/e.exd", bytes);

    const QString out = dir.path() + "/out";
    QDir().mkpath(out);
    // eaContinue without OnError: a.txt skipped, its old content intact, b.txt extracted.
    writeFile(out + "/a.txt", "previous");
    {
        Archive r(dir.path() + "/e.exd");
        r.a.ErrorAction = TErrorAction::eaContinue;
        r.a.ExtractPath = out;
        r.a.ExtractFiles();
    }
    // a.txt is skipped and the existing file left as it was, so a failed file does not replace
    // what was there.
    EXPECT_EQ(readFile(out + "/a.txt"), "previous");
    EXPECT_EQ(readFile(out + "/b.txt"), "bbb");
    // Exactly two files, hidden ones included: no partial or temporary copy of a.txt is left
    // behind.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left
    // eaAbort: the exception itself reaches the caller.
    {
        Archive r(dir.path() + "/e.exd");
        r.a.ExtractPath = out;
        // The Archive default eaAbort lets the checksum exception itself reach the caller.
        EXPECT_THROW(r.a.ExtractFiles(), EArchiverBadCRC);
    }
    // eaAsk: the continue dialog; No ends silently.
    {
        HeadlessArchiveDialogs d;
        d.answerButton(idNo);
        Archive r(dir.path() + "/e.exd");
        r.a.setDialogs(&d);
        r.a.ErrorAction = TErrorAction::eaAsk;
        r.a.ExtractPath = out;
        EXPECT_THROW(r.a.ExtractFiles(), EAbort);
        ASSERT_EQ(d.calls.size(), 1);
        EXPECT_EQ(d.calls[0].kind, "continue");
        // The continue dialog is asked once, for the failed file, and No ends the extraction with
        // EAbort.
        EXPECT_EQ(d.calls[0].cont.FileName, "a.txt");
    }
    // OnError may change the action.
    {
        Archive r(dir.path() + "/e.exd");
        int errors = 0;
        // OnError runs once, for the corrupted file, and switching to eaContinue lets b.txt still
        // be extracted.
        r.a.OnError = [&](TArchiverRoot &, const Exception &, const TFileEntry &, TErrorAction &act) {
            ++errors;
            act = TErrorAction::eaContinue;
        };
        r.a.ExtractPath = dir.path() + "/out2";
        r.a.ExtractFiles();
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(readFile(dir.path() + "/out2/b.txt"), "bbb");
    }
}

TEST(RoundTrip, WriterRulesNamesCommentsReadOnly)
{
    QTemporaryDir dir;
    // English messages are forced so the texts compared below are stable.
    setUserDefaultLangIdForTesting(0x0409);
    // A name without a code page 936 form is refused, never stored as "?".
    writeFile(dir.path() + QStringLiteral("/smile😀.txt"), "x");
    {
        Archive w(dir.path() + "/n.exd");
        try {
            w.a.AddFile(dir.path() + QStringLiteral("/smile😀.txt"));
            FAIL() << "no exception";
        } catch (const EArchiver &e) {
            // The exception names the file in question, so the message includes the emoji.
            EXPECT_TRUE(e.message().contains(QStringLiteral("😀"))) << e.message().toStdString();
        }
        // A missing source file is reported by returning false, not by an exception.
        EXPECT_FALSE(w.a.AddFile(dir.path() + "/missing.txt"));
        w.a.Close();
    }
    // Comments only on an empty archive; the read-only flag once closed.
    writeFile(dir.path() + "/f.txt", "f");
    {
        Archive w(dir.path() + "/c.exd");
        w.a.Options |= oCreateReadOnly;
        w.a.SetComment(QStringLiteral("说明"));
        w.a.AddFile(dir.path() + "/f.txt");
        // A comment set after a file was added is ignored; the stored comment stays the first one.
        w.a.SetComment(QStringLiteral("ignored"));
        w.a.Close();
    }
    TArchiver probe;
    TArchiveHeader h;
    ASSERT_TRUE(probe.ReadArchiveHeader(dir.path() + "/c.exd", h));
    // The comment is stored as its code page 936 bytes.
    EXPECT_EQ(h.Comment, *text::toGbk(QStringLiteral("说明")));
    // Flag 8 is set by oCreateReadOnly once the archive is closed.
    EXPECT_TRUE(h.Flags & 8);
    {
        Archive w(dir.path() + "/c.exd");
        try {
            w.a.AddFile(dir.path() + "/f.txt");
            FAIL() << "no exception";
        } catch (const EArchiver &e) {
            // Adding to an archive created read-only throws with this English text.
            EXPECT_EQ(e.message(), "Archive is ReadOnly");
        }
    }
    // Enumeration fills the file list.
    {
        TArchiver e;
        e.Options |= oMaintainFileDirectory;
        QStringList seen;
        e.OnEnumeration = [&](TCustomExtractor &, const TFileEntry &en) { seen << en.Name; };
        e.setFileName(dir.path() + "/c.exd");
        // With oMaintainFileDirectory, Open alone reads the entries, calls OnEnumeration for each
        // and keeps them in FileList.
        e.Open();
        EXPECT_EQ(seen, QStringList{"f.txt"});
        ASSERT_EQ(e.FileList().size(), 1u);
        // The entry's size is 1, the length of f.txt's content "f".
        EXPECT_EQ(e.FileList()[0]->FileEntry.Size, 1);
    }
    // A reading-only class cannot create an archive.
    {
        TCustomExtractor x;
        x.setFileName(dir.path() + "/none.exd");
        // A class that only reads cannot create a new archive, so Open on a missing file throws.
        EXPECT_THROW(x.Open(), EArchiver);
        TArchiver y;
        EXPECT_THROW(y.Open(), EArchiver);  // no FileName
        y.setFileName(dir.path() + "/x.exd");
        EXPECT_THROW(y.ExtractFiles(), EArchiver);  // no ExtractPath
    }
    setUserDefaultLangIdForTesting(-1);
}

TEST(RoundTrip, EventsSteerAndReport)
{
    QTemporaryDir dir;
    setUserDefaultLangIdForTesting(0x0409);
    QDir(dir.path()).mkdir("src");
    writeFile(dir.path() + "/src/a.txt", "aaa");
    writeFile(dir.path() + "/src/b.txt", "bbb");
    writeFile(dir.path() + "/src/c.txt", "ccc");
    QStringList added;
    {
        Archive w(dir.path() + "/ev.exd");
        // OnAddFile sees each name before it is stored: c.txt is refused, the others stored under
        // a "renamed-" name.
        w.a.OnAddFile = [](TCustomArchiver &, TFileEntry &e, bool &accept) {
            accept = !e.Name.startsWith(u'c');
            e.Name = QStringLiteral("renamed-") + e.Name;
        };
        w.a.OnDisplayMessage = [&](TArchiverRoot &, const QString &m) { added << m; };
        ASSERT_TRUE(w.a.AddDirectory(dir.path() + "/src"));
        w.a.Close();
    }
    // The progress message carries the name as it was before the event renamed it, with the size
    // in bytes.
    EXPECT_TRUE(added.contains("Adding a.txt (3)"));

    QStringList shown;
    int lastPercent = -1;
    Archive r(dir.path() + "/ev.exd");
    r.a.OnDisplayMessage = [&](TArchiverRoot &, const QString &m) { shown << m; };
    r.a.OnFileProgress = [&](TArchiverRoot &, int p) { lastPercent = p; };
    // OnExtractFile may send an entry to another folder or refuse it; renamed-b.txt goes to
    // "elsewhere" and renamed-a.txt is skipped.
    r.a.OnExtractFile = [&](TCustomExtractor &, const TFileEntry &e, QString &folder, bool &accept) {
        if (e.Name.endsWith("b.txt"))
            folder = dir.path() + "/elsewhere";
        accept = !e.Name.endsWith("a.txt");
    };
    r.a.ExtractPath = dir.path() + "/out";
    r.a.ExtractFiles();
    EXPECT_FALSE(QFile::exists(dir.path() + "/out/renamed-a.txt"));
    EXPECT_EQ(readFile(dir.path() + "/elsewhere/renamed-b.txt"), "bbb");
    EXPECT_FALSE(QFile::exists(dir.path() + "/out/renamed-c.txt"));  // refused when added
    EXPECT_TRUE(shown.contains("Extracting renamed-b.txt (3)"));
    // Progress ends at 100 for the last file extracted.
    EXPECT_EQ(lastPercent, 100);
    setUserDefaultLangIdForTesting(-1);
}

TEST(RoundTrip, SolidArchiveSpanningSegments)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("tmp");
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/tmp"));
    QDir(dir.path()).mkdir("src");
    // 500000 random bytes and 220000 bytes of text, split at 200000 bytes, give the three files
    // checked below.
    writeFile(dir.path() + "/src/r.bin", randomBytes(500000, 11));
    writeFile(dir.path() + "/src/t.txt", QByteArray("solid text ").repeated(20000));
    {
        Archive w(dir.path() + "/arc/backup.exd");
        w.a.Options |= oCreateSolidArchives;
        w.a.setMaxSegmentSize(200000);
        ASSERT_TRUE(w.a.AddDirectory(dir.path() + "/src"));
        w.a.Close();
        // The limit set before Close is still reported after it.
        EXPECT_EQ(w.a.MaxSegmentSize(), 200000);
    }
    const QStringList files = QDir(dir.path() + "/arc").entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"backup-002.mmm", "backup-003.mmm", "backup.exd"}));
    {
        Archive r(dir.path() + "/arc/backup.exd");
        r.a.ExtractPath = dir.path() + "/out";
        r.a.ExtractFiles();
    }
    EXPECT_EQ(readFile(dir.path() + "/out/r.bin"), readFile(dir.path() + "/src/r.bin"));
    EXPECT_EQ(readFile(dir.path() + "/out/t.txt"), readFile(dir.path() + "/src/t.txt"));
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());

    // Without a usable temporary folder the name search gives up.
    writeFile(dir.path() + "/not-a-folder", "x");
    // A plain file as TMPDIR leaves no folder to create the temporary inner archive in, so Open
    // fails with this message.
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/not-a-folder"));
    setUserDefaultLangIdForTesting(0x0409);
    {
        Archive w(dir.path() + "/other.exd");
        w.a.Options |= oCreateSolidArchives;
        try {
            w.a.Open();
            FAIL() << "no exception";
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), "Can not build a temporary FileName");
        }
    }
    setUserDefaultLangIdForTesting(-1);
    qunsetenv("TMPDIR");
}

TEST(RoundTrip, SegmentsExtractedOneByOne)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("src");
    writeFile(dir.path() + "/src/big.bin", randomBytes(450000, 21));
    writeFile(dir.path() + "/src/small.txt", "small");
    {
        Archive w(dir.path() + "/arc/one.exd");
        w.a.setMaxSegmentSize(200000);
        ASSERT_TRUE(w.a.AddDirectory(dir.path() + "/src"));
    }
    const QStringList segments{"one.exd", "one-002.mmm", "one-003.mmm"};
    EXPECT_EQ(QDir(dir.path() + "/arc").entryList(QDir::Files, QDir::Name),
              (QStringList{"one-002.mmm", "one-003.mmm", "one.exd"}));
    // With oOpenSingleSegment only the given file is read; each part lands
    // at its place in the file.
    for (const QString &s : segments) {
        Archive r(dir.path() + "/arc/" + s);
        r.a.Options |= oOpenSingleSegment;
        r.a.ExtractPath = dir.path() + "/out";
        r.a.ExtractFiles();
    }
    EXPECT_EQ(readFile(dir.path() + "/out/big.bin"), readFile(dir.path() + "/src/big.bin"));
    EXPECT_EQ(readFile(dir.path() + "/out/small.txt"), "small");
}

TEST(RoundTrip, RelativeNamesMeanTheCurrentFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("tmp");
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/tmp"));
    const QString src = dir.path() + "/src";
    makeSource(src);
    const QString before = QDir::currentPath();
    // The current folder is changed so that both relative names and the relative ExtractPath
    // resolve under the temporary folder; it is restored at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        const QString name = solid ? QStringLiteral("固实.exd") : QStringLiteral("./plain.exd");
        {
            Archive w(name);
            if (solid)
                w.a.Options |= oCreateSolidArchives;
            EXPECT_NO_THROW(ASSERT_TRUE(w.a.AddDirectory(src)));
            EXPECT_NO_THROW(w.a.Close());
            // FileName is made absolute and cleaned, so "./plain.exd" ends up without the "./".
            EXPECT_EQ(w.a.FileName(), QDir::cleanPath(dir.path() + u'/' + name));
        }
        Archive r(name);
        // A relative extraction path is also taken from the current folder.
        r.a.ExtractPath = QStringLiteral("out-%1").arg(int(solid));
        EXPECT_NO_THROW(r.a.ExtractFiles());
        EXPECT_EQ(folderSnapshot(dir.path() + QStringLiteral("/out-%1").arg(int(solid))), folderSnapshot(src));
    }
    QDir::setCurrent(before);
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());
    qunsetenv("TMPDIR");
}

// Clean-up never throws: an event that fails while an operation is already
// failing does not end the process, and a failing close still removes the
// inner archive's temporary file.
TEST(RoundTrip, FailingEventsDuringCleanUp)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("tmp");
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/tmp"));
    writeFile(dir.path() + "/plainfile", "x");
    writeFile(dir.path() + "/a.txt", "data");

    // The archive cannot be created (its folder is a file) and the finish
    // event fails too: the first failure arrives.
    {
        // The archive's folder is an existing file, so the archive cannot be created.
        Archive w(dir.path() + "/plainfile/x.exd");
        w.a.OnFinishOperation = [](TArchiverRoot &) { throw std::runtime_error("event"); };
        // The first failure, creating the archive, is the one that arrives, not the event's later
        // error, and the operation state is reset.
        EXPECT_THROW(w.a.AddFile(dir.path() + "/a.txt"), Exception);
        EXPECT_EQ(w.a.Operation(), TOperation::opNone);
    }
    // On the normal path of an extraction the event's failure is reported
    // once the state is reset.
    {
        Archive w(dir.path() + "/ok.exd");
        ASSERT_TRUE(w.a.AddFile(dir.path() + "/a.txt"));
        w.a.Close();
        w.a.ExtractPath = dir.path() + "/ok";
        w.a.OnFinishOperation = [](TArchiverRoot &) { throw std::runtime_error("event"); };
        // The extraction itself completes; the event's error is thrown only after the state is
        // back to opNone, and the file is already written.
        EXPECT_THROW(w.a.ExtractFiles(), std::runtime_error);
        EXPECT_EQ(w.a.Operation(), TOperation::opNone);
        w.a.OnFinishOperation = nullptr;
        EXPECT_EQ(readFile(dir.path() + "/ok/a.txt"), "data");
    }
    // A solid archive whose close event fails: the temporary inner archive goes.
    const QString solid = dir.path() + "/solid.exd";
    {
        Archive w(solid);
        w.a.Options |= oCreateSolidArchives;
        ASSERT_TRUE(w.a.AddFile(dir.path() + "/a.txt"));
        w.a.Close();
    }
    {
        Archive r(solid);
        r.a.ExtractPath = dir.path() + "/out";
        // OnBeforeClose throws during Close; ExtractFiles must not close the archive, or the error
        // would come from it instead.
        r.a.OnBeforeClose = [](TArchiverRoot &) { throw std::runtime_error("close event"); };
        r.a.ExtractFiles();
        EXPECT_THROW(r.a.Close(), std::runtime_error);
        // Even with the event failing, the archive ends closed and the temporary inner archive is
        // removed.
        EXPECT_FALSE(r.a.IsOpen());
    }
    EXPECT_EQ(readFile(dir.path() + "/out/a.txt"), "data");
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());
    qunsetenv("TMPDIR");
}

// The inner archive's working copy (up to the whole unpacked data) never
// outlives its process for long: a living archive holds it, and the next
// start removes those whose process was killed, and nothing else.
TEST(RoundTrip, WorkingCopiesOfKilledProcessesAreRemoved)
{
    QTemporaryDir dir;
    const QString tmp = dir.path() + "/tmp";
    QDir(dir.path()).mkdir("tmp");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // Names that differ in a prefix, a suffix, letter case or the part between dash and ".tmp"
    // must all survive the clean-up.
    const QStringList foreign = {"~Archiv-zz.tmp", "x~Archiv-1.tmp", "~Archiv-1.tmp.keep", "~archiv-1.tmp"};
    for (const QString &name : foreign)
        writeFile(tmp + u'/' + name, "not ours");
    // A working copy from an earlier run whose process is gone, so it counts as stale.
    writeFile(tmp + "/~Archiv-1a2b.tmp", randomBytes(1000, 5));  // an earlier run's
    // A folder with a matching name is not a working copy and must stay.
    QDir(tmp).mkdir("~Archiv-2.tmp");

    // A process killed while its solid archive is open.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens a solid archive and waits to be killed; _exit ends it without unwinding, so
    // the QTemporaryDir it inherited does not remove the shared folder.
    if (child == 0) {
        TArchiver a;
        a.Options |= oCreateSolidArchives;
        a.setFileName(dir.path() + "/killed.exd");
        a.Open();
        const char c = 'x';
        if (::write(ready[1], &c, 1) == 1)
            ::pause();
        ::_exit(1);
    }
    // Reaper kills and waits for the child even when an assertion returns early; kill sets pid to
    // -1, so the call from the destructor does nothing after an explicit kill.
    struct Reaper
    {
        pid_t pid;
        void kill()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        ~Reaper() { kill(); }
    } reaper{child};
    char c = 0;
    ::close(ready[1]);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    const auto working = [&] {
        // Case-sensitive file matching leaves out "~archiv-1.tmp" and the folder, and
        // "~Archiv-zz.tmp" is taken out by hand, so only working copies are counted: the child's
        // and the earlier run's.
        QStringList names = QDir(tmp).entryList({"~Archiv-*.tmp"}, QDir::Files | QDir::CaseSensitive);
        names.removeOne("~Archiv-zz.tmp");
        return names;
    };
    ASSERT_EQ(working().size(), 2);

    // Before it is killed its copy is held and stays.
    EXPECT_EQ(TArchiverRoot::RemoveStaleTempFiles(), 1);
    EXPECT_EQ(working().size(), 1);
    reaper.kill();

    // A living archive of this process keeps its own copy.
    {
        Archive w(dir.path() + "/living.exd");
        w.a.Options |= oCreateSolidArchives;
        w.a.Open();
        ASSERT_EQ(working().size(), 2);
        // Of this process's living copy and the killed child's copy, only the child's is removed.
        EXPECT_EQ(TArchiverRoot::RemoveStaleTempFiles(), 1);
        EXPECT_EQ(working().size(), 1);
        w.a.Close();
        EXPECT_TRUE(working().isEmpty());
    }
    // Nothing stale remains, so nothing is removed and the foreign names and folder are still
    // there.
    EXPECT_EQ(TArchiverRoot::RemoveStaleTempFiles(), 0);
    for (const QString &name : foreign)
        EXPECT_TRUE(QFileInfo::exists(tmp + u'/' + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(tmp + "/~Archiv-2.tmp").isDir());
    qunsetenv("TMPDIR");
}

// A disk that fills while an archive is written is a write failure with
// the system's reason, whether the archive is new or added to, and never
// reported as damaged data.
TEST(RoundTrip, AFullDiskIsAWriteFailure)
{
    QTemporaryDir dir;
    testsupport::SmallFileSystem fs(dir.path() + "/small", "1m");
    // A small mounted file system may not be available; the test is skipped with the reason given.
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    writeFile(dir.path() + "/small.txt", "a small file");
    writeFile(dir.path() + "/big.bin", randomBytes(600000, 4));
    // An archive is created on the small file system first, so the second name runs the case of
    // adding to an existing archive.
    const QString existing = fs.path() + "/added.exd";
    {
        TArchiver a;
        a.setFileName(existing);
        ASSERT_TRUE(a.AddFile(dir.path() + "/small.txt"));
        a.Close();
    }
    for (const QString &name : {QStringLiteral("new.exd"), QStringLiteral("added.exd")}) {
        SCOPED_TRACE(name.toStdString());
        // Each room value leaves a different amount free before writing 600000 random bytes that
        // cannot fit, from none to more than one block.
        for (const qint64 room : {0, 8192, 65536, 262144}) {
            SCOPED_TRACE(room);
            ASSERT_TRUE(fs.leaveFree(room));
            int systemError = -1;
            bool damaged = false;
            try {
                TArchiver a;
                a.Options |= oNoSpanning;  // the disk's limit is met by writing
                a.ErrorAction = TErrorAction::eaAbort;
                a.setFileName(fs.path() + u'/' + name);
                a.AddFile(dir.path() + "/big.bin");
                a.Close();
            } catch (const EArchiverBadCRC &) {
                damaged = true;
            } catch (const Exception &e) {
                systemError = e.systemError();
            }
            EXPECT_FALSE(damaged);
            // The failure carries the system's errno, ENOSPC, not a checksum error.
            EXPECT_EQ(systemError, ENOSPC);
            // Only the new archive is removed, so each run of that name starts fresh; the existing
            // archive stays for the next run.
            QFile::remove(fs.path() + "/new.exd");
        }
    }
}

// An archive written under a working name, plain and solid: the named file
// stays as it was until the caller installs the working file, which then
// holds the whole archive.
TEST(RoundTrip, AWorkingFileIsWrittenForTheNamedFile)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/a.txt", "content");
    const QString name = dir.path() + "/named.exd";
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid);
        writeFile(name, "old");
        // SaveFilePath gives a working path for the named file; the archive is written there and
        // installed afterwards.
        text::SaveFilePath working(name);
        ASSERT_FALSE(working.path().isEmpty());
        {
            Archive w(name);
            if (solid)
                w.a.Options |= oCreateSolidArchives;
            w.a.setWorkingFileName(working.path());
            ASSERT_TRUE(w.a.AddFile(dir.path() + "/a.txt"));
            w.a.Close();
            // FileName still reports the named file although the data went to the working path.
            EXPECT_EQ(w.a.FileName(), name);
        }
        // Before install the named file still holds its old content.
        EXPECT_EQ(readFile(name), QByteArray("old"));
        ASSERT_TRUE(working.install()) << working.errorString().toStdString();
        QDir(dir.path() + "/out").removeRecursively();
        Archive r(name);
        r.a.ExtractPath = dir.path() + "/out";
        r.a.ExtractFiles();
        r.a.Close();
        EXPECT_EQ(readFile(dir.path() + "/out/a.txt"), QByteArray("content"));
        // Only the source and the installed archive remain: no working or temporary file is left,
        // hidden ones included.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.txt", "named.exd"}));
    }
}
