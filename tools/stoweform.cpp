// The backup window: packs the settings, the unit list and the report-set
// folder into one solid archive.

#include "tools/stoweform.h"

#include "archive/archiver.h"
#include "archive/fileutils.h"
#include "text/lockfile.h"
#include "text/oserror.h"
#include "text/savefile.h"
#include "tools/hotjournal.h"
#include "tools/restoreswap.h"
#include "ui/instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace stowe {

namespace {

// A regular file of this user.
bool ownFile(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

const QString kLockSuffix = QStringLiteral(".lock");
const QString kArchiveSuffix = QStringLiteral(".tmp");

// The working files of one backup beside its target, all hidden and named
// after a key ".<target name>.~<hex>": a lock file (key.lock) that the
// backup holds locked for its whole run, the archive written under key.tmp
// and renamed over the target once complete, and the partial files the
// archive component writes beside that name.  The lock file is made first
// and removed last, so a working file whose lock file is missing or not
// locked belongs to a backup that has ended.
class WorkingFiles
{
public:
    // Creates and locks the lock file; raises std::runtime_error when it
    // cannot be made (naming the target) or locked (naming the lock file).
    explicit WorkingFiles(const QString &target)
    {
        const QFileInfo info(target);
        const auto nameFor = [&](int) {
            return info.path() + QStringLiteral("/.") + info.fileName()
                   + QStringLiteral(".~%1").arg(QRandomGenerator::global()->generate(), 0, 16) + kLockSuffix;
        };
        // A folder that takes no file is told by the user's file name.
        if (m_lock.create(nameFor, 100) != text::LockFile::State::Locked)
            throw std::runtime_error((m_lock.openFailed() ? QStringLiteral("无法写入文件 \"%1\"：%2")
                                                                .arg(target, text::systemErrorText(m_lock.error()))
                                                          : m_lock.errorText())
                                         .toStdString());
        m_key = m_lock.path().chopped(kLockSuffix.size());
    }
    ~WorkingFiles()
    {
        QFile::remove(archive());
        m_lock.remove();
    }
    WorkingFiles(const WorkingFiles &) = delete;
    WorkingFiles &operator=(const WorkingFiles &) = delete;

    QString archive() const { return m_key + kArchiveSuffix; }
    // The name every working file of this backup begins with.
    QString key() const { return m_key; }

    // Removes the working files in folder that backups of this user left
    // when they were killed; those of running backups stay.
    static void removeLeftovers(const QString &folder);

private:
    QString m_key;
    text::LockFile m_lock;
};

void WorkingFiles::removeLeftovers(const QString &folder)
{
    static const QRegularExpression ours(
        QStringLiteral("^(\\..+\\.~[0-9a-f]{1,8})(\\.lock|\\.tmp(\\.~[0-9a-f]{1,8}\\.part)?)$"));
    const QDir dir(folder);
    QMap<QString, QStringList> byKey;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = ours.match(name);
        if (m.hasMatch())
            byKey[dir.filePath(m.captured(1))] << dir.filePath(name);
    }
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        const QString lock = it.key() + kLockSuffix;
        // Held while its lock file is locked; taken here, it stays so until
        // every file of it is gone.  A lock file that cannot be taken keeps
        // its files.
        text::LockFile held;
        if (held.takeOver(lock) != text::LockFile::State::Locked && held.error() != ENOENT)
            continue;
        for (const QString &file : it.value())
            if (file != lock && ownFile(file))
                ::unlink(QFile::encodeName(file).constData());
        held.remove();
    }
}

// The archive reached the end of the room on a disk: it asks for a place
// for a further part there.  A backup is one file under the user's name, so
// it stops instead; folder is the folder that is full.
struct DiskFull
{
    QString folder;
};

bool isFullDisk(int err) { return err == ENOSPC || err == EDQUOT; }

