#pragma once

// Database connections (SQLite and ODBC): statements, parameters, transactions
// and rows read in place.

#include "ado/error.h"
#include "ado/recordset.h"
#include "ado/types.h"

#include <atomic>
#include <functional>
#include <memory>

namespace ado {

namespace detail {
class ConnectionPrivate;
struct RowViewAccess;
}
class ReadOnlyConnection;

// A row handed over by Connection::readRows or readRowsAggregated, valid
// during that call only: each value in the storage class the database gives
// it, read in place.
class RowView
{
public:
    enum class Kind { Null, Integer, Real, Text, Blob };
    struct Number
    {
        Kind kind;
        qint64 integer;   // when kind is Integer
        double real;      // when kind is Real
    };
    int columnCount() const;
    Number number(int column) const;
    // Columns first .. first + count - 1 into out[0 .. count - 1], as number
    // gives each: for rows of many numbers.
    void numbers(int first, int count, Number *out) const;

private:
    friend struct detail::RowViewAccess;
    explicit RowView(void *statement) : m_statement(statement) {}
    RowView(void **values, int count) : m_statement(nullptr), m_values(values), m_count(count) {}
    void *m_statement;          // a statement's current result row, or
    void **m_values = nullptr;  // the arguments of an aggregate's step
    int m_count = 0;
};

enum class Backend { None, SQLite, Odbc };

// Names built into SQL text (tables, columns and aliases from files and
// settings): a name passes when it is one or more of [A-Za-z0-9_], a leading
// digit included (received files hold such table and column names), and is
// then always written through quoteIdentifier.
bool isPlainIdentifier(const QString &name);
// The name in double quotes, embedded double quotes doubled.
QString quoteIdentifier(const QString &name);

// Limits of the statements of a guarded connection (Connection::openReadOnlyCopy).
struct StatementGuard
{
    int seconds = 0;          // running time of one statement; 0: the command timeout only
    qint64 memoryBytes = 0;   // memory one statement may take, SQLite's and the rows fetched; 0: any
    // SQLite: the longest text or blob a statement may make or read (one
    // step makes a value at once, between two looks at the other limits);
    // 0: the engine's own limit.
    qint64 valueBytes = 0;
    // Set from any thread to stop the statement that runs.
    std::shared_ptr<std::atomic_bool> cancelled;
};
// SQL dialect of the database behind the connection.
enum class Dialect { None, SQLite, SqlServer, Oracle, Other };
// The dialect an ADO provider name stands for (any letter case):
// "Microsoft.Jet.OLEDB.4.0" SQLite, "SQLOLEDB.1" SQL Server, "MSDAORA.1" and
// "ORAOLEDB.ORACLE.1" Oracle, "MSDASQL.1" Other; None for an unknown name.
Dialect dialectOfProvider(const QString &provider);

// One database connection, opened from an ADO-style connection string
// ("Provider=...;Data Source=...").  The provider picks the backend:
//   Microsoft.Jet.OLEDB.4.0         SQLite file named by "Data Source"
//                                   (must exist; "Jet OLEDB:Database Password"
//                                   and other Jet keys are accepted and ignored)
//   SQLOLEDB.1                      ODBC, FreeTDS driver (Data Source/Server,
//                                   Initial Catalog, User ID, Password)
//   MSDAORA.1, ORAOLEDB.ORACLE.1    ODBC, Oracle driver (see setOracleDriver)
//   MSDASQL.1                       ODBC with the string's own ODBC keys
// Closing (or destroying) the connection rolls back an open transaction.
// Recordsets opened on it keep their rows; posting through them afterwards
// raises.  Move-only.
class Connection
{
public:
    Connection();
    explicit Connection(const QString &connectionString);
    ~Connection();
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void open(const QString &connectionString);
    void close();
    bool isOpen() const;

    QString provider() const;       // as written in the connection string
    Backend backend() const;
    Dialect dialect() const;
    QString databaseFile() const;   // SQLite: the absolute file path

