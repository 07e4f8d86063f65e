// Guarded SQLite statements in a process of their own: the request and the
// results over pipes, the process killed at the time limit and at cancel.

#include "ado/sqliteprocess.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sqlite3.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <new>

namespace ado::detail {

namespace {

constexpr quint32 kRequestMagic = 0x51535251;   // "QSRQ"
constexpr quint32 kReplyMagic = 0x51535250;     // "QSRP"
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
// The exit code of a statement program that ran out of memory.
constexpr int kExitOutOfMemory = 3;
// How often the program's run is looked at, and how long past its limit
// it may stop on its own (with the engine's own error) before it is killed.
constexpr int kPollMs = 40;
constexpr qint64 kGraceMs = 250;
// Memory the program may take beyond the guard's: the rows as they are
// copied into the reply, the engine's caches.
constexpr qint64 kMemorySlack = qint64(32) << 20;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine and maps its own: a
// data limit would end the program where the guard's own look stops the
// statement.
constexpr bool kLimitData = false;
#else
constexpr bool kLimitData = true;
#endif

// ---- the wire format ------------------------------------------------------
// A value as a tag and its payload; the types a result holds exactly
// (an int stays an int, a decimal a decimal), anything else in Qt's own
// stream form.
enum class Tag : quint8 { Invalid, Bool, Int, LongLong, Double, String, Bytes, Decimal, Other };

void writeValue(QDataStream &out, const QVariant &v)
{
    if (!v.isValid()) {
        out << quint8(Tag::Invalid);
        return;
    }
    if (v.isNull() && !isDecimal(v)) {   // a type without a value: Qt's own form keeps both
        out << quint8(Tag::Other) << v;
        return;
    }
    if (isDecimal(v)) {
        out << quint8(Tag::Decimal) << v.value<Decimal>().text();
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: out << quint8(Tag::Bool) << v.toBool(); break;
    case QMetaType::Int: out << quint8(Tag::Int) << qint32(v.toInt()); break;
    case QMetaType::LongLong: out << quint8(Tag::LongLong) << qint64(v.toLongLong()); break;
    case QMetaType::Double: out << quint8(Tag::Double) << v.toDouble(); break;
    case QMetaType::QString: out << quint8(Tag::String) << *static_cast<const QString *>(v.constData()); break;
    case QMetaType::QByteArray: out << quint8(Tag::Bytes) << *static_cast<const QByteArray *>(v.constData()); break;
    default: out << quint8(Tag::Other) << v;
    }
}

QVariant readValue(QDataStream &in)
{
    quint8 tag = 0;
    in >> tag;
    switch (Tag(tag)) {
    case Tag::Invalid: return {};
    case Tag::Bool: { bool b = false; in >> b; return b; }
    case Tag::Int: { qint32 i = 0; in >> i; return int(i); }
    case Tag::LongLong: { qint64 i = 0; in >> i; return qlonglong(i); }
    case Tag::Double: { double d = 0; in >> d; return d; }
    case Tag::String: { QString s; in >> s; return s; }
    case Tag::Bytes: { QByteArray b; in >> b; return b; }
    case Tag::Decimal: {
        QByteArray text;
        in >> text;
        if (const auto d = Decimal::fromText(QString::fromLatin1(text)))
            return d->toVariant();
        break;
    }
    case Tag::Other: { QVariant v; in >> v; return v; }
    }
    in.setStatus(QDataStream::ReadCorruptData);
    return {};
}

void writeField(QDataStream &out, const FieldDef &f)
{
    out << f.name << qint32(f.type) << qint32(f.size) << qint32(f.precision) << qint32(f.scale) << f.nullable
        << f.isKey << f.readOnly << f.baseTable << f.baseColumn;
}

FieldDef readField(QDataStream &in)
{
    FieldDef f;
    qint32 type = 0, size = 0, precision = 0, scale = 0;
    in >> f.name >> type >> size >> precision >> scale >> f.nullable >> f.isKey >> f.readOnly >> f.baseTable
        >> f.baseColumn;
    f.type = DataType(type);
    f.size = size;
    f.precision = precision;
    f.scale = scale;
    return f;
}

void writeResult(QDataStream &out, const ResultData &r)
{
    out << r.isRowset << qint64(r.rowsAffected) << qint32(r.fields.size());
    for (const FieldDef &f : r.fields)
        writeField(out, f);
    out << r.hasRowIds << qint64(r.rowIds.size());
    for (const qint64 id : r.rowIds)
        out << id;
    out << qint64(r.rowCount) << qint64(r.values.size());
    for (const QVariant &v : r.values)
        writeValue(out, v);
}

bool readResult(QDataStream &in, ResultData &r)
{
    qint64 affected = 0, ids = 0, values = 0;
    qint32 fields = 0;
    in >> r.isRowset >> affected >> fields;
    r.rowsAffected = affected;
    for (qint32 i = 0; i < fields && in.status() == QDataStream::Ok; ++i)
        r.fields << readField(in);
    in >> r.hasRowIds >> ids;
    for (qint64 i = 0; i < ids && in.status() == QDataStream::Ok; ++i) {
        qint64 id = 0;
        in >> id;
        r.rowIds.push_back(id);
    }
    in >> r.rowCount >> values;
    if (in.status() != QDataStream::Ok || values < 0 || values != r.rowCount * r.fields.size())
        return false;
    r.values.reserve(values);
    for (qint64 i = 0; i < values && in.status() == QDataStream::Ok; ++i)
        r.values.append(readValue(in));
    return in.status() == QDataStream::Ok;
}

void writeParams(QDataStream &out, const Params &params)
{
    out << qint32(params.positional().size());
    for (const QVariant &v : params.positional())
        writeValue(out, v);
    out << qint32(params.named().size());
    for (auto it = params.named().constBegin(); it != params.named().constEnd(); ++it) {
        out << it.key();
        writeValue(out, it.value());
    }
}

Params readParams(QDataStream &in)
{
    qint32 count = 0;
    in >> count;
    QVariantList positional;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
        positional << readValue(in);
    in >> count;
    QVariantMap named;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        in >> key;
        named.insert(key, readValue(in));
    }
    return named.isEmpty() ? Params(positional) : Params(named);
}

// What the program is asked to run.
struct Request
{
    QString file;
    StatementGuard guard;
    int timeoutSeconds = 0;
    QString sql;
    Params params;
    bool wantRowIds = false;
};

QByteArray encodeRequest(const Request &r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kRequestMagic << r.file << qint32(r.guard.seconds) << qint64(r.guard.memoryBytes)
        << qint64(r.guard.valueBytes) << qint32(r.timeoutSeconds) << r.sql << r.wantRowIds;
    writeParams(out, r.params);
    return bytes;
}

bool decodeRequest(const QByteArray &bytes, Request &r)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    qint32 seconds = 0, timeout = 0;
    qint64 memory = 0, length = 0;
    in >> magic >> r.file >> seconds >> memory >> length >> timeout >> r.sql >> r.wantRowIds;
    r.params = readParams(in);
    r.guard.seconds = seconds;
    r.guard.memoryBytes = memory;
    r.guard.valueBytes = length;
    r.timeoutSeconds = timeout;
    return magic == kRequestMagic && in.status() == QDataStream::Ok;
}

