// Archives written by the component compared byte by byte with the layout,
// and archives built byte by byte read by the component.

#include "archive/archiver.h"
#include "builder.h"
#include "testsupport.h"

#include "text/gbk.h"

#include <QDir>
#include <QtEndian>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace archive;
using fixture::readFile;
using fixture::writeFile;
using testsupport::randomBytes;

namespace {

// Dereferences the conversion result directly, so the given text must be convertible.
QByteArray gbk(const QString &s) { return *text::toGbk(s); }

// compressBound gives the worst-case output size; compress2 writes the real length back into len,
// and that trims the buffer to exactly one zlib stream.
QByteArray zlibStream(const QByteArray &data, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf len = compressBound(uLong(data.size()));
    QByteArray out(int(len), '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), level);
    out.resize(int(len));
    return out;
}

// Pads to a multiple of 8 with 'P' bytes, enciphers each 8-byte block in place, then appends the
// pad count: 13 bytes give pad 3, 16 enciphered bytes and 17 bytes in total.
QByteArray encipher(const QByteArray &key, const QByteArray &data)
{
    QByteArray buf = data;
    const int pad = (8 - data.size() % 8) % 8;
    buf.append(QByteArray(pad, 'P'));
    TBlowFish bf;
    bf.setKey(key);
    bf.setupKeyNow();
    for (int i = 0; i < buf.size(); i += 8)
        bf.encipher(reinterpret_cast<std::uint8_t *>(buf.data() + i));
    buf.append(char(pad));
    return buf;
}

struct Extracted
{
    QTemporaryDir dir;
    QString path(const QString &rel) const { return dir.path() + u'/' + rel; }
};

// Unlike the hostile tests' helper, it catches nothing, so any exception reaches the test itself.
void extract(const QString &archiveName, const QString &dest, TOptions options = kDefaultOptions,
             const QString &key = QString())
{
    TArchiver a;
    a.Options = options;
    a.ErrorAction = TErrorAction::eaAbort;
    a.RestoreAction = TRestoreAction::raOverwrite;
    if (!key.isNull())
        a.OnRequestCryptKey = [key](TArchiverRoot &, QString &k) { k = key; };
    a.setFileName(archiveName);
    a.ExtractPath = dest;
    a.ExtractFiles();
    a.Close();
}

} // namespace

TEST(WriterLayout, NewEmptyArchiveIs273Bytes)
{
    QTemporaryDir dir;
    struct C { TOptions options; std::uint8_t flags; };
    // Each option set is paired with the header flag byte it must produce: 18 by default, 16
    // without compression and 19 with encryption.
    for (C c : {C{kDefaultOptions, 18}, C{kDefaultOptions & ~TOptions(oCompress), 16},
                C{kDefaultOptions | oCrypt, 19}}) {
        const QString name = dir.path() + "/new.exd";
        QFile::remove(name);
        {
            TArchiver a;
            a.Options = c.options;
            // The key callback is set in every case but is needed only for the encrypted one.
            a.OnEnterCryptKey = [](TArchiverRoot &, QString &k) { k = QStringLiteral("secret-key"); };
            a.setFileName(name);
            a.Open();
            a.Close();
        }
        const QByteArray bytes = readFile(name);
        ASSERT_EQ(bytes.size(), fixture::kHeaderBytes);
        fixture::Header h;
        h.flags = c.flags;
        // The writer generates the archive id, so it is copied from offset 8 before the rest is
        // compared byte for byte; the expected end of data is the header's own length.
        h.archiveId = qFromLittleEndian<qint32>(bytes.constData() + 8);
        EXPECT_EQ(bytes, fixture::header(h, fixture::kHeaderBytes)) << int(c.flags);
    }
}

TEST(WriterLayout, IncompressibleFileGivesFourStoredBlocks)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(200000, 1);
    writeFile(dir.path() + "/big.bin", data);
    const QString name = dir.path() + "/a.exd";
    {
        TArchiver a;
        a.setFileName(name);
        ASSERT_TRUE(a.AddFile(dir.path() + "/big.bin"));
        a.Close();
    }
    const QByteArray actual = readFile(name);