    // Command timeout in seconds (default 6000), applied to every statement
    // where the backend supports one.
    int commandTimeout() const;
    void setCommandTimeout(int seconds);
    // Seconds to wait for a server while opening (ODBC login timeout;
    // default 15), taken by the next open().
    int connectionTimeout() const;
    void setConnectionTimeout(int seconds);
    // The connection string of the open connection without its passwords
    // (keys ending in "Password", and PWD, left out); empty while closed.
    QString connectionString() const;

    // A second connection to the same database that cannot change it, for
    // statements that come from outside (files, tables).  SQLite: the file
    // opened read-only, temporary storage in memory; each statement of a text
    // is refused before it runs when it would write, and so are ATTACH, DETACH,
    // every PRAGMA given a value (beyond the catalogue ones) and
    // fts3_tokenizer(); its statements run in a process of their own that is
    // killed at the time limit and at cancel (sqliteprocess.h), and a crash of
    // the engine there raises Error.  ODBC: read-only access mode and one
    // transaction that is never committed (rolled back on close); a text passes
    // only when it is one query (detail::isSingleQuery).  A refused text raises
    // Error with Stop::WouldWrite; a statement the guard stops raises
    // Stop::TimeLimit, MemoryLimit, LengthLimit or Cancelled.  The guard is
    // looked at while a statement runs and after each row it gives.  The copy
    // shares nothing with this connection: it may run on another thread while
    // this one runs on its own.  The copy offers statements and the
    // catalogue only (ReadOnlyConnection).
    ReadOnlyConnection openReadOnlyCopy(const StatementGuard &guard) const;

    // Runs a statement and returns the number of rows it changed.
    // "BEGIN TRANSACTION", "COMMIT TRANSACTION" and "ROLLBACK TRANSACTION"
    // (also BEGIN [DEFERRED|IMMEDIATE|EXCLUSIVE], COMMIT, END, ROLLBACK, each
    // with or without TRAN|TRANSACTION|WORK) act as beginTrans/commitTrans/
    // rollbackTrans, so inside an open transaction they set, release or
    // return to a savepoint.
    qint64 execute(const QString &sql, const Params &params = {});
    // Runs one statement with "?" parameters once for every row of values
    // nextRow fills (it returns false when there are no more rows); the
    // statement is prepared once.  Returns the number of rows changed.
    qint64 executeRows(const QString &sql, const std::function<bool(QVariantList &values)> &nextRow);
    // The same for every visible record of source, in its order, with the
    // record's fields as the values (bound where they stand, not copied).
    // progress, when given, hears the number of records done every 1024
    // records.  The source must not be in edit or insert mode.
    qint64 executeRows(const QString &sql, const Recordset &source,
                       const std::function<void(qint64 done)> &progress = {});
    // Opens a statement into a fully fetched recordset.
    Recordset query(const QString &sql, const Params &params = {});
    // First column of the first row; NULL when there is no row.
    QVariant queryValue(const QString &sql, const Params &params = {});

    // Catalogue
    QStringList tables() const;                       // user tables only
    bool tableExists(const QString &name) const;      // without regard to case
    QList<FieldDef> columns(const QString &table) const;
    QStringList primaryKey(const QString &table) const;

    // Transactions; a nested begin sets a savepoint, whose commit releases it
    // and whose rollback returns to it.  Returns the new level (1 = outermost).
    int beginTrans();
    void commitTrans();
    void rollbackTrans();
    int transactionLevel() const;
    bool inTransaction() const { return transactionLevel() > 0; }

