// Connections: provider choice, statements, catalogue, transactions.

#include "ado/connection.h"
#include "ado/private.h"
#include "ado/sqliteopen.h"
#include "ado/sqliteprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace ado {

namespace {

// Turns connection strings into a SQLite file or an ODBC target, then opens a backend and keeps
// the session state that every call reaches through the shared ConnectionPrivate. That state
// covers the nesting level, savepoint names, the guard flag and cached table descriptions.
// ConnectionPrivate nests transactions: level 1 is the engine's own transaction, and deeper levels
// are savepoints named from a counter. Statements that may change the schema drop the cached table
// descriptions. Transaction and ReadScope tie a level to a C++ scope. openReadOnlyCopy reopens the
// same target from the unredacted string, with a guard that refuses the final commit.
QString g_sqlServerDriver = QStringLiteral("FreeTDS");
// ODBC driver name written into the Oracle connection string; like the SQL Server one, a change
// here only affects strings translated afterwards.
QString g_oracleDriver = QStringLiteral("Oracle");

// "Key=Value;Key2='Value; with semicolon';..." into ordered key/value pairs
// (keys compared without regard to case).
QList<QPair<QString, QString>> parseConnectionString(const QString &text)
{
    QList<QPair<QString, QString>> pairs;
    // Single left-to-right scan; i always points at the next unread character, so each pair is
    // consumed once.
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text.at(i).isSpace() || text.at(i) == u';')) ++i;
        if (i >= n) break;
        // A key runs to the next '=', so "A=1;B" throws because the trailing B has no '='.
        int eq = text.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            throw Error(QStringLiteral("The connection string is not valid: a key has no value."));
        const QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text.at(i) == u' ') ++i;
        QString value;
        // Quoted values may hold ';'. A brace closes with '}', and any other quote closes with
        // itself.
        if (i < n && (text.at(i) == u'"' || text.at(i) == u'\'' || text.at(i) == u'{')) {
            const QChar close = text.at(i) == u'{' ? u'}' : text.at(i);
            const int start = ++i;
            int end = start;
            while (true) {
                end = text.indexOf(close, end);
                if (end < 0)
                    throw Error(QStringLiteral("The connection string is not valid: an unclosed quote."));
                // A doubled closing character is literal text. For 'it''s' the scan skips the pair
                // and the value becomes it's after the replace below.
                if (end + 1 < n && text.at(end + 1) == close) {   // doubled quote inside
                    end += 2;
                    continue;
                }
                break;
            }
            value = text.mid(start, end - start);
            value.replace(QString(close) + close, QString(close));
            // Anything between the closing quote and the next ';' is dropped.
            i = end + 1;
            while (i < n && text.at(i) != u';') ++i;
        } else {
            // An unquoted value runs to the next ';' or to the end, so "Data Source=a.db" with no
            // trailing ';' still yields a.db.
            const int end = text.indexOf(QLatin1Char(';'), i);
            value = text.mid(i, end < 0 ? n - i : end - i).trimmed();
            i = end < 0 ? n : end;
        }
        // Duplicate keys are kept in order; valueOf then returns the earliest one.
        pairs.append({key, value});
    }
    return pairs;
}

// The alias list is tried in the order given, not in string order. With {"Data Source", "DBQ"},
// Data Source wins even if DBQ comes first. A missing key gives an empty string.
QString valueOf(const QList<QPair<QString, QString>> &pairs, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        for (const auto &p : pairs)
            if (p.first.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
                return p.second;
    return {};
}

// An ODBC attribute value, braced when it holds characters ODBC treats specially.
QString odbcValue(const QString &value)
{
    // Bracing is needed for ';', braces, '=' or edge spaces. In "a;b}" the '}' is doubled, giving
    // {a;b}}}, and the driver reads that back as one value.
    if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) || value.contains(QLatin1Char('}'))
        || value.contains(QLatin1Char('=')) || value != value.trimmed()) {
        QString v = value;
        v.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + v + QLatin1Char('}');
    }
    return value;
}

// "key=value;" of an ODBC connection string.
QString odbcPair(const QString &key, const QString &value)
{
    return key + QLatin1Char('=') + odbcValue(value) + QLatin1Char(';');
}

// The same, or nothing for an empty value.
QString odbcPairIfSet(const QString &key, const QString &value)
{
    return value.isEmpty() ? QString() : odbcPair(key, value);
}

} // namespace

