#pragma once

// Comma texts and delimited texts with the rules of Delphi's TStringList.

#include <QChar>
#include <QString>
#include <QStringList>

namespace text {

// Delphi TStringList.CommaText / DelimitedText.
//
// Composing: items joined by the delimiter; an item is enclosed in the quote
// character (inner quotes doubled) when it holds the quote, the delimiter or
// (unless strict) a character <= ' '.  A list of one empty item gives two
// quote characters; an empty list gives an empty text.
//
// Parsing (not strict): leading blanks (characters 1..32) are skipped; an
// item is either quoted (doubled quotes inside stand for one quote) or runs
// up to the next blank or delimiter; blanks and the delimiter both separate
// items; a trailing delimiter gives an empty last item.  Strict: only the
// delimiter separates and blanks are kept.  A NUL character ends the text.
// An unterminated quoted item runs to the end of the text.
QString commaText(const QStringList &items);
QStringList parseCommaText(QStringView text);

QString delimitedText(const QStringList &items, QChar delimiter = u',', QChar quote = u'"',
                      bool strictDelimiter = false);
QStringList parseDelimitedText(QStringView text, QChar delimiter = u',', QChar quote = u'"',
                               bool strictDelimiter = false);

} // namespace text