    // SQLite only
    // Attaches a second database file (which must exist) under an alias
    // that isPlainIdentifier accepts, so one transaction covers both files.
    void attach(const QString &filePath, const QString &alias);
    void detach(const QString &alias);
    using SqlFunction = std::function<QVariant(const QVariantList &args)>;
    // argCount -1 takes any number of arguments.
    void registerFunction(const QString &name, int argCount, SqlFunction function);
    using Collation = std::function<int(const QString &, const QString &)>;
    void registerCollation(const QString &name, Collation compare);
    qint64 lastInsertRowId() const;
    // Runs one select and hands each row to `row` as SQLite steps to it,
    // keeping none (no recordset is built); `row` returns false to stop.
    // `row` may run other statements on this connection.  Returns the
    // number of rows handed over.
    qint64 readRows(const QString &sql, const Params &params, const std::function<bool(const RowView &)> &row);
    // The rows of "SELECT <columns> <rest>" handed to `row` as readRows
    // does, but from inside SQLite as it aggregates them (without GROUP BY,
    // in the order of its scan), so that no row is stepped to and no value
    // fetched through the statement: for reading many rows of many columns.
    // `row` returns false to pass over the remaining rows and may not run
    // statements on this connection.  Returns the number of rows handed over.
    qint64 readRowsAggregated(const QString &columns, const QString &rest, const Params &params,
                              const std::function<bool(const RowView &)> &row);
    // The SQLite library's version number (3.40.1: 3040001).
    static int sqliteVersion();

    // Creates a new, empty database file (the stand-in for creating a Jet
    // file).  Raises when the file exists or cannot be written.
    static void createDatabase(const QString &filePath);
    // Builds a Jet-provider connection string for a database file.
    static QString jetConnectionString(const QString &filePath);

    // ODBC driver names used for the server providers.
    static void setSqlServerDriver(const QString &driverName);   // default "FreeTDS"
    static QString sqlServerDriver();
    static void setOracleDriver(const QString &driverName);      // default "Oracle"
    static QString oracleDriver();

private:
    friend class Recordset;
    friend class ReadScope;
    std::shared_ptr<detail::ConnectionPrivate> d;
};

// A guarded copy of a connection (Connection::openReadOnlyCopy): queries
// and the catalogue.  It offers nothing its statements, which run apart
// from the caller (SQLite: in the statement program), could not honour the
// way a connection does: no transactions (no stable view across
// statements), no functions or collations of the caller's, no rows handed
// over in place.  Closing (or destroying) it ends its work.  Move-only.
class ReadOnlyConnection
{
public:
    ReadOnlyConnection() = default;

    Recordset query(const QString &sql, const Params &params = {}) { return m_connection.query(sql, params); }
    QVariant queryValue(const QString &sql, const Params &params = {})
    {
        return m_connection.queryValue(sql, params);
    }
    QStringList tables() const { return m_connection.tables(); }
    bool tableExists(const QString &name) const { return m_connection.tableExists(name); }
    QList<FieldDef> columns(const QString &table) const { return m_connection.columns(table); }
    QStringList primaryKey(const QString &table) const { return m_connection.primaryKey(table); }

    bool isOpen() const { return m_connection.isOpen(); }
    void close() { m_connection.close(); }
    Backend backend() const { return m_connection.backend(); }
    Dialect dialect() const { return m_connection.dialect(); }
    QString databaseFile() const { return m_connection.databaseFile(); }
    int commandTimeout() const { return m_connection.commandTimeout(); }

private:
    friend class Connection;
    explicit ReadOnlyConnection(Connection &&connection) : m_connection(std::move(connection)) {}
    Connection m_connection;
};

// Begins a transaction (a savepoint when one is open already) and rolls it
// back on destruction unless commit() was called.
class Transaction
{
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    void rollback();
    bool isActive() const { return m_active; }

private:
    Connection &m_connection;
    int m_level = 0;
    bool m_active = false;
};

// Keeps SQLite's read lock over a run of queries: a deferred transaction,
// begun when none is open and committed at the end, so the lock is taken
// and the file checked once rather than for every statement.  Does nothing
// on other backends or inside an open transaction.  Writes made meanwhile
// are committed with it.
class ReadScope
{
public:
    explicit ReadScope(Connection &connection);
    ~ReadScope();
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;

private:
    Connection &m_connection;
    int m_level = 0;
};

} // namespace ado
