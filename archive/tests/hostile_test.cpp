// Archives from strangers: traversal names, absurd lengths, truncation,
// wrong checksums and keys.  Each is refused with its exception and
// message; nothing is written outside the extraction folder.

#include "archive/archiver.h"
#include "builder.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

using namespace archive;
using fixture::readFile;
using fixture::writeFile;

namespace {

// A one-file archive with a stored block, or with raw bytes in place of it.
QByteArray oneFile(const QByteArray &name, const QByteArray &data, std::uint8_t flags = 18)
{
    // 18 is the flag byte the writer test expects for a new archive with default options, so this
    // segment reads as a complete archive of one segment.
    fixture::Segment s;
    s.h.flags = flags;
    s.h.archiveFileCount = s.h.segmentFileCount = 1;
    fixture::Entry e;
    e.name = name;
    e.size = e.partSize = data.size();
    // A single stored block holds all the data, so each stored size is the data length plus that
    // block's 8-byte length and check words; for "evil" that gives 4 and 12.
    e.totalStored = e.partStored = data.size() + 8;
    s.add(e);
    s.addRaw(fixture::block(data, false));
    return s.bytes();
}

// Appends a good second file to an archive with one entry.
QByteArray withGoodSecond(const QByteArray &first)
{
    QByteArray bytes = first;
    const QByteArray data("good");
    fixture::Entry e;
    e.name = "good.txt";
    e.size = e.partSize = data.size();
    e.totalStored = e.partStored = data.size() + 8;
    // The new record's offset is the archive's current length, where the record itself starts,
    // matching what Segment::add passes for the records it appends.
    bytes += fixture::entry(e, bytes.size()) + fixture::block(data, false);
    // Header: EndOfData, file counts.
    qToLittleEndian<qint32>(bytes.size(), bytes.data() + 16);
    // The offsets follow the header layout: 16 is end of data, 25 is the archive file count just
    // after the flag byte at 24, and 49 is the segment file count after two 10-byte extended
    // values.
    qToLittleEndian<qint32>(2, bytes.data() + 25);
    qToLittleEndian<qint32>(2, bytes.data() + 49);
    return bytes;
}

QStringList filesUnder(const QString &root)
{
    // Paths come back relative to root with their leading slash, sorted, and include hidden and
    // system files, so an exact list comparison catches a file written anywhere under the test
    // folder.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(root.size());
    out.sort();
    return out;
}

struct Outcome
{
    QString error;
    QString type;
};

// Extracts the given bytes into root/out and reports how it ended. An empty type means no
// exception was thrown; otherwise type names the catch clause that stopped it and error holds its
// message.
Outcome extractArchive(const QByteArray &bytes, const QString &root, TErrorAction action = TErrorAction::eaAbort,
                   const QString &key = QString())
{
    writeFile(root + "/in.exd", bytes);
    Outcome r;
    // Handlers are tried in order, so each narrower exception type must stay above any base it
    // derives from, or it would be reported under the base's label.
    try {
        TArchiver a;
        a.ErrorAction = action;
        a.RestoreAction = TRestoreAction::raOverwrite;
        if (!key.isNull())
            a.OnRequestCryptKey = [key](TArchiverRoot &, QString &k) { k = key; };
        a.setFileName(root + "/in.exd");
        a.ExtractPath = root + "/out";
        a.ExtractFiles();
        a.Close();
    } catch (const EArchiverBadKey &e) {
        r = {e.message(), "BadKey"};
    } catch (const EArchiverBadCRC &e) {
        r = {e.message(), "BadCRC"};
    } catch (const EArchiverUncompress &e) {
        r = {e.message(), "Uncompress"};
    } catch (const EArchiver &e) {
        r = {e.message(), "EArchiver"};
    } catch (const EAbort &) {
        // An abort carries no message, so only its type is recorded.
        r = {QString(), "Abort"};
    } catch (const Exception &e) {
        r = {e.message(), "Exception"};
    }
    return r;
}

} // namespace