namespace detail {

// Every operation that needs the engine goes through here, so a closed connection fails with one
// message instead of a null dereference.
BackendImpl &ConnectionPrivate::engine()
{
    if (!backend)
        throw Error(QStringLiteral("The connection is closed."));
    return *backend;
}

// Level 0 starts the engine's transaction; any deeper level sets a savepoint. Going from level 1
// to level 2 creates ado_sp_1, and the next nesting creates ado_sp_2. The counter never resets, so
// names stay unique even after rollbacks.
int ConnectionPrivate::begin(bool deferred)
{
    BackendImpl &e = engine();
    if (transactionLevel == 0) {
        // Deferred start is used only by ReadScope on SQLite, so a read takes no write lock until
        // it writes.
        if (deferred && kind == Backend::SQLite)
            e.exec(QStringLiteral("BEGIN DEFERRED"), {});
        else
            e.beginOuter();
    } else {
        const QString name = QStringLiteral("ado_sp_%1").arg(++savepointCounter);
        e.exec(dialect == Dialect::SqlServer ? QStringLiteral("SAVE TRANSACTION ") + name
                                             : QStringLiteral("SAVEPOINT ") + name, {});
        savepoints << name;
    }
    // Returns the new level, which Transaction stores to check that no inner level is still open.
    return ++transactionLevel;
}

// Only level 1 really commits. Inner levels release the savepoint on SQLite; other dialects just
// drop the name, and their work is committed with the outer transaction.
void ConnectionPrivate::commit()
{
    BackendImpl &e = engine();
    if (transactionLevel == 0)
        throw Error(QStringLiteral("No transaction is active."));
    if (transactionLevel == 1) {
        // A guarded read-only copy may open and nest levels, but it never commits the outer
        // transaction, so nothing it did persists.
        if (guarded)
            throw Error(QStringLiteral("This connection does not change data."), QString(), Error::Stop::WouldWrite);
        try {
            e.commitOuter();
        } catch (...) {
            // A commit refused for want of space or by an I/O error has
            // been rolled back by SQLite: the level follows the engine, so
            // the caller sees no transaction that no longer exists.
            if (e.transactionEnded()) {
                transactionLevel = 0;
                savepoints.clear();
                forgetTables();
            }
            throw;
        }
    } else {
        const QString name = savepoints.last();
        if (dialect == Dialect::SQLite)
            e.exec(QStringLiteral("RELEASE SAVEPOINT ") + name, {});
        savepoints.removeLast();
    }
    // Not reached when the outer commit throws, so a failed commit keeps the level unless the
    // engine itself ended the transaction.
    --transactionLevel;
}

// The level is lowered before the engine call, so a failing rollback still leaves the bookkeeping
// at the lower level.
void ConnectionPrivate::rollback()
{
    BackendImpl &e = engine();
    if (transactionLevel == 0)
        throw Error(QStringLiteral("No transaction is active."));
    if (transactionLevel == 1) {
        --transactionLevel;
        savepoints.clear();
        // A rollback can undo table changes, so cached descriptions are dropped.
        forgetTables();
        e.rollbackOuter();
        return;
    }
    const QString name = savepoints.takeLast();
    --transactionLevel;
    forgetTables();
    if (e.transactionEnded())
        return;   // the engine has rolled back everything already
    // SQL Server rolls back to a named save point. Other dialects roll back to the savepoint, and
    // SQLite then also releases it so it leaves the savepoint stack.
    if (dialect == Dialect::SqlServer) {
        e.exec(QStringLiteral("ROLLBACK TRANSACTION ") + name, {});
    } else {
        e.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name, {});
        if (dialect == Dialect::SQLite)
            e.exec(QStringLiteral("RELEASE SAVEPOINT ") + name, {});
    }
}

// Used by close, the destructor and move assignment. Rollback errors are swallowed so the state
// always ends up reset.
void ConnectionPrivate::closeAll()
{
    if (backend && transactionLevel > 0) {
        try {
            backend->rollbackOuter();
        } catch (const Error &) {
        }
    }
    transactionLevel = 0;
    guarded = false;
    savepoints.clear();
    backend.reset();
    kind = Backend::None;
    dialect = Dialect::None;
    forgetTables();
}

void ConnectionPrivate::forgetTables()
{
    columnCache.clear();
    keyCache.clear();
    tableCache.reset();
}

