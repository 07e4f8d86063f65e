// Tests of pinyin readings and matching.

#include "preview/pinyin.h"

#include "text/gbk.h"

#include <gtest/gtest.h>

using namespace preview;

namespace {

struct Switches
{
    // The comma operator sets both global switches from one statement, and each test here builds a
    // Switches on the stack so the switches apply only within its block.
    Switches(bool full, bool initials) { FullPinyinMatching = full, InitialsMatching = initials; }
    // Both switches go back to true however the block ends, so a failed expectation inside a block
    // does not change the switches for later tests.
    ~Switches() { FullPinyinMatching = InitialsMatching = true; }
};

} // namespace

TEST(Pinyin, ReadingTableCoversCodePage936)
{
    // Counts the two-byte cells that have a reading: lead bytes 0x81 to 0xFE and trail bytes 0x40
    // to 0xFE give 126 × 191 = 24066 cells, so the upper bound checks that some cells are left
    // without one.
    int filled = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            filled += ReadingNumber(uchar(lead), uchar(trail)) != 0;
    EXPECT_GT(filled, 20000);
    EXPECT_LT(filled, 24066);
    EXPECT_EQ(Syllable(1), QStringLiteral("a"));
    // Every syllable is at most six letters long, as in "zhuang".
    for (int i = 1; i <= SyllableCount(); ++i)
        EXPECT_LE(Syllable(i).size(), 6);
}

TEST(Pinyin, ReadingsOfFixedCharacters)
{
    const struct { const char16_t *ch; const char *full; } cases[] = {
        {u"啊", "A"}, {u"中", "ZHONG"}, {u"文", "WEN"}, {u"字", "ZI"}, {u"拼", "PIN"}, {u"音", "YIN"},
        {u"银", "YIN"}, {u"行", "HANG"}, {u"重", "ZHONG"}, {u"长", "ZHANG"}, {u"乐", "LE"}, {u"丂", "YU"},
        {u"绿", "LV"},
    };
    for (const auto &c : cases) {
        const QString ch = QString::fromUtf16(c.ch);
        EXPECT_EQ(PinyinOf(ch, poFull, 255), QString::fromLatin1(c.full)) << ch.toStdString();
        // Option 0 keeps only the first letter of each reading.
        EXPECT_EQ(PinyinOf(ch, 0, 255), QString::fromLatin1(c.full).left(1)) << ch.toStdString();
    }
    // A QByteArray is taken as code page 936 bytes already, with no conversion from QString.
    EXPECT_EQ(PinyinOf(QByteArray("\x81\x40"), poFull, 255), QStringLiteral("YU"));
}

// Characters with several readings read as Unihan's kMandarin says they are
// customarily read; a neutral-tone value gives way to the toned one (地 "de
// di", 卜 "bo bu").
TEST(Pinyin, SeveralReadingsTakeTheCustomaryOne)
{
    const struct { const char16_t *ch; const char *full; } cases[] = {
        {u"地", "DI"}, {u"卜", "BU"}, {u"的", "DE"}, {u"了", "LE"}, {u"得", "DE"}, {u"大", "DA"},
        {u"都", "DOU"}, {u"和", "HE"}, {u"还", "HAI"}, {u"为", "WEI"}, {u"会", "HUI"}, {u"参", "CAN"},
        {u"单", "DAN"}, {u"区", "QU"}, {u"省", "SHENG"}, {u"调", "DIAO"}, {u"数", "SHU"}, {u"率", "LV"},
        {u"量", "LIANG"}, {u"差", "CHA"}, {u"薄", "BAO"}, {u"识", "SHI"}, {u"沈", "SHEN"}, {u"万", "WAN"},
        {u"干", "GAN"}, {u"种", "ZHONG"}, {u"只", "ZHI"}, {u"系", "XI"}, {u"期", "QI"}, {u"校", "XIAO"},
        {u"属", "SHU"}, {u"合", "HE"}, {u"石", "SHI"}, {u"曾", "CENG"}, {u"分", "FEN"}, {u"教", "JIAO"},
    };
    for (const auto &c : cases) {
        const QString ch = QString::fromUtf16(c.ch);
        EXPECT_EQ(PinyinOf(ch, poFull, 255), QString::fromLatin1(c.full)) << ch.toStdString();
    }
    EXPECT_EQ(PinyinOf(QStringLiteral("地区"), poFull, 255), QStringLiteral("DIQU"));
    QString r;
    // Pinyin matching finds the customary reading both as whole syllables and, for "gdq", as
    // initials of a longer text.
    EXPECT_TRUE(MatchText(QStringLiteral("地区"), QStringLiteral("diqu"), mfPinyin | mfExact, QString(), false, r));
    EXPECT_TRUE(MatchText(QStringLiteral("各地区"), QStringLiteral("gdq"), mfPinyin | mfExact, QString(), false, r));
}

