// Field types from declared column types and from values; value conversions.

#include "ado/private.h"
#include "text/delphinum.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace ado {

// A value outside the listed enumerators falls through the switch and yields an empty string.
QString dataTypeName(DataType type)
{
    switch (type) {
    case DataType::Unknown: return QStringLiteral("unknown");
    case DataType::FixedChar: return QStringLiteral("fixed string");
    case DataType::String: return QStringLiteral("string");
    case DataType::Memo: return QStringLiteral("memo");
    case DataType::SmallInt: return QStringLiteral("smallint");
    case DataType::Integer: return QStringLiteral("integer");
    case DataType::LargeInt: return QStringLiteral("large integer");
    case DataType::Float: return QStringLiteral("float");
    case DataType::Numeric: return QStringLiteral("numeric");
    case DataType::Currency: return QStringLiteral("currency");
    case DataType::Boolean: return QStringLiteral("Boolean");
    case DataType::DateTime: return QStringLiteral("date-time");
    case DataType::Blob: return QStringLiteral("BLOB");
    }
    return {};
}

bool isStringType(DataType type)
{
    return type == DataType::FixedChar || type == DataType::String || type == DataType::Memo;
}

bool isNumericType(DataType type)
{
    switch (type) {
    case DataType::SmallInt: case DataType::Integer: case DataType::LargeInt:
    case DataType::Float: case DataType::Numeric: case DataType::Currency:
        return true;
    default:
        return false;
    }
}

// One leading ':' or '@' is dropped and the rest lower-cased, so ":Id" and "@ID" are both stored
// under "id".
Params::Params(const QVariantMap &named)
{
    for (auto it = named.constBegin(); it != named.constEnd(); ++it) {
        QString key = it.key();
        if (key.startsWith(QLatin1Char(':')) || key.startsWith(QLatin1Char('@')))
            key.remove(0, 1);
        m_named.insert(key.toLower(), it.value());
    }
}

Error::Error(const QString &message, const QString &sql)
    : std::runtime_error(message.toStdString()), m_message(message), m_sql(sql)
{
}

QDateTime dateTime(const QDate &date, const QTime &time)
{
    // The conversions below build their date-times through this, always labelled UTC.
    return QDateTime(date, time, Qt::UTC);
}

namespace detail {

FieldDef fieldFromDeclaredType(const QString &name, const QString &declaredType)
{
    FieldDef f;
    f.name = name;
    // The pattern splits a declaration into a base name, which may contain spaces as in "long
    // varchar", and up to two numbers in parentheses: "DECIMAL(10, 2)" gives base "decimal", a =
    // 10, b = 2. An unmatched text such as "nvarchar(max)" is used whole and lower-cased, with a
    // and b at -1.
    static const QRegularExpression re(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_ ]*?)\\s*(\\(\\s*(\\d+)\\s*(,\\s*(\\d+)\\s*)?\\))?\\s*$"));
    const auto m = re.match(declaredType);
    const QString base = m.hasMatch() ? m.captured(1).toLower() : declaredType.trimmed().toLower();
    const int a = m.captured(3).isEmpty() ? -1 : m.captured(3).toInt();
    const int b = m.captured(5).isEmpty() ? -1 : m.captured(5).toInt();
    auto has = [&](const char *word) { return base.contains(QLatin1String(word)); };

