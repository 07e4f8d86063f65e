// The single-instance lock of the main program: an exclusive flock on a lock
// file.

#include "ui/instancelock.h"

namespace ui {

using text::LockFile;

InstanceLock::InstanceLock(const QString &lockFilePath)
    : m_path(lockFilePath)
{
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryLock()
{
    return take(LockFile::Kind::Exclusive);
}

bool InstanceLock::tryLockShared()
{
    return take(LockFile::Kind::Shared);
}

bool InstanceLock::take(LockFile::Kind kind)
{
    // An existing lock is kept as it is, so tryLock after a successful tryLockShared returns true
    // while the lock is still shared.
    if (m_lock.isLocked())
        return true;
    const LockFile::State state = m_lock.lock(m_path, kind);
    // Cleared on success and on failures other than refusal, so it describes only the latest
    // attempt.
    m_refusedByHolder = state == LockFile::State::Held;
    return state == LockFile::State::Locked;
}

void InstanceLock::unlock()
{
    m_lock.unlock();
}

bool InstanceLock::isHeld(const QString &lockFilePath)
{
    // Probing for an exclusive lock is refused by any holder, shared or exclusive.
    return LockFile::probe(lockFilePath, LockFile::Kind::Exclusive) == LockFile::State::Held;
}

bool InstanceLock::isHeldExclusively(const QString &lockFilePath)
{
    // Probing for a shared lock is refused only by an exclusive holder.
    return LockFile::probe(lockFilePath, LockFile::Kind::Shared) == LockFile::State::Held;
}

} // namespace ui