// ---- the statement program ------------------------------------------------

// The memory the process has taken so far (private writable mappings and
// the heap, what RLIMIT_DATA counts), in bytes; 0 when unknown.
qint64 dataBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmData:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The process may take the guard's memory beyond what it holds now; no
// core file is left by a crash.
void limitProcess(qint64 memoryBytes)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (kLimitData && memoryBytes > 0) {
        const rlim_t bytes = rlim_t(dataBytes() + memoryBytes + kMemorySlack);
        const rlimit data{bytes, bytes};
        setrlimit(RLIMIT_DATA, &data);
    }
    std::set_new_handler([] { _exit(kExitOutOfMemory); });
}

void writeReply(const std::vector<ResultData> *results, const Error *error)
{
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly))
        return;
    QDataStream stream(&out);
    stream.setVersion(kStreamVersion);
    stream << kReplyMagic << bool(error);
    if (error) {
        stream << error->message() << error->sql() << qint32(error->stop());
    } else {
        stream << qint64(results->size());
        for (const ResultData &r : *results)
            writeResult(stream, r);
    }
    out.flush();
}

// ---- the program's side in the caller -------------------------------------

// The statement program beside the running executable.
QString statementProgram()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath() + QLatin1Char('/') + QLatin1String(kStatementProgram);
}

