// Sends the statements of the statistics generation to the server in its
// dialect, or to an emulation.

#include "statout/statserver.h"

#include "ado/error.h"
#include "ado/types.h"
#include "dblib/qorconnect.h"

#include <QStringList>

namespace statserver {

namespace {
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
    const QString sql = IsSqlServer(connection)
        ? QStringLiteral("select @@SPID")
        : QStringLiteral("select SYS_CONTEXT('USERENV','SID') from dual");
    return connection.queryValue(Translate(connection, sql)).toUInt();
}

QString DropViewSQL(bool sqlServer, const QString &viewName)
{
    if (sqlServer)
        return QStringLiteral("if exists (select * from sysobjects where id = object_id(N'") + viewName
            + QStringLiteral("') and OBJECTPROPERTY(id, N'IsView') = 1)\r\nDROP VIEW ") + viewName;
    return QStringLiteral("begin execute immediate 'DROP VIEW ") + viewName
        + QStringLiteral("'; exception when others then null; end;");
}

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
    const std::optional<ado::Decimal> d = ado::Decimal::fromText(Value.trimmed());
    if (!d)
        return std::nullopt;
    const QString text = d->toString();
    // A minus sign right after another one would start a comment.
    return text.startsWith(QLatin1Char('-')) ? QLatin1Char('(') + text + QLatin1Char(')') : text;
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

// True when Before ends with "in (" (blanks allowed, any case): the value
// is the list of an IN predicate.
bool endsWithInList(const QString &before)
{
    qsizetype i = before.size();
    auto skipBlanks = [&] {
        while (i > 0 && before.at(i - 1).isSpace())
            --i;
    };
    skipBlanks();
    if (i == 0 || before.at(i - 1) != QLatin1Char('('))
        return false;
    --i;
    skipBlanks();
    if (i < 2 || before.mid(i - 2, 2).compare(QLatin1String("in"), Qt::CaseInsensitive) != 0)
        return false;
    i -= 2;
    return i == 0 || !(before.at(i - 1).isLetterOrNumber() || before.at(i - 1) == QLatin1Char('_'));
}

// The list of an IN predicate: items separated by commas.  An item written
// as a quoted text ('...' or "...") must be exactly that one text and stays
// it; any other item becomes a quoted text.  Either way each item is written
// anew with its quotes doubled, so nothing is quoted twice and no item can
// reach beyond its own quotes.
QString listItems(const QString &name, const QString &value, bool condition)
{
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
    for (;;) {
        skipBlanks(i);
        QString item;
        if (i < value.size() && (value.at(i) == QLatin1Char('\'') || value.at(i) == QLatin1Char('"'))) {
            const QChar quote = value.at(i++);
            bool closed = false;
            while (i < value.size() && !closed) {
                const QChar c = value.at(i++);
                if (c != quote)
                    item += c;
                else if (i < value.size() && value.at(i) == quote)
                    item += value.at(i++);   // a doubled quote inside the text
                else
                    closed = true;
            }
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
        items << QLatin1Char('\'') + doubled(item, true, condition) + QLatin1Char('\'');
        if (i >= value.size())
            return items.join(QLatin1Char(','));
        ++i;   // the comma
    }
}

QString written(Place place, const QString &before, const QString &name, const QString &value, ValuePlace where)
{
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
    if (endsWithInList(before))
        return listItems(name, value, condition);
    if (const std::optional<QString> number = CanonicalNumber(value))
        return *number;
    if (IsNameValue(value))
        return value.trimmed();
    throw ado::Error(QStringLiteral("页变量“%1”的值“%2”不是数值，也不是表名或字段名，不能用于统计语句"
                                    "（统计定义中不在引号内的值只能是数值或名称）。")
                         .arg(name, value));
}

} // namespace

QString SubstituteValues(const QString &Text, const NameFinder &Find, ValuePlace Where)
{
    QString out;
    out.reserve(Text.size());
    Place place = Place::Bare;
    const qsizetype n = Text.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return k < n ? Text.at(k) : QChar(); };
    while (i < n) {
        if (const std::optional<NameFound> found = Find(QStringView(Text).mid(i))) {
            out += found->value ? written(place, out, found->name, *found->value, Where) : QString();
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
            else if (c == QLatin1Char('"'))
                place = Place::DoubleQuoted;
            else if (c == QLatin1Char('-') && at(i) == QLatin1Char('-')) {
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
                if (at(i) == quote)
                    out += at(i++);   // a doubled quote inside the text
                else
                    place = Place::Bare;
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
                        Qt::CaseSensitivity Cs)
{
    if (Name.isEmpty() || !Text.contains(Name, Cs))
        return Text;
    return SubstituteValues(
        Text,
        [&](QStringView rest) -> std::optional<NameFound> {
            if (!rest.startsWith(Name, Cs))
                return std::nullopt;
            return NameFound{Name.size(), Name, Value};
        },
        Where);
}

} // namespace statserver
