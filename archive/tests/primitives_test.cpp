// Tests of the archive's building blocks: block checksum, Blowfish, 80-bit
// numbers, segment names, paths, messages and dialogs.

#include "archive/archiver.h"
#include "archive/checksum.h"
#include "archive/crypto.h"
#include "archive/fileutils.h"
#include "archive/float80.h"
#include "archive/messages.h"
#include "builder.h"

#include <QLocale>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace archive;

TEST(BlockChecksum, MatchesItsDefinitionNotCrc32)
{
    // The expected word is pinned for a 3-byte input, so any change to the algorithm shows up here
    // before it reaches stored archives.
    EXPECT_EQ(BlockChecksum(0xFFFFFFFFu, "abc", 3), 0x6CD439F9u);
    EXPECT_EQ(blockCheckWord("abc", 3), 0x932BC606u);
    // A null pointer with zero length is accepted and returns the seed 0xFFFFFFFF unchanged: no
    // byte is read.
    EXPECT_EQ(BlockChecksum(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
    // blockCheckWord of empty input yields 0, not the 0xFFFFFFFF seed that BlockChecksum returns
    // for the same input.
    EXPECT_EQ(blockCheckWord("", 0), 0u);
    // A fixed seed gives the same bytes on every run, so a mismatch reported with its length can
    // be repeated.
    QRandomGenerator gen(7);
    // The lengths sit at, just below and just past 256 and 4096 and at 65536, so a loop working in
    // fixed-size steps meets both whole and partial steps.
    for (int len : {1, 2, 3, 255, 256, 4097, 65536}) {
        QByteArray data(len, '\0');
        for (char &c : data)
            c = char(gen.bounded(256));
        EXPECT_EQ(BlockChecksum(0xFFFFFFFFu, data.constData(), size_t(len)), fixture::referenceChecksum(data))
            << len;
    }
}

// BlockChecksums fills out[i] for the first count blocks in one call. Each result must equal the
// one-block reference, whatever the other blocks' lengths.
TEST(BlockChecksum, FourAtOnceMatchOneByOne)
{
    QRandomGenerator gen(11);
    QByteArray blocks[4];
    // The lengths mix one block longer than 65536, a 3-byte block, exactly 65536 and an empty one,
    // so blocks of very different sizes are checksummed side by side.
    const int lengths[4] = {70000, 3, 65536, 0};
    for (int i = 0; i < 4; ++i) {
        blocks[i].resize(lengths[i]);
        for (char &c : blocks[i])
            c = char(gen.bounded(256));
    }
    const void *data[4] = {blocks[0].constData(), blocks[1].constData(), blocks[2].constData(), blocks[3].constData()};
    // These sizes must match lengths above; the data pointers alone carry no length.
    const std::size_t sizes[4] = {70000, 3, 65536, 0};
    // With count 3 and 1 the later slots are ignored: only out[0..count-1] are compared, so a call
    // must not depend on unused entries.
    for (int count : {4, 3, 1}) {
        std::uint32_t out[4] = {};
        BlockChecksums(count, data, sizes, out);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(out[i], fixture::referenceChecksum(blocks[i])) << count << " " << i;
    }
}

namespace {
// Turns the hex text of the vectors into raw bytes: 16 hex digits give one 8-byte key or block.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
}

// Known-answer vectors: each block is encrypted in place with its key, compared with the expected
// cipher text, then decrypted in place back to the plain text.
TEST(Blowfish, SchneierEcbVectors)
{
    struct V { const char *key, *plain, *cipher; };
    const V vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    };
    for (const V &v : vectors) {
        TBlowFish bf;
        bf.setKey(hex(v.key));
        QByteArray block = hex(v.plain);
        // Input and output point at the same buffer, so Encrypt and Decrypt work in place and the
        // result is read back from block.
        bf.setInput(block.constData());
        bf.setOutput(block.data());
        // One whole 8-byte block, so no padding is added and the buffer holds exactly the cipher
        // text.
        bf.InputLength = 8;
        bf.Encrypt(false);
        EXPECT_EQ(block.toHex().toUpper(), QByteArray(v.cipher)) << v.key;
        bf.Decrypt(false);
        EXPECT_EQ(block.toHex().toUpper(), QByteArray(v.plain)) << v.key;
    }
}

// Encrypting with no key is the baseline: a 10- or 65-byte key changes the result, while a 7- or
// 66-byte key gives the same bytes as no key at all, so only keys of 8 to 65 bytes take effect.
TEST(Blowfish, KeyLengthRulesAndModes)
{
    auto encrypt = [](const QByteArray &key) {
        QByteArray block("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        TBlowFish bf;
        bf.setKey(key);
        bf.setInput(block.constData());
        bf.setOutput(block.data());
        bf.InputLength = 8;
        bf.Encrypt(false);
        return block;
    };
    const QByteArray empty = encrypt(QByteArray());
    EXPECT_NE(encrypt(QByteArray(10, 'k')), empty);
    EXPECT_NE(encrypt(QByteArray(65, 'k')), empty);
    EXPECT_EQ(encrypt(QByteArray(66, 'k')), empty);
    EXPECT_EQ(encrypt(QByteArray(7, 'k')), empty);

    // ECB pads to a whole block and reports the padded length.
    {
        // 16 bytes leave room for the padded output: 5 input bytes are written out as a full
        // 8-byte block.
        QByteArray buf(16, 'x');
        TBlowFish bf;
        bf.setKey("0123456789");
        bf.setInput(buf.constData());
        bf.setOutput(buf.data());
        bf.InputLength = 5;
        bf.Encrypt(false);
        // InputLength is updated to the padded length, 5 rounded up to 8; a caller reads it to
        // know how many bytes were written.
        EXPECT_EQ(bf.InputLength, 8);
    }
    // CBC and CFB round trip, CFB keeps the length.
    for (TCipherMode mode : {TCipherMode::CBCMode, TCipherMode::CFBMode}) {
        // 32 bytes of text but only 29 are encrypted; the spare 3 bytes hold the padding CBC
        // writes when it rounds 29 up to 32.
        const QByteArray plain("The quick brown fox jumps over!!", 32);
        QByteArray buf = plain;
        TBlowFish enc;
        enc.CipherMode = mode;
        // Encryptor and decryptor need the same 8-byte initial vector and key, or the round trip
        // fails.
        enc.IVector = "ABCDEFGH";
        enc.setKey("0123456789");
        enc.setInput(buf.constData());
        enc.setOutput(buf.data());
        enc.InputLength = 29;
        enc.Encrypt(false);
        // CBC reports the padded 32, CFB the unchanged 29, as CFB needs no whole blocks.
        EXPECT_EQ(enc.InputLength, mode == TCipherMode::CFBMode ? 29 : 32);
        TBlowFish dec;
        dec.CipherMode = mode;
        dec.IVector = "ABCDEFGH";
        dec.setKey("0123456789");
        dec.setInput(buf.constData());
        dec.setOutput(buf.data());
        // The decryptor is given the length the encryptor reported, 32 for CBC, so the padded last
        // block is decrypted in full.
        dec.InputLength = enc.InputLength;
        dec.Decrypt(false);
        // Only the first 29 bytes are compared: the bytes past them are padding and are not part
        // of the plain text.
        EXPECT_EQ(buf.left(29), plain.left(29));
    }
}

// encryptBlock stores the data rounded up to a multiple of 8 plus one trailing byte giving the pad
// count. Traced: 13 bytes round to 16, plus 1 makes 17 with pad 3; 1 byte gives 8 plus 1 with pad
// 7; 0 bytes give only the count byte, 1 with pad 0.
TEST(Blowfish, ArchiveBlockFraming)
{
    const QByteArray key("0123456789");
    struct C { int data, stored, pad; };
    for (C c : {C{8, 9, 0}, C{1, 9, 7}, C{13, 17, 3}, C{0, 1, 0}}) {
        // The 64-byte buffer of 'q' takes any padded case in place; since it starts as 'q', the
        // decrypted data can be compared with a run of 'q'.
        std::vector<char> buf(64, 'q');
        int size = 0;
        TArchiver::encryptBlock(key, buf.data(), buf.data(), c.data, size);
        EXPECT_EQ(size, c.stored) << c.data;
        // The last stored byte is the pad count that decryptBlock uses to return the original
        // length.
        EXPECT_EQ(int(std::uint8_t(buf[size - 1])), c.pad);
        int back = 0;
        TArchiver::decryptBlock(key, buf.data(), buf.data(), size, back);
        EXPECT_EQ(back, c.data);
        // Only the returned length is compared; padding bytes beyond it are not part of the data.
        EXPECT_EQ(QByteArray(buf.data(), back), QByteArray(c.data, 'q'));
    }
}

TEST(Float80, EncodesExtendedPrecision)
{
    QByteArray one;
    // fixture::f80 gives the expected 10 bytes for 1, so the byte layout of toFloat80 is checked,
    // not only that it round-trips.
    fixture::f80(one, 1);
    const Float80Bytes b = toFloat80(1.0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(b.data()), 10), one);
    // The values include zero, a negative, a fraction, a very large value and the smallest
    // subnormal double, each required to come back exactly.
    for (double v : {0.0, 1.0, 65536.0, 200000.0, 45123.5, -2.25, 1e300, 4.9e-324}) {
        EXPECT_EQ(fromFloat80(toFloat80(v)), v) << v;
    }
    // NaN is checked with isnan because NaN never compares equal to itself.
    EXPECT_TRUE(std::isnan(fromFloat80(toFloat80(std::nan("")))));
    // A date round-trips through the day count at millisecond resolution.
    const QDateTime dt(QDate(2024, 2, 29), QTime(13, 45, 7, 250));
    EXPECT_EQ(dateTimeFromDays(daysFromDateTime(dt)), dt);
    // 1.5 days at noon on 1899-12-31 puts day 0 at midnight on 1899-12-30: one whole day plus half
    // a day.
    EXPECT_EQ(daysFromDateTime(QDateTime(QDate(1899, 12, 31), QTime(12, 0))), 1.5);
}

TEST(SegmentNames, FollowTheNamingRule)
{
    // A Windows path is split into drive, folder, base and extension, and the "-003" segment
    // suffix is removed from the base.
    const SplitName s = splitArchiveName(QStringLiteral("D:\\data\\save-003.exd"));
    EXPECT_EQ(s.drive, "D:");
    EXPECT_EQ(s.folder, "\\data\\");
    EXPECT_EQ(s.base, "save");
    EXPECT_EQ(s.ext, ".exd");
    // Segment names take the base, a dash, the number padded to three digits and ".mmm"; 1000
    // needs four digits and is not cut.
    EXPECT_EQ(segmentFileName(s, 7), "D:\\data\\save-007.mmm");
    EXPECT_EQ(segmentFileName(s, 1000), "D:\\data\\save-1000.mmm");
    const SplitName u = splitArchiveName(QStringLiteral("/srv/backup.exd"));
    EXPECT_EQ(segmentFileName(u, 2), "/srv/backup-002.mmm");
    // A dash with no digits after it is still removed from the base.
    EXPECT_EQ(splitArchiveName(QStringLiteral("/x/a-.exd")).base, "a");
    // For a UNC path the drive part is the server and share, "\\srv\share".
    EXPECT_EQ(splitArchiveName(QStringLiteral("\\\\srv\\share\\d\\b.exd")).drive, "\\\\srv\\share");

    // Segment 1 is the archive's own name, even with a segment-like suffix.
    TArchiver a;
    a.setFileName(QStringLiteral("/tmp/save-003.exd"));
    // Segment 1 keeps the archive's own name as given, while segment 2 is built from the base,
    // which has lost "-003".
    EXPECT_EQ(a.SegmentName(1), "/tmp/save-003.exd");
    EXPECT_EQ(a.SegmentName(2), "/tmp/save-002.mmm");
}

TEST(PathRoutines, TrailingSeparatorsAndMinimize)
{
    EXPECT_EQ(RemoveTrailingBackslash("C:\\a\\"), "C:\\a");
    EXPECT_EQ(AddTrailingBackslash("C:\\a"), "C:\\a\\");
    // An empty path stays empty instead of becoming a lone separator.
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_TRUE(IsExeFileName("x\\setup.exe"));
    EXPECT_FALSE(IsExeFileName("x\\setup.exd"));
    // A path already within 50 characters is returned unchanged.
    EXPECT_EQ(MinimizeFileName("C:\\a\\b.txt", 50), "C:\\a\\b.txt");
    const QString longPath = "C:\\first\\middle-folder-name-long\\another-one\\last\\file.txt";
    ASSERT_GE(longPath.size(), 50);
    const QString m = MinimizeFileName(longPath, 50);
    // The first folder and the last folder with the file name are kept and the folders between
    // them become "...".
    EXPECT_EQ(m, "C:\\first\\...\\last\\file.txt");
    // With no separator to cut at, the name is cut to 47 characters plus "...", 50 in all.
    EXPECT_EQ(MinimizeFileName(QString(60, 'n'), 50), QString(47, 'n') + "...");
    EXPECT_TRUE(DriveReady(u'c'));
    // '1' is not a drive letter, so DriveReady throws rather than returning false.
    EXPECT_THROW(DriveReady(u'1'), Exception);
}

TEST(Messages, LanguagesAndFormats)
{
    // Sets the language id that automatic language selection reads; this one must produce the
    // Chinese texts checked below.
    setUserDefaultLangIdForTesting(0x0804);
    {
        TArchiver a;
        EXPECT_EQ(a.Messages().BadCRC, QStringLiteral("CRC 错误: 压缩文件损坏。"));
        EXPECT_EQ(dialogTexts().Yes, QStringLiteral("是(&Y)"));
        // The Chinese text keeps the %d and %s placeholders, so it is filled in the same order as
        // the other languages.
        EXPECT_EQ(a.Messages().SelectNewPlace,
                  QStringLiteral("请指定一个位置以储存压缩文件的第 %d 片分割檔。\n\r(分割自压缩档 %s)..."));
    }
    setUserDefaultLangIdForTesting(0x0411);  // Japanese
    {
        TArchiver a;
        // No Japanese texts are shown here; the automatic choice for this id gives the English
        // text.
        EXPECT_EQ(a.Messages().BadCRC, "Bad CRC: data stored in the archive is corrupted");
        // An explicit language overrides the automatic choice on the same archiver.
        a.setLanguage(TLanguage::lgGerman);
        EXPECT_EQ(a.Messages().Cancel, "Abbrechen");
        // Every text of every language is filled.
        for (TLanguage l : {TLanguage::lgEnglish, TLanguage::lgFrench, TLanguage::lgChinese, TLanguage::lgPortuguese,
                            TLanguage::lgGerman, TLanguage::lgItalian, TLanguage::lgRussian, TLanguage::lgSpanish}) {
            TArchMessages m;
            m.SetLanguage(l);
            // Each of these texts must be filled in every language; an empty one would show an
            // empty message.
            for (const QString *t : {&m.BadSignature, &m.UnknownVersion, &m.CheckingFile, &m.ReplacingFile,
                                     &m.NameNotEncodable, &m.UnsafeFileName})
                EXPECT_FALSE(t->isEmpty()) << int(l);
        }
        TArchMessages copy;
        copy.SetLanguage(TLanguage::lgEnglish);
        TArchMessages french;
        french.SetLanguage(TLanguage::lgFrench);
        // Assign copies the texts of another set, so copy now reads in French.
        copy.Assign(french);
        EXPECT_EQ(copy.AddingFile, french.AddingFile);
    }
    // -1 clears the test override, so the automatic choice is made as without it.
    setUserDefaultLangIdForTesting(-1);
    {
        // Chinese whatever the machine's locale: the programs around it are.
        const QLocale before;
        // The default locale is set to English for this block and restored afterwards, so the
        // result does not depend on the machine running the test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TArchiver a;
        EXPECT_EQ(a.Messages().BadSignature, QStringLiteral("无法识别： 文件 \"%s\" 不是一个有效的压缩文件。"));
        // The Chinese text comes while Language() still reports lgAutomatic.
        EXPECT_EQ(a.Language(), TLanguage::lgAutomatic);
        QLocale::setDefault(before);
    }
    // %.0n prints a number with no decimals and with thousands groups: 1234567 becomes 1,234,567.
    EXPECT_EQ(formatMessage("Adding %s (%.0n)", {QStringLiteral("a.txt"), 1234567}), "Adding a.txt (1,234,567)");
    EXPECT_EQ(formatMessage("segment #%d of %s", {3, QStringLiteral("b")}), "segment #3 of b");
    // Both language ids shown map to Chinese and Russian respectively.
    EXPECT_EQ(languageFromLangId(0x0404), TLanguage::lgChinese);
    EXPECT_EQ(languageFromLangId(0x0419), TLanguage::lgRussian);
}

TEST(Dialogs, ButtonSetsAndHeadlessAnswers)
{
    // effectiveButtons keeps most sets as given, but drops mbOK when it is combined with
    // Abort/Retry/Ignore or Retry/Cancel; OK with Cancel stays.
    EXPECT_EQ(effectiveButtons(mbYes | mbNo | mbCancel), mbYes | mbNo | mbCancel);
    EXPECT_EQ(effectiveButtons(mbOK), mbOK);
    EXPECT_EQ(effectiveButtons(mbAbort | mbRetry | mbIgnore | mbOK), mbAbort | mbRetry | mbIgnore);
    EXPECT_EQ(effectiveButtons(mbOK | mbCancel), mbOK | mbCancel);
    EXPECT_EQ(effectiveButtons(mbRetry | mbCancel | mbOK), mbRetry | mbCancel);
    // The headless dialogs hand out queued answers instead of showing windows and record each
    // call.
    HeadlessArchiveDialogs d;
    d.answerText(QString(600, 'x'));
    QString v;
    EXPECT_TRUE(d.inputQuery("c", "p", v));
    // The 600-character answer comes back as 511 characters: input is cut to that length.
    EXPECT_EQ(v.size(), 511);
    EXPECT_FALSE(d.inputPassword("c", "p", v));
    EXPECT_EQ(d.messageBox("t", mkConfirmation, mbYes | mbNo | mbCancel), idCancel);
}

TEST(Properties, BlockSizeAndSegmentLimits)
{
    // 512 is below what setBlockSize accepts: the value is ignored without an error and the block
    // size stays 65536.
    TArchiver a;
    a.setBlockSize(512);
    EXPECT_EQ(a.BlockSize(), 65536);
    a.setBlockSize(1024);
    EXPECT_EQ(a.BlockSize(), 1024);
    a.setBlockSize(65536);
    // The maximum segment size must be at least three blocks: 3 × 65536 − 1 is refused with
    // EArchiver and the limit stays 0, while exactly 3 × 65536 is accepted.
    EXPECT_THROW(a.setMaxSegmentSize(3 * 65536 - 1), EArchiver);
    EXPECT_EQ(a.MaxSegmentSize(), 0);
    a.setMaxSegmentSize(3 * 65536);
    EXPECT_EQ(a.MaxSegmentSize(), 3 * 65536);
    // "*.*" matches a name without a dot, and "*.txt" matches "A.TXT", so the comparison ignores
    // case.
    EXPECT_TRUE(matchesFilter("noext", "*.*"));
    EXPECT_TRUE(matchesFilter("A.TXT", "*.txt"));
    EXPECT_FALSE(matchesFilter("a.doc", "*.txt"));
}