TEST(Pinyin, OptionsAndSymbols)
{
    // Option 1 gives whole syllables, as poFull does above.
    EXPECT_EQ(PinyinOf(QStringLiteral("中文"), 1, 255), QStringLiteral("ZHONGWEN"));
    EXPECT_EQ(PinyinOf(QStringLiteral("中文"), 0, 255), QStringLiteral("ZW"));
    // With option 0 the '-' is dropped while the digit and the ASCII letters are kept in capitals.
    EXPECT_EQ(PinyinOf(QStringLiteral("中-1"), 0, 255), QStringLiteral("Z1"));
    // Option 4 keeps the '-'.
    EXPECT_EQ(PinyinOf(QStringLiteral("中-1"), 4, 255), QStringLiteral("Z-1"));
    EXPECT_EQ(PinyinOf(QStringLiteral("ab中"), 0, 255), QStringLiteral("ABZ"));
    EXPECT_EQ(PinyinOf(QByteArray("\xA2\xD9"), 0, 255), QStringLiteral("1"));          // ①
    // Parenthesised and Roman numerals read as their numbers, here "10" and "12".
    EXPECT_EQ(PinyinOf(QStringLiteral("⑽Ⅻ"), 0, 255), QStringLiteral("1012"));
    EXPECT_EQ(PinyinOf(QByteArray("\xA6\xB8"), 1, 255), QStringLiteral("O"));          // Ω
    EXPECT_EQ(PinyinOf(QStringLiteral("θ"), 1, 255), QStringLiteral("TH"));
    EXPECT_EQ(PinyinOf(QStringLiteral("ＡＢ"), 0, 255), QStringLiteral("ＡＢ"));     // full-width kept as they are
    // Option 2 writes '?' for a character that has no code page 936 form, and option 0 drops it.
    EXPECT_EQ(PinyinOf(QStringLiteral("中😀"), 2, 255), QStringLiteral("Z?"));         // no code page 936 form
    EXPECT_EQ(PinyinOf(QStringLiteral("中😀"), 0, 255), QStringLiteral("Z"));
    EXPECT_EQ(PinyinOf(QStringLiteral("中文"), 1, 7), QStringLiteral("ZHONGWE"));
    // A negative option gives an empty string.
    EXPECT_EQ(PinyinOf(QStringLiteral("中文"), -1, 255), QString());
    // A lead byte without a trail byte counts as a single byte.
    EXPECT_EQ(PinyinOf(QByteArray("a\xD6"), 0, 255), QStringLiteral("A"));
}

