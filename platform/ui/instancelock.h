#pragma once

// The main program's single-instance lock on a file in the program directory.

#include "text/lockfile.h"

#include <QString>

namespace ui {

// The main program's single-instance lock: an exclusive advisory lock
// (flock) on a lock file in the program directory, held for the whole run.
// A second holder, in this process or another, is refused; the kernel drops
// the lock when the holder's file is closed or the process dies, so a crash
// never leaves a stale lock behind.  The restore program only probes it.
// The same lock taken shared lets several holders share a file while no
// exclusive holder may have it.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &lockFilePath);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Creates the file when missing and takes the lock without waiting.
    // False when another holder has it or the file cannot be opened or
    // locked.
    bool tryLock();
    // Takes the lock shared without waiting: other shared holders are
    // allowed, an exclusive one is not.  A file that cannot be written is
    // opened for reading.  False when an exclusive holder has it or the
    // file cannot be opened or locked.
    bool tryLockShared();
    // True when the last tryLock or tryLockShared was refused because
    // another holder has the lock (not because the file cannot be opened or
    // locked: then errorString() says why, and nothing may go on as if the
    // lock were held).
    bool refusedByHolder() const { return m_refusedByHolder; }
    void unlock();
    bool isLocked() const { return m_lock.isLocked(); }
    QString filePath() const { return m_path; }
    // Why the last attempt failed, naming the file and the reason in the
    // user's language; empty after a refusal by another holder.
    QString errorString() const { return m_lock.errorText(); }

    // Whether a lock of the given kind would be refused now (a missing file
    // is free; the probe never creates it), or Failed with the reason in
    // *errorText.
    static text::LockFile::State probe(const QString &lockFilePath, text::LockFile::Kind kind,
                                       QString *errorText = nullptr)
    {
        return text::LockFile::probe(lockFilePath, kind, errorText);
    }
    // True while some holder has the lock on the file.  A missing file is
    // not held; the probe never creates it.
    static bool isHeld(const QString &lockFilePath);
    // True while some holder has the lock exclusively; shared holders do
    // not count.
    static bool isHeldExclusively(const QString &lockFilePath);

    // The lock file's name in the program directory.
    static QString defaultFileName() { return QStringLiteral("Quillon.lock"); }

private:
    bool take(text::LockFile::Kind kind);

    QString m_path;
    text::LockFile m_lock;
    bool m_refusedByHolder = false;
};

} // namespace ui
