#pragma once

// Internal pieces shared by the connection, the recordset and the backends.

#include "ado/connection.h"
#include "ado/recordset.h"
#include "ado/types.h"

#include <memory>
#include <vector>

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

// One result of a statement: columns and rows (row-major values).
struct ResultData
{
    bool isRowset = false;       // a statement that returns rows (maybe none)
    qint64 rowsAffected = -1;
    QList<FieldDef> fields;
    QList<QVariant> values;           // rowCount * fields.size(); a QList grows by realloc
    std::vector<qint64> rowIds;       // backend row identity, when fetched
    bool hasRowIds = false;
    qint64 rowCount = 0;
};

// Rows shared by a recordset and its clones.
struct RowStore
{
    QList<FieldDef> fields;
    int columnCount = 0;
    QList<QVariant> values;
    std::vector<qint64> rowIds;       // empty unless hasRowIds
    bool hasRowIds = false;
    std::vector<char> deleted;
    qint64 rowCount = 0;

    // Origin
    std::weak_ptr<ConnectionPrivate> connection;
    bool standalone = true;
    QString sql;
    Params params;
    QString baseTable;              // set when the rows come from one table
    std::vector<ResultData> pending;  // further result sets

    void adopt(ResultData &&result);
    qint64 addRow(const std::vector<QVariant> &row, qint64 rowId);
};

// A database engine behind the connection.
class BackendImpl
{
public:
    virtual ~BackendImpl() = default;

    // Runs a statement (or several) and gives every result.  With
    // wantRowIds the SQLite rowid of a single-table select is fetched too.
    virtual std::vector<ResultData> run(const QString &sql, const Params &params, bool wantRowIds) = 0;
    virtual qint64 exec(const QString &sql, const Params &params) = 0;
    virtual QStringList tables() = 0;
    virtual QList<FieldDef> columns(const QString &table) = 0;
    virtual QStringList primaryKey(const QString &table) = 0;
    virtual void beginOuter() = 0;
    virtual void commitOuter() = 0;
    virtual void rollbackOuter() = 0;
    virtual void setTimeout(int seconds) = 0;
    virtual qint64 lastInsertRowId() = 0;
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
    int transactionLevel = 0;
    int savepointCounter = 0;
    QStringList savepoints;

    BackendImpl &engine();
    int begin();
    void commit();
    void rollback();
    void closeAll();
    QList<FieldDef> tableColumns(const QString &table);
    QStringList tableKey(const QString &table);
    QHash<QString, QList<FieldDef>> columnCache;
    QHash<QString, QStringList> keyCache;
};

// SQL text helpers (sqltext.cpp)
enum class TransactionVerb { None, Begin, Commit, Rollback };
TransactionVerb transactionVerb(const QString &sql);
// The table of "SELECT ... FROM table [alias] [WHERE|ORDER BY|LIMIT ...]",
// empty for anything else (joins, grouping, unions, DISTINCT ...).
QString singleTableOf(const QString &sql);
// "SELECT " + prefix + rest, or empty when the text is not a plain select.
QString insertIntoSelectList(const QString &sql, const QString &prefix);
// Rewrites ":name" parameters to "?" and gives the values in order.
QString positionalize(const QString &sql, const Params &params, QVariantList &values);
QString quoteIdentifier(const QString &name);
bool isPlainIdentifier(const QString &name);

// Declared column types (typemap.cpp)
FieldDef fieldFromDeclaredType(const QString &name, const QString &declaredType);
void inferTypeFromValues(FieldDef &field, const QList<QVariant> &values, int column, int columnCount, qint64 rows);
QVariant convertToType(const QVariant &value, DataType type, bool *ok = nullptr);
QVariant sqliteToVariant(const QVariant &raw, DataType type);
QString dateTimeText(const QDateTime &value);
QDateTime parseDateTime(const QString &text, bool *ok);

// Backends
std::unique_ptr<BackendImpl> openSqlite(const QString &filePath, bool readOnly, class ConnectionPrivate *owner);
std::unique_ptr<BackendImpl> openOdbc(const QString &odbcConnectionString, Dialect &dialect);

// SQLite extras on a SQLite backend (sqlitebackend.cpp)
void sqliteRegisterFunction(BackendImpl &backend, const QString &name, int argCount, Connection::SqlFunction function);
void sqliteRegisterCollation(BackendImpl &backend, const QString &name, Connection::Collation compare);

} // namespace ado::detail
