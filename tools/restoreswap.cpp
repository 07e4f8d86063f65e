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

#include <algorithm>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// bring itself, and whatever stands at the name of a unit-maintenance save's
// plan (a file, a folder, a link): it belongs to the data replaced, and
// finished at the main program's next start it would change the restored
// data.  Plans set aside under other names stay: they are the user's.
void planRemovals(const QString &programDir, Plan &plan)
{
    const QSet<QString> restored(plan.files.cbegin(), plan.files.cend());
    if (!restored.contains(kUnitSavePlan) && present(programDir + u'/' + kUnitSavePlan))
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

// Reads the journal's text into plan; false when it is not a journal.
bool parseJournal(const QByteArray &text, Plan &plan)
{
    const QList<QByteArray> lines = text.split('\n');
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

// A descriptor closed when it goes.
struct Fd
{
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

int openFolderAt(int parentFd, const QByteArray &name)
{
    return ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct FolderId
{
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId &) const = default;
};

FolderId folderId(int fd)
{
    struct stat st{};
    ::fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}

// Removes every entry of the folder fd that is not a folder; the names of
// its folders, less those in skip, are returned.  ok turns false when
// something cannot be removed.
QList<QByteArray> removeFilesIn(int fd, const QSet<QByteArray> &skip, bool &ok)
{
    QList<QByteArray> folders;
    const int listFd = ::dup(fd);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ok = false;
        return folders;
    }
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || skip.contains(name))
            continue;
        struct stat st{};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            ok = false;
        else if (S_ISDIR(st.st_mode))
            folders << name;
        else if (::unlinkat(fd, e->d_name, 0) != 0)
            ok = false;
    }
    ::closedir(dir);
    return folders;
}

