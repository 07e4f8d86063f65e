// Pinyin readings of GBK characters and matching typed pinyin against Chinese
// texts.

#include "preview/pinyin.h"

#include "text/gbk.h"

namespace preview {

#include "preview/pinyintable.inc"

// Read by MatchText on every call: when false, the full readings (FullPinyinMatching) or the
// initials (InitialsMatching) of the target are never built or tested.
bool FullPinyinMatching = true;
bool InitialsMatching = true;

namespace {

// Row 0xA2 of GB2312 (trail 0xA1..0xFE): the number a symbol shows.
QString rowA2(unsigned char trail)
{
    // Values outside every range below give an empty string, so appendPiece adds nothing for them.
    const int t = trail;
    if (t >= 0xA1 && t <= 0xAA)   // small Roman numerals i..x
        return QString::number(t - 0xA1 + 1);
    if (t >= 0xB1 && t <= 0xC4)   // 1. .. 20.
        return QString::number(t - 0xB1 + 1);
    if (t >= 0xC5 && t <= 0xD8)   // (1) .. (20)
        return QString::number(t - 0xC5 + 1);
    if (t >= 0xD9 && t <= 0xE2)   // circled 1 .. 10
        return QString::number(t - 0xD9 + 1);
    if (t >= 0xE5 && t <= 0xEE)   // parenthesised ideographs one .. ten
        return QString::number(t - 0xE5 + 1);
    if (t >= 0xF1 && t <= 0xFC)   // Roman numerals I..XII
        return QString::number(t - 0xF1 + 1);
    return QString();
}

// Each letter is indexed by its offset within its 24-code block of row 0xA6; appendPiece uses the
// same table for both blocks and shows the letter in upper case.
const char *const kGreek[24] = {"a", "b", "g", "d", "e", "z", "e", "th", "i", "k", "l", "m",
                                "n", "x", "o", "p", "r", "s", "t", "u", "ph", "kh", "ps", "o"};

bool isAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

int ReadingNumber(unsigned char lead, unsigned char trail)
{
    // Codes outside lead 0x81..0xFE or trail 0x40..0xFE have no reading and give 0, which callers
    // treat as unknown.
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE)
        return 0;
    // Each lead byte owns 191 entries, one for each trail 0x40..0xFE; for example lead 0x82, trail
    // 0x41 gives (1 * 191) + 1 = 192.
    return kReadings[(lead - 0x81) * 191 + (trail - 0x40)];
}

QString Syllable(int number)
{
    // Readings are 1-based, so 0 and anything past the table's size give an empty string.
    return number >= 1 && number <= SyllableCount() ? QString::fromLatin1(kSyllables[number - 1]) : QString();
}

int SyllableCount() { return int(sizeof(kSyllables) / sizeof(kSyllables[0])); }

namespace {

// The piece of one double-byte character.
void appendPiece(QString &out, unsigned char lead, unsigned char trail, int Options)
{
    // In this row only trails from 0xA1 go to rowA2; lower trails are unknown and give '?' only
    // with poUnknownMark.
    if (lead == 0xA2) {
        if (trail >= 0xA1)
            out += rowA2(trail);
        else if (Options & poUnknownMark)
            out += u'?';
    } else if (lead == 0xA3) {
        const char bytes[2] = {char(lead), char(trail)};
        out += text::fromGbk(QByteArrayView(bytes, 2));
    } else if (lead == 0xA6) {
        if (trail >= 0xA1 && trail <= 0xB8)
            out += QString::fromLatin1(kGreek[trail - 0xA1]).toUpper();
        else if (trail >= 0xC1 && trail <= 0xD8)
            out += QString::fromLatin1(kGreek[trail - 0xC1]).toUpper();
    } else {
        const int number = ReadingNumber(lead, trail);
        if (number == 0) {
            if (Options & poUnknownMark)
                out += u'?';
        } else {
            // number is at least 1 here, so number - 1 stays a valid index into kSyllables.
            const char *syllable = kSyllables[number - 1];
            if (Options & poFull) {
                // With poFull the syllable is upper-cased and at most its first 6 letters are
                // used; otherwise only its initial is kept.
                for (int i = 0; i < 6 && syllable[i]; ++i)
                    out += QChar(syllable[i] - 'a' + 'A');
            } else {
                out += QChar(syllable[0] - 'a' + 'A');
            }
        }
    }
}

void appendSingle(QString &out, unsigned char b, int Options)
{
    // Without poKeepAll every byte that is not an ASCII letter or digit is dropped, so the result
    // holds no spaces or punctuation.
    if ((Options & poKeepAll) || isAsciiAlnum(b))
        out += b < 0x80 ? QChar(b).toUpper() : text::fromGbk(QByteArray(1, char(b)));
}

// The code page 936 double-byte code of each character of the basic plane
// (0 for none), built once from the code page itself.
const std::vector<quint16> &gbkCodes()
{
    // The table is built on first use and has one entry per UTF-16 unit; when several codes decode
    // to the same character, the first code scanned (lowest lead, then trail) is kept.
    static const std::vector<quint16> codes = [] {
        std::vector<quint16> table(0x10000, 0);
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char bytes[2] = {char(lead), char(trail)};
                const QString ch = text::fromGbk(QByteArrayView(bytes, 2));
                // Codes that decode to U+FFFD or to more than one unit are left out, so those
                // characters later read as having no code.
                if (ch.size() == 1 && ch[0] != QChar(0xFFFD) && table[ch[0].unicode()] == 0)
                    table[ch[0].unicode()] = quint16(lead << 8 | trail);
            }
        return table;
    }();
    return codes;
}

} // namespace

