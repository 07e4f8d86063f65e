// Guarded SQLite statements in a process of their own, kept from one
// statement to the next: requests and results in frames over a socket, the
// process killed (and a new one started for the next statement) at the time
// limit, at cancel and when it crashed.

#include "ado/sqliteprocess.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

extern char **environ;

namespace ado::detail {

namespace {

constexpr quint32 kRequestMagic = 0x51535251;   // "QSRQ"
constexpr quint32 kReplyMagic = 0x51535250;     // "QSRP"
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
// The exit code of a statement program that ran out of memory.
constexpr int kExitOutOfMemory = 3;
// The exit code of a statement program whose caller went away.
constexpr int kExitCallerGone = 4;
// How often the program's run is looked at, and how long past its limit
// it may stop on its own (with the engine's own error) before it is killed.
constexpr int kPollMs = 40;
constexpr qint64 kGraceMs = 250;
// How long a program may take to begin a statement (its own start
// included) before it is taken for hung.
constexpr qint64 kStartMs = 60000;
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

// ---- frames ---------------------------------------------------------------
// Both ways the bytes are frames: a length (4 bytes, big-endian), then that
// many bytes, the first of which says what the frame holds.  A request
// gets Started when the program begins it, then either Failed, or for each
// result a Result header and its rows in Rows blocks of about kBlockBytes,
// and Done.
enum class Frame : char { Request = 'Q', Started = 'S', Result = 'R', Rows = 'V', Done = 'D', Failed = 'E' };
constexpr qsizetype kBlockBytes = qsizetype(1) << 20;
constexpr quint32 kLongestFrame = quint32(1) << 30;

// Writes all of data; false once the other end is gone.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool sendFrame(int fd, Frame type, const QByteArray &payload = {})
{
    char header[5];
    qToBigEndian(quint32(payload.size() + 1), header);
    header[4] = char(type);
    return writeAll(fd, header, sizeof header) && writeAll(fd, payload.constData(), payload.size());
}

// Frames as they arrive, read in large blocks.
class FrameReader
{
public:
    // Reads what the stream holds, up to a block: the bytes read, 0 at its
    // end, -1 when nothing is there yet.
    qint64 fill(int fd)
    {
        if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
            m_buffer.remove(0, m_pos);
            m_pos = 0;
        }
        const qsizetype had = m_buffer.size();
        m_buffer.resize(had + kBlockBytes);
        ssize_t n = -1;
        do
            n = ::read(fd, m_buffer.data() + had, size_t(kBlockBytes));
        while (n < 0 && errno == EINTR);
        m_buffer.resize(had + std::max<ssize_t>(n, 0));
        if (n < 0)
            return errno == EAGAIN ? -1 : 0;
        return n;
    }
    // The next whole frame's type and bytes (valid until the next fill);
    // false while it has not all come.  A frame too long to be one is
    // broken.
    bool next(Frame &type, QByteArray &payload)
    {
        if (m_buffer.size() - m_pos < 4)
            return false;
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_pos);
        if (length == 0 || length > kLongestFrame) {
            m_broken = true;
            return false;
        }
        if (m_buffer.size() - m_pos - 4 < qsizetype(length))
            return false;
        type = Frame(m_buffer.at(m_pos + 4));
        payload = QByteArray::fromRawData(m_buffer.constData() + m_pos + 5, qsizetype(length) - 1);
        m_pos += 4 + qsizetype(length);
        return true;
    }
    bool broken() const { return m_broken; }

private:
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_broken = false;
};