    // Order matters because later tests match substrings: exact fixed-char names come before memo,
    // memo before any other name containing "char" (so "ntext" is Memo and "varchar(40)" a String
    // of 40), and the smallint and bigint names come before the catch-all "int".
    if (base.isEmpty()) {
        f.type = DataType::Unknown;
    } else if (base == QLatin1String("char") || base == QLatin1String("character") || base == QLatin1String("nchar")
               || base == QLatin1String("national character")) {
        f.type = DataType::FixedChar;
        // A fixed string without a length, or with length 0, is one character wide.
        f.size = a > 0 ? a : 1;
    } else if (has("memo") || has("text") || has("clob") || base == QLatin1String("longchar")
               || base == QLatin1String("long varchar") || base == QLatin1String("note")) {
        f.type = DataType::Memo;
        f.size = std::numeric_limits<int>::max();
    } else if (has("char") || has("string")) {
        f.type = DataType::String;
        // A variable string without a usable length defaults to 255, so "nvarchar(max)", which the
        // pattern does not match, becomes String 255.
        f.size = a > 0 ? a : 255;
    } else if (base == QLatin1String("smallint") || base == QLatin1String("tinyint") || base == QLatin1String("short")
               || base == QLatin1String("int2") || base == QLatin1String("byte")) {
        f.type = DataType::SmallInt;
        f.size = 2;
        f.precision = 5;
    } else if (base == QLatin1String("bigint") || base == QLatin1String("int8") || base == QLatin1String("long long")) {
        f.type = DataType::LargeInt;
        f.size = 8;
        f.precision = 19;
    } else if (has("int") || base == QLatin1String("long") || base == QLatin1String("counter")
               || base == QLatin1String("autoincrement")) {
        f.type = DataType::Integer;
        f.size = 4;
        f.precision = 10;
    } else if (has("money") || has("currency")) {
        f.type = DataType::Currency;
        f.size = 8;
        f.precision = 19;
        f.scale = 4;
    } else if (has("numeric") || has("decimal") || base == QLatin1String("number")) {
        f.type = DataType::Numeric;
        // "numeric(10)" keeps precision 10 and scale 0, because b stays -1 when no second number
        // is given.
        f.precision = a > 0 ? a : 18;
        f.scale = b >= 0 ? b : 0;
        f.size = 19;
    } else if (has("float") || has("double") || has("real") || base == QLatin1String("single")) {
        f.type = DataType::Float;
        f.size = 8;
        f.precision = 15;
    } else if (base == QLatin1String("bit") || has("bool") || base == QLatin1String("yesno")
               || base == QLatin1String("logical")) {
        f.type = DataType::Boolean;
        f.size = 2;
    } else if (has("date") || has("time")) {
        f.type = DataType::DateTime;
        f.size = 8;
    } else if (has("blob") || has("binary") || base == QLatin1String("image") || base == QLatin1String("longbinary")
               || base == QLatin1String("general") || base == QLatin1String("oleobject")) {
        f.type = DataType::Blob;
        // A binary type declared with a length keeps it, so "varbinary(16)" has size 16.
        f.size = a > 0 ? a : std::numeric_limits<int>::max();
    } else {
        // fieldsFromTableInfo turns this Unknown into String 255.
        f.type = DataType::Unknown;
    }
    return f;
}

void inferTypeFromValues(FieldDef &field, const Values &values, int column, int columnCount, qint64 rows)
{
    // values holds rows back to back, columnCount cells each, so row r of this column is at r *
    // columnCount + column; nulls are skipped and decide nothing.
    bool anyInt = false, anyDouble = false, anyText = false, anyBlob = false, big = false;
    int maxLen = 0;
    for (qint64 r = 0; r < rows; ++r) {
        const QVariant &v = values.at(r * columnCount + column);
        switch (v.typeId()) {
        case QMetaType::UnknownType:
            break;
        case QMetaType::LongLong: {
            anyInt = true;
            const qlonglong x = v.toLongLong();
            // One int64 outside the 32-bit range makes the whole column LargeInt, so 3000000000
            // sets big.
            if (x > std::numeric_limits<int>::max() || x < std::numeric_limits<int>::min())
                big = true;
            break;
        }
        case QMetaType::Int: case QMetaType::Bool:
            anyInt = true;
            break;
        case QMetaType::Double:
            anyDouble = true;
            break;
        case QMetaType::QByteArray:
            anyBlob = true;
            break;
        default:
            anyText = true;
            // Only text values count toward maxLen, in UTF-16 units; numbers and blobs never raise
            // it.
            maxLen = std::max(maxLen, int(v.toString().size()));
            break;
        }
    }
    // A column is Blob only when every non-null value is a byte array. Any text, or a blob mixed
    // with other kinds, makes a string column, which becomes Memo once a text exceeds 255 units.
    // Double wins over integer, and a column of only nulls, or with no rows, becomes String 255.
    if (anyBlob && !anyText && !anyInt && !anyDouble) {
        field.type = DataType::Blob;
        field.size = std::numeric_limits<int>::max();
    } else if (anyText || anyBlob) {
        field.type = maxLen > 255 ? DataType::Memo : DataType::String;
        field.size = maxLen > 255 ? std::numeric_limits<int>::max() : 255;
    } else if (anyDouble) {
        field.type = DataType::Float;
        field.size = 8;
        field.precision = 15;
    } else if (anyInt) {
        field.type = big ? DataType::LargeInt : DataType::Integer;
        field.size = big ? 8 : 4;
        field.precision = big ? 19 : 10;
    } else {
        field.type = DataType::String;
        field.size = 255;
    }
}

