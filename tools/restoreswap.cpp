// Puts a restored backup in place through a staging folder, so that an
// interruption can always be mended.

#include "tools/restoreswap.h"

#include "tools/backupform.h"
#include "tools/programlocks.h"
#include "text/oserror.h"
#include "text/savefile.h"
#include "ui/instancelock.h"
#include "ui/prompter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <stdexcept>

namespace tools {

namespace {

const QString kStagingPrefix = QStringLiteral(".Rekka-");
const QString kRestoreLock = QStringLiteral("Rekka.lock");
const QString kJournal = QStringLiteral("journal");
const QByteArray kJournalHeader = "Rekka restore journal 1";

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

// What a swap puts in place, relative to the program folder: files, and
// folders that are empty in the backup; what it takes away: the journal
// files of the installation's databases that it replaces; and the folders
// it makes, parents first, which an undone swap removes again.
struct Plan
{
    QStringList files;
    QStringList folders;
    QStringList removals;
    QStringList made;
};

// Files a database engine keeps beside a database; a journal left there by a
// killed program would be rolled into the restored database at its next use.
const QStringList kCompanionSuffixes = {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};

// Written by unit maintenance beside the master list while a save is under
// way (quillon/unitsave.cpp).
const QString kUnitSavePlan = QStringLiteral("unitdata.plan");

bool present(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

void collect(const QString &incoming, const QString &programDir, const QString &relative, Plan &plan,
             QStringList &kept)
{
    const QFileInfoList items = QDir(incoming + u'/' + relative)
                                    .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                   QDir::Name);
    if (items.isEmpty() && !relative.isEmpty())
        plan.folders << relative;
    for (const QFileInfo &item : items) {
        const QString rel = relative.isEmpty() ? item.fileName() : relative + u'/' + item.fileName();
        if (rel.contains(u'\n') || rel.contains(u'\r'))
            fail(QStringLiteral("无法恢复文件 \"%1\"：文件名含有换行符。").arg(rel));
        const QString dest = programDir + u'/' + rel;
        const QFileInfo existing(dest);
        if (relative.isEmpty() && IsProgramFile(dest)) {
            kept << rel;
            continue;
        }
        if (item.isDir() && !item.isSymLink()) {
            if (present(dest) && !existing.isDir())
                fail(QStringLiteral("无法创建文件夹 \"%1\"：已有同名文件。").arg(dest));
            if (!present(dest))
                plan.made << rel;
            collect(incoming, programDir, rel, plan, kept);
            continue;
        }
        if (existing.isDir() && !existing.isSymLink())
            fail(QStringLiteral("无法写入文件 \"%1\"：已有同名文件夹。").arg(dest));
        plan.files << rel;
    }
}

// The companions beside the files the swap replaces that the backup does not
// bring itself, and the plan of a unit-maintenance save that did not end:
// it belongs to the data replaced, and finished at the main program's next
// start it would change the restored data.
void planRemovals(const QString &programDir, Plan &plan)
{
    const QSet<QString> restored(plan.files.cbegin(), plan.files.cend());
    if (!restored.contains(kUnitSavePlan) && QFileInfo(programDir + u'/' + kUnitSavePlan).isFile())
        plan.removals << kUnitSavePlan;
    for (const QString &f : plan.files)
        for (const QString &suffix : kCompanionSuffixes) {
            const QString companion = f + suffix;
            const QString dest = programDir + u'/' + companion;
            if (!restored.contains(companion) && present(dest) && !(QFileInfo(dest).isDir() && !QFileInfo(dest).isSymLink()))
                plan.removals << companion;
        }
}

void writeJournal(const QString &staging, const Plan &plan)
{
    QByteArray text = kJournalHeader + '\n';
    for (const QString &f : plan.files)
        text += "F " + f.toUtf8() + '\n';
    for (const QString &d : plan.folders)
        text += "D " + d.toUtf8() + '\n';
    for (const QString &r : plan.removals)
        text += "R " + r.toUtf8() + '\n';
    for (const QString &m : plan.made)
        text += "M " + m.toUtf8() + '\n';
    text::SaveFile journal(staging + u'/' + kJournal);
    if (!journal.open(QIODevice::WriteOnly) || journal.write(text) != text.size() || !journal.commit())
        fail(QStringLiteral("无法在程序文件夹中写入数据恢复的记录：%1").arg(journal.reason()));
    // The staging folder's own entry, so that the journal is found after a
    // power cut.
    if (!text::syncFolder(QFileInfo(staging).path()))
        fail(QStringLiteral("无法在程序文件夹中写入数据恢复的记录：%1").arg(text::systemErrorText(errno)));
}

// False when the staging folder has no complete journal: the swap never began.
bool readJournal(const QString &staging, Plan &plan)
{
    QFile journal(staging + u'/' + kJournal);
    if (!journal.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = journal.readAll().split('\n');
    if (lines.value(0) != kJournalHeader)
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const QString name = QString::fromUtf8(line.mid(2));
        if (line.startsWith("F ") && !name.isEmpty())
            plan.files << name;
        else if (line.startsWith("D ") && !name.isEmpty())
            plan.folders << name;
        else if (line.startsWith("R ") && !name.isEmpty())
            plan.removals << name;
        else if (line.startsWith("M ") && !name.isEmpty())
            plan.made << name;
        else if (!line.isEmpty())
            return false;
    }
    return true;
}

class Swap
{
public:
    Swap(const QString &staging, const QString &programDir, const std::function<void(int)> &beforeMove)
        : m_staging(staging), m_programDir(programDir), m_beforeMove(beforeMove)
    {
    }

