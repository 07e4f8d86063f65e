// Advisory locks on lock files: open, lock, check, and tell contention from
// failure.

#include "text/lockfile.h"

#include "text/oserror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace text {

namespace {

// A file removed or replaced between opening and locking is opened again at
// most this often before the lock counts as failed.
constexpr int kReopenTries = 10;
// A flock interrupted by signals is tried again this often at most; then
// the interruption is the failure.
constexpr int kInterruptedTries = 5;

// flock without waiting, again when a signal interrupted it.
int flockNow(int fd, int operation)
{
    int rc = ::flock(fd, operation | LOCK_NB);
    for (int tries = 1; rc != 0 && errno == EINTR && tries < kInterruptedTries; ++tries)
        rc = ::flock(fd, operation | LOCK_NB);
    return rc;
}

// A lock file is never opened through a symbolic link: one planted in the
// program folder would make the programs create or lock a file anywhere.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC;

// True when path names a symbolic link (an open with O_NOFOLLOW gave ELOOP).
bool isLink(const QByteArray &name)
{
    struct stat st{};
    return ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

int flockOperation(LockFile::Kind kind) { return kind == LockFile::Kind::Exclusive ? LOCK_EX : LOCK_SH; }

// The descriptor and the name are still the same file: nobody removed or
// replaced it in between.
bool sameFile(int fd, const QByteArray &name)
{
    struct stat opened{};
    struct stat named{};
    const int rc = ::lstat(name.constData(), &named);
    return ::fstat(fd, &opened) == 0 && rc == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// 0 for a regular file, else why it cannot serve as a lock file.
int notRegular(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// Our own reasons beside the system's error numbers.
constexpr int kIsLink = -1;        // the lock file is a symbolic link
constexpr int kFolderReadOnly = -2; // missing, and its folder cannot be written

QString failureText(const QString &path, bool opening, int err)
{
    if (err == kFolderReadOnly)
        return QStringLiteral("无法创建文件 \"%1\"：文件夹 \"%2\" 不能写入。")
            .arg(path, QFileInfo(path).absolutePath());
    const QString reason = err == kIsLink ? QStringLiteral("这是一个符号链接，不能用作锁文件") : systemErrorText(err);
    return QStringLiteral("%1 \"%2\"：%3")
        .arg(opening ? QStringLiteral("无法打开文件") : QStringLiteral("无法锁定文件"), path, reason);
}

// The reason of a failed open of a lock file: a link, a missing file in a
// folder that takes no new file (createErr: the creating open's error), or
// the system's error.
int openFailure(const QByteArray &name, int err, int createErr = 0)
{
    if (err == ELOOP && isLink(name))
        return kIsLink;
    struct stat st{};
    if ((createErr == EACCES || createErr == EPERM || createErr == EROFS) && ::lstat(name.constData(), &st) != 0
        && errno == ENOENT)
        return kFolderReadOnly;
    return err;
}

} // namespace

LockFile::~LockFile() { unlock(); }

LockFile::State LockFile::fail(const QString &path, bool opening, int err)
{
    m_error = err < 0 ? (err == kIsLink ? ELOOP : EACCES) : err;
    m_openFailed = opening;
    m_errorText = failureText(path, opening, err);
    return State::Failed;
}

LockFile::State LockFile::lock(const QString &path, Kind kind)
{
    unlock();
    m_error = 0;
    m_errorText.clear();
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | kOpenFlags, 0644);
        const int createErr = fd < 0 ? errno : 0;
        // A shared holder only reads; it may lack the right to write the file.
        if (fd < 0 && kind == Kind::Shared && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | kOpenFlags);
        if (fd < 0)
            return fail(path, true, openFailure(name, errno, createErr));
        if (const int err = notRegular(fd)) {
            ::close(fd);
            return fail(path, true, err);
        }
        if (flockNow(fd, flockOperation(kind)) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return State::Held;
            return fail(path, false, err);
        }
        if (sameFile(fd, name)) {
            m_fd = fd;
            m_path = path;
            return State::Locked;
        }
        // Removed or replaced meanwhile: that lock guards nothing.
        ::close(fd);
    }
    return fail(path, false, EBUSY);
}

LockFile::State LockFile::create(const std::function<QString(int)> &nameFor, int tries)
{
    unlock();
    m_error = 0;
    m_errorText.clear();
    QString path;
    for (int i = 0; i < tries; ++i) {
        path = nameFor(i);
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(path, true, errno);
        }
        if (flockNow(fd, LOCK_EX) != 0) {
            const int err = errno;
            // Contended: a clean-up of another process has it and removes it.
            if (err != EWOULDBLOCK) {
                if (sameFile(fd, name))
                    ::unlink(name.constData());
                ::close(fd);
                return fail(path, false, err);
            }
            ::close(fd);
            continue;
        }
        if (!sameFile(fd, name)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_path = path;
        return State::Locked;
    }
    return fail(path, true, EEXIST);
}

LockFile::State LockFile::takeOver(const QString &path)
{
    unlock();
    m_error = 0;
    m_errorText.clear();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(path, true, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(path, true, EPERM);
    }
    if (flockNow(fd, LOCK_EX) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? State::Held : fail(path, false, err);
    }
    // Another process took the name over and removed it meanwhile.
    if (!sameFile(fd, name)) {
        ::close(fd);
        return State::Held;
    }
    m_fd = fd;
    m_path = path;
    return State::Locked;
}

LockFile::State LockFile::probe(const QString &path, Kind kind, QString *errorText)
{
    const auto failed = [&](bool opening, int err) {
        if (errorText)
            *errorText = failureText(path, opening, err);
        return State::Failed;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | kOpenFlags);
    if (fd < 0)
        return errno == ENOENT ? State::Free : failed(true, openFailure(name, errno));
    State state = State::Free;
    if (const int err = notRegular(fd)) {
        state = failed(true, err);
    } else if (flockNow(fd, flockOperation(kind)) != 0) {
        state = errno == EWOULDBLOCK ? State::Held : failed(false, errno);
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return state;
}

void LockFile::unlock() noexcept
{
    if (m_fd < 0)
        return;
    // Explicitly, so that copies of the descriptor in forked children let go too.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

bool LockFile::remove() noexcept
{
    const bool removed = m_fd >= 0 && ::unlink(QFile::encodeName(m_path).constData()) == 0;
    unlock();
    return removed;
}

} // namespace text
