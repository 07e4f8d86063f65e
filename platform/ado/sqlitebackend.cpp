// SQLite backend: the stand-in for the Jet database files.

#include "ado/private.h"
#include "ado/sqliteopen.h"
#include "ado/sqliteprocess.h"
#include "text/delphinum.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <cstring>

namespace ado::detail {

struct RowViewAccess
{
    static RowView make(sqlite3_stmt *stmt) { return RowView(stmt); }
    static RowView make(sqlite3_value **values, int count)
    {
        return RowView(reinterpret_cast<void **>(values), count);
    }
    static sqlite3_stmt *statement(const RowView &row) { return static_cast<sqlite3_stmt *>(row.m_statement); }
    static sqlite3_value *value(const RowView &row, int column)
    {
        if (row.m_values)
            return column >= 0 && column < row.m_count ? static_cast<sqlite3_value *>(row.m_values[column]) : nullptr;
        return sqlite3_column_value(statement(row), column);
    }
    static int count(const RowView &row)
    {
        return row.m_values ? row.m_count : sqlite3_column_count(statement(row));
    }
};

namespace {

const char kRowIdColumn[] = "__ado_rowid__";

// Whether the text from rest to end holds nothing but blanks and semicolons:
// the statement prepared before rest was the text's only one.
bool onlyBlanksLeft(const char *rest, const char *end)
{
    while (rest < end && (*rest == ' ' || *rest == '\n' || *rest == '\r' || *rest == '\t' || *rest == ';'))
        ++rest;
    return rest == end;
}

// The engine's error text for the user: a Chinese explanation of the causes
// that lie in the database file or the disk, with the engine's own words.
QString engineErrorText(const QString &engineText)
{
    static const struct
    {
        int code;
        const char16_t *text;
    } causes[] = {
        {SQLITE_NOTADB, u"文件不是数据库或已经损坏"}, {SQLITE_CORRUPT, u"数据库文件已经损坏"},
        {SQLITE_CANTOPEN, u"无法打开文件"},          {SQLITE_READONLY, u"数据库文件是只读的"},
        {SQLITE_PERM, u"没有访问权限"},              {SQLITE_FULL, u"磁盘空间不足"},
        {SQLITE_BUSY, u"数据库正被其他程序使用"},    {SQLITE_IOERR, u"磁盘读写错误"},
    };
    for (const auto &c : causes)
        if (engineText == QString::fromUtf8(sqlite3_errstr(c.code)))
            return QString::fromUtf16(c.text) + u'（' + engineText + u'）';
    return engineText;
}

namespace filevfs {
QString takeFailedFile();
}

// The engine's last error for the user; a disk that is full or cannot be
// written is named by the database file the failed call was for.
QString errorText(sqlite3 *db)
{
    QString text = engineErrorText(QString::fromUtf8(sqlite3_errmsg(db)));
    const int code = sqlite3_errcode(db) & 0xff;
    if (code == SQLITE_FULL || code == SQLITE_IOERR) {
        if (const QString file = filevfs::takeFailedFile(); !file.isEmpty())
            text += u'：' + QDir::toNativeSeparators(file);
    }
    return text;
}

QVariant fromSqliteValue(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return qlonglong(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return sqlite3_value_double(v);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
    default: return {};
    }
}

void setResult(sqlite3_context *ctx, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        sqlite3_result_null(ctx);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: sqlite3_result_int(ctx, v.toBool() ? 1 : 0); break;
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
        sqlite3_result_int64(ctx, v.toLongLong());
        break;
    case QMetaType::Double: case QMetaType::Float: sqlite3_result_double(ctx, v.toDouble()); break;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        sqlite3_result_blob64(ctx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QDateTime: {
        const QByteArray t = dateTimeText(v.toDateTime()).toUtf8();
        sqlite3_result_text64(ctx, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    default: {
        const QByteArray t = v.toString().toUtf8();
        sqlite3_result_text64(ctx, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

// Database files and their rollback journals go through a thin layer over
// the default VFS: every call goes straight to the default VFS's file and
// its result comes back unchanged, nothing buffered, so an error is that of
// the very call that failed.  A call that fails for want of space or with
// an I/O error notes the database it was for (a journal names its
// database), so the message can name the file.  All other files
// (temporary files, statement journals) are the default VFS's own.
namespace filevfs {

sqlite3_vfs *g_base = nullptr;
sqlite3_vfs g_vfs;
const char kName[] = "quillon-files";
sqlite3_io_methods g_methods[3];   // by the real file's iVersion

struct File
{
    sqlite3_file base;   // methods: g_methods
    sqlite3_file *real;  // the default VFS's file, right after this struct
    const char *name;    // kept by SQLite until the file is closed
    int nameLength;      // the database's part of it
};

// The database file of the last call that failed on this thread; SQLite
// does its file work on the thread that runs the statement.
thread_local QString t_failedFile;

File *wrapper(sqlite3_file *file) { return reinterpret_cast<File *>(file); }
sqlite3_file *real(sqlite3_file *file) { return wrapper(file)->real; }

int noted(sqlite3_file *file, int rc)
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && rc != SQLITE_IOERR_SHORT_READ)) {
        const File *f = wrapper(file);
        t_failedFile = f->name ? QString::fromUtf8(f->name, f->nameLength) : QString();
    }
    return rc;
}

int xClose(sqlite3_file *file) { return real(file)->pMethods->xClose(real(file)); }
int xRead(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset)
{
    return noted(file, real(file)->pMethods->xRead(real(file), out, amount, offset));
}
int xWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    return noted(file, real(file)->pMethods->xWrite(real(file), data, amount, offset));
}
int xTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return noted(file, real(file)->pMethods->xTruncate(real(file), size));
}
int xSync(sqlite3_file *file, int flags) { return noted(file, real(file)->pMethods->xSync(real(file), flags)); }
int xFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return noted(file, real(file)->pMethods->xFileSize(real(file), size));
}
int xLock(sqlite3_file *file, int lock) { return real(file)->pMethods->xLock(real(file), lock); }
int xUnlock(sqlite3_file *file, int lock) { return real(file)->pMethods->xUnlock(real(file), lock); }
int xCheckReservedLock(sqlite3_file *file, int *out)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int xFileControl(sqlite3_file *file, int op, void *arg)
{
    return noted(file, real(file)->pMethods->xFileControl(real(file), op, arg));
}
int xSectorSize(sqlite3_file *file) { return real(file)->pMethods->xSectorSize(real(file)); }
int xDeviceCharacteristics(sqlite3_file *file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int xShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int xShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void xShmBarrier(sqlite3_file *file) { real(file)->pMethods->xShmBarrier(real(file)); }
int xShmUnmap(sqlite3_file *file, int deleteFlag) { return real(file)->pMethods->xShmUnmap(real(file), deleteFlag); }
int xFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int xUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

int xOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    if (!(flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) || !name)
        return g_base->xOpen(g_base, name, file, flags, outFlags);   // the file is the default VFS's
    auto *f = wrapper(file);
    std::memset(f, 0, sizeof(File));
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    const int rc = g_base->xOpen(g_base, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods)
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;   // base.pMethods stays null: SQLite closes nothing
    f->name = name;
    f->nameLength = int(std::strlen(name));
    static const char kJournal[] = "-journal";
    const int suffix = int(sizeof(kJournal) - 1);
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && f->nameLength > suffix
        && std::strcmp(name + f->nameLength - suffix, kJournal) == 0)
        f->nameLength -= suffix;
    f->base.pMethods = &g_methods[std::clamp(f->real->pMethods->iVersion, 1, 3) - 1];
    return SQLITE_OK;
}

// The VFS's name, registered once beside the default VFS (which stays the
// default).
const char *name()
{
    static const bool registered = [] {
        g_base = sqlite3_vfs_find(nullptr);
        if (!g_base)
            return false;
        const sqlite3_io_methods all = {
            3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock,
            xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap,
            xFetch, xUnfetch,
        };
        for (int version = 1; version <= 3; ++version) {
            g_methods[version - 1] = all;
            g_methods[version - 1].iVersion = version;
        }
        g_vfs = *g_base;
        g_vfs.pNext = nullptr;
        g_vfs.zName = kName;
        g_vfs.szOsFile = int(sizeof(File)) + g_base->szOsFile;
        g_vfs.xOpen = xOpen;
        return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    }();
    return registered ? kName : nullptr;
}

// The database file the last failed call was for, once: empty when none
// was noted.
QString takeFailedFile() { return std::exchange(t_failedFile, QString()); }

} // namespace filevfs

class SqliteBackend final : public BackendImpl
{
public:
    explicit SqliteBackend(sqlite3 *db) : m_db(db)
    {
        // The aggregate readRowsAggregated hands its rows through.
        sqlite3_create_function_v2(m_db, kRowsAggregate, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, nullptr, rowsStep, rowsFinal, nullptr);
        sqlite3_progress_handler(m_db, 20000, progress, this);
    }
    ~SqliteBackend() override
    {
        for (const CachedStatement &cached : std::as_const(m_cache))
            sqlite3_finalize(cached.stmt);
        sqlite3_finalize(m_versionStmt);
        sqlite3_close_v2(m_db);
    }