QString dateTimeText(const QDateTime &value)
{
    const QTime t = value.time();
    // Milliseconds are written only when non-zero, so whole seconds give the shorter pattern
    // without a fraction.
    if (t.msec() != 0)
        return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// Reads exactly n digits and moves p past them; on short or non-digit input it returns -1, with p
// left at the failing character.
int digits(const QChar *&p, const QChar *end, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (p >= end || !p->isDigit())
            return -1;
        v = v * 10 + p->digitValue();
    }
    return v;
}

} // namespace

QDateTime parseDateTime(const QString &text, bool *ok)
{
    *ok = false;
    // The strict form is tried first and falling out of it leads to the looser formats below. A
    // fully consumed text whose date or time is invalid returns a null value at once, with ok
    // false.
    const QString s = text.trimmed();
    const QChar *p = s.constData();
    const QChar *end = p + s.size();
    // yyyy-MM-dd[( |T)HH:mm[:ss[.fff]]][Z], also with '/' between date parts.
    const int y = digits(p, end, 4);
    // The year must be followed by '-' or '/', and the same separator must separate month and day,
    // so mixed separators leave the strict form.
    if (y >= 0 && p < end && (*p == u'-' || *p == u'/')) {
        const QChar sep = *p++;
        const int mo = digits(p, end, 2);
        if (mo >= 0 && p < end && *p == sep) {
            ++p;
            const int d = digits(p, end, 2);
            int h = 0, mi = 0, se = 0, ms = 0;
            bool good = d >= 0;
            // A time needs hours and minutes; seconds and their fraction are optional.
            if (good && p < end && (*p == u'T' || *p == u' ')) {
                ++p;
                h = digits(p, end, 2);
                good = h >= 0 && p < end && *p == u':';
                if (good) {
                    ++p;
                    mi = digits(p, end, 2);
                    good = mi >= 0;
                }
                if (good && p < end && *p == u':') {
                    ++p;
                    se = digits(p, end, 2);
                    good = se >= 0;
                    if (good && p < end && *p == u'.') {
                        ++p;
                        // Fraction digits are weighted 100, 10, 1 and then 0, so ".2345" gives 234
                        // ms; digits past the third are consumed but add nothing.
                        int scale = 100;
                        while (p < end && p->isDigit()) {
                            ms += p->digitValue() * scale;
                            scale /= 10;
                            ++p;
                        }
                    }
                }
            }
            if (good && p < end && *p == u'Z')
                ++p;
            if (good && p == end) {
                const QDate date(y, mo, d);
                const QTime time(h, mi, se, ms);
                if (date.isValid() && time.isValid()) {
                    *ok = true;
                    return dateTime(date, time);
                }
                return {};
            }
        }
    }
    // Less regular forms.
    static const char *formats[] = {"yyyy/M/d H:mm:ss", "yyyy/M/d", "yyyy-M-d H:mm:ss", "yyyy-M-d"};
    // The looser formats allow one-digit month, day and hour. A format with a blank splits both
    // format and text at their first blank and parses date and time separately, and a text without
    // a blank skips such formats.
    for (const char *format : formats) {
        const QString fmt = QLatin1String(format);
        const int blank = fmt.indexOf(QLatin1Char(' '));
        if (blank < 0) {
            const QDate d = QDate::fromString(s, fmt);
            if (d.isValid()) {
                *ok = true;
                return dateTime(d);
            }
        } else {
            const int sBlank = s.indexOf(QLatin1Char(' '));
            if (sBlank < 0)
                continue;
            const QDate d = QDate::fromString(s.left(sBlank), fmt.left(blank));
            const QTime t = QTime::fromString(s.mid(sBlank + 1), fmt.mid(blank + 1));
            if (d.isValid() && t.isValid()) {
                *ok = true;
                return dateTime(d, t);
            }
        }
    }
    // A bare time is placed on a fixed base date.
    const QTime t = QTime::fromString(s, QStringLiteral("HH:mm:ss"));
    if (t.isValid()) {
        *ok = true;
        return dateTime(QDate(1899, 12, 30), t);
    }
    return {};
}

