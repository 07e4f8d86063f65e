// Persisted recordsets in the ADO XML rowset format, written as ADO writes
// them and read with pugixml.

#include "ado/persist.h"

#include "ado/error.h"
#include "ado/private.h"
#include "text/oserror.h"
#include "text/savefile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <pugixml.hpp>

#include <sys/mman.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>

namespace ado {

namespace {

using detail::PersistColumn;
using detail::RowState;
using detail::RowStore;

// Saves a recordset's store as an XML rowset document and loads such a document into a new store.
// writeRowset first scans each column's values to settle the type and size it writes, then gives
// the columns XML names and emits the schema. It then streams the rows through a Sink in chunks,
// with pending inserts, updates and deletes in rs:insert, rs:update and rs:delete blocks. Loading
// reads the root tag's namespace declarations and parses with pugixml, whole or, for large files
// of plain rows, as a skeleton plus row pieces. It reads the schema into FieldDefs and feeds the
// z:row elements through RowReader into a fresh change-tracking RowStore, and the public functions
// turn out-of-memory and size failures into Error.
constexpr const char *kSchemaNs = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
// Elements and attributes are found by these namespace URIs; the prefixes come from each file's
// own declarations through Names, so a file may bind them to any prefix.
constexpr const char *kDataTypeNs = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
constexpr const char *kRowsetNs = "urn:schemas-microsoft-com:rowset";
constexpr const char *kRowNs = "#RowsetSchema";

// The dt:maxLength ADO gives long (memo) columns.
constexpr const char *kLongTextLength = "1073741823";
// readColumn clamps dt:maxLength to the int range, so a binary column read with this length has
// size std::numeric_limits<int>::max(), which appendSchemaColumn takes as long again when saving.
constexpr const char *kLongBinaryLength = "2147483647";

// Files and rowsets larger than these are refused before memory runs out.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;
// A double, so that the rows × columns × sizeof(QVariant) product in loadInPlace's reserve cannot
// overflow before it is compared with this limit.
constexpr double kMaxCellBytes = double(qint64(4) << 30);

// ---- writing ----------------------------------------------------------------

// Column names usable as XML attribute names as they stand.
bool isXmlName(const QString &name)
{
    // A name must start with a letter or underscore and go on with letters, digits, underscore,
    // dot or hyphen; a colon is excluded so no name reads as a prefixed one. For example "Unit
    // Price" (space) and "2nd" (leading digit) both fail.
    static const QRegularExpression re(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_.\\-]*$"));
    // Names starting with "xml" in any case are reserved by XML, so they too get a generated name.
    return re.match(name).hasMatch() && !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive);
}

// How a column's values are written.
enum class Kind { Text, Integer, Float, Real4, Number, Boolean, DateTime, Date, Time, Binary };

// One column as writeRowset writes it: def is a copy whose type and size may change to fit the
// values, persist holds what a loaded file said about it, and xmlName is the attribute name used
// in the schema and in every row.
struct OutColumn
{
    std::string xmlName;
    FieldDef def;
    PersistColumn persist;
    bool hidden = false;
    Kind kind = Kind::Text;
};

// The schema text for a DataType: the dt:type, the rs:dbtype to write (null for none), the natural
// dt:maxLength, and whether rs:fixedlength is written.
struct TypeText
{
    const char *type;
    const char *dbtype;
    int size;        // natural dt:maxLength, 0 for sized types
    bool fixed;
};

// FixedChar and String differ only in fixed; Memo gets its long length from appendSchemaColumn,
// not from here. The return after the switch covers values outside the enumeration.
TypeText typeText(DataType type)
{
    switch (type) {
    case DataType::FixedChar: return {"string", nullptr, 0, true};
    case DataType::String: return {"string", nullptr, 0, false};
    case DataType::Memo: return {"string", nullptr, 0, false};
    case DataType::SmallInt: return {"i2", nullptr, 2, true};
    case DataType::Integer: return {"int", nullptr, 4, true};
    case DataType::LargeInt: return {"i8", nullptr, 8, true};
    case DataType::Float: return {"float", nullptr, 8, true};
    case DataType::Numeric: return {"number", "numeric", 19, true};
    case DataType::Currency: return {"number", "currency", 8, true};
    case DataType::Boolean: return {"boolean", nullptr, 2, true};
    case DataType::DateTime: return {"dateTime", "variantdate", 16, true};
    case DataType::Blob: return {"bin.hex", nullptr, 0, false};
    case DataType::Unknown: return {"string", nullptr, 0, false};
    }
    return {"string", nullptr, 0, false};
}

// declaredType is the dt:type a loaded file gave. A Float column that the file called "r4" keeps
// Real4, so its values are written with float precision. A DateTime declared "date" or "time"
// writes only that part. Any type the switch does not name, strings included, is written as text.
Kind kindOf(DataType type, const QString &declaredType)
{
    const QString xmlType = declaredType.toLower();
    switch (type) {
    case DataType::SmallInt: case DataType::Integer: case DataType::LargeInt: return Kind::Integer;
    case DataType::Float: return xmlType == QLatin1String("r4") ? Kind::Real4 : Kind::Float;
    case DataType::Numeric: case DataType::Currency: return Kind::Number;
    case DataType::Boolean: return Kind::Boolean;
    case DataType::DateTime:
        if (xmlType == QLatin1String("date"))
            return Kind::Date;
        if (xmlType == QLatin1String("time") || xmlType == QLatin1String("time.tz"))
            return Kind::Time;
        return Kind::DateTime;
    case DataType::Blob: return Kind::Binary;
    default: return Kind::Text;
    }
}

// record is the 1-based position of the row in the written order, so the message points at the
// offending row.
[[noreturn]] void refuseValue(const OutColumn &column, qint64 record, const QString &why)
{
    throw Error(QStringLiteral("The recordset cannot be saved: record %1, column '%2': %3.")
                    .arg(record).arg(column.def.name, why));
}

// Appends text to an attribute value in single quotes.  Tab, CR and LF
// become character references (a literal one would read back as a blank);
// characters XML 1.0 does not allow at all are refused.  Gives false for such
// a character.
bool appendEscaped(std::string &out, const char *p, size_t n)
{
    // start marks the first byte not yet copied, so runs without special characters are appended
    // in one piece. For a&b, "a" is copied when "&" is met, then "&amp;" is appended, and "b" goes
    // out with the tail.
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const char *replacement = nullptr;
        switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        // The apostrophe must be escaped because every attribute value is delimited by single
        // quotes; a double quote passes through unchanged.
        case '\'': replacement = "&apos;"; break;
        case '\t': replacement = "&#9;"; break;
        case '\n': replacement = "&#10;"; break;
        case '\r': replacement = "&#13;"; break;
        // In UTF-8 these are EF BF BE and EF BF BF; masking the low bit of the third byte catches
        // both. Other bytes of 0x80 and above pass through as UTF-8.
        case 0xEF:
            // U+FFFE and U+FFFF
            if (i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0xBF
                && (static_cast<unsigned char>(p[i + 2]) & 0xFE) == 0xBE)
                return false;
            break;
        default:
            // Below 0x20, XML 1.0 allows only tab, LF and CR, which the cases above already
            // handled, so any other control character fails the whole value.
            if (c < 0x20)
                return false;
        }
        if (replacement) {
            out.append(p + start, i - start);
            out.append(replacement);
            start = i + 1;
        }
    }
    // The tail after the last replacement, or the whole text when nothing needed escaping.
    out.append(p + start, n - start);
    return true;
}

// Without a column the text is a name or schema attribute, so the error quotes the text instead of
// naming a record.
void appendText(std::string &out, const QString &text, const OutColumn *column = nullptr, qint64 record = 0)
{
    const QByteArray u = text.toUtf8();
    if (!appendEscaped(out, u.constData(), size_t(u.size()))) {
        if (column)
            refuseValue(*column, record, QStringLiteral("the text holds a control character that XML files cannot carry"));
        throw Error(QStringLiteral("The recordset cannot be saved: the name '%1' holds a control character that XML files cannot carry.")
                        .arg(text));
    }
}