    sqlite3 *db() const { return m_db; }

    std::vector<ResultData> run(const QString &sql, const Params &params, bool firstColumnIsRowId) override
    {
        refuseAfterEndedTransaction(sql);
        startClock();
        std::vector<ResultData> results;
        QByteArray text = sql.toUtf8();
        // The engine reads a text no further than a NUL: the text ends there.
        if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
            text.truncate(nul);
        const char *tail = text.constData();
        const char *end = text.constData() + text.size();
        int parameterOffset = 0;
        while (tail < end) {
            sqlite3_stmt *stmt = nullptr;
            const char *next = nullptr;
            bool cached = false;
            if (tail == text.constData()) {
                stmt = cachedStatement(text, &next, &cached);
            } else if (sqlite3_prepare_v2(m_db, tail, int(end - tail), &stmt, &next) != SQLITE_OK) {
                failPrepare(sql);
            }
            tail = next;
            if (!stmt)
                continue;   // blanks or a comment
            Finisher finisher{stmt, cached ? nullptr : stmt};
            refuseWrites(stmt, sql);
            parameterOffset += bind(stmt, params, parameterOffset, sql);
            const int columns = sqlite3_column_count(stmt);
            ResultData result;
            if (columns == 0) {
                step(stmt, sql);
                result.rowsAffected = sqlite3_changes64(m_db);
            } else {
                fetch(stmt, result, firstColumnIsRowId && results.empty(), sql, cached ? &text : nullptr);
            }
            results.push_back(std::move(result));
        }
        if (!params.isNamed() && parameterOffset < params.positional().size())
            throw Error(QStringLiteral("%1 parameter values given, the statement takes %2.")
                            .arg(params.positional().size()).arg(parameterOffset), sql);
        return results;
    }

    qint64 execRows(const QString &sql, const std::function<bool(QVariantList &)> &nextRow) override
    {
        if (m_guarded)
            throw Error(QStringLiteral("This connection does not change data."), sql, Error::Stop::WouldWrite);
        refuseAfterEndedTransaction(sql);
        QVariantList values;
        return runPerRow(sql, [&](const QVariant *&row, qsizetype &size) {
            values.clear();
            if (!nextRow(values))
                return false;
            row = values.constData();
            size = values.size();
            return true;
        });
    }

    qint64 execRowsInPlace(const QString &sql, int columns,
                           const std::function<bool(const QVariant *&row)> &nextRow) override
    {
        if (m_guarded)
            throw Error(QStringLiteral("This connection does not change data."), sql, Error::Stop::WouldWrite);
        refuseAfterEndedTransaction(sql);
        if (const int perStatement = rowsPerInsert(sql, columns); perStatement > 1)
            return runInsertBatches(sql, columns, perStatement, nextRow);
        return runPerRow(sql, [&](const QVariant *&row, qsizetype &size) {
            size = columns;
            return nextRow(row);
        });
    }