QDataStream &versioned(QDataStream &stream)
{
    stream.setVersion(kStreamVersion);
    return stream;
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

// The statement may take the guard's memory beyond what the program holds
// when it begins it: the soft limit moves with each statement, under a
// hard limit left as it is.
void limitData(qint64 memoryBytes)
{
    rlimit data{};
    if (!kLimitData || getrlimit(RLIMIT_DATA, &data) != 0)
        return;
    data.rlim_cur = memoryBytes > 0 ? rlim_t(dataBytes() + memoryBytes + kMemorySlack) : data.rlim_max;
    if (data.rlim_max != RLIM_INFINITY && data.rlim_cur > data.rlim_max)
        data.rlim_cur = data.rlim_max;
    setrlimit(RLIMIT_DATA, &data);
}

// The program ends once its caller has: the caller's end of the socket
// closes with the caller (whichever of its threads started the program),
// and a caller that died before the program ran leaves it to another
// parent.  A parent-death signal would follow the starting thread instead,
// which may end long before the connection that keeps the program.
void watchCaller(pid_t caller)
{
    std::thread([caller]() {
        for (;;) {
            pollfd hangUp{STDIN_FILENO, POLLRDHUP, 0};
            if (::poll(&hangUp, 1, 200) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
                _exit(0);
            if (caller > 0 && getppid() != caller)
                _exit(0);
        }
    }).detach();
}

// The program's connection, kept from one statement to the next while the
// file (the same one, not one put in its place), the guard and the
// settings stay the same.
class ProgramConnection
{
public:
    BackendImpl &open(const Request &r)
    {
        struct stat file{};
        const bool found = ::stat(QFile::encodeName(r.file).constData(), &file) == 0;
        if (!m_backend || !found || r.file != m_file || file.st_dev != m_device || file.st_ino != m_inode
            || r.guard.seconds != m_guard.seconds || r.guard.memoryBytes != m_guard.memoryBytes
            || r.guard.valueBytes != m_guard.valueBytes) {
            m_backend.reset();
            m_backend = openSqlite(r.file, true, nullptr);
            m_backend->setTimeout(r.timeoutSeconds);
            m_backend->setGuard(r.guard);
            m_file = r.file;
            m_device = file.st_dev;
            m_inode = file.st_ino;
            m_guard = r.guard;
        }
        m_backend->setTimeout(r.timeoutSeconds);
        return *m_backend;
    }

private:
    std::unique_ptr<BackendImpl> m_backend;
    QString m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    StatementGuard m_guard;
};

bool writeResults(const std::vector<ResultData> &results)
{
    for (const ResultData &r : results) {
        QByteArray header;
        QDataStream out(&header, QIODevice::WriteOnly);
        versioned(out) << r.isRowset << qint64(r.rowsAffected) << qint32(r.fields.size());
        for (const FieldDef &f : r.fields)
            writeField(out, f);
        const bool rowIds = r.hasRowIds && qint64(r.rowIds.size()) == r.rowCount;
        out << rowIds << qint64(r.rowCount);
        if (!sendFrame(STDOUT_FILENO, Frame::Result, header))
            return false;
        const qsizetype columns = r.fields.size();
        for (qint64 row = 0; row < r.rowCount;) {
            QByteArray block;
            QDataStream rows(&block, QIODevice::WriteOnly);
            versioned(rows) << qint64(0);   // the count, set below
            qint64 count = 0;
            for (; row < r.rowCount && block.size() < kBlockBytes; ++row, ++count) {
                if (rowIds)
                    rows << r.rowIds[size_t(row)];
                for (qsizetype c = 0; c < columns; ++c)
                    writeValue(rows, r.values[row * columns + c]);
            }
            qToBigEndian(count, block.data());
            if (!sendFrame(STDOUT_FILENO, Frame::Rows, block))
                return false;
        }
    }
    QByteArray done;
    QDataStream out(&done, QIODevice::WriteOnly);
    versioned(out) << qint64(results.size());
    return sendFrame(STDOUT_FILENO, Frame::Done, done);
}

bool writeFailure(const Error &error)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    versioned(out) << error.message() << error.sql() << qint32(error.stop());
    return sendFrame(STDOUT_FILENO, Frame::Failed, bytes);
}

// Runs one request and sends its reply: 0 to go on with the next, else the
// exit code the program ends with.
int runRequest(const Request &request, ProgramConnection &connection)
{
    bool sent = false;
    try {
        BackendImpl &backend = connection.open(request);
        sent = writeResults(backend.run(request.sql, request.params, request.wantRowIds));
    } catch (const Error &e) {
        // The engine out of memory is the memory limit reached.
        if (e.stop() == Error::Stop::None && e.message() == QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)))
            return kExitOutOfMemory;
        sent = writeFailure(e);
    } catch (const std::bad_alloc &) {
        return kExitOutOfMemory;
    } catch (const std::exception &e) {
        sent = writeFailure(Error(QString::fromLocal8Bit(e.what()), request.sql));
    }
    return sent ? 0 : kExitCallerGone;
}

