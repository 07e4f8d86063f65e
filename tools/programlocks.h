#pragma once

// The locks that keep the main program, a restore and a backup of one
// installation apart.

#include "ui/instancelock.h"

#include <QString>

#include <functional>

namespace tools {

// What keeps a restore (or the recovery of an interrupted one) from
// starting.
enum class RestoreBlock {
    None,         // free: the locks are held (take) or could be taken (probe)
    MainProgram,  // the main program runs
    Restore,      // another restore runs
    Backup,       // a backup packs the program folder
    Failure       // a lock file cannot be opened or locked: errorText() says which and why
};

// The locks a restore holds for its whole run, and the recovery of an
// interrupted one while it works: the main program's instance lock (so the
// main program cannot start on half the data) and the restore lock (so no
// backup packs the program folder meanwhile), both exclusively.  A lock
// file that cannot be opened or locked blocks like a holder: nothing goes
// on unlocked.
class RestoreLocks
{
public:
    explicit RestoreLocks(const QString &programDir);

    // Whether take() would succeed now, without taking anything; for the
    // refusal before the file dialog.
    RestoreBlock probe();
    // Takes both locks without waiting; on anything but None neither is held.
    RestoreBlock take();
    void unlock();
    // The file and the reason of the last Failure.
    QString errorText() const { return m_error; }

private:
    // Who holds the restore lock: a restore holds it exclusively, a backup
    // shared.
    RestoreBlock restoreHolder();

    QString m_mainFile;
    QString m_restoreFile;
    ui::InstanceLock m_main;
    ui::InstanceLock m_restore;
    QString m_error;
};

// The main program's start: takes its instance lock for the whole run.
// False after telling the user why not: another main program or a restore
// runs ("程序已经在运行。"), or the lock file cannot be opened or locked
// (its name and the reason).  beforeMessage, when given, runs before a
// message is shown.
bool LockMainProgram(ui::InstanceLock &lock, const std::function<void()> &beforeMessage = {});

} // namespace tools
