// Persisted recordsets in the ADO XML rowset format, written and read with
// pugixml.

#include "ado/persist.h"

#include "ado/error.h"
#include "ado/private.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>

#include <pugixml.hpp>

#include <sys/mman.h>

#include <charconv>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace ado {

namespace {

constexpr const char *kSchemaNs = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
constexpr const char *kDataTypeNs = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
constexpr const char *kRowsetNs = "urn:schemas-microsoft-com:rowset";
constexpr const char *kRowNs = "#RowsetSchema";

// Column names usable as XML attribute names as they stand.
bool isXmlName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_.\\-]*$"));
    return re.match(name).hasMatch() && !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive);
}

struct TypeText
{
    const char *type;
    const char *dbtype;
    bool fixed;
};

TypeText typeText(DataType type)
{
    switch (type) {
    case DataType::FixedChar: return {"string", "str", true};
    case DataType::String: return {"string", "str", false};
    case DataType::Memo: return {"string", "str", false};
    case DataType::SmallInt: return {"i2", nullptr, true};
    case DataType::Integer: return {"int", nullptr, true};
    case DataType::LargeInt: return {"i8", nullptr, true};
    case DataType::Float: return {"float", nullptr, true};
    case DataType::Numeric: return {"number", "numeric", true};
    case DataType::Currency: return {"number", "currency", true};
    case DataType::Boolean: return {"boolean", nullptr, true};
    case DataType::DateTime: return {"dateTime", "variantdate", true};
    case DataType::Blob: return {"bin.hex", nullptr, false};
    case DataType::Unknown: return {"string", "str", false};
    }
    return {"string", nullptr, false};
}

void appendDateTime(std::string &out, const QDateTime &dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                          t.minute(), t.second());
    if (t.msec() != 0)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), ".%03d", t.msec());
    out.append(buf, size_t(n));
}

// Text of a value as stored in a row attribute.
void valueText(std::string &out, const QVariant &v)
{
    out.clear();
    char buf[64];
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong: {
        const auto r = std::to_chars(buf, buf + sizeof buf, v.toLongLong());
        out.assign(buf, r.ptr);
        break;
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isnan(d)) {
            out = "NaN";
        } else if (std::isinf(d)) {
            out = d > 0 ? "INF" : "-INF";
        } else {
            const auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.assign(buf, r.ptr);
        }
        break;
    }
    case QMetaType::Bool: out = v.toBool() ? "True" : "False"; break;
    case QMetaType::QDateTime: appendDateTime(out, v.toDateTime()); break;
    case QMetaType::QDate: appendDateTime(out, QDateTime(v.toDate(), QTime(0, 0))); break;
    case QMetaType::QByteArray: out = v.toByteArray().toHex().toStdString(); break;
    default: {
        const QByteArray u = v.toString().toUtf8();
        out.assign(u.constData(), size_t(u.size()));
    }
    }
}

bool fitsType(const QVariant &v, DataType type)
{
    switch (type) {
    case DataType::SmallInt: case DataType::Integer: return v.typeId() == QMetaType::Int;
    case DataType::LargeInt: return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    case DataType::Float: case DataType::Numeric: case DataType::Currency: return v.typeId() == QMetaType::Double;
    case DataType::Boolean: return v.typeId() == QMetaType::Bool;
    case DataType::DateTime: return v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid();
    case DataType::Blob: return v.typeId() == QMetaType::QByteArray;
    default: return true;
    }
}

// Appends text to an XML attribute value in single quotes.
void appendEscaped(std::string &out, const char *p, size_t n)
{
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const char *replacement = nullptr;
        char numeric[8];
        switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '\'': replacement = "&apos;"; break;
        default:
            if (c < 0x20) {
                std::snprintf(numeric, sizeof numeric, "&#%u;", unsigned(c));
                replacement = numeric;
            }
        }
        if (replacement) {
            out.append(p + start, i - start);
            out.append(replacement);
            start = i + 1;
        }
    }
    out.append(p + start, n - start);
}