// ---- the program's side in the caller -------------------------------------

// The statement program beside the running executable.
QString statementProgram()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath() + QLatin1Char('/') + QLatin1String(kStatementProgram);
}

// A running statement program and the caller's end of its socket.
struct Worker
{
    pid_t pid = 0;
    int fd = -1;
    explicit operator bool() const { return pid > 0; }
};

// Kills the program and waits for its end; its exit status, or -1.
int endWorker(Worker &worker)
{
    int status = -1;
    if (!worker)
        return status;
    ::kill(worker.pid, SIGKILL);
    ::close(worker.fd);
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker = {};
    return status;
}

Worker spawnWorker(const QString &sql)
{
    const QByteArray program = QFile::encodeName(statementProgram());
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Error(QStringLiteral("无法启动执行查询语句的程序“%1”（%2）。")
                        .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(errno))), sql);
    // The program's end as its standard input and output; its standard
    // error stays the caller's, so what it reports is seen.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    QByteArray callerPid = QByteArray::number(qint64(::getpid()));
    QByteArray path = program;
    char *argv[] = {path.data(), callerPid.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        throw Error(QStringLiteral("无法启动执行查询语句的程序“%1”（%2）。")
                        .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(rc))), sql);
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return {pid, ends[0]};
}

// Programs that finished their statements, kept for the next guarded
// connection of this process: one, so a program is started once for a run
// of statements one after another.
class IdleWorkers
{
public:
    ~IdleWorkers()
    {
        for (Worker &w : m_idle)
            endWorker(w);
    }
    Worker take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        forgetInherited();
        while (!m_idle.empty()) {
            Worker w = m_idle.back();
            m_idle.pop_back();
            if (::waitpid(w.pid, nullptr, WNOHANG) == 0)
                return w;
            ::close(w.fd);   // ended while it waited (and is reaped)
        }
        return {};
    }
    void give(Worker w)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        forgetInherited();
        if (m_idle.empty())
            m_idle.push_back(w);
        else
            endWorker(w);
    }

private:
    // A process forked from the one that started them has copies of their
    // sockets only: it leaves them to their owner.
    void forgetInherited()
    {
        if (m_owner == ::getpid())
            return;
        for (const Worker &w : m_idle)
            ::close(w.fd);
        m_idle.clear();
        m_owner = ::getpid();
    }

    std::mutex m_mutex;
    std::vector<Worker> m_idle;
    pid_t m_owner = ::getpid();
};

IdleWorkers &idleWorkers()
{
    static IdleWorkers workers;
    return workers;
}

// A reply as it comes: the results built frame by frame.
class ReplyDecoder
{
public:
    enum class Step { More, Whole, Broken };

    explicit ReplyDecoder(const QString &sql) : m_sql(sql) {}
    bool started() const { return m_started; }
    std::vector<ResultData> &results() { return m_results; }

