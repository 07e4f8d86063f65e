// Field captions of a result from the data dictionary's ufield rows, and the
// host's presentation style.

#include "preview/fieldcaptions.h"

#include "preview/dataset.h"
#include "preview/dorvix.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "text/commatext.h"

#include <QHash>

namespace preview {

namespace {

// A null pointer from the host record gives an empty string instead of being passed to
// QString::fromUtf16.
QString fromUtf16(const char16_t *text) { return text ? QString::fromUtf16(text) : QString(); }

// Any name starting with H or h counts, so a field such as "Height" is looked up as "eight" by the
// callers that strip the prefix.
bool hasHPrefix(const QString &name)
{
    return name.startsWith(u'H') || name.startsWith(u'h');
}

// ufield rows (objname, objjc) of one table's fields, read once per table.
// Table and field names compare without regard to case, as everywhere else.
class FieldLookup
{
public:
    // The connection may be null; every table then reads as having no fields.
    explicit FieldLookup(ado::Connection *connection) : m_connection(connection) {}

    // The first call for a table runs one query and caches its rows, even an empty result. Later
    // calls for the same table string return the cached list without querying again.
    const QList<QPair<QString, QString>> &fields(const QString &table)
    {
        auto it = m_cache.find(table);
        if (it != m_cache.end())
            return *it;
        QList<QPair<QString, QString>> rows;
        if (m_connection) {
            // The statement selects objjc before objname, so value(1) is the name and value(0) the
            // caption, which gives pairs ordered (name, caption).
            ado::Recordset rs = m_connection->query(
                QStringLiteral("Select objjc,objname from ufield where  objtype = 'field' and parentid in "
                               "(Select objid from ufield where upper(objname) = upper(?) and objtype = 'table')"),
                {table});
            for (rs.first(); !rs.eof(); rs.next())
                rows.append({rs.value(1).toString(), rs.value(0).toString()});
        }
        return *m_cache.insert(table, rows);
    }

private:
    ado::Connection *m_connection;
    QHash<QString, QList<QPair<QString, QString>>> m_cache;
};

// Reads T's fields from ufield through the lookup's cache, not from a PreviewTableList. For T
// "emp" and F "dept", a query that also has a column "hdept", "emp_Hdept" or "Hdept_emp" gets the
// caption with "|代码" added. F "Hdept" matches the field "dept" and gets "|中文".
QString captionFrom(FieldLookup &lookup, DataSet &query, const QString &T, const QString &F)
{
    const QString key = hasHPrefix(F) ? F.mid(1) : F;
    for (const auto &[name, caption] : lookup.fields(T)) {
        if (name.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (hasHPrefix(F))
            return caption + QStringLiteral("|中文");
        const QStringList twins{u'H' + F, u'h' + F, T + QStringLiteral("_h") + F, T + QStringLiteral("_H") + F,
                                u'h' + F + u'_' + T, u'H' + F + u'_' + T};
        for (const QString &twin : twins)
            if (query.fieldIndex(twin) >= 0)
                return caption + QStringLiteral("|代码");
        return caption;
    }
    return QString();
}

} // namespace

// Copies the record field by field, turning its UTF-16 pointers into owned QStrings.
DataStyle DataStyle::fromRec(const TDataStyleRec &rec)
{
    DataStyle s;
    s.Kind = rec.Kind;
    s.LabelMode = rec.LabelMode;
    s.TableNames = fromUtf16(rec.TableNames);
    s.ReadOnly = rec.ReadOnly;
    s.Caption = fromUtf16(rec.Caption);
    s.Title = fromUtf16(rec.Title);
    s.HideUnlabeled = rec.HideUnlabeled;
    return s;
}

QStringList DataStyle::tables() const { return text::parseCommaText(TableNames); }

// Replaces the whole list, dropping every field read earlier, so load or setFields must run again
// afterwards.
void PreviewTableList::setTables(const QStringList &tables)
{
    m_tables.clear();
    for (const QString &t : tables)
        m_tables.append({t, {}});
}

// The "1 = 0" condition returns no rows, but the statement still fails when ufield or one of the
// six columns is missing. Only an ado::Error counts as having no dictionary; other exceptions
// propagate.
bool HasFieldDictionary(ado::Connection &connection)
{
    try {
        connection.query(QStringLiteral("select objid, parentid, objtype, objname, objjc, fcode from ufield where 1 = 0"));
        return true;
    } catch (const ado::Error &) {
        return false;
    }
}

// fcode is trimmed so that a blank code reads as empty, and LookupFieldCaption then adds no
// suffix.
QList<FieldEntry> PreviewTableList::readFields(ado::Connection &connection, const QString &table)
{
    QList<FieldEntry> out;
    ado::Recordset rs = connection.query(
        QStringLiteral("Select objname, objjc, fcode from ufield where objtype = 'field' and parentid in "
                       "(Select objid from ufield where objtype = 'table' and upper(objname) = upper(?))"),
        {table});
    for (rs.first(); !rs.eof(); rs.next())
        out.append({rs.value(0).toString(), rs.value(1).toString(), rs.value(2).toString().trimmed()});
    return out;
}

// The first listed table whose name matches ignoring case is used. The suffix choice follows from
// the H prefix on F only when the entry has a code.
bool PreviewTableList::LookupFieldCaption(const QString &T, const QString &F, QString &Caption) const
{
    const Table *table = nullptr;
    for (const Table &t : m_tables)
        if (t.name.compare(T, Qt::CaseInsensitive) == 0) {
            table = &t;
            break;
        }
    if (!table) {
        Caption = F;
        return false;
    }
    const QString key = hasHPrefix(F) ? F.mid(1) : F;
    for (const FieldEntry &f : table->fields) {
        if (f.name.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (f.code.isEmpty())
            Caption = f.caption;
        else
            Caption = f.caption + (hasHPrefix(F) ? QStringLiteral("|中文") : QStringLiteral("|代码"));
        return true;
    }
    return false;
}

QString QueryFieldCaption(DataSet &query, const QString &T, const QString &F)
{
    FieldLookup lookup(query.connection());
    return captionFrom(lookup, query, T, F);
}

// Each rule writes labels in place, so a later rule can overwrite an earlier one's label for the
// same column.
bool ApplyFieldCaptions(DataSet &query, const DataStyle &style, const PreviewTableList &tables)
{
    // Hiding the columns the dictionary does not know would hide them all.
    if (!tables.hasDictionary())
        return true;
    FieldLookup lookup(query.connection());
    // A column name is split at its first '_'. For "dept_emp", table "emp" with field "dept" is
    // tried before table "dept" with field "emp". The lookup's own result is discarded: the label
    // comes from captionFrom, and an empty caption keeps the column's name.
    auto joinedNameRule = [&] {
        for (int i = 0; i < query.fieldCount(); ++i) {
            const QString name = query.fieldName(i);
            const int bar = name.indexOf(u'_');
            if (bar < 0)
                continue;
            const QString L = name.left(bar), R = name.mid(bar + 1);
            QString scratch;
            QString table, field;
            if (tables.LookupFieldCaption(R, L, scratch)) {
                table = R;
                field = L;
            } else if (tables.LookupFieldCaption(L, R, scratch)) {
                table = L;
                field = R;
            } else {
                continue;
            }
            const QString caption = captionFrom(lookup, query, table, field);
            query.setDisplayLabel(i, caption.isEmpty() ? name : caption);
        }
    };
    if (style.LabelMode & 1)
        joinedNameRule();
    if (style.LabelMode & 2)
        joinedNameRule();
    // Only names without '_' are looked up in each table the style lists. When several listed
    // tables know the field, the last one in the list sets the label.
    if (style.LabelMode & 4) {
        const QStringList listed = style.tables();
        for (int i = 0; i < query.fieldCount(); ++i) {
            const QString name = query.fieldName(i);
            if (name.contains(u'_'))
                continue;
            for (const QString &t : listed) {
                QString caption;
                if (tables.LookupFieldCaption(t, name, caption))
                    query.setDisplayLabel(i, caption);
            }
        }
    }
    HideUncaptionedFields(query, style);
    return true;
}

// A column counts as uncaptioned when its label equals its name, so a caption identical to the
// name also hides it.
void HideUncaptionedFields(DataSet &query, const DataStyle &style)
{
    if (!style.HideUnlabeled)
        return;
    for (int i = 0; i < query.fieldCount(); ++i)
        if (query.displayLabel(i) == query.fieldName(i))
            query.setVisible(i, false);
}

} // namespace preview