// Writes yyyy-MM-dd for Date, hh:mm:ss for Time, and both joined by "T" for DateTime. Milliseconds
// are added as .zzz only when non-zero, so whole seconds read back unchanged. For Time, n stays 0
// and the time starts the buffer.
void appendDateTime(std::string &out, const QDateTime &dt, Kind kind)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    char buf[48];
    int n = 0;
    if (kind != Kind::Time)
        n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    if (kind == Kind::DateTime)
        buf[n++] = 'T';
    if (kind != Kind::Date) {
        n += std::snprintf(buf + n, sizeof buf - size_t(n), "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
        if (t.msec() != 0)
            n += std::snprintf(buf + n, sizeof buf - size_t(n), ".%03d", t.msec());
    }
    out.append(buf, size_t(n));
}

// Appends the text of a value (not NULL) as ADO writes it.
void appendValue(std::string &out, const QVariant &v, const OutColumn &column, qint64 record)
{
    char buf[400];
    switch (v.typeId()) {
    // ULongLong is formatted unsigned so values above the signed 64-bit maximum keep their digits;
    // Int, UInt and LongLong all fit in a long long.
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong: {
        const auto r = v.typeId() == QMetaType::ULongLong ? std::to_chars(buf, buf + sizeof buf, v.toULongLong())
                                                          : std::to_chars(buf, buf + sizeof buf, v.toLongLong());
        out.append(buf, r.ptr);
        return;
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        // NaN and infinities raise an Error naming the record and column instead of being written.
        if (!std::isfinite(d))
            refuseValue(column, record, QStringLiteral("%1 is not a number a file can hold").arg(d));
        // Fixed notation, the shortest digits that read back exactly; a
        // four-byte real in the digits of its own precision.
        const float f = float(d);
        // The float overload is used only when the double is exactly a float. For example 0.1f
        // held in a double prints with many digits as a double, but as a float it is written as
        // 0.1, which reads back to the same float. A Real4 value that is not exactly a float keeps
        // its double digits.
        const auto r = column.kind == Kind::Real4 && double(f) == d
                           ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed)
                           : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        out.append(buf, r.ptr);
        return;
    }
    // parseValue reads these spellings back case-insensitively.
    case QMetaType::Bool: out.append(v.toBool() ? "True" : "False"); return;
    case QMetaType::QDateTime: appendDateTime(out, v.toDateTime(), column.kind); return;
    // A QDate becomes midnight of that day, so a DateTime column writes it with T00:00:00.
    case QMetaType::QDate: appendDateTime(out, QDateTime(v.toDate(), QTime(0, 0)), column.kind); return;
    // Two hex digits per byte, the form parseValue decodes for Blob columns.
    case QMetaType::QByteArray: out.append(v.toByteArray().toHex().toStdString()); return;
    default:
        if (detail::isDecimal(v)) {
            // text() refers into the Decimal: keep the value while its digits are read.
            const Decimal value = v.value<Decimal>();
            const QByteArray &digits = value.text();
            out.append(digits.constData(), size_t(digits.size()));
            return;
        }
        // Any other type, QString included, goes through its text form, which refuses
        // XML-forbidden control characters and names the record and column.
        appendText(out, v.toString(), &column, record);
    }
}

// Whether a value can be written under its column's declared type. SmallInt accepts only Int,
// while Integer also takes LongLong, which writeRowset then widens to LargeInt. A DateTime must
// also be valid. String and Unknown columns take anything.
bool fitsType(const QVariant &v, DataType type)
{
    switch (type) {
    case DataType::SmallInt: return v.typeId() == QMetaType::Int;
    case DataType::Integer: return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
    case DataType::LargeInt: return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    case DataType::Float: return v.typeId() == QMetaType::Double;
    case DataType::Numeric: case DataType::Currency: return detail::isDecimal(v);
    case DataType::Boolean: return v.typeId() == QMetaType::Bool;
    case DataType::DateTime: return v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid();
    case DataType::Blob: return v.typeId() == QMetaType::QByteArray;
    default: return true;
    }
}

// Of the three overloads only the QString one escapes; the C-string and number ones write their
// value as it stands, so they get only fixed text or digits.
void attribute(std::string &out, const char *name, const QString &value)
{
    out.append(" ").append(name).append("='");
    appendText(out, value);
    out.push_back('\'');
}

void attribute(std::string &out, const char *name, const char *value)
{
    out.append(" ").append(name).append("='").append(value).push_back('\'');
}

void attribute(std::string &out, const char *name, qint64 value)
{
    out.append(" ").append(name).append("='").append(std::to_string(value)).push_back('\'');
}

// Writes one s:AttributeType with its s:datatype; number is the 1-based rs:number. A column loaded
// from a file repeats that file's datatype attributes, and any other column derives them from its
// FieldDef and typeText.
void appendSchemaColumn(std::string &out, const OutColumn &c, int number)
{
    const FieldDef &f = c.def;
    const PersistColumn &p = c.persist;
    out.append("\t\t<s:AttributeType");
    attribute(out, "name", QString::fromStdString(c.xmlName));
    // A column renamed for XML keeps its real name in rs:name, which readColumn prefers when
    // present.
    if (QString::fromStdString(c.xmlName) != f.name)
        attribute(out, "rs:name", f.name);
    attribute(out, "rs:number", number);
    if (f.nullable)
        attribute(out, "rs:nullable", "true");
    if (p.write)
        attribute(out, "rs:write", "true");
    // A writable column without rs:write is marked rs:writeunknown.
    if (p.writeUnknown || (!f.readOnly && !p.write))
        attribute(out, "rs:writeunknown", "true");
    if (!p.baseCatalog.isEmpty())
        attribute(out, "rs:basecatalog", p.baseCatalog);
    if (!p.baseSchema.isEmpty())
        attribute(out, "rs:baseschema", p.baseSchema);
    if (!f.baseTable.isEmpty()) {
        attribute(out, "rs:basetable", f.baseTable);
        // rs:basecolumn falls back to the column's own name.
        attribute(out, "rs:basecolumn", f.baseColumn.isEmpty() ? f.name : f.baseColumn);
    }
    if (f.isKey)
        attribute(out, "rs:keycolumn", "true");
    if (p.autoIncrement)
        attribute(out, "rs:autoincrement", "true");
    if (c.hidden)
        attribute(out, "rs:hidden", "true");
    out.append(">\n\t\t\t<s:datatype");

    const TypeText t = typeText(f.type);
    // Long means a Memo, a column the file marked rs:long, or a Blob whose size is the int
    // maximum, the size readColumn gives long binary columns.
    const bool isLong = f.type == DataType::Memo || p.isLong
                        || (f.type == DataType::Blob && f.size == std::numeric_limits<int>::max());
    attribute(out, "dt:type", p.type.isEmpty() ? QString::fromLatin1(t.type) : p.type);
    if (p.fromFile) {
        // As the file described it (a text widened for its values excepted).
        if (!p.dbtype.isEmpty())
            attribute(out, "rs:dbtype", p.dbtype);
        // A string column that writeRowset widened no longer matches the file's dt:maxLength. With
        // a file length of 10 and a 14-character value, f.size is 14 and 14 is written, so the
        // reload's length check passes. An empty file length reads as 0 and also counts as
        // widened.
        const bool widened = isStringType(f.type) && !isLong && f.size != p.maxLength.toInt();
        if (!p.maxLength.isEmpty() && !widened)
            attribute(out, "dt:maxLength", p.maxLength);
        else if (widened)
            attribute(out, "dt:maxLength", f.size);
        if (!p.scale.isEmpty())
            attribute(out, "rs:scale", p.scale);
        if (!p.precision.isEmpty())
            attribute(out, "rs:precision", p.precision);
        if (p.fixedLength == 1)
            attribute(out, "rs:fixedlength", "true");
        if (p.isLong)
            attribute(out, "rs:long", "true");
    } else {
        if (t.dbtype)
            attribute(out, "rs:dbtype", t.dbtype);
        // Long columns get the fixed long lengths, and DateTime always writes 16 (readColumn sets
        // 8 on reading). Other columns use their size, or the type's natural one when it is 0 or
        // less.
        if (isLong)
            attribute(out, "dt:maxLength", f.type == DataType::Blob ? kLongBinaryLength : kLongTextLength);
        else if (f.type == DataType::DateTime)
            attribute(out, "dt:maxLength", 16);
        else
            attribute(out, "dt:maxLength", f.size > 0 ? f.size : t.size);
        // rs:scale is written for every Numeric even when 0, and rs:precision for every DateTime
        // even when 0.
        if (f.type == DataType::Numeric || f.scale != 0)
            attribute(out, "rs:scale", f.scale);
        if (f.precision != 0 || f.type == DataType::DateTime)
            attribute(out, "rs:precision", f.precision);
        if (t.fixed)
            attribute(out, "rs:fixedlength", "true");
        if (isLong)
            attribute(out, "rs:long", "true");
    }
    // Only a non-nullable column says so; readColumn treats a missing rs:maybenull as nullable.
    if (!f.nullable)
        attribute(out, "rs:maybenull", "false");
    out.append("/>\n\t\t</s:AttributeType>\n");
}

