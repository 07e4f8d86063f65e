#pragma once

// Internals the connection, the recordset and the database backends share: row
// storage, result data, backend interface.

#include <functional>

// Internal pieces shared by the connection, the recordset and the backends.

#include "ado/connection.h"
#include "ado/recordset.h"
#include "ado/types.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;

namespace ado {

// Reaches the rows of a recordset in visible order (persistence).
struct RecordsetAccess
{
    static const detail::RowStore &store(const Recordset &rs) { return *rs.m_store; }
    static const std::vector<qint64> &view(const Recordset &rs);
    static Recordset fromStore(std::shared_ptr<detail::RowStore> store) { return Recordset(std::move(store)); }
};

} // namespace ado

namespace ado::detail {

// Row-major cell values.  Grows with realloc (QVariant is relocatable, as
// Qt's own containers rely on), so large results are never copied while
// they are fetched.
class Values
{
public:
    Values() = default;
    ~Values() { release(); }
    Values(Values &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)), m_mappedBytes(std::exchange(other.m_mappedBytes, 0)) {}
    Values &operator=(Values &&other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
            m_mappedBytes = std::exchange(other.m_mappedBytes, 0);
        }
        return *this;
    }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;

    qsizetype size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const QVariant &at(qsizetype i) const { return m_data[i]; }
    const QVariant &operator[](qsizetype i) const { return m_data[i]; }
    QVariant &operator[](qsizetype i) { return m_data[i]; }
    const QVariant *constData() const { return m_data; }
    QVariant *data() { return m_data; }
    const QVariant *begin() const { return m_data; }
    const QVariant *end() const { return m_data + m_size; }
    const QVariant *constBegin() const { return m_data; }
    QVariant *begin() { return m_data; }
    QVariant *end() { return m_data + m_size; }
    const QVariant &front() const { return m_data[0]; }

    // Large buffers are mapped memory advised to use huge pages: a fetched
    // result of a few hundred megabytes then costs a few hundred page faults
    // instead of tens of thousands.
    void reserve(qsizetype capacity);
    void append(QVariant &&value)
    {
        if (m_size == m_capacity)
            reserve(std::max<qsizetype>(4096, m_capacity * 2));
        new (m_data + m_size) QVariant(std::move(value));
        ++m_size;
    }
    void append(const QVariant &value)
    {
        QVariant copy(value);
        append(std::move(copy));
    }
    void clear()
    {
        for (qsizetype i = 0; i < m_size; ++i)
            m_data[i].~QVariant();
        m_size = 0;
    }

private:
    void release() noexcept;

    QVariant *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    size_t m_mappedBytes = 0;   // non-zero when m_data is a mapping
};

// One result of a statement: columns and rows (row-major values).
struct ResultData
{
    bool isRowset = false;       // a statement that returns rows (maybe none)
    qint64 rowsAffected = -1;
    QList<FieldDef> fields;
    Values values;                    // rowCount * fields.size()
    std::vector<qint64> rowIds;       // backend row identity, when fetched
    bool hasRowIds = false;
    qint64 rowCount = 0;
};

// Pending state of a row of a recordset that keeps its changes (one loaded
// from a persisted file): saved again as rs:update, rs:insert, rs:delete.
enum class RowState : char { Unchanged, Modified, Inserted, Deleted };

// How a persisted file described a column beyond its FieldDef, kept so that
// saving the recordset again describes the column the same way.
struct PersistColumn
{
    QString type;          // dt:type as read ("time", "ui1", "uuid" ...)
    QString dbtype;        // rs:dbtype as read
    bool fromFile = false;
    QString maxLength;     // dt:maxLength, rs:scale, rs:precision as read
    QString scale;
    QString precision;
    int fixedLength = -1;  // rs:fixedlength as read: -1 absent, 0 false, 1 true
    bool isLong = false;
    bool write = false;
    bool writeUnknown = false;
    bool autoIncrement = false;
    QString baseCatalog;
    QString baseSchema;
};

// A uuid column's size is that of the binary GUID, not of its text.
inline bool isUuid(const PersistColumn &p)
{
    return p.type.compare(QLatin1String("uuid"), Qt::CaseInsensitive) == 0;
}

// Rows shared by a recordset and its clones.
struct RowStore
{
    QList<FieldDef> fields;
    int columnCount = 0;
    Values values;
    std::vector<qint64> rowIds;       // empty unless hasRowIds
    bool hasRowIds = false;
    std::vector<char> deleted;
    qint64 rowCount = 0;