// The file a backup to target replaces: the target of a link (the backup is
// written through it), else target itself.
QString realTarget(const QString &target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

void refuseWhileRestoring()
{
    ui::prompter().message(QStringLiteral("要执行备份操作，请先关闭数据恢复程序。"), QStringLiteral("信息"),
                           ui::Icon::Information);
}

// A unit-maintenance save that did not end leaves the master list and the
// sets out of step until the main program finishes it: not packed so.
// Anything at the plan's name counts (a link or a folder too, unfollowed).
bool unitSaveUnfinished(const QString &programFolder)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(tools::UnitSavePlanFile(programFolder)).constData(), &st) != 0)
        return false;
    ui::prompter().message(QStringLiteral("上次维护单位信息时的保存还没有完成（程序文件夹中有文件“unitdata.plan”），"
                                          "单位库和报表中的单位可能不一致，无法备份。\r\n"
                                          "请先启动Tessaro主程序（正在运行时请退出后重新启动），"
                                          "程序启动时将完成这次保存；不能完成时，按程序的提示核对单位库和报表后"
                                          "把这些保存信息移到一旁，然后再备份。"),
                           QStringLiteral("信息"), ui::Icon::Warning);
    return true;
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : BackupFormBase(QStringLiteral("数据备份"), QStringLiteral("备份"), QStringLiteral("备份"), parent)
{
    SaveDialog.caption = QStringLiteral("备份到");
    SaveDialog.defaultSuffix = QStringLiteral("exd");
    SaveDialog.filter = tools::backupFileFilter();
    SaveDialog.overwritePrompt = true;
    SaveDialog.mustExist = false;
    SaveDialog.directory = initialDialogFolder();
}

bool TForm1::isInsideReportFolder(const QString &file)
{
    const QString reports = programFolder() + QStringLiteral("报表");
    if (QDir::cleanPath(file).contains(reports))
        return true;
    // The same test on the real location, so that "..", "." or a link in
    // the chosen path does not hide the report-set folder.
    const QFileInfo chosen(QDir::cleanPath(file));
    const QString folder = QFileInfo(chosen.path()).canonicalFilePath();
    const QString realReports = QFileInfo(reports).canonicalFilePath();
    if (folder.isEmpty() || realReports.isEmpty())
        return false;
    return (folder + u'/' + chosen.fileName()).contains(realReports);
}