    // The folders the swap's renames and new folders changed.
    const QSet<QString> &changedFolders() const { return m_changed; }

    // Completes the swap from wherever it stopped.
    void forward(const Plan &plan)
    {
        noteFolders(plan);
        // The old journals go first: a restored database never meets one.
        for (const QString &r : plan.removals) {
            const QString current = m_programDir + u'/' + r;
            if (present(current))
                move(current, oldFile(r), r);
        }
        for (const QString &f : plan.files) {
            const QString incoming = RestoreIncomingFolder(m_staging) + u'/' + f;
            if (!present(incoming))
                continue;  // already in place
            const QString current = m_programDir + u'/' + f;
            if (present(current))
                move(current, oldFile(f), f);
            move(incoming, current, f);
        }
        for (const QString &d : plan.folders)
            if (!makeFolder(m_programDir + u'/' + d))
                fail(QStringLiteral("无法创建文件夹 \"%1\"。").arg(m_programDir + u'/' + d));
    }

    // Puts back every file the swap has moved, last first.
    void backward(const Plan &plan)
    {
        noteFolders(plan);
        for (qsizetype i = plan.files.size() - 1; i >= 0; --i) {
            const QString &f = plan.files.at(i);
            const QString incoming = RestoreIncomingFolder(m_staging) + u'/' + f;
            const QString current = m_programDir + u'/' + f;
            if (!present(incoming) && present(current))
                move(current, incoming, f, false);
            if (present(oldFile(f)))
                move(oldFile(f), current, f, false);
        }
        for (const QString &r : plan.removals)
            if (present(oldFile(r)) && !present(m_programDir + u'/' + r))
                move(oldFile(r), m_programDir + u'/' + r, r, false);
        // The folders the swap made go again once empty, deepest first, so
        // no empty report set is left behind; one that holds anything stays.
        for (qsizetype i = plan.made.size() - 1; i >= 0; --i)
            if (QDir(m_programDir).rmdir(plan.made.at(i)))
                m_changed << QFileInfo(m_programDir + u'/' + plan.made.at(i)).path();
    }

private:
    QString oldFile(const QString &f) const { return m_staging + QStringLiteral("/old/") + f; }

    // Moves one file of the swap; a failure names the file of the program
    // folder it concerns (relative), never the staging folder.
    void move(const QString &from, const QString &to, const QString &relative, bool counted = true)
    {
        if (counted && m_beforeMove)
            m_beforeMove(m_moves);
        const QString shown = m_programDir + u'/' + relative;
        // Only files move: a folder standing where the journal has a file
        // (made there since) is refused, never moved into the staging
        // folder, which is deleted at the end.
        if (QFileInfo(from).isDir() && !QFileInfo(from).isSymLink())
            fail(QStringLiteral("无法写入文件 \"%1\"：已有同名文件夹。").arg(shown));
        const QString folder = QFileInfo(to).path();
        if (!makeFolder(folder))
            fail(QStringLiteral("无法写入文件 \"%1\"：无法创建文件夹。").arg(shown));
        m_changed << QFileInfo(from).path() << folder;
        renameOver(from, to, shown);
        if (counted)
            ++m_moves;
    }