TEST(Hostile, TraversalNamesAreRefusedAndNothingLeavesTheFolder)
{
    // Each name either climbs out with "..", starts from a drive or root before climbing, or holds
    // an empty component from a doubled separator; both separator kinds are tried.
    const char *names[] = {"..\\evil.txt", "a\\..\\..\\evil.txt", "\\..\\evil.txt", "C:\\..\\evil.txt",
                           "a\\\\evil.txt", "..", "a/../../evil.txt", "sub\\..\\..\\evil.txt"};
    // Set for the whole test and reset at its end, because the messages compared below are English
    // texts.
    setUserDefaultLangIdForTesting(0x0409);
    for (const char *name : names) {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("out");
        // The unsafe entry comes first and a valid one follows, so with eaAbort nothing may be
        // extracted, not even good.txt.
        const Outcome r = extractArchive(withGoodSecond(oneFile(name, "evil")), dir.path());
        EXPECT_EQ(r.type, "EArchiver") << name;
        EXPECT_TRUE(r.error.startsWith("Unsafe file name in the archive")) << name;
        // Only the input archive may exist; even the out folder created above must stay empty.
        EXPECT_EQ(filesUnder(dir.path()), QStringList{"/in.exd"}) << name;

        // With eaContinue the entry is skipped and the next one extracted.
        QTemporaryDir dir2;
        // No out folder is made beforehand here, so good.txt landing in out shows the extractor
        // creates the destination itself.
        const Outcome r2 = extractArchive(withGoodSecond(oneFile(name, "evil")), dir2.path(), TErrorAction::eaContinue);
        EXPECT_EQ(r2.type, "") << name;
        EXPECT_EQ(filesUnder(dir2.path()), (QStringList{"/in.exd", "/out/good.txt"})) << name;
    }
    // A NUL inside a component.
    QTemporaryDir dir;
    // The explicit length 7 keeps the embedded NUL, where a plain C string would end; the name is
    // still refused under eaAbort.
    const Outcome r = extractArchive(oneFile(QByteArray("a\0b.txt", 7), "x"), dir.path());
    EXPECT_EQ(r.type, "EArchiver");
    setUserDefaultLangIdForTesting(-1);
}

TEST(Hostile, DrivesAndLeadingSeparatorsAreDropped)
{
    // Each name keeps only the path below any drive letter, root separator or server and share
    // prefix, and a "." component vanishes: the name \\server\share\d.txt lands as out/d.txt.
    const struct { const char *name, *landed; } cases[] = {
        {"C:\\data\\a.txt", "/out/data/a.txt"},
        {"\\abs\\b.txt", "/out/abs/b.txt"},
        {"/etc/c.txt", "/out/etc/c.txt"},
        {"\\\\server\\share\\d.txt", "/out/d.txt"},
        {"x\\.\\e.txt", "/out/x/e.txt"},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const Outcome r = extractArchive(oneFile(c.name, "data"), dir.path());
        EXPECT_EQ(r.type, "") << c.name << r.error.toStdString();
        EXPECT_EQ(filesUnder(dir.path()), (QStringList{"/in.exd", c.landed})) << c.name;
    }
}

TEST(Hostile, SymbolicLinksAreNotFollowed)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("out");
    QDir(dir.path()).mkpath("outside");
    writeFile(dir.path() + "/outside/target", "keep");
    // out/link points at a folder outside the extraction folder and out/f.txt at a file there;
    // both exist before extraction, so the extractor meets them.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/outside").constData(),
                        QFile::encodeName(dir.path() + "/out/link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/outside/target").constData(),
                        QFile::encodeName(dir.path() + "/out/f.txt").constData()), 0);

    // Writing through the link would place pwn.txt outside; instead extraction must fail and leave
    // the outside folder without it.
    Outcome r = extractArchive(oneFile("link\\pwn.txt", "pwned"), dir.path());
    EXPECT_EQ(r.type, "EArchiver");
    EXPECT_FALSE(QFile::exists(dir.path() + "/outside/pwn.txt"));

    // A link at the file's own place is replaced, its target untouched.
    r = extractArchive(oneFile("f.txt", "new"), dir.path());
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(readFile(dir.path() + "/outside/target"), "keep");
    EXPECT_FALSE(QFileInfo(dir.path() + "/out/f.txt").isSymLink());
    EXPECT_EQ(readFile(dir.path() + "/out/f.txt"), "new");
}