    fixture::Segment s;
    s.h.flags = 18;
    s.h.archiveId = qFromLittleEndian<qint32>(actual.constData() + 8);
    s.h.archiveFileCount = 1;
    s.h.archiveSize = 200000;
    // 200000 bytes in 65536-byte blocks make 4 blocks (three full and one of 3392), each adding 8
    // bytes of length and check words.
    s.h.archiveStored = 200000 + 4 * 8;
    s.h.segmentFileCount = 1;
    s.h.segmentSize = 200000;
    s.h.segmentStored = 200000 + 4 * 8;
    fixture::Entry e;
    e.name = "big.bin";
    e.size = e.partSize = 200000;
    e.totalStored = e.partStored = 200032;
    s.add(e);
    for (int off : {0, 65536, 131072, 196608})
        s.addRaw(fixture::block(data.mid(off, 65536), false));
    QByteArray expected = s.bytes();
    ASSERT_EQ(actual.size(), expected.size());
    // The date comes from the file system: take it over from the archive.
    const int dateAt = fixture::kHeaderBytes + 4 + 7;
    expected.replace(dateAt, 10, actual.mid(dateAt, 10));
    EXPECT_EQ(actual, expected);
    // Skips the 52-byte record (45 bytes plus the name) and three full 65544-byte blocks to reach
    // the last block's length word: -3392, a stored block of the remaining 200000 - 196608 bytes.
    EXPECT_EQ(qFromLittleEndian<qint32>(actual.constData() + fixture::kHeaderBytes + 52 + 65544 * 3), -3392);
}

TEST(WriterLayout, CompressedBlocksAreOneZlibStreamEach)
{
    QTemporaryDir dir;
    QByteArray text;
    while (text.size() < 100000)
        text += "统计报表 line of text " + QByteArray::number(text.size() % 977) + "\n";
    writeFile(dir.path() + "/t.txt", text);
    const QString name = dir.path() + "/a.exd";
    {
        TArchiver a;
        a.setFileName(name);
        a.CompressionLevel = TCompressionLevel::clMaximum;
        ASSERT_TRUE(a.AddFile(dir.path() + "/t.txt"));
        a.Close();
    }
    const QByteArray actual = readFile(name);
    // Starts right after the entry record for t.txt: 273 + 45 + 5 = 323, because kEntryBytes
    // already counts the name-length word.
    int pos = fixture::kHeaderBytes + 4 + 5 + fixture::kEntryBytes - 4;
    for (int off = 0; off < text.size(); off += 65536) {
        // Each 65536-byte slice must match its own level-9 stream, so no compressor state carries
        // over from one block to the next.
        const QByteArray z = zlibStream(text.mid(off, 65536), 9);
        ASSERT_EQ(actual.mid(pos, 8 + z.size()), fixture::block(z, true)) << off;
        pos += 8 + z.size();
    }
    // Ending exactly at the file's end proves nothing follows the last block.
    EXPECT_EQ(pos, actual.size());
}

TEST(WriterLayout, FolderEntriesZeroFilesAndStoredNames)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("temp/empty");
    // An empty file gets a record with all sizes zero and no block; the empty folder is stored as
    // a record whose name ends in a backslash and a dot.
    writeFile(dir.path() + "/temp/T001", QByteArray());
    for (bool include : {false, true}) {
        const QString name = dir.path() + (include ? "/b.exd" : "/a.exd");
        {
            TArchiver a;
            if (include)
                a.Options |= oIncludeStartingDirectory;
            a.setFileName(name);
            ASSERT_TRUE(a.AddDirectory(dir.path() + "/temp"));
            a.Close();
        }
        const QByteArray actual = readFile(name);
        // oIncludeStartingDirectory prefixes every stored name with the added folder's own name
        // and a backslash.
        const QByteArray prefix = include ? "temp\\" : "";
        fixture::Segment s;
        s.h.flags = 18;
        s.h.archiveId = qFromLittleEndian<qint32>(actual.constData() + 8);
        s.h.archiveFileCount = 2;
        s.h.segmentFileCount = 2;
        fixture::Entry file;
        file.name = prefix + "T001";
        s.add(file);
        fixture::Entry folder;
        folder.name = prefix + "empty\\.";
        // Folder records use flags 6 and attribute 0x10 instead of the file defaults 5 and 0x20.
        folder.flags = 6;
        folder.attributes = 0x10;
        s.add(folder);
        QByteArray expected = s.bytes();
        ASSERT_EQ(actual.size(), expected.size());
        const int d1 = fixture::kHeaderBytes + 4 + int(file.name.size());
        // The second record starts after the first (45 bytes plus its name); adding its own length
        // word and name gives the position of its date.
        const int d2 = fixture::kHeaderBytes + fixture::kEntryBytes + int(file.name.size()) + 4 + int(folder.name.size());
        expected.replace(d1, 10, actual.mid(d1, 10));
        expected.replace(d2, 10, actual.mid(d2, 10));
        EXPECT_EQ(actual, expected);
    }
    TArchiver a;
    a.setFileName(dir.path() + "/c.exd");
    // A missing folder is refused, and the archive is left as a bare 273-byte header.
    EXPECT_FALSE(a.AddDirectory(dir.path() + "/missing"));
    a.Close();
    EXPECT_EQ(readFile(dir.path() + "/c.exd").size(), fixture::kHeaderBytes);
}

