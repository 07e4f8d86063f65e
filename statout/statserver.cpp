// Sends the statements of the statistics generation to the server in its
// dialect, or to an emulation.

#include "statout/statserver.h"

#include "ado/error.h"
#include "ado/types.h"
#include "dblib/qorconnect.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <memory>

namespace statserver {

namespace {
// When set, every dialect test, statement and query of this namespace goes through it. It is not
// owned; SetEmulation(nullptr) returns to the real connection, and the caller keeps the object
// alive while it is set.
Emulation *g_emulation = nullptr;
}

void SetEmulation(Emulation *emulation)
{
    g_emulation = emulation;
}

bool IsSqlServer(ado::Connection &connection)
{
    if (g_emulation)
        return g_emulation->isSqlServer(connection);
    return connection.dialect() == ado::Dialect::SqlServer;
}

QString Translate(ado::Connection &connection, const QString &sql)
{
    // Without an emulation the statement goes to the server unchanged. Execute, Query and
    // SessionId all pass through here.
    return g_emulation ? g_emulation->translate(connection, sql) : sql;
}

void Execute(ado::Connection &connection, const QString &sql)
{
    connection.execute(Translate(connection, sql));
}

ado::Recordset Query(ado::Connection &connection, const QString &sql)
{
    return connection.query(Translate(connection, sql));
}

quint32 SessionId(ado::Connection &connection)
{
    // The session number is read in the connection's dialect. A result that does not convert to an
    // unsigned number gives 0.
    const QString sql = IsSqlServer(connection)
        ? QStringLiteral("select @@SPID")
        : QStringLiteral("select SYS_CONTEXT('USERENV','SID') from dual");
    return connection.queryValue(Translate(connection, sql)).toUInt();
}

QString DropViewSQL(bool sqlServer, const QString &viewName)
{
    // Both forms tolerate a missing view: SQL Server tests for it first, and the Oracle block
    // swallows any error. viewName is inserted as it stands, without quotes.
    if (sqlServer)
        return QStringLiteral("if exists (select * from sysobjects where id = object_id(N'") + viewName
            + QStringLiteral("') and OBJECTPROPERTY(id, N'IsView') = 1)\r\nDROP VIEW ") + viewName;
    return QStringLiteral("begin execute immediate 'DROP VIEW ") + viewName
        + QStringLiteral("'; exception when others then null; end;");
}

// Every dot-separated part must be a regular name that does not start with a digit. For example,
// "t.f" passes, while "1e5" and "a+b" fail.
bool IsNameValue(const QString &Value)
{
    // A part beginning with a digit would read as a number (0x10, 1e5).
    for (const QString &part : Value.trimmed().split(QLatin1Char('.')))
        if (!dblib::QorIsRegularName(part) || part.at(0).isDigit())
            return false;
    return true;
}

std::optional<QString> CanonicalNumber(const QString &Value)
{
    // Parses the value as a decimal and writes its canonical text. Negative numbers are wrapped in
    // parentheses, so "x-" followed by the value -5 becomes "x-(-5)".
    const std::optional<ado::Decimal> d = ado::Decimal::fromText(Value.trimmed());
    if (!d)
        return std::nullopt;
    const QString text = d->toString();
    // A minus sign right after another one would start a comment.
    return text.startsWith(QLatin1Char('-')) ? QLatin1Char('(') + text + QLatin1Char(')') : text;
}

bool IsReservedName(const QString &Name)
{
    // The set is built once, on the first call; the lookup uses the trimmed, upper-cased name.
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *w :
             {"ALL", "AND", "ANY", "AS", "ASC", "BETWEEN", "BY", "CASE", "CAST", "CHECK", "COLLATE", "COLUMN",
              "CONSTRAINT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
              "CURRENT_USER", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "ESCAPE", "EXCEPT",
              "EXEC", "EXECUTE", "EXISTS", "FALSE", "FETCH", "FOR", "FROM", "FULL", "GLOB", "GRANT", "GROUP",
              "HAVING", "IN", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "LEFT", "LEVEL",
              "LIKE", "LIMIT", "MATCH", "MINUS", "NATURAL", "NOT", "NOTNULL", "NULL", "OF", "OFFSET", "ON", "OR",
              "ORDER", "OUTER", "PRIOR", "REGEXP", "RIGHT", "ROWNUM", "ROWID", "_ROWID_", "OID", "SELECT",
              "SESSION_USER", "SET", "SOME", "SYSDATE", "SYSTIMESTAMP", "SYSTEM_USER", "TABLE", "THEN", "TO",
              "TOP", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "USER", "USING", "VALUES", "WHEN", "WHERE",
              "WITH"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words.contains(Name.trimmed().toUpper());
}

NameCheck SchemaNames(ado::Connection &connection)
{
    // Upper-case names: the tables (with their names as the catalogue
    // spells them), and the columns of each table read.
    struct Catalogue
    {
        std::optional<QHash<QString, QString>> tables;
        QHash<QString, QSet<QString>> columns;
    };
    // The catalogue is shared through a shared_ptr by every copy of the returned check and is
    // filled lazily: the table list on first use, each table's columns on that table's first
    // lookup. The lambdas keep a raw pointer to the connection, so it must outlive the returned
    // NameCheck.
    auto catalogue = std::make_shared<Catalogue>();
    ado::Connection *db = &connection;
    auto tables = [=]() -> const QHash<QString, QString> & {
        if (!catalogue->tables) {
            catalogue->tables.emplace();
            for (const QString &t : db->tables())
                catalogue->tables->insert(t.toUpper(), t);
        }
        return *catalogue->tables;
    };
    auto columns = [=](const QString &table) -> const QSet<QString> & {
        auto it = catalogue->columns.find(table);
        if (it == catalogue->columns.end()) {
            QSet<QString> names;
            // The catalogue's own spelling of the table name is used to ask for its columns.
            for (const ado::FieldDef &f : db->columns(tables().value(table)))
                names.insert(f.name.toUpper());
            it = catalogue->columns.insert(table, names);
        }
        return it.value();
    };
    return [=](const QString &name) {
        const QStringList parts = name.trimmed().toUpper().split(QLatin1Char('.'));
        // "T.F" is accepted only when table T has a column F.
        if (parts.size() == 2)
            return tables().contains(parts[0]) && columns(parts[0]).contains(parts[1]);
        if (parts.size() != 1)
            return false;
        // A single name is accepted when it is a table or a column of any table. A miss reads the
        // columns of every table it has not yet read.
        if (tables().contains(parts[0]))
            return true;
        for (auto it = tables().cbegin(); it != tables().cend(); ++it)
            if (columns(it.key()).contains(parts[0]))
                return true;
        return false;
    };
}

namespace {

enum class Place { Bare, SingleQuoted, DoubleQuoted, LineComment, BlockComment };

QString doubled(QString value, bool singles, bool doubles)
{
    if (singles)
        value.replace(QLatin1Char('\''), QLatin1String("''"));
    if (doubles)
        value.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return value;
}

// Reads one quoted text ('...' or "...", a doubled quote standing for
// itself) from value at i; false when it is not closed.
bool readQuotedText(const QString &value, qsizetype &i, QString &text)
{
    // i must be at the opening quote. On return, i is past the closing quote, or at the end when
    // the text is not closed. For example, 'it''s' yields it's.
    const QChar quote = value.at(i++);
    while (i < value.size()) {
        const QChar c = value.at(i++);
        if (c != quote)
            text += c;
        else if (i < value.size() && value.at(i) == quote)
            text += value.at(i++);   // a doubled quote inside the text
        else
            return true;
    }
    return false;
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

// The text of a value that is one quoted text, blanks around it aside.
std::optional<QString> quotedTextValue(const QString &value)
{
    const QString v = value.trimmed();
    // The whole trimmed value must be one quoted text: for "'a' || 'b'", i stops after 'a' and the
    // value is refused.
    if (v.isEmpty() || !isQuote(v.at(0)))
        return std::nullopt;
    qsizetype i = 0;
    QString text;
    if (!readQuotedText(v, i, text) || i != v.size())
        return std::nullopt;
    return text;
}

// The list of an IN predicate: items separated by commas.  An item written
// as a quoted text ('...' or "...") must be exactly that one text and stays
// it; any other item becomes a quoted text.  Either way each item is written
// anew with its quotes doubled, so nothing is quoted twice and no item can
// reach beyond its own quotes.
QString listItems(const QString &name, const QString &value, bool condition)
{
    // Throws ado::Error naming the page variable and its value.
    auto refuse = [&] {
        throw ado::Error(QStringLiteral("页变量“%1”的值“%2”中有不完整的带引号的列表项"
                                        "（列表项之间用逗号分开，每项是一个带引号的文字或不带引号的值）。")
                             .arg(name, value));
    };
    auto skipBlanks = [&](qsizetype &i) {
        while (i < value.size() && value.at(i).isSpace())
            ++i;
    };
    QStringList items;
    qsizetype i = 0;
    // For example, the value  a, 'b,c' ,d  gives 'a','b,c','d'. An empty value gives the single
    // item ''. A trailing comma adds an empty item. Text after a closing quote other than a comma
    // is refused.
    for (;;) {
        skipBlanks(i);
        QString item;
        if (i < value.size() && isQuote(value.at(i))) {
            const bool closed = readQuotedText(value, i, item);
            skipBlanks(i);
            if (!closed || (i < value.size() && value.at(i) != QLatin1Char(',')))
                refuse();
        } else {
            qsizetype end = value.indexOf(QLatin1Char(','), i);
            if (end < 0)
                end = value.size();
            item = value.mid(i, end - i).trimmed();
            i = end;
        }
        // Single quotes are always doubled. In condition text the double quotes are doubled too.
        items << QLatin1Char('\'') + doubled(item, true, condition) + QLatin1Char('\'');
        if (i >= value.size())
            return items.join(QLatin1Char(','));
        ++i;   // the comma
    }
}

// What may stand where a variable stands outside quotes and comments.
enum class Slot { Name, Value, ListItem, AfterIs };

// The slot at the end of Before, a statement text outside quotes and
// comments there: an item of an IN list right after its "(" or a comma of
// the list; a value after an operator, LIKE, BETWEEN or the AND of a
// BETWEEN; NULL or a value after IS or IS NOT; a name anywhere else.
Slot slotAfter(const QString &before)
{
    struct Level
    {
        bool inList = false;
        bool between = false;
    };
    // There is one level per open parenthesis; an unmatched ')' never removes the outermost level.
    // Each level records whether its parenthesis followed IN and whether a BETWEEN there still
    // waits for its AND.
    std::vector<Level> levels(1);
    enum class Last { None, Word, Literal, Operator, Open, Comma, Other };
    Last last = Last::None;
    QString word;
    QString previousWord;   // the word right before word, when nothing came between
    bool betweenAnd = false;
    const qsizetype n = before.size();
    auto at = [&](qsizetype k) { return k < n ? before.at(k) : QChar(); };
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    for (qsizetype i = 0; i < n;) {
        const QChar c = before.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')) {
            while (i < n && before.at(i) != QLatin1Char('\r') && before.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = before.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (isQuote(c)) {
            QString text;
            readQuotedText(before, i, text);
            last = Last::Literal;
        } else if (isWordChar(c)) {
            const qsizetype start = i;
            // A token that starts with a digit keeps its dots, so "1.5" is one literal rather than
            // two.
            while (i < n && (isWordChar(before.at(i)) || (before.at(start).isDigit() && before.at(i) == u'.')))
                ++i;
            previousWord = last == Last::Word ? word : QString();
            word = before.mid(start, i - start).toUpper();
            last = c.isDigit() ? Last::Literal : Last::Word;
            betweenAnd = false;
            // The first AND after BETWEEN on the same level is the bound's AND. For example, "x
            // BETWEEN 1 AND" gives Value, while a later AND of the condition gives Name.
            if (word == QLatin1String("BETWEEN")) {
                levels.back().between = true;
            } else if (word == QLatin1String("AND") && levels.back().between) {
                levels.back().between = false;
                betweenAnd = true;
            }
        } else {
            ++i;
            if (c == QLatin1Char('(')) {
                levels.push_back({last == Last::Word && word == QLatin1String("IN"), false});
                last = Last::Open;
            } else if (c == QLatin1Char(')')) {
                if (levels.size() > 1)
                    levels.pop_back();
                last = Last::Other;
            } else if (c == QLatin1Char(',')) {
                last = Last::Comma;
            } else if (QStringView(u"<>=!^|+-*/%").contains(c)) {
                last = Last::Operator;
            } else {
                last = Last::Other;
            }
        }
    }
    // For example, "where a in (" gives ListItem, "where a is not" gives AfterIs, "where a >="
    // gives Value and "select " gives Name.
    if ((last == Last::Open || last == Last::Comma) && levels.back().inList)
        return Slot::ListItem;
    if (last == Last::Word
        && (word == QLatin1String("IS") || (word == QLatin1String("NOT") && previousWord == QLatin1String("IS"))))
        return Slot::AfterIs;
    if (last == Last::Operator
        || (last == Last::Word && (word == QLatin1String("LIKE") || word == QLatin1String("BETWEEN") || betweenAnd)))
        return Slot::Value;
    return Slot::Name;
}

// Skips blanks and comments of a statement text from i on.
qsizetype skipBlanksAndComments(QStringView text, qsizetype i)
{
    // An unclosed block comment runs to the end of the text.
    const qsizetype n = text.size();
    while (i < n) {
        if (text.at(i).isSpace()) {
            ++i;
        } else if (text.mid(i).startsWith(u"--")) {
            while (i < n && text.at(i) != QLatin1Char('\r') && text.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (text.mid(i).startsWith(u"/*")) {
            const qsizetype end = text.indexOf(u"*/", i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// True when After, the statement text right after a variable, compares it
// with a name ("= A0104", "<> t.f", "like [x]"): the variable is then the
// value of the comparison, whatever stands before it.
bool comparedWithName(QStringView after)
{
    const qsizetype n = after.size();
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    auto wordAt = [&](qsizetype i, QStringView w) {
        return after.mid(i).startsWith(w, Qt::CaseInsensitive) && (i + w.size() >= n || !isWordChar(after.at(i + w.size())));
    };
    qsizetype i = skipBlanksAndComments(after, 0);
    // NOT is accepted only when LIKE follows it.
    if (wordAt(i, u"not")) {
        i = skipBlanksAndComments(after, i + 3);
        if (!wordAt(i, u"like"))
            return false;
    }
    if (wordAt(i, u"like")) {
        i += 4;
    } else {
        // Two-character operators are tried first, so "<=" is never read as "<".
        static const char16_t *const operators[] = {u"<>", u"!=", u"<=", u">=", u"==", u"=", u"<", u">"};
        const auto op = std::find_if(std::begin(operators), std::end(operators),
                                     [&](const char16_t *o) { return after.mid(i).startsWith(QStringView(o)); });
        if (op == std::end(operators))
            return false;
        i += QStringView(*op).size();
    }
    i = skipBlanksAndComments(after, i);
    if (i >= n)
        return false;
    const QChar c = after.at(i);
    // For example, "= A0104" gives true, while "= 5" (a digit) and "= NULL" (a reserved word) give
    // false. A "[" counts as the start of a name.
    if (c == QLatin1Char('['))
        return true;
    if (!c.isLetter() && c != QLatin1Char('_'))
        return false;
    qsizetype end = i;
    while (end < n && (isWordChar(after.at(end)) || after.at(end) == QLatin1Char('.')))
        ++end;
    const QString word = after.mid(i, end - i).toString();
    // Only the part before the first dot is checked against the reserved words.
    return !IsReservedName(word.section(QLatin1Char('.'), 0, 0));
}

QString writtenValue(const QString &name, const QString &value, bool condition)
{
    // A number is tried first, then one quoted text. A bare word such as abc in a value slot is
    // refused, while 'abc' is accepted.
    if (const std::optional<QString> number = CanonicalNumber(value))
        return *number;
    if (const std::optional<QString> text = quotedTextValue(value))
        return QLatin1Char('\'') + doubled(*text, true, condition) + QLatin1Char('\'');
    throw ado::Error(QStringLiteral("页变量“%1”的值“%2”用在取值的位置（比较或运算符号之后），"
                                    "只能是数值或带引号的文字，不能是名称或表达式。")
                         .arg(name, value));
}

QString writtenName(const QString &name, const QString &value, const NameCheck &names)
{
    // Numbers pass. A dotted name passes only when none of its parts is reserved and the NameCheck
    // accepts it, so an empty NameCheck accepts no name at all.
    if (const std::optional<QString> number = CanonicalNumber(value))
        return *number;
    const QString v = value.trimmed();
    if (IsNameValue(v)) {
        for (const QString &part : v.split(QLatin1Char('.')))
            if (IsReservedName(part))
                throw ado::Error(QStringLiteral("页变量“%1”的值“%2”是SQL的关键字或行标识，不能用作表名或字段名。")
                                     .arg(name, value));
        if (names && names(v))
            return v;
    }
    throw ado::Error(QStringLiteral("页变量“%1”的值“%2”不是数值，也不是本库中的表名或字段名，不能用于统计语句"
                                    "（统计定义中不在引号内、也不在比较符号之后的值只能是数值或名称）。")
                         .arg(name, value));
}

// After IS or IS NOT: NULL, a number or one quoted text.
QString writtenAfterIs(const QString &name, const QString &value, bool condition)
{
    // NULL is matched without regard to case and always written as "NULL".
    if (value.trimmed().compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("NULL");
    if (CanonicalNumber(value) || quotedTextValue(value))
        return writtenValue(name, value, condition);
    throw ado::Error(QStringLiteral("页变量“%1”的值“%2”用在IS之后，只能是NULL、数值或带引号的文字。").arg(name, value));
}

QString written(Place place, const QString &before, QStringView after, const QString &name, const QString &value,
                ValuePlace where, const NameCheck &names)
{
    // Inside quotes the value is doubled so it cannot close the quote. Inside comments every
    // character except letters, digits, '.' and '_' becomes a blank, so the value can neither
    // close a block comment nor end a line comment.
    const bool condition = where == ValuePlace::ConditionText;
    switch (place) {
    case Place::SingleQuoted:
        return doubled(value, true, condition);
    case Place::DoubleQuoted:
        return doubled(value, condition, true);
    case Place::LineComment:
    case Place::BlockComment: {
        QString text = value;
        for (QChar &c : text)
            if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_'))
                c = QLatin1Char(' ');
        return text;
    }
    case Place::Bare:
        break;
    }
    // before is the output built so far, earlier substitutions included. A Name slot followed by a
    // comparison with a name is taken as a value, as in "where @x = A0104".
    switch (slotAfter(before)) {
    case Slot::ListItem:
        return listItems(name, value, condition);
    case Slot::Value:
        return writtenValue(name, value, condition);
    case Slot::AfterIs:
        return writtenAfterIs(name, value, condition);
    case Slot::Name:
        break;
    }
    if (comparedWithName(after))
        return writtenValue(name, value, condition);
    return writtenName(name, value, names);
}

// A text in double quotes ("...", doubled quotes inside) written as the
// same text in single quotes.
QString asSingleQuoted(const QString &doubleQuoted)
{
    // Strips the outer quotes, undoubles the doubled double quotes and doubles single quotes. For
    // example, "a""b'" becomes 'a"b'''.
    QString text = doubleQuoted.mid(1, doubleQuoted.size() - 2);
    text.replace(QLatin1String("\"\""), QLatin1String("\""));
    return QLatin1Char('\'') + doubled(text, true, false) + QLatin1Char('\'');
}

} // namespace

QString SubstituteValues(const QString &Text, const NameFinder &Find, ValuePlace Where, const NameCheck &Names)
{
    QString out;
    out.reserve(Text.size());
    Place place = Place::Bare;
    const qsizetype n = Text.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return k < n ? Text.at(k) : QChar(); };
    // A statement's double quotes hold a name for SQLite and Oracle: a text
    // in double quotes that takes a value becomes a quoted text, so that the
    // value is a value there too.
    qsizetype doubleQuoteStart = -1;
    bool valueInDoubleQuotes = false;
    while (i < n) {
        // Find is asked at every position, inside quotes and comments as well. A found name
        // without a value is removed from the output.
        if (const std::optional<NameFound> found = Find(QStringView(Text).mid(i))) {
            const QStringView after = QStringView(Text).mid(i + found->length);
            out += found->value ? written(place, out, after, found->name, *found->value, Where, Names) : QString();
            valueInDoubleQuotes |= place == Place::DoubleQuoted && found->value.has_value();
            i += found->length;
            continue;
        }
        const QChar c = Text.at(i);
        out += c;
        ++i;
        switch (place) {
        case Place::Bare:
            if (c == QLatin1Char('\''))
                place = Place::SingleQuoted;
            else if (c == QLatin1Char('"')) {
                place = Place::DoubleQuoted;
                // Remembers where the double-quoted text begins in the output, so that the text
                // can be rewritten as a single-quoted text when it closes.
                doubleQuoteStart = out.size() - 1;
                valueInDoubleQuotes = false;
            }
            else if (c == QLatin1Char('-') && at(i) == QLatin1Char('-')) {
                // Both characters of the opener are copied, so the second '-' or '*' is not read
                // again as a new start.
                out += at(i++);
                place = Place::LineComment;
            } else if (c == QLatin1Char('/') && at(i) == QLatin1Char('*')) {
                out += at(i++);
                place = Place::BlockComment;
            }
            break;
        case Place::SingleQuoted:
        case Place::DoubleQuoted: {
            const QChar quote = place == Place::SingleQuoted ? QLatin1Char('\'') : QLatin1Char('"');
            if (c == quote) {
                if (at(i) == quote) {
                    out += at(i++);   // a doubled quote inside the text
                } else {
                    // In a statement, a double-quoted text that took a value becomes a
                    // single-quoted one. For example, "x_@v" with v set to ab becomes 'x_ab'. The
                    // value's double quotes were doubled on the way in, which asSingleQuoted
                    // undoes here.
                    if (place == Place::DoubleQuoted && valueInDoubleQuotes && Where == ValuePlace::Statement)
                        out = out.left(doubleQuoteStart) + asSingleQuoted(out.mid(doubleQuoteStart));
                    place = Place::Bare;
                }
            }
            break;
        }
        case Place::LineComment:
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                place = Place::Bare;
            break;
        case Place::BlockComment:
            if (c == QLatin1Char('*') && at(i) == QLatin1Char('/')) {
                out += at(i++);
                place = Place::Bare;
            }
            break;
        }
    }
    return out;
}

QString SubstituteValue(const QString &Text, const QString &Name, const QString &Value, ValuePlace Where,
                        Qt::CaseSensitivity Cs, const NameCheck &Names)
{
    // Returns Text unchanged when Name is empty or does not occur; Cs governs both this test and
    // the matching below.
    if (Name.isEmpty() || !Text.contains(Name, Cs))
        return Text;
    return SubstituteValues(
        Text,
        [&](QStringView rest) -> std::optional<NameFound> {
            // Every occurrence takes the same Value and consumes exactly the name's length.
            if (!rest.startsWith(Name, Cs))
                return std::nullopt;
            return NameFound{Name.size(), Name, Value};
        },
        Where, Names);
}

} // namespace statserver