    // Takes the next frame; the program's error raises.
    Step take(Frame type, const QByteArray &payload)
    {
        QDataStream in(payload);
        versioned(in);
        if (type == Frame::Started) {
            if (m_started)
                return Step::Broken;
            m_started = true;
            return Step::More;
        }
        if (!m_started)
            return Step::Broken;
        switch (type) {
        case Frame::Failed: {
            QString message, statement;
            qint32 stop = 0;
            in >> message >> statement >> stop;
            if (in.status() != QDataStream::Ok || !m_results.empty())
                return Step::Broken;
            throw Error(message, statement, Error::Stop(stop));
        }
        case Frame::Result: return readHeader(in) ? Step::More : Step::Broken;
        case Frame::Rows: return readRows(in) ? Step::More : Step::Broken;
        case Frame::Done: {
            qint64 count = -1;
            in >> count;
            const bool whole = in.status() == QDataStream::Ok && in.atEnd() && count == qint64(m_results.size())
                && (m_results.empty() || m_rowsLeft == 0);
            return whole ? Step::Whole : Step::Broken;
        }
        default: return Step::Broken;
        }
    }

private:
    bool readHeader(QDataStream &in)
    {
        if (!m_results.empty() && m_rowsLeft != 0)
            return false;
        ResultData &r = m_results.emplace_back();
        qint64 affected = 0;
        qint32 fields = 0;
        in >> r.isRowset >> affected >> fields;
        r.rowsAffected = affected;
        for (qint32 i = 0; i < fields && in.status() == QDataStream::Ok; ++i)
            r.fields << readField(in);
        in >> r.hasRowIds >> m_rowsLeft;
        if (in.status() != QDataStream::Ok || !in.atEnd() || fields < 0 || m_rowsLeft < 0)
            return false;
        r.values.reserve(qsizetype(std::min<qint64>(m_rowsLeft * fields, qint64(1) << 22)));
        if (r.hasRowIds)
            r.rowIds.reserve(size_t(std::min<qint64>(m_rowsLeft, qint64(1) << 22)));
        return true;
    }

    bool readRows(QDataStream &in)
    {
        if (m_results.empty())
            return false;
        ResultData &r = m_results.back();
        qint64 count = 0;
        in >> count;
        if (count < 0 || count > m_rowsLeft)
            return false;
        const qsizetype columns = r.fields.size();
        for (qint64 row = 0; row < count && in.status() == QDataStream::Ok; ++row) {
            if (r.hasRowIds) {
                qint64 id = 0;
                in >> id;
                r.rowIds.push_back(id);
            }
            for (qsizetype c = 0; c < columns; ++c)
                r.values.append(readValue(in));
        }
        if (in.status() != QDataStream::Ok || !in.atEnd())
            return false;
        r.rowCount += count;
        m_rowsLeft -= count;
        return true;
    }

    QString m_sql;
    bool m_started = false;
    std::vector<ResultData> m_results;
    qint64 m_rowsLeft = 0;
};

// The program ended before its reply was whole; started: once it had
// begun the statement.
struct WorkerEnded
{
    bool started;
};

class SqliteProcessBackend final : public BackendImpl
{
public:
    SqliteProcessBackend(const QString &file, ConnectionPrivate *owner) : m_file(file), m_owner(owner) {}
    ~SqliteProcessBackend() override
    {
        if (m_worker)
            idleWorkers().give(m_worker);
    }

    std::vector<ResultData> run(const QString &sql, const Params &params, bool wantRowIds) override
    {
        const QByteArray request = encodeRequest({m_file, m_guard, m_timeoutSeconds, sql, params, wantRowIds});
        for (int attempt = 0;; ++attempt) {
            bool kept = bool(m_worker);
            if (!m_worker)
                kept = bool(m_worker = idleWorkers().take());
            if (!m_worker)
                m_worker = spawnWorker(sql);
            try {
                return exchange(request, sql);
            } catch (const WorkerEnded &ended) {
                // A kept program that ended while it waited (its caller's
                // thread that started it does not matter) gets a new one.
                if (!ended.started && kept && attempt == 0) {
                    endWorker(m_worker);
                    continue;
                }
                throw endedError(sql);
            }
        }
    }

