#pragma once

// The value types of the data-access layer: exact decimals, field definitions,
// statement parameters and bookmarks.

#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <optional>

namespace ado {

// An exact decimal number, the value of a Numeric or Currency field: its
// digits are kept as text and never pass through a double, so
// "922337203685477.5807" and "999999999999999999.9999999999" stay as they
// are.  QVariant converts it to double, qlonglong, int and QString.
class Decimal
{
public:
    Decimal();   // zero
    // Decimal text: optional blanks and sign, digits with at most one '.',
    // an optional exponent ("1.5E-7").  Nothing for anything else.
    static std::optional<Decimal> fromText(QStringView text);
    // The shortest text that reads back as the double; nothing for NaN and
    // infinities.
    static std::optional<Decimal> fromDouble(double value);
    static Decimal fromInteger(qint64 value);

    // Fixed notation without exponent or trailing fraction zeros:
    // "-0.0001", "922337203685477.5807", "100000000000000000000".
    QString toString() const { return QString::fromLatin1(m_text); }
    const QByteArray &text() const { return m_text; }
    double toDouble() const;
    // The value when it is a whole number within 64 bits.
    std::optional<qint64> toInteger() const;
    // True when a double holds the value exactly as written.
    bool fitsDouble() const;
    int compare(const Decimal &other) const;
    bool operator==(const Decimal &other) const { return m_text == other.m_text; }
    bool operator<(const Decimal &other) const { return compare(other) < 0; }

    QVariant toVariant() const;

private:
    explicit Decimal(QByteArray canonical) : m_text(std::move(canonical)) {}
    QByteArray m_text;
};

// Field types of a recordset.  Values are held as QVariant:
//   FixedChar, String, Memo  -> QString
//   SmallInt                 -> int
//   Integer                  -> int, or qlonglong for a value wider than
//                               32 bits: the column holds 64 bits, as
//                               SQLite stores it
//   LargeInt                 -> qlonglong
//   Float                    -> double
//   Numeric, Currency        -> ado::Decimal
//   Boolean                  -> bool
//   DateTime                 -> QDateTime holding a wall-clock time without
//                               zone, as the original date-times did; it is
//                               labelled UTC so that no time-zone rules apply
//                               (see ado::dateTime).  A QDateTime given in any
//                               other spec is stored with its own wall-clock
//                               date and time.
//   Blob                     -> QByteArray
// NULL is an invalid QVariant, always kept apart from 0 and "".
enum class DataType {
    Unknown,
    FixedChar,
    String,
    Memo,
    SmallInt,
    Integer,
    LargeInt,
    Float,
    Numeric,
    Currency,
    Boolean,
    DateTime,
    Blob,
};

QString dataTypeName(DataType type);

// A date-time value as recordsets hold it (wall clock, labelled UTC).
QDateTime dateTime(const QDate &date, const QTime &time = QTime(0, 0));
bool isStringType(DataType type);
bool isNumericType(DataType type);   // SmallInt .. Currency

struct FieldDef
{
    QString name;
    DataType type = DataType::String;
    int size = 0;        // characters of a string, bytes of a blob, storage bytes of a number
    int precision = 0;   // digits of a number
    int scale = 0;       // digits after the point (Numeric, Currency)
    bool nullable = true;
    bool isKey = false;      // part of the base table's primary key
    bool readOnly = false;   // an expression, or a column without a base table
    QString baseTable;       // table the value comes from (empty for expressions)
    QString baseColumn;      // its column there

    bool operator==(const FieldDef &other) const = default;
};

// Parameters bound to a statement: positional ("?", in order) or named
// (":name"; the map's keys may be given with or without the colon).
class Params
{
public:
    Params() = default;
    Params(std::initializer_list<QVariant> values) : m_positional(values) {}
    Params(const QVariantList &values) : m_positional(values) {}
    Params(const QVariantMap &named);

    bool isEmpty() const { return m_positional.isEmpty() && m_named.isEmpty(); }
    bool isNamed() const { return !m_named.isEmpty(); }
    const QVariantList &positional() const { return m_positional; }
    // Named values keyed by name without the colon, in lower case.
    const QMap<QString, QVariant> &named() const { return m_named; }

private:
    QVariantList m_positional;
    QMap<QString, QVariant> m_named;
};

// Identifies a record of a recordset independently of sort and filter.
class Bookmark
{
public:
    Bookmark() = default;
    bool isValid() const { return m_row >= 0; }
    bool operator==(const Bookmark &other) const = default;

private:
    friend class Recordset;
    explicit Bookmark(qint64 row, const void *store) : m_row(row), m_store(store) {}
    qint64 m_row = -1;
    const void *m_store = nullptr;
};

enum class LocateOption {
    CaseInsensitive = 0x1,
    PartialKey = 0x2,   // a string field matches when it begins with the value
};
Q_DECLARE_FLAGS(LocateOptions, LocateOption)

enum class EditState { Inactive, Browse, Edit, Insert };

} // namespace ado

Q_DECLARE_OPERATORS_FOR_FLAGS(ado::LocateOptions)
Q_DECLARE_METATYPE(ado::Decimal)