    qint64 readRows(const QString &sql, const Params &params, const std::function<bool(const RowView &)> &row)
    {
        Borrowed statement(*this, sql);
        sqlite3_stmt *stmt = startReading(statement, sql, params);
        const RowView view = RowViewAccess::make(stmt);
        qint64 count = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            ++count;
            if (!row(view))
                return count;
        }
        if (rc != SQLITE_DONE)
            fail(sql);
        return count;
    }

    qint64 readRowsAggregated(const QString &columns, const QString &rest, const Params &params,
                              const std::function<bool(const RowView &)> &row)
    {
        const QString sql = QStringLiteral("SELECT %1(%2) %3").arg(QLatin1String(kRowsAggregate), columns, rest);
        Borrowed statement(*this, sql);
        sqlite3_stmt *stmt = startReading(statement, sql, params);
        RowSink sink;
        sink.row = &row;
        struct Restore
        {
            RowSink *&current;
            RowSink *previous;
            ~Restore() { current = previous; }
        } restore{m_sink, m_sink};
        m_sink = &sink;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (sink.error)
            std::rethrow_exception(sink.error);
        if (rc != SQLITE_DONE)
            fail(sql);
        return sink.count;
    }

    QStringList tables() override
    {
        QStringList names;
        for (const ResultData &r : run(QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                 "ORDER BY name"), {}, false))
            for (qint64 i = 0; i < r.rowCount; ++i)
                names << r.values.at(i).toString();
        return names;
    }

    // The schema cookie of the main database: every change of its tables,
    // by any connection, changes it (and a rollback may set it back).
    qint64 schemaVersion() override
    {
        if (!m_versionStmt
            && sqlite3_prepare_v3(m_db, "PRAGMA main.schema_version", -1, SQLITE_PREPARE_PERSISTENT, &m_versionStmt,
                                  nullptr)
                   != SQLITE_OK)
            throw Error(engineError());
        const int rc = sqlite3_step(m_versionStmt);
        const qint64 version = rc == SQLITE_ROW ? sqlite3_column_int64(m_versionStmt, 0) : -1;
        sqlite3_reset(m_versionStmt);
        if (rc != SQLITE_ROW)
            throw Error(engineError());
        return version;
    }

    QList<FieldDef> columns(const QString &table) override
    {
        const auto results = run(QString::fromLatin1(kTableInfoSql), Params{table}, false);
        return fieldsFromTableInfo(results.front(), table);
    }

    QStringList primaryKey(const QString &table) override
    {
        const auto results = run(QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk"),
                                 Params{table}, false);
        QStringList key;
        for (qint64 i = 0; i < results.front().rowCount; ++i)
            key << results.front().values.at(i).toString();
        return key;
    }

    void beginOuter() override { exec(m_readOnly ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), {}); }
    void commitOuter() override { exec(QStringLiteral("COMMIT"), {}); }
    void rollbackOuter() override
    {
        if (!sqlite3_get_autocommit(m_db))
            exec(QStringLiteral("ROLLBACK"), {});
    }
    // Whether the caller holds a transaction that SQLite has ended: a
    // statement that failed for want of space, an I/O error or memory rolls
    // the whole transaction back.
    bool transactionEnded() const override
    {
        return m_owner && m_owner->transactionLevel > 0 && sqlite3_get_autocommit(m_db);
    }
    void setTimeout(int seconds) override { m_timeoutMs = qint64(seconds) * 1000; }
    qint64 lastInsertRowId() override { return sqlite3_last_insert_rowid(m_db); }

    void setGuard(const StatementGuard &guard) override
    {
        // The limits are looked at every few steps: one step can take a
        // value of up to valueBytes, or run a function over one for a while.
        sqlite3_progress_handler(m_db, kGuardedSteps, progress, this);
        if (guard.valueBytes > 0) {
            const int length = int(std::min<qint64>(guard.valueBytes, INT_MAX));
            sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, length);
            boundFunctions(m_db, length);
        }
        // LIKE and GLOB walk a text once for each character of the pattern.
        sqlite3_limit(m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kGuardedPatternBytes);
        // Temporary tables, sorts and the queues of recursive queries stay
        // in memory, where the memory limit counts them, and never fill the
        // disk.  The page cache stays well inside the limit.
        sqlite3_exec(m_db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
        if (guard.memoryBytes > 0) {
            const qint64 kib = std::clamp<qint64>(guard.memoryBytes / 4096, 64, 65536);
            sqlite3_exec(m_db, QByteArray("PRAGMA cache_size=-" + QByteArray::number(kib)).constData(), nullptr,
                         nullptr, nullptr);
        }
        m_guard = guard;
        m_guarded = true;
        sqlite3_set_authorizer(m_db, authorize, this);
    }

    bool m_readOnly = false;
    const ConnectionPrivate *m_owner = nullptr;   // its transaction level

