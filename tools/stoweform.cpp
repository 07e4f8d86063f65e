// The backup window: packs the settings, the unit list and the report-set
// folder into one solid archive.

#include "tools/stoweform.h"

#include "archive/archiver.h"
#include "archive/fileutils.h"
#include "text/oserror.h"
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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace stowe {

namespace {

int openNoFollow(const QString &path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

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
    // Creates and locks the lock file; raises std::runtime_error when the
    // folder cannot take it.
    explicit WorkingFiles(const QString &target)
    {
        const QFileInfo info(target);
        for (int attempt = 0;; ++attempt) {
            const QString key = info.path() + QStringLiteral("/.") + info.fileName()
                                + QStringLiteral(".~%1").arg(QRandomGenerator::global()->generate(), 0, 16);
            const int fd = openNoFollow(key + kLockSuffix, O_CREAT | O_EXCL | O_RDONLY);
            if (fd < 0) {
                if (errno == EEXIST && attempt < 100)
                    continue;
                throw std::runtime_error(QStringLiteral("无法写入文件 \"%1\"：%2")
                                             .arg(target, text::systemErrorText(errno))
                                             .toStdString());
            }
            // A clean-up of another backup may have taken the new file before
            // the lock: then it is gone and another key is tried.
            if (!archive::TryLockExclusive(fd) || !archive::SameFile(fd, QFile::encodeName(key + kLockSuffix))) {
                ::close(fd);
                continue;
            }
            m_key = key;
            m_fd = fd;
            return;
        }
    }
    ~WorkingFiles()
    {
        QFile::remove(archive());
        ::unlink(QFile::encodeName(m_key + kLockSuffix).constData());
        ::close(m_fd);
    }
    WorkingFiles(const WorkingFiles &) = delete;
    WorkingFiles &operator=(const WorkingFiles &) = delete;

    QString archive() const { return m_key + kArchiveSuffix; }

    // Removes the working files in folder that backups of this user left
    // when they were killed; those of running backups stay.
    static void removeLeftovers(const QString &folder);

private:
    QString m_key;
    int m_fd = -1;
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
        // every file of it is gone.
        int fd = openNoFollow(lock, O_RDONLY | O_NONBLOCK);
        if (fd < 0 && errno != ENOENT)
            continue;
        if (fd >= 0 && !(ownFile(lock) && archive::TryLockExclusive(fd) && archive::SameFile(fd, QFile::encodeName(lock)))) {
            ::close(fd);
            continue;
        }
        for (const QString &file : it.value())
            if (file != lock && ownFile(file))
                ::unlink(QFile::encodeName(file).constData());
        if (fd >= 0) {
            ::unlink(QFile::encodeName(lock).constData());
            ::close(fd);
        }
    }
}

void refuseWhileRestoring()
{
    ui::prompter().message(QStringLiteral("要执行备份操作，请先关闭数据恢复程序。"), QStringLiteral("信息"),
                           ui::Icon::Information);
}

// A unit-maintenance save that did not end leaves the master list and the
// sets out of step until the main program finishes it: not packed so.
bool unitSaveUnfinished(const QString &programFolder)
{
    if (!QFileInfo::exists(tools::UnitSavePlanFile(programFolder)))
        return false;
    ui::prompter().message(QStringLiteral("上次维护单位信息时的保存还没有完成，单位库和报表中的单位不一致，无法备份。\r\n"
                                          "请先启动Tessaro主程序（正在运行时请退出后重新启动），"
                                          "程序启动时将完成这次保存，然后再备份。"),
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
    // A restore at work holds its lock exclusively: refused before the dialog.
    if (ui::InstanceLock::isHeldExclusively(tools::RestoreLockFile(p))) {
        refuseWhileRestoring();
        return;
    }
    const QString file = ui::prompter().saveFile(SaveDialog);
    if (file.isEmpty())
        return;
    if (isInsideReportFolder(QFileInfo(file).absoluteFilePath())) {
        ui::prompter().message(QStringLiteral("不能备份到[") + file + QStringLiteral("]！\r\n请选择其它文件夹。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return;
    }
    // Held while packing, so no restore starts on the program folder
    // meanwhile; a restore that began since the dialog refuses the backup.
    // When the lock file can neither be made nor opened (a program folder
    // this user may not write), the backup goes on without it.
    ui::InstanceLock restoreLock(tools::RestoreLockFile(p));
    if (!restoreLock.tryLockShared() && restoreLock.refusedByHolder()) {
        refuseWhileRestoring();
        return;
    }
    if (!dataComplete(p) || unitSaveUnfinished(p))
        return;

    bool aborted = false;
    QString failure;
    setBusy(true);
    const bool done = pack(QFileInfo(file).absoluteFilePath(), aborted, failure);
    restoreLock.unlock();
    setBusy(false);

    if (done)
        ui::prompter().message(QStringLiteral("数据已备份到[") + file + QStringLiteral("]！"), QStringLiteral("信息"),
                               ui::Icon::Information);
    else if (!aborted)
        reportError(failure);
    close();
}

bool TForm1::dataComplete(const QString &p)
{
    // A restore interrupted in its swap left the program folder half old,
    // half new: it is finished (or undone) first, and the backup packs the
    // result.  One that cannot be finished now is never packed.
    tools::TellRecovery(tools::RecoverInterruptedRestore(p));
    if (tools::RestorePending(p)) {
        ui::prompter().message(QStringLiteral("上次被中断的数据恢复还没有完成，无法备份。\r\n"
                                              "请先关闭Tessaro主程序和数据恢复程序，再备份。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return false;
    }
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

bool TForm1::pack(const QString &target, bool &aborted, QString &failure)
{
    const QString p = programFolder();
    try {
        // Working files of killed backups in the target folder go first.
        WorkingFiles::removeLeftovers(QFileInfo(target).path());
        // The archive is written under a working name and replaces an
        // earlier file of the chosen name only once it is complete, so a
        // failed backup neither destroys the previous one nor leaves half an
        // archive.
        WorkingFiles working(target);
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
        try {
            // Missing pieces are passed over.
            archiver.AddFile(p + QStringLiteral("zorazud.ini"));
            archiver.AddFile(p + QStringLiteral("unitdata.mdf"));
            archiver.AddDirectory(p + QStringLiteral("报表"));
            // Closing writes the solid archive; success is reported after it.
            archiver.Close();
            archiver.OnFileProgress = nullptr;
            tools::renameOver(working.archive(), target);
            return true;
        } catch (...) {
            archiver.OnFileProgress = nullptr;
            try {
                archiver.Close();
            } catch (...) {
                // The working files are removed whatever state they are in.
            }
            throw;
        }
    } catch (const archive::EAbort &) {
        aborted = true;
    } catch (const archive::Exception &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    return false;
}

} // namespace stowe
