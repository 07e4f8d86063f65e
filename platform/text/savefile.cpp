// Files written whole: temporary file, checked writes, sync, rename, folder
// sync.

#include "text/savefile.h"

#include "text/oserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace text {

namespace {

// Bytes gathered before they are written out.
constexpr qsizetype kChunk = 1 << 20;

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

// Creates an empty temporary file next to target, keeping its suffix:
// "/d/zorazud.ini" gives "/d/.zorazud.Xk3f9a.ini".  Returns the open
// descriptor (-1 with errno set on failure).
int createSibling(const QString &target, QString *tempPath, QString suffix = QString())
{
    const QFileInfo info(target);
    if (suffix.isEmpty())
        suffix = info.suffix();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString tag;
        for (int i = 0; i < 6; ++i)
            tag += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
        QString name = u'.' + (suffix.isEmpty() ? info.fileName() : info.completeBaseName()) + u'.' + tag;
        if (!suffix.isEmpty())
            name += u'.' + suffix;
        *tempPath = info.absolutePath() + u'/' + name;
        const int fd = ::open(native(*tempPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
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
// rename the old file is untouched.
int installSynced(int fd, const QString &tempPath, const QString &target, bool *renamed)
{
    *renamed = false;
    if (!keepMode(fd, target) || ::fdatasync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (const int err = closeChecked(fd))
        return err;
    if (::rename(native(tempPath).constData(), native(target).constData()) != 0)
        return errno;
    *renamed = true;
    return syncFolder(QFileInfo(target).absolutePath()) ? 0 : errno;
}

} // namespace

QString writeFailureText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法写入文件“%1”：%2").arg(QDir::toNativeSeparators(fileName), reason);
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
    m_target = resolveTarget(m_fileName);
    m_fd = createSibling(m_target, &m_tempPath);
    if (m_fd < 0) {
        m_tempPath.clear();
        fail(errno);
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
    setErrorString(writeFailureText(m_fileName, m_reason));
    discard();
}

bool writeFileWhole(const QString &fileName, const QByteArray &bytes, QString *error)
{
    SaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

// ---------------------------------------------------------------------------
// SaveFilePath

SaveFilePath::SaveFilePath(const QString &fileName, const QString &suffix)
    : m_fileName(fileName), m_target(resolveTarget(fileName))
{
    const int fd = createSibling(m_target, &m_tempPath, suffix);
    if (fd < 0) {
        m_tempPath.clear();
        fail(errno);
        return;
    }
    ::close(fd);
}

SaveFilePath::~SaveFilePath()
{
    cancel();
}

void SaveFilePath::cancel()
{
    if (!m_tempPath.isEmpty())
        ::unlink(native(m_tempPath).constData());
    m_tempPath.clear();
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
    const int err = installSynced(fd, m_tempPath, m_target, &renamed);
    if (renamed)
        m_tempPath.clear();
    if (err) {
        fail(err);
        return false;
    }
    return true;
}

void SaveFilePath::fail(int err, const QString &reason)
{
    m_errno = err;
    m_error = writeFailureText(m_fileName, reason.isEmpty() ? systemErrorText(err) : reason);
    cancel();
}

} // namespace text