TEST(Hostile, AbsurdLengthsAreFormatErrors)
{
    setUserDefaultLangIdForTesting(0x0409);
    const QByteArray good = oneFile("a.txt", "0123456789");
    // The only entry record starts right after the 273-byte header, which has no comment.
    const int rec = fixture::kHeaderBytes;                         // entry record
    // The first block's length word follows the 45-byte record and the 5-byte name a.txt, at 273 +
    // 45 + 5 = 323.
    const int blk = fixture::kHeaderBytes + fixture::kEntryBytes + 5;  // first block
    // Takes the array by value, so each case patches its own copy of good and patches can be
    // nested.
    auto patch32 = [](QByteArray b, int at, qint32 v) {
        qToLittleEndian<qint32>(v, b.data() + at);
        return b;
    };
    // Header offsets used: 12 is block size, 16 is end of data, 269 is comment length. Entry
    // fields sit at rec + 4 + 5 plus 16 for the data offset, 25 for the size and 37 for the part's
    // stored size.
    const struct { const char *what; QByteArray bytes; const char *type; } cases[] = {
        {"name length huge", patch32(good, rec, 0x7FFFFFFF), "BadCRC"},
        {"name length negative", patch32(good, rec, -5), "BadCRC"},
        {"comment length huge", patch32(good, 269, 0x7FFFFFF0), "EArchiver"},
        {"block size zero", patch32(good, 12, 0), "EArchiver"},
        {"block size 512", patch32(good, 12, 512), "EArchiver"},
        {"block size 100 MB", patch32(good, 12, 100 << 20), "EArchiver"},
        {"end of data inside header", patch32(good, 16, 100), "EArchiver"},
        {"stored length beyond buffer", patch32(good, blk, -70000), "BadCRC"},
        {"stored length most negative", patch32(good, blk, qint32(0x80000000)), "BadCRC"},
        {"stored length beyond part", patch32(good, blk, -11), "BadCRC"},
        {"part stored beyond data", patch32(patch32(good, 16, good.size() + 100), rec + 4 + 5 + 37, 118), "BadCRC"},
        {"record offset elsewhere", patch32(good, rec + 4 + 5 + 16, 0), "BadCRC"},
        {"size below data", patch32(good, rec + 4 + 5 + 25, 3), "BadCRC"},
        {"end of data beyond file", patch32(good, 16, good.size() + 1000), "BadCRC"},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const Outcome r = extractArchive(c.bytes, dir.path());
        EXPECT_EQ(r.type, c.type) << c.what << ": " << r.error.toStdString();
        // Corrupt data must give the Bad CRC text with the archive path on a second line.
        if (QString(c.type) == "BadCRC") {
            // The message names the archive.
            EXPECT_EQ(r.error, "Bad CRC: data stored in the archive is corrupted\r\n" + dir.path() + "/in.exd") << c.what;
        } else {
            // All header-level problems in the table share the bad-signature message.
            EXPECT_TRUE(r.error.startsWith("Bad signature: file")) << c.what;
        }
    }
    setUserDefaultLangIdForTesting(-1);
}

TEST(Hostile, TruncatedAtEveryByteNeverCrashes)
{
    QTemporaryDir src;
    writeFile(src.path() + "/a.txt", QByteArray("text text text text ").repeated(300));
    writeFile(src.path() + "/b.bin", QByteArray(50, 'z'));
    {
        TArchiver a;
        a.setFileName(src.path() + "/full.exd");
        a.AddDirectory(src.path());
        a.Close();
    }
    const QByteArray full = readFile(src.path() + "/full.exd");
    ASSERT_GT(full.size(), 400);
    // Every one of the first 400 cuts is tried, then every seventh; cut 0 gives an empty file, and
    // the full length itself is never used.
    for (int cut = 0; cut < full.size(); cut += (cut < 400 ? 1 : 7)) {
        QTemporaryDir dir;
        const Outcome r = extractArchive(full.left(cut), dir.path());
        // Each truncation must end in an exception, and a user abort does not count as one.
        EXPECT_NE(r.type, "") << cut;
        EXPECT_NE(r.type, "Abort") << cut;
    }
}

