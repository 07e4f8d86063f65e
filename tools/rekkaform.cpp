#include "tools/rekkaform.h"

#include "archive/archiver.h"
#include "tools/restoreswap.h"
#include "ui/instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace rekka {

TForm1::TForm1(QWidget *parent)
    : BackupFormBase(QStringLiteral("数据恢复"), QStringLiteral("恢复"), QStringLiteral("恢复"), parent)
{
    OpenDialog.caption = QStringLiteral("打开备份文件");
    OpenDialog.defaultSuffix = QStringLiteral("exd");
    OpenDialog.filter = tools::backupFileFilter();
    OpenDialog.overwritePrompt = false;
    OpenDialog.mustExist = true;
    OpenDialog.directory = initialDialogFolder();
}

void TForm1::Button1Click()
{
    const QString p = programFolder();
    const QString lockFile = p + ui::InstanceLock::defaultFileName();
    const auto refuse = [] {
        ui::prompter().message(QStringLiteral("要执行恢复操作，请先关闭Tessaro主程序。"), QStringLiteral("信息"),
                               ui::Icon::Information);
    };
    if (ui::InstanceLock::isHeld(lockFile)) {
        refuse();
        return;
    }
    const QString file = ui::prompter().openFile(OpenDialog);
    if (file.isEmpty())
        return;
    // Held while restoring, so the main program cannot start on half the data.
    ui::InstanceLock lock(lockFile);
    if (!lock.tryLock() && ui::InstanceLock::isHeld(lockFile)) {
        refuse();
        return;
    }

    bool done = false;
    bool aborted = false;
    QString failure;
    QStringList kept;
    QString staging;
    setBusy(true);
    try {
        // Everything is unpacked beside the data first and put in place only
        // when the whole archive has been read, so a damaged or foreign file
        // leaves the program folder as it was.  From then on the swap keeps
        // a journal, so that an interrupted one is finished at the next start.
        staging = tools::CreateRestoreStaging(p);
        {
            archive::TArchiver archiver(this);
            archiver.RestoreAction = archive::TRestoreAction::raOverwrite;
            archiver.setFileName(file);
            archiver.OnFileProgress = [this](archive::TArchiverRoot &sender, int percent) {
                ShowProgress(&sender, percent);
            };
            archiver.ExtractPath = tools::RestoreIncomingFolder(staging);
            try {
                archiver.ExtractFiles();
                archiver.OnFileProgress = nullptr;
                archiver.Close();  // removes the temporary inner archive
            } catch (...) {
                archiver.OnFileProgress = nullptr;
                try {
                    archiver.Close();
                } catch (...) {
                }
                throw;
            }
        }
        // The swap removes the staging folder itself, or keeps it with its
        // journal when not even undoing it worked.
        const QString swapping = staging;
        staging.clear();
        kept = tools::CommitRestore(swapping, p);
        done = true;
    } catch (const archive::EAbort &) {
        aborted = true;
    } catch (const archive::Exception &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!staging.isEmpty())
        QDir(staging).removeRecursively();
    setBusy(false);

    if (done) {
        ui::prompter().message(QStringLiteral("数据已从[") + file + QStringLiteral("]恢复！"), QStringLiteral("信息"),
                               ui::Icon::Information);
        if (!kept.isEmpty())
            ui::prompter().message(QStringLiteral("以下文件属于程序本身，没有恢复：\r\n") + kept.join(QStringLiteral("\r\n")),
                                   QStringLiteral("信息"), ui::Icon::Warning);
    } else if (!aborted) {
        reportError(failure);
    }
    close();
}

} // namespace rekka
