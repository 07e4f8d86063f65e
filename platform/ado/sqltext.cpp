// Small SQL text scanners: recognising transaction statements, single-table
// selects, named parameters.  They never change what a statement does; they
// only decide how the layer treats it.

#include "ado/private.h"

#include <QRegularExpression>

#include <algorithm>
#include <string_view>

namespace ado::detail {

namespace {

enum class Tok { Word, Quoted, String, Number, Symbol, Param };

struct Token
{
    Tok kind;
    QString text;
    int begin;
    int end;
    int depth;   // parenthesis depth before the token
};

// Splits SQL into tokens, skipping blanks and comments.
std::vector<Token> tokenize(const QString &sql)
{
    std::vector<Token> tokens;
    const int n = sql.size();
    int i = 0;
    int depth = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) { ++i; continue; }
        if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            while (i < n && sql.at(i) != u'\n') ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            int e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
            continue;
        }
        const int start = i;
        if (c == u'\'') {
            ++i;
            while (i < n) {
                if (sql.at(i) == u'\'') {
                    if (i + 1 < n && sql.at(i + 1) == u'\'') { i += 2; continue; }
                    ++i;
                    break;
                }
                ++i;
            }
            tokens.push_back({Tok::String, sql.mid(start, i - start), start, i, depth});
            continue;
        }
        if (c == u'"' || c == u'[' || c == u'`') {
            // A doubled closing mark stands for itself inside the name.
            const QChar close = c == u'[' ? u']' : c;
            ++i;
            while (i < n && (sql.at(i) != close || (i + 1 < n && sql.at(i + 1) == close)))
                i += sql.at(i) == close ? 2 : 1;
            if (i < n) ++i;
            tokens.push_back({Tok::Quoted, sql.mid(start + 1, i - start - 2), start, i, depth});
            continue;
        }
        if (c.isLetter() || c == u'_' || c.unicode() > 127) {
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == u'_' || sql.at(i) == u'$'
                             || sql.at(i) == u'#' || sql.at(i).unicode() > 127))
                ++i;
            tokens.push_back({Tok::Word, sql.mid(start, i - start), start, i, depth});
            continue;
        }
        if (c.isDigit()) {
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == u'.')) ++i;
            tokens.push_back({Tok::Number, sql.mid(start, i - start), start, i, depth});
            continue;
        }
        if ((c == u':' || c == u'@') && i + 1 < n
            && (sql.at(i + 1).isLetter() || sql.at(i + 1) == u'_' || sql.at(i + 1).unicode() > 127)
            && !(c == u':' && i > 0 && sql.at(i - 1) == u':')) {
            ++i;
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == u'_' || sql.at(i).unicode() > 127)) ++i;
            tokens.push_back({Tok::Param, sql.mid(start + 1, i - start - 1), start, i, depth});
            continue;
        }
        if (c == u'?') {
            ++i;
            tokens.push_back({Tok::Param, QString(), start, i, depth});
            continue;
        }
        if (c == u')') --depth;
        tokens.push_back({Tok::Symbol, QString(c), start, i + 1, depth});
        if (c == u'(') ++depth;
        ++i;
    }
    return tokens;
}

bool isWord(const Token &t, const char *word)
{
    return t.kind == Tok::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Whether text holds word (lower-case ASCII letters) anywhere, in any case.
// A plain scan: the library's case-blind search costs tens of thousands of
// instructions on a statement of a few hundred characters.
bool holdsLetters(QStringView text, std::string_view word)
{
    const qsizetype length = qsizetype(word.size());
    for (qsizetype i = 0; i + length <= text.size(); ++i) {
        qsizetype k = 0;
        while (k < length && (text[i + k].unicode() | 0x20) == char16_t(word[size_t(k)]))
            ++k;
        if (k == length)
            return true;
    }
    return false;
}

} // namespace

