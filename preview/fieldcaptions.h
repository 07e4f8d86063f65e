#pragma once

// The presentation style the host passes and the field captions read from the
// data dictionary.

#include <QList>
#include <QString>
#include <QStringList>

struct TDataStyleRec;

namespace ado { class Connection; }

namespace preview {

class DataSet;

// The library's own copy of the host's presentation style.
struct DataStyle
{
    int Kind = 0;
    int LabelMode = 0;
    QString TableNames;
    bool ReadOnly = true;
    QString Caption;
    QString Title;
    bool HideUnlabeled = false;

    static DataStyle fromRec(const TDataStyleRec &rec);
    // TableNames read as comma text (commas or blanks separate, quotes group).
    QStringList tables() const;
};

// Whether the connection's database has the dictionary view ufield that
// captions come from.  The dictionary only supplies captions: without it the
// data are shown under the fields' own names.
bool HasFieldDictionary(ado::Connection &connection);

// One field of a table's dictionary: name, caption, code-table code (trimmed;
// empty for a field without code table).
struct FieldEntry
{
    QString name;
    QString caption;
    QString code;
};

// The field dictionaries of the tables a statement reads, in the order given.
class PreviewTableList
{
public:
    void setTables(const QStringList &tables);
    int tableCount() const { return int(m_tables.size()); }
    QString tableName(int i) const { return m_tables[i].name; }
    void setFields(int i, QList<FieldEntry> fields) { m_tables[i].fields = std::move(fields); }
    // Reads every table's fields from the dictionary view ufield;
    // progress(done) is called after each table.  A database without the
    // dictionary gives no fields and hasDictionary() false.
    template <typename Progress>
    void load(ado::Connection &connection, Progress progress)
    {
        m_dictionary = HasFieldDictionary(connection);
        for (int i = 0; i < tableCount(); ++i) {
            setFields(i, m_dictionary ? readFields(connection, tableName(i)) : QList<FieldEntry>());
            progress(i + 1);
        }
    }
    static QList<FieldEntry> readFields(ado::Connection &connection, const QString &table);
    bool hasDictionary() const { return m_dictionary; }

    // False with Caption := F when T is not listed (ignoring case); false with
    // Caption unchanged when F (without an "H"/"h" prefix) is not one of T's
    // fields; otherwise true with the caption, "|中文"/"|代码" added for a
    // code field's text and code columns.
    bool LookupFieldCaption(const QString &T, const QString &F, QString &Caption) const;

private:
    struct Table
    {
        QString name;
        QList<FieldEntry> fields;
    };
    QList<Table> m_tables;
    bool m_dictionary = true;
};

// Writes every column's display label from the dictionary, as the style's
// LabelMode asks, then hides the uncaptioned columns when the style says so.
// Without the dictionary every column keeps its name and stays visible.
bool ApplyFieldCaptions(DataSet &query, const DataStyle &style, const PreviewTableList &tables);
// The caption of field F of table T, read from ufield on the query's
// connection; empty when the dictionary has no such field.
QString QueryFieldCaption(DataSet &query, const QString &T, const QString &F);
void HideUncaptionedFields(DataSet &query, const DataStyle &style);

} // namespace preview
