// Tests of the single-instance lock within one process and across processes.

#include "ui/instancelock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using ui::InstanceLock;

TEST(InstanceLock, SecondHolderRefusedUntilTheFirstLetsGo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(InstanceLock::defaultFileName());
    EXPECT_FALSE(InstanceLock::isHeld(path));
    EXPECT_FALSE(QFile::exists(path)) << "the probe must not create the file";

    {
        InstanceLock first(path);
        ASSERT_TRUE(first.tryLock()) << first.errorString().toStdString();
        EXPECT_TRUE(InstanceLock::isHeld(path));

        // A second open file description is a separate holder, even in this process.
        InstanceLock second(path);
        EXPECT_FALSE(second.tryLock());
        EXPECT_FALSE(second.isLocked());

        first.unlock();
        EXPECT_FALSE(InstanceLock::isHeld(path));
        EXPECT_TRUE(second.tryLock());
        EXPECT_TRUE(InstanceLock::isHeld(path));
    } // destructor releases
    EXPECT_FALSE(InstanceLock::isHeld(path));
}

// Shared holders exclude an exclusive one and are told apart from it.
TEST(InstanceLock, SharedHoldersExcludeAnExclusiveOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.lock"));
    InstanceLock a(path);
    InstanceLock b(path);
    ASSERT_TRUE(a.tryLockShared()) << a.errorString().toStdString();
    ASSERT_TRUE(b.tryLockShared());
    EXPECT_TRUE(InstanceLock::isHeld(path));
    EXPECT_FALSE(InstanceLock::isHeldExclusively(path));

    InstanceLock writer(path);
    EXPECT_FALSE(writer.tryLock());
    EXPECT_TRUE(writer.refusedByHolder());
    a.unlock();
    b.unlock();
    ASSERT_TRUE(writer.tryLock());
    EXPECT_TRUE(InstanceLock::isHeldExclusively(path));
    EXPECT_FALSE(a.tryLockShared());
    EXPECT_TRUE(a.refusedByHolder());

    // A file that cannot be opened is no holder.
    InstanceLock nowhere(dir.filePath(QStringLiteral("missing/x.lock")));
    EXPECT_FALSE(nowhere.tryLockShared());
    EXPECT_FALSE(nowhere.refusedByHolder());
}

TEST(InstanceLock, HeldByAnotherProcessAndReleasedWhenItDies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(InstanceLock::defaultFileName());
    const QByteArray native = QFile::encodeName(path);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child.
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT, 0644);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    EXPECT_TRUE(InstanceLock::isHeld(path));
    InstanceLock mine(path);
    EXPECT_FALSE(mine.tryLock());

    // A crash: the kernel drops the lock with the process.
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(InstanceLock::isHeld(path));
    EXPECT_TRUE(mine.tryLock());
}