QStringList ConnectionPrivate::tableNames()
{
    BackendImpl &e = engine();
    // A negative version means the engine cannot tell when the schema changed, so the list is read
    // fresh each time instead of cached.
    const qint64 version = e.schemaVersion();
    if (version < 0)
        return e.tables();
    if (!tableCache || tableCacheVersion != version) {
        tableCache = e.tables();
        tableCacheVersion = version;
    }
    return *tableCache;
}

QList<FieldDef> ConnectionPrivate::tableColumns(const QString &table)
{
    // Keys are lowercased, so "Orders" and "ORDERS" share one entry. Unlike the table list, these
    // entries are only dropped by forgetTables.
    const QString key = table.toLower();
    auto it = columnCache.find(key);
    if (it == columnCache.end())
        it = columnCache.insert(key, engine().columns(table));
    return it.value();
}

QStringList ConnectionPrivate::tableKey(const QString &table)
{
    const QString key = table.toLower();
    auto it = keyCache.find(key);
    if (it == keyCache.end())
        it = keyCache.insert(key, engine().primaryKey(table));
    return it.value();
}

} // namespace detail

Connection::Connection() : d(std::make_shared<detail::ConnectionPrivate>()) {}

Connection::Connection(const QString &connectionString) : Connection()
{
    open(connectionString);
}

Connection::~Connection()
{
    if (d)
        d->closeAll();
}

// The moved-from object gets a fresh private state, so it stays usable as a closed connection
// rather than holding null.
Connection::Connection(Connection &&other) noexcept : d(std::move(other.d))
{
    other.d = std::make_shared<detail::ConnectionPrivate>();
}

Connection &Connection::operator=(Connection &&other) noexcept
{
    if (this != &other) {
        // The current session is closed, and any open transaction rolled back, before the other's
        // state is taken over.
        d->closeAll();
        d = std::move(other.d);
        other.d = std::make_shared<detail::ConnectionPrivate>();
    }
    return *this;
}

Dialect dialectOfProvider(const QString &provider)
{
    // Matching is case-blind and ignores surrounding spaces. Jet and ACE are matched by prefix, so
    // any version number maps to SQLite. An unknown name gives None, and translateConnectionString
    // turns that into an error.
    const QString upper = provider.trimmed().toUpper();
    if (upper.startsWith(QLatin1String("MICROSOFT.JET.OLEDB.")) || upper.startsWith(QLatin1String("MICROSOFT.ACE.OLEDB.")))
        return Dialect::SQLite;
    if (upper == QLatin1String("SQLOLEDB.1") || upper == QLatin1String("SQLOLEDB")
        || upper.startsWith(QLatin1String("SQLNCLI")) || upper.startsWith(QLatin1String("MSOLEDBSQL")))
        return Dialect::SqlServer;
    if (upper == QLatin1String("MSDAORA.1") || upper == QLatin1String("MSDAORA")
        || upper == QLatin1String("ORAOLEDB.ORACLE.1") || upper == QLatin1String("ORAOLEDB.ORACLE"))
        return Dialect::Oracle;
    if (upper == QLatin1String("MSDASQL.1") || upper == QLatin1String("MSDASQL"))
        return Dialect::Other;
    return Dialect::None;
}