// Removes the folder name of parentFd with everything in it, working on
// what is really there: a link is removed as a link, never followed.  The
// walk goes down one folder at a time and back up through "..", checked to
// be the folder it came from, so that any depth needs two descriptors.
// False when something stays.
bool removeTree(int parentFd, const QByteArray &name) noexcept
{
    struct stat top{};
    if (::fstatat(parentFd, name.constData(), &top, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(top.st_mode))
        return ::unlinkat(parentFd, name.constData(), 0) == 0;
    int fd = openFolderAt(parentFd, name);
    if (fd < 0)
        return false;
    bool ok = true;
    QList<QByteArray> path;            // the names below the top folder
    QList<FolderId> ids{folderId(fd)}; // the folders of the path, top first
    QList<QSet<QByteArray>> skip{{}};  // per level: folders that cannot go
    for (;;) {
        const QList<QByteArray> folders = removeFilesIn(fd, skip.last(), ok);
        if (!folders.isEmpty()) {
            const int child = openFolderAt(fd, folders.first());
            if (child < 0) {
                ok = false;
                skip.last() << folders.first();
                continue;
            }
            ::close(fd);
            fd = child;
            path << folders.first();
            ids << folderId(fd);
            skip << QSet<QByteArray>();
            continue;
        }
        if (path.isEmpty())
            break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        ids.removeLast();
        skip.removeLast();
        if (fd < 0 || folderId(fd) != ids.last()) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        const QByteArray done = path.takeLast();
        if (::unlinkat(fd, done.constData(), AT_REMOVEDIR) != 0) {
            ok = false;
            skip.last() << done;
        }
    }
    ::close(fd);
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 && ok;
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
        // folder, which is deleted at the end.  The unit save's plan goes
        // whatever it is.
        if (relative != kUnitSavePlan && QFileInfo(from).isDir() && !QFileInfo(from).isSymLink())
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
    RemoveRestoreStaging(staging);
}

// What a staging folder of the program folder holds, read without following
// a link.
struct Staging
{
    enum Kind {
        Foreign,     // a link or a file under a staging name: not ours, left alone
        Leftover,    // no journal: the swap never began, or it ended
        Journal,     // a swap to finish or undo (plan)
        Unreadable   // what it holds cannot be read (cause): a swap may be pending
    };
    QString path;
    Kind kind = Foreign;
    Plan plan;
    QString cause;
};

QString unreadableFolder(const QString &path, int err)
{
    return QStringLiteral("无法打开文件夹 \"%1\"：%2").arg(path, text::systemErrorText(err));
}

QString unreadableJournal(const QString &path, const QString &reason)
{
    return QStringLiteral("无法读取数据恢复的记录 \"%1\"：%2").arg(path, reason);
}

// Reads the journal of the staging folder fd into staging.
void readJournalAt(int fd, Staging &staging)
{
    const QString path = staging.path + u'/' + kJournal;
    const Fd journal(::openat(fd, QFile::encodeName(kJournal).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (journal.fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            staging.kind = Staging::Leftover;
            return;
        }
        staging.kind = Staging::Unreadable;
        staging.cause = unreadableJournal(
            path, err == ELOOP ? QStringLiteral("这是一个符号链接") : text::systemErrorText(err));
        return;
    }
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(journal.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            staging.kind = Staging::Unreadable;
            staging.cause = unreadableJournal(path, text::systemErrorText(errno));
            return;
        }
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    // Written whole or not at all: one that does not read as a journal was
    // not written by a restore and tells nothing of how far one got.
    if (!parseJournal(text, staging.plan)) {
        staging.kind = Staging::Unreadable;
        staging.cause = unreadableJournal(path, QStringLiteral("内容无法识别"));
        return;
    }
    staging.kind = Staging::Journal;
}

// One staging folder, named name in the program folder programFd.
Staging readStaging(int programFd, const QString &program, const QByteArray &name)
{
    Staging staging;
    staging.path = program + u'/' + QFile::decodeName(name);
    struct stat st{};
    if (::fstatat(programFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            staging.kind = Staging::Unreadable;
            staging.cause = unreadableFolder(staging.path, errno);
        }
        return staging;
    }
    if (!S_ISDIR(st.st_mode))
        return staging;
    const Fd fd(openFolderAt(programFd, name));
    if (fd.fd < 0) {
        staging.kind = Staging::Unreadable;
        staging.cause = unreadableFolder(staging.path, errno);
        return staging;
    }
    // The swap moves files through "new" and "old": a link there would take
    // them out of the program folder.
    for (const char *part : {"new", "old"}) {
        struct stat inner{};
        const QString partPath = staging.path + u'/' + QLatin1String(part);
        if (::fstatat(fd.fd, part, &inner, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(inner.st_mode))
                continue;
            staging.kind = Staging::Unreadable;
            staging.cause = QStringLiteral("无法打开文件夹 \"%1\"：%2")
                                .arg(partPath, S_ISLNK(inner.st_mode) ? QStringLiteral("这是一个符号链接")
                                                                      : text::systemErrorText(ENOTDIR));
            return staging;
        }
        if (errno != ENOENT) {
            staging.kind = Staging::Unreadable;
            staging.cause = unreadableFolder(partPath, errno);
            return staging;
        }
    }
    readJournalAt(fd.fd, staging);
    return staging;
}

// Every staging folder of the program folder.  A program folder that
// cannot be listed gives one Unreadable entry for itself.
QList<Staging> readStagings(const QString &program)
{
    QList<Staging> stagings;
    const Fd programFd(::open(QFile::encodeName(program).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int listFd = programFd.fd >= 0 ? ::dup(programFd.fd) : -1;
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        const int err = errno;
        if (listFd >= 0)
            ::close(listFd);
        if (err != ENOENT)
            stagings << Staging{program, Staging::Unreadable, {}, unreadableFolder(program, err)};
        return stagings;
    }
    const QByteArray prefix = QFile::encodeName(kStagingPrefix);
    QList<QByteArray> names;
    while (const dirent *e = ::readdir(dir))
        if (QByteArray(e->d_name).startsWith(prefix))
            names << QByteArray(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : names)
        stagings << readStaging(programFd.fd, program, name);
    return stagings;
}

} // namespace

QString CreateRestoreStaging(const QString &programDir)
{
    QTemporaryDir staging(QDir(programDir).filePath(kStagingPrefix + QStringLiteral("XXXXXX")));
    if (!staging.isValid())
        fail(QStringLiteral("无法在程序文件夹中创建临时文件夹：%1").arg(text::describeSystemError(staging.errorString())));
    staging.setAutoRemove(false);
    if (!QDir().mkpath(RestoreIncomingFolder(staging.path()))) {
        RemoveRestoreStaging(staging.path());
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

void RemoveRestoreStaging(const QString &staging) noexcept
{
    try {
        const QFileInfo info(staging);
        const Fd parent(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.fd < 0)
            return;
        const QByteArray name = QFile::encodeName(info.fileName());
        // The journal first, as said above; only in a real folder (the
        // open refuses a link), and a link in its place goes as a link.
        const Fd fd(openFolderAt(parent.fd, name));
        if (fd.fd >= 0)
            ::unlink(QFile::encodeName(staging + u'/' + kJournal).constData());
        removeTree(parent.fd, name);
    } catch (...) {
    }
}

RecoveryResult RecoverInterruptedRestore(const QString &programDir, QString *cause) noexcept
{
    try {
        const QString program = QDir::cleanPath(programDir);
        const QList<Staging> stagings = readStagings(program);
        if (std::all_of(stagings.cbegin(), stagings.cend(),
                        [](const Staging &s) { return s.kind == Staging::Foreign; }))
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
        return RecoverWhileLocked(program, cause);
    } catch (...) {
        return RecoveryResult::Failed;
    }
}

RecoveryResult RecoverWhileLocked(const QString &programDir, QString *cause) noexcept
{
    try {
        const QString program = QDir::cleanPath(programDir);
        // Read again under the locks: a restore may have ended meanwhile.
        const QList<Staging> stagings = readStagings(program);
        // A state that cannot be read is never guessed: nothing is touched
        // until it can be.
        for (const Staging &staging : stagings)
            if (staging.kind == Staging::Unreadable) {
                if (cause)
                    *cause = staging.cause;
                return RecoveryResult::Unreadable;
            }
        RecoveryResult result = RecoveryResult::Nothing;
        for (const Staging &staging : stagings) {
            if (staging.kind == Staging::Foreign)
                continue;
            if (staging.kind == Staging::Leftover) {
                // Without a journal the swap never began, or it ended and only
                // the clearing up was cut short: only unpacked files that
                // never reached the program folder make a restore discarded.
                const bool unpacked = holdsFiles(RestoreIncomingFolder(staging.path));
                removeStaging(staging.path);
                if (unpacked && result == RecoveryResult::Nothing)
                    result = RecoveryResult::Discarded;
                continue;
            }
            Swap swap(staging.path, program, {});
            try {
                swap.forward(staging.plan);
                removeStaging(staging.path, swap.changedFolders());
                if (result != RecoveryResult::RolledBack && result != RecoveryResult::Failed)
                    result = RecoveryResult::Finished;
            } catch (const std::exception &) {
                try {
                    swap.backward(staging.plan);
                    removeStaging(staging.path, swap.changedFolders());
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

bool RestorePending(const QString &programDir, QString *cause)
{
    for (const Staging &staging : readStagings(QDir::cleanPath(programDir))) {
        if (staging.kind == Staging::Journal)
            return true;
        if (staging.kind == Staging::Unreadable) {
            if (cause)
                *cause = staging.cause;
            return true;
        }
    }
    return false;
}

QString RecoveryText(RecoveryResult result, const QString &cause)
{
    switch (result) {
    case RecoveryResult::LockFailed:
        return QStringLiteral("上次被中断的数据恢复现在无法继续：%1\r\n下次启动时将再试一次。").arg(cause);
    case RecoveryResult::Unreadable:
        return QStringLiteral("无法确定上次被中断的数据恢复进行到了哪一步：%1\r\n"
                              "数据没有做任何改变。能够读取以后，下次启动时将完成或撤销这次恢复。")
            .arg(cause);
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
        ui::prompter().message(result == RecoveryResult::Unreadable ? text + QStringLiteral("\r\n程序不能启动。") : text,
                               QStringLiteral("信息"),
                               result == RecoveryResult::Finished ? ui::Icon::Information : ui::Icon::Warning);
}

RecoveryResult RecoverAtStart(const QString &programDir)
{
    QString cause;
    const RecoveryResult result = RecoverInterruptedRestore(programDir, &cause);
    TellRecovery(result, cause);
    return result;
}

bool MayStartAfter(RecoveryResult result) { return result != RecoveryResult::Unreadable; }

QString RestoreLockFile(const QString &programDir) { return QDir(programDir).filePath(kRestoreLock); }

QString UnitSavePlanFile(const QString &programDir) { return QDir(programDir).filePath(kUnitSavePlan); }

} // namespace tools