    qint64 execRows(const QString &sql, const std::function<bool(QVariantList &)> &) override
    {
        throw Error(QStringLiteral("This connection does not change data."), sql, Error::Stop::WouldWrite);
    }
    QStringList tables() override { return catalogue().tables(); }
    qint64 schemaVersion() override { return catalogue().schemaVersion(); }
    QList<FieldDef> columns(const QString &table) override { return catalogue().columns(table); }
    QStringList primaryKey(const QString &table) override { return catalogue().primaryKey(table); }
    void beginOuter() override { catalogue().beginOuter(); }
    void commitOuter() override { catalogue().commitOuter(); }
    void rollbackOuter() override
    {
        if (m_catalogue)
            m_catalogue->rollbackOuter();
    }
    bool transactionEnded() const override { return m_catalogue && m_catalogue->transactionEnded(); }
    void setTimeout(int seconds) override
    {
        m_timeoutSeconds = seconds;
        if (m_catalogue)
            m_catalogue->setTimeout(seconds);
    }
    qint64 lastInsertRowId() override { return 0; }
    void setGuard(const StatementGuard &guard) override
    {
        m_guard = guard;
        if (m_catalogue)
            m_catalogue->setGuard(guard);
    }

private:
    // The catalogue is read in this process, on a guarded connection of
    // its own opened when first asked for: most guarded connections run a
    // statement or two and never ask.
    BackendImpl &catalogue()
    {
        if (!m_catalogue) {
            m_catalogue = openSqlite(m_file, true, m_owner);
            m_catalogue->setTimeout(m_timeoutSeconds);
            m_catalogue->setGuard(m_guard);
        }
        return *m_catalogue;
    }

    // Sends the request and reads the reply as it comes, decoding each
    // frame at once.  The limits count from the program's start of the
    // statement, not from its own start; cancel counts throughout.
    std::vector<ResultData> exchange(const QByteArray &request, const QString &sql)
    {
        if (!sendFrame(m_worker.fd, Frame::Request, request))
            throw WorkerEnded{false};
        ReplyDecoder reply(sql);
        FrameReader frames;
        QElapsedTimer running;
        QElapsedTimer waiting;
        waiting.start();
        qint64 received = 0;
        for (;;) {
            pollfd readable{m_worker.fd, POLLIN, 0};
            ::poll(&readable, 1, kPollMs);
            const qint64 n = frames.fill(m_worker.fd);
            if (n == 0)
                throw WorkerEnded{reply.started()};
            received += std::max<qint64>(n, 0);
            Frame type = Frame::Done;
            QByteArray payload;
            while (frames.next(type, payload)) {
                ReplyDecoder::Step step = ReplyDecoder::Step::Broken;
                try {
                    step = reply.take(type, payload);
                } catch (const Error &) {
                    stopIfDue(running, waiting, received, sql, true);
                    throw;   // the program's own error: it waits for the next request
                }
                if (type == Frame::Started)
                    running.start();
                if (step == ReplyDecoder::Step::Broken)
                    brokenReply(sql);
                if (step == ReplyDecoder::Step::Whole) {
                    stopIfDue(running, waiting, received, sql, true);
                    return std::move(reply.results());
                }
            }
            if (frames.broken())
                brokenReply(sql);
            stopIfDue(running, waiting, received, sql, false);
        }
    }

    [[noreturn]] void brokenReply(const QString &sql)
    {
        endWorker(m_worker);
        throw Error(QStringLiteral("执行查询语句的进程送回的结果不完整。"), sql);
    }

