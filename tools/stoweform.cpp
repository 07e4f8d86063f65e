// The backup window: packs the settings, the unit list and the report-set
// folder into one solid archive.

#include "tools/stoweform.h"

#include "archive/archiver.h"
#include "tools/hotjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace stowe {

namespace {

// Every running backup holds a shared lock on the folder it writes into;
// only a backup that gets the lock exclusively knows that no other one is
// writing there and may remove working files left by interrupted backups.
class TargetFolderLock
{
public:
    explicit TargetFolderLock(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~TargetFolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TargetFolderLock(const TargetFolderLock &) = delete;
    TargetFolderLock &operator=(const TargetFolderLock &) = delete;

    bool tryExclusive() { return lock(LOCK_EX | LOCK_NB); }
    void share() { lock(LOCK_SH); }

private:
    bool lock(int operation)
    {
        if (m_fd < 0)
            return false;
        int rc;
        do {
            rc = ::flock(m_fd, operation);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    int m_fd = -1;
};

// Removes the working files of earlier backups in folder: hidden files named
// like workingNameBeside() makes them, and the archive's own partial file
// beside such a name.
void removeStaleWorkingFiles(const QString &folder)
{
    static const QRegularExpression ours(QStringLiteral("^\\..+\\.~[0-9a-f]{1,8}\\.tmp(\\.~[0-9a-f]{1,8}\\.part)?$"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        if (ours.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
}

// A name for the archive while it is being written: hidden, beside the
// target, so the finished archive can be renamed over the target.
QString workingNameBeside(const QString &file)
{
    const QFileInfo target(file);
    for (;;) {
        const QString candidate = target.path() + QStringLiteral("/.") + target.fileName()
            + QStringLiteral(".~%1.tmp").arg(QRandomGenerator::global()->generate(), 0, 16);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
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
    const QString file = ui::prompter().saveFile(SaveDialog);
    if (file.isEmpty())
        return;
    if (isInsideReportFolder(QFileInfo(file).absoluteFilePath())) {
        ui::prompter().message(QStringLiteral("不能备份到[") + file + QStringLiteral("]！\r\n请选择其它文件夹。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return;
    }

    const QString p = programFolder();
    // A database left half written by a killed program is brought back to
    // its last complete state before it is copied; one that a running
    // program is writing cannot be copied whole.
    const QStringList busy =
        tools::RecoverHotJournals({p + QStringLiteral("unitdata.mdf")}, {p + QStringLiteral("报表")});
    if (!busy.isEmpty()) {
        ui::prompter().message(QStringLiteral("以下数据库正在写入，无法备份：\r\n") + busy.join(QStringLiteral("\r\n"))
                                   + QStringLiteral("\r\n请先关闭Tessaro主程序，再备份。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return;
    }
    const QString target = QFileInfo(file).absoluteFilePath();
    // The archive is written under a working name and replaces an earlier
    // file of the chosen name only once it is complete, so a failed backup
    // neither destroys the previous one nor leaves half an archive.
    TargetFolderLock folderLock(QFileInfo(target).path());
    if (folderLock.tryExclusive())
        removeStaleWorkingFiles(QFileInfo(target).path());
    folderLock.share();
    const QString working = workingNameBeside(target);
    bool done = false;
    bool aborted = false;
    QString failure;
    setBusy(true);
    {
        archive::TArchiver archiver(this);
        archiver.Options = archive::TOptions(archive::oStoreEmptyFolders | archive::oCreateSolidArchives
                                             | archive::oCompress | archive::oEraseFirstDisk
                                             | archive::oEraseNewDisk | archive::oIncludeStartingDirectory
                                             | archive::oRecurseFolders | archive::oRestorePath);
        archiver.CompressionLevel = archive::TCompressionLevel::clMaximum;
        archiver.setFileName(working);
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
            tools::renameOver(working, target);
            done = true;
        } catch (const archive::EAbort &) {
            aborted = true;
        } catch (const archive::Exception &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        archiver.OnFileProgress = nullptr;
        if (!done) {
            try {
                archiver.Close();
            } catch (...) {
                // The working file is removed below whatever state it is in.
            }
        }
    }
    if (!done)
        QFile::remove(working);
    setBusy(false);

    if (done)
        ui::prompter().message(QStringLiteral("数据已备份到[") + file + QStringLiteral("]！"), QStringLiteral("信息"),
                               ui::Icon::Information);
    else if (!aborted)
        reportError(failure);
    close();
}

} // namespace stowe
