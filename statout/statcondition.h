#pragma once

// The condition language of the statistics definitions and the table lists
// of SQL texts.  A condition text is an expression line over numbered
// sub-conditions ("*" AND, "+" OR, "~" NOT, parentheses) followed by one
// sub-condition per line; line k is named by the k-th character of
// kSubConditionSymbols.

#include <QString>
#include <QStringList>

inline constexpr char kSubConditionSymbols[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr int kMaxSubConditions = 35;
// The longest SQL condition a condition text may expand to.
inline constexpr int kMaxConditionLength = 1 << 20;

// The condition text as one SQL condition; empty text gives an empty
// result.  Each placeholder is expanded once: a sub-condition line is put in
// as written.  A text of more than 35 sub-conditions, or one whose result
// would be longer than kMaxConditionLength, raises ado::Error naming its
// expression line.
QString ConditionToSQL(const QString &Text);

// Appends to Result the lines of SQL after the first line equal (upper case)
// to Keyword, each with CR LF, up to the next clause keyword line.
void GetSQLClause(const QString &Keyword, const QString &SQL, QString &Result);

// The dictionary tables named as identifiers in the SELECT and WHERE
// clauses of SQL, sorted without regard to case, each once (as first
// spelled), as comma text.  A quoted string left open raises ado::Error.
QString GetSQLTableNames(const QString &SQL);
// The same against a given list of table names (tests, benchmarks).
QString GetSQLTableNames(const QString &SQL, const QStringList &DictionaryTables);

// The lines of a text (CR LF, CR or LF end a line).
QStringList SplitTextLines(const QString &Text);