QVariant convertToType(const QVariant &value, DataType type, bool *ok)
{
    bool good = true;
    QVariant result;
    // Null or invalid input always converts successfully, to a null QVariant; on any failure ok is
    // false and the result is null, never a partial value.
    if (!value.isValid() || value.isNull()) {
        if (ok) *ok = true;
        return {};
    }
    const int id = value.typeId();
    // A Decimal headed for a type that is neither decimal nor string is reduced to an integer when
    // toInteger yields one, otherwise to a double, and then converted again by the rules below.
    if (isDecimal(value) && type != DataType::Numeric && type != DataType::Currency && !isStringType(type)) {
        const Decimal d = value.value<Decimal>();
        const std::optional<qint64> whole = d.toInteger();
        return convertToType(whole ? QVariant(qlonglong(*whole)) : QVariant(d.toDouble()), type, ok);
    }
    switch (type) {
    case DataType::FixedChar: case DataType::String: case DataType::Memo:
        if (id == QMetaType::QDateTime)
            result = dateTimeText(value.toDateTime());
        else if (id == QMetaType::Double)
            result = text::floatToStr(value.toDouble());
        else
            result = value.toString();
        break;
    case DataType::SmallInt: {
        if (id == QMetaType::Double) {
            const double d = value.toDouble();
            // Converted only when it fits: out of range a conversion is undefined.
            good = std::isfinite(d) && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max();
            // llround rounds half away from zero, so 2.5 gives 3.
            if (good)
                result = int(std::llround(d));
        } else if (id == QMetaType::QString) {
            const QString s = value.toString().trimmed();
            // Text that is not an integer may still be a whole-valued number such as "1e3", which
            // gives 1000, while "1.5" fails.
            int x = s.toInt(&good);
            if (!good) {
                const double d = s.toDouble(&good);
                good = good && d == std::floor(d) && std::abs(d) < 2147483648.0;
                x = good ? int(d) : 0;
            }
            result = x;
        } else {
            const qlonglong x = value.toLongLong(&good);
            good = good && x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max();
            result = int(x);
        }
        break;
    }
    case DataType::Integer:
    case DataType::LargeInt: {
        // An integer column holds 64 bits, as SQLite stores it; an Integer
        // value within 32 bits is an int and a wider one a qlonglong, as the
        // backends read them.
        qlonglong x = 0;
        if (id == QMetaType::Double) {
            const double d = value.toDouble();
            // 9.2e18 lies just under the int64 limit of about 9.22e18, so llround cannot overflow.
            good = std::isfinite(d) && std::abs(d) < 9.2e18;
            if (good)
                x = std::llround(d);
        } else if (id == QMetaType::QString) {
            const QString s = value.toString().trimmed();
            x = s.toLongLong(&good);
            // Only Integer retries text as a whole-valued double; for LargeInt such text fails.
            if (!good && type == DataType::Integer) {
                const double d = s.toDouble(&good);
                good = good && d == std::floor(d) && std::abs(d) < 9.2e18;
                x = good ? qlonglong(d) : 0;
            }
        } else {
            x = value.toLongLong(&good);
        }
        if (!good)
            break;
        // The result type follows the value: for Integer, "42" gives int 42 while "5000000000"
        // gives a qlonglong; LargeInt always gives a qlonglong.
        if (type == DataType::Integer && x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max())
            result = int(x);
        else
            result = x;
        break;
    }
    case DataType::Float:
        if (id == QMetaType::QString)
            result = value.toString().trimmed().toDouble(&good);
        else
            result = value.toDouble(&good);
        break;
    case DataType::Numeric: case DataType::Currency:
        // Exact: the digits as given, never through a double.
        if (const std::optional<Decimal> d = toDecimal(value))
            result = d->toVariant();
        else
            good = false;
        break;
    case DataType::Boolean:
        if (id == QMetaType::QString) {
            // Text maps true/yes to true and false/no/empty to false; any other text must parse as
            // a number, non-zero meaning true, so "2" gives true and "maybe" fails.
            const QString s = value.toString().trimmed().toLower();
            if (s == QLatin1String("true") || s == QLatin1String("yes"))
                result = true;
            else if (s == QLatin1String("false") || s == QLatin1String("no") || s.isEmpty())
                result = false;
            else
                result = s.toDouble(&good) != 0.0;
        } else if (id == QMetaType::Double) {
            result = value.toDouble() != 0.0;
        } else if (id == QMetaType::Bool) {
            result = value;
        } else {
            // Any other type goes through toLongLong, so a value that cannot convert fails instead
            // of becoming false.
            result = value.toLongLong(&good) != 0;
        }
        break;
    case DataType::DateTime:
        if (id == QMetaType::QDateTime) {
            const QDateTime dt = value.toDateTime();
            // A date-time that is not UTC keeps its wall-clock date and time and is relabelled
            // UTC, not shifted.
            result = dt.timeSpec() == Qt::UTC ? dt : dateTime(dt.date(), dt.time());
        } else if (id == QMetaType::QDate) {
            result = dateTime(value.toDate());
        }
        else if (id == QMetaType::QString)
            result = parseDateTime(value.toString(), &good);
        else
            good = false;
        break;
    case DataType::Blob:
        if (id == QMetaType::QByteArray)
            result = value;
        else if (id == QMetaType::QString)
            result = value.toString().toUtf8();
        else
            good = false;
        break;
    case DataType::Unknown:
        result = value;
        break;
    }
    if (ok)
        *ok = good;
    return good ? result : QVariant();
}