using Sink = std::function<void(const char *, size_t)>;

// The values of a store's rows, visible columns first, then hidden ones.
struct Cells
{
    // Only a reference, so the store must outlive the Cells and the RowWriter built on it.
    const RowStore &store;

    const QVariant &value(qint64 row, size_t c) const
    {
        static const QVariant null;
        const size_t visible = size_t(store.columnCount);
        // Visible values form one flat row-major array of columnCount per row: row 2, column 3 of
        // 5 is at 13. Hidden values form a second array by the hidden count, and an index past its
        // end gives the static invalid QVariant, which means NULL.
        if (c < visible)
            return store.values.at(row * qint64(visible) + qint64(c));
        const size_t hidden = size_t(store.hiddenFields.size());
        const size_t at = size_t(row) * hidden + (c - visible);
        return at < store.hiddenValues.size() ? store.hiddenValues[at] : null;
    }

    // The value a Modified row was loaded with.
    const QVariant &original(qint64 row, size_t c) const
    {
        // originals is keyed by row and holds only visible columns; callers ask only for Modified
        // rows, which have an entry. A hidden column has no original and gives its current value.
        if (c < size_t(store.columnCount))
            return store.originals.at(row)[c];
        return value(row, c);
    }
};

// Buffers row markup in m_out and hands it to the sink in chunks of about 1 MiB. The columns and
// sink are held by reference, and flush must be called at the end or the last chunk is lost.
class RowWriter : private Cells
{
public:
    RowWriter(const RowStore &store, const std::vector<OutColumn> &columns, const Sink &sink)
        : Cells{store}, m_columns(columns), m_sink(sink)
    {
        m_out.reserve(kChunk);
        for (const OutColumn &c : columns)
            m_prefixes.push_back(" " + c.xmlName + "='");
    }

    // <z:row .../> with every non-NULL value, or (changesOnly) the values
    // that differ from the row's original ones and rs:forcenull for those
    // that became NULL.
    void row(const char *indent, qint64 row, qint64 record, bool fromOriginal, bool changesOnly)
    {
        m_out.append(indent).append("<z:row");
        std::string forceNull;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            // fromOriginal writes the rs:original row of an update; changesOnly writes the changed
            // row that follows it.
            const QVariant &v = fromOriginal ? original(row, c) : value(row, c);
            if (changesOnly) {
                const QVariant &was = original(row, c);
                // Unchanged means both NULL, or both non-NULL and equal. With original 5, a
                // current 5 writes nothing, a current NULL goes to rs:forcenull, and a current 6
                // is written.
                if (v.isValid() == was.isValid() && (!v.isValid() || v == was))
                    continue;
                if (!v.isValid()) {
                    if (!forceNull.empty())
                        forceNull.push_back(' ');
                    forceNull.append(m_columns[c].xmlName);
                    continue;
                }
            }
            if (!v.isValid())
                continue;   // NULL: no attribute
            m_out.append(m_prefixes[c]);
            appendValue(m_out, v, m_columns[c], record);
            m_out.push_back('\'');
        }
        if (!forceNull.empty())
            m_out.append(" rs:forcenull='").append(forceNull).push_back('\'');
        m_out.append("/>\n");
        flushIfFull();
    }

    void text(const char *markup)
    {
        m_out.append(markup);
        flushIfFull();
    }

    void flush()
    {
        m_sink(m_out.data(), m_out.size());
        m_out.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    void flushIfFull()
    {
        // Flushing once within 4096 bytes of the reserved 1 MiB keeps most appends inside the
        // reserved capacity.
        if (m_out.size() > kChunk - 4096)
            flush();
    }

    const std::vector<OutColumn> &m_columns;
    const Sink &m_sink;
    std::vector<std::string> m_prefixes;
    std::string m_out;
};