namespace detail {

// Drops every key ending in Password, including prefixed ones, and every PWD key. Values that
// could not be parsed back unquoted are wrapped in double quotes with inner quotes doubled; for
// example, x;y becomes "x;y".
QString withoutPasswords(const QString &connectionString)
{
    QString result;
    for (const auto &p : parseConnectionString(connectionString)) {
        if (p.first.endsWith(QLatin1String("Password"), Qt::CaseInsensitive)
            || p.first.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0)
            continue;
        QString value = p.second;
        if (value.contains(QLatin1Char(';')) || value.startsWith(QLatin1Char('"'))
            || value.startsWith(QLatin1Char('\'')) || value.startsWith(QLatin1Char('{')))
            value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        if (!result.isEmpty())
            result += QLatin1Char(';');
        result += p.first + QLatin1Char('=') + value;
    }
    return result;
}

// Maps each provider family to a backend and dialect. SQLite needs an absolute file path; the
// others build an ODBC string from the aliases accepted for each attribute.
ConnectionTarget translateConnectionString(const QString &connectionString)
{
    ConnectionTarget target;
    const auto pairs = parseConnectionString(connectionString);
    const QString provider = valueOf(pairs, {"Provider"});
    target.provider = provider;
    const Dialect dialect = dialectOfProvider(provider);
    if (dialect == Dialect::SQLite) {
        const QString file = valueOf(pairs, {"Data Source", "DBQ"});
        if (file.isEmpty())
            throw Error(QStringLiteral("The connection string names no database file (Data Source)."));
        if (!QDir::isAbsolutePath(file))
            throw Error(QStringLiteral("The database file path must be absolute: '%1'.").arg(file));
        const QString mode = valueOf(pairs, {"Mode"}).toLower();
        // "Read" or any mode containing "read|share", such as "Read|Share Deny None", opens the
        // file read-only; every other mode opens it for writing.
        target.readOnly = mode == QLatin1String("read") || mode.contains(QLatin1String("read|share"));
        target.kind = Backend::SQLite;
        target.dialect = Dialect::SQLite;
        target.file = file;
    } else if (dialect == Dialect::SqlServer) {
        QString server = valueOf(pairs, {"Data Source", "Server", "Address", "Addr"});
        QString odbc = odbcPair(QStringLiteral("Driver"), g_sqlServerDriver);
        QString port;
        // ADO-style "host,1433" becomes Server=host;Port=1433. Without a comma, no Port attribute
        // is written.
        if (const int comma = server.indexOf(QLatin1Char(',')); comma >= 0) {
            port = server.mid(comma + 1).trimmed();
            server = server.left(comma).trimmed();
        }
        odbc += odbcPair(QStringLiteral("Server"), server);
        odbc += odbcPairIfSet(QStringLiteral("Port"), port);
        odbc += odbcPairIfSet(QStringLiteral("Database"), valueOf(pairs, {"Initial Catalog", "Database"}));
        odbc += odbcPairIfSet(QStringLiteral("UID"), valueOf(pairs, {"User ID", "UID", "User"}));
        odbc += odbcPairIfSet(QStringLiteral("PWD"), valueOf(pairs, {"Password", "PWD"}));
        target.kind = Backend::Odbc;
        target.dialect = Dialect::SqlServer;
        target.odbc = odbc;
    } else if (dialect == Dialect::Oracle) {
        QString odbc = odbcPair(QStringLiteral("Driver"), g_oracleDriver);
        odbc += odbcPair(QStringLiteral("DBQ"), valueOf(pairs, {"Data Source"}));
        odbc += odbcPairIfSet(QStringLiteral("UID"), valueOf(pairs, {"User ID", "UID"}));
        odbc += odbcPairIfSet(QStringLiteral("PWD"), valueOf(pairs, {"Password", "PWD"}));
        target.kind = Backend::Odbc;
        target.dialect = Dialect::Oracle;
        target.odbc = odbc;
    } else if (dialect == Dialect::Other) {
        // The string's own ODBC keys; "Data Source" names a DSN, "Extended
        // Properties" may hold a whole ODBC string.
        QString odbc = valueOf(pairs, {"Extended Properties"});
        // Without Extended Properties, each remaining pair is copied. Only Data Source, User ID
        // and Password are renamed, and OLE DB keys with no ODBC meaning are skipped.
        if (odbc.isEmpty()) {
            for (const auto &p : pairs) {
                const QString k = p.first.toLower();
                if (k == QLatin1String("provider") || k == QLatin1String("persist security info")
                    || k == QLatin1String("mode") || k.startsWith(QLatin1String("jet oledb:")))
                    continue;
                const QString key = k == QLatin1String("data source") ? QStringLiteral("DSN")
                                    : k == QLatin1String("user id")   ? QStringLiteral("UID")
                                    : k == QLatin1String("password")  ? QStringLiteral("PWD")
                                                                      : p.first;
                odbc += odbcPair(key, p.second);
            }
        }
        target.kind = Backend::Odbc;
        target.dialect = Dialect::Other;   // from the database the driver reaches
        target.odbc = odbc;
    } else if (provider.isEmpty()) {
        throw Error(QStringLiteral("The connection string names no provider."));
    } else {
        throw Error(QStringLiteral("Provider cannot be found: '%1'.").arg(provider));
    }
    return target;
}

} // namespace detail

