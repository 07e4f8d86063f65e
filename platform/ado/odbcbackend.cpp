// ODBC backend (unixODBC): SQL Server through FreeTDS, Oracle, any ODBC
// data source.  Text crosses the interface as UTF-16 (the W functions).

#include "ado/private.h"
#include "text/systemlibrary.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <limits>

// The cast in w() and every fromUtf16 call on driver buffers read SQLWCHAR arrays as char16_t, so
// both types must be two bytes wide.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC with 2-byte SQLWCHAR expected");

namespace ado::detail {

namespace {

// The driver manager is opened on first use: a program on SQLite files
// never loads it.
#define ODBC_FUNCTIONS(X) \
    X(SQLAllocHandle) \
    X(SQLBindParameter) \
    X(SQLColAttributeW) \
    X(SQLColumnsW) \
    X(SQLDescribeColW) \
    X(SQLDisconnect) \
    X(SQLDriverConnectW) \
    X(SQLEndTran) \
    X(SQLExecDirectW) \
    X(SQLExecute) \
    X(SQLFetch) \
    X(SQLFreeHandle) \
    X(SQLFreeStmt) \
    X(SQLGetData) \
    X(SQLGetDiagRecW) \
    X(SQLGetInfoW) \
    X(SQLMoreResults) \
    X(SQLNumResultCols) \
    X(SQLPrepareW) \
    X(SQLPrimaryKeysW) \
    X(SQLRowCount) \
    X(SQLSetConnectAttr) \
    X(SQLSetEnvAttr) \
    X(SQLSetStmtAttr) \
    X(SQLTablesW)

// Gets one member per function named in ODBC_FUNCTIONS through TEXT_SYSTEM_FUNCTION. The same list
// drives resolution in odbc(), so a function added to the list is both declared and resolved.
struct OdbcApi
{
    ODBC_FUNCTIONS(TEXT_SYSTEM_FUNCTION)
};

// The function-local static is built once, on the first call, and the language makes that
// initialisation thread-safe. Every ODBC call in this file goes through odbc(), so nothing touches
// the library before a backend is used.
const OdbcApi &odbc()
{
    static const text::SystemLibrary<OdbcApi> lib(
        "libodbc.so.2", QStringLiteral("连接 ODBC 数据源"), [](text::SymbolResolver &r, OdbcApi &api) {
            // Resolves every name in ODBC_FUNCTIONS into the matching member of api, using the
            // same list that declared them.
            ODBC_FUNCTIONS(TEXT_RESOLVE_SYSTEM_FUNCTION)
        });
    // The layer reports every failure as its own error.
    return lib.apiOr<Error>();
}

// The column name fetch() looks for in the first result column when firstColumnIsRowId is set. A
// column with this exact name is moved into rowIds instead of becoming a field.
const char16_t kRowIdColumn[] = u"__ado_rowid__";

// Points into the QString's own buffer, which utf16() ends with a zero, so callers can pass
// SQL_NTS. The pointer is only valid while s lives and stays unchanged. The const_cast is there
// because the W functions take non-const pointers.
SQLWCHAR *w(const QString &s)
{
    return reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(reinterpret_cast<const char16_t *>(s.utf16())));
}

// Reads diagnostic records 1, 2, 3, … until SQLGetDiagRecW stops succeeding, normally with
// SQL_NO_DATA past the last record. It joins their texts with newlines.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList messages;
    for (SQLSMALLINT i = 1;; ++i) {
        // Five SQLSTATE characters plus a terminator. The state is read but not put into the
        // message.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = odbc().SQLGetDiagRecW(type, handle, i, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // length is the full message length even when the text was cut to fit. The min keeps the
        // copy inside the buffer less its terminator: a 1500-character message gives 1023
        // characters.
        messages << QString::fromUtf16(reinterpret_cast<const char16_t *>(text),
                                       std::min<int>(length, int(std::size(text)) - 1));
    }
    return messages.isEmpty() ? QStringLiteral("The ODBC driver reported an error without a message.")
                              : messages.join(QLatin1Char('\n'));
}

// Owns one statement handle for its lifetime and frees it in the destructor. Copying is deleted so
// a handle is never freed twice. Every backend method builds one on the stack per call.
class Statement
{
public:
    explicit Statement(SQLHDBC dbc)
    {
        // The statement handle does not exist yet, so the diagnostics come from the connection
        // handle.
        if (!SQL_SUCCEEDED(odbc().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_handle)))
            throw Error(diagnostics(SQL_HANDLE_DBC, dbc));
    }
    ~Statement() { odbc().SQLFreeHandle(SQL_HANDLE_STMT, m_handle); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    SQLHSTMT handle() const { return m_handle; }
    // SQL_NO_DATA passes: an UPDATE that touched no rows or the end of the results is not a
    // failure. Callers that need to tell it apart test rc themselves. The thrown Error carries the
    // caller's SQL text, not the rewritten one.
    void check(SQLRETURN rc, const QString &sql) const
    {
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            throw Error(diagnostics(SQL_HANDLE_STMT, m_handle), sql);
    }

private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
};

// Keeps bound parameter values alive until the statement has run.
struct ParameterBuffers
{
    // One byte vector per parameter, together with its length/indicator in indicators.
    // SQLBindParameter keeps pointers into both, so neither may be moved or freed until the
    // statement has executed.
    std::vector<std::vector<char>> data;
    std::vector<SQLLEN> indicators;
};