private:
    // Steps between two looks at a guard's limits.
    static constexpr int kGuardedSteps = 100;
    // The longest LIKE or GLOB pattern of a guarded statement.
    static constexpr int kGuardedPatternBytes = 1000;

    // The command timeout: a statement running longer is interrupted; on a
    // guarded connection first the guard's limits and cancel.
    static int progress(void *self)
    {
        auto *backend = static_cast<SqliteBackend *>(self);
        // One reading of the clock for both limits.  The guard's limits are
        // looked at first, so a stop of its own names itself; the command
        // timeout still ends a statement when it is the shorter of the two
        // (only through ODBC is the guard's time limit made the timeout).
        const qint64 elapsed = backend->elapsedMs();
        if (backend->m_guarded && (backend->m_stop = backend->guardStop(elapsed)) != Error::Stop::None)
            return 1;
        if (backend->m_timeoutMs > 0 && elapsed > backend->m_timeoutMs) {
            backend->m_timedOut = true;
            return 1;
        }
        return 0;
    }

    // The engine's error of the running statement, kept for the statements
    // refused after it.
    QString engineError()
    {
        m_lastError = errorText(m_db);
        return m_lastError;
    }

    // Once SQLite has ended the caller's transaction, nothing runs until
    // the caller rolls it back: a statement run now would change the file
    // outside any transaction, and a later commit would keep it.
    void refuseAfterEndedTransaction(const QString &sql)
    {
        if (!transactionEnded()) {
            m_lastError.clear();
            return;
        }
        const QString undone = QStringLiteral("此前的更改已全部撤销。");
        throw Error(m_lastError.isEmpty() ? undone : m_lastError + QStringLiteral("。") + undone, sql);
    }

    // On a guarded connection: ATTACH and DETACH, and PRAGMAs given a value
    // (they could lift the limits, and some act on the whole process), are
    // refused while the statement is prepared; so is fts3_tokenizer(),
    // which hands out the address of a tokenizer when its name is bound.
    static int authorize(void *self, int action, const char *first, const char *second, const char *,
                         const char *)
    {
        auto *backend = static_cast<SqliteBackend *>(self);
        bool refuse = action == SQLITE_ATTACH || action == SQLITE_DETACH
                      || (action == SQLITE_FUNCTION && second && sqlite3_stricmp(second, "fts3_tokenizer") == 0);
        if (action == SQLITE_PRAGMA && second) {
            static const char *const catalogue[] = {"table_info", "table_xinfo", "index_list", "index_info",
                                                    "index_xinfo", "foreign_key_list"};
            refuse = std::none_of(std::begin(catalogue), std::end(catalogue),
                                  [&](const char *name) { return sqlite3_stricmp(first, name) == 0; });
        }
        if (refuse)
            backend->m_refused = true;
        return refuse ? SQLITE_DENY : SQLITE_OK;
    }

    [[noreturn]] void failPrepare(const QString &sql)
    {
        const bool refused = std::exchange(m_refused, false);
        if (!refused && m_guarded && sqlite3_errcode(m_db) == SQLITE_TOOBIG)
            failTooLong(sql);
        throw Error(engineError(), sql, refused ? Error::Stop::WouldWrite : Error::Stop::None);
    }

    [[noreturn]] void failTooLong(const QString &sql)
    {
        throw Error(QStringLiteral("A value of the statement is longer than %1 bytes.")
                              .arg(sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, -1)), sql,
                    Error::Stop::LengthLimit);
    }

    // A guarded connection runs nothing that would write, even where the
    // read-only file would refuse it (temporary tables, VACUUM INTO).
    void refuseWrites(sqlite3_stmt *stmt, const QString &sql)
    {
        if (m_guarded && !sqlite3_stmt_readonly(stmt))
            throw Error(QStringLiteral("The statement would change data."), sql, Error::Stop::WouldWrite);
    }

    void startClock()
    {
        m_clock.start();
        m_timedOut = false;
        m_stop = Error::Stop::None;
        m_refused = false;
        m_fetchedBytes = 0;
        if (m_guarded)
            m_memoryAtStart = sqlite3_memory_used();
    }

    // Time since the running statement started, 0 before any.
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

    // Which of the guard's limits the running statement has reached.
    Error::Stop guardStop(qint64 elapsed) const
    {
        if (m_guard.cancelled && m_guard.cancelled->load())
            return Error::Stop::Cancelled;
        if (m_guard.seconds > 0 && elapsed > qint64(m_guard.seconds) * 1000)
            return Error::Stop::TimeLimit;
        if (m_guard.memoryBytes > 0
            && sqlite3_memory_used() - m_memoryAtStart + m_fetchedBytes > m_guard.memoryBytes)
            return Error::Stop::MemoryLimit;
        return Error::Stop::None;
    }

    struct Finisher
    {
        sqlite3_stmt *stmt;
        sqlite3_stmt *finalize;
        ~Finisher()
        {
            if (finalize) {
                sqlite3_finalize(finalize);
            } else {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
        }
    };

    // Prepares sql once and runs it for every row nextRow gives, the row's
    // values bound in order where they stand: no parameter set is built,
    // and no value is copied, for each row.
    template<typename NextRow>
    qint64 runPerRow(const QString &sql, NextRow &&nextRow)
    {
        Borrowed statement(*this, sql);
        sqlite3_stmt *stmt = statement.get();
        const int count = sqlite3_bind_parameter_count(stmt);
        qint64 changes = 0;
        const QVariant *row = nullptr;
        qsizetype size = 0;
        while (nextRow(row, size)) {
            startClock();
            if (size < count)
                throw Error(QStringLiteral("No value given for parameter %1.").arg(size + 1), sql);
            if (size > count)
                throw Error(QStringLiteral("%1 parameter values given, the statement takes %2.").arg(size).arg(count),
                            sql);
            for (int i = 1; i <= count; ++i)
                bindValue(stmt, i, row[i - 1], sql);
            step(stmt, sql);
            changes += sqlite3_changes64(m_db);
            sqlite3_reset(stmt);
        }
        return changes;
    }

    static constexpr int kRowsPerInsert = 64;

    // The rows one INSERT takes at a time when sql is a plain
    // "INSERT INTO table [(columns)] VALUES (?, ...)" with one mark for each
    // of the row's columns; 1 (a row at a time) for any other statement.
    int rowsPerInsert(const QString &sql, int columns) const
    {
        static const QRegularExpression plainInsert(
            QStringLiteral("^\\s*INSERT\\s+(OR\\s+[A-Z]+\\s+)?INTO\\s+[\\w\\[\\]\"`.]+\\s*(\\([^()]*\\))?\\s*"
                           "VALUES\\s*\\(\\s*\\?(\\s*,\\s*\\?)*\\s*\\)\\s*;?\\s*$"),
            QRegularExpression::CaseInsensitiveOption);
        if (columns <= 0 || sql.count(QLatin1Char('?')) != columns || !plainInsert.match(sql).hasMatch())
            return 1;
        const int variables = sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        return std::min(kRowsPerInsert, variables / columns);
    }

    // Runs a plain INSERT for the rows nextRow gives, perStatement rows to
    // one statement: SQLite then opens, seeks and closes the table once for
    // many rows rather than for each.  Rows left over, and the rows of a
    // statement that failed (which SQLite has undone), go in one at a time,
    // so the rows written before an error and the error raised are those of
    // inserting every row on its own.
    qint64 runInsertBatches(const QString &sql, int columns, int perStatement,
                            const std::function<bool(const QVariant *&row)> &nextRow)
    {
        QString many = sql.trimmed();
        if (many.endsWith(QLatin1Char(';')))
            many.chop(1);
        const QString marks = many.mid(many.lastIndexOf(QLatin1Char('(')));
        for (int r = 1; r < perStatement; ++r)
            many += QLatin1Char(',') + marks;
        const QByteArray text = many.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
            != SQLITE_OK)
            throw Error(engineError(), sql);
        Finisher finisher{stmt, stmt};

        std::vector<const QVariant *> rows;
        rows.reserve(size_t(perStatement));
        std::vector<QByteArray> texts;
        QString lastText;
        qint64 changes = 0;
        const auto oneAtATime = [&] {
            size_t next = 0;
            changes += runPerRow(sql, [&](const QVariant *&row, qsizetype &size) {
                if (next == rows.size())
                    return false;
                row = rows[next++];
                size = columns;
                return true;
            });
        };
        bool more = true;
        while (more) {
            rows.clear();
            const QVariant *row = nullptr;
            while (int(rows.size()) < perStatement && (more = nextRow(row)))
                rows.push_back(row);
            if (int(rows.size()) < perStatement) {
                oneAtATime();
                break;
            }
            m_clock.start();
            m_timedOut = false;
            // A text that repeats the one before it (a year, a code) is
            // converted once and bound where it stands until the step.
            texts.clear();
            int index = 1;
            for (const QVariant *values : rows) {
                for (int c = 0; c < columns; ++c, ++index) {
                    const QVariant &v = values[c];
                    if (v.metaType() != QMetaType::fromType<QString>() || v.isNull()) {
                        bindValue(stmt, index, v, sql);
                        continue;
                    }
                    const QString &text = *static_cast<const QString *>(v.constData());
                    if (texts.empty() || text != lastText) {
                        texts.push_back(text.toUtf8());
                        lastText = text;
                    }
                    const QByteArray &bytes = texts.back();
                    if (sqlite3_bind_text64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                            SQLITE_STATIC, SQLITE_UTF8)
                        != SQLITE_OK)
                        throw Error(engineError(), sql);
                }
            }
            const bool inTransaction = !sqlite3_get_autocommit(m_db);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc == SQLITE_DONE) {
                changes += sqlite3_changes64(m_db);
                sqlite3_reset(stmt);
                continue;
            }
            const QString error = m_timedOut ? QStringLiteral("Query timeout expired.") : engineError();
            sqlite3_reset(stmt);
            // An error that ended the transaction around the statement (a
            // full disk, say) is raised as it is: the rows must not go on
            // outside it.
            if (m_timedOut || inTransaction != !sqlite3_get_autocommit(m_db))
                throw Error(error, sql);
            oneAtATime();
        }
        return changes;
    }

    // Savepoints carry names of their own each time: keeping them prepared
    // would only push the statements that do come again out of the cache.
    static bool isTransactionControl(const QByteArray &text)
    {
        const QByteArray head = text.trimmed().left(9).toUpper();
        for (const char *verb : {"SAVEPOINT", "RELEASE", "ROLLBACK", "BEGIN", "COMMIT", "END"})
            if (head.startsWith(verb))
                return true;
        return false;
    }

    static constexpr size_t kCachedStatements = 256;

    // A kept statement and the description of its result, read once: the
    // declared types, base columns and keys stay as they are until SQLite
    // prepares the statement again, which it does on any change of the
    // schema, by this connection or another.
    struct CachedStatement
    {
        sqlite3_stmt *stmt = nullptr;
        QList<FieldDef> fields;
        int firstColumn = -1;   // -1: not described yet
        int prepared = 0;       // its count of preparations again when described
    };

    // Statements whose text is one whole statement are kept prepared: the
    // same INSERT/UPDATE posted many times is prepared once.
    sqlite3_stmt *cachedStatement(const QByteArray &text, const char **next, bool *cached)
    {
        auto it = m_cache.find(text);
        if (it != m_cache.end()) {
            *next = text.constData() + text.size();
            *cached = true;
            return it->stmt;
        }
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, next)
            != SQLITE_OK)
            failPrepare(QString::fromUtf8(text));
        if (stmt && onlyBlanksLeft(*next, text.constData() + text.size()) && !isTransactionControl(text)) {
            if (size_t(m_cache.size()) >= kCachedStatements) {
                for (const CachedStatement &entry : std::as_const(m_cache))
                    sqlite3_finalize(entry.stmt);
                m_cache.clear();
            }
            m_cache.insert(text, CachedStatement{stmt, {}, -1, 0});
            *cached = true;
        }
        return stmt;
    }

    // A statement prepared once and kept for the next call with the same
    // text, taken out of the cache while it runs: statements run meanwhile
    // (by a caller's row function) can neither reuse nor evict it.  Only the
    // first statement of the text is prepared.
    class Borrowed
    {
    public:
        Borrowed(SqliteBackend &backend, const QString &sql) : m_backend(backend), m_text(sql.toUtf8())
        {
            m_kept = backend.m_cache.take(m_text);
            if (m_kept.stmt)
                return;
            const char *next = nullptr;
            if (sqlite3_prepare_v3(backend.m_db, m_text.constData(), int(m_text.size()), SQLITE_PREPARE_PERSISTENT,
                                   &m_kept.stmt, &next)
                != SQLITE_OK)
                backend.failPrepare(sql);
            if (!m_kept.stmt)
                throw Error(QStringLiteral("The statement is empty."), sql);
            if (backend.m_guarded && !sqlite3_stmt_readonly(m_kept.stmt)) {
                sqlite3_finalize(std::exchange(m_kept.stmt, nullptr));
                throw Error(QStringLiteral("The statement would change data."), sql, Error::Stop::WouldWrite);
            }
            m_whole = onlyBlanksLeft(next, m_text.constData() + m_text.size()) && !isTransactionControl(m_text);
        }
        ~Borrowed()
        {
            sqlite3_reset(m_kept.stmt);
            sqlite3_clear_bindings(m_kept.stmt);
            if (!m_whole || m_backend.m_cache.contains(m_text) || size_t(m_backend.m_cache.size()) >= kCachedStatements)
                sqlite3_finalize(m_kept.stmt);
            else
                m_backend.m_cache.insert(m_text, m_kept);
        }
        Borrowed(const Borrowed &) = delete;
        Borrowed &operator=(const Borrowed &) = delete;

        sqlite3_stmt *get() const { return m_kept.stmt; }
        // The text holds this one statement and nothing else.
        bool isWhole() const { return m_whole; }

    private:
        SqliteBackend &m_backend;
        QByteArray m_text;
        CachedStatement m_kept;
        bool m_whole = true;
    };

    // The statement of a row reader with its parameters bound, the clock of
    // the command timeout started.
    sqlite3_stmt *startReading(const Borrowed &statement, const QString &sql, const Params &params)
    {
        refuseAfterEndedTransaction(sql);
        startClock();
        if (!statement.isWhole())
            throw Error(QStringLiteral("One statement is needed to read rows."), sql);
        const int used = bind(statement.get(), params, 0, sql);
        if (!params.isNamed() && used < params.positional().size())
            throw Error(QStringLiteral("%1 parameter values given, the statement takes %2.")
                            .arg(params.positional().size()).arg(used), sql);
        return statement.get();
    }

    int bind(sqlite3_stmt *stmt, const Params &params, int offset, const QString &sql)
    {
        const int count = sqlite3_bind_parameter_count(stmt);
        int used = 0;
        for (int i = 1; i <= count; ++i) {
            const char *name = sqlite3_bind_parameter_name(stmt, i);
            QVariant value;
            if (params.isNamed()) {
                if (!name || name[0] == '?')
                    throw Error(QStringLiteral("The statement mixes \"?\" with named parameters."), sql);
                const QString key = QString::fromUtf8(name + 1).toLower();
                const auto it = params.named().constFind(key);
                if (it == params.named().constEnd())
                    throw Error(QStringLiteral("No value given for parameter %1.").arg(QString::fromUtf8(name)), sql);
                value = it.value();
            } else {
                if (offset + used >= params.positional().size())
                    throw Error(QStringLiteral("No value given for parameter %1.").arg(offset + used + 1), sql);
                value = params.positional().at(offset + used);
                ++used;
            }
            bindValue(stmt, i, value, sql);
        }
        return used;
    }

    void bindValue(sqlite3_stmt *stmt, int i, const QVariant &v, const QString &sql)
    {
        int rc = SQLITE_OK;
        // The type is compared as a QMetaType (no id looked up) for the
        // common types; isNull() covers a variant without a value.
        const QMetaType type = v.metaType();
        if (v.isNull()) {
            rc = sqlite3_bind_null(stmt, i);
        } else if (type == QMetaType::fromType<double>()) {   // most values of a statistics table
            rc = sqlite3_bind_double(stmt, i, *static_cast<const double *>(v.constData()));
        } else if (type == QMetaType::fromType<int>()) {
            rc = sqlite3_bind_int64(stmt, i, *static_cast<const int *>(v.constData()));
        } else if (type == QMetaType::fromType<QString>()) {
            const QByteArray b = static_cast<const QString *>(v.constData())->toUtf8();
            rc = sqlite3_bind_text64(stmt, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (isDecimal(v)) {
            // Whole numbers as integers, numbers a double holds exactly as
            // doubles; wider ones as their text in a BLOB, which NUMERIC
            // affinity cannot round (arithmetic still reads the number).
            const Decimal d = v.value<Decimal>();
            if (const std::optional<qint64> whole = d.toInteger()) {
                rc = sqlite3_bind_int64(stmt, i, *whole);
            } else if (d.fitsDouble()) {
                rc = sqlite3_bind_double(stmt, i, d.toDouble());
            } else {
                const QByteArray &b = d.text();
                rc = sqlite3_bind_blob64(stmt, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            }
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool: rc = sqlite3_bind_int(stmt, i, v.toBool() ? 1 : 0); break;
            case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
            case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
            case QMetaType::Char: case QMetaType::UChar: case QMetaType::SChar:
                rc = sqlite3_bind_int64(stmt, i, v.toLongLong());
                break;
            case QMetaType::Double: case QMetaType::Float: rc = sqlite3_bind_double(stmt, i, v.toDouble()); break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(stmt, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QDateTime: case QMetaType::QDate: {
                const QString t = v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                                 : dateTimeText(v.toDateTime());
                const QByteArray b = t.toUtf8();
                rc = sqlite3_bind_text64(stmt, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            default: {
                const QByteArray b = v.toString().toUtf8();
                rc = sqlite3_bind_text64(stmt, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            }
        }
        if (rc != SQLITE_OK)
            throw Error(engineError(), sql);
    }

    void step(sqlite3_stmt *stmt, const QString &sql)
    {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            fail(sql);
    }

    [[noreturn]] void fail(const QString &sql)
    {
        if (m_timedOut)
            throw Error(QStringLiteral("Query timeout expired."), sql);
        if (m_stop != Error::Stop::None)
            throw guardStopError(m_stop, m_guard, sql);
        if (m_guarded && sqlite3_errcode(m_db) == SQLITE_TOOBIG)
            failTooLong(sql);
        throw Error(engineError(), sql);
    }

    // The fields of the result of stmt from column first on; a kept
    // statement (cachedText) reuses its description while SQLite has not
    // prepared it again.  Asked once the statement has taken its first step,
    // when a change of the schema has made SQLite prepare it again.
    QList<FieldDef> describe(sqlite3_stmt *stmt, int first, const QByteArray *cachedText)
    {
        const int prepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (cachedText) {
            const auto it = m_cache.constFind(*cachedText);
            if (it != m_cache.constEnd() && it->stmt == stmt && it->firstColumn == first && it->prepared == prepared)
                return it->fields;
        }
        QList<FieldDef> fields;
        const int columns = sqlite3_column_count(stmt);
        for (int c = first; c < columns; ++c) {
            const char *decl = sqlite3_column_decltype(stmt, c);
            FieldDef f = fieldFromDeclaredType(QString::fromUtf8(sqlite3_column_name(stmt, c)),
                                               decl ? QString::fromUtf8(decl) : QString());
            if (const char *table = sqlite3_column_table_name(stmt, c)) {
                f.baseTable = QString::fromUtf8(table);
                f.baseColumn = QString::fromUtf8(sqlite3_column_origin_name(stmt, c));
                const char *dbName = sqlite3_column_database_name(stmt, c);
                const char *type = nullptr, *collation = nullptr;
                int notNull = 0, primaryKey = 0, autoInc = 0;
                if (sqlite3_table_column_metadata(m_db, dbName, table, sqlite3_column_origin_name(stmt, c), &type,
                                                  &collation, &notNull, &primaryKey, &autoInc) == SQLITE_OK) {
                    f.nullable = !notNull && !primaryKey;
                    f.isKey = primaryKey;
                }
                if (f.type == DataType::Unknown) {
                    f.type = DataType::String;
                    f.size = 255;
                }
            } else {
                f.readOnly = true;
            }
            fields << f;
        }
        if (cachedText) {
            const auto it = m_cache.find(*cachedText);
            if (it != m_cache.end() && it->stmt == stmt) {
                it->fields = fields;
                it->firstColumn = first;
                it->prepared = prepared;
            }
        }
        return fields;
    }

    void fetch(sqlite3_stmt *stmt, ResultData &result, bool firstColumnIsRowId, const QString &sql,
               const QByteArray *cachedText)
    {
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            fail(sql);
        const int columns = sqlite3_column_count(stmt);
        const int first = firstColumnIsRowId && columns > 1
                                  && qstrcmp(sqlite3_column_name(stmt, 0), kRowIdColumn) == 0
                              ? 1 : 0;
        result.isRowset = true;
        result.hasRowIds = first == 1;
        const int n = columns - first;
        result.fields = describe(stmt, first, cachedText);
        std::vector<bool> unknown(size_t(n), false);
        std::vector<DataType> types;
        for (const FieldDef &f : std::as_const(result.fields)) {
            unknown[types.size()] = f.type == DataType::Unknown;
            types.push_back(f.type);
        }
        for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
            if (m_guarded) {
                // What the row will cost here counts before it is copied:
                // one row may hold many long values made in a few steps.
                m_fetchedBytes += qint64(sizeof(QVariant)) * n;
                for (int c = first; c < columns; ++c)
                    if (const int type = sqlite3_column_type(stmt, c); type == SQLITE_TEXT || type == SQLITE_BLOB)
                        m_fetchedBytes += 2 * qint64(sqlite3_column_bytes(stmt, c));
                if ((m_stop = guardStop(elapsedMs())) != Error::Stop::None)
                    fail(sql);
            }
            if (first)
                result.rowIds.push_back(sqlite3_column_int64(stmt, 0));
            for (int c = first; c < columns; ++c)
                result.values.append(readColumn(stmt, c, types[size_t(c - first)]));
            ++result.rowCount;
        }
        if (rc != SQLITE_DONE)
            fail(sql);
        for (int c = 0; c < n; ++c) {
            if (!unknown[size_t(c)])
                continue;
            FieldDef &f = result.fields[c];
            inferTypeFromValues(f, result.values, c, n, result.rowCount);
            for (qint64 r = 0; r < result.rowCount; ++r) {
                QVariant &v = result.values[r * n + c];
                v = sqliteToVariant(v, f.type);
            }
        }
    }

    static QVariant readColumn(sqlite3_stmt *stmt, int c, DataType type)
    {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER: {
            const sqlite3_int64 x = sqlite3_column_int64(stmt, c);
            switch (type) {
            case DataType::SmallInt: case DataType::Integer:
                if (x >= INT_MIN && x <= INT_MAX)
                    return int(x);
                return qlonglong(x);
            case DataType::Float: return double(x);
            case DataType::Numeric: case DataType::Currency: return Decimal::fromInteger(x).toVariant();
            case DataType::Boolean: return x != 0;
            case DataType::FixedChar: case DataType::String: case DataType::Memo: return QString::number(x);
            default: return qlonglong(x);
            }
        }
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(stmt, c);
            if (type == DataType::Boolean)
                return d != 0.0;
            if (isStringType(type))
                return text::floatToStr(d);
            if (type == DataType::Numeric || type == DataType::Currency)
                if (const auto exact = Decimal::fromDouble(d))
                    return exact->toVariant();
            return d;
        }
        case SQLITE_TEXT: {
            const char *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
            QString s = QString::fromUtf8(p, sqlite3_column_bytes(stmt, c));
            if (isStringType(type) || type == DataType::Unknown)
                return s;
            return sqliteToVariant(s, type);
        }
        case SQLITE_BLOB: {
            const void *p = sqlite3_column_blob(stmt, c);
            QByteArray bytes(static_cast<const char *>(p), sqlite3_column_bytes(stmt, c));
            // A decimal wider than a double is kept as its text in a BLOB.
            if (type == DataType::Numeric || type == DataType::Currency)
                if (const auto exact = Decimal::fromText(QString::fromLatin1(bytes)); exact && bytes.size() < 512)
                    return exact->toVariant();
            return bytes;
        }
        }
        return {};
    }

    static constexpr char kRowsAggregate[] = "ado_rows";

    // Where the rows of the running readRowsAggregated go.
    struct RowSink
    {
        const std::function<bool(const RowView &)> *row = nullptr;
        qint64 count = 0;
        bool done = false;
        std::exception_ptr error;   // raised by row, raised again once SQLite is left
    };

    static void rowsStep(sqlite3_context *ctx, int argc, sqlite3_value **argv)
    {
        RowSink *sink = static_cast<SqliteBackend *>(sqlite3_user_data(ctx))->m_sink;
        if (!sink || sink->done)
            return;
        try {
            ++sink->count;
            if (!(*sink->row)(RowViewAccess::make(argv, argc)))
                sink->done = true;
        } catch (...) {
            sink->error = std::current_exception();
            sink->done = true;
            sqlite3_result_error(ctx, "reading rows failed", -1);
        }
    }

    static void rowsFinal(sqlite3_context *ctx) { sqlite3_result_null(ctx); }

    sqlite3 *m_db;
    RowSink *m_sink = nullptr;
    QHash<QByteArray, CachedStatement> m_cache;
    sqlite3_stmt *m_versionStmt = nullptr;
    QElapsedTimer m_clock;
    qint64 m_timeoutMs = 0;
    bool m_timedOut = false;
    bool m_guarded = false;
    StatementGuard m_guard;
    Error::Stop m_stop = Error::Stop::None;
    bool m_refused = false;          // the authorizer refused the statement being prepared
    sqlite3_int64 m_memoryAtStart = 0;
    qint64 m_fetchedBytes = 0;       // rows fetched by the running statement
    QString m_lastError;
};

struct FunctionBox
{
    Connection::SqlFunction function;
};

struct CollationBox
{
    Connection::Collation compare;
};

SqliteBackend &asSqlite(BackendImpl &backend)
{
    auto *sqlite = dynamic_cast<SqliteBackend *>(&backend);
    if (!sqlite)
        throw Error(QStringLiteral("This operation needs a SQLite database."));
    return *sqlite;
}

} // namespace

std::unique_ptr<BackendImpl> openSqlite(const QString &filePath, bool readOnly, ConnectionPrivate *owner)
{
    const QFileInfo info(filePath);
    if (!info.exists() || !info.isFile())
        throw Error(QStringLiteral("找不到文件 '%1'。").arg(filePath));
    sqlite3 *db = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = openSqliteFile(info.absoluteFilePath(), flags, &db, filevfs::name());
    if (rc != SQLITE_OK) {
        const QString message = db ? errorText(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw Error(QStringLiteral("无法打开数据库 '%1'：%2").arg(filePath, engineErrorText(message)));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 10000);
    auto backend = std::make_unique<SqliteBackend>(db);
    backend->m_readOnly = readOnly;
    backend->m_owner = owner;
    try {
        // Reading the journal mode also proves the file is a database.
        backend->exec(readOnly ? QStringLiteral("PRAGMA schema_version") : QStringLiteral("PRAGMA journal_mode=DELETE"), {});
    } catch (const Error &e) {
        throw Error(QStringLiteral("无法打开数据库 '%1'：%2").arg(filePath, e.message()));
    }
    // A page cache of up to 64 MB (taken as pages are read): gathering and
    // receiving read and write tables of tens of megabytes, which SQLite's
    // default of 2 MB would read from the file again and again.  Set once
    // the file has proved to be a database.
    sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
    return backend;
}

void sqliteRegisterFunction(BackendImpl &backend, const QString &name, int argCount, Connection::SqlFunction function)
{
    SqliteBackend &sqlite = asSqlite(backend);
    auto *box = new FunctionBox{std::move(function)};
    auto call = [](sqlite3_context *ctx, int argc, sqlite3_value **argv) {
        auto *f = static_cast<FunctionBox *>(sqlite3_user_data(ctx));
        QVariantList args;
        args.reserve(argc);
        for (int i = 0; i < argc; ++i)
            args << fromSqliteValue(argv[i]);
        try {
            setResult(ctx, f->function(args));
        } catch (const std::exception &e) {
            sqlite3_result_error(ctx, e.what(), -1);
        }
    };
    const int rc = sqlite3_create_function_v2(sqlite.db(), name.toUtf8().constData(), argCount,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, box, call, nullptr, nullptr,
                                              [](void *p) { delete static_cast<FunctionBox *>(p); });
    if (rc != SQLITE_OK)
        throw Error(errorText(sqlite.db()));
}

void sqliteRegisterCollation(BackendImpl &backend, const QString &name, Connection::Collation compare)
{
    SqliteBackend &sqlite = asSqlite(backend);
    auto *box = new CollationBox{std::move(compare)};
    auto call = [](void *p, int la, const void *a, int lb, const void *b) {
        auto *c = static_cast<CollationBox *>(p);
        return c->compare(QString::fromUtf8(static_cast<const char *>(a), la),
                          QString::fromUtf8(static_cast<const char *>(b), lb));
    };
    const int rc = sqlite3_create_collation_v2(sqlite.db(), name.toUtf8().constData(), SQLITE_UTF8, box, call,
                                               [](void *p) { delete static_cast<CollationBox *>(p); });
    if (rc != SQLITE_OK)
        throw Error(errorText(sqlite.db()));
}

qint64 sqliteReadRows(BackendImpl &backend, const QString &sql, const Params &params,
                      const std::function<bool(const RowView &)> &row)
{
    return asSqlite(backend).readRows(sql, params, row);
}

qint64 sqliteReadRowsAggregated(BackendImpl &backend, const QString &columns, const QString &rest,
                                const Params &params, const std::function<bool(const RowView &)> &row)
{
    return asSqlite(backend).readRowsAggregated(columns, rest, params, row);
}

} // namespace ado::detail

namespace ado {

int RowView::columnCount() const { return detail::RowViewAccess::count(*this); }

namespace {

// A value's storage class and, for numbers, its number.
RowView::Number numberOf(sqlite3_value *value)
{
    using Kind = RowView::Kind;
    switch (value ? sqlite3_value_type(value) : SQLITE_NULL) {
    case SQLITE_INTEGER: return {Kind::Integer, sqlite3_value_int64(value), 0.0};
    case SQLITE_FLOAT: return {Kind::Real, 0, sqlite3_value_double(value)};
    case SQLITE_TEXT: return {Kind::Text, 0, 0.0};
    case SQLITE_BLOB: return {Kind::Blob, 0, 0.0};
    default: return {Kind::Null, 0, 0.0};
    }
}

} // namespace

RowView::Number RowView::number(int column) const
{
    // One look at the column; its type and value are then read from it.
    return numberOf(detail::RowViewAccess::value(*this, column));
}

void RowView::numbers(int first, int count, Number *out) const
{
    if (m_values && first >= 0 && first + count <= m_count) {
        sqlite3_value **values = reinterpret_cast<sqlite3_value **>(m_values) + first;
        for (int i = 0; i < count; ++i)
            out[i] = numberOf(values[i]);
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = number(first + i);
}

} // namespace ado

