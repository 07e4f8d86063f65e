// The locks of the main program, the restore and the backup of one
// installation.

#include "tools/programlocks.h"

#include "tools/restoreswap.h"
#include "ui/prompter.h"

#include <QDir>

namespace tools {

using text::LockFile;

RestoreLocks::RestoreLocks(const QString &programDir)
    : m_mainFile(QDir(programDir).filePath(ui::InstanceLock::defaultFileName()))
    , m_restoreFile(RestoreLockFile(programDir))
    , m_main(m_mainFile)
    , m_restore(m_restoreFile)
{
}

RestoreBlock RestoreLocks::restoreHolder()
{
    switch (LockFile::probe(m_restoreFile, LockFile::Kind::Shared, &m_error)) {
    case LockFile::State::Held:
        return RestoreBlock::Restore;
    case LockFile::State::Failed:
        return RestoreBlock::Failure;
    case LockFile::State::Free:
    case LockFile::State::Locked:
        break;
    }
    return RestoreBlock::Backup;
}

RestoreBlock RestoreLocks::probe()
{
    m_error.clear();
    // The restore lock first: a running restore holds the main program's
    // lock too.
    switch (LockFile::probe(m_restoreFile, LockFile::Kind::Exclusive, &m_error)) {
    case LockFile::State::Held:
        return restoreHolder();
    case LockFile::State::Failed:
        return RestoreBlock::Failure;
    case LockFile::State::Free:
    case LockFile::State::Locked:
        break;
    }
    switch (LockFile::probe(m_mainFile, LockFile::Kind::Exclusive, &m_error)) {
    case LockFile::State::Held:
        return RestoreBlock::MainProgram;
    case LockFile::State::Failed:
        return RestoreBlock::Failure;
    case LockFile::State::Free:
    case LockFile::State::Locked:
        break;
    }
    return RestoreBlock::None;
}

RestoreBlock RestoreLocks::take()
{
    m_error.clear();
    if (!m_main.tryLock()) {
        if (!m_main.refusedByHolder()) {
            m_error = m_main.errorString();
            return RestoreBlock::Failure;
        }
        // A restore holds the main program's lock as well.
        return LockFile::probe(m_restoreFile, LockFile::Kind::Shared) == LockFile::State::Held
                   ? RestoreBlock::Restore
                   : RestoreBlock::MainProgram;
    }
    if (!m_restore.tryLock()) {
        m_main.unlock();
        if (!m_restore.refusedByHolder()) {
            m_error = m_restore.errorString();
            return RestoreBlock::Failure;
        }
        return restoreHolder();
    }
    return RestoreBlock::None;
}

void RestoreLocks::unlock()
{
    m_restore.unlock();
    m_main.unlock();
}

bool LockMainProgram(ui::InstanceLock &lock, const std::function<void()> &beforeMessage)
{
    if (lock.tryLock())
        return true;
    if (beforeMessage)
        beforeMessage();
    if (lock.refusedByHolder())
        ui::prompter().message(QStringLiteral("程序已经在运行。"), QStringLiteral("信息"), ui::Icon::Information);
    else
        ui::prompter().message(lock.errorString(), QStringLiteral("信息"), ui::Icon::Critical);
    return false;
}

} // namespace tools
