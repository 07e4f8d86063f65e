// Writes a data set as a text file, an HTML table or a dBase file, and chooses
// the file to write.

#include "preview/exporters.h"

#include "preview/dataset.h"

#include "text/delphinum.h"
#include "text/gbk.h"
#include "text/oserror.h"
#include "text/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QLocale>

#include <shapefil.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <optional>

namespace preview {

namespace {

bool writeAll(const QString &fileName, const QByteArray &bytes, QString *error)
{
    return text::writeFileWhole(fileName, bytes, error);
}

// A hard link to (or, where the file system has none, a copy of) the file at
// `from`, made at `keep`'s temporary path so that keep.install() puts it back.
bool keepCopy(const QString &from, text::SaveFilePath &keep, QString *error)
{
    if (keep.path().isEmpty()) {
        *error = keep.errorString();
        return false;
    }
    const QByteArray to = QFile::encodeName(keep.path());
    ::unlink(to.constData());
    if (::linkat(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    QFile old(from);
    if (!old.open(QIODevice::ReadOnly)) {
        *error = text::writeFailureText(from, old.errorString());
        return false;
    }
    return text::writeFileWhole(keep.path(), old.readAll(), error);
}

// Writes a file and its side file so that both hold the new content or both
// the old: both are written whole beside their targets first, then renamed
// over them; when the second rename fails, the first file's old content
// (kept as a hard link) is renamed back, or a first file that was new is
// removed.  What cannot be undone is a stop of the program between the two
// renames: the new first file then stands beside the old side file.  That
// window is two system calls long; any failure the program lives through
// leaves both old.
bool writePair(const QString &first, const QByteArray &firstBytes, const QString &second,
               const QByteArray &secondBytes, QString *error)
{
    text::SaveFilePath one(first);
    text::SaveFilePath two(second);
    for (const text::SaveFilePath *p : {&one, &two})
        if (p->path().isEmpty()) {
            *error = p->errorString();
            return false;
        }
    // The temporaries are written by the home (checked, synced), so the
    // installs below only rename.
    if (!text::writeFileWhole(one.path(), firstBytes, error) || !text::writeFileWhole(two.path(), secondBytes, error))
        return false;
    const bool hadFirst = QFileInfo::exists(first);
    std::optional<text::SaveFilePath> keep;
    if (hadFirst && !keepCopy(first, keep.emplace(first), error))
        return false;
    if (!one.install()) {
        *error = one.errorString();
        return false;
    }
    if (two.install())
        return true;
    *error = two.errorString();
    const bool restored = hadFirst ? keep->install()
                                   : ::unlink(QFile::encodeName(first).constData()) == 0
                                         && text::syncFolder(QFileInfo(first).absolutePath());
    if (!restored)
        *error += QStringLiteral("\r\n文件“%1”已是新内容，而“%2”仍是原内容。")
                      .arg(QDir::toNativeSeparators(first), QDir::toNativeSeparators(second));
    return false;
}

QString quoted(const QString &value, QChar quote = u'"')
{
    QString v = value;
    v.replace(quote, QString(quote) + quote);
    return quote + v + quote;
}

} // namespace

QString htmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '&': out += QStringLiteral("&amp;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// ---- delimited text ----------------------------------------------------------

void TKDatasetToText::SaveToFile(const QString &FileName) const
{
    if (!Dataset)
        throw TKDBToTextError(QStringLiteral("Dataset is not specified"));
    if (!Dataset->isOpen())
        throw TKDBToTextError(QStringLiteral("Dataset is not active"));
    QByteArray text, blobs;
    const int n = Dataset->recordCount();
    const int fields = Dataset->fieldCount();
    for (int r = 1; r <= n; ++r) {
        QStringList cells;
        for (int f = 0; f < fields; ++f) {
            const ado::DataType type = Dataset->fieldType(f);
            const QVariant v = Dataset->valueAt(r, f);
            if (DataSet::isBlob(type)) {
                const QByteArray bytes = type == ado::DataType::Blob ? v.toByteArray() : v.toString().toUtf8();
                blobs += bytes;
                cells << quoted(QString::number(bytes.size()));
            } else {
                cells << quoted(DataSet::displayText(v, type));
            }
        }
        text += cells.join(Delimiter).toUtf8() + "\r\n";
    }
    QString name = FileName;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".txt");
    QString error;
    if (blobs.isEmpty()) {
        if (!writeAll(name, text, &error))
            throw TKDBToTextError(error);
        return;
    }
    const int dot = name.lastIndexOf(u'.');
    if (!writePair(name, text, name.left(dot) + QStringLiteral(".mem"), blobs, &error))
        throw TKDBToTextError(error);
}

// ---- HTML ------------------------------------------------------------------

bool TKDataSetToHTML::SaveToFile(const QString &FileName, QString *error)
{
    if (!DataSet_ || !DataSet_->isOpen()) {
        if (error)
            *error = QStringLiteral("Dataset is not active");
        return false;
    }
    DataSet &ds = *DataSet_;
    QStringList lines;
    if (Header.isEmpty())
        lines << QStringLiteral("<html>") << QStringLiteral("<head> <title> DataSet </title> </head>")
              << QStringLiteral("<body>");
    else
        lines << Header;
    const int n = ds.recordCount();
    lines << QStringLiteral("<table border = \"1\" rows = \"%1\" bordercolor=\"#000000\" cellspacing=\"0\" "
                            "cellpadding=\"2\">")
                 .arg(n);
    QList<int> visible;
    for (int f = 0; f < ds.fieldCount(); ++f)
        if (ds.isVisible(f))
            visible << f;
    lines << QStringLiteral("<tr>");
    int column = 1;
    for (int f : visible) {
        QString attrs, text = htmlEscape(ds.displayLabel(f));
        if (OnFormatCell)
            OnFormatCell(this, 1, column, ds.fieldName(f), attrs, text);
        lines << QStringLiteral("<th ") + attrs + QStringLiteral(" >") + text + QStringLiteral(" </th>");
        ++column;
    }
    lines << QStringLiteral("</tr>");
    for (int r = 1; r <= n; ++r) {
        lines << QStringLiteral("<tr>");
        column = 1;
        for (int f : visible) {
            const QVariant v = ds.valueAt(r, f);
            QString text;
            if (ds.fieldType(f) == ado::DataType::Currency && v.isValid() && !v.isNull()) {
                const double d = v.toDouble();
                text = (d < 0 ? QStringLiteral("￥-") : QStringLiteral("￥"))
                       + text::formatFloat(u"#,##0.00", std::abs(d));
            } else {
                text = DataSet::displayText(v, ds.fieldType(f));
            }
            text = text.isEmpty() ? QStringLiteral("&nbsp") : htmlEscape(text);
            QString attrs;
            if (OnFormatCell)
                OnFormatCell(this, r + 1, column, ds.fieldName(f), attrs, text);
            lines << QStringLiteral("<td nowrap ") + attrs + QStringLiteral(" >") + text + QStringLiteral(" </td>");
            ++column;
        }
        lines << QStringLiteral("</tr>");
    }
    lines << QStringLiteral("</table>");
    if (Footer.isEmpty())
        lines << QStringLiteral("</body>") << QStringLiteral("</html>");
    else
        lines << Footer;
    // UTF-8 with a byte-order mark, so browsers read the Chinese texts right
    // without a charset line in the header.
    return writeAll(FileName, "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n", error);
}

// ---- dBase -----------------------------------------------------------------

namespace {

// A text in code page 936; each character the code page lacks becomes "?"
// and *replaced is set.
QByteArray gbkText(const QString &t, bool *replaced = nullptr)
{
    if (std::optional<QByteArray> bytes = text::toGbk(t))
        return *bytes;
    QByteArray out;
    for (qsizetype i = 0; i < t.size();) {
        const qsizetype len = t.at(i).isHighSurrogate() && i + 1 < t.size() ? 2 : 1;
        const std::optional<QByteArray> one = text::toGbk(QStringView(t).mid(i, len));
        out += one ? *one : QByteArray("?");
        i += len;
    }
    if (replaced)
        *replaced = true;
    return out;
}

// A number as plain fixed-point text ("-1234.5600" style without exponent):
// a decimal's own digits, a floating-point number as the grid shows it.
QString fixedText(const QVariant &v)
{
    if (v.typeId() == qMetaTypeId<ado::Decimal>())
        return v.value<ado::Decimal>().toString();
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
        return QString::number(v.toLongLong());
    QString t = DataSet::displayText(v, ado::DataType::Float);
    if (t.contains(u'E') || t.contains(u'e'))
        t = QString::number(v.toDouble(), 'f', QLocale::FloatingPointShortest);
    return t;
}

// Digits of a fixed-point text before and after its point.
struct NumberShape
{
    int integers = 1;
    int fraction = 0;
    bool negative = false;
};

NumberShape shapeOf(const QString &t)
{
    NumberShape s;
    s.negative = t.startsWith(u'-');
    const QString digits = s.negative ? t.mid(1) : t;
    const qsizetype point = digits.indexOf(u'.');
    s.integers = std::max<int>(1, int(point < 0 ? digits.size() : point));
    s.fraction = point < 0 ? 0 : int(digits.size() - point - 1);
    return s;
}

// The text with exactly `decimals` fraction digits, rounded half away from
// zero where it had more; *rounded tells whether digits were lost.
QByteArray withDecimals(const QString &t, int decimals, bool *rounded)
{
    const bool negative = t.startsWith(u'-');
    QString digits = negative ? t.mid(1) : t;
    const qsizetype point = digits.indexOf(u'.');
    QString whole = point < 0 ? digits : digits.left(point);
    QString fraction = point < 0 ? QString() : digits.mid(point + 1);
    if (fraction.size() > decimals) {
        const bool up = fraction.at(decimals) >= u'5';
        for (qsizetype i = decimals; rounded && i < fraction.size(); ++i)
            *rounded = *rounded || fraction.at(i) != u'0';
        fraction.truncate(decimals);
        if (up) {
            QString all = whole + fraction;
            qsizetype i = all.size() - 1;
            for (; i >= 0 && all.at(i) == u'9'; --i)
                all[i] = u'0';
            if (i >= 0)
                all[i] = QChar(all.at(i).unicode() + 1);
            else
                all.prepend(u'1');
            whole = all.left(all.size() - decimals);
            fraction = all.right(decimals);
        }
    }
    fraction = fraction.leftJustified(decimals, u'0');
    bool zero = true;
    for (QChar c : whole + fraction)
        zero = zero && c == u'0';
    QString out = (negative && !zero ? QStringLiteral("-") : QString()) + whole;
    if (decimals > 0)
        out += u'.' + fraction;
    return out.toLatin1();
}

// dBase number fields hold at most 20 characters and 15 decimals; every
// 64-bit integer fits in 20.  Integer fields are at least as wide as a
// 32-bit integer's widest text ("-2147483648").
constexpr int kDbfNumberWidth = 20;
constexpr int kDbfMaxDecimals = 15;
constexpr int kDbfIntegerWidth = 11;

// One field of the dBase file: the data set's field it takes its values
// from, and its dBase name, type, width and decimals.
struct DbfField
{
    int field;
    QString name;
    char type;
    int width;
    int decimals;
    bool dateText = false;   // a date with a time of day, written as text
    QString label = QString();   // the data set field's display label, for messages
};

// Calls fn with the shape of every value of field f that is not NULL.
template <typename Fn>
void forEachShape(DataSet &Query, int f, Fn fn)
{
    const int n = Query.recordCount();
    for (int r = 1; r <= n; ++r) {
        const QVariant v = Query.valueAt(r, f);
        if (v.isValid() && !v.isNull())
            fn(shapeOf(fixedText(v)));
    }
}

// A number field is as wide and has as many decimals as its values need
// (at least its declared scale), so no digit is dropped where the format
// can hold it.  A value whose whole part alone is wider than a field can be
// is left out of the measure (it is written in exponent form in the widest
// field), so the other values keep their decimals.
DbfField dbfNumberField(DataSet &Query, int f, const ado::FieldDef &def)
{
    NumberShape need;
    need.fraction = std::clamp(def.scale, 0, kDbfMaxDecimals);
    bool negative = false;
    bool tooWide = false;
    forEachShape(Query, f, [&](const NumberShape &s) {
        if (s.integers + (s.negative ? 1 : 0) > kDbfNumberWidth) {
            tooWide = true;
            return;
        }
        need.integers = std::max(need.integers, s.integers);
        need.fraction = std::max(need.fraction, s.fraction);
        negative = negative || s.negative;
    });
    int decimals = std::min(need.fraction, kDbfMaxDecimals);
    const int integerWidth = need.integers + (negative ? 1 : 0);
    if (decimals > 0 && integerWidth + 1 + decimals > kDbfNumberWidth)
        decimals = std::max(0, kDbfNumberWidth - integerWidth - 1);
    const int declared = def.type == ado::DataType::Numeric ? def.precision + 2 : 0;
    const int width = tooWide ? kDbfNumberWidth
                              : std::clamp(std::max(declared, integerWidth + (decimals > 0 ? decimals + 1 : 0)), 3,
                                           kDbfNumberWidth);
    return DbfField{f, QString(), 'N', width, decimals};
}

// An integer field is as wide as its widest value needs, so every digit of a
// 64-bit integer is kept.
DbfField dbfIntegerField(DataSet &Query, int f)
{
    int width = kDbfIntegerWidth;
    forEachShape(Query, f, [&](const NumberShape &s) { width = std::max(width, s.integers + (s.negative ? 1 : 0)); });
    return DbfField{f, QString(), 'N', std::min(width, kDbfNumberWidth), 0};
}

// The dBase field of data set field f, by its type and its values (still
// without a name); nothing for binary values, which have no dBase form.
std::optional<DbfField> dbfFieldOf(DataSet &Query, int f)
{
    using T = ado::DataType;
    const int n = Query.recordCount();
    const ado::FieldDef &def = Query.rs().fieldDef(f);
    switch (def.type) {
    case T::FixedChar:
    case T::String: {
        int width = std::max(1, def.size + 1);
        for (int r = 1; r <= n; ++r)
            width = std::max(width, int(gbkText(Query.valueAt(r, f).toString()).size()));
        return DbfField{f, QString(), 'C', std::min(width, 254), 0};
    }
    case T::Memo:
        return DbfField{f, QString(), 'C', 254, 0};
    case T::SmallInt:
    case T::Integer:
    case T::LargeInt:
        return dbfIntegerField(Query, f);
    case T::Numeric:
    case T::Currency:
    case T::Float:
        return dbfNumberField(Query, f, def);
    case T::Boolean:
        return DbfField{f, QString(), 'L', 1, 0};
    case T::DateTime: {
        bool timed = false;
        for (int r = 1; r <= n && !timed; ++r) {
            const QVariant v = Query.valueAt(r, f);
            timed = v.isValid() && !v.isNull() && v.toDateTime().time() != QTime(0, 0);
        }
        return timed ? DbfField{f, QString(), 'C', 19, 0, true} : DbfField{f, QString(), 'D', 8, 0};
    }
    default:
        return std::nullopt;
    }
}

// dBase names: at most 10 ASCII characters, unique without regard to case.
QString dbfFieldName(const QString &fieldName, int f, QSet<QString> &used)
{
    QString base = fieldName;
    bool ascii = true;
    for (QChar c : base)
        ascii = ascii && c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_');
    if (!ascii || base.isEmpty())
        base = QStringLiteral("F") + QString::number(f + 1);
    base = base.left(10);
    QString name = base;
    for (int k = 1; used.contains(name.toUpper()); ++k) {
        const QString suffix = QString::number(k);
        name = base.left(10 - suffix.size()) + suffix;
    }
    used.insert(name.toUpper());
    return name;
}

// The fields of the file; a field whose name the file cannot hold as it is
// is noted in lost with the name it is written under.
QList<DbfField> dbfFields(DataSet &Query, DbfLosses &lost)
{
    QList<DbfField> fields;
    QSet<QString> used;
    for (int f = 0; f < Query.fieldCount(); ++f) {
        std::optional<DbfField> o = dbfFieldOf(Query, f);
        if (!o)
            continue;
        const QString name = Query.rs().fieldDef(f).name;
        o->name = dbfFieldName(name, f, used);
        o->label = Query.displayLabel(f);
        if (o->name != name)
            lost.add({DbfLoss::FieldRenamed, 0, o->label, name, o->name});
        fields << *o;
    }
    return fields;
}

// A text in code page 936, cut at a character boundary where it is longer
// than a dBase field holds; *cut is set when it was.
QByteArray dbfText(const QString &t, int width, bool *cut, bool *replaced)
{
    QByteArray b = gbkText(t, replaced);
    if (b.size() > width) {
        int end = 0;
        for (int i = 0; i < width;) {
            const int len = uchar(b[i]) >= 0x81 && i + 1 < b.size() ? 2 : 1;
            if (i + len > width)
                break;
            i += len;
            end = i;
        }
        b = b.left(end);
        *cut = true;
    }
    return b;
}

// A number in exponent form within width characters ("1.0000000000000E+20"),
// with as many digits as fit; asterisks, dBase's mark of an overflow, when
// not even one digit does.
QByteArray exponentText(double d, int width)
{
    for (int digits = 14; digits >= 0; --digits) {
        const QByteArray t = QByteArray::number(d, 'E', digits);
        if (t.size() <= width)
            return t;
    }
    return QByteArray(width, '*');
}

// Writes a number (not null) of field k of record rec.  The digits go in as
// text, so a decimal keeps every digit a double could not hold.
bool writeDbfNumber(DBFHandle h, int rec, int k, const DbfField &o, const QVariant &v, DbfLosses &lost)
{
    const QString value = fixedText(v);
    bool rounded = false;
    QByteArray number = withDecimals(value, o.decimals, &rounded);
    if (number.size() > o.width) {
        number = exponentText(value.toDouble(), o.width);
        lost.add({DbfLoss::NumberTooWide, rec + 1, o.label, value, QString::fromLatin1(number)});
    } else if (rounded) {
        lost.add({DbfLoss::NumberRounded, rec + 1, o.label, value, QString::fromLatin1(number)});
    }
    number = QByteArray(o.width - number.size(), ' ') + number;
    return DBFWriteAttributeDirectly(h, rec, k, number.data());
}

// Writes one value (not null) of field k of record rec.
bool writeDbfValue(DBFHandle h, int rec, int k, const DbfField &o, const QVariant &v, DbfLosses &lost)
{
    switch (o.type) {
    case 'N':
        return writeDbfNumber(h, rec, k, o, v, lost);
    case 'L':
        return DBFWriteLogicalAttribute(h, rec, k, v.toBool() ? 'T' : 'F');
    case 'D': {
        // shapelib formats a 'D' value given as text like a number; the
        // eight digits go in as they are.
        QByteArray date = v.toDateTime().date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
        return date.size() == 8 ? DBFWriteAttributeDirectly(h, rec, k, date.data())
                                : DBFWriteNULLAttribute(h, rec, k);
    }
    default: {
        const QString t = o.dateText ? v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                     : v.toString();
        // shapelib reports a cut value as a failure; dbfText cuts first.
        bool cut = false, replaced = false;
        const QByteArray b = dbfText(t, o.width, &cut, &replaced);
        if (replaced)
            lost.add({DbfLoss::CharactersReplaced, rec + 1, o.label, t, text::fromGbk(b)});
        if (cut)
            lost.add({DbfLoss::TextCut, rec + 1, o.label, t, text::fromGbk(b)});
        return DBFWriteStringAttribute(h, rec, k, b.constData());
    }
    }
}

// shapelib's file calls on stdio, each failure noted: DBFClose and the
// record writers report no failed write, flush or close of their own.  One
// export at a time per thread writes through them.
struct DbfIoState
{
    int err = 0;   // the first failure's error number
    QString message;
};
thread_local DbfIoState *tlDbfIo = nullptr;

void noteDbfFailure(int err)
{
    if (tlDbfIo && tlDbfIo->err == 0)
        tlDbfIo->err = err ? err : EIO;
}

FILE *stdioOf(SAFile file) { return reinterpret_cast<FILE *>(file); }

SAFile dbfOpen(const char *name, const char *access)
{
    FILE *f = std::fopen(name, access);   // whole-write: the SaveFilePath temporary shapelib is given
    if (!f)
        noteDbfFailure(errno);
    return reinterpret_cast<SAFile>(f);
}

SAOffset dbfRead(void *p, SAOffset size, SAOffset n, SAFile file) { return std::fread(p, size, n, stdioOf(file)); }

SAOffset dbfWrite(void *p, SAOffset size, SAOffset n, SAFile file)
{
    errno = 0;
    const SAOffset done = std::fwrite(p, size, n, stdioOf(file));
    if (done != n)
        noteDbfFailure(errno);
    return done;
}

// A seek writes out what stdio holds of the file first.
SAOffset dbfSeek(SAFile file, SAOffset offset, int whence)
{
    const int rc = std::fseek(stdioOf(file), long(offset), whence);
    if (rc != 0)
        noteDbfFailure(errno);
    return SAOffset(rc);
}

SAOffset dbfTell(SAFile file) { return SAOffset(std::ftell(stdioOf(file))); }

int dbfFlush(SAFile file)
{
    const int rc = std::fflush(stdioOf(file));
    if (rc != 0)
        noteDbfFailure(errno);
    return rc;
}

int dbfClose(SAFile file)
{
    const int rc = std::fclose(stdioOf(file));
    if (rc != 0)
        noteDbfFailure(errno);
    return rc;
}

void dbfError(const char *message)
{
    if (tlDbfIo && tlDbfIo->message.isEmpty())
        tlDbfIo->message = QString::fromLocal8Bit(message);
}

SAHooks dbfHooks()
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = dbfOpen;
    hooks.FRead = dbfRead;
    hooks.FWrite = dbfWrite;
    hooks.FSeek = dbfSeek;
    hooks.FTell = dbfTell;
    hooks.FFlush = dbfFlush;
    hooks.FClose = dbfClose;
    hooks.Error = dbfError;
    return hooks;
}

// Notes the failures of shapelib's file calls while it lives.
class DbfIoWatch
{
public:
    DbfIoWatch() : m_outer(tlDbfIo) { tlDbfIo = &m_state; }
    ~DbfIoWatch() { tlDbfIo = m_outer; }
    DbfIoWatch(const DbfIoWatch &) = delete;
    DbfIoWatch &operator=(const DbfIoWatch &) = delete;
    const DbfIoState &state() const { return m_state; }

private:
    DbfIoState m_state;
    DbfIoState *m_outer;
};

// Writes the fields and every record of the data set.
bool writeDbfRecords(DBFHandle h, DataSet &Query, const QList<DbfField> &fields, DbfLosses &lost)
{
    bool ok = true;
    for (const DbfField &o : fields)
        ok = ok && DBFAddNativeFieldType(h, o.name.toLatin1().constData(), o.type, o.width, o.decimals) >= 0;
    const int n = Query.recordCount();
    for (int r = 1; ok && r <= n; ++r) {
        for (int k = 0; ok && k < fields.size(); ++k) {
            const QVariant v = Query.valueAt(r, fields[k].field);
            // A null number is a blank field: shapelib's null mark for
            // numbers (asterisks) reads as an overflow to dBase programs.
            if (!v.isValid() || v.isNull())
                ok = fields[k].type == 'N' ? DBFWriteAttributeDirectly(h, r - 1, k, const_cast<char *>(""))
                                           : DBFWriteNULLAttribute(h, r - 1, k);
            else
                ok = writeDbfValue(h, r - 1, k, fields[k], v, lost);
        }
    }
    return ok;
}

} // namespace

namespace {

constexpr int kLossPlacesShown = 10;   // places named per kind; the rest are counted

} // namespace

void DbfLosses::add(DbfLoss loss)
{
    switch (loss.kind) {
    case DbfLoss::TextCut: textCut = true; break;
    case DbfLoss::CharactersReplaced: charactersReplaced = true; break;
    case DbfLoss::NumberRounded: numbersRounded = true; break;
    case DbfLoss::NumberTooWide: numbersTooWide = true; break;
    case DbfLoss::FieldRenamed: fieldsRenamed = true; break;
    }
    if (count[loss.kind]++ < kLossPlacesShown)
        places << std::move(loss);
}

QStringList DbfLosses::messages() const
{
    static const char *const heads[] = {
        "部分内容超过DBF字段的最大长度（254字节），超出部分未能导出：",
        "部分文字无法以DBF文件的代码页（GBK）保存，已写为“?”：",
        "部分数值的小数位数超过DBF字段的最大位数，已四舍五入导出：",
        "部分数值超过DBF数值字段的最大宽度（20位），已按科学计数法导出：",
        "部分信息项的名称超过DBF字段名的长度（10个字符）或含有DBF字段名不能使用的字符，已改名导出：",
    };
    QStringList out;
    for (int kind = DbfLoss::TextCut; kind <= DbfLoss::FieldRenamed; ++kind) {
        if (count[kind] == 0)
            continue;
        QString text = QString::fromUtf8(heads[kind]);
        for (const DbfLoss &p : places) {
            if (p.kind != kind)
                continue;
            if (kind == DbfLoss::FieldRenamed) {
                text += QStringLiteral("\r\n信息项[%1]：%2 写为 %3").arg(p.field, p.value, p.written);
                continue;
            }
            text += QStringLiteral("\r\n第%1条记录，信息项[%2]").arg(p.record).arg(p.field);
            if (kind == DbfLoss::CharactersReplaced)
                text += QStringLiteral("：") + p.written.left(40);
            else if (kind != DbfLoss::TextCut)
                text += QStringLiteral("：%1 写为 %2").arg(p.value, p.written.trimmed());
        }
        if (count[kind] > kLossPlacesShown)
            text += QStringLiteral("\r\n……共%1处。").arg(count[kind]);
        out << text;
    }
    return out;
}

bool ExportToDBF(DataSet &Query, const QString &FileName, QString *error, DbfLosses *losses)
{
    DbfLosses scratch;
    DbfLosses &lost = losses ? *losses : scratch;
    lost = DbfLosses();
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!Query.isOpen())
        return fail(QStringLiteral("Dataset is not active"));
    const QList<DbfField> fields = dbfFields(Query, lost);
    if (fields.isEmpty())
        return fail(QStringLiteral("没有可导出的信息项。"));