TEST(ReaderLayout, PlainCompressedAndEncryptedEntries)
{
    QTemporaryDir dir;
    const QByteArray hello("hello, archive");
    const QByteArray text = QByteArray("abcabcabc").repeated(5000);
    const QByteArray secret("thirteen byte");
    const QByteArray key("correct horse");

    fixture::Segment s;
    s.h.flags = 16 | 2;
    s.h.archiveFileCount = 3;
    s.h.segmentFileCount = 3;

    fixture::Entry e1;
    // The GBK name holds a backslash, which extraction turns into a subfolder, as the read path
    // checked below shows.
    e1.name = gbk(QStringLiteral("报表\\数据.txt"));
    e1.size = e1.partSize = hello.size();
    e1.totalStored = e1.partStored = hello.size() + 8;
    s.add(e1);
    s.addRaw(fixture::block(hello, false));

    const QByteArray z = zlibStream(text);
    fixture::Entry e2;
    e2.name = "b.txt";
    e2.size = e2.partSize = text.size();
    e2.totalStored = e2.partStored = z.size() + 8;
    s.add(e2);
    s.addRaw(fixture::block(z, true));

    // The record adds flag 8 to the defaults, and its stored size counts the 17 enciphered bytes
    // plus 8.
    const QByteArray enc = encipher(key, secret);
    ASSERT_EQ(enc.size(), 17);
    fixture::Entry e3;
    e3.name = "c.bin";
    e3.flags = 1 | 4 | 8;
    e3.size = e3.partSize = secret.size();
    e3.totalStored = e3.partStored = enc.size() + 8;
    s.add(e3);
    // The check word is computed over the plain 13 bytes, not over the enciphered ones.
    s.addRaw(fixture::block(enc, false, secret, true));

    writeFile(dir.path() + "/hand.exd", s.bytes());
    extract(dir.path() + "/hand.exd", dir.path() + "/out", kDefaultOptions, QString::fromLatin1(key));
    EXPECT_EQ(readFile(dir.path() + QStringLiteral("/out/报表/数据.txt")), hello);
    EXPECT_EQ(readFile(dir.path() + "/out/b.txt"), text);
    EXPECT_EQ(readFile(dir.path() + "/out/c.bin"), secret);
}

