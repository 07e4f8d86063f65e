// Files written whole: temporary file, checked writes, sync, rename, folder
// sync.

#include "text/savefile.h"

#include "text/lockfile.h"
#include "text/oserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>

namespace text {

namespace {

// Bytes gathered before they are written out.
constexpr qsizetype kChunk = 1 << 20;

// Temporary files: ".~save-<pid>-<6 letters>", then "." and the target's
// suffix while the name stays within the system's limit.  Anything after
// the letters is allowed, for the working files a library makes beside the
// name it was given.
const QString kTempPrefix = QStringLiteral(".~save-");
constexpr int kNameMax = NAME_MAX;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The file that is replaced: the target of a symbolic link, else the path.
QString resolveTarget(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.symLinkTarget() : canonical;
    }
    return info.absoluteFilePath();
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Why the target may not be replaced, or empty: a write-protected file is
// refused even where the folder would let it be replaced (and for root,
// whom the permissions do not stop).
QString refusal(const QString &target)
{
    struct stat st {};
    if (::stat(native(target).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    if (!(st.st_mode & 0222) || (::access(native(target).constData(), W_OK) != 0 && errno == EACCES))
        return QStringLiteral("文件是只读的");
    return QString();
}

// The reason for a temporary file that could not be made: a folder that
// takes no new file is named, since the file itself may be writable.
QString creationReason(int err, const QString &target)
{
    if (err == EACCES || err == EPERM)
        return QStringLiteral("文件夹“%1”不能写入（%2）")
            .arg(QDir::toNativeSeparators(folderOf(target)), systemErrorText(err));
    return systemErrorText(err);
}

QString temporaryName(const QString &suffix)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = kTempPrefix + QString::number(::getpid()) + u'-';
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    // A suffix too long for the limit is left off rather than failing.
    if (!suffix.isEmpty() && native(name).size() + 1 + native(suffix).size() <= kNameMax)
        name += u'.' + suffix;
    return name;
}

// Creates an empty temporary file next to target, keeping its suffix, with
// the mode the target will have, and locks it.  Returns the open descriptor;
// -1 with errno and *reason set on failure.
int createSibling(const QString &target, QString *tempPath, QString *reason, QString suffix = QString())
{
    if (suffix.isEmpty())
        suffix = QFileInfo(target).suffix();
    struct stat old {};
    const bool replacing = ::stat(native(target).constData(), &old) == 0;
    const mode_t mode = replacing ? (old.st_mode & 07777) : 0666;
    const QString folder = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = folder + u'/' + temporaryName(suffix);
        const int fd = ::open(native(*tempPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            const int err = errno;
            *reason = creationReason(err, target);
            errno = err;
            return -1;
        }
        // The umask may have taken bits the old file has.
        if (replacing && ::fchmod(fd, mode) != 0) {
            const int err = errno;
            ::unlink(native(*tempPath).constData());
            ::close(fd);
            *reason = systemErrorText(err);
            errno = err;
            return -1;
        }
        // Marks the file as in use for removeDeadSaveFileTemporaries(); a
        // system that cannot lock leaves the process id in the name to tell.
        ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
    *reason = systemErrorText(EEXIST);
    errno = EEXIST;
    return -1;
}

// Gives the file the mode of the file it replaces, when there is one.
bool keepMode(int fd, const QString &target)
{
    struct stat old {};
    if (::stat(native(target).constData(), &old) != 0)
        return true;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

int closeChecked(int fd)
{
    // Linux releases the descriptor even when close reports an error, so
    // EINTR is not retried.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// Syncs the file, renames it over target and syncs the folder; the error
// number of the step that failed, 0 when done.  After a failure before the
// rename the old file is untouched.  A file a library wrote by name may be
// one of its own, so its mode is set again first.
int installSynced(int fd, const QString &tempPath, const QString &target, bool *renamed, bool setMode = false)
{
    *renamed = false;
    if ((setMode && !keepMode(fd, target)) || ::fdatasync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (const int err = closeChecked(fd))
        return err;
    if (::rename(native(tempPath).constData(), native(target).constData()) != 0)
        return errno;
    *renamed = true;
    return syncFolder(folderOf(target)) ? 0 : errno;
}

// Whether the process that made a temporary file may still be running: a
// process of that id exists (of any user), or it is this process.
bool writerMayLive(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (pid == ::getpid())
        return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

QString writeFailureText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法写入文件“%1”：%2").arg(QDir::toNativeSeparators(fileName), reason);
}

QString refusalText(const QString &fileName)
{
    const QString refused = refusal(resolveTarget(fileName));
    return refused.isEmpty() ? QString() : writeFailureText(fileName, refused);
}

QString savedWithWarningText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("文件“%1”已保存，但所在文件夹没能同步到磁盘（%2），突然断电时这次保存可能丢失。")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

bool syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
}

// ---------------------------------------------------------------------------
// SaveFile

SaveFile::SaveFile(const QString &fileName) : m_fileName(fileName) {}

SaveFile::~SaveFile()
{
    discard();
}

bool SaveFile::open(OpenMode mode)
{
    if (isOpen() || (mode & ~(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        || !(mode & QIODevice::WriteOnly)) {
        m_errno = EINVAL;
        m_reason = systemErrorText(EINVAL);
        setErrorString(writeFailureText(m_fileName, m_reason));
        return false;
    }
    m_errno = 0;
    m_reason.clear();
    m_buffer.clear();
    m_installed = false;
    m_target = resolveTarget(m_fileName);
    if (const QString refused = refusal(m_target); !refused.isEmpty()) {
        fail(EACCES, refused);
        return false;
    }
    QString reason;
    m_fd = createSibling(m_target, &m_tempPath, &reason);
    if (m_fd < 0) {
        m_tempPath.clear();
        fail(errno, reason);
        return false;
    }
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

qint64 SaveFile::readData(char *, qint64)
{
    return -1;
}

qint64 SaveFile::writeData(const char *data, qint64 size)
{
    if (m_fd < 0)
        return -1;
    m_buffer.append(data, size);
    if (m_buffer.size() >= kChunk && !flushBuffer())
        return -1;
    return size;
}

bool SaveFile::flushBuffer()
{
    const char *p = m_buffer.constData();
    qsizetype left = m_buffer.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        left -= n;
    }
    m_buffer.clear();
    return true;
}

bool SaveFile::commit()
{
    if (m_fd < 0) {
        if (!m_errno && m_reason.isEmpty())
            fail(EBADF);
        QIODevice::close();
        return false;
    }
    if (!flushBuffer()) {
        QIODevice::close();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    bool renamed = false;
    const int err = installSynced(fd, m_tempPath, m_target, &renamed);
    m_installed = renamed;
    if (!renamed)
        ::unlink(native(m_tempPath).constData());
    m_tempPath.clear();
    QIODevice::close();
    if (err) {
        fail(err);
        return false;
    }
    return true;
}

void SaveFile::cancelWriting()
{
    discard();
    QIODevice::close();
}

void SaveFile::discard()
{
    m_buffer.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(native(m_tempPath).constData());
        m_tempPath.clear();
    }
}

void SaveFile::fail(int err, const QString &reason)
{
    m_errno = err;
    m_reason = reason.isEmpty() ? systemErrorText(err) : reason;
    setErrorString(m_installed ? savedWithWarningText(m_fileName, m_reason) : writeFailureText(m_fileName, m_reason));
    discard();
}

bool writeFileWhole(const QString &fileName, const QByteArray &bytes, QString *error)
{
    SaveFile file(fileName);
    const bool committed = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (error)
        *error = committed ? QString() : file.errorString();
    return committed || file.installed();
}

// ---------------------------------------------------------------------------
// SaveFilePath

SaveFilePath::SaveFilePath(const QString &fileName, const QString &suffix)
    : m_fileName(fileName), m_target(resolveTarget(fileName))
{
    if (const QString refused = refusal(m_target); !refused.isEmpty()) {
        fail(EACCES, refused);
        return;
    }
    QString reason;
    m_lockFd = createSibling(m_target, &m_tempPath, &reason, suffix);
    if (m_lockFd < 0) {
        m_tempPath.clear();
        fail(errno, reason);
    }
}

SaveFilePath::~SaveFilePath()
{
    cancel();
}

void SaveFilePath::release()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

void SaveFilePath::cancel()
{
    if (!m_tempPath.isEmpty())
        ::unlink(native(m_tempPath).constData());
    m_tempPath.clear();
    release();
}

bool SaveFilePath::install()
{
    if (m_tempPath.isEmpty()) {
        if (m_error.isEmpty())
            fail(EBADF);
        return false;
    }
    // The library may have replaced the file by one of its own: reopen it.
    const int fd = ::open(native(m_tempPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    bool renamed = false;
    const int err = installSynced(fd, m_tempPath, m_target, &renamed, true);
    m_installed = renamed;
    if (renamed) {
        m_tempPath.clear();
        release();
    }
    if (err) {
        fail(err);
        return false;
    }
    return true;
}

void SaveFilePath::fail(int err, const QString &reason)
{
    m_errno = err;
    const QString why = reason.isEmpty() ? systemErrorText(err) : reason;
    m_error = m_installed ? savedWithWarningText(m_fileName, why) : writeFailureText(m_fileName, why);
    cancel();
}

// ---------------------------------------------------------------------------
// Temporary files of writers that were killed

bool isSaveFileTemporary(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^\\.~save-[1-9][0-9]{0,9}-[A-Za-z0-9]{6}(\\..*)?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    return form.match(name).hasMatch();
}

int removeDeadSaveFileTemporaries(const QString &folder, int depth) noexcept
{
    int removed = 0;
    try {
        const QDir dir(folder);
        for (const QString &name :
             dir.entryList({kTempPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
            if (!isSaveFileTemporary(name))
                continue;
            const qsizetype dash = name.indexOf(u'-', kTempPrefix.size());
            if (writerMayLive(QStringView(name).mid(kTempPrefix.size(), dash - kTempPrefix.size()).toLongLong()))
                continue;
            // A file its writer (of another process space) still locks stays,
            // and so does anything not a regular file of this user.
            LockFile lock;
            if (lock.takeOver(dir.filePath(name)) == LockFile::State::Locked && lock.remove())
                ++removed;
        }
        if (depth > 0)
            for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
                removed += removeDeadSaveFileTemporaries(dir.filePath(sub), depth - 1);
    } catch (...) {
        // Left for the next start.
    }
    return removed;
}

// ---------------------------------------------------------------------------
// The private temporary folder

namespace {

// Whether path is a real folder of this user that nobody else may enter
// (lstat: a link is not followed); *why says what is wrong.
bool isPrivateFolder(const QString &path, QString *why)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        *why = systemErrorText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        *why = QStringLiteral("不是文件夹");
    else if (st.st_uid != ::geteuid())
        *why = QStringLiteral("属于别的用户");
    else if (st.st_mode & 077)
        *why = QStringLiteral("别的用户也能访问");
    else
        return true;
    return false;
}

// The folder the private folder goes in: the runtime folder when it is the
// user's own, else the cache folder (made when missing).
QString privateBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString why;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, &why))
        return QDir::cleanPath(runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        QDir().mkpath(cache);
    return QDir::cleanPath(cache);
}

} // namespace

QString privateTempFolder(QString *error)
{
    const QString base = privateBase();
    const QString folder = base + QStringLiteral("/Quillon");
    QString why;
    if (base.isEmpty()) {
        why = QStringLiteral("找不到用户的缓存文件夹");
    } else if (::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST) {
        why = systemErrorText(errno);
    } else if (isPrivateFolder(folder, &why)) {
        return folder;
    }
    if (error)
        *error = QStringLiteral("无法使用临时文件夹“%1”：%2").arg(QDir::toNativeSeparators(folder), why);
    return QString();
}

} // namespace text
