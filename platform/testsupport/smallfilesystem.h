#pragma once

// A small file system of its own (tmpfs) for tests of a full disk: mounted
// on a folder, filled to an exact amount of free space, unmounted when the
// object goes (also when the test failed).  Mounting needs root; without it
// mounted() is false and why() says so, for the test to skip.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

class SmallFileSystem
{
public:
    // size as mount takes it: "1m", "16m".
    SmallFileSystem(const QString &path, const char *size) : m_path(path)
    {
        QDir().mkpath(path);
        if (::geteuid() != 0) {
            m_why = "needs root to mount a small file system";
            return;
        }
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) != 0)
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    QString path() const { return m_path; }

    // The bytes an unprivileged writer may still take.
    qint64 freeBytes() const
    {
        struct statvfs s {};
        if (::statvfs(QFile::encodeName(m_path).constData(), &s) != 0)
            return -1;
        return qint64(s.f_bavail) * qint64(s.f_bsize);
    }

    // Writes a filler file that leaves exactly `bytes` free (a multiple of
    // the block size, 4 kB on a tmpfs); false when that cannot be reached.
    bool leaveFree(qint64 bytes)
    {
        releaseSpace();
        const qint64 fill = freeBytes() - bytes;
        if (fill < 0)
            return false;
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(1 << 20, '\0');
        for (qint64 left = fill; left > 0;) {
            const qint64 n = std::min<qint64>(left, block.size());
            if (filler.write(block.constData(), n) != n)
                return false;
            left -= n;
        }
        filler.close();
        return freeBytes() == bytes;
    }

    // Removes the filler: the space is there again.
    void releaseSpace() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_path + QStringLiteral("/.filler"); }

    QString m_path;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace testsupport