namespace {

// Skips the parenthesised group opening at tokens[i]; the index after it.
size_t skipGroup(const std::vector<Token> &tokens, size_t i)
{
    const int depth = tokens[i].depth;
    for (++i; i < tokens.size(); ++i)
        if (tokens[i].kind == Tok::Symbol && tokens[i].text == u')' && tokens[i].depth == depth)
            return i + 1;
    return i;
}

// After WITH: the common table expressions, then the index of the word
// that begins the statement (the end when they are not well formed).
size_t afterCommonTables(const std::vector<Token> &tokens, size_t i)
{
    const auto symbol = [&](size_t k, char16_t c) {
        return k < tokens.size() && tokens[k].kind == Tok::Symbol && tokens[k].text == QChar(c);
    };
    if (i < tokens.size() && isWord(tokens[i], "RECURSIVE"))
        ++i;
    for (;;) {
        if (i >= tokens.size() || (tokens[i].kind != Tok::Word && tokens[i].kind != Tok::Quoted))
            return tokens.size();
        ++i;
        if (symbol(i, u'('))
            i = skipGroup(tokens, i);
        if (i >= tokens.size() || !isWord(tokens[i], "AS"))
            return tokens.size();
        ++i;
        if (i < tokens.size() && isWord(tokens[i], "NOT"))
            ++i;
        if (i < tokens.size() && isWord(tokens[i], "MATERIALIZED"))
            ++i;
        if (!symbol(i, u'('))
            return tokens.size();
        i = skipGroup(tokens, i);
        if (!symbol(i, u','))
            return i;
        ++i;
    }
}

// Words that begin a statement which changes data or the schema, runs
// stored code, ends or marks a transaction, or reaches another server: a
// server runs the statements of a text one after the other even without a
// ";" between them.  None of them has a place in a query.
bool beginsOtherStatement(const Token &t)
{
    static const char *const words[] = {
        "INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT", "INTO", "CREATE", "ALTER", "DROP", "TRUNCATE",
        "RENAME", "GRANT", "REVOKE", "DENY", "EXEC", "EXECUTE", "CALL", "BEGIN", "DECLARE", "COMMIT",
        "ROLLBACK", "SAVE", "SAVEPOINT", "SET", "USE", "DBCC", "BACKUP", "RESTORE", "KILL", "SHUTDOWN",
        "RECONFIGURE", "BULK", "WRITETEXT", "UPDATETEXT", "OPENQUERY", "OPENROWSET", "OPENDATASOURCE",
        "ATTACH", "DETACH", "PRAGMA", "VACUUM",
    };
    return t.kind == Tok::Word
           && std::any_of(std::begin(words), std::end(words), [&](const char *w) { return isWord(t, w); });
}

} // namespace

bool isSingleQuery(const QString &sql)
{
    std::vector<Token> tokens = tokenize(sql);
    if (!tokens.empty() && tokens.back().kind == Tok::Symbol && tokens.back().text == u';')
        tokens.pop_back();
    if (tokens.empty())
        return false;
    for (const Token &t : tokens)
        if ((t.kind == Tok::Symbol && t.text == u';') || beginsOtherStatement(t))
            return false;
    size_t first = 0;
    if (isWord(tokens.front(), "WITH"))
        first = afterCommonTables(tokens, 1);
    return first < tokens.size() && isWord(tokens[first], "SELECT");
}