void TForm1::RunCommand()
{
    const QString p = programFolder();
    // A restore at work holds its lock exclusively: refused before the
    // dialog.  A lock file that cannot be opened or locked ends the command.
    QString lockFailure;
    switch (text::LockFile::probe(tools::RestoreLockFile(p), text::LockFile::Kind::Shared, &lockFailure)) {
    case text::LockFile::State::Held:
        refuseWhileRestoring();
        return;
    case text::LockFile::State::Failed:
        reportError(lockFailure);
        return;
    case text::LockFile::State::Free:
    case text::LockFile::State::Locked:
        break;
    }
    const QString file = ui::prompter().saveFile(SaveDialog);
    if (file.isEmpty())
        return;
    // A link is written through, so where it points counts too.
    if (isInsideReportFolder(QFileInfo(file).absoluteFilePath()) || isInsideReportFolder(realTarget(file))) {
        ui::prompter().message(QStringLiteral("不能备份到[") + file + QStringLiteral("]！\r\n请选择其它文件夹。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return;
    }
    // Held shared while packing, so no restore starts on the program folder
    // meanwhile; a restore that began since the dialog refuses the backup.
    // It is taken after the data are checked, whose recovery of an
    // interrupted restore holds it exclusively; a restore interrupted in
    // between leaves its swap pending, which is checked again.  Nothing is
    // packed without it.
    ui::InstanceLock restoreLock(tools::RestoreLockFile(p));
    do {
        restoreLock.unlock();
        if (!finishInterruptedRestore(p) || !playBackHotJournals(p))
            return;
        if (!restoreLock.tryLockShared()) {
            if (restoreLock.refusedByHolder())
                refuseWhileRestoring();
            else
                reportError(restoreLock.errorString());
            return;
        }
    } while (tools::RestorePending(p));
    if (unitSaveUnfinished(p))
        return;

    bool aborted = false;
    QString failure;
    QString warning;
    const bool hadBackup = QFileInfo::exists(file);
    setBusy(true);
    const bool done = pack(QFileInfo(file).absoluteFilePath(), aborted, failure, warning);
    restoreLock.unlock();
    setBusy(false);

    const QString kept =
        hadBackup ? QStringLiteral("\r\n原有的备份文件[") + file + QStringLiteral("]没有改变。") : QString();
    if (done) {
        // A link is written through: the user is told which file holds it.
        QString text = QStringLiteral("数据已备份到[") + file + QStringLiteral("]！");
        if (QFileInfo(file).isSymLink())
            text += QStringLiteral("\r\n[%1]是一个链接，备份写入了它指向的文件[%2]。").arg(file, realTarget(file));
        if (!warning.isEmpty())
            text += QStringLiteral("\r\n") + warning;
        ui::prompter().message(text, QStringLiteral("信息"), warning.isEmpty() ? ui::Icon::Information : ui::Icon::Warning);
    } else if (aborted) {
        ui::prompter().message(QStringLiteral("数据备份已取消。") + kept, QStringLiteral("信息"), ui::Icon::Information);
    } else {
        reportError(failure + kept);
    }
    close();
}

bool TForm1::finishInterruptedRestore(const QString &p)
{
    // A restore interrupted in its swap left the program folder half old,
    // half new: it is finished (or undone) first, and the backup packs the
    // result.  One that cannot be finished now is never packed.
    QString cause;
    const tools::RecoveryResult recovery = tools::RecoverInterruptedRestore(p, &cause);
    if (recovery == tools::RecoveryResult::Failed || recovery == tools::RecoveryResult::LockFailed
        || recovery == tools::RecoveryResult::Unreadable) {
        ui::prompter().message(tools::RecoveryText(recovery, cause) + QStringLiteral("\r\n无法备份。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return false;
    }
    tools::TellRecovery(recovery);
    if (tools::RestorePending(p)) {
        // Left alone because another program of the installation runs.
        ui::prompter().message(QStringLiteral("上次被中断的数据恢复还没有完成，无法备份。\r\n"
                                              "请先关闭Tessaro主程序和数据恢复程序，再备份。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return false;
    }
    return true;
}

bool TForm1::playBackHotJournals(const QString &p)
{
    // A database left half written by a killed program is brought back to
    // its last complete state before it is copied; one that a running
    // program is writing cannot be copied whole.
    const QStringList busy =
        tools::RecoverHotJournals({p + QStringLiteral("unitdata.mdf")}, {p + QStringLiteral("报表")});
    if (!busy.isEmpty()) {
        ui::prompter().message(QStringLiteral("以下数据库正在写入，无法备份：\r\n") + busy.join(QStringLiteral("\r\n"))
                                   + QStringLiteral("\r\n请先关闭Tessaro主程序，再备份。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return false;
    }
    return true;
}

bool TForm1::pack(const QString &target, bool &aborted, QString &failure, QString &warning)
{
    const QString p = programFolder();
    QString folder = QFileInfo(target).path();
    QString key;  // the working files' names, told as the user's file
    const auto fullDisk = [&](const QString &where) {
        return QStringLiteral("磁盘空间不足，数据没有备份。\r\n文件夹[%1]所在的磁盘已满。").arg(where);
    };
    // The folder a failure of the archive concerns: the target's, or the
    // temporary folder the archive gathers the files in first.
    const auto folderOf = [&](const QString &text) {
        const QString temp = archive::GetTempFolder();
        return !key.isEmpty() && !text.contains(key) && text.contains(temp) ? QDir::cleanPath(temp) : folder;
    };
    try {
        // The archive is written under a working name and replaces an
        // earlier file of the chosen name only once it is complete, so a
        // failed backup neither destroys the previous one nor leaves half an
        // archive.  It is put in place by the whole-file home, through a
        // link when the chosen name is one; the working files lie beside
        // the file replaced.
        text::SaveFilePath installed(target);
        if (installed.path().isEmpty()) {
            if (isFullDisk(installed.systemError()))
                throw DiskFull{folder};
            throw std::runtime_error(installed.errorString().toStdString());
        }
        folder = QFileInfo(installed.path()).path();
        // Working files of killed backups in that folder go first.
        WorkingFiles::removeLeftovers(folder);
        WorkingFiles working(folder + u'/' + QFileInfo(target).fileName());
        key = working.key();
        archive::TArchiver archiver(this);
        archiver.Options = archive::TOptions(archive::oStoreEmptyFolders | archive::oCreateSolidArchives
                                             | archive::oCompress | archive::oEraseFirstDisk
                                             | archive::oEraseNewDisk | archive::oIncludeStartingDirectory
                                             | archive::oRecurseFolders | archive::oRestorePath);
        archiver.CompressionLevel = archive::TCompressionLevel::clMaximum;
        archiver.setFileName(working.archive());
        archiver.OnFileProgress = [this](archive::TArchiverRoot &sender, int percent) {
            ShowProgress(&sender, percent);
        };
        // Temporary files of saves, running or killed, are never packed.
        archiver.OnAddFile = [](archive::TCustomArchiver &, archive::TFileEntry &entry, bool &accept) {
            accept = !text::isSaveFileTemporary(entry.Name.section(u'\\', -1));
        };
        archiver.OnNeedNewFolder = [](archive::TCustomArchiver &, int, QString &place) {
            throw DiskFull{QDir::cleanPath(place)};
        };
        // A disk that fills while a file is written (the room was taken
        // meanwhile) stops the backup too: passing over that file and
        // going on would only fail again.
        archiver.OnError = [&folderOf](archive::TArchiverRoot &, const archive::Exception &e,
                                       const archive::TFileEntry &, archive::TErrorAction &) {
            if (isFullDisk(e.systemError()))
                throw DiskFull{folderOf(e.message())};
        };
        try {
            // Missing pieces are passed over.
            archiver.AddFile(p + QStringLiteral("zorazud.ini"));
            archiver.AddFile(p + QStringLiteral("unitdata.mdf"));
            archiver.AddDirectory(p + QStringLiteral("报表"));
            // Closing writes the solid archive; success is reported after it.
            archiver.Close();
            archiver.OnFileProgress = nullptr;
        } catch (...) {
            archiver.OnFileProgress = nullptr;
            try {
                archiver.Close();
            } catch (...) {
                // The working files are removed whatever state they are in.
            }
            throw;
        }
        tools::renameOver(working.archive(), installed.path(), target);
        if (!installed.install()) {
            // Only the folder's sync failed: the backup is in place, but a
            // power cut may still take it back.
            if (installed.installed()) {
                warning = QStringLiteral("但文件夹[%1]无法写入磁盘：%2\r\n断电时这次备份可能丢失。")
                              .arg(folder, text::withoutSystemWords(text::systemErrorText(installed.systemError())));
                return true;
            }
            if (isFullDisk(installed.systemError()))
                throw DiskFull{folder};
            throw std::runtime_error(installed.errorString().toStdString());
        }
        return true;
    } catch (const archive::EAbort &) {
        aborted = true;
    } catch (const DiskFull &full) {
        failure = fullDisk(full.folder);
    } catch (const archive::Exception &e) {
        failure = isFullDisk(e.systemError()) ? fullDisk(folderOf(e.message())) : e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Working files are the user's file to the user.
    if (!key.isEmpty())
        failure.replace(QRegularExpression(QRegularExpression::escape(key) + QStringLiteral("[^\"\r\n：]*")), target);
    return false;
}

} // namespace stowe