// The document as ADO lays it out: the schema, then the rows in the visible
// order, pending changes in their blocks, pending deletes last.
void writeRowset(const Recordset &recordset, const Sink &sink)
{
    // Closed recordsets are refused before the store is touched.
    if (!recordset.isOpen())
        throw Error(QStringLiteral("Operation is not allowed when the object is closed."));
    const RowStore &store = RecordsetAccess::store(recordset);
    const auto &view = RecordsetAccess::view(recordset);
    const int visible = store.columnCount;

    // Visible columns first, then hidden ones, the same order Cells indexes by. A column with no
    // persist entry keeps a default PersistColumn.
    std::vector<OutColumn> columns;
    for (int c = 0; c < visible + int(store.hiddenFields.size()); ++c) {
        OutColumn out;
        out.hidden = c >= visible;
        out.def = out.hidden ? store.hiddenFields[c - visible] : store.fields[c];
        const auto &persist = out.hidden ? store.hiddenPersist : store.persist;
        const size_t at = size_t(out.hidden ? c - visible : c);
        if (at < persist.size())
            out.persist = persist[at];
        columns.push_back(std::move(out));
    }

    // Rows to write: the visible ones and the pending deletes.
    std::vector<qint64> deletes;
    // Deletes are rows with both the deleted flag and the Deleted state; without change tracking
    // there are none.
    if (store.tracksChanges)
        for (qint64 r = 0; r < store.rowCount; ++r)
            if (store.deleted[size_t(r)] && store.states[size_t(r)] == RowState::Deleted)
                deletes.push_back(r);
    const Cells cells{store};
    // Visits a column's value in every row that will be written: the view, then the deletes, and
    // for each Modified row its original too, since that is written as well.
    auto forEachValue = [&](int c, auto &&fn) {
        for (const std::vector<qint64> *rows : {&view, static_cast<const std::vector<qint64> *>(&deletes)})
            for (const qint64 r : *rows) {
                fn(cells.value(r, size_t(c)));
                if (store.tracksChanges && store.states[size_t(r)] == RowState::Modified)
                    fn(cells.original(r, size_t(c)));
            }
    };

    for (int c = 0; c < int(columns.size()); ++c) {
        FieldDef &f = columns[size_t(c)].def;
        // A column holding a value of another type than its own (SQLite keeps
        // what it is given) is written as a text column, and a text longer
        // than its column widens the column, so that the file loads again
        // with every value intact.
        bool mismatch = false;
        bool wide = false;   // an Integer column holding a value beyond 32 bits
        int longest = 0;
        forEachValue(c, [&](const QVariant &v) {
            if (!v.isValid())
                return;
            // wide marks an Integer column holding a LongLong.
            wide = wide || (f.type == DataType::Integer && v.typeId() == QMetaType::LongLong);
            // A value that fitsType rejects in a typed column makes the column a text one.
            if (!isStringType(f.type) && f.type != DataType::Unknown && !fitsType(v, f.type))
                mismatch = true;
            // Lengths are measured through the text form only where the column may become or stay
            // text; for example 123456 counts 6.
            if (isStringType(f.type) || f.type == DataType::Unknown || mismatch)
                longest = std::max(longest, int(v.toString().size()));
        });
        // Widening is tried first, then text fallback, then sizing of string columns; resetting
        // persist makes the schema use the new type instead of the file's attributes.
        if (wide && !mismatch) {
            // Written as a 64-bit column, so the figures load again as numbers.
            f.type = DataType::LargeInt;
            f.size = 8;
            f.precision = 19;
            columns[size_t(c)].persist = PersistColumn();
        } else if (mismatch || f.type == DataType::Unknown) {
            // More than 255 characters makes a Memo: a longest value of 300 gives Memo with the
            // int-maximum size, a longest of 40 a String of size 255.
            f.type = longest > 255 ? DataType::Memo : DataType::String;
            f.size = longest > 255 ? std::numeric_limits<int>::max() : 255;
            f.precision = f.scale = 0;
            columns[size_t(c)].persist = PersistColumn();
        } else if (f.type == DataType::String && f.size <= 0) {
            f.size = std::max(longest, 255);   // a size left open
        } else if ((f.type == DataType::String || f.type == DataType::FixedChar) && longest > f.size
                   && !detail::isUuid(columns[size_t(c)].persist)) {
            f.size = longest;
        }
        // The kind is chosen after the type may have changed, so a widened or text column is
        // written by its new type.
        columns[size_t(c)].kind = kindOf(f.type, columns[size_t(c)].persist.type);
    }

    QSet<QString> used;
    for (int c = 0; c < int(columns.size()); ++c) {
        QString xmlName = columns[size_t(c)].def.name;
        // An invalid or already used name becomes "c" plus the column's index: "Unit Price" at
        // index 3 becomes c3, and rs:name keeps the real name.
        if (!isXmlName(xmlName) || used.contains(xmlName))
            xmlName = QStringLiteral("c%1").arg(c);
        used.insert(xmlName);
        columns[size_t(c)].xmlName = xmlName.toStdString();
    }

    // rs:updatable: the columns come from one base table (or the file said so).
    QString baseTable;
    // oneTable turns false at the first base table that differs without regard to case; columns
    // with no base table are left out.
    bool oneTable = true;
    for (const OutColumn &c : columns) {
        if (c.def.baseTable.isEmpty())
            continue;
        if (baseTable.isEmpty())
            baseTable = c.def.baseTable;
        else if (baseTable.compare(c.def.baseTable, Qt::CaseInsensitive) != 0)
            oneTable = false;
    }

    std::string head;
    head.append("<xml xmlns:s='").append(kSchemaNs).append("'\n\txmlns:dt='").append(kDataTypeNs)
        .append("'\n\txmlns:rs='").append(kRowsetNs).append("'\n\txmlns:z='").append(kRowNs).append("'>\n");
    head.append("<s:Schema id='RowsetSchema'>\n\t<s:ElementType name='row' content='eltOnly'");
    // Pending changes need an updatable rowset to be read back as such.
    bool pending = !deletes.empty();
    // Any visible row not Unchanged counts as a pending change.
    if (store.tracksChanges)
        for (const qint64 r : view)
            pending = pending || store.states[size_t(r)] != RowState::Unchanged;
    // rs:updatable is written when the store is updatable, when there are pending changes, or when
    // every column with a base table names the same one.
    if (store.updatable || pending || (oneTable && !baseTable.isEmpty()))
        attribute(head, "rs:updatable", "true");
    head.append(">\n");
    for (int c = 0; c < int(columns.size()); ++c)
        appendSchemaColumn(head, columns[size_t(c)], c + 1);
    head.append("\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n");
    // The schema goes to the sink in one call before any rows; RowWriter buffers the rest.
    sink(head.data(), head.size());

    RowWriter out(store, columns, sink);
    // Consecutive Inserted rows share one rs:insert block, closed by the first row of another
    // state or after the last row.
    bool inInsert = false;
    qint64 record = 0;
    for (const qint64 r : view) {
        // record is the 1-based position in the view, used only in error messages.
        ++record;
        const RowState state = store.tracksChanges ? store.states[size_t(r)] : RowState::Unchanged;
        if (inInsert && state != RowState::Inserted) {
            out.text("\t</rs:insert>\n");
            inInsert = false;
        }
        switch (state) {
        case RowState::Inserted:
            if (!inInsert)
                out.text("\t<rs:insert>\n");
            inInsert = true;
            out.row("\t\t", r, record, false, false);
            break;
        case RowState::Modified:
            // A Modified row is written as its original values followed by only the changed ones,
            // the form updatedRow reads back.
            out.text("\t<rs:update>\n\t\t<rs:original>\n");
            out.row("\t\t\t", r, record, true, false);
            out.text("\t\t</rs:original>\n");
            out.row("\t\t", r, record, false, true);
            out.text("\t</rs:update>\n");
            break;
        default:
            out.row("\t", r, record, false, false);
        }
    }
    if (inInsert)
        out.text("\t</rs:insert>\n");
    // Deletes come after all visible rows and continue their record numbering.
    if (!deletes.empty()) {
        out.text("\t<rs:delete>\n");
        for (const qint64 r : deletes)
            out.row("\t\t", r, ++record, false, false);
        out.text("\t</rs:delete>\n");
    }
    out.text("</rs:data>\n</xml>");
    // The last flush sends what is left in the buffer.
    out.flush();
}

// ---- reading ----------------------------------------------------------------

constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_cdata;

[[noreturn]] void notARowset(const QString &why)
{
    throw Error(QStringLiteral("The file is not a persisted recordset: %1.").arg(why));
}

// t arrives lower-cased from readColumn, and an empty type counts as a string. For example "ui4"
// becomes LargeInt because its upper values exceed int, and "ui2" becomes Integer. A "uuid" never
// becomes FixedChar. Anything unmatched is Unknown, which readColumn refuses.
DataType typeFromText(const QString &t, const QString &db, bool fixed, bool isLong)
{
    if (t == QLatin1String("string") || t == QLatin1String("char") || t.isEmpty() || t == QLatin1String("uuid")) {
        if (isLong)
            return DataType::Memo;
        return fixed && t != QLatin1String("uuid") ? DataType::FixedChar : DataType::String;
    }
    if (t == QLatin1String("i1") || t == QLatin1String("ui1") || t == QLatin1String("i2"))
        return DataType::SmallInt;
    if (t == QLatin1String("int") || t == QLatin1String("i4") || t == QLatin1String("ui2"))
        return DataType::Integer;
    if (t == QLatin1String("i8") || t == QLatin1String("ui4"))
        return DataType::LargeInt;
    if (t == QLatin1String("ui8"))
        return DataType::Numeric;   // beyond the 64-bit signed range
    if (t == QLatin1String("float") || t == QLatin1String("r8") || t == QLatin1String("r4"))
        return DataType::Float;
    if (t == QLatin1String("number") || t == QLatin1String("fixed.14.4"))
        return db == QLatin1String("currency") || t == QLatin1String("fixed.14.4") ? DataType::Currency : DataType::Numeric;
    if (t == QLatin1String("boolean"))
        return DataType::Boolean;
    if (t.startsWith(QLatin1String("date")) || t.startsWith(QLatin1String("time")))
        return DataType::DateTime;
    if (t.startsWith(QLatin1String("bin")))
        return DataType::Blob;
    return DataType::Unknown;
}