using Sink = std::function<void(const char *, size_t)>;

// The document: the schema through pugixml, the rows streamed after it in
// the form pugixml gives them (single-quoted attributes).
void writeRowset(const Recordset &recordset, const Sink &sink)
{
    if (!recordset.isOpen())
        throw Error(QStringLiteral("Operation is not allowed when the object is closed."));
    const detail::RowStore &store = RecordsetAccess::store(recordset);
    const auto &view = RecordsetAccess::view(recordset);
    const int columns = store.columnCount;

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("xml");
    root.append_attribute("xmlns:s") = kSchemaNs;
    root.append_attribute("xmlns:dt") = kDataTypeNs;
    root.append_attribute("xmlns:rs") = kRowsetNs;
    root.append_attribute("xmlns:z") = kRowNs;
    pugi::xml_node schema = root.append_child("s:Schema");
    schema.append_attribute("id") = "RowsetSchema";
    pugi::xml_node element = schema.append_child("s:ElementType");
    element.append_attribute("name") = "row";
    element.append_attribute("content") = "eltOnly";
    element.append_attribute("rs:updatable") = "true";

    // A column holding a value of another type than its own (SQLite keeps
    // what it is given) is written as a text column, so that the file loads
    // again with every value intact.
    QList<FieldDef> fields = store.fields;
    for (int c = 0; c < columns; ++c) {
        FieldDef &f = fields[c];
        if (isStringType(f.type) || f.type == DataType::Unknown)
            continue;
        bool mismatch = false;
        for (const qint64 r : view) {
            const QVariant &v = store.values.at(r * columns + c);
            if (v.isValid() && !fitsType(v, f.type)) {
                mismatch = true;
                break;
            }
        }
        if (mismatch) {
            int longest = 0;
            for (const qint64 r : view)
                longest = std::max(longest, int(store.values.at(r * columns + c).toString().size()));
            f.type = longest > 255 ? DataType::Memo : DataType::String;
            f.size = longest > 255 ? std::numeric_limits<int>::max() : 255;
            f.precision = f.scale = 0;
        }
    }

    std::vector<std::string> names;
    QSet<QString> used;
    for (int c = 0; c < columns; ++c) {
        const FieldDef &f = fields[c];
        QString xmlName = f.name;
        if (!isXmlName(xmlName) || used.contains(xmlName))
            xmlName = QStringLiteral("c%1").arg(c);
        used.insert(xmlName);
        names.push_back(xmlName.toStdString());
        pugi::xml_node attr = element.append_child("s:AttributeType");
        attr.append_attribute("name") = names.back().c_str();
        if (xmlName != f.name)
            attr.append_attribute("rs:name") = f.name.toUtf8().constData();
        attr.append_attribute("rs:number") = c + 1;
        attr.append_attribute("rs:nullable") = f.nullable ? "true" : "false";
        if (f.nullable)
            attr.append_attribute("rs:maybenull") = "true";
        attr.append_attribute("rs:writeunknown") = "true";
        if (!f.baseTable.isEmpty()) {
            attr.append_attribute("rs:basetable") = f.baseTable.toUtf8().constData();
            attr.append_attribute("rs:basecolumn") = f.baseColumn.toUtf8().constData();
        }
        if (f.isKey)
            attr.append_attribute("rs:keycolumn") = "true";
        const TypeText t = typeText(f.type);
        pugi::xml_node dt = attr.append_child("s:datatype");
        dt.append_attribute("dt:type") = t.type;
        if (t.dbtype && !(f.type == DataType::String || f.type == DataType::FixedChar || f.type == DataType::Memo))
            dt.append_attribute("rs:dbtype") = t.dbtype;
        dt.append_attribute("dt:maxLength") = f.size;
        if (f.precision != 0)
            dt.append_attribute("rs:precision") = f.precision;
        if (f.scale != 0)
            dt.append_attribute("rs:scale") = f.scale;
        if (t.fixed)
            dt.append_attribute("rs:fixedlength") = "true";
        if (f.type == DataType::Memo || (f.type == DataType::Blob && f.size == std::numeric_limits<int>::max()))
            dt.append_attribute("rs:long") = "true";
        if (!f.nullable)
            dt.append_attribute("rs:maybenull") = "false";
    }
    element.append_child("s:extends").append_attribute("type") = "rs:rowbase";
    root.append_child("rs:data").append_child(pugi::node_comment).set_value("rows");

    struct StringWriter final : pugi::xml_writer
    {
        void write(const void *data, size_t size) override { text.append(static_cast<const char *>(data), size); }
        std::string text;
    } head;
    doc.save(head, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_attribute_single_quote,
             pugi::encoding_utf8);
    const char *const marker = "<!--rows-->";
    const size_t mark = head.text.find(marker);
    if (mark == std::string::npos)
        throw Error(QStringLiteral("The recordset could not be written."));
    sink(head.text.data(), mark);
    sink("\n", 1);

    std::vector<std::string> prefixes;
    for (const std::string &name : names)
        prefixes.push_back(" " + name + "='");
    constexpr size_t kChunk = 1 << 20;
    std::string out;
    out.reserve(kChunk);
    std::string text;
    for (const qint64 r : view) {
        out.append("<z:row");
        const QVariant *values = store.values.constData() + r * columns;
        for (int c = 0; c < columns; ++c) {
            const QVariant &v = values[c];
            if (!v.isValid())
                continue;   // NULL: no attribute
            out.append(prefixes[size_t(c)]);
            if (v.typeId() == QMetaType::QString) {
                const QByteArray u = v.toString().toUtf8();
                appendEscaped(out, u.constData(), size_t(u.size()));
            } else {
                valueText(text, v);
                appendEscaped(out, text.data(), text.size());
            }
            out.push_back('\'');
        }
        out.append("/>\n");
        if (out.size() > kChunk - 4096) {
            sink(out.data(), out.size());
            out.clear();
        }
    }
    sink(out.data(), out.size());
    const std::string tail = head.text.substr(mark + std::strlen(marker));
    sink(tail.data(), tail.size());
}

constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_cdata;

[[noreturn]] void notARowset(const QString &why)
{
    throw Error(QStringLiteral("The file is not a persisted recordset: %1.").arg(why));
}

DataType typeFromText(const QString &type, const QString &dbtype, bool fixed, bool isLong)
{
    const QString t = type.toLower();
    const QString db = dbtype.toLower();
    if (t == QLatin1String("string") || t == QLatin1String("char") || t.isEmpty()) {
        if (isLong)
            return DataType::Memo;
        return fixed ? DataType::FixedChar : DataType::String;
    }
    if (t == QLatin1String("i1") || t == QLatin1String("ui1") || t == QLatin1String("i2"))
        return DataType::SmallInt;
    if (t == QLatin1String("int") || t == QLatin1String("i4") || t == QLatin1String("ui2"))
        return DataType::Integer;
    if (t == QLatin1String("i8") || t == QLatin1String("ui4") || t == QLatin1String("ui8"))
        return DataType::LargeInt;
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
    if (t == QLatin1String("uuid"))
        return DataType::String;
    return DataType::Unknown;
}

bool parseInt(const char *s, qint64 &out)
{
    const char *end = s + std::strlen(s);
    while (s < end && *s == ' ') ++s;
    if (s < end && *s == '+') ++s;
    const auto r = std::from_chars(s, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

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

bool parseDateTimeFast(const char *s, QDateTime &out)
{
    const char *p = s;
    const int y = digits(p, 4);
    if (y < 0 || *p++ != '-') return false;
    const int mo = digits(p, 2);
    if (mo < 0 || *p++ != '-') return false;
    const int d = digits(p, 2);
    if (d < 0) return false;
    int h = 0, mi = 0, se = 0, ms = 0;
    if (*p == 'T' || *p == ' ') {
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
                int scale = 100;
                while (*p >= '0' && *p <= '9') {
                    ms += (*p - '0') * scale;
                    scale /= 10;
                    ++p;
                }
            }
        }
    }
    if (*p != '\0') {
        bool ok = false;
        out = detail::parseDateTime(QString::fromUtf8(s), &ok);
        return ok;
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, se, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    out = dateTime(date, time);
    return true;
}

QVariant parseValue(const char *s, DataType type, bool &ok)
{
    ok = true;
    switch (type) {
    case DataType::FixedChar: case DataType::String: case DataType::Memo: case DataType::Unknown:
        return QString::fromUtf8(s);
    case DataType::SmallInt: case DataType::Integer: {
        qint64 x = 0;
        ok = parseInt(s, x) && x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max();
        return int(x);
    }
    case DataType::LargeInt: {
        qint64 x = 0;
        ok = parseInt(s, x);
        return qlonglong(x);
    }
    case DataType::Float: case DataType::Numeric: case DataType::Currency: {
        double d = 0;
        ok = parseDouble(s, d);
        return d;
    }
    case DataType::Boolean:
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
        ok = hex.size() % 2 == 0 && re.match(QString::fromLatin1(hex)).hasMatch();
        return QByteArray::fromHex(hex);
    }
    }
    return {};
}