void Connection::open(const QString &connectionString)
{
    // Any current session is closed, and its transaction rolled back, before the new string is
    // even checked, so a bad string leaves the connection closed.
    close();
    const detail::ConnectionTarget target = detail::translateConnectionString(connectionString);
    Dialect dialect = target.dialect;
    if (target.kind == Backend::SQLite) {
        d->backend = detail::openSqlite(target.file, target.readOnly, d.get());
        d->databaseFile = QFileInfo(target.file).absoluteFilePath();
    } else {
        // The dialect variable is passed by reference, so an ODBC open can replace the
        // provider-derived dialect with the one the driver reaches.
        d->backend = detail::openOdbc(target.odbc, dialect, d->connectionTimeout);
    }
    // Only the redacted form is exposed through connectionString(). openedWith keeps the full
    // string so openReadOnlyCopy can log in again.
    d->connectionString = detail::withoutPasswords(connectionString);
    d->openedWith = connectionString;
    d->kind = target.kind;
    d->dialect = dialect;
    d->provider = target.provider;
    // A timeout set while closed is applied here.
    d->backend->setTimeout(d->commandTimeout);
}

void Connection::close()
{
    d->closeAll();
    d->provider.clear();
    d->databaseFile.clear();
    d->connectionString.clear();
    d->openedWith.clear();
}

ReadOnlyConnection Connection::openReadOnlyCopy(const StatementGuard &guard) const
{
    if (!isOpen())
        throw Error(QStringLiteral("The connection is closed."));
    // The target is rebuilt from the full string because the stored public string no longer holds
    // the password.
    const detail::ConnectionTarget target = detail::translateConnectionString(d->openedWith);
    Connection copy;
    detail::ConnectionPrivate &c = *copy.d;
    Dialect dialect = d->dialect;
    if (d->kind == Backend::SQLite) {
        // Its statements run in a process of their own (sqliteprocess.h).
        c.backend = detail::openGuardedSqlite(target.file, &c);
        c.databaseFile = d->databaseFile;
    } else {
        c.backend = detail::openOdbc(target.odbc, dialect, d->connectionTimeout);
    }
    c.connectionString = d->connectionString;
    c.openedWith = d->openedWith;
    c.kind = d->kind;
    c.dialect = dialect;
    c.provider = d->provider;
    c.connectionTimeout = d->connectionTimeout;
    c.commandTimeout = d->commandTimeout;
    // SQLite's backend stops a statement at the guard's time limit itself;
    // through ODBC the limit is the driver's query timeout.
    if (c.kind == Backend::Odbc && guard.seconds > 0 && (c.commandTimeout <= 0 || guard.seconds < c.commandTimeout))
        c.commandTimeout = guard.seconds;
    c.backend->setTimeout(c.commandTimeout);
    c.backend->setGuard(guard);
    // An ODBC copy runs inside an outer transaction. Because guarded is set below, commit at level
    // 1 throws WouldWrite, and close rolls everything back.
    if (c.kind == Backend::Odbc)
        c.begin();
    c.guarded = true;
    return ReadOnlyConnection(std::move(copy));
}

bool Connection::isOpen() const { return d && d->backend != nullptr; }
QString Connection::provider() const { return d->provider; }
Backend Connection::backend() const { return d->kind; }
Dialect Connection::dialect() const { return d->dialect; }
QString Connection::databaseFile() const { return d->databaseFile; }
int Connection::commandTimeout() const { return d->commandTimeout; }
int Connection::connectionTimeout() const { return d->connectionTimeout; }
void Connection::setConnectionTimeout(int seconds) { d->connectionTimeout = seconds; }
QString Connection::connectionString() const { return d->connectionString; }

// Stored even while closed; open applies it to the next backend.
void Connection::setCommandTimeout(int seconds)
{
    d->commandTimeout = seconds;
    if (d->backend)
        d->backend->setTimeout(seconds);
}

namespace {

// Table descriptions are read again after a statement that changes them.
void forgetTablesAfter(detail::ConnectionPrivate &d, const QString &sql)
{
    // Remembers the last statement judged schema-neutral, so running the same statement in a loop
    // skips the changesSchema check after the first run.
    if (sql == d.schemaKeepingSql)
        return;
    if (detail::changesSchema(sql))
        d.forgetTables();
    else
        d.schemaKeepingSql = sql;
}

} // namespace