// from_chars accepts neither spaces nor a "+", so leading spaces and one "+" are skipped first.
// The rest must be consumed whole: " +42" gives 42, while "42 " or "4.2" fail, as does a value out
// of the 64-bit range.
bool parseInt(const char *s, qint64 &out)
{
    const char *end = s + std::strlen(s);
    while (s < end && *s == ' ') ++s;
    if (s < end && *s == '+') ++s;
    const auto r = std::from_chars(s, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// INF, -INF and NaN are matched as exact spellings before from_chars; unlike parseInt, no spaces
// are skipped.
bool parseDouble(const char *s, double &out)
{
    const char *end = s + std::strlen(s);
    if (std::strcmp(s, "INF") == 0) { out = std::numeric_limits<double>::infinity(); return true; }
    if (std::strcmp(s, "-INF") == 0) { out = -std::numeric_limits<double>::infinity(); return true; }
    if (std::strcmp(s, "NaN") == 0) { out = std::numeric_limits<double>::quiet_NaN(); return true; }
    if (s < end && *s == '+') ++s;
    const auto r = std::from_chars(s, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Reads exactly n decimal digits and advances p past them. Any other byte, the terminating NUL
// included, gives -1, so a short string stops there without reading past its end.
int digits(const char *&p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

// yyyy-MM-dd[Thh:mm[:ss[.fff...]]][Z|±hh:mm], hh:mm:ss[.fff] (a time of
// day, on ADO's day zero 1899-12-30).  A zone suffix is read over: values
// are wall-clock times.
bool parseDateTimeFast(const char *s, QDateTime &out)
{
    const char *p = s;
    int y = 1899, mo = 12, d = 30;
    // A string whose third character is ':' is a bare time of day; the length check keeps s[2]
    // inside the string.
    const bool timeOnly = std::strlen(s) >= 3 && s[2] == ':';
    if (!timeOnly) {
        y = digits(p, 4);
        if (y < 0 || *p++ != '-') return false;
        mo = digits(p, 2);
        if (mo < 0 || *p++ != '-') return false;
        d = digits(p, 2);
        if (d < 0) return false;
    }
    int h = 0, mi = 0, se = 0, ms = 0;
    // A date may end here or go on with "T" or a space and a time, where seconds and the fraction
    // are optional.
    if (timeOnly || *p == 'T' || *p == ' ') {
        if (!timeOnly)
            ++p;
        h = digits(p, 2);
        if (h < 0 || *p++ != ':') return false;
        mi = digits(p, 2);
        if (mi < 0) return false;
        if (*p == ':') {
            ++p;
            se = digits(p, 2);
            if (se < 0) return false;
            if (*p == '.') {
                ++p;
                // Fraction digits are weighed 100, 10, 1 and then 0 (integer division), so ".1234"
                // gives 123 ms and later digits are dropped.
                int scale = 100;
                while (*p >= '0' && *p <= '9') {
                    ms += (*p - '0') * scale;
                    scale /= 10;
                    ++p;
                }
            }
        }
    }
    if (*p == 'Z') {
        ++p;
    } else if ((*p == '+' || *p == '-') && !timeOnly) {
        ++p;
        if (digits(p, 2) < 0 || *p++ != ':' || digits(p, 2) < 0)
            return false;
    }
    // Anything left over sends the whole original string to the general detail::parseDateTime.
    if (*p != '\0') {
        bool ok = false;
        out = detail::parseDateTime(QString::fromUtf8(s), &ok);
        return ok;
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, se, ms);
    // Out-of-range fields such as month 13 or hour 25 fail here through QDate and QTime.
    if (!date.isValid() || !time.isValid())
        return false;
    out = dateTime(date, time);
    return true;
}

// ok tells whether s is a valid value of the type; the caller stops with an error when it is
// false, so the returned variant is then unused.
QVariant parseValue(const char *s, DataType type, bool &ok)
{
    ok = true;
    switch (type) {
    case DataType::FixedChar: case DataType::String: case DataType::Memo: case DataType::Unknown:
        return QString::fromUtf8(s);
    case DataType::SmallInt: case DataType::Integer: {
        qint64 x = 0;
        // SmallInt and Integer must both fit int; a larger value fails instead of wrapping.
        ok = parseInt(s, x) && x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max();
        return int(x);
    }
    case DataType::LargeInt: {
        qint64 x = 0;
        ok = parseInt(s, x);
        return qlonglong(x);
    }
    case DataType::Float: {
        double d = 0;
        ok = parseDouble(s, d);
        return d;
    }
    case DataType::Numeric: case DataType::Currency: {
        const std::optional<Decimal> d = Decimal::fromText(QString::fromUtf8(s));
        ok = d.has_value();
        return d ? d->toVariant() : QVariant();
    }
    case DataType::Boolean:
        // The same true spellings as isTrue, plus "false" in any case and "0".
        if (!qstricmp(s, "true") || !std::strcmp(s, "1") || !std::strcmp(s, "-1"))
            return true;
        if (!qstricmp(s, "false") || !std::strcmp(s, "0"))
            return false;
        ok = false;
        return {};
    case DataType::DateTime: {
        QDateTime dt;
        ok = parseDateTimeFast(s, dt);
        return dt;
    }
    case DataType::Blob: {
        const QByteArray hex(s);
        static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]*$"));
        // An odd count or any non-hex character fails, where QByteArray::fromHex alone would skip
        // invalid characters.
        ok = hex.size() % 2 == 0 && re.match(QString::fromLatin1(hex)).hasMatch();
        return QByteArray::fromHex(hex);
    }
    }
    return {};
}

// Qualified names of the four namespaces, by the prefixes a file declares.
struct Names
{
    // A prefix is empty for a default namespace; the has flags tell an empty prefix from a missing
    // declaration.
    std::string s, dt, rs, z;
    bool hasS = false, hasRs = false, hasZ = false, hasDt = false;

    static std::string q(const std::string &prefix, const char *local)
    {
        // Prefix "rs" gives "rs:data", the empty prefix just "data"; pugixml compares these
        // qualified names as plain text.
        return prefix.empty() ? std::string(local) : prefix + ':' + local;
    }
    std::string S(const char *local) const { return q(s, local); }
    std::string Dt(const char *local) const { return q(dt, local); }
    std::string Rs(const char *local) const { return q(rs, local); }
    std::string Z(const char *local) const { return q(z, local); }

    void declare(std::string_view attributeName, std::string_view value)
    {
        std::string prefix;
        // Other attributes are ignored, and a URI that is none of the four leaves every prefix as
        // it was.
        if (attributeName.substr(0, 6) == "xmlns:")
            prefix = std::string(attributeName.substr(6));
        else if (attributeName != "xmlns")
            return;
        if (value == kSchemaNs) { s = prefix; hasS = true; }
        else if (value == kDataTypeNs) { dt = prefix; hasDt = true; }
        else if (value == kRowsetNs) { rs = prefix; hasRs = true; }
        else if (value == kRowNs) { z = prefix; hasZ = true; }
    }
};

// The namespace declarations of the root start tag, read from the text
// before parsing (to cut the rows into pieces).
Names scanRootDeclarations(std::string_view text)
{
    Names names;
    size_t at = 0;
    // Skips "<?" and "<!" constructs such as the XML declaration, comments and DOCTYPE to reach
    // the root start tag; without one, an empty Names is returned.
    while ((at = text.find('<', at)) != std::string_view::npos && at + 1 < text.size()
           && (text[at + 1] == '?' || text[at + 1] == '!'))
        ++at;
    if (at == std::string_view::npos)
        return names;
    const size_t end = text.find('>', at);
    if (end == std::string_view::npos)
        return names;
    // The quote captured as group 2 must also close the value, so single and double quotes both
    // work.
    static const QRegularExpression re(QStringLiteral("(xmlns(?::[A-Za-z_][\\w.\\-]*)?)\\s*=\\s*(['\"])([^'\"]*)\\2"));
    const QString tag = QString::fromUtf8(text.data() + at, qsizetype(end - at));
    for (auto it = re.globalMatch(tag); it.hasNext();) {
        const auto m = it.next();
        names.declare(m.captured(1).toStdString(), m.captured(3).toStdString());
    }
    return names;
}

// A missing attribute reads as the empty string, since pugixml gives an empty value for it.
QString attr(const pugi::xml_node &node, const std::string &name)
{
    return QString::fromUtf8(node.attribute(name.c_str()).value());
}

// "true" in any case, "1" or "-1"; anything else, a missing attribute included, is false.
bool isTrue(const pugi::xml_node &node, const std::string &name)
{
    const char *v = node.attribute(name.c_str()).value();
    return !qstricmp(v, "true") || !std::strcmp(v, "1") || !std::strcmp(v, "-1");
}

// A column as read from the schema: the attribute name rows use, the FieldDef the store gets, and
// the file's own attribute text kept for writing back.
struct InColumn
{
    std::string xmlName;
    FieldDef def;
    PersistColumn persist;
    bool hidden = false;
};

InColumn readColumn(const pugi::xml_node &a, const Names &ns)
{
    InColumn c;
    c.xmlName = a.attribute("name").value();
    if (c.xmlName.empty())
        notARowset(QStringLiteral("a column has no name"));
    FieldDef &f = c.def;
    PersistColumn &p = c.persist;
    const std::string rsName = ns.Rs("name");
    f.name = a.attribute(rsName.c_str()) ? attr(a, rsName) : QString::fromStdString(c.xmlName);
    pugi::xml_node dt = a.child(ns.S("datatype").c_str());
    if (!dt)
        dt = a;   // the type may sit on the attribute type itself
    p.type = attr(dt, ns.Dt("type"));
    const QString type = p.type.toLower();
    p.dbtype = attr(dt, ns.Rs("dbtype")).toLower();
    // fixedLength is set only when the attribute is present, so a missing one keeps the
    // PersistColumn default.
    if (dt.attribute(ns.Rs("fixedlength").c_str()))
        p.fixedLength = isTrue(dt, ns.Rs("fixedlength")) ? 1 : 0;
    p.isLong = isTrue(dt, ns.Rs("long"));
    p.maxLength = attr(dt, ns.Dt("maxLength"));
    p.write = isTrue(a, ns.Rs("write"));
    p.writeUnknown = isTrue(a, ns.Rs("writeunknown"));
    p.autoIncrement = isTrue(a, ns.Rs("autoincrement"));
    p.baseCatalog = attr(a, ns.Rs("basecatalog"));
    p.baseSchema = attr(a, ns.Rs("baseschema"));
    c.hidden = isTrue(a, ns.Rs("hidden"));
    // Type names are matched lower-cased, while p.type keeps the file's spelling for the error and
    // for writing back.
    f.type = typeFromText(type, p.dbtype, p.fixedLength == 1, p.isLong);
    if (f.type == DataType::Unknown)
        notARowset(QStringLiteral("column '%1' has the unknown type '%2'").arg(f.name, p.type));
    const pugi::xml_attribute maxLength = dt.attribute(ns.Dt("maxLength").c_str());
    // as_llong gives 0 for a missing or non-numeric length.
    const qint64 size = maxLength ? maxLength.as_llong() : 0;
    // Long and Memo columns take the int maximum and DateTime 8. Others take their dt:maxLength
    // clamped to 0 … int maximum, so a negative length becomes 0 and one beyond int becomes the
    // maximum.
    if (p.isLong || f.type == DataType::Memo) {
        f.size = std::numeric_limits<int>::max();
    } else if (f.type == DataType::DateTime) {
        f.size = 8;
    } else {
        f.size = int(std::clamp<qint64>(size, 0, std::numeric_limits<int>::max()));
    }
    f.precision = dt.attribute(ns.Rs("precision").c_str()).as_int();
    f.scale = dt.attribute(ns.Rs("scale").c_str()).as_int();
    const QString nullable = attr(a, ns.Rs("nullable")).toLower();
    const QString maybeNull =
        (a.attribute(ns.Rs("maybenull").c_str()) ? attr(a, ns.Rs("maybenull")) : attr(dt, ns.Rs("maybenull"))).toLower();
    // Either attribute saying false makes the column non-nullable unless either says true:
    // rs:nullable='true' with rs:maybenull='false' stays nullable.
    f.nullable = !(nullable == QLatin1String("false") || maybeNull == QLatin1String("false"));
    if (nullable == QLatin1String("true") || maybeNull == QLatin1String("true"))
        f.nullable = true;
    f.isKey = isTrue(a, ns.Rs("keycolumn"));
    f.baseTable = attr(a, ns.Rs("basetable"));
    f.baseColumn = attr(a, ns.Rs("basecolumn"));
    // fromFile makes appendSchemaColumn repeat these attributes when the recordset is saved again.
    p.fromFile = true;
    // The scale and precision text is kept as read, so it is written back exactly, while the
    // FieldDef holds the parsed numbers.
    p.scale = attr(dt, ns.Rs("scale"));
    p.precision = attr(dt, ns.Rs("precision"));
    return c;
}

// The columns in the order of the element type: attribute types declared in
// it, and s:attribute references to attribute types declared in the schema
// (an undeclared one is a text column, as ADO reads it).
std::vector<InColumn> readSchema(const pugi::xml_node &schema, const pugi::xml_node &element, const Names &ns)
{
    // Names are built from the file's prefixes, for example "s:AttributeType" and "s:attribute".
    const std::string attributeType = ns.S("AttributeType");
    const std::string reference = ns.S("attribute");
    std::vector<InColumn> columns;
    for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
        if (attributeType == n.name()) {
            columns.push_back(readColumn(n, ns));
        } else if (reference == n.name()) {
            const char *type = n.attribute("type").value();
            bool declaredHere = false;
            // A reference to a type already declared inside the element adds no second column.
            for (const InColumn &c : columns)
                declaredHere = declaredHere || c.xmlName == type;
            if (declaredHere)
                continue;
            // Looked up among the schema's direct children first, then among the element's.
            pugi::xml_node declared = schema.find_child_by_attribute(attributeType.c_str(), "name", type);
            if (!declared)
                declared = element.find_child_by_attribute(attributeType.c_str(), "name", type);
            if (declared) {
                columns.push_back(readColumn(declared, ns));
            } else {
                InColumn c;
                c.xmlName = type;
                if (c.xmlName.empty())
                    notARowset(QStringLiteral("a column has no name"));
                c.def.name = QString::fromStdString(c.xmlName);
                c.def.type = DataType::String;
                columns.push_back(c);
            }
        }
    }
    return columns;
}

// Reads <z:row> elements into a recordset's store.
class RowReader
{
public:
    // The columns come in store order, visible then hidden, so their indexes match the row vector
    // given to add.
    RowReader(RowStore &store, std::vector<InColumn> columns, const Names &ns)
        : m_store(store), m_columns(std::move(columns)), m_forceNull(ns.Rs("forcenull"))
    {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (!m_columnOf.emplace(m_columns[c].xmlName, int(c)).second)
                notARowset(QStringLiteral("column '%1' appears twice").arg(QString::fromStdString(m_columns[c].xmlName)));
            m_types.push_back(m_columns[c].def.type);
        }
        // m_row is reused for every row; add leaves it all NULL again.
        m_row.resize(m_columns.size());
    }

    size_t columnCount() const { return m_columns.size(); }

    // Reads a row's attributes over `row` (all NULL for a whole row).
    // Attributes the schema does not declare are skipped, as ADO does.
    void read(const pugi::xml_node &node, std::vector<QVariant> &row, qint64 record)
    {
        const int columns = int(m_columns.size());
        // Attributes usually come in schema order, so the next expected column is compared first
        // and the hash lookup is needed only out of order: after column 2, the next attribute is
        // first tried against column 3.
        int expected = 0;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            int c;
            if (expected < columns && m_columns[size_t(expected)].xmlName == a.name()) {
                c = expected;
            } else {
                const auto it = m_columnOf.find(a.name());
                if (it == m_columnOf.end()) {
                    // rs:forcenull lists columns to set NULL, which matters when a changed row is
                    // read over its original.
                    if (m_forceNull == a.name())
                        forceNull(a.value(), row);
                    continue;
                }
                c = it->second;
            }
            expected = c + 1;
            bool ok = true;
            // Values are parsed by the column's type, and failure stops the load with the record,
            // column and text.
            QVariant v = parseValue(a.value(), m_types[size_t(c)], ok);
            const FieldDef &f = m_columns[size_t(c)].def;
            if (!ok)
                notARowset(QStringLiteral("record %1, column '%2': '%3' is not a %4 value")
                               .arg(record).arg(f.name, QString::fromUtf8(a.value()), dataTypeName(f.type)));
            checkLength(v, m_columns[size_t(c)], record);
            row[size_t(c)] = std::move(v);
        }
    }

    // Appends a row to the store (visible values, then hidden ones).
    void add(std::vector<QVariant> &row, RowState state)
    {
        // Values are moved out and each slot reset to NULL, so the next read starts from an
        // all-NULL row.
        const size_t visible = size_t(m_store.columnCount);
        for (size_t c = 0; c < row.size(); ++c) {
            if (c < visible)
                m_store.values.append(std::move(row[c]));
            else
                m_store.hiddenValues.push_back(std::move(row[c]));
            row[c] = QVariant();
        }
        // deleted mirrors the state, since writeRowset tests both to find pending deletes.
        m_store.deleted.push_back(state == RowState::Deleted ? 1 : 0);
        m_store.states.push_back(state);
        ++m_store.rowCount;
    }

    void plainRow(const pugi::xml_node &node, RowState state)
    {
        // record is the 1-based number the row will have, used in error messages.
        read(node, m_row, m_store.rowCount + 1);
        add(m_row, state);
    }

    // <rs:update>: the original row, then the changed values.
    void updatedRow(const pugi::xml_node &original, const pugi::xml_node &changed)
    {
        const qint64 record = m_store.rowCount + 1;
        // The changed row is read over the original values, so columns it leaves out keep them and
        // rs:forcenull clears those set to NULL; before keeps only the visible columns.
        read(original, m_row, record);
        std::vector<QVariant> before(m_row.begin(), m_row.begin() + m_store.columnCount);
        if (changed)
            read(changed, m_row, record);
        // The original is keyed by the index the row is about to get in add.
        m_store.originals.emplace(m_store.rowCount, std::move(before));
        add(m_row, RowState::Modified);
    }

private:
    // Names that are not schema columns are ignored.
    void forceNull(const char *names, std::vector<QVariant> &row)
    {
        const QStringList list = QString::fromUtf8(names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &name : list) {
            const auto it = m_columnOf.find(name.toStdString());
            if (it != m_columnOf.end())
                row[size_t(it->second)] = QVariant();
        }
    }

    static void checkLength(const QVariant &v, const InColumn &column, qint64 record)
    {
        const FieldDef &f = column.def;
        if (f.size <= 0 || f.size == std::numeric_limits<int>::max() || detail::isUuid(column.persist))
            return;   // long columns, and uuid ones whose text is longer than their size
        // Lengths count UTF-16 units for text and bytes for blobs; other types are not checked, as
        // length stays -1.
        qsizetype length = -1;
        if (f.type == DataType::String || f.type == DataType::FixedChar)
            length = v.toString().size();
        else if (f.type == DataType::Blob)
            length = v.toByteArray().size();
        // With a dt:maxLength of 10, a 12-character text stops the load with both numbers.
        if (length > f.size)
            notARowset(QStringLiteral("record %1, column '%2': the value is %3 long, longer than the column's %4")
                           .arg(record).arg(f.name).arg(length).arg(f.size));
    }

    RowStore &m_store;
    std::vector<InColumn> m_columns;
    std::string m_forceNull;
    std::unordered_map<std::string, int> m_columnOf;
    std::vector<DataType> m_types;
    std::vector<QVariant> m_row;
};

// Large rowsets are parsed in pieces: the document without its rows first,
// then the rows a few megabytes at a time, so the parser's tree stays small.
// Rows can be cut apart at "<z:row" because a raw "<" occurs only in markup;
// a data section holding anything but plain rows is parsed whole.
constexpr size_t kPiece = size_t(4) << 20;

// bytes must be writable and stay valid until return, since pugixml parses them in place; every
// value is converted to an owning Qt type before returning. An oversized input is refused before
// bytes is read, so a caller may pass null then.
Recordset loadInPlace(char *bytes, size_t size)
{
    if (qint64(size) > kMaxFileBytes)
        throw Error(QStringLiteral("The persisted recordset is too large to load (%1 bytes; at most %2).")
                        .arg(qint64(size)).arg(kMaxFileBytes));
    const std::string_view text(bytes, size);
    const Names declared = scanRootDeclarations(text);
    // Tag text is built from the prefixes the raw text declares, such as "<rs:data" and "<z:row".
    const std::string dataOpen = "<" + declared.Rs("data");
    const std::string dataClose = "</" + declared.Rs("data") + ">";
    const std::string rowOpen = "<" + declared.Z("row");
    size_t contentBegin = 0;
    // close is the last closing data tag, so the content runs to the end of the data section.
    const size_t close = text.rfind(dataClose);
    bool piecewise = false;
    // Rows are cut into pieces only when the raw text declares the rowset and row namespaces, the
    // data section opens before it closes, and the file is larger than one piece; otherwise it is
    // parsed whole.
    if (const size_t open = text.find(dataOpen); declared.hasRs && declared.hasZ && open != std::string_view::npos
                                                   && close != std::string_view::npos && close > open && size > kPiece) {
        const size_t gt = text.find('>', open);
        // A self-closing data element has no content to cut.
        if (gt != std::string_view::npos && gt < close && text[gt - 1] != '/') {
            contentBegin = gt + 1;
            const std::string_view content = text.substr(contentBegin, close - contentBegin);
            bool plain = content.find("<!") == std::string_view::npos && content.find("<?") == std::string_view::npos;
            // Every "<" in the content must start a z:row tag followed by a non-alphanumeric
            // character, so "<z:rowset" or a "</z:row>" closing tag makes the data not plain.
            for (size_t at = content.find('<'); plain && at != std::string_view::npos; at = content.find('<', at + 1))
                plain = content.compare(at, rowOpen.size(), rowOpen) == 0
                        && (at + rowOpen.size() < content.size() && !std::isalnum(static_cast<unsigned char>(content[at + rowOpen.size()])));
            // The pieces are parsed as UTF-8, so only files whose first byte is ASCII and whose
            // first 4096 bytes hold no NUL are cut; others go to pugixml's encoding detection.
            piecewise = plain && static_cast<unsigned char>(bytes[0]) < 0x80
                        && std::memchr(bytes, 0, std::min<size_t>(size, 4096)) == nullptr;
        }
    }
    pugi::xml_document doc;
    std::string skeleton;
    pugi::xml_parse_result parsed;
    if (piecewise) {
        // The skeleton is the text before the rows plus the text from the closing data tag, so its
        // data element parses empty.
        skeleton.reserve(contentBegin + (size - close));
        skeleton.append(bytes, contentBegin);
        skeleton.append(bytes + close, size - close);
        parsed = doc.load_buffer_inplace(skeleton.data(), skeleton.size(), kParseFlags, pugi::encoding_utf8);
    } else {
        parsed = doc.load_buffer_inplace(bytes, size, kParseFlags, pugi::encoding_auto);
    }
    if (!parsed)
        notARowset(QStringLiteral("XML error at offset %1 (%2)").arg(parsed.offset).arg(QString::fromUtf8(parsed.description())));
    const pugi::xml_node root = doc.document_element();
    Names ns;
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
        ns.declare(a.name(), a.value());
    if (!ns.hasRs || !ns.hasS)
        notARowset(QStringLiteral("the root element is not a rowset"));
    // The prefixes pugixml sees must match those the scan used to cut rows, or rows could have
    // been read under the wrong names.
    if (piecewise && (ns.rs != declared.rs || ns.z != declared.z))
        notARowset(QStringLiteral("the namespaces could not be read"));
    const pugi::xml_node schema = root.child(ns.S("Schema").c_str());
    const pugi::xml_node element = schema.child(ns.S("ElementType").c_str());
    const pugi::xml_node data = root.child(ns.Rs("data").c_str());
    if (!schema || !element || !data)
        notARowset(QStringLiteral("the schema or the data section is missing"));

    auto store = std::make_shared<RowStore>();
    store->standalone = true;
    store->tracksChanges = true;
    // rs:updatable comes from the element type, the attribute writeRowset puts there.
    store->updatable = isTrue(element, ns.Rs("updatable"));
    std::vector<InColumn> all = readSchema(schema, element, ns);
    std::vector<InColumn> ordered;
    // Visible columns first, then hidden ones, the layout Cells and RowReader::add share.
    for (const InColumn &c : all)
        if (!c.hidden) {
            store->fields << c.def;
            store->persist.push_back(c.persist);
            ordered.push_back(c);
        }
    for (const InColumn &c : all)
        if (c.hidden) {
            store->hiddenFields << c.def;
            store->hiddenPersist.push_back(c.persist);
            ordered.push_back(c);
        }
    if (store->fields.isEmpty())
        notARowset(QStringLiteral("the schema has no columns"));
    const int columns = int(store->fields.size());
    store->columnCount = columns;
    RowReader reader(*store, std::move(ordered), ns);

    // Refuses a rowset whose cells alone would pass 4 GiB: where a QVariant takes 32 bytes,
    // 10,000,000 records of 20 columns come to 6.4e9 bytes.
    auto reserve = [&](qsizetype rows) {
        if (double(rows) * double(reader.columnCount()) * double(sizeof(QVariant)) > kMaxCellBytes)
            throw Error(QStringLiteral("The persisted recordset is too large to load (%1 records of %2 columns).")
                            .arg(rows).arg(reader.columnCount()));
        // Only visible values are reserved; hidden values grow as they are read.
        store->values.reserve(rows * columns);
    };
    const std::string rowName = ns.Z("row");
    if (!piecewise) {
        const std::string insert = ns.Rs("insert"), update = ns.Rs("update"), original = ns.Rs("original"),
                          del = ns.Rs("delete");
        qsizetype expectedRows = 0;
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            expectedRows += rowName == n.name() ? 1 : qsizetype(std::distance(n.children().begin(), n.children().end()));
        reserve(expectedRows);
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling()) {
            if (rowName == n.name()) {
                reader.plainRow(n, RowState::Unchanged);
            } else if (insert == n.name() || del == n.name()) {
                const RowState state = insert == n.name() ? RowState::Inserted : RowState::Deleted;
                for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
                    if (rowName == r.name()) {
                        reader.plainRow(r, state);
                    } else if (update == r.name()) {
                        // changed after it was inserted: the latest values
                        const pugi::xml_node before = r.child(original.c_str()).child(rowName.c_str());
                        if (!before)
                            notARowset(QStringLiteral("record %1: a change without its original values").arg(store->rowCount + 1));
                        reader.updatedRow(before, r.child(rowName.c_str()));
                        // The row keeps its latest values but takes the block's state, and its
                        // original is dropped because inserted and deleted rows are written
                        // without one.
                        store->states.back() = state;
                        store->deleted.back() = state == RowState::Deleted ? 1 : 0;
                        store->originals.erase(store->rowCount - 1);
                    }
                }
            } else if (update == n.name()) {
                const pugi::xml_node before = n.child(original.c_str()).child(rowName.c_str());
                if (!before)
                    notARowset(QStringLiteral("record %1: a change without its original values").arg(store->rowCount + 1));
                reader.updatedRow(before, n.child(rowName.c_str()));
            }
        }
    } else {
        const std::string_view content = text.substr(contentBegin, close - contentBegin);
        qsizetype expectedRows = 0;
        // Counted from the row start tags in the raw content, before any piece is parsed.
        for (size_t at = content.find(rowOpen); at != std::string_view::npos; at = content.find(rowOpen, at + rowOpen.size()))
            ++expectedRows;
        reserve(expectedRows);
        std::string piece;
        size_t pos = 0;
        while (pos < content.size()) {
            // A piece runs at least one piece length and ends before the next "<z:row", so no row
            // is split; the last piece takes the rest.
            size_t end = std::min(pos + kPiece, content.size());
            if (end < content.size()) {
                const size_t next = content.find(rowOpen, end);
                end = next == std::string_view::npos ? content.size() : next;
            }
            // A dummy root wraps the piece so its rows parse as siblings.
            piece.assign("<d>");
            piece.append(content.data() + pos, end - pos);
            piece.append("</d>");
            pugi::xml_document part;
            const pugi::xml_parse_result partParsed =
                part.load_buffer_inplace(piece.data(), piece.size(), kParseFlags, pugi::encoding_utf8);
            // Offsets are mapped back to the whole file: the piece's start within the content plus
            // contentBegin, minus the 3 characters of "<d>".
            if (!partParsed)
                notARowset(QStringLiteral("XML error at offset %1 (%2)")
                               .arg(qint64(contentBegin + pos) + qint64(partParsed.offset) - 3)
                               .arg(QString::fromUtf8(partParsed.description())));
            // Anything between rows that is not a z:row, such as whitespace text, is passed over.
            for (pugi::xml_node n = part.first_child().first_child(); n; n = n.next_sibling())
                if (rowName == n.name())
                    reader.plainRow(n, RowState::Unchanged);
            pos = end;
        }
    }
    return RecordsetAccess::fromStore(std::move(store));
}