std::optional<Decimal> toDecimal(const QVariant &v)
{
    // Bool becomes -1 for true and 0 for false; unsigned 64-bit types are read through their text,
    // so values above the signed range are not wrapped by toLongLong.
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
    case QMetaType::UInt: case QMetaType::UShort:
        return Decimal::fromInteger(v.toLongLong());
    case QMetaType::ULongLong: case QMetaType::ULong:
        return Decimal::fromText(v.toString());
    case QMetaType::Bool:
        return Decimal::fromInteger(v.toBool() ? -1 : 0);
    case QMetaType::Double: case QMetaType::Float:
        return Decimal::fromDouble(v.toDouble());
    case QMetaType::QString:
        return Decimal::fromText(v.toString());
    case QMetaType::QByteArray:
        return Decimal::fromText(QString::fromLatin1(v.toByteArray()));
    default:
        if (isDecimal(v))
            return v.value<Decimal>();
        return std::nullopt;
    }
}

// A raw SQLite value (int64, double, text, blob) read as the column's type;
// values stored in another form than declared are kept as they are.
QVariant sqliteToVariant(const QVariant &raw, DataType type)
{
    bool ok = false;
    // A value that cannot be read as the declared type comes back raw instead of null, so the text
    // "abc" in an integer column stays text.
    QVariant v = convertToType(raw, type, &ok);
    return ok ? v : raw;
}

QList<FieldDef> fieldsFromTableInfo(const ResultData &result, const QString &table)
{
    QList<FieldDef> defs;
    // Each result row holds four values: the name, the declared type, a value that is non-zero for
    // a not-null column, and one that is positive for a key column; a key column is never
    // nullable.
    for (qint64 i = 0; i < result.rowCount; ++i) {
        const QVariant *row = result.values.constData() + i * 4;
        FieldDef f = fieldFromDeclaredType(row[0].toString(), row[1].toString());
        // An undeclared or unrecognized type becomes String 255, so every field has a usable type.
        if (f.type == DataType::Unknown) {
            f.type = DataType::String;
            f.size = 255;
        }
        f.nullable = row[2].toLongLong() == 0 && row[3].toLongLong() == 0;
        f.isKey = row[3].toLongLong() > 0;
        f.baseTable = table;
        f.baseColumn = f.name;
        defs << f;
    }
    return defs;
}

} // namespace detail
} // namespace ado