std::vector<ResultData> decodeReply(const QByteArray &bytes, const QString &sql)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    bool failed = false;
    in >> magic >> failed;
    if (magic == kReplyMagic && failed) {
        QString message, statement;
        qint32 stop = 0;
        in >> message >> statement >> stop;
        if (in.status() == QDataStream::Ok)
            throw Error(message, statement, Error::Stop(stop));
    } else if (magic == kReplyMagic) {
        qint64 count = 0;
        in >> count;
        std::vector<ResultData> results;
        for (qint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            results.emplace_back();
            if (!readResult(in, results.back()))
                break;
        }
        if (in.status() == QDataStream::Ok && qint64(results.size()) == count && in.atEnd())
            return results;
    }
    throw Error(QStringLiteral("执行查询语句的进程送回的结果不完整。"), sql);
}

class SqliteProcessBackend final : public BackendImpl
{
public:
    SqliteProcessBackend(std::unique_ptr<BackendImpl> catalogue, const QString &file)
        : m_catalogue(std::move(catalogue)), m_file(file)
    {
    }

    std::vector<ResultData> run(const QString &sql, const Params &params, bool wantRowIds) override
    {
        const QByteArray request = encodeRequest({m_file, m_guard, m_timeoutSeconds, sql, params, wantRowIds});
        QProcess process;
        process.setProgram(statementProgram());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start(QIODevice::ReadWrite);
        if (!process.waitForStarted(-1))
            throw Error(QStringLiteral("无法启动执行查询语句的程序“%1”（%2）。")
                            .arg(process.program(), process.errorString()), sql);
        process.write(request);
        process.closeWriteChannel();
        QByteArray reply;
        while (process.state() != QProcess::NotRunning) {
            process.waitForFinished(kPollMs);
            reply += process.readAllStandardOutput();
            if (process.state() == QProcess::NotRunning)
                break;
            stopIfDue(process, clock.elapsed(), reply.size(), sql);
        }
        reply += process.readAllStandardOutput();
        if (process.exitStatus() == QProcess::CrashExit)
            throw Error(QStringLiteral("执行查询语句的进程意外终止（信号 %1），语句没有执行完。")
                            .arg(process.exitCode()), sql);
        if (process.exitCode() == kExitOutOfMemory)
            throw guardStopError(Error::Stop::MemoryLimit, m_guard, sql);
        if (process.exitCode() != 0)
            throw Error(QStringLiteral("执行查询语句的进程意外结束（退出码 %1），语句没有执行完。")
                            .arg(process.exitCode()), sql);
        return decodeReply(reply, sql);
    }

