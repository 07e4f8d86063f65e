#pragma once

// Putting a restored backup in place so that an interruption can always be
// mended.

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace tools {

// Putting a restored backup in place so that an interruption can always be
// mended.  The backup is unpacked into a staging folder ".Rekka-XXXXXX" in the
// program folder ("new" below it).  Before the first file of the program
// folder changes, a journal in the staging folder lists every file and empty
// folder the swap puts in place; each file then moves in two renames: the
// current version into "old" of the staging folder, the restored one from
// "new" into the program folder.  Which of the two renames a file has had
// shows in the three places, so the journal and the folders together tell
// how far a swap got.  When the swap is done the staging folder is removed.

// A swap that failed and could not be undone either: its journal stays for
// the next start of the main program or the restore program.
class RestoreNotUndone : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Creates an empty staging folder in the program folder and returns its path.
// Throws std::runtime_error when it cannot be created.
QString CreateRestoreStaging(const QString &programDir);
// The folder of a staging folder the backup is unpacked into.
QString RestoreIncomingFolder(const QString &staging);

// True for a file at the top of the program folder that belongs to the
// program itself rather than to its data (executables, libraries, the
// instance lock, staging folders).
bool IsProgramFile(const QString &path);

// Moves everything unpacked into the staging folder into the program folder,
// replacing files of the same names and keeping every other file but the
// journal files ("-journal", "-wal", "-shm") beside a replaced file and the
// plan of an unfinished unit-maintenance save (UnitSavePlanFile), which
// belong to the data replaced, then removes the staging folder.  The program's own files at the top are never
// replaced; their relative names are returned.  When a file cannot be put in
// place, every file already moved is put back, the staging folder removed
// and std::runtime_error raised; when putting back fails too,
// RestoreNotUndone is raised and the staging folder kept.  beforeMove, when
// given, is called with the number of renames done so far before each rename.
QStringList CommitRestore(const QString &staging, const QString &programDir,
                          const std::function<void(int)> &beforeMove = {});

enum class RecoveryResult {
    Nothing,      // no interrupted restore
    Discarded,    // a restore stopped before it changed anything: its unpacked files removed
    Finished,     // an interrupted swap was completed
    RolledBack,   // an interrupted swap could not be completed and was undone
    Failed,       // neither worked; the staging folder is kept for the next start
    Busy,         // another program of the installation is running; nothing touched
    LockFailed,   // a lock file cannot be opened or locked; nothing touched
    Unreadable    // a staging folder or journal cannot be read: a swap may be
                  // pending, so nothing is touched and the data not used
};

// Finishes (or, when that fails, rolls back) a restore interrupted in the
// middle of its swap and removes the staging folders of restores that
// stopped earlier.  Holds the locks of a restore (RestoreLocks) for the time
// it works, so a restore or a backup that is running is never touched; when
// a lock file cannot be opened or locked, nothing is touched.  Called first
// thing by the main program, the backup and the restore program; never
// throws.  When the result is Failed, LockFailed or Unreadable, cause (if
// given) receives why (the file and the reason).  Staging folders and
// journals are read without following links: a link under a staging name
// is left alone, one inside a staging folder makes it Unreadable.
RecoveryResult RecoverInterruptedRestore(const QString &programDir, QString *cause = nullptr) noexcept;
// The same for a caller that holds the locks of a restore itself.
RecoveryResult RecoverWhileLocked(const QString &programDir, QString *cause = nullptr) noexcept;

// True while a restore interrupted in its swap still waits to be finished:
// a staging folder with its journal is in the program folder, or one whose
// state cannot be read (then cause, if given, says which file and why).
bool RestorePending(const QString &programDir, QString *cause = nullptr);

// Removes a staging folder with everything in it, its journal first, never
// following a link; what cannot be removed stays.
void RemoveRestoreStaging(const QString &staging) noexcept;

// The sentence that tells the user what became of an interrupted restore
// (with the cause of a failed one); empty when there is nothing to tell.
QString RecoveryText(RecoveryResult result, const QString &cause = QString());
// Shows RecoveryText through the prompter when there is something to tell.
void TellRecovery(RecoveryResult result, const QString &cause = QString());
// The start of the backup and the restore program: an interrupted restore
// is finished (or undone) and the user told how it ended.
RecoveryResult RecoverAtStart(const QString &programDir);
// False when a program must not start after that recovery: the state of an
// interrupted restore cannot be read, so the data may be half replaced.
bool MayStartAfter(RecoveryResult result);

// The lock that keeps a backup and a restore of one installation apart: a
// restore holds it exclusively from the moment it takes the program folder
// over, a backup holds it shared while it packs, so a backup never packs
// half a restore and a restore never starts under a backup.  Its file lies
// in the program folder.
QString RestoreLockFile(const QString &programDir);

// The plan unit maintenance keeps beside the master list while a save is
// under way; one left there belongs to a save that did not end, which the
// main program finishes at its next start.
QString UnitSavePlanFile(const QString &programDir);

} // namespace tools
