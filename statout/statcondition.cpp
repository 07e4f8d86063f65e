// The condition language of the statistics definitions and the table lists of
// SQL texts.

#include "statout/statcondition.h"

#include "ado/error.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QStringList &clauseKeywords()
{
    static const QStringList keywords{QStringLiteral("SELECT"), QStringLiteral("FROM"), QStringLiteral("WHERE"),
                                      QStringLiteral("GROUP BY"), QStringLiteral("ORDER BY")};
    return keywords;
}

QString placeholder(QChar symbol)
{
    return QStringLiteral("##!!!##") + symbol + QStringLiteral("##");
}

// The sub-condition (1 ..) whose placeholder starts at `at` of text, or 0.
int placeholderAt(QStringView text, qsizetype at, int subCount)
{
    const QLatin1String head("##!!!##");
    const qsizetype symbolAt = at + head.size();
    if (text.size() - symbolAt < 3 || !text.mid(at).startsWith(head) || text[symbolAt + 1] != u'#'
        || text[symbolAt + 2] != u'#')
        return 0;
    const qsizetype k = QLatin1String(kSubConditionSymbols).indexOf(text[symbolAt], 0, Qt::CaseInsensitive) + 1;
    return k <= subCount ? int(k) : 0;
}

// Replaces each placeholder of the rebuilt expression by its sub-condition
// line, in one pass: the text of a line is put in as it stands and never
// searched again, so placeholders written inside a line stay as written and
// the result grows at most by one line per placeholder.  A result longer
// than kMaxConditionLength is refused.
QString expandPlaceholders(const QString &expression, const QStringList &lines)
{
    const int subCount = int(lines.size()) - 1;
    const qsizetype length = placeholder(u'1').size();
    qint64 size = 0;
    for (qsizetype i = 0; i < expression.size();) {
        const int k = placeholderAt(expression, i, subCount);
        size += k ? lines.at(k).size() : 1;
        i += k ? length : 1;
    }
    if (size > kMaxConditionLength)
        throw ado::Error(QStringLiteral("统计条件“%1”展开后长达%2个字符，超过了%3个字符的上限。")
                             .arg(lines.value(0).left(80), QString::number(size),
                                  QString::number(kMaxConditionLength)));
    QString result;
    result.reserve(qsizetype(size));
    for (qsizetype i = 0; i < expression.size();) {
        if (const int k = placeholderAt(expression, i, subCount)) {
            result += lines.at(k);
            i += length;
        } else {
            result += expression.at(i++);
        }
    }
    return result;
}

// A piece of the expression line outside quotes: each sub-condition's
// symbol (any letter case) becomes its placeholder, then "*", "+" and "~"
// become AND, OR and NOT (after the symbols, so that the letters of those
// words are never taken for symbols).
QString symbolsAndOperators(QString piece, int subCount)
{
    const QString symbols = QString::fromLatin1(kSubConditionSymbols);
    for (int k = 1; k <= subCount; ++k) {
        const QChar symbol = symbols.at(k - 1);
        piece.replace(symbol, placeholder(symbol), Qt::CaseInsensitive);
    }
    piece.replace(QLatin1Char('*'), QLatin1String(" AND "));
    piece.replace(QLatin1Char('+'), QLatin1String(" OR "));
    piece.replace(QLatin1Char('~'), QLatin1String(" NOT "));
    return piece;
}

} // namespace

QStringList SplitTextLines(const QString &Text)
{
    if (Text.isEmpty())
        return {};
    QStringList lines = Text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // A final line break ends the last line; it does not start another.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString ConditionToSQL(const QString &Text)
{
    if (Text.isEmpty())
        return QString();
    const QStringList lines = SplitTextLines(Text);
    const int subCount = int(lines.size()) - 1;
    if (subCount > kMaxSubConditions)
        throw ado::Error(QStringLiteral("统计条件“%1”有%2个子条件，最多只能有%3个。")
                             .arg(lines.value(0), QString::number(subCount), QString::number(kMaxSubConditions)));
    // Symbols and operators are read outside quoted texts only: a one-line
    // condition is its own expression line, and "A0104 = 'A+B'" keeps its
    // value.
    const QString &expression = lines.at(0);
    QString result;
    qsizetype i = 0;
    while (i < expression.size()) {
        qsizetype end = i;
        while (end < expression.size() && expression.at(end) != u'\'' && expression.at(end) != u'"')
            ++end;
        result += symbolsAndOperators(expression.mid(i, end - i), subCount);
        if (end >= expression.size())
            break;
        // A quoted text up to its closing quote (a doubled quote closes and
        // opens again), or to the end when it is not closed.
        const qsizetype close = expression.indexOf(expression.at(end), end + 1);
        i = close < 0 ? expression.size() : close + 1;
        result += expression.mid(end, i - end);
    }
    return expandPlaceholders(result, lines);
}

void GetSQLClause(const QString &Keyword, const QString &SQL, QString &Result)
{
    const QStringList lines = SplitTextLines(SQL);
    int i = 0;
    while (i < lines.size() && lines.at(i).toUpper() != Keyword)
        ++i;
    if (i >= lines.size())
        return;
    for (++i; i < lines.size(); ++i) {
        if (clauseKeywords().contains(lines.at(i).toUpper()))
            break;
        Result += lines.at(i) + QLatin1String("\r\n");
    }
}

namespace {

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The identifier tokens of a clause, quoted strings skipped.
QStringList identifiers(const QString &text)
{
    QStringList result;
    int i = 0;
    const int n = int(text.size());
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'')) {
            ++i;
            for (;;) {
                if (i >= n || text.at(i) == QLatin1Char('\r') || text.at(i) == QLatin1Char('\n'))
                    throw ado::Error(QStringLiteral("SQL语句中的字符串没有结束：%1").arg(text.trimmed()));
                if (text.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else if (isIdentStart(c)) {
            const int start = i;
            while (i < n && isIdentChar(text.at(i)))
                ++i;
            result << text.mid(start, i - start);
        } else if (c.isDigit()) {
            while (i < n && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('.')))
                ++i;
        } else {
            ++i;
        }
    }
    return result;
}

} // namespace

QString GetSQLTableNames(const QString &SQL, const QStringList &DictionaryTables)
{
    QSet<QString> dictionary;
    for (const QString &t : DictionaryTables)
        dictionary.insert(t.toUpper());
    QStringList names;
    QSet<QString> seen;
    for (const char *keyword : {"SELECT", "WHERE"}) {
        QString clause;
        GetSQLClause(QLatin1String(keyword), SQL, clause);
        for (const QString &id : identifiers(clause)) {
            const QString key = id.toUpper();
            if (dictionary.contains(key) && !seen.contains(key)) {
                seen.insert(key);
                names << id;
            }
        }
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names.join(QLatin1Char(','));
}