QString PinyinOf(const QByteArray &Text, int Options, int MaxLen)
{
    if (Options < 0)
        return QString();
    QString out;
    const int n = int(Text.size());
    for (int i = 0; i < n;) {
        const unsigned char b = uchar(Text[i]);
        // A byte below 0x81, a final byte, or a byte followed by one below 0x40 is taken alone;
        // otherwise the two bytes are read as one character.
        const bool single = b < 0x81 || i + 1 >= n || uchar(Text[i + 1]) < 0x40;
        if (single) {
            appendSingle(out, b, Options);
            ++i;
            continue;
        }
        appendPiece(out, b, uchar(Text[i + 1]), Options);
        i += 2;
    }
    // A negative MaxLen leaves the result at full length.
    if (MaxLen >= 0)
        out.truncate(MaxLen);
    return out;
}

QString PinyinOf(const QString &Text, int Options, int MaxLen)
{
    if (Options < 0)
        return QString();
    // Character by character through the code page's table, as the bytes
    // of the text's code page 936 form would read; a character without such
    // a form reads as a code without reading.
    const std::vector<quint16> &codes = gbkCodes();
    QString out;
    // The reserve assumes up to 6 letters per character with poFull and one otherwise.
    out.reserve(Text.size() * ((Options & poFull) ? 6 : 1));
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        if (c < 0x80) {
            appendSingle(out, uchar(c), Options);
            continue;
        }
        if (c == 0x20AC) {   // the euro sign is the single byte 0x80
            appendSingle(out, 0x80, Options);
            continue;
        }
        // A surrogate pair is consumed as one character; it has no table entry and so counts as
        // unknown.
        if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate())
            ++i;
        const quint16 code = QChar::isSurrogate(c) ? 0 : codes[c];
        if (code)
            appendPiece(out, uchar(code >> 8), uchar(code & 0xFF), Options);
        else if (Options & poUnknownMark)
            out += u'?';
    }
    if (MaxLen >= 0)
        out.truncate(MaxLen);
    return out;
}

QString FoldText(const QString &Text, unsigned char Flags)
{
    QString out = Text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // ASCII capitals are lowered unless mfCase is set; a lowered letter skips the width
        // mapping.
        if (!(Flags & mfCase) && u >= u'A' && u <= u'Z') {
            c = QChar(u + 32);
            continue;
        }
        // With mfWidth, full-width digits and punctuation are kept as they are.
        if (Flags & mfWidth)
            continue;
        if (u >= u'０' && u <= u'９') {
            c = QChar(u'0' + (u - u'０'));
            continue;
        }
        switch (u) {
        case u'，': c = u','; break;
        case u'。': c = u'.'; break;
        case u'？': c = u'?'; break;
        case u'！': c = u'!'; break;
        case u'＃': c = u'#'; break;
        case u'￥': c = u'$'; break;
        case u'％': c = u'%'; break;
        case u'—': c = u'&'; break;   // 0xA1AA
        case u'＊': c = u'*'; break;
        case u'（': c = u'('; break;
        case u'）': c = u')'; break;
        case u'＋': c = u'+'; break;
        case u'｜': c = u'|'; break;
        default: break;
        }
    }
    return out;
}

bool MatchText(const QString &Target, const QString &Pattern, unsigned char Flags, const QString &Replacement,
               bool DoReplace, QString &Result)
{
    Result.clear();
    const bool exact = Flags & mfExact;
    const bool prefix = !exact && (Flags & mfPrefix);
    bool pinyinHit = false;
    if ((Flags & mfPinyin) && !Pattern.isEmpty()) {
        // Text without any character beyond ASCII has one pinyin form.
        bool ascii = true;
        for (QChar c : Target)
            ascii = ascii && c.unicode() < 0x80;
        // Both pinyin forms are capped at 255 characters, so matches beyond that length are not
        // found.
        const QString full = FullPinyinMatching ? PinyinOf(Target, poFull, 255) : QString();
        const QString initials = !InitialsMatching ? QString()
                                 : ascii && FullPinyinMatching ? full
                                                               : PinyinOf(Target, 0, 255);
        QString P = Pattern;
        // The pinyin forms are upper case, so only ASCII letters of the pattern are raised to
        // match them; an empty form never matches.
        for (QChar &c : P)
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - 32);
        auto test = [&](const QString &s) {
            if (s.isEmpty())
                return false;
            if (exact)
                return s == P;
            if (prefix)
                return s.startsWith(P);
            return s.contains(P);
        };
        // A hit on either pinyin form counts even when the plain text does not match.
        pinyinHit = test(initials) || test(full);
    }
    const QString T = FoldText(Target, Flags), Q = FoldText(Pattern, Flags);
    bool textHit = false;
    if (!Q.isEmpty()) {
        if (exact)
            textHit = T == Q;
        else if (prefix)
            textHit = T.startsWith(Q);
        else
            textHit = T.contains(Q);
    }
    const bool hit = pinyinHit || textHit;
    // Only plain-text occurrences are replaced; a pinyin-only hit leaves Result equal to Target,
    // and Result stays empty when nothing matches or DoReplace is false.
    if (hit && DoReplace) {
        // Folding maps one character to one, so the occurrences found in the
        // folded text sit at the same places in the original.
        Result.clear();
        qsizetype from = 0;
        bool any = false;
        if (!Q.isEmpty()) {
            // Searching resumes after each occurrence, so occurrences do not overlap; for example,
            // "aaa" with pattern "aa" has only its first two characters replaced.
            for (qsizetype at = T.indexOf(Q); at >= 0; at = T.indexOf(Q, from)) {
                Result += QStringView(Target).mid(from, at - from);
                Result += Replacement;
                from = at + Q.size();
                any = true;
            }
        }
        if (any)
            Result += QStringView(Target).mid(from);
        else
            Result = Target;
    }
    return hit;
}

} // namespace preview