qint64 Connection::execute(const QString &sql, const Params &params)
{
    // BEGIN, COMMIT and ROLLBACK text goes through the level bookkeeping rather than straight to
    // the engine, so nested levels and caches stay consistent; these return 0.
    switch (detail::transactionVerb(sql)) {
    case detail::TransactionVerb::Begin: beginTrans(); return 0;
    case detail::TransactionVerb::Commit: commitTrans(); return 0;
    case detail::TransactionVerb::Rollback: rollbackTrans(); return 0;
    case detail::TransactionVerb::None: break;
    }
    const qint64 n = d->engine().exec(sql, params);
    forgetTablesAfter(*d, sql);
    return n;
}

qint64 Connection::executeRows(const QString &sql, const std::function<bool(QVariantList &values)> &nextRow)
{
    // A transaction verb repeated per row would corrupt the level count, so it is refused before
    // anything runs.
    if (detail::transactionVerb(sql) != detail::TransactionVerb::None)
        throw Error(QStringLiteral("A transaction statement cannot run once per row."), sql);
    const qint64 n = d->engine().execRows(sql, nextRow);
    forgetTablesAfter(*d, sql);
    return n;
}

qint64 Connection::executeRows(const QString &sql, const Recordset &source,
                               const std::function<void(qint64 done)> &progress)
{
    if (detail::transactionVerb(sql) != detail::TransactionVerb::None)
        throw Error(QStringLiteral("A transaction statement cannot run once per row."), sql);
    if (!source.isOpen())
        throw Error(QStringLiteral("Operation is not allowed when the object is closed."));
    // A row being edited or inserted has values not yet in the store, which this path reads
    // directly.
    if (source.state() == EditState::Edit || source.state() == EditState::Insert)
        throw Error(QStringLiteral("The recordset is in edit or insert mode."));
    const detail::RowStore &store = RecordsetAccess::store(source);
    const std::vector<qint64> &view = RecordsetAccess::view(source);
    const int columns = store.columnCount;
    size_t next = 0;
    // Rows are sent in the recordset's current view order by pointing into the flat store. With 4
    // columns and view[next] equal to 10, a row starts at value 40.
    const qint64 n = d->engine().execRowsInPlace(sql, columns, [&](const QVariant *&row) {
        if (next == view.size())
            return false;
        row = store.values.constData() + view[next] * columns;
        ++next;
        // Progress is reported every 1024 rows, at 1024, 2048 and so on; a last partial block is
        // not reported.
        if (progress && next % 1024 == 0)
            progress(qint64(next));
        return true;
    });
    forgetTablesAfter(*d, sql);
    return n;
}

namespace detail {

std::shared_ptr<RowStore> openQuery(const std::shared_ptr<ConnectionPrivate> &d, const QString &sql, const Params &params)
{
    BackendImpl &engine = d->engine();
    std::vector<ResultData> results;
    // Only a single-table query gets a base table. SQLite adds the rowid as an extra first column
    // so rows of tables without a key can still be located when posting.
    const QString table = singleTableOf(sql);
    bool done = false;
    if (!table.isEmpty() && d->dialect == Dialect::SQLite) {
        // The rowid identifies the rows of tables without a key for posting.
        const QString withRowId = insertIntoSelectList(sql, QStringLiteral("_rowid_ AS \"__ado_rowid__\","));
        if (!withRowId.isEmpty()) {
            try {
                results = engine.run(withRowId, params, true);
                done = true;
            } catch (const Error &e) {
                // A view or a table without rowid: read it as written.  A
                // statement a guard refused or stopped is not run again.
                if (e.stop() != Error::Stop::None)
                    throw;
            }
        }
    }
    if (!done)
        results = engine.run(sql, params, false);

    auto store = std::make_shared<RowStore>();
    store->connection = d;
    store->standalone = false;
    store->sql = sql;
    store->params = params;
    store->baseTable = table;
    // The first result that returns rows is the recordset; later ones wait
    // for nextRecordset().
    size_t i = 0;
    // Results without rows, such as row counts, are skipped. If none returns rows, the query is
    // refused.
    while (i < results.size() && !results[i].isRowset)
        ++i;
    if (i == results.size())
        throw Error(QStringLiteral("The statement returns no rows."), sql);
    store->adopt(std::move(results[i]));
    // The metadata lookups go through the per-connection caches, so repeated queries of one table
    // read its description once.
    if (!table.isEmpty() && d->kind == Backend::Odbc) {
        // ODBC drivers do not mark key columns in a result, and some name no
        // base columns: the table's own description completes them.
        const QStringList key = d->tableKey(table);
        const QList<FieldDef> declared = d->tableColumns(table);
        for (FieldDef &f : store->fields) {
            if (f.readOnly)
                continue;
            const FieldDef *column = nullptr;
            // Names are compared case-blind; if several declared columns match, the last one is
            // used.
            for (const FieldDef &c : declared)
                if (c.name.compare(f.baseColumn, Qt::CaseInsensitive) == 0)
                    column = &c;
            if (!column) {
                // A field naming this table but no declared column is treated as a computed
                // expression: it becomes read-only and loses its base names so posting skips it.
                if (f.baseTable.compare(table, Qt::CaseInsensitive) == 0) {   // an expression
                    f.readOnly = true;
                    f.baseTable.clear();
                    f.baseColumn.clear();
                }
                continue;
            }
            if (key.contains(f.baseColumn, Qt::CaseInsensitive))
                f.isKey = true;
            // The SQLite driver drops the scale of numeric columns; the
            // declared type keeps it.
            if (d->dialect == Dialect::SQLite && column->type == f.type) {
                f.size = column->size;
                f.precision = column->precision;
                f.scale = column->scale;
            }
        }
    }
    for (size_t j = i + 1; j < results.size(); ++j)
        store->pending.push_back(std::move(results[j]));
    return store;
}

} // namespace detail