TEST(Hostile, WrongChecksumsKeysAndVersions)
{
    setUserDefaultLangIdForTesting(0x0409);
    {
        QByteArray bytes = oneFile("a.txt", "0123456789");
        // Overwrites the last data byte of the stored block, so the check word no longer matches.
        bytes[bytes.size() - 1] = 'X';
        QTemporaryDir dir;
        const Outcome r = extractArchive(bytes, dir.path());
        EXPECT_EQ(r.type, "BadCRC");
        EXPECT_EQ(r.error, "Bad CRC: data stored in the archive is corrupted\r\n" + dir.path() + "/in.exd");
    }
    {
        // Encrypted with one key, read with another.
        QTemporaryDir dir;
        writeFile(dir.path() + "/s.txt", "secret contents");
        {
            TArchiver a;
            a.Options |= oCrypt;
            a.OnEnterCryptKey = [](TArchiverRoot &, QString &k) { k = QStringLiteral("right-key-1"); };
            a.setFileName(dir.path() + "/enc.exd");
            ASSERT_TRUE(a.AddFile(dir.path() + "/s.txt"));
            a.Close();
        }
        const QByteArray bytes = readFile(dir.path() + "/enc.exd");
        QTemporaryDir d1;
        // A wrong key must fail before s.txt is created; the right key then shows the archive
        // itself is readable.
        Outcome r = extractArchive(bytes, d1.path(), TErrorAction::eaAbort, "wrong-key-2");
        EXPECT_EQ(r.type, "BadKey");
        EXPECT_EQ(r.error, "The file could not be decrypted. You entered a bad key\r\n" + d1.path() + "/in.exd");
        EXPECT_FALSE(QFile::exists(d1.path() + "/out/s.txt"));
        QTemporaryDir d2;
        r = extractArchive(bytes, d2.path(), TErrorAction::eaAbort, "right-key-1");
        EXPECT_EQ(r.type, "");
        EXPECT_EQ(readFile(d2.path() + "/out/s.txt"), "secret contents");
        // A pad byte above 7 is a format error.
        QByteArray badPad = bytes;
        // The last byte is where the pad count goes, as the layout test's encipher helper appends
        // it after the enciphered blocks.
        badPad[badPad.size() - 1] = 9;
        QTemporaryDir d3;
        r = extractArchive(badPad, d3.path(), TErrorAction::eaAbort, "right-key-1");
        EXPECT_EQ(r.type, "BadCRC");
    }
    {
        QByteArray bytes = oneFile("a.txt", "x");
        QTemporaryDir dir;
        // Offset 4 is the header's version word: 2 is refused with a plain Exception, while 0 and
        // -1 below are read normally.
        qToLittleEndian<qint32>(2, bytes.data() + 4);
        Outcome r = extractArchive(bytes, dir.path());
        EXPECT_EQ(r.type, "Exception");
        EXPECT_EQ(r.error, "Unknown version");
        for (qint32 v : {0, -1}) {
            qToLittleEndian<qint32>(v, bytes.data() + 4);
            QTemporaryDir d;
            EXPECT_EQ(extractArchive(bytes, d.path()).type, "") << v;
        }
        // Offset 0 is the signature; one above the builder's default 4664 must be reported as a
        // bad signature that names the file.
        qToLittleEndian<qint32>(4665, bytes.data());
        QTemporaryDir d;
        r = extractArchive(bytes, d.path());
        EXPECT_EQ(r.type, "EArchiver");
        EXPECT_EQ(r.error, QStringLiteral("Bad signature: file \"%1\" is not a valid archive").arg(d.path() + "/in.exd"));
    }
    {
        // A compressed block that inflates beyond the block size.
        QByteArray big(70000, 'a');
        // 70000 repeated bytes compress to a small stream but inflate past the 65536-byte block
        // size the builder's header declares.
        uLongf len = compressBound(uLong(big.size()));
        QByteArray z(int(len), '\0');
        compress2(reinterpret_cast<Bytef *>(z.data()), &len, reinterpret_cast<const Bytef *>(big.constData()),
                  uLong(big.size()), 9);
        z.resize(int(len));
        fixture::Segment s;
        s.h.flags = 18;
        s.h.archiveFileCount = s.h.segmentFileCount = 1;
        fixture::Entry e;
        e.name = "bomb";
        e.size = e.partSize = 70000;
        // The stored size counts the compressed stream plus the 8 bytes of its single block's
        // length and check words.
        e.totalStored = e.partStored = z.size() + 8;
        s.add(e);
        s.addRaw(fixture::block(z, true));
        QTemporaryDir dir;
        const Outcome r = extractArchive(s.bytes(), dir.path());
        EXPECT_EQ(r.type, "Uncompress");
        EXPECT_EQ(r.error, "Could not uncompress Block\r\n" + dir.path() + "/in.exd");
    }
    setUserDefaultLangIdForTesting(-1);
}