QString attr(const pugi::xml_node &node, const char *name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

} // namespace

QByteArray saveRecordsetXml(const Recordset &recordset)
{
    QByteArray bytes;
    writeRowset(recordset, [&](const char *p, size_t n) { bytes.append(p, qsizetype(n)); });
    return bytes;
}

void saveRecordset(const Recordset &recordset, const QString &filePath)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Cannot write file '%1': %2").arg(filePath, file.errorString()));
    bool failed = false;
    writeRowset(recordset, [&](const char *p, size_t n) {
        if (!failed && file.write(p, qint64(n)) != qint64(n))
            failed = true;
    });
    if (failed || !file.commit())
        throw Error(QStringLiteral("Cannot write file '%1': %2").arg(filePath, file.errorString()));
}

namespace {

// A file's bytes in an anonymous mapping advised to use huge pages; parsed
// in place.
class FileBuffer
{
public:
    explicit FileBuffer(size_t size) : m_size(size), m_mapped((size + kPage - 1) / kPage * kPage)
    {
        if (m_mapped == 0)
            m_mapped = kPage;
        m_data = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_data == MAP_FAILED)
            throw std::bad_alloc();
        madvise(m_data, m_mapped, MADV_HUGEPAGE);
    }
    ~FileBuffer() { munmap(m_data, m_mapped); }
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

Recordset loadInPlace(char *bytes, size_t size);

} // namespace

Recordset loadRecordsetXml(const QByteArray &xml)
{
    QByteArray copy(xml.constData(), xml.size());
    return loadInPlace(copy.data(), size_t(copy.size()));
}