TEST(Pinyin, MatchTextCases)
{
    // Flags 0 mean a case-folded, width-folded "contains" match. mfCase makes case count and
    // mfWidth makes width count, mfExact and mfPrefix narrow where the hit must lie, and mfPinyin
    // adds matching against the readings.
    const struct { const char16_t *target, *pattern; unsigned char flags; bool hit; } cases[] = {
        {u"中文", u"zw", mfPinyin | mfContains, true},
        {u"中文", u"zhongwen", mfPinyin | mfExact, true},
        {u"中文", u"zhong", mfPinyin | mfPrefix, true},
        {u"中文", u"wen", mfPinyin | mfPrefix, false},
        {u"中文", u"wen", mfPinyin | mfContains, true},
        {u"中文", u"zw", mfContains, false},                // no pinyin without the flag
        {u"ABC", u"b", 0, true},
        {u"ABC", u"b", mfCase, false},
        {u"ABC", u"abc", mfExact, true},
        {u"ABC", u"ab", mfExact, false},
        {u"ABC", u"bc", mfPrefix, false},
        {u"ＡＢＣ", u"ABC", 0, false},                     // full-width letters are not folded
        {u"１２３", u"12", 0, true},
        {u"１２３", u"12", mfWidth, false},
        {u"（甲）", u"(甲)", 0, true},
        {u"ABC", u"", 0, false},                            // an empty pattern occurs nowhere
        {u"", u"", mfPinyin | mfExact, false},
    };
    for (const auto &c : cases) {
        QString result;
        // The replacement is an empty string and the replace argument is false, so only the hit
        // result is checked.
        EXPECT_EQ(MatchText(QString::fromUtf16(c.target), QString::fromUtf16(c.pattern), c.flags, QString(), false, result),
                  c.hit)
            << QString::fromUtf16(c.target).toStdString() << " / " << QString::fromUtf16(c.pattern).toStdString()
            << " flags " << int(c.flags);
    }
}

TEST(Pinyin, PinyinSwitchesChooseTheForms)
{
    QString r;
    {
        Switches s(true, false);
        // With only whole-syllable matching, the initials "zw" miss, while "gwe" hits inside
        // "ZHONGWEN" across the syllable boundary.
        EXPECT_FALSE(MatchText(QStringLiteral("中文"), QStringLiteral("zw"), mfPinyin | mfContains, QString(), false, r));
        EXPECT_TRUE(MatchText(QStringLiteral("中文"), QStringLiteral("gwe"), mfPinyin | mfContains, QString(), false, r));
    }
    {
        Switches s(false, true);
        EXPECT_TRUE(MatchText(QStringLiteral("中文"), QStringLiteral("zw"), mfPinyin | mfContains, QString(), false, r));
        // With only initials matching, "wen" no longer hits, though "zw" does.
        EXPECT_FALSE(MatchText(QStringLiteral("中文"), QStringLiteral("wen"), mfPinyin | mfContains, QString(), false, r));
    }
}

TEST(Pinyin, ReplaceKeepsTheRestOfTheText)
{
    const struct { const char16_t *target, *pattern, *replacement, *result; unsigned char flags; } cases[] = {
        {u"ABCa", u"a", u"x", u"xBCx", 0},               // case folded for matching only
        {u"ABCa", u"a", u"x", u"ABCx", mfCase},
        {u"１２３2", u"2", u"-", u"１-３-", 0},          // width folded for matching only
        {u"aaa", u"aa", u"b", u"ba", 0},                 // left to right, no overlap
        {u"中文", u"zw", u"x", u"中文", mfPinyin},        // a pinyin hit replaces nothing
    };
    for (const auto &c : cases) {
        QString result;
        // With the replace argument true, the out parameter gets the target with every hit
        // replaced, and the call still returns true for a pinyin-only hit that replaces nothing.
        EXPECT_TRUE(MatchText(QString::fromUtf16(c.target), QString::fromUtf16(c.pattern), c.flags,
                              QString::fromUtf16(c.replacement), true, result));
        EXPECT_EQ(result, QString::fromUtf16(c.result));
    }
}

TEST(Pinyin, FoldText)
{
    // Folding with 0 lowercases ASCII letters and turns full-width digits and punctuation into
    // ASCII, but leaves the full-width letter Ｃ as it is.
    EXPECT_EQ(FoldText(QStringLiteral("AbＣ０，。？！＃￥％—＊（）＋｜"), 0), QStringLiteral("abＣ0,.?!#$%&*()+|"));
    // With both mfCase and mfWidth set, nothing is folded.
    EXPECT_EQ(FoldText(QStringLiteral("Ab０"), mfCase | mfWidth), QStringLiteral("Ab０"));
}