TransactionVerb transactionVerb(const QString &sql)
{
    // Only BEGIN, COMMIT, END and ROLLBACK qualify: most statements are told
    // apart by their first letter.
    for (const QChar c : sql) {
        if (c.isSpace())
            continue;
        const char16_t first = c.toUpper().unicode();
        if (first != u'B' && first != u'C' && first != u'E' && first != u'R')
            return TransactionVerb::None;
        break;
    }
    static const QRegularExpression re(
        QStringLiteral("^\\s*(BEGIN|COMMIT|END|ROLLBACK)(\\s+(DEFERRED|IMMEDIATE|EXCLUSIVE))?(\\s+(TRAN|TRANSACTION|WORK))?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return TransactionVerb::None;
    const QString verb = m.captured(1).toUpper();
    if (verb == QLatin1String("BEGIN"))
        return TransactionVerb::Begin;
    if (!m.captured(3).isEmpty() && verb != QLatin1String("BEGIN"))
        return TransactionVerb::None;
    if (verb == QLatin1String("COMMIT") || verb == QLatin1String("END"))
        return TransactionVerb::Commit;
    return TransactionVerb::Rollback;
}

bool changesSchema(const QString &sql)
{
    // Most statements hold none of the words anywhere: no need to read them.
    bool mayChange = false;
    for (const char *w : {"create", "alter", "drop", "rename"})
        mayChange = mayChange || holdsLetters(sql, w);
    if (!mayChange)
        return false;
    for (const Token &t : tokenize(sql)) {
        // Any statement of a batch may be one.
        for (const char *w : {"create", "alter", "drop", "rename"})
            if (isWord(t, w))
                return true;
    }
    return false;
}

QString singleTableOf(const QString &sql)
{
    const auto tokens = tokenize(sql);
    if (tokens.empty() || !isWord(tokens[0], "select"))
        return {};
    if (tokens.size() > 1 && (isWord(tokens[1], "distinct") || isWord(tokens[1], "top")))
        return {};
    size_t i = 1;
    for (; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (t.depth != 0)
            continue;
        if (isWord(t, "from"))
            break;
    }
    if (i + 1 >= tokens.size())
        return {};
    const Token &table = tokens[i + 1];
    if (table.kind != Tok::Word && table.kind != Tok::Quoted)
        return {};
    size_t j = i + 2;
    // "schema.table" is not followed up: attached databases are read-only here.
    if (j < tokens.size() && tokens[j].kind == Tok::Symbol && tokens[j].text == QLatin1String("."))
        return {};
    if (j < tokens.size() && isWord(tokens[j], "as"))
        j += 2;
    else if (j < tokens.size() && tokens[j].kind == Tok::Word
             && !isWord(tokens[j], "where") && !isWord(tokens[j], "order") && !isWord(tokens[j], "limit"))
        ++j;
    for (; j < tokens.size(); ++j) {
        const Token &t = tokens[j];
        if (t.depth != 0)
            continue;
        if (t.kind == Tok::Symbol && (t.text == QLatin1String(",") || t.text == QLatin1String(";")))
            return {};
        for (const char *w : {"join", "group", "having", "union", "intersect", "except", "window"})
            if (isWord(t, w))
                return {};
    }
    return table.text;
}

QString insertIntoSelectList(const QString &sql, const QString &prefix)
{
    const auto tokens = tokenize(sql);
    if (tokens.empty() || !isWord(tokens[0], "select"))
        return {};
    return sql.left(tokens[0].end) + QLatin1Char(' ') + prefix + sql.mid(tokens[0].end);
}

QString positionalize(const QString &sql, const Params &params, QVariantList &values)
{
    values.clear();
    const auto tokens = tokenize(sql);
    QString out;
    int last = 0;
    int positional = 0;
    for (const Token &t : tokens) {
        if (t.kind != Tok::Param)
            continue;
        if (t.text.isEmpty()) {
            if (params.isNamed())
                throw Error(QStringLiteral("The statement mixes \"?\" with named parameters."), sql);
            if (positional >= params.positional().size())
                throw Error(QStringLiteral("No value given for parameter %1.").arg(positional + 1), sql);
            values << params.positional().at(positional++);
            continue;
        }
        if (!params.isNamed()) {
            // ":name" with positional values binds them in order of appearance.
            if (positional >= params.positional().size())
                throw Error(QStringLiteral("No value given for parameter :%1.").arg(t.text), sql);
            values << params.positional().at(positional++);
        } else {
            const auto it = params.named().constFind(t.text.toLower());
            if (it == params.named().constEnd())
                throw Error(QStringLiteral("No value given for parameter :%1.").arg(t.text), sql);
            values << it.value();
        }
        out += sql.mid(last, t.begin - last);
        out += QLatin1Char('?');
        last = t.end;
    }
    if (!params.isNamed() && positional < params.positional().size())
        throw Error(QStringLiteral("%1 parameter values given, the statement takes %2.")
                        .arg(params.positional().size()).arg(positional), sql);
    out += sql.mid(last);
    return out;
}

} // namespace ado::detail

namespace ado {

bool isPlainIdentifier(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    return true;
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace ado