namespace {

// Large rowsets are parsed in pieces: the document without its rows first,
// then the rows a few megabytes at a time, so the parser's tree stays small.
// Rows can be cut apart at "<z:row" because a raw "<" occurs only in markup;
// a data section holding anything but plain rows is parsed whole.
constexpr size_t kPiece = size_t(4) << 20;

Recordset loadInPlace(char *bytes, size_t size)
{
    const std::string_view text(bytes, size);
    size_t contentBegin = 0;
    const size_t close = text.rfind("</rs:data>");
    bool piecewise = false;
    if (const size_t open = text.find("<rs:data"); open != std::string_view::npos && close != std::string_view::npos
                                                   && close > open && size > kPiece) {
        const size_t gt = text.find('>', open);
        if (gt != std::string_view::npos && gt < close && text[gt - 1] != '/') {
            contentBegin = gt + 1;
            const std::string_view content = text.substr(contentBegin, close - contentBegin);
            piecewise = content.find("<rs:") == std::string_view::npos && content.find("<!") == std::string_view::npos
                        && content.find("<?") == std::string_view::npos
                        && static_cast<unsigned char>(bytes[0]) < 0x80 && std::memchr(bytes, 0, std::min<size_t>(size, 4096)) == nullptr;
        }
    }
    pugi::xml_document doc;
    std::string skeleton;
    pugi::xml_parse_result parsed;
    if (piecewise) {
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
    if (std::strcmp(root.name(), "xml") != 0 || std::strcmp(root.attribute("xmlns:rs").value(), kRowsetNs) != 0)
        notARowset(QStringLiteral("the root element is not a rowset"));
    const pugi::xml_node schema = root.child("s:Schema");
    const pugi::xml_node element = schema.child("s:ElementType");
    const pugi::xml_node data = root.child("rs:data");
    if (!schema || !element || !data)
        notARowset(QStringLiteral("the schema or the data section is missing"));

    auto store = std::make_shared<detail::RowStore>();
    store->standalone = true;
    std::unordered_map<std::string, int> columnOf;
    std::vector<std::string> names;
    std::vector<DataType> types;
    for (pugi::xml_node a = element.child("s:AttributeType"); a; a = a.next_sibling("s:AttributeType")) {
        FieldDef f;
        const std::string xmlName = a.attribute("name").value();
        if (xmlName.empty())
            notARowset(QStringLiteral("a column has no name"));
        f.name = a.attribute("rs:name") ? attr(a, "rs:name") : QString::fromStdString(xmlName);
        pugi::xml_node dt = a.child("s:datatype");
        if (!dt)
            dt = a;   // the type may sit on the attribute type itself
        const bool fixed = QString::fromUtf8(dt.attribute("rs:fixedlength").value()).toLower() == QLatin1String("true");
        const bool isLong = QString::fromUtf8(dt.attribute("rs:long").value()).toLower() == QLatin1String("true");
        f.type = typeFromText(attr(dt, "dt:type"), attr(dt, "rs:dbtype"), fixed, isLong);
        if (f.type == DataType::Unknown)
            notARowset(QStringLiteral("column '%1' has the unknown type '%2'").arg(f.name, attr(dt, "dt:type")));
        f.size = dt.attribute("dt:maxLength") ? dt.attribute("dt:maxLength").as_int() : 0;
        f.precision = dt.attribute("rs:precision").as_int();
        f.scale = dt.attribute("rs:scale").as_int();
        const QString nullable = attr(a, "rs:nullable").toLower();
        const QString maybeNull = (a.attribute("rs:maybenull") ? attr(a, "rs:maybenull") : attr(dt, "rs:maybenull")).toLower();
        f.nullable = !(nullable == QLatin1String("false") || maybeNull == QLatin1String("false"));
        if (nullable == QLatin1String("true") || maybeNull == QLatin1String("true"))
            f.nullable = true;
        f.isKey = attr(a, "rs:keycolumn").toLower() == QLatin1String("true");
        f.baseTable = attr(a, "rs:basetable");
        f.baseColumn = attr(a, "rs:basecolumn");
        if (!columnOf.emplace(xmlName, int(store->fields.size())).second)
            notARowset(QStringLiteral("column '%1' appears twice").arg(QString::fromStdString(xmlName)));
        names.push_back(xmlName);
        types.push_back(f.type);
        store->fields << f;
    }
    if (store->fields.isEmpty())
        notARowset(QStringLiteral("the schema has no columns"));
    const int columns = int(store->fields.size());
    store->columnCount = columns;

    std::vector<QVariant> rowBuffer(static_cast<size_t>(columns));
    auto readRow = [&](const pugi::xml_node &row) {
        int expected = 0;
        for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
            int c;
            if (expected < columns && names[size_t(expected)] == a.name()) {
                c = expected;
            } else {
                const auto it = columnOf.find(a.name());
                if (it == columnOf.end())
                    notARowset(QStringLiteral("record %1 has the unknown column '%2'")
                                   .arg(store->rowCount + 1).arg(QString::fromUtf8(a.name())));
                c = it->second;
            }
            expected = c + 1;
            bool ok = true;
            QVariant v = parseValue(a.value(), types[size_t(c)], ok);
            if (!ok)
                notARowset(QStringLiteral("record %1, column '%2': '%3' is not a %4 value")
                               .arg(store->rowCount + 1)
                               .arg(store->fields[c].name, QString::fromUtf8(a.value()), dataTypeName(types[size_t(c)])));
            rowBuffer[size_t(c)] = std::move(v);
        }
        for (QVariant &v : rowBuffer)
            store->values.append(std::move(v));   // leaves v empty
        ++store->rowCount;
    };
    if (!piecewise) {
        qsizetype expectedRows = 0;
        for (pugi::xml_node n = data.child("z:row"); n; n = n.next_sibling("z:row"))
            ++expectedRows;
        store->values.reserve(expectedRows * columns);
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling()) {
            if (std::strcmp(n.name(), "z:row") == 0) {
                readRow(n);
            } else if (std::strcmp(n.name(), "rs:insert") == 0) {
                for (pugi::xml_node r = n.child("z:row"); r; r = r.next_sibling("z:row"))
                    readRow(r);
            }
        }
    } else {
        const std::string_view content = text.substr(contentBegin, close - contentBegin);
        qsizetype expectedRows = 0;
        for (size_t at = content.find("<z:row"); at != std::string_view::npos; at = content.find("<z:row", at + 6))
            ++expectedRows;
        store->values.reserve(expectedRows * columns);
        std::string piece;
        size_t pos = 0;
        while (pos < content.size()) {
            size_t end = std::min(pos + kPiece, content.size());
            if (end < content.size()) {
                const size_t next = content.find("<z:row", end);
                end = next == std::string_view::npos ? content.size() : next;
            }
            piece.assign("<rs:data>");
            piece.append(content.data() + pos, end - pos);
            piece.append("</rs:data>");
            pugi::xml_document part;
            const pugi::xml_parse_result partParsed =
                part.load_buffer_inplace(piece.data(), piece.size(), kParseFlags, pugi::encoding_utf8);
            if (!partParsed)
                notARowset(QStringLiteral("XML error at offset %1 (%2)")
                               .arg(qint64(contentBegin + pos) + qint64(partParsed.offset) - 9)
                               .arg(QString::fromUtf8(partParsed.description())));
            for (pugi::xml_node n = part.first_child().first_child(); n; n = n.next_sibling())
                if (std::strcmp(n.name(), "z:row") == 0)
                    readRow(n);
            pos = end;
        }
    }
    store->deleted.assign(size_t(store->rowCount), 0);
    return RecordsetAccess::fromStore(std::move(store));
}

} // namespace

Recordset loadRecordset(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read file '%1': %2").arg(filePath, file.errorString()));
    FileBuffer buffer(size_t(file.size()));
    size_t got = 0;
    while (got < buffer.size()) {
        const qint64 n = file.read(buffer.data() + got, qint64(buffer.size() - got));
        if (n <= 0)
            throw Error(QStringLiteral("Cannot read file '%1': %2").arg(filePath, file.errorString()));
        got += size_t(n);
    }
    try {
        return loadInPlace(buffer.data(), buffer.size());
    } catch (const Error &e) {
        throw Error(QStringLiteral("%1 (%2)").arg(e.message(), QFileInfo(filePath).fileName()));
    }
}

} // namespace ado