    // The error for a program that ended before its reply was whole.
    Error endedError(const QString &sql)
    {
        const int status = endWorker(m_worker);
        if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
            return Error(QStringLiteral("执行查询语句的进程意外终止（信号 %1），语句没有执行完。")
                             .arg(WTERMSIG(status)), sql);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory)
            return guardStopError(Error::Stop::MemoryLimit, m_guard, sql);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return Error(QStringLiteral("执行查询语句的进程意外结束（退出码 %1），语句没有执行完。")
                             .arg(WEXITSTATUS(status)), sql);
        if (WIFSIGNALED(status))
            return Error(QStringLiteral("执行查询语句的进程意外终止（信号 %1），语句没有执行完。")
                             .arg(WTERMSIG(status)), sql);
        return Error(QStringLiteral("执行查询语句的进程送回的结果不完整。"), sql);
    }

    // Raises when the statement is cancelled, has run past its time or
    // sends more than its memory allows; a program still at work is killed
    // first.  While it runs the program may stop on its own a moment past
    // its limit (with the engine's error); once its reply is whole (whole)
    // the limits hold to the moment the rows are handed back.
    void stopIfDue(const QElapsedTimer &running, const QElapsedTimer &waiting, qint64 replyBytes,
                   const QString &sql, bool whole)
    {
        const qint64 grace = whole ? 0 : kGraceMs;
        const qint64 elapsedMs = running.isValid() ? running.elapsed() : 0;
        const qint64 limitMs = m_guard.seconds > 0 ? qint64(m_guard.seconds) * 1000 : 0;
        const qint64 timeoutMs = m_timeoutSeconds > 0 ? qint64(m_timeoutSeconds) * 1000 : 0;
        Error::Stop stop = Error::Stop::None;
        bool timedOut = false;
        if (m_guard.cancelled && m_guard.cancelled->load())
            stop = Error::Stop::Cancelled;
        else if (limitMs > 0 && (timeoutMs == 0 || limitMs <= timeoutMs) && elapsedMs > limitMs + grace)
            stop = Error::Stop::TimeLimit;
        else if (timeoutMs > 0 && elapsedMs > timeoutMs + grace)
            timedOut = true;
        else if (m_guard.memoryBytes > 0 && replyBytes > 2 * m_guard.memoryBytes + kMemorySlack)
            stop = Error::Stop::MemoryLimit;
        if (stop == Error::Stop::None && !timedOut && !running.isValid() && waiting.elapsed() > kStartMs) {
            endWorker(m_worker);
            throw Error(QStringLiteral("执行查询语句的程序没有响应。"), sql);
        }
        if (stop == Error::Stop::None && !timedOut)
            return;
        if (!whole)
            endWorker(m_worker);
        if (timedOut)
            throw Error(QStringLiteral("Query timeout expired."), sql);
        throw guardStopError(stop, m_guard, sql);
    }

    QString m_file;
    ConnectionPrivate *m_owner;
    std::unique_ptr<BackendImpl> m_catalogue;
    StatementGuard m_guard;
    int m_timeoutSeconds = 0;
    Worker m_worker;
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
    return std::make_unique<SqliteProcessBackend>(filePath, owner);
}

int runStatementProgram(int argc, char **argv)
{
    const pid_t caller = argc > 1 ? pid_t(QByteArray(argv[1]).toLongLong()) : 0;
    if (caller > 0 && ::getppid() != caller)
        return 0;   // the caller died while the program was loaded
    watchCaller(caller);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::set_new_handler([] { _exit(kExitOutOfMemory); });
    FrameReader requests;
    ProgramConnection connection;
    for (;;) {
        Frame type = Frame::Done;
        QByteArray payload;
        while (!requests.next(type, payload))
            if (requests.broken() || requests.fill(STDIN_FILENO) <= 0)
                return 0;
        Request request;
        if (type != Frame::Request || !decodeRequest(payload, request))
            return 2;
        if (!sendFrame(STDOUT_FILENO, Frame::Started))
            return 0;
        limitData(request.guard.memoryBytes);
        if (const int code = runRequest(request, connection))
            return code;
    }
}

} // namespace ado::detail