// The type name is tested before the SQL type code. A money column that a driver reports as
// SQL_DECIMAL therefore becomes Currency, not Numeric.
DataType typeFromSql(SQLSMALLINT sqlType, const QString &typeName)
{
    const QString name = typeName.toLower();
    if (name.contains(QLatin1String("money")) || name == QLatin1String("currency"))
        return DataType::Currency;
    switch (sqlType) {
    case SQL_CHAR: case SQL_WCHAR: return DataType::FixedChar;
    case SQL_VARCHAR: case SQL_WVARCHAR: return DataType::String;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return DataType::Memo;
    case SQL_TINYINT: case SQL_SMALLINT: return DataType::SmallInt;
    case SQL_INTEGER: return DataType::Integer;
    case SQL_BIGINT: return DataType::LargeInt;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: return DataType::Float;
    case SQL_NUMERIC: case SQL_DECIMAL: return DataType::Numeric;
    case SQL_BIT: return DataType::Boolean;
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATETIME: case SQL_TIME:
    case SQL_TIMESTAMP:
        return DataType::DateTime;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return DataType::Blob;
    case SQL_GUID: return DataType::String;
    // fetch() later infers Unknown columns from their values; columns() turns them into String.
    default: return DataType::Unknown;
    }
}

// Fills size, precision and scale from the driver's column size and decimal digits. Only text,
// binary and Numeric take them from the driver; the other types get fixed widths.
void sizeField(FieldDef &f, SQLULEN columnSize, SQLSMALLINT digits)
{
    // A column size above INT_MAX is clamped to INT_MAX before the conversion to int.
    const int size = columnSize > SQLULEN(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : int(columnSize);
    switch (f.type) {
    // A reported size of 0 (unknown) gives text and binary columns a size of 255.
    case DataType::FixedChar: case DataType::String: case DataType::Blob: f.size = size > 0 ? size : 255; break;
    case DataType::Memo: f.size = std::numeric_limits<int>::max(); break;
    case DataType::SmallInt: f.size = 2; f.precision = 5; break;
    case DataType::Integer: f.size = 4; f.precision = 10; break;
    case DataType::LargeInt: f.size = 8; f.precision = 19; break;
    case DataType::Float: f.size = 8; f.precision = 15; break;
    // For Numeric the driver's column size is the precision and its digits the scale:
    // DECIMAL(12,2) gives precision 12 and scale 2.
    case DataType::Numeric: f.size = 19; f.precision = size; f.scale = digits; break;
    case DataType::Currency: f.size = 8; f.precision = 19; f.scale = 4; break;
    case DataType::Boolean: f.size = 2; break;
    case DataType::DateTime: f.size = 8; break;
    case DataType::Unknown: break;
    }
}

// Owns one environment and one connection handle, set up by connect() through openOdbc(). After
// setGuard(), run() accepts only a single query, execRows() refuses, and fetch() checks the guard
// on each row.
class OdbcBackend final : public BackendImpl
{
public:
    OdbcBackend() = default;
    // An outer transaction still open is rolled back explicitly before disconnecting, instead of
    // leaving its outcome to the driver.
    ~OdbcBackend() override
    {
        if (m_dbc) {
            if (m_inTransaction)
                odbc().SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
            odbc().SQLDisconnect(m_dbc);
            odbc().SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        }
        if (m_env)
            odbc().SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }

    // The order matters. The environment must get the ODBC 3 version before a connection handle
    // can be allocated. The login timeout is a connection attribute, so it must be set before
    // SQLDriverConnectW. NOPROMPT means the driver never opens a dialog.
    void connect(const QString &connectionString, int loginTimeout)
    {
        if (!SQL_SUCCEEDED(odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)))
            throw Error(QStringLiteral("The ODBC driver manager cannot be initialised."));
        odbc().SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(odbc().SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc)))
            throw Error(diagnostics(SQL_HANDLE_ENV, m_env));
        if (loginTimeout > 0)
            odbc().SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout)), 0);
        SQLWCHAR out[2048];
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc = odbc().SQLDriverConnectW(m_dbc, nullptr, w(connectionString), SQL_NTS, out,
                                               SQLSMALLINT(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
        // On failure the connection handle is freed and cleared, so the destructor does not
        // disconnect a handle that never connected. The environment stays and is freed by the
        // destructor.
        if (!SQL_SUCCEEDED(rc)) {
            const QString message = diagnostics(SQL_HANDLE_DBC, m_dbc);
            odbc().SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
            m_dbc = SQL_NULL_HDBC;
            throw Error(QStringLiteral("Cannot connect to the database: %1").arg(message));
        }
        SQLWCHAR name[256] = {};
        SQLSMALLINT length = 0;
        // For SQLGetInfoW the buffer length is given in bytes. The buffer starts zeroed, so it
        // reads as a terminated string. If the call fails, m_dbmsName stays empty and
        // detectDialect() answers Other.
        if (SQL_SUCCEEDED(odbc().SQLGetInfoW(m_dbc, SQL_DBMS_NAME, name, sizeof name, &length)))
            m_dbmsName = QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
    }

    // Case-insensitive substring tests in a fixed order, so the first match wins: "Microsoft SQL
    // Server" gives SqlServer, and an empty name gives Other.
    Dialect detectDialect() const
    {
        if (m_dbmsName.contains(QLatin1String("SQLite"), Qt::CaseInsensitive))
            return Dialect::SQLite;
        if (m_dbmsName.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive))
            return Dialect::SqlServer;
        if (m_dbmsName.contains(QLatin1String("Oracle"), Qt::CaseInsensitive))
            return Dialect::Oracle;
        return Dialect::Other;
    }

    // Without a guard the statement runs directly. With one, the text must pass isSingleQuery
    // first, the clock and byte count restart for this statement, and a driver error that came at
    // or after the time limit is reported as a time-limit stop.
    std::vector<ResultData> run(const QString &sql, const Params &params, bool firstColumnIsRowId) override
    {
        if (!m_guarded)
            return runStatement(sql, params, firstColumnIsRowId);
        // The transaction kept open must stay open: nothing may end it, nor
        // run code the text does not show, nor change what it cannot undo
        // (DDL that commits itself).  Only a query passes.
        if (!isSingleQuery(sql, queryDialectOf(m_dbmsName)))
            throw Error(QStringLiteral("Only one query may run on this connection."), sql, Error::Stop::WouldWrite);
        // Starting the clock before execution makes the elapsed time cover both execution and
        // fetch. Resetting m_fetchedBytes makes the memory limit apply to each statement on its
        // own.
        m_clock.start();
        m_fetchedBytes = 0;
        try {
            return runStatement(sql, params, firstColumnIsRowId);
        } catch (const Error &e) {
            // Only a plain driver error (Stop::None) is relabelled, so a cancel or memory stop
            // keeps its reason. With seconds = 30, an error after 30 000 ms or more becomes
            // TimeLimit; one after 29 999 ms is rethrown as it came.
            if (e.stop() == Error::Stop::None && m_guard.seconds > 0 && m_clock.elapsed() >= qint64(m_guard.seconds) * 1000)
                throw Error(QStringLiteral("The statement ran longer than %1 seconds.").arg(m_guard.seconds), sql,
                            Error::Stop::TimeLimit);
            throw;
        }
    }

    std::vector<ResultData> runStatement(const QString &sql, const Params &params, bool firstColumnIsRowId)
    {
        // Each call gets a fresh statement handle, so statement attributes and bindings never
        // carry over from one call to the next.
        Statement stmt(m_dbc);
        if (m_timeout > 0)
            odbc().SQLSetStmtAttr(stmt.handle(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(m_timeout)), 0);
        QVariantList values;
        // positionalize returns the text that actually runs and fills values. bindParameters binds
        // those values, in list order, as parameters 1, 2, ….
        const QString text = positionalize(sql, params, values);
        refuseUnconvertible(text);
        // The brace check and NOSCAN apply to the rewritten text, because that is what the driver
        // receives.
        if (m_guarded)
            keepTextAsScreened(stmt, text);
        // The buffers are declared before execution and live to the end of the function, so the
        // bound pointers stay valid through SQLExecDirectW and the fetches.
        ParameterBuffers buffers;
        bindParameters(stmt, values, buffers, sql);
        SQLRETURN rc = odbc().SQLExecDirectW(stmt.handle(), w(text), SQL_NTS);
        stmt.check(rc, sql);
        std::vector<ResultData> results;
        // Each result of a batch gives one ResultData: a rowset when it has columns, otherwise a
        // row count. SQLMoreResults answering SQL_NO_DATA ends the loop.
        while (true) {
            SQLSMALLINT columns = 0;
            stmt.check(odbc().SQLNumResultCols(stmt.handle(), &columns), sql);
            ResultData result;
            if (columns > 0) {
                // Only the first result can carry row ids; later results in the batch never have
                // the column stripped.
                fetch(stmt, columns, result, firstColumnIsRowId && results.empty(), sql);
            } else {
                SQLLEN count = 0;
                // When execution returned SQL_NO_DATA there is no count to ask for, and count
                // stays 0.
                if (rc != SQL_NO_DATA)
                    stmt.check(odbc().SQLRowCount(stmt.handle(), &count), sql);
                // A driver that does not know the count answers -1; that is stored as 0.
                result.rowsAffected = count < 0 ? 0 : count;
            }
            results.push_back(std::move(result));
            rc = odbc().SQLMoreResults(stmt.handle());
            if (rc == SQL_NO_DATA)
                break;
            stmt.check(rc, sql);
        }
        return results;
    }

    // Prepares once, then runs once for each row nextRow fills into values, until nextRow returns
    // false. The per-row counts are summed, with an unknown count adding 0. Zero rows give 0
    // without executing at all.
    qint64 execRows(const QString &sql, const std::function<bool(QVariantList &)> &nextRow) override
    {
        if (m_guarded)
            throw Error(QStringLiteral("This connection does not change data."), sql, Error::Stop::WouldWrite);
        Statement stmt(m_dbc);
        if (m_timeout > 0)
            odbc().SQLSetStmtAttr(stmt.handle(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(m_timeout)), 0);
        refuseUnconvertible(sql);
        stmt.check(odbc().SQLPrepareW(stmt.handle(), w(sql), SQL_NTS), sql);
        qint64 changes = 0;
        QVariantList values;
        while (nextRow(values)) {
            // Fresh buffers for each row, alive until SQLExecute has run and the parameters are
            // reset below.
            ParameterBuffers buffers;
            bindParameters(stmt, values, buffers, sql);
            const SQLRETURN rc = odbc().SQLExecute(stmt.handle());
            stmt.check(rc, sql);
            SQLLEN count = 0;
            if (rc != SQL_NO_DATA)
                stmt.check(odbc().SQLRowCount(stmt.handle(), &count), sql);
            changes += count < 0 ? 0 : count;
            // Closing the cursor and resetting the parameters before this iteration's buffers are
            // destroyed means the statement never keeps pointers into freed memory on the next
            // execute.
            odbc().SQLFreeStmt(stmt.handle(), SQL_CLOSE);
            odbc().SQLFreeStmt(stmt.handle(), SQL_RESET_PARAMS);
            // Cleared so that nextRow fills an empty list each time.
            values.clear();
        }
        return changes;
    }

    QStringList tables() override
    {
        // For Oracle the list comes from user_tables, so only the current user's tables appear,
        // already ordered by name.
        if (m_dialect == Dialect::Oracle) {
            QStringList names;
            const auto results = run(QStringLiteral("SELECT table_name FROM user_tables ORDER BY table_name"), {}, false);
            for (const QVariant &v : results.front().values)
                names << v.toString();
            return names;
        }
        Statement stmt(m_dbc);
        const QString type = QStringLiteral("TABLE");
        stmt.check(odbc().SQLTablesW(stmt.handle(), nullptr, 0, nullptr, 0, nullptr, 0, w(type), SQL_NTS),
                   QStringLiteral("SQLTables"));
        ResultData r;
        // The SQLTables result has five columns. Index 2 of each row is TABLE_NAME.
        fetch(stmt, 5, r, false, QStringLiteral("SQLTables"));
        QStringList names;
        for (qint64 i = 0; i < r.rowCount; ++i) {
            const QString name = r.values.at(i * 5 + 2).toString();
            // With SQLite, its internal sqlite_ tables are left out of the list.
            if (m_dialect == Dialect::SQLite && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
                continue;
            names << name;
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    QList<FieldDef> columns(const QString &table) override
    {
        // For SQLite the column list comes from the table-info query, whose declared types keep
        // the sizes.
        if (m_dialect == Dialect::SQLite) {
            // SQLite's declared types hold sizes and scales the driver drops.
            const auto results = run(QString::fromLatin1(kTableInfoSql), Params{table}, false);
            return fieldsFromTableInfo(results.front(), table);
        }
        Statement stmt(m_dbc);
        stmt.check(odbc().SQLColumnsW(stmt.handle(), nullptr, 0, nullptr, 0, w(table), SQL_NTS, nullptr, 0),
                   QStringLiteral("SQLColumns"));
        // The stride is taken from the driver, since SQLColumns may return more than the standard
        // columns. Every row i starts at i * count.
        SQLSMALLINT count = 0;
        odbc().SQLNumResultCols(stmt.handle(), &count);
        ResultData r;
        fetch(stmt, count, r, false, QStringLiteral("SQLColumns"));
        // Read once before the loop. Columns found in the key are marked isKey and forced to be
        // non-nullable.
        const QStringList key = primaryKey(table);
        QList<FieldDef> defs;
        for (qint64 i = 0; i < r.rowCount; ++i) {
            const QVariant *row = r.values.constData() + i * count;
            if (row[2].toString().compare(table, Qt::CaseInsensitive) != 0)
                continue;   // the name is a pattern: "_" matches any character
            FieldDef f;
            // Zero-based positions in the SQLColumns row: 3 COLUMN_NAME, 4 DATA_TYPE, 5 TYPE_NAME,
            // 6 COLUMN_SIZE, 8 DECIMAL_DIGITS, 10 NULLABLE.
            f.name = row[3].toString();
            f.type = typeFromSql(SQLSMALLINT(row[4].toInt()), row[5].toString());
            if (m_dialect == Dialect::SQLite) {
                // The driver reports SQLite's declared type in TYPE_NAME.
                const FieldDef declared = fieldFromDeclaredType(f.name, row[5].toString() + (row[6].isValid() && isStringTypeName(row[5].toString())
                                                                                                     ? QStringLiteral("(%1)").arg(row[6].toInt())
                                                                                                     : QString()));
                if (declared.type != DataType::Unknown)
                    f.type = declared.type;
            }
            // Unlike fetch(), there are no values here to infer from, so an unknown type becomes
            // String.
            if (f.type == DataType::Unknown)
                f.type = DataType::String;
            sizeField(f, SQLULEN(row[6].toLongLong()), SQLSMALLINT(row[8].toInt()));
            // Both SQL_NULLABLE and SQL_NULLABLE_UNKNOWN count as nullable.
            f.nullable = row[10].toInt() != SQL_NO_NULLS;
            f.isKey = key.contains(f.name, Qt::CaseInsensitive);
            if (f.isKey)
                f.nullable = false;
            f.baseTable = table;
            f.baseColumn = f.name;
            defs << f;
        }
        return defs;
    }

    // A driver that cannot list keys gives an empty key, not an error. Rows are sorted by KEY_SEQ
    // (index 4) so a composite key keeps its order: rows (2,"b") and (1,"a") give ["a","b"].
    QStringList primaryKey(const QString &table) override
    {
        Statement stmt(m_dbc);
        const SQLRETURN rc = odbc().SQLPrimaryKeysW(stmt.handle(), nullptr, 0, nullptr, 0, w(table), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return {};
        ResultData r;
        fetch(stmt, 6, r, false, QStringLiteral("SQLPrimaryKeys"));
        QList<QPair<int, QString>> parts;
        for (qint64 i = 0; i < r.rowCount; ++i)
            parts.append({r.values.at(i * 6 + 4).toInt(), r.values.at(i * 6 + 3).toString()});
        std::sort(parts.begin(), parts.end());
        QStringList key;
        for (const auto &p : parts)
            key << p.second;
        return key;
    }

    void beginOuter() override
    {
        // Turning autocommit off starts the transaction. If that throws, m_inTransaction stays
        // false.
        setAutoCommit(false);
        m_inTransaction = true;
    }

    void commitOuter() override
    {
        // On a failed commit the flag stays set and autocommit stays off, so a later rollback or
        // the destructor still ends the transaction.
        if (!SQL_SUCCEEDED(odbc().SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT)))
            throw Error(diagnostics(SQL_HANDLE_DBC, m_dbc));
        m_inTransaction = false;
        setAutoCommit(true);
    }

    void rollbackOuter() override
    {
        // The flag and autocommit are reset before the rollback error is thrown. If setAutoCommit
        // itself throws first, its error is the one that surfaces.
        const SQLRETURN rc = odbc().SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        m_inTransaction = false;
        setAutoCommit(true);
        if (!SQL_SUCCEEDED(rc))
            throw Error(diagnostics(SQL_HANDLE_DBC, m_dbc));
    }

    // Applies only to statements created after this call, as their SQL_ATTR_QUERY_TIMEOUT; 0
    // leaves the attribute unset.
    void setTimeout(int seconds) override { m_timeout = seconds; }

    // A driver that does not know the read-only access mode still runs
    // everything inside the transaction the connection never commits.
    void setGuard(const StatementGuard &guard) override
    {
        // The result is not checked. From here on, m_guarded sends run() through the single-query
        // check, makes execRows() refuse, and makes fetch() check the guard on every row.
        odbc().SQLSetConnectAttr(m_dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
        m_guard = guard;
        m_guarded = true;
    }

    qint64 lastInsertRowId() override
    {
        // Only SQLite and SQL Server have a query here; any other dialect, or an empty result,
        // gives 0. The query goes through run(), so the guard applies to it as well.
        QString sql;
        if (m_dialect == Dialect::SQLite)
            sql = QStringLiteral("SELECT last_insert_rowid()");
        else if (m_dialect == Dialect::SqlServer)
            sql = QStringLiteral("SELECT @@IDENTITY");
        else
            return 0;
        const auto results = run(sql, {}, false);
        return results.empty() || results.front().values.empty() ? 0 : results.front().values.front().toLongLong();
    }

    // Set by openOdbc() after connect(); until then it is Other. tables(), columns(), fetch() and
    // lastInsertRowId() branch on it.
    Dialect m_dialect = Dialect::Other;

private:
    static bool isStringTypeName(const QString &name)
    {
        const QString n = name.toLower();
        // Any type name containing "char" counts as text, e.g. VARCHAR, NCHAR or CHARACTER.
        return n.contains(QLatin1String("char"));
    }

    // A lone surrogate has no form in the driver's encoding: FreeTDS would
    // send the text cut short there and the server run what is left.
    static void refuseUnconvertible(const QString &text)
    {
        // isValidUtf16 is false for a high surrogate without its low partner, or the reverse.
        if (!text.isValidUtf16())
            throw Error(QStringLiteral("The statement holds a character the ODBC driver cannot convert (a lone surrogate)."),
                        text);
    }

    // The driver must send the text the screen read.  Escape scanning is
    // turned off, though drivers rewrite escapes all the same (FreeTDS takes
    // the setting and ignores it, the SQLite ODBC driver refuses it), each
    // by its own reading of quotes and comments.  So a text with a brace,
    // which the screen took inside a plain string only, must read alike
    // under any such reading (bracesReadAlike).
    static void keepTextAsScreened(Statement &stmt, const QString &text)
    {
        odbc().SQLSetStmtAttr(stmt.handle(), SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
        // Whatever the driver made of NOSCAN, this check alone decides whether a text with braces
        // may run.
        if (!bracesReadAlike(text))
            throw Error(QStringLiteral("The ODBC driver would rewrite the braces of this text."), text,
                        Error::Stop::WouldWrite);
    }

    // Whether every brace stands in a '...' string that any reading finds
    // there: outside those strings the text holds no brace, no other quote
    // ("", [], ``), no comment and no backslash, and inside them no
    // backslash (a driver may read one as an escape and the string as going
    // on).  A quote in a comment or a name, or a nested comment, puts a
    // driver's reading out of step with the server's.
    static bool bracesReadAlike(const QString &text)
    {
        // A text without braces has no driver escape to rewrite, so it passes without a scan.
        if (!text.contains(QLatin1Char('{')) && !text.contains(QLatin1Char('}')))
            return true;
        bool inString = false;
        // Toggling on every quote lets a doubled quote close and reopen the string. 'it''s {x}'
        // ends outside the string with its brace inside, so it passes, while {fn now()} fails at
        // its first brace.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            const char16_t next = i + 1 < text.size() ? text.at(i + 1).unicode() : 0;
            // A backslash is refused everywhere, inside strings as well as outside.
            if (c == '\\')
                return false;
            if (c == '\'')
                inString = !inString;
            else if (!inString && (c == '{' || c == '}' || c == '"' || c == '[' || c == ']' || c == '`' || c == '#'
                                   || (c == '/' && next == '*') || (c == '-' && next == '-')))
                return false;
        }
        // A string still open at the end means readers could disagree about where it ends, so the
        // text is refused.
        return !inString;
    }

    void setAutoCommit(bool on)
    {
        const SQLRETURN rc = odbc().SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
        if (!SQL_SUCCEEDED(rc))
            throw Error(diagnostics(SQL_HANDLE_DBC, m_dbc));
    }

    void bindParameters(Statement &stmt, const QVariantList &values, ParameterBuffers &buffers, const QString &sql)
    {
        // Both vectors are sized before any binding. The references taken below therefore never
        // move while earlier parameters are still bound to them.
        buffers.data.resize(size_t(values.size()));
        buffers.indicators.resize(size_t(values.size()));
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values[i];
            auto &data = buffers.data[size_t(i)];
            SQLLEN &indicator = buffers.indicators[size_t(i)];
            // Defaults used by the default case: text as UTF-16 WVARCHAR.
            SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
            SQLULEN columnSize = 1;
            // Copies the value into this parameter's own buffer of at least one byte, so
            // data.data() points at real storage even for an empty value. The indicator holds the
            // byte length: an empty string gives indicator 0.
            auto put = [&](const void *p, size_t n) {
                data.resize(std::max<size_t>(n, 1));
                if (n)
                    std::memcpy(data.data(), p, n);
                indicator = SQLLEN(n);
            };
            // A NULL is bound as VARCHAR with SQL_NULL_DATA and a one-byte dummy buffer; the SQL
            // type does not matter for a NULL.
            if (!v.isValid() || v.isNull()) {
                cType = SQL_C_CHAR;
                sqlType = SQL_VARCHAR;
                data.resize(1);
                indicator = SQL_NULL_DATA;
            } else {
                switch (v.typeId()) {
                case QMetaType::Bool: {
                    const unsigned char b = v.toBool() ? 1 : 0;
                    cType = SQL_C_BIT;
                    sqlType = SQL_BIT;
                    put(&b, 1);
                    break;
                }
                case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
                case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong: {
                    // Every integer type is widened to a 64-bit BIGINT parameter.
                    const SQLBIGINT x = v.toLongLong();
                    cType = SQL_C_SBIGINT;
                    sqlType = SQL_BIGINT;
                    columnSize = 19;
                    put(&x, sizeof x);
                    break;
                }
                case QMetaType::Double: case QMetaType::Float: {
                    const double d = v.toDouble();
                    cType = SQL_C_DOUBLE;
                    sqlType = SQL_DOUBLE;
                    columnSize = 15;
                    put(&d, sizeof d);
                    break;
                }
                case QMetaType::QDateTime: case QMetaType::QDate: {
                    // A QDate binds as midnight of that day.
                    const QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
                    SQL_TIMESTAMP_STRUCT ts{};
                    ts.year = SQLSMALLINT(dt.date().year());
                    ts.month = SQLUSMALLINT(dt.date().month());
                    ts.day = SQLUSMALLINT(dt.date().day());
                    ts.hour = SQLUSMALLINT(dt.time().hour());
                    ts.minute = SQLUSMALLINT(dt.time().minute());
                    ts.second = SQLUSMALLINT(dt.time().second());
                    // ODBC's fraction is in nanoseconds: 250 ms gives 250 000 000.
                    ts.fraction = SQLUINTEGER(dt.time().msec()) * 1000000u;
                    cType = SQL_C_TYPE_TIMESTAMP;
                    sqlType = SQL_TYPE_TIMESTAMP;
                    // 23 characters fit "yyyy-mm-dd hh:mm:ss.fff", and 3 digits keep the
                    // milliseconds.
                    columnSize = 23;
                    digits = 3;
                    put(&ts, sizeof ts);
                    break;
                }
                case QMetaType::QByteArray: {
                    const QByteArray b = v.toByteArray();
                    cType = SQL_C_BINARY;
                    // Above 8000 bytes the parameter is declared as long binary.
                    sqlType = b.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
                    columnSize = SQLULEN(std::max<qsizetype>(b.size(), 1));
                    put(b.constData(), size_t(b.size()));
                    break;
                }
                default: {
                    const QString s = v.toString();
                    // The size is counted in UTF-16 units: "héllo" has 5 units, so columnSize is 5
                    // and the buffer is 10 bytes. Above 4000 units the parameter is declared as
                    // long text.
                    sqlType = s.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
                    columnSize = SQLULEN(std::max<qsizetype>(s.size(), 1));
                    put(s.utf16(), size_t(s.size()) * sizeof(char16_t));
                }
                }
            }
            // Parameter numbers start at 1. The buffer length passed is the byte size of this
            // parameter's buffer.
            const SQLRETURN rc = odbc().SQLBindParameter(stmt.handle(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, cType, sqlType,
                                                  columnSize, digits, data.data(), SQLLEN(data.size()), &indicator);
            stmt.check(rc, sql);
        }
    }

    void fetch(Statement &stmt, SQLSMALLINT columns, ResultData &result, bool firstColumnIsRowId, const QString &sql)
    {
        // Values are stored row-major: column c of row r is values[r * n + c], where n counts the
        // fields without the row-id column.
        result.isRowset = true;
        std::vector<SQLSMALLINT> sqlTypes;
        std::vector<DataType> types;
        int first = 0;
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[512] = {};
            SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
            SQLULEN columnSize = 0;
            // For SQLDescribeColW the name buffer length is given in characters.
            stmt.check(odbc().SQLDescribeColW(stmt.handle(), SQLUSMALLINT(c), name, SQLSMALLINT(std::size(name)), &nameLength,
                                       &sqlType, &columnSize, &digits, &nullable),
                       sql);
            const QString columnName = QString::fromUtf16(reinterpret_cast<const char16_t *>(name));
            // The row-id column is stripped only when it is first, has this exact name, and is not
            // the only column. first then becomes an offset: field c is driver column c + 1 +
            // first.
            if (c == 1 && firstColumnIsRowId && columns > 1 && columnName == QStringView(kRowIdColumn)) {
                first = 1;
                continue;
            }
            FieldDef f;
            f.name = columnName;
            const QString typeName = stringAttribute(stmt, c, SQL_DESC_TYPE_NAME);
            f.type = typeFromSql(sqlType, typeName);
            if (m_dialect == Dialect::SQLite) {
                QString declared = typeName;
                // A text type without a size gets the driver's size added, so
                // fieldFromDeclaredType sees one: "VARCHAR" with size 40 becomes "VARCHAR(40)".
                if (isStringTypeName(typeName) && !typeName.contains(QLatin1Char('(')) && columnSize > 0)
                    declared += QStringLiteral("(%1)").arg(columnSize);
                const FieldDef d = fieldFromDeclaredType(f.name, declared);
                if (d.type != DataType::Unknown)
                    f.type = d.type;
                sizeField(f, columnSize, digits);
                // The declared size, precision and scale replace sizeField's values only when the
                // declared text had parentheses and gave the same type.
                if (d.type == f.type && declared.contains(QLatin1Char('('))) {
                    // The declared size, precision and scale are SQLite's own record of them.
                    f.size = d.size;
                    f.precision = d.precision;
                    f.scale = d.scale;
                }
            } else {
                sizeField(f, columnSize, digits);
            }
            f.nullable = nullable != SQL_NO_NULLS;
            f.baseTable = stringAttribute(stmt, c, SQL_DESC_BASE_TABLE_NAME);
            f.baseColumn = stringAttribute(stmt, c, SQL_DESC_BASE_COLUMN_NAME);
            // An expression from a known table takes its own name as the base column.
            if (f.baseColumn.isEmpty() && !f.baseTable.isEmpty())
                f.baseColumn = f.name;
            // A column without a base table cannot be written back.
            f.readOnly = f.baseTable.isEmpty();
            sqlTypes.push_back(sqlType);
            types.push_back(f.type);
            result.fields << f;
        }
        result.hasRowIds = first == 1;
        const int n = int(result.fields.size());
        while (true) {
            const SQLRETURN rc = odbc().SQLFetch(stmt.handle());
            if (rc == SQL_NO_DATA)
                break;
            stmt.check(rc, sql);
            // The row id is read before the other columns because SQLGetData is called in rising
            // column order. A NULL id leaves 0.
            if (first) {
                SQLBIGINT id = 0;
                SQLLEN ind = 0;
                stmt.check(odbc().SQLGetData(stmt.handle(), 1, SQL_C_SBIGINT, &id, sizeof id, &ind), sql);
                result.rowIds.push_back(id);
            }
            for (int c = 0; c < n; ++c)
                result.values.append(readColumn(stmt, SQLUSMALLINT(c + 1 + first), types[size_t(c)], sql));
            ++result.rowCount;
            // Checking after each row lets a cancel or the memory limit stop a large result in the
            // middle of fetching.
            if (m_guarded)
                checkGuard(result, n, sql);
        }
        for (int c = 0; c < n; ++c) {
            FieldDef &f = result.fields[c];
            if (f.type != DataType::Unknown)
                continue;
            // Types still unknown are inferred from the fetched values, and every value in that
            // column is then converted to the inferred type.
            inferTypeFromValues(f, result.values, c, n, result.rowCount);
            for (qint64 r = 0; r < result.rowCount; ++r) {
                QVariant &v = result.values[r * n + c];
                v = sqliteToVariant(v, f.type);
            }
        }
        // A driver that reports no base table for any column may not know
        // them at all: a single-table select names it.
        const bool driverKnowsBases = std::any_of(result.fields.begin(), result.fields.end(),
                                                  [](const FieldDef &f) { return !f.baseTable.isEmpty(); });
        // singleTableOf is consulted only when no column has a base table at all. Columns the
        // driver did name keep their own.
        const QString table = driverKnowsBases ? QString() : singleTableOf(sql);
        if (!table.isEmpty()) {
            for (FieldDef &f : result.fields) {
                if (f.baseTable.isEmpty()) {
                    f.baseTable = table;
                    f.baseColumn = f.name;
                    f.readOnly = false;
                }
            }
        }
    }

    QString stringAttribute(Statement &stmt, SQLSMALLINT column, SQLUSMALLINT field)
    {
        SQLWCHAR buffer[512] = {};
        SQLSMALLINT length = 0;
        // For a character attribute SQLColAttributeW takes its buffer length in bytes. A failed
        // call gives an empty string, which later reads as "no base table".
        if (!SQL_SUCCEEDED(odbc().SQLColAttributeW(stmt.handle(), SQLUSMALLINT(column), field, buffer, sizeof buffer, &length, nullptr)))
            return {};
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer));
    }

    // Reads one value with the C type that matches the field type. When the driver cannot convert,
    // it falls back to the column's text, as happens with a value stored as text in a numeric
    // column.
    QVariant readColumn(Statement &stmt, SQLUSMALLINT c, DataType type, const QString &sql)
    {
        SQLLEN ind = 0;
        switch (type) {
        case DataType::SmallInt: case DataType::Integer: case DataType::LargeInt: case DataType::Boolean: {
            SQLBIGINT x = 0;
            SQLRETURN rc = odbc().SQLGetData(stmt.handle(), c, SQL_C_SBIGINT, &x, sizeof x, &ind);
            if (!SQL_SUCCEEDED(rc))
                return readText(stmt, c, sql);   // stored as text
            if (ind == SQL_NULL_DATA)
                return {};
            if (type == DataType::Boolean)
                return x != 0;
            // LargeInt always gives qlonglong, and so does a smaller type whose value does not fit
            // an int: 3 000 000 000 in an Integer column gives qlonglong.
            if (type == DataType::LargeInt || x > std::numeric_limits<int>::max() || x < std::numeric_limits<int>::min())
                return qlonglong(x);
            return int(x);
        }
        case DataType::Numeric: case DataType::Currency: {
            // As text: the server's digits, exactly.
            const QVariant text = readText(stmt, c, sql);
            // An invalid variant here means the column was NULL.
            if (!text.isValid())
                return {};
            // Text that Decimal::fromText cannot read is kept as the string itself.
            if (const auto exact = Decimal::fromText(text.toString().trimmed()))
                return exact->toVariant();
            return text;
        }
        case DataType::Float: {
            double d = 0;
            SQLRETURN rc = odbc().SQLGetData(stmt.handle(), c, SQL_C_DOUBLE, &d, sizeof d, &ind);
            if (!SQL_SUCCEEDED(rc))
                return readText(stmt, c, sql);
            return ind == SQL_NULL_DATA ? QVariant() : QVariant(d);
        }
        case DataType::DateTime: {
            SQL_TIMESTAMP_STRUCT ts{};
            SQLRETURN rc = odbc().SQLGetData(stmt.handle(), c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
            if (!SQL_SUCCEEDED(rc))
                return readText(stmt, c, sql);
            if (ind == SQL_NULL_DATA)
                return {};
            // Nanoseconds become milliseconds: a fraction of 123 456 789 gives 123 ms.
            return dateTime(QDate(ts.year, ts.month, ts.day),
                            QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000u)));
        }
        case DataType::Blob: {
            QByteArray bytes;
            char buffer[8192];
            while (true) {
                const SQLRETURN rc = odbc().SQLGetData(stmt.handle(), c, SQL_C_BINARY, buffer, sizeof buffer, &ind);
                if (rc == SQL_NO_DATA)
                    break;
                stmt.check(rc, sql);
                if (ind == SQL_NULL_DATA)
                    return {};
                // While data remain, ind is the bytes still left, or SQL_NO_TOTAL, so a full chunk
                // counts as the whole buffer. For 20 000 bytes, ind is 20 000 (8192 taken), then
                // 11 808 (8192 taken), then 3616 (3616 taken) with SQL_SUCCESS.
                const qsizetype got = (ind == SQL_NO_TOTAL || ind > SQLLEN(sizeof buffer)) ? qsizetype(sizeof buffer) : qsizetype(ind);
                bytes.append(buffer, got);
                // SQL_SUCCESS_WITH_INFO means the chunk was cut short and more follows;
                // SQL_SUCCESS ends the value.
                if (rc == SQL_SUCCESS)
                    break;
            }
            return bytes;
        }
        default:
            return readText(stmt, c, sql);
        }
    }

    QVariant readText(Statement &stmt, SQLUSMALLINT c, const QString &sql)
    {
        QString text;
        char16_t buffer[4096];
        SQLLEN ind = 0;
        bool any = false;
        while (true) {
            // The buffer length is given in bytes (8192). The driver ends each chunk with a zero,
            // so a full chunk carries 4095 characters.
            const SQLRETURN rc = odbc().SQLGetData(stmt.handle(), c, SQL_C_WCHAR, buffer, sizeof buffer, &ind);
            if (rc == SQL_NO_DATA)
                break;
            stmt.check(rc, sql);
            if (ind == SQL_NULL_DATA)
                return {};
            any = true;
            // For 5000 characters, ind is 10 000 bytes, which is at least 8192, so 4095 characters
            // are taken. The next call gives ind 1810, which is 905 characters.
            const qsizetype chars = (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buffer))
                                        ? qsizetype(std::size(buffer) - 1)
                                        : qsizetype(ind / SQLLEN(sizeof(char16_t)));
            text.append(QStringView(buffer, chars));
            if (rc == SQL_SUCCESS)
                break;
        }
        // A value with no chunks comes back as a valid empty string, which callers tell apart from
        // the invalid variant of a NULL.
        if (!any)
            return QString(QLatin1String(""));
        return text;
    }

    // The guard's cancel and memory limit, looked at for every row fetched;
    // the time limit is the driver's query timeout.
    void checkGuard(const ResultData &result, int columns, const QString &sql)
    {
        // The memory counted is an estimate and keeps growing across all results of one run(),
        // since it is only reset there.
        if (m_guard.cancelled && m_guard.cancelled->load())
            throw Error(QStringLiteral("The statement was cancelled."), sql, Error::Stop::Cancelled);
        // Each row adds sizeof(QVariant) per column, plus 2 bytes per UTF-16 unit of a string and
        // the byte length of a blob. A three-column row with "abc" and a 10-byte blob adds 3 ×
        // sizeof(QVariant) + 6 + 10.
        m_fetchedBytes += qint64(sizeof(QVariant)) * columns;
        // The row just appended, the last one in the row-major values.
        const QVariant *row = result.values.constData() + (result.rowCount - 1) * columns;
        for (int c = 0; c < columns; ++c) {
            if (row[c].typeId() == QMetaType::QString)
                m_fetchedBytes += 2 * qint64(static_cast<const QString *>(row[c].constData())->size());
            else if (row[c].typeId() == QMetaType::QByteArray)
                m_fetchedBytes += qint64(static_cast<const QByteArray *>(row[c].constData())->size());
        }
        // A limit of 0 or less means no limit. The message gives the limit in whole megabytes,
        // rounded down.
        if (m_guard.memoryBytes > 0 && m_fetchedBytes > m_guard.memoryBytes)
            throw Error(QStringLiteral("The statement took more than %1 MB of memory.")
                            .arg(m_guard.memoryBytes / (1024 * 1024)), sql, Error::Stop::MemoryLimit);
    }

    // Stay null until connect() allocates them; the destructor frees only those that are set.
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    QString m_dbmsName;
    int m_timeout = 0;
    bool m_inTransaction = false;
    bool m_guarded = false;
    StatementGuard m_guard;
    QElapsedTimer m_clock;
    qint64 m_fetchedBytes = 0;
};

} // namespace

// dialect is both in and out: Other asks for detection from the DBMS name, any other value is
// kept. Either way the result is written back and stored in the backend. If connect() throws, the
// unique_ptr destroys the half-built backend and its environment handle.
std::unique_ptr<BackendImpl> openOdbc(const QString &odbcConnectionString, Dialect &dialect,
                                      int loginTimeout)
{
    auto backend = std::make_unique<OdbcBackend>();
    backend->connect(odbcConnectionString, loginTimeout);
    if (dialect == Dialect::Other)
        dialect = backend->detectDialect();
    backend->m_dialect = dialect;
    return backend;
}

} // namespace ado::detail
