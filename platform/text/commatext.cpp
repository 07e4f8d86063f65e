// Composing and parsing comma texts and delimited texts as Delphi's
// TStringList does.

#include "text/commatext.h"

namespace text {

namespace {

bool isBlank(QChar c)
{
    // Control characters and space count as blanks. NUL is excluded because parsing cuts the text
    // at the first NUL.
    return c.unicode() >= 1 && c.unicode() <= 32;
}

QString quoted(const QString &item, QChar quote)
{
    QString out;
    out.reserve(item.size() + 2);
    out += quote;
    for (QChar c : item) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

} // namespace

QString delimitedText(const QStringList &items, QChar delimiter, QChar quote, bool strictDelimiter)
{
    // A lone empty item is written as two quotes, so it parses back to one empty item. Empty text
    // would parse to no items at all.
    if (items.size() == 1 && items.first().isEmpty())
        return QString(2, quote);
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        bool needsQuotes = false;
        for (QChar c : item) {
            // NUL ends the scan as in the original; a NUL-holding item is quoted.
            if (c.isNull() || c == quote || c == delimiter || (!strictDelimiter && c.unicode() <= 32)) {
                needsQuotes = true;
                break;
            }
        }
        if (i > 0)
            result += delimiter;
        result += needsQuotes ? quoted(item, quote) : item;
    }
    return result;
}

QStringList parseDelimitedText(QStringView text, QChar delimiter, QChar quote, bool strictDelimiter)
{
    QStringList items;
    // A NUL ends the text.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text = text.left(nul);
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto skipBlanks = [&] {
        if (!strictDelimiter)
            while (p < n && isBlank(text[p]))
                ++p;
    };
    skipBlanks();
    while (p < n) {
        // An unterminated quote takes the rest of the text as its item.
        if (text[p] == quote) {
            // Quoted item: doubled quotes stand for one quote.
            QString item;
            ++p;
            while (p < n) {
                if (text[p] == quote) {
                    if (p + 1 < n && text[p + 1] == quote) {
                        item += quote;
                        p += 2;
                        continue;
                    }
                    ++p; // closing quote
                    break;
                }
                item += text[p];
                ++p;
            }
            items << item;
        } else {
            const qsizetype start = p;
            // In non-strict mode an unquoted item also ends at any blank: "a b,c" parses to a, b,
            // c.
            while (p < n && text[p] != delimiter && (strictDelimiter || text[p].unicode() > 32))
                ++p;
            items << text.mid(start, p - start).toString();
        }
        skipBlanks();
        if (p < n && text[p] == delimiter) {
            // A trailing delimiter adds an empty item: "a," gives ["a", ""]. Between two
            // delimiters, the unquoted scan stops at once, so "a,,b" gives ["a", "", "b"].
            if (p + 1 == n)
                items << QString();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

QString commaText(const QStringList &items)
{
    return delimitedText(items, u',', u'"', false);
}

QStringList parseCommaText(QStringView text)
{
    return parseDelimitedText(text, u',', u'"', false);
}

} // namespace text