    // Every folder the plan renames in, also by a run that was killed
    // before its renames reached the disk.
    void noteFolders(const Plan &plan)
    {
        for (const QString &f : plan.files + plan.removals)
            m_changed << QFileInfo(m_programDir + u'/' + f).path()
                      << QFileInfo(RestoreIncomingFolder(m_staging) + u'/' + f).path() << QFileInfo(oldFile(f)).path();
    }

    // Makes a folder with its missing parents, noting the folders that
    // gained an entry.
    bool makeFolder(const QString &folder)
    {
        for (QString f = folder; !QFileInfo(f).isDir(); f = QFileInfo(f).path())
            m_changed << QFileInfo(f).path();
        return QDir().mkpath(folder);
    }

    QString m_staging;
    QString m_programDir;
    std::function<void(int)> m_beforeMove;
    int m_moves = 0;
    QSet<QString> m_changed;
};

bool holdsFiles(const QString &folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    return it.hasNext();
}

// The journal goes first: a staging folder without one holds nothing that
// still needs putting in place.  Before it goes, every folder the swap
// changed is synced, so that no power cut takes back a rename the journal
// could no longer finish or undo (a folder that is not there holds none);
// a folder that cannot be synced keeps the journal, and the next start goes
// over the swap again.
void removeStaging(const QString &staging, const QSet<QString> &changedFolders = {})
{
    for (const QString &folder : changedFolders)
        if (QFileInfo(folder).isDir() && !text::syncFolder(folder))
            return;
    QFile::remove(staging + u'/' + kJournal);
    QDir(staging).removeRecursively();
}

} // namespace

QString CreateRestoreStaging(const QString &programDir)
{
    QTemporaryDir staging(QDir(programDir).filePath(kStagingPrefix + QStringLiteral("XXXXXX")));
    if (!staging.isValid())
        fail(QStringLiteral("无法在程序文件夹中创建临时文件夹：%1").arg(text::describeSystemError(staging.errorString())));
    staging.setAutoRemove(false);
    if (!QDir().mkpath(RestoreIncomingFolder(staging.path()))) {
        QDir(staging.path()).removeRecursively();
        fail(QStringLiteral("无法在程序文件夹中创建临时文件夹。"));
    }
    return staging.path();
}

QString RestoreIncomingFolder(const QString &staging) { return staging + QStringLiteral("/new"); }

bool IsProgramFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name == ui::InstanceLock::defaultFileName() || name == kRestoreLock || name.startsWith(kStagingPrefix))
        return true;
    if (name.endsWith(QStringLiteral(".so")) || name.contains(QStringLiteral(".so.")))
        return true;
    // Programs carry no extension here; data files copied from elsewhere may
    // carry an execute bit, but they keep their extension.
    return info.isFile() && info.isExecutable() && info.suffix().isEmpty();
}

QStringList CommitRestore(const QString &staging, const QString &programDir,
                          const std::function<void(int)> &beforeMove)
{
    const QString program = QDir::cleanPath(programDir);
    Plan plan;
    QStringList kept;
    try {
        collect(RestoreIncomingFolder(staging), program, QString(), plan, kept);
        planRemovals(program, plan);
        writeJournal(staging, plan);
    } catch (...) {
        removeStaging(staging);
        throw;
    }
    Swap swap(staging, program, beforeMove);
    try {
        swap.forward(plan);
    } catch (const std::exception &e) {
        const std::string failure = e.what();
        try {
            swap.backward(plan);
        } catch (const std::exception &) {
            // The journal stays: the next start of either program tries again.
            throw RestoreNotUndone(failure);
        }
        removeStaging(staging, swap.changedFolders());
        throw std::runtime_error(failure);
    }
    removeStaging(staging, swap.changedFolders());
    return kept;
}