    // Pending changes (recordsets loaded from a file): states has one entry
    // per row; originals holds the values a Modified row had when loaded.
    bool tracksChanges = false;
    std::vector<RowState> states;
    std::unordered_map<qint64, std::vector<QVariant>> originals;
    // Columns the file marked hidden (rs:hidden): never shown, saved again as
    // they were read.  hiddenValues is row-major; rows past its end are NULL.
    QList<FieldDef> hiddenFields;
    std::vector<QVariant> hiddenValues;
    // Descriptions read from the file (empty for query results), per field
    // and per hidden field.
    std::vector<PersistColumn> persist;
    std::vector<PersistColumn> hiddenPersist;
    bool updatable = false;   // the file's rs:updatable

    // Origin
    std::weak_ptr<ConnectionPrivate> connection;
    bool standalone = true;
    QString sql;
    Params params;
    QString baseTable;              // set when the rows come from one table
    QString insertSql;              // the last INSERT of an appended record
    std::vector<char> insertColumns;  // and the columns it sets
    std::vector<ResultData> pending;  // further result sets

    // The order of each column that was sorted on: one rank per stored row
    // (equal values share a rank), made by the first sort on the column and
    // kept until the values change, so sorting again compares integers.
    std::vector<std::shared_ptr<const std::vector<int>>> sortRanks;
    void valuesChanged() { sortRanks.clear(); }

    void adopt(ResultData &&result);
    qint64 addRow(std::vector<QVariant> &&row, qint64 rowId);
};

// A database engine behind the connection.
class BackendImpl
{
public:
    virtual ~BackendImpl() = default;

    // Runs a statement (or several) and gives every result.  With
    // wantRowIds the SQLite rowid of a single-table select is fetched too.
    virtual std::vector<ResultData> run(const QString &sql, const Params &params, bool wantRowIds) = 0;
    // Runs a command (or several); the number of rows they changed.
    qint64 exec(const QString &sql, const Params &params)
    {
        qint64 changes = 0;
        for (const ResultData &r : run(sql, params, false))
            if (r.rowsAffected > 0)
                changes += r.rowsAffected;
        return changes;
    }
    // Prepares one statement with "?" parameters once and runs it for every
    // row nextRow fills; gives the number of rows changed.
    virtual qint64 execRows(const QString &sql, const std::function<bool(QVariantList &)> &nextRow) = 0;
    // The same with each row's values where they stand: nextRow points row
    // at `columns` values (or returns false).
    virtual qint64 execRowsInPlace(const QString &sql, int columns,
                                   const std::function<bool(const QVariant *&row)> &nextRow)
    {
        return execRows(sql, [&](QVariantList &values) {
            const QVariant *row = nullptr;
            if (!nextRow(row))
                return false;
            for (int i = 0; i < columns; ++i)
                values << row[i];
            return true;
        });
    }
    virtual QStringList tables() = 0;
    // A number that changes whenever the list of tables may have changed,
    // by this connection or another one; -1 when the backend has none.
    virtual qint64 schemaVersion() { return -1; }
    virtual QList<FieldDef> columns(const QString &table) = 0;
    virtual QStringList primaryKey(const QString &table) = 0;
    virtual void beginOuter() = 0;
    virtual void commitOuter() = 0;
    virtual void rollbackOuter() = 0;
    // Whether the engine has ended the transaction the connection holds
    // (after an error it rolls back everything); savepoints are gone then.
    virtual bool transactionEnded() const { return false; }
    virtual void setTimeout(int seconds) = 0;
    virtual qint64 lastInsertRowId() = 0;
    // Makes this a guarded connection (Connection::openReadOnlyCopy): from
    // now on statements are checked and limited.
    virtual void setGuard(const StatementGuard &guard) = 0;
};

class ConnectionPrivate
{
public:
    std::unique_ptr<BackendImpl> backend;
    Backend kind = Backend::None;
    Dialect dialect = Dialect::None;
    QString provider;
    QString databaseFile;
    int commandTimeout = 6000;
    int connectionTimeout = 15;
    QString connectionString;   // as opened, without passwords
    QString openedWith;         // as given to open(): a read-only copy opens with it
    bool guarded = false;       // a read-only copy: its outer transaction is never committed
    int transactionLevel = 0;
    int savepointCounter = 0;
    QStringList savepoints;

    BackendImpl &engine();
    // deferred: on SQLite, an outermost transaction that locks nothing
    // until it reads (or writes).
    int begin(bool deferred = false);
    void commit();
    void rollback();
    void closeAll();
    QList<FieldDef> tableColumns(const QString &table);
    QStringList tableKey(const QString &table);
    QHash<QString, QList<FieldDef>> columnCache;
    QHash<QString, QStringList> keyCache;
    // The user tables, kept while the backend's schema version stays the
    // same; forgotten with the table descriptions.
    QStringList tableNames();
    std::optional<QStringList> tableCache;
    qint64 tableCacheVersion = -1;
    void forgetTables();
    // The last statement text found not to change the schema: a statement
    // run again and again (a batch of inserts) is read for that once.
    QString schemaKeepingSql;
};

std::shared_ptr<RowStore> openQuery(const std::shared_ptr<ConnectionPrivate> &connection, const QString &sql,
                                    const Params &params);

