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
        if (c == u'@' && i + 1 < n && sql.at(i + 1) == u'@') {
            // SQL Server's @@SPID, @@IDENTITY: a function of the server, sent as written.
            i += 2;
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == u'_')) ++i;
            tokens.push_back({Tok::Word, sql.mid(start, i - start), start, i, depth});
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

// ---- The screen of guarded server connections ----
//
// The text is read as the server of its dialect reads it: its comments,
// strings, quoted names and numbers.  What the screen cannot read with
// certainty (a string or comment left open, an escape whose meaning depends
// on a server setting, a character the dialect has no use for) is refused.

// Reads a text into tokens as the server of one dialect does; false when
// the reading is not certain.
class ScreenReader
{
public:
    ScreenReader(const QString &sql, QueryDialect dialect) : m_sql(sql), m_n(int(sql.size())), m_dialect(dialect) {}

    bool read(std::vector<Token> &tokens)
    {
        // A lone surrogate has no form in the driver's encoding: FreeTDS
        // sends the text cut short there.
        if (!m_sql.isValidUtf16())
            return false;
        for (const QChar c : m_sql)
            if (isOdd(c.unicode()))
                return false;
        while (m_i < m_n) {
            const QChar c = m_sql.at(m_i);
            const char16_t u = c.unicode();
            if (u == ' ' || u == '\t' || u == '\n' || u == '\r') {
                ++m_i;
                continue;
            }
            if (!readToken(c))
                return false;
        }
        tokens = std::move(m_tokens);
        return true;
    }

private:
    static bool isOdd(char16_t u)
    {
        return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f || u == 0xfffe || u == 0xffff;
    }
    static bool isDigit(char16_t u) { return u >= '0' && u <= '9'; }
    static bool isHexDigit(char16_t u) { return isDigit(u) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'); }
    static bool isAsciiLetter(char16_t u) { return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'); }

    QChar at(int k) const { return k < m_n ? m_sql.at(k) : QChar(); }
    bool is(QueryDialect d) const { return m_dialect == d; }

    bool readToken(QChar c)
    {
        const char16_t u = c.unicode();
        const int start = m_i;
        if (startsLineComment())
            return skipLineComment();
        if (u == '/' && at(m_i + 1) == u'*')
            return skipBlockComment();
        if (u == '\'')
            return readString(start, false);
        if (u == '"')
            return readQuotedName(start, u'"');
        if (u == '[' && (is(QueryDialect::SqlServer) || is(QueryDialect::SQLite)))
            return readQuotedName(start, u']');
        if (u == '`' && (is(QueryDialect::MySql) || is(QueryDialect::SQLite)))
            return readQuotedName(start, u'`');
        if (isDigit(u) || (u == '.' && isDigit(at(m_i + 1).unicode())))
            return readNumber(start);
        if (isIdentStart(c))
            return readWord(start);
        if (u == '$' && is(QueryDialect::PostgreSql))
            return readDollar(start);
        if ((u == '$' || u == '@' || u == '#' || u == ':') && is(QueryDialect::SQLite))
            return readSqliteVariable(start);
        // No token of the dialect, or an ODBC escape the driver would rewrite;
        // PostgreSQL's brackets are array subscripts.
        if (u >= 0x80 || u == '{' || u == '}' || u == '\\' || u == '`'
            || ((u == '[' || u == ']') && !is(QueryDialect::PostgreSql)))
            return false;
        addSymbol(start);
        return true;
    }

    // ODBC drivers rewrite escapes ({fn ...}, {d '...'}, ...) wherever they
    // read them, comments included, by their own reading of quotes, which
    // is not the server's: a brace passes in a plain string literal only.
    static bool isBrace(QChar c) { return c == u'{' || c == u'}'; }
    bool holdsBrace(int from, int to) const
    {
        for (int k = from; k < to; ++k)
            if (isBrace(m_sql.at(k)))
                return true;
        return false;
    }

    // SQLite's "$name", ":name", "@name", "#name": name characters, "::"
    // between parts, and a "(...)" suffix that runs to the next ")" whatever
    // it holds but a blank ("$a(')" is one token, quote included).  A suffix
    // left open is refused, as SQLite refuses it.
    bool readSqliteVariable(int start)
    {
        int named = 0;
        for (++m_i; m_i < m_n; ++m_i) {
            const QChar c = m_sql.at(m_i);
            if (isIdentPart(c)) {
                ++named;
            } else if (c == u'(' && named > 0) {
                for (++m_i; m_i < m_n && m_sql.at(m_i) != u')'; ++m_i)
                    if (m_sql.at(m_i).isSpace() || isBrace(m_sql.at(m_i)))
                        return false;
                if (m_i >= m_n)
                    return false;
                ++m_i;
                break;
            } else if (c == u':' && at(m_i + 1) == u':') {
                ++m_i;
            } else {
                break;
            }
        }
        if (named == 0) {
            // No name: SQLite refuses the text; read the mark alone.
            m_i = start;
            addSymbol(start);
            return true;
        }
        add(Tok::Param, start, QString());
        return true;
    }

    bool isIdentStart(QChar c) const
    {
        const char16_t u = c.unicode();
        if (isAsciiLetter(u) || u == '_')
            return true;
        if (u >= 0x80)
            return c.isLetter();
        return is(QueryDialect::SqlServer) && (u == '@' || u == '#');
    }

    bool isIdentPart(QChar c) const
    {
        const char16_t u = c.unicode();
        if (isAsciiLetter(u) || isDigit(u) || u == '_')
            return true;
        if (u >= 0x80)
            return c.isLetterOrNumber();
        switch (m_dialect) {
        case QueryDialect::SqlServer:
            return u == '@' || u == '#' || u == '$';
        case QueryDialect::Oracle:
            return u == '#' || u == '$';
        case QueryDialect::MySql:
        case QueryDialect::PostgreSql:
        case QueryDialect::SQLite:
            return u == '$';
        case QueryDialect::Unknown:
            break;
        }
        return false;
    }

    void add(Tok kind, int start, QString text)
    {
        m_tokens.push_back({kind, std::move(text), start, m_i, m_depth});
    }

    void addSymbol(int start)
    {
        const QChar c = m_sql.at(m_i++);
        if (c == u')')
            --m_depth;
        add(Tok::Symbol, start, QString(c));
        if (c == u'(')
            ++m_depth;
    }

    bool startsLineComment() const
    {
        const QChar c = m_sql.at(m_i);
        if (is(QueryDialect::MySql)) {
            if (c == u'#')
                return true;
            // MySQL reads "--" as a comment only before a blank or a control
            // character: "1--1" is one minus minus one.
            if (c != u'-' || at(m_i + 1) != u'-')
                return false;
            const char16_t next = at(m_i + 2).unicode();
            return m_i + 2 >= m_n || next == ' ' || next == '\t' || next == '\n' || next == '\r';
        }
        return c == u'-' && at(m_i + 1) == u'-';
    }

    // Up to the end of the line as the server ends it: PostgreSQL at a line
    // feed or a carriage return, MySQL and SQLite at a line feed only.  A
    // lone carriage return or a Unicode line end (U+0085, U+2028, U+2029),
    // whose reading by SQL Server and Oracle is not known for certain,
    // refuses the text there.  A brace refuses it too (see holdsBrace).
    bool skipLineComment()
    {
        const bool uncertainLineEnds = is(QueryDialect::SqlServer) || is(QueryDialect::Oracle);
        for (; m_i < m_n; ++m_i) {
            const QChar c = m_sql.at(m_i);
            if (c == u'\n')
                return true;
            if (isBrace(c) || (uncertainLineEnds && (c == u'\u0085' || c == u'\u2028' || c == u'\u2029')))
                return false;
            if (c != u'\r')
                continue;
            if (is(QueryDialect::PostgreSql))
                return true;
            if ((is(QueryDialect::SqlServer) || is(QueryDialect::Oracle)) && at(m_i + 1) != u'\n')
                return false;
        }
        return true;
    }

    // SQL Server and PostgreSQL nest block comments; MySQL runs the text of
    // "/*!" comments (MariaDB that of "/*M!" ones).
    bool skipBlockComment()
    {
        if (is(QueryDialect::MySql) && (at(m_i + 2) == u'!' || (at(m_i + 2).toUpper() == u'M' && at(m_i + 3) == u'!')))
            return false;
        const bool nests = is(QueryDialect::SqlServer) || is(QueryDialect::PostgreSql);
        int level = 1;
        m_i += 2;
        while (m_i < m_n) {
            if (isBrace(m_sql.at(m_i)))
                return false;
            if (m_sql.at(m_i) == u'*' && at(m_i + 1) == u'/') {
                m_i += 2;
                if (--level == 0)
                    return true;
            } else if (nests && m_sql.at(m_i) == u'/' && at(m_i + 1) == u'*') {
                m_i += 2;
                ++level;
            } else {
                ++m_i;
            }
        }
        return false;
    }

    // A string literal: a doubled quote stands for itself.  With escapes
    // (PostgreSQL's E'' strings) a backslash takes the next character.
    // MySQL's strings and PostgreSQL's plain ones read a backslash as a
    // server setting says (NO_BACKSLASH_ESCAPES, standard_conforming_strings):
    // one holding a backslash cannot be read with certainty.
    bool readString(int start, bool escapes)
    {
        const bool settingDecides = !escapes && (is(QueryDialect::MySql) || is(QueryDialect::PostgreSql));
        for (++m_i; m_i < m_n; ++m_i) {
            const QChar c = m_sql.at(m_i);
            if (escapes && isBrace(c))
                return false;
            if (c == u'\\') {
                if (settingDecides)
                    return false;
                if (escapes)
                    ++m_i;
            } else if (c == u'\'') {
                if (at(m_i + 1) == u'\'') {
                    ++m_i;
                    continue;
                }
                ++m_i;
                add(Tok::String, start, QString());
                return true;
            }
        }
        return false;
    }

    // A quoted name.  A doubled closing mark stands for itself, except in
    // Oracle's double quotes and SQLite's brackets, which end at the first
    // one.  MySQL's double quotes are a string or a name as its settings
    // say: a backslash there cannot be read with certainty.
    bool readQuotedName(int start, char16_t close)
    {
        const bool doubling = !(is(QueryDialect::Oracle) && close == u'"') && !(is(QueryDialect::SQLite) && close == u']');
        QString name;
        for (++m_i; m_i < m_n; ++m_i) {
            const QChar c = m_sql.at(m_i);
            if ((c == u'\\' && is(QueryDialect::MySql)) || isBrace(c))
                return false;
            if (c != close) {
                name += c;
                continue;
            }
            if (doubling && at(m_i + 1) == close) {
                name += c;
                ++m_i;
                continue;
            }
            ++m_i;
            add(Tok::Quoted, start, name);
            return true;
        }
        return false;
    }

    void skipDigits()
    {
        while (m_i < m_n && isDigit(m_sql.at(m_i).unicode()))
            ++m_i;
    }

    // Digits with a fraction and an exponent, or a hexadecimal literal.  A
    // letter glued to a number is read by the servers in different ways (a
    // token boundary, a number suffix, a name beginning with digits): such
    // a text is refused.
    bool readNumber(int start)
    {
        if (m_sql.at(m_i) == u'0' && at(m_i + 1).toLower() == u'x' && !is(QueryDialect::Oracle)) {
            m_i += 2;
            while (m_i < m_n && isHexDigit(m_sql.at(m_i).unicode()))
                ++m_i;
        } else {
            skipDigits();
            if (at(m_i) == u'.') {
                ++m_i;
                skipDigits();
            }
            if (at(m_i).toLower() == u'e') {
                int k = m_i + 1;
                if (at(k) == u'+' || at(k) == u'-')
                    ++k;
                if (isDigit(at(k).unicode())) {
                    m_i = k;
                    skipDigits();
                }
            }
        }
        if (m_i < m_n && (isIdentPart(m_sql.at(m_i)) || m_sql.at(m_i).unicode() >= 0x80))
            return false;
        add(Tok::Number, start, m_sql.mid(start, m_i - start));
        return true;
    }

    bool readWord(int start)
    {
        ++m_i;
        while (m_i < m_n && isIdentPart(m_sql.at(m_i)))
            ++m_i;
        const QString word = m_sql.mid(start, m_i - start);
        if (at(m_i) == u'\'') {
            // PostgreSQL's E'...' takes backslash escapes; Oracle's q'[...]'
            // ends at its own delimiter.
            if (is(QueryDialect::PostgreSql) && word.compare(QLatin1String("E"), Qt::CaseInsensitive) == 0)
                return readString(start, true);
            if (is(QueryDialect::Oracle)
                && (word.compare(QLatin1String("Q"), Qt::CaseInsensitive) == 0
                    || word.compare(QLatin1String("NQ"), Qt::CaseInsensitive) == 0))
                return readAlternativeQuote(start);
        }
        add(Tok::Word, start, word);
        return true;
    }

    bool readAlternativeQuote(int start)
    {
        const QChar open = at(m_i + 1);
        if (m_i + 1 >= m_n || open.isSpace())
            return false;
        const char16_t o = open.unicode();
        const QChar close = o == '[' ? u']' : o == '{' ? u'}' : o == '<' ? u'>' : o == '(' ? u')' : open;
        for (m_i += 2; m_i < m_n; ++m_i) {
            if (isBrace(m_sql.at(m_i)))
                return false;
            if (m_sql.at(m_i) == close && at(m_i + 1) == u'\'') {
                m_i += 2;
                add(Tok::String, start, QString());
                return true;
            }
        }
        return false;
    }

    // PostgreSQL: "$1" is a parameter, "$tag$ ... $tag$" a string.
    bool readDollar(int start)
    {
        if (isDigit(at(m_i + 1).unicode())) {
            ++m_i;
            skipDigits();
            if (m_i < m_n && (isIdentPart(m_sql.at(m_i)) || m_sql.at(m_i).unicode() >= 0x80))
                return false;
            add(Tok::Param, start, QString());
            return true;
        }
        int k = m_i + 1;
        if (k < m_n && isIdentStart(m_sql.at(k)))
            for (++k; k < m_n && m_sql.at(k) != u'$' && isIdentPart(m_sql.at(k));)
                ++k;
        if (at(k) != u'$')
            return false;
        const QString tag = m_sql.mid(m_i, k + 1 - m_i);
        const int end = int(m_sql.indexOf(tag, k + 1));
        if (end < 0 || holdsBrace(k + 1, end))
            return false;
        m_i = end + int(tag.size());
        add(Tok::String, start, QString());
        return true;
    }

    const QString &m_sql;
    const int m_n;
    const QueryDialect m_dialect;
    int m_i = 0;
    int m_depth = 0;
    std::vector<Token> m_tokens;
};

bool isOneOf(const Token &t, std::initializer_list<const char *> words)
{
    return t.kind == Tok::Word
           && std::any_of(words.begin(), words.end(),
                          [&](const char *w) { return t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; });
}

// Words that begin a statement of the dialect other than a query: ones that
// change data or the schema, run or declare code, steer a batch, end or
// mark a transaction, change the session, work cursors, lock, wait, or
// reach another server or file.  SQL Server runs the statements of a batch
// one after the other without a ";" between them, and PostgreSQL runs
// data-changing statements inside a WITH: none of these words has a place
// in a query, wherever it stands.
bool beginsOtherStatement(const Token &t, QueryDialect dialect)
{
    if (isOneOf(t, {"INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT", "INTO", "CREATE", "ALTER", "DROP",
                    "TRUNCATE", "RENAME", "GRANT", "REVOKE", "DENY", "EXEC", "EXECUTE", "CALL", "BEGIN",
                    "DECLARE", "COMMIT", "ROLLBACK", "SAVE", "SAVEPOINT", "SET", "USE", "DBCC", "BACKUP",
                    "RESTORE", "KILL", "SHUTDOWN", "RECONFIGURE", "BULK", "WRITETEXT", "UPDATETEXT", "OPENQUERY",
                    "OPENROWSET", "OPENDATASOURCE", "ATTACH", "DETACH", "PRAGMA", "VACUUM", "NEXTVAL", "SETVAL"}))
        return true;
    switch (dialect) {
    case QueryDialect::SqlServer:
        return isOneOf(t, {"WAITFOR", "IF", "WHILE", "ELSE", "END", "BREAK", "CONTINUE", "GOTO", "RETURN",
                           "CHECKPOINT", "DISABLE", "ENABLE", "THROW", "RAISERROR", "PRINT", "OPEN", "FETCH",
                           "CLOSE", "DEALLOCATE", "DUMP", "LOAD", "REVERT", "SETUSER", "READTEXT", "RECEIVE",
                           "SEND", "GET", "MOVE", "ADD"});
    case QueryDialect::Oracle:
        return isOneOf(t, {"ANALYZE", "AUDIT", "NOAUDIT", "COMMENT", "EXPLAIN", "FLASHBACK", "LOCK", "PURGE",
                           "ADMINISTER", "ASSOCIATE", "DISASSOCIATE"});
    case QueryDialect::MySql:
        return isOneOf(t, {"ANALYZE", "BINLOG", "CACHE", "CHANGE", "CHECK", "CHECKSUM", "CLONE", "DEALLOCATE",
                           "DESCRIBE", "DO", "EXPLAIN", "FLUSH", "GET", "HANDLER", "HELP", "IF", "IMPORT",
                           "INSTALL", "LOAD", "LOCK", "OPTIMIZE", "PREPARE", "PURGE", "RELEASE", "REPAIR",
                           "REPLACE", "RESET", "RESIGNAL", "RESTART", "SHOW", "SIGNAL", "START", "STOP",
                           "UNINSTALL", "UNLOCK", "XA"});
    case QueryDialect::PostgreSql:
        return isOneOf(t, {"ABORT", "ANALYZE", "CHECKPOINT", "CLOSE", "CLUSTER", "COMMENT", "COPY", "DEALLOCATE",
                           "DISCARD", "DO", "END", "EXPLAIN", "FETCH", "IMPORT", "LISTEN", "LOAD", "LOCK", "MOVE",
                           "NOTIFY", "PREPARE", "REASSIGN", "REFRESH", "REINDEX", "RELEASE", "RESET", "SECURITY",
                           "SHOW", "START", "UNLISTEN"});
    case QueryDialect::SQLite:
        return isOneOf(t, {"ANALYZE", "END", "EXPLAIN", "REINDEX", "RELEASE", "REPLACE"});
    case QueryDialect::Unknown:
        break;
    }
    return t.kind == Tok::Word;
}

bool isSymbolAt(const std::vector<Token> &tokens, size_t k, char16_t c)
{
    return k < tokens.size() && tokens[k].kind == Tok::Symbol && tokens[k].text == QChar(c);
}

// The word at i is part of a query although it may begin a statement:
// ELSE within CASE ... END, the row limit "FETCH FIRST|NEXT [n] ROW|ROWS",
// MySQL's functions IF(), REPLACE() and INSERT() and its index hint USE
// INDEX|KEY, SQLite's replace().
bool isQueryUseOfStatementWord(const std::vector<Token> &tokens, size_t i, QueryDialect dialect, int openCases)
{
    const Token &t = tokens[i];
    const auto wordAt = [&](size_t k, std::initializer_list<const char *> words) {
        return k < tokens.size() && isOneOf(tokens[k], words);
    };
    if (openCases > 0 && isWord(t, "ELSE"))
        return true;
    if (isWord(t, "FETCH") && wordAt(i + 1, {"FIRST", "NEXT"})) {
        size_t k = i + 2;
        if (isSymbolAt(tokens, k, u'('))
            k = skipGroup(tokens, k);
        else if (k < tokens.size() && !wordAt(k, {"ROW", "ROWS"}))
            ++k;
        return wordAt(k, {"ROW", "ROWS"});
    }
    const bool call = isSymbolAt(tokens, i + 1, u'(');
    if (dialect == QueryDialect::MySql)
        return (call && isOneOf(t, {"IF", "REPLACE", "INSERT"})) || (isWord(t, "USE") && wordAt(i + 1, {"INDEX", "KEY"}));
    return dialect == QueryDialect::SQLite && call && isWord(t, "REPLACE");
}

bool isSetOperator(const Token &t, QueryDialect dialect)
{
    return isOneOf(t, {"UNION", "INTERSECT", "EXCEPT"}) || (dialect == QueryDialect::Oracle && isWord(t, "MINUS"));
}

bool advancesSequence(const std::vector<Token> &tokens, size_t i)
{
    const Token &t = tokens[i];
    // "seq.NEXTVAL", nextval('seq'), also as a quoted name; NEXT VALUE FOR seq.
    if ((t.kind == Tok::Word || t.kind == Tok::Quoted)
        && (t.text.compare(QLatin1String("NEXTVAL"), Qt::CaseInsensitive) == 0
            || t.text.compare(QLatin1String("SETVAL"), Qt::CaseInsensitive) == 0))
        return true;
    return isWord(t, "NEXT") && i + 2 < tokens.size() && isWord(tokens[i + 1], "VALUE")
           && isWord(tokens[i + 2], "FOR");
}

} // namespace

QueryDialect queryDialectOf(const QString &dbmsName)
{
    const auto has = [&](const char *name) { return dbmsName.contains(QLatin1String(name), Qt::CaseInsensitive); };
    if (has("SQLite"))
        return QueryDialect::SQLite;
    if (has("SQL Server"))
        return QueryDialect::SqlServer;
    if (has("Oracle"))
        return QueryDialect::Oracle;
    if (has("MySQL") || has("MariaDB"))
        return QueryDialect::MySql;
    if (has("PostgreSQL"))
        return QueryDialect::PostgreSql;
    return QueryDialect::Unknown;
}

bool isSingleQuery(const QString &sql, QueryDialect dialect)
{
    if (dialect == QueryDialect::Unknown)
        return false;
    std::vector<Token> tokens;
    if (!ScreenReader(sql, dialect).read(tokens))
        return false;
    if (!tokens.empty() && tokens.back().kind == Tok::Symbol && tokens.back().text == u';')
        tokens.pop_back();
    if (tokens.empty() || !isOneOf(tokens.front(), {"SELECT", "WITH"}))
        return false;
    // SELECT stands at the start, after "(", after a set operator, or after
    // the common tables of a WITH that stands at the start or after "(".
    std::vector<bool> selectAfterCommonTables(tokens.size(), false);
    int openCases = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (isSymbolAt(tokens, i, u';') || advancesSequence(tokens, i))
            return false;
        if (t.kind != Tok::Word)
            continue;
        const bool opens = i == 0 || isSymbolAt(tokens, i - 1, u'(');
        if (isWord(t, "SELECT")) {
            const bool afterSetOperator = i > 0
                && (isSetOperator(tokens[i - 1], dialect)
                    || (i > 1 && isOneOf(tokens[i - 1], {"ALL", "DISTINCT"}) && isSetOperator(tokens[i - 2], dialect)));
            if (!opens && !afterSetOperator && !selectAfterCommonTables[i])
                return false;
        } else if (isWord(t, "WITH") && opens) {
            const size_t k = afterCommonTables(tokens, i + 1);
            if (k >= tokens.size() || !isWord(tokens[k], "SELECT"))
                return false;
            selectAfterCommonTables[k] = true;
        } else if (isWord(t, "CASE")) {
            ++openCases;
        } else if (isWord(t, "END") && openCases > 0) {
            --openCases;
        } else if (beginsOtherStatement(t, dialect) && !isQueryUseOfStatementWord(tokens, i, dialect, openCases)) {
            return false;
        }
    }
    return true;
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
