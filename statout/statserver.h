#pragma once

// The statements of the statistics generation go to the server through
// here.  The dialect follows the connection's provider ("SQLOLEDB.1" is SQL
// Server, anything else Oracle).  An emulation may stand in for the server
// (the test server on SQLite): it names the dialect and turns each server
// statement into what the stand-in runs.

#include "ado/connection.h"
#include "ado/recordset.h"

#include <QString>

#include <functional>
#include <optional>

namespace statserver {

class Emulation
{
public:
    virtual ~Emulation() = default;
    virtual bool isSqlServer(ado::Connection &connection) = 0;
    // The statement the stand-in runs for a server statement.
    virtual QString translate(ado::Connection &connection, const QString &sql) = 0;
};

// Installs an emulation (none restores the real servers); not owned.
void SetEmulation(Emulation *emulation);

bool IsSqlServer(ado::Connection &connection);
QString Translate(ado::Connection &connection, const QString &sql);
void Execute(ado::Connection &connection, const QString &sql);
ado::Recordset Query(ado::Connection &connection, const QString &sql);

// The id of the connection's database session (@@SPID, the Oracle SID).
quint32 SessionId(ado::Connection &connection);

// The statement that drops a view when it exists.
QString DropViewSQL(bool sqlServer, const QString &viewName);

// Whether a plain or dotted name is a table or a column (table.column) of
// the database the statements run on.
using NameCheck = std::function<bool(const QString &name)>;

// The check against the connection's catalogue, read on first use and kept
// by the check.
NameCheck SchemaNames(ado::Connection &connection);

// Where a name stands in a statement text decides what its value may be
// and how it is written, so that a value can never change what the
// statement does nor widen what it counts:
// - inside a quoted string ('...' or "..."): text, its quotes doubled; in a
//   statement (not a condition text) a string in double quotes that takes a
//   value is written in single quotes, since SQLite and Oracle read "..."
//   as a name;
// - as an item of the list of "in ( ... )", wherever in the list: items
//   separated by commas, each written as a quoted string literal with its
//   quotes doubled; an item that is already one quoted text ('11' or "11")
//   gives that text, an item that begins with a quote but is not one
//   complete quoted text raises;
// - where a value goes (after a comparison, arithmetic or concatenation
//   operator, LIKE, BETWEEN and its AND): a number, written in canonical
//   form ("040" -> 40, "1.50" -> 1.5, "-2" -> (-2)), or one quoted text
//   ('a' or "a"), written as a string literal; a name there is refused;
// - after IS or IS NOT: NULL, a number or one quoted text;
// - compared with a name ("V = A0104"): a value, as after an operator;
// - anywhere else, where a name goes: a number, or a table or field name,
//   plain or dotted (IsNameValue), that Names finds in the database, written
//   as it is; keywords, TRUE, FALSE, NULL and the row ids are never names;
// - inside a comment: only its letters, digits, "." and "_".
// A value that cannot stand where it stands raises ado::Error naming the
// variable.  Condition texts of the definitions have their double quotes
// turned into single quotes later, so there (ConditionText) both kinds of
// quote in a value are doubled.
enum class ValuePlace { Statement, ConditionText };

// A name found at the start of a text: how long it is there, the name for
// messages and its value (none: the name is simply removed).
struct NameFound
{
    qsizetype length = 0;
    QString name;
    std::optional<QString> value;
};
using NameFinder = std::function<std::optional<NameFound>(QStringView rest)>;

// One pass over Text: wherever Find finds a name, its value is written as
// its place asks; values written are not searched again.  Without Names no
// value is taken as a name.
QString SubstituteValues(const QString &Text, const NameFinder &Find, ValuePlace Where,
                         const NameCheck &Names = {});

// Text with every occurrence of Name (compared with Cs) replaced by Value
// as written for its place.
QString SubstituteValue(const QString &Text, const QString &Name, const QString &Value, ValuePlace Place,
                        Qt::CaseSensitivity Cs = Qt::CaseSensitive, const NameCheck &Names = {});

// True when a name (any letter case) is an SQL keyword, TRUE, FALSE, NULL
// or a row id (rowid, oid, rownum, ...): never a table or field name.
bool IsReservedName(const QString &Name);

// True when the value, blanks around it aside, is a plain or dotted name:
// parts of letters of any script, digits and "_", none beginning with a
// digit.
bool IsNameValue(const QString &Value);

// The value as a canonical number, or nothing when it is not a number.
std::optional<QString> CanonicalNumber(const QString &Value);

} // namespace statserver