namespace {

// A file split over two segments: "span.exd" and "span-002.mmm".
void writeSpanned(const QString &folder, const QByteArray &data, int split, const QByteArray &continuedName = "f.bin")
{
    // With 3000 bytes split at 1000, the first segment stores 1000 bytes in a 1008-byte block and
    // the second stores 2000 in 2008, and the archive total of 3016 counts both blocks' 8 bytes.
    const QByteArray part1 = data.left(split), part2 = data.mid(split);
    fixture::Segment s1;
    // Flag 2 without bit 16 marks a segment that is not the last; the archive totals and file
    // count stay zero here and are set in the final segment.
    s1.h.flags = 2;
    s1.h.archiveId = 77;
    s1.h.segmentFileCount = 1;
    s1.h.segmentSize = part1.size();
    s1.h.segmentStored = part1.size() + 8;
    fixture::Entry e;
    e.name = "f.bin";
    // The first part's record lacks bit 4, which the continued record below sets.
    e.flags = 1;
    e.size = data.size();
    e.partSize = part1.size();
    e.totalStored = e.partStored = part1.size() + 8;
    s1.add(e);
    s1.addRaw(fixture::block(part1, false));

    fixture::Segment s2;
    s2.h.flags = 16 | 2;
    s2.h.archiveId = 77;
    s2.h.segment = 2;
    s2.h.archiveFileCount = 1;
    s2.h.archiveSize = data.size();
    s2.h.archiveStored = data.size() + 16;
    s2.h.segmentFileCount = 1;
    s2.h.segmentSize = part2.size();
    s2.h.segmentStored = part2.size() + 8;
    // The continued record copies the first one and records where its part starts within the whole
    // file.
    fixture::Entry c = e;
    c.name = continuedName;
    c.flags = 1 | 4;
    c.partStart = part1.size();
    c.partSize = part2.size();
    c.partStored = part2.size() + 8;
    c.totalStored = data.size() + 16;
    s2.add(c);
    s2.addRaw(fixture::block(part2, false));
    writeFile(folder + "/span.exd", s1.bytes());
    writeFile(folder + "/span-002.mmm", s2.bytes());
}

} // namespace

TEST(ReaderLayout, SpannedFileContinuesInNextSegment)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(3000, 5);
    writeSpanned(dir.path(), data, 1000);
    extract(dir.path() + "/span.exd", dir.path() + "/out");
    EXPECT_EQ(readFile(dir.path() + "/out/f.bin"), data);

    // A continued record that names another file is refused.
    writeSpanned(dir.path(), data, 1000, "g.bin");
    try {
        // The mismatch must surface as EArchiver carrying its fixed message.
        extract(dir.path() + "/span.exd", dir.path() + "/out2");
        FAIL() << "no exception";
    } catch (const EArchiver &e) {
        EXPECT_EQ(e.message(), QStringLiteral("此分割文件无法与上一个分割文件连接。"));
    }
}

TEST(ReaderLayout, SolidArchiveHoldsAnInnerArchive)
{
    QTemporaryDir dir;
    // Temporary files go to a folder the test owns, so it can check afterwards that the unpacked
    // inner archive was deleted.
    qputenv("TMPDIR", QFile::encodeName(dir.path() + "/tmp"));
    QDir(dir.path()).mkdir("tmp");
    const QByteArray hello("inner file content");
    fixture::Segment inner;
    inner.h.flags = 16;
    inner.h.archiveFileCount = inner.h.segmentFileCount = 1;
    fixture::Entry e;
    e.name = "x\\y.txt";
    e.size = e.partSize = hello.size();
    e.totalStored = e.partStored = hello.size() + 8;
    inner.add(e);
    inner.addRaw(fixture::block(hello, false));
    const QByteArray innerBytes = inner.bytes();

    // The whole inner archive, header included, is compressed as one zlib block of the outer
    // archive.
    const QByteArray z = zlibStream(innerBytes);
    fixture::Segment outer;
    // With bit 4 added to the compressed last-segment value, extraction unpacks the single entry
    // as an inner archive instead of writing it out under its own name.
    outer.h.flags = 16 | 4 | 2;
    outer.h.archiveFileCount = outer.h.segmentFileCount = 1;
    fixture::Entry o;
    o.name = "~Archiv-1f.tmp";
    o.size = o.partSize = innerBytes.size();
    o.totalStored = o.partStored = z.size() + 8;
    outer.add(o);
    outer.addRaw(fixture::block(z, true));
    writeFile(dir.path() + "/solid.exd", outer.bytes());

    extract(dir.path() + "/solid.exd", dir.path() + "/out");
    EXPECT_EQ(readFile(dir.path() + "/out/x/y.txt"), hello);
    EXPECT_TRUE(QDir(dir.path() + "/tmp").isEmpty());
    // Restores the default temporary location for later tests.
    qunsetenv("TMPDIR");
}
