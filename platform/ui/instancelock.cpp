// The single-instance lock of the main program: an exclusive flock on a lock
// file.

#include "ui/instancelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ui {

InstanceLock::InstanceLock(const QString &lockFilePath)
    : m_path(lockFilePath)
{
}

InstanceLock::~InstanceLock()
{
    unlock();
}

bool InstanceLock::tryLock()
{
    return take(LOCK_EX);
}

bool InstanceLock::tryLockShared()
{
    return take(LOCK_SH);
}

bool InstanceLock::take(int operation)
{
    if (m_fd >= 0)
        return true;
    m_error.clear();
    m_refusedByHolder = false;
    const QByteArray native = QFile::encodeName(m_path);
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A shared holder only reads; it may lack the right to write the file.
    if (fd < 0 && operation == LOCK_SH)
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_refusedByHolder = errno == EWOULDBLOCK;
        m_error = m_refusedByHolder ? QStringLiteral("already locked") : QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

namespace {

// Whether a lock of the given kind on the file would be refused now; the
// probe takes it and lets go at once.  A missing file is not held.
bool probeRefused(const QString &lockFilePath, int operation)
{
    const QByteArray native = QFile::encodeName(lockFilePath);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    if (rc == 0)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

} // namespace

bool InstanceLock::isHeld(const QString &lockFilePath)
{
    return probeRefused(lockFilePath, LOCK_EX);
}

bool InstanceLock::isHeldExclusively(const QString &lockFilePath)
{
    return probeRefused(lockFilePath, LOCK_SH);
}

} // namespace ui