// Runs a load with every failure, running out of memory included, as an Error.
template<typename Load>
Recordset guarded(qint64 size, Load &&load)
{
    // Only std::bad_alloc and std::length_error are converted; Error and other exceptions pass
    // through unchanged.
    try {
        return load();
    } catch (const std::bad_alloc &) {
        throw Error(QStringLiteral("There is not enough memory to load the persisted recordset (%1 bytes).").arg(size));
    } catch (const std::length_error &) {
        throw Error(QStringLiteral("The persisted recordset is too large to load (%1 bytes).").arg(size));
    }
}

// A file's bytes in an anonymous mapping advised to use huge pages; parsed
// in place.
class FileBuffer
{
public:
    // The mapping is rounded up to whole 2 MiB pages: a 5 MiB file maps 6 MiB. An empty file still
    // maps one page, because mmap refuses a zero length.
    explicit FileBuffer(size_t size) : m_size(size), m_mapped((size + kPage - 1) / kPage * kPage)
    {
        if (m_mapped == 0)
            m_mapped = kPage;
        m_data = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_data == MAP_FAILED)
            throw Error(QStringLiteral("There is not enough memory to load the persisted recordset (%1 bytes).")
                            .arg(qint64(size)));
        // The huge-page advice is only a hint; its result is not checked.
        madvise(m_data, m_mapped, MADV_HUGEPAGE);
    }
    ~FileBuffer() { munmap(m_data, m_mapped); }
    // Copying is deleted so each mapping is unmapped exactly once, by its destructor.
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
    char *data() { return static_cast<char *>(m_data); }
    size_t size() const { return m_size; }