// SQL text helpers (sqltext.cpp)
enum class TransactionVerb { None, Begin, Commit, Rollback };
TransactionVerb transactionVerb(const QString &sql);
// CREATE, ALTER, DROP ...: statements after which table descriptions are read again.
bool changesSchema(const QString &sql);
// The table of "SELECT ... FROM table [alias] [WHERE|ORDER BY|LIMIT ...]",
// empty for anything else (joins, grouping, unions, DISTINCT ...).
QString singleTableOf(const QString &sql);
// "SELECT " + prefix + rest, or empty when the text is not a plain select.
QString insertIntoSelectList(const QString &sql, const QString &prefix);
// Rewrites ":name" parameters to "?" and gives the values in order.
QString positionalize(const QString &sql, const Params &params, QVariantList &values);
// The dialects whose texts the screen of guarded server connections reads;
// Unknown for any other server (the screen then refuses every text).
enum class QueryDialect { Unknown, SqlServer, Oracle, MySql, PostgreSql, SQLite };
// The dialect of a server by the name its driver gives (SQL_DBMS_NAME).
QueryDialect queryDialectOf(const QString &dbmsName);
// Whether the text is one query and nothing else, read as the server of the
// dialect reads it (comments, nested ones where the server nests them,
// strings and their escapes, quoted names, numbers): one statement (no ";"
// outside strings, quoted names and comments but a trailing one) that
// begins with SELECT, or with WITH and its common table expressions and
// then SELECT; SELECT only at the start, after "(", after a set operator or
// after the common tables of a WITH; no word that begins another kind of
// statement in the dialect (INSERT, EXEC, WAITFOR, IF, OPEN, COMMIT, SET,
// INTO, ...) and no sequence advance anywhere.  A text that cannot be read
// with certainty (a string or comment left open, a backslash whose meaning
// a server setting decides, a letter glued to a number, a character the
// dialect has no use for) is refused.
bool isSingleQuery(const QString &sql, QueryDialect dialect);

// Declared column types (typemap.cpp)
FieldDef fieldFromDeclaredType(const QString &name, const QString &declaredType);

// SQLite's column list of a table (name, declared type, not-null, key) and
// the field definitions made from its result; both backends use it, since
// the SQLite ODBC driver drops the sizes and scales of declared types.
inline constexpr const char *kTableInfoSql =
    "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)";
QList<FieldDef> fieldsFromTableInfo(const ResultData &result, const QString &table);
void inferTypeFromValues(FieldDef &field, const Values &values, int column, int columnCount, qint64 rows);
QVariant convertToType(const QVariant &value, DataType type, bool *ok = nullptr);
inline bool isDecimal(const QVariant &v) { return v.typeId() == qMetaTypeId<Decimal>(); }
// A number of any kind (int, double, Decimal, numeric text) as a Decimal.
std::optional<Decimal> toDecimal(const QVariant &v);
QVariant sqliteToVariant(const QVariant &raw, DataType type);
QString dateTimeText(const QDateTime &value);
QDateTime parseDateTime(const QString &text, bool *ok);

// What a connection string asks for (connection.cpp).
struct ConnectionTarget
{
    QString provider;
    Backend kind = Backend::None;
    Dialect dialect = Dialect::None;
    QString file;        // SQLite
    bool readOnly = false;
    QString odbc;        // ODBC connection string
};
ConnectionTarget translateConnectionString(const QString &connectionString);

// Backends
std::unique_ptr<BackendImpl> openSqlite(const QString &filePath, bool readOnly, class ConnectionPrivate *owner);
// loginTimeout: seconds to wait for the server (0 = the driver's default).
std::unique_ptr<BackendImpl> openOdbc(const QString &odbcConnectionString, Dialect &dialect,
                                      int loginTimeout = 0);

// On a guarded SQLite connection: built-in functions whose one call can
// take seconds or minutes refuse such a call (SQLITE_TOOBIG), then run the
// engine's own: printf() and format() a format whose widths and precisions
// ask for more than limit bytes, instr(), replace() and trim() two texts
// that would take too many comparisons (sqlitebounded.cpp).
void boundFunctions(sqlite3 *db, int limit);

// SQLite extras on a SQLite backend (sqlitebackend.cpp)
void sqliteRegisterFunction(BackendImpl &backend, const QString &name, int argCount, Connection::SqlFunction function);
void sqliteRegisterCollation(BackendImpl &backend, const QString &name, Connection::Collation compare);
qint64 sqliteReadRows(BackendImpl &backend, const QString &sql, const Params &params,
                      const std::function<bool(const RowView &)> &row);
qint64 sqliteReadRowsAggregated(BackendImpl &backend, const QString &columns, const QString &rest,
                                const Params &params, const std::function<bool(const RowView &)> &row);

} // namespace ado::detail
