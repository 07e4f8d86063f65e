#pragma once

// Pinyin readings of Chinese characters and text matching for the find dialog.

#include <QByteArray>
#include <QString>

namespace preview {

// Match flags of MatchText and the find dialog.
enum MatchFlag : unsigned char {
    mfCase = 1,          // letter case counts
    mfExact = 2,         // the whole text must equal the pattern
    mfWidth = 4,         // full-width and half-width characters differ
    mfPinyin = 8,        // pinyin matching as well
    mfContains = 16,     // contains (any text that is neither exact nor prefix)
    mfPrefix = 32,       // the text must begin with the pattern
};

// Which pinyin forms mfPinyin compares; both on when the library starts.
extern bool FullPinyinMatching;
extern bool InitialsMatching;

// PinyinOf options.
enum PinyinOption { poFull = 1, poUnknownMark = 2, poKeepAll = 4 };

// The pinyin of code page 936 text, at most MaxLen characters: syllables in
// upper case (whole with poFull, else initials), digits and Latin letters kept
// (every single-byte character with poKeepAll), "?" for a character without
// reading with poUnknownMark.  Negative Options give the empty text.
QString PinyinOf(const QByteArray &Text, int Options, int MaxLen);
// The same for text: characters without a code page 936 form have no reading.
QString PinyinOf(const QString &Text, int Options, int MaxLen);

// Text with letter case folded (unless mfCase) and full-width digits and
// signs folded to half-width (unless mfWidth), one character for one.
QString FoldText(const QString &Text, unsigned char Flags);

// True when Target matches Pattern under Flags.  With DoReplace and a hit,
// Result is Target with every occurrence of the (folded) pattern replaced;
// the rest of the text keeps its own letters.
bool MatchText(const QString &Target, const QString &Pattern, unsigned char Flags,
               const QString &Replacement, bool DoReplace, QString &Result);

// The reading table's entry for one double-byte code (0 when none) and the
// syllable of a number (1-based).
int ReadingNumber(unsigned char lead, unsigned char trail);
QString Syllable(int number);
int SyllableCount();

} // namespace preview
