#pragma once

// Advisory locks (flock) on lock files: opening, locking and checking them in
// one place, failing closed.

#include <QString>

#include <functional>

namespace text {

// An advisory lock (flock) on a lock file, held until unlock(), remove() or
// destruction.  The kernel drops it with the process, so a crash never
// leaves a stale lock.  Every attempt tells three outcomes apart: taken,
// refused because another holder has it, and failed (the file cannot be
// opened or the system refuses to lock it, e.g. ENOLCK on network storage).
// A failure is never taken for a free lock: callers stop and show
// errorText(), which names the file and the reason.  A lock file is never
// opened through a symbolic link (a link is a failure naming the file), and
// a flock that signals keep interrupting fails after a few tries.
class LockFile
{
public:
    enum class Kind { Exclusive, Shared };
    enum class State { Free, Locked, Held, Failed };

    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // Opens path, making it (mode 0644) when missing, and takes the lock
    // without waiting.  A missing file in a folder that cannot be written
    // fails saying so.  A shared lock opens a file this user may not write
    // for reading.  After locking, path must still name the locked file (a
    // file removed or replaced meanwhile is opened again, a few times at
    // most).  Locked, Held or Failed.
    State lock(const QString &path, Kind kind);

    // Makes a new lock file under the first free name of nameFor(0),
    // nameFor(1), ... (at most `tries`): created exclusively, not through a
    // link, mode 0600, and locked exclusively.  A name that exists, or that
    // a clean-up of another process took before the lock, is passed over.
    // Locked or Failed.
    State create(const std::function<QString(int)> &nameFor, int tries);

    // Takes an existing lock file of this user over so that it may be
    // removed: opened without following a link, locked exclusively and
    // checked to be still the file of that name.  Held while another holder
    // has it (or took it meanwhile); Failed when it is missing (error()
    // ENOENT), not a regular file of this user, or cannot be locked.
    State takeOver(const QString &path);

    // Whether a lock of the given kind would be refused now: Free (also for
    // a missing file, which the probe never makes), Held, or Failed (the
    // file cannot be opened, is not a regular file, or cannot be locked).
    // A failure's text goes to *errorText.
    static State probe(const QString &path, Kind kind, QString *errorText = nullptr);

    // Lets go of the lock; the file stays.
    void unlock() noexcept;
    // Removes the file's name and then lets go of the lock, so nobody finds
    // the name unlocked.  False when the name could not be removed.
    bool remove() noexcept;

    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // The system's error number of the last failure; 0 after a refusal by
    // another holder.
    int error() const { return m_error; }
    // True when the last failure was in opening or making the file rather
    // than in locking it.
    bool openFailed() const { return m_openFailed; }
    // The last failure for the user: "无法打开文件 "…"：<reason>" or
    // "无法锁定文件 "…"：<reason>"; empty after success or a refusal.
    QString errorText() const { return m_errorText; }

private:
    State fail(const QString &path, bool opening, int err);

    QString m_path;
    QString m_errorText;
    int m_fd = -1;
    int m_error = 0;
    bool m_openFailed = false;
};

} // namespace text