    // Written beside the target and installed over it, so a failure leaves
    // the old file (shapelib names the file it makes with ".dbf").
    text::SaveFilePath target(FileName, QStringLiteral("dbf"));
    if (target.path().isEmpty())
        return fail(target.errorString());
    const QString tmp = target.path();
    DbfIoWatch io;
    SAHooks hooks = dbfHooks();
    DBFHandle h = DBFCreateLL(QFile::encodeName(tmp).constData(), "LDID/122", &hooks);   // 122: code page 936
    const auto ioFailure = [&]() {
        const QString reason = io.state().err ? text::systemErrorText(io.state().err) : io.state().message;
        return fail(text::writeFailureText(FileName, reason.isEmpty() ? QStringLiteral("写入DBF文件失败。") : reason));
    };
    if (!h)
        return ioFailure();
    const bool ok = writeDbfRecords(h, Query, fields, lost);
    // What a whole file measures: header, records, end-of-file mark.
    const qint64 expected = qint64(h->nHeaderLength) + qint64(h->nRecords) * h->nRecordLength + 1;
    DBFClose(h);
    if (io.state().err || !io.state().message.isEmpty())
        return ioFailure();
    if (!ok)
        return fail(QStringLiteral("写入DBF文件失败。"));
    if (QFileInfo(tmp).size() != expected)
        return fail(text::writeFailureText(FileName, QStringLiteral("文件未能完整写入")));
    return target.install() || fail(target.errorString());
}

// ---- choosing the file ------------------------------------------------------

QString chooseSaveFile(const ui::FileDialogOptions &options, const QList<SaveFormat> &formats, int &format)
{
    format = 0;
    ui::FileDialogOptions o = options;
    QStringList filters;
    for (const SaveFormat &f : formats)
        filters << f.filter;
    o.filter = filters.join(QStringLiteral(";;"));
    o.suffixFollowsFilter = true;
    if (o.defaultSuffix.isEmpty() && !formats.isEmpty())
        o.defaultSuffix = formats.first().suffixes.value(0);
    int chosen = 0;
    const QString file = ui::prompter().saveFileAndFilter(o, chosen);
    if (file.isEmpty())
        return file;
    chosen = std::clamp(chosen, 0, int(formats.size()) - 1);
    format = chosen + 1;
    // The dialog adds the chosen type's extension only; any other known
    // extension was typed by the user.
    const QString suffix = QFileInfo(file).suffix();
    auto names = [&suffix](const SaveFormat &f) {
        for (const QString &s : f.suffixes)
            if (s.compare(suffix, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!names(formats[chosen]))
        for (int i = 0; i < formats.size(); ++i)
            if (names(formats[i])) {
                format = i + 1;
                break;
            }
    return file;
}

// ---- grid exports ----------------------------------------------------------

bool writeDelimited(const QString &fileName, const QStringList &titles, const QList<QStringList> &rows,
                    QChar delimiter, bool csvQuoting, QString *error)
{
    auto line = [&](const QStringList &cells) {
        if (!csvQuoting)
            return cells.join(delimiter);
        QStringList out;
        for (const QString &c : cells)
            out << (c.contains(delimiter) || c.contains(u'"') || c.contains(u'\n') || c.contains(u'\r') ? quoted(c)
                                                                                                        : c);
        return out.join(delimiter);
    };
    QStringList lines{line(titles)};
    for (const QStringList &r : rows)
        lines << line(r);
    return writeAll(fileName, (csvQuoting ? QByteArray("\xEF\xBB\xBF") : QByteArray())
                                  + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n",
                    error);
}

bool writeHtmlTable(const QString &fileName, const QStringList &titles, const QList<QStringList> &rows,
                    QString *error)
{
    QString html = QStringLiteral("<html>\r\n<head><meta charset=\"utf-8\"></head>\r\n<body>\r\n"
                                  "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n<tr>");
    for (const QString &t : titles)
        html += QStringLiteral("<th>") + htmlEscape(t) + QStringLiteral("</th>");
    html += QStringLiteral("</tr>\r\n");
    for (const QStringList &r : rows) {
        html += QStringLiteral("<tr>");
        for (const QString &c : r)
            html += QStringLiteral("<td>") + (c.isEmpty() ? QStringLiteral("&nbsp;") : htmlEscape(c))
                    + QStringLiteral("</td>");
        html += QStringLiteral("</tr>\r\n");
    }
    html += QStringLiteral("</table>\r\n</body>\r\n</html>\r\n");
    return writeAll(fileName, html.toUtf8(), error);
}

bool writeRtfTable(const QString &fileName, const QStringList &titles, const QList<QStringList> &rows,
                   QString *error)
{
    auto rtfText = [](const QString &s) {
        QString out;
        for (QChar c : s) {
            if (c == u'\\' || c == u'{' || c == u'}')
                out += u'\\' + QString(c);
            else if (c.unicode() < 128)
                out += c;
            else
                out += QStringLiteral("\\u%1?").arg(int(qint16(c.unicode())));
        }
        return out;
    };
    const int columns = int(titles.size());
    QString row0 = QStringLiteral("\\trowd\\trgaph60");
    for (int i = 1; i <= columns; ++i)
        row0 += QStringLiteral("\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx%1").arg(i * 1800);
    auto rowText = [&](const QStringList &cells, bool bold) {
        QString r = row0;
        for (const QString &c : cells)
            r += QStringLiteral("\\pard\\intbl") + (bold ? QStringLiteral("\\b ") : QStringLiteral(" ")) + rtfText(c)
                 + (bold ? QStringLiteral("\\b0") : QString()) + QStringLiteral("\\cell");
        return r + QStringLiteral("\\row\r\n");
    };
    QString rtf = QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 SimSun;}}\\f0\\fs18\r\n");
    rtf += rowText(titles, true);
    for (const QStringList &r : rows)
        rtf += rowText(r, false);
    rtf += QStringLiteral("}\r\n");
    return writeAll(fileName, rtf.toLatin1(), error);
}

} // namespace preview