private:
    static constexpr size_t kPage = size_t(2) << 20;
    size_t m_size;
    size_t m_mapped;
    void *m_data;
};

} // namespace

QByteArray saveRecordsetXml(const Recordset &recordset)
{
    QByteArray bytes;
    // The sink appends each chunk, so the whole document ends up in one array.
    writeRowset(recordset, [&](const char *p, size_t n) { bytes.append(p, qsizetype(n)); });
    return bytes;
}

void saveRecordset(const Recordset &recordset, const QString &filePath)
{
    text::SaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(file.errorString());
    bool failed = false;
    // After a short write, later chunks are skipped, but writeRowset runs to its end and the
    // failure is reported afterwards.
    writeRowset(recordset, [&](const char *p, size_t n) {
        if (!failed && file.write(p, qint64(n)) != qint64(n))
            failed = true;
    });
    // Installed with only the folder's sync failed is saved.
    if (failed || (!file.commit() && !file.installed()))
        throw Error(file.errorString());
}

Recordset loadRecordsetXml(const QByteArray &xml)
{
    return guarded(xml.size(), [&] {
        // An oversized input goes to loadInPlace with null bytes only to raise its size error.
        if (xml.size() > kMaxFileBytes)
            return loadInPlace(nullptr, size_t(xml.size()));
        // A copy, because parsing in place writes into the buffer and xml is const.
        QByteArray copy(xml.constData(), xml.size());
        return loadInPlace(copy.data(), size_t(copy.size()));
    });
}

