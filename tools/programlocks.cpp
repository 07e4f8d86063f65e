// The locks of the main program, the restore and the backup of one
// installation.

#include "tools/programlocks.h"

#include "tools/restoreswap.h"
#include "ui/prompter.h"

#include <QDir>

#include <optional>

namespace tools {

using text::LockFile;

RestoreLocks::RestoreLocks(const QString &programDir)
    : m_mainFile(QDir(programDir).filePath(ui::InstanceLock::defaultFileName()))
    , m_restoreFile(RestoreLockFile(programDir))
    , m_main(m_mainFile)
    , m_restore(m_restoreFile)
{
}

namespace {

// What a probe of one lock file says of a restore: held (by whom the caller
// tells), failed, or nothing in the way (nullopt).
std::optional<RestoreBlock> blockOf(LockFile::State state, RestoreBlock held)
{
    switch (state) {
    case LockFile::State::Held:
        return held;
    case LockFile::State::Failed:
        return RestoreBlock::Failure;
    case LockFile::State::Free:
    case LockFile::State::Locked:
        break;
    }
    return std::nullopt;
}

} // namespace

RestoreBlock RestoreLocks::restoreHolder()
{
    return blockOf(LockFile::probe(m_restoreFile, LockFile::Kind::Shared, &m_error), RestoreBlock::Restore)
        .value_or(RestoreBlock::Backup);
}

RestoreBlock RestoreLocks::probe()
{
    m_error.clear();
    // The restore lock first: a running restore holds the main program's
    // lock too.
    if (const auto block = blockOf(LockFile::probe(m_restoreFile, LockFile::Kind::Exclusive, &m_error),
                                   RestoreBlock::Restore))
        return *block == RestoreBlock::Restore ? restoreHolder() : *block;
    return blockOf(LockFile::probe(m_mainFile, LockFile::Kind::Exclusive, &m_error), RestoreBlock::MainProgram)
        .value_or(RestoreBlock::None);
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
