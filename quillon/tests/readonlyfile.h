#pragma once

// A file made read-only for tests of saves the disk refuses.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

// A file nobody may write, root included (the immutable attribute; for
// other users its permissions).  Undone on destruction.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &file) : m_file(file) { m_done = set(true); }
    ~ReadOnlyFile() { release(); }
    bool done() const { return m_done; }
    void release()
    {
        if (m_done)
            set(false);
        m_done = false;
    }

private:
    bool set(bool readOnly)
    {
        if (::geteuid() != 0)
            return QFile::setPermissions(m_file, readOnly ? QFileDevice::ReadOwner
                                                          : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = readOnly ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QString m_file;
    bool m_done = false;
};

} // namespace testsupport
