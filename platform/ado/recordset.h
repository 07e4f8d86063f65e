#pragma once

// The recordset: a fully fetched client-side cursor over a query's rows, with
// editing, sorting, filtering and bookmarks.

#include "ado/field.h"
#include "ado/types.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ado {

namespace detail {
struct RowStore;
struct ResultData;
class ConnectionPrivate;
} // namespace detail

// A fully fetched, client-side cursor over the rows of a query (or of a
// persisted file).  Navigation follows the dataset conventions of the
// original system: after opening, the first record is current; next() on the
// last record sets eof() and stays there; prior() on the first sets bof().
//
// Changes (edit/append/insert + post, deleteRecord) are written to the base
// table at once when the recordset comes from a single-table query: by
// primary key, by the SQLite rowid for tables without a key, or by all
// original values (then exactly one row must match).  Recordsets loaded from
// files or built in memory keep their changes in memory.
//
// Move-only; clone() gives a second cursor over the same rows.
class Recordset
{
public:
    Recordset();   // closed
    // An open, empty, standalone recordset with the given columns.
    explicit Recordset(const QList<FieldDef> &fields);
    ~Recordset();
    Recordset(Recordset &&other) noexcept;
    Recordset &operator=(Recordset &&other) noexcept;
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    // A second cursor over the same rows (its own position, sort and filter).
    Recordset clone() const;

    bool isOpen() const;
    void close();
    QString sql() const;            // the statement it was opened with
    bool isStandalone() const;      // not bound to a connection

    // Columns
    int fieldCount() const;
    QList<FieldDef> fieldDefs() const;
    const FieldDef &fieldDef(int index) const;
    Field field(int index);
    Field fieldByName(const QString &name);               // raises when missing
    std::optional<Field> findField(const QString &name);  // case-insensitive
    int fieldIndex(const QString &name) const;            // -1 when missing
    QVariant value(int index) const;
    QVariant value(const QString &name) const;            // raises when missing
    void setValue(int index, const QVariant &value);
    void setValue(const QString &name, const QVariant &value);

    // Navigation over the visible (filtered, sorted) records
    int recordCount() const;
    bool isEmpty() const { return recordCount() == 0; }
    bool bof() const;
    bool eof() const;
    void first();
    void last();
    void next();
    void prior();
    int moveBy(int distance);   // returns the distance actually moved
    int recNo() const;          // 1-based; 0 when there is no current record
    void setRecNo(int recNo);
    // Value of the visible record recNo (1-based, in sort and filter order)
    // without moving the cursor, for views that draw many records; the edit
    // buffer for the record being edited.  NULL outside the records.
    QVariant valueAt(int recNo, int index) const;
    Bookmark bookmark() const;  // invalid when there is no current record
    void gotoBookmark(const Bookmark &bookmark);   // raises for a deleted/foreign one
    bool bookmarkValid(const Bookmark &bookmark) const;

    // Editing
    EditState state() const;
    void edit();
    void append();   // new record at the end
    void insert();   // new record before the current one
    void post();
    void cancel();
    void deleteRecord();
    bool isReadOnly() const;
    void setReadOnly(bool readOnly);

    // Searching, ordering, filtering
    // fields: names separated by ';' (several fields); values one per field.
    bool locate(const QString &fields, const QVariantList &values, LocateOptions options = {});
    bool locate(const QString &field, const QVariant &value, LocateOptions options = {});
    // ADO sort text: "A DESC , B", "[C] ASC"; empty text restores the fetch order.
    void setSort(const QString &sortText);
    QString sort() const;
    // ADO filter text: comparisons (= <> < > <= >= LIKE), 'text', #date#,
    // numbers, null, AND/OR/NOT, parentheses; LIKE takes "*" and "%".
    // A bad text raises and leaves the previous filter in place.
    void setFilter(const QString &filterText);
    QString filter() const;
    void setFiltered(bool filtered);
    bool isFiltered() const;
    // Record-filter callback: called with this recordset positioned on the
    // candidate record; used while filtered, together with the filter text.
    using RecordFilter = std::function<bool(const Recordset &)>;
    void setRecordFilter(RecordFilter filter);

    // Called before and after navigation moves the cursor (first, next,
    // setRecNo, gotoBookmark, a successful locate, and the repositioning
    // done by sort, filter and requery), once per call.
    using ScrollHandler = std::function<void(Recordset &)>;
    void setBeforeScroll(ScrollHandler handler);
    void setAfterScroll(ScrollHandler handler);

    // Runs the statement again (same parameters), keeping sort and filter.
    void requery();
    // Further result sets of the statement (batches on ODBC, several
    // statements separated by ';').  Gives a closed recordset when none is left.
    bool hasNextRecordset() const;
    Recordset nextRecordset();

    // Persistence in the ADO XML rowset format (see persist.h).
    void saveToFile(const QString &filePath) const;
    static Recordset loadFromFile(const QString &filePath);

private:
    friend class Field;
    friend class Connection;
    friend struct RecordsetAccess;
    struct Cursor;
    class Scroll;

    explicit Recordset(std::shared_ptr<detail::RowStore> store);
    void requireOpen() const;
    void requireRecord() const;
    void rebuildView();
    // After the filter changed: the new view from its first record, with
    // the scroll events.
    void rebuildViewAtFirst();
    const std::vector<int> &sortRanks(int column) const;
    std::vector<int> columnRanks(int column) const;
    qint64 currentRow() const;
    const QVariant &cell(qint64 row, int column) const;
    QVariant currentValue(int column) const;
    void writeValue(int column, const QVariant &value);

    std::shared_ptr<detail::RowStore> m_store;
    std::unique_ptr<Cursor> m_cursor;
};

} // namespace ado