Recordset Connection::query(const QString &sql, const Params &params)
{
    return Recordset(detail::openQuery(d, sql, params));
}

QVariant Connection::queryValue(const QString &sql, const Params &params)
{
    // An empty result or one without fields gives a null QVariant; otherwise the first field of
    // the first row is returned.
    Recordset rs = query(sql, params);
    if (rs.isEmpty() || rs.fieldCount() == 0)
        return {};
    return rs.value(0);
}

QStringList Connection::tables() const { return d->tableNames(); }

// Uses the cached table list, comparing names without regard to case.
bool Connection::tableExists(const QString &name) const
{
    const QStringList all = tables();
    return std::any_of(all.begin(), all.end(),
                       [&](const QString &t) { return t.compare(name, Qt::CaseInsensitive) == 0; });
}

QList<FieldDef> Connection::columns(const QString &table) const { return d->tableColumns(table); }
QStringList Connection::primaryKey(const QString &table) const { return d->tableKey(table); }

int Connection::beginTrans() { return d->begin(); }
void Connection::commitTrans() { d->commit(); }
void Connection::rollbackTrans() { d->rollback(); }
int Connection::transactionLevel() const { return d->transactionLevel; }

void Connection::attach(const QString &filePath, const QString &alias)
{
    if (d->kind != Backend::SQLite)
        throw Error(QStringLiteral("Attaching a database file needs a SQLite connection."));
    // The alias is checked before it is placed in the statement text, while the file path travels
    // as a bound parameter.
    if (!isPlainIdentifier(alias))
        throw Error(QStringLiteral("Not a valid database alias: '%1'.").arg(alias));
    const QFileInfo info(filePath);
    // The path must be absolute and name an existing regular file, so SQLite cannot create a new
    // empty database under that alias.
    if (!info.isAbsolute() || !info.isFile())
        throw Error(QStringLiteral("找不到文件 '%1'。").arg(filePath));
    try {
        d->engine().exec(QStringLiteral("ATTACH DATABASE ? AS ") + quoteIdentifier(alias), Params{info.absoluteFilePath()});
    } catch (const Error &e) {
        throw Error(QStringLiteral("无法打开数据库 '%1'：%2").arg(filePath, e.message()));
    }
}

void Connection::detach(const QString &alias)
{
    if (!isPlainIdentifier(alias))
        throw Error(QStringLiteral("Not a valid database alias: '%1'.").arg(alias));
    d->engine().exec(QStringLiteral("DETACH DATABASE ") + quoteIdentifier(alias), {});
}

void Connection::registerFunction(const QString &name, int argCount, SqlFunction function)
{
    detail::sqliteRegisterFunction(d->engine(), name, argCount, std::move(function));
}

void Connection::registerCollation(const QString &name, Collation compare)
{
    detail::sqliteRegisterCollation(d->engine(), name, std::move(compare));
}