    qint64 execRows(const QString &sql, const std::function<bool(QVariantList &)> &) override
    {
        throw Error(QStringLiteral("This connection does not change data."), sql, Error::Stop::WouldWrite);
    }
    QStringList tables() override { return m_catalogue->tables(); }
    qint64 schemaVersion() override { return m_catalogue->schemaVersion(); }
    QList<FieldDef> columns(const QString &table) override { return m_catalogue->columns(table); }
    QStringList primaryKey(const QString &table) override { return m_catalogue->primaryKey(table); }
    void beginOuter() override { m_catalogue->beginOuter(); }
    void commitOuter() override { m_catalogue->commitOuter(); }
    void rollbackOuter() override { m_catalogue->rollbackOuter(); }
    bool transactionEnded() const override { return m_catalogue->transactionEnded(); }
    void setTimeout(int seconds) override
    {
        m_timeoutSeconds = seconds;
        m_catalogue->setTimeout(seconds);
    }
    qint64 lastInsertRowId() override { return 0; }
    void setGuard(const StatementGuard &guard) override
    {
        m_guard = guard;
        m_catalogue->setGuard(guard);
    }

private:
    // Kills the process and raises when the statement is cancelled, has
    // run past its time or sends more than its memory allows.
    void stopIfDue(QProcess &process, qint64 elapsedMs, qint64 replyBytes, const QString &sql)
    {
        const qint64 limitMs = m_guard.seconds > 0 ? qint64(m_guard.seconds) * 1000 : 0;
        const qint64 timeoutMs = m_timeoutSeconds > 0 ? qint64(m_timeoutSeconds) * 1000 : 0;
        Error::Stop stop = Error::Stop::None;
        bool timedOut = false;
        if (m_guard.cancelled && m_guard.cancelled->load())
            stop = Error::Stop::Cancelled;
        else if (limitMs > 0 && (timeoutMs == 0 || limitMs <= timeoutMs) && elapsedMs > limitMs + kGraceMs)
            stop = Error::Stop::TimeLimit;
        else if (timeoutMs > 0 && elapsedMs > timeoutMs + kGraceMs)
            timedOut = true;
        else if (m_guard.memoryBytes > 0 && replyBytes > 2 * m_guard.memoryBytes + kMemorySlack)
            stop = Error::Stop::MemoryLimit;
        if (stop == Error::Stop::None && !timedOut)
            return;
        process.kill();
        process.waitForFinished(-1);
        if (timedOut)
            throw Error(QStringLiteral("Query timeout expired."), sql);
        throw guardStopError(stop, m_guard, sql);
    }

    std::unique_ptr<BackendImpl> m_catalogue;
    QString m_file;
    StatementGuard m_guard;
    int m_timeoutSeconds = 0;
};

} // namespace

Error guardStopError(Error::Stop stop, const StatementGuard &guard, const QString &sql)
{
    switch (stop) {
    case Error::Stop::TimeLimit:
        return Error(QStringLiteral("The statement ran longer than %1 seconds.").arg(guard.seconds), sql, stop);
    case Error::Stop::MemoryLimit:
        return Error(QStringLiteral("The statement took more than %1 MB of memory.")
                         .arg(guard.memoryBytes / (1024 * 1024)), sql, stop);
    case Error::Stop::Cancelled: return Error(QStringLiteral("The statement was cancelled."), sql, stop);
    default: return Error(QStringLiteral("The statement was stopped."), sql, stop);
    }
}

std::unique_ptr<BackendImpl> openGuardedSqlite(const QString &filePath, ConnectionPrivate *owner)
{
    return std::make_unique<SqliteProcessBackend>(openSqlite(filePath, true, owner), filePath);
}

int runStatementProgram()
{
    // The program ends with the thread that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    QFile input;
    Request request;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly) || !decodeRequest(input.readAll(), request))
        return 2;
    limitProcess(request.guard.memoryBytes);
    try {
        std::unique_ptr<BackendImpl> backend = openSqlite(request.file, true, nullptr);
        backend->setTimeout(request.timeoutSeconds);
        backend->setGuard(request.guard);
        const std::vector<ResultData> results = backend->run(request.sql, request.params, request.wantRowIds);
        writeReply(&results, nullptr);
    } catch (const Error &e) {
        // The engine out of memory is the memory limit reached.
        if (e.stop() == Error::Stop::None && e.message() == QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)))
            return kExitOutOfMemory;
        writeReply(nullptr, &e);
    } catch (const std::bad_alloc &) {
        return kExitOutOfMemory;
    } catch (const std::exception &e) {
        const Error error(QString::fromLocal8Bit(e.what()), request.sql);
        writeReply(nullptr, &error);
    }
    return 0;
}

} // namespace ado::detail