Recordset loadRecordset(const QString &filePath)
{
    QFile file(filePath);
    // An open failure is thrown here, outside the try below, so the path is not appended twice.
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取文件 '%1'：%2").arg(filePath, text::describeSystemError(file.errorString())));
    try {
        return guarded(file.size(), [&] {
            if (file.size() > kMaxFileBytes)
                return loadInPlace(nullptr, size_t(file.size()));
            // The file is read into the anonymous buffer instead of being mapped, since parsing
            // writes into the bytes.
            FileBuffer buffer(size_t(file.size()));
            size_t got = 0;
            // read may return fewer bytes than asked, so it loops; 0 or -1 before the expected
            // size raises an Error.
            while (got < buffer.size()) {
                const qint64 n = file.read(buffer.data() + got, qint64(buffer.size() - got));
                if (n <= 0)
                    throw Error(QStringLiteral("无法读取文件 '%1'：%2").arg(filePath, text::describeSystemError(file.errorString())));
                got += size_t(n);
            }
            return loadInPlace(buffer.data(), buffer.size());
        });
    } catch (const Error &e) {
        // Load errors get the file's name appended in parentheses.
        throw Error(QStringLiteral("%1 (%2)").arg(e.message(), QFileInfo(filePath).fileName()));
    }
}

} // namespace ado