qint64 Connection::lastInsertRowId() const { return d->engine().lastInsertRowId(); }

qint64 Connection::readRows(const QString &sql, const Params &params, const std::function<bool(const RowView &)> &row)
{
    return detail::sqliteReadRows(d->engine(), sql, params, row);
}

qint64 Connection::readRowsAggregated(const QString &columns, const QString &rest, const Params &params,
                                      const std::function<bool(const RowView &)> &row)
{
    return detail::sqliteReadRowsAggregated(d->engine(), columns, rest, params, row);
}

int Connection::sqliteVersion() { return sqlite3_libversion_number(); }

// Refuses relative paths, existing files and missing folders before any file is touched.
void Connection::createDatabase(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.isAbsolute())
        throw Error(QStringLiteral("The database file path must be absolute: '%1'.").arg(filePath));
    if (info.exists())
        throw Error(QStringLiteral("Database already exists: '%1'.").arg(filePath));
    if (!info.dir().exists())
        throw Error(QStringLiteral("Could not find folder '%1'.").arg(info.absolutePath()));
    sqlite3 *db = nullptr;
    int rc = openSqliteFile(filePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA user_version=0; VACUUM;", nullptr, nullptr, nullptr);
    // The message is read before the handle is closed. Without a handle, the result code's generic
    // text is used.
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        // A partly created file is removed, so a failed call leaves no file behind.
        QFile::remove(filePath);
        throw Error(QStringLiteral("Cannot create database '%1': %2").arg(filePath, message));
    }
}

QString Connection::jetConnectionString(const QString &filePath)
{
    // Inner double quotes are doubled, and parseConnectionString undoes that, so any path
    // round-trips: a"b is written as "a""b".
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1\";Persist Security Info=False")
        .arg(QString(filePath).replace(QLatin1Char('"'), QLatin1String("\"\"")));
}

// The driver names are process-wide and are read only when a connection string is translated, so
// already open connections are unaffected.
void Connection::setSqlServerDriver(const QString &driverName) { g_sqlServerDriver = driverName; }
QString Connection::sqlServerDriver() { return g_sqlServerDriver; }
void Connection::setOracleDriver(const QString &driverName) { g_oracleDriver = driverName; }
QString Connection::oracleDriver() { return g_oracleDriver; }

// The level returned by beginTrans identifies this scope's level for commit and rollback.
Transaction::Transaction(Connection &connection) : m_connection(connection)
{
    m_level = m_connection.beginTrans();
    m_active = true;
}

Transaction::~Transaction()
{
    // An uncommitted scope rolls back on exit, including when commit threw.
    if (m_active) {
        try {
            rollback();
        } catch (...) {
            // Destructors never throw; the connection rolls back on close.
        }
    }
}

void Transaction::commit()
{
    if (!m_active)
        throw Error(QStringLiteral("The transaction is no longer active."));
    // Committing while an inner level is open would only release that inner savepoint, so it is
    // refused.
    if (m_connection.transactionLevel() != m_level)
        throw Error(QStringLiteral("An inner transaction is still open."));
    // A refused commit leaves the guard active: its destructor or rollback()
    // then undoes the work.
    m_connection.commitTrans();
    m_active = false;
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    // Cleared first, so a rollback that throws is not tried again by the destructor.
    m_active = false;
    // Inner levels left open by a caller go with this one.
    while (m_connection.transactionLevel() >= m_level && m_connection.transactionLevel() > 0)
        m_connection.rollbackTrans();
}

ReadScope::ReadScope(Connection &connection) : m_connection(connection)
{
    // Only SQLite with no transaction in progress gets a deferred transaction; otherwise m_level
    // stays 0 and the destructor does nothing.
    if (connection.isOpen() && connection.backend() == Backend::SQLite && !connection.inTransaction())
        m_level = connection.d->begin(true);
}

ReadScope::~ReadScope()
{
    // If the caller already ended or changed this level, it is left alone rather than committing
    // someone else's transaction.
    if (m_level == 0 || m_connection.transactionLevel() != m_level)
        return;
    try {
        m_connection.commitTrans();
    } catch (...) {
        // A read that cannot commit is rolled back so the connection does not stay inside the
        // transaction.
        try {
            m_connection.rollbackTrans();
        } catch (...) {
            // Destructors never throw; the connection rolls back on close.
        }
    }
}

} // namespace ado