RecoveryResult RecoverInterruptedRestore(const QString &programDir, QString *cause) noexcept
{
    try {
        const QString program = QDir::cleanPath(programDir);
        const QStringList stagings = QDir(program).entryList({kStagingPrefix + u'*'},
                                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        if (stagings.isEmpty())
            return RecoveryResult::Nothing;
        // A restore at work holds these locks, a backup the restore lock, and
        // a running main program, which has recovered at its own start, its
        // own lock.
        RestoreLocks locks(program);
        if (const RestoreBlock block = locks.take(); block != RestoreBlock::None) {
            if (block != RestoreBlock::Failure)
                return RecoveryResult::Busy;
            if (cause)
                *cause = locks.errorText();
            return RecoveryResult::LockFailed;
        }

        RecoveryResult result = RecoveryResult::Nothing;
        for (const QString &name : stagings) {
            const QString staging = program + u'/' + name;
            Plan plan;
            if (!readJournal(staging, plan)) {
                // Without a journal the swap never began, or it ended and only
                // the clearing up was cut short: only unpacked files that
                // never reached the program folder make a restore discarded.
                const bool unpacked = holdsFiles(RestoreIncomingFolder(staging));
                removeStaging(staging);
                if (unpacked && result == RecoveryResult::Nothing)
                    result = RecoveryResult::Discarded;
                continue;
            }
            Swap swap(staging, program, {});
            try {
                swap.forward(plan);
                removeStaging(staging, swap.changedFolders());
                if (result != RecoveryResult::RolledBack && result != RecoveryResult::Failed)
                    result = RecoveryResult::Finished;
            } catch (const std::exception &) {
                try {
                    swap.backward(plan);
                    removeStaging(staging, swap.changedFolders());
                    if (result != RecoveryResult::Failed)
                        result = RecoveryResult::RolledBack;
                } catch (const std::exception &e) {
                    result = RecoveryResult::Failed;
                    if (cause)
                        *cause = QString::fromUtf8(e.what());
                }
            }
        }
        return result;
    } catch (...) {
        return RecoveryResult::Failed;
    }
}

bool RestorePending(const QString &programDir)
{
    const QString program = QDir::cleanPath(programDir);
    const QStringList stagings =
        QDir(program).entryList({kStagingPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : stagings) {
        Plan plan;
        if (readJournal(program + u'/' + name, plan))
            return true;
    }
    return false;
}

QString RecoveryText(RecoveryResult result, const QString &cause)
{
    switch (result) {
    case RecoveryResult::LockFailed:
        return QStringLiteral("上次被中断的数据恢复现在无法继续：%1\r\n下次启动时将再试一次。").arg(cause);
    case RecoveryResult::Finished:
        return QStringLiteral("上次被中断的数据恢复已经完成，现在使用的是恢复后的数据。");
    case RecoveryResult::RolledBack:
        return QStringLiteral("上次被中断的数据恢复无法完成，已经撤销，现在使用的是恢复前的数据。");
    case RecoveryResult::Failed:
        return QStringLiteral("上次被中断的数据恢复既无法完成也无法撤销%1\r\n数据可能不完整，下次启动时将再试一次。")
            .arg(cause.isEmpty() ? QStringLiteral("。") : u'：' + cause);
    case RecoveryResult::Discarded:
        return QStringLiteral("上次的数据恢复在替换数据之前被中断，没有恢复任何数据，现在使用的是恢复前的数据。\r\n"
                              "如需恢复，请重新运行数据恢复程序。");
    case RecoveryResult::Nothing:
    case RecoveryResult::Busy:
        break;
    }
    return QString();
}

void TellRecovery(RecoveryResult result, const QString &cause)
{
    const QString text = RecoveryText(result, cause);
    if (!text.isEmpty())
        ui::prompter().message(text, QStringLiteral("信息"),
                               result == RecoveryResult::Finished ? ui::Icon::Information : ui::Icon::Warning);
}

RecoveryResult RecoverAtStart(const QString &programDir)
{
    QString cause;
    const RecoveryResult result = RecoverInterruptedRestore(programDir, &cause);
    TellRecovery(result, cause);
    return result;
}

QString RestoreLockFile(const QString &programDir) { return QDir(programDir).filePath(kRestoreLock); }

QString UnitSavePlanFile(const QString &programDir) { return QDir(programDir).filePath(kUnitSavePlan); }

} // namespace tools
