// The restore window: unpacks a backup archive into the program folder while
// the main program is not running.

#include "tools/rekkaform.h"

#include "archive/archivereader.h"
#include "tools/programlocks.h"
#include "tools/restoreswap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace rekka {

namespace {

// Errors while unpacking.  A file that cannot be unpacked may be passed over
// when the user says so (the installation keeps its own version of it); a
// database never is: the other files belong to the backed-up one.  The
// question and the failure name the file by its place in the program
// folder, not in the staging folder it is unpacked into.
struct UnpackErrors
{
    QString programFolder;
    QString incoming;
    QString failure;
    QStringList skipped;  // passed over; the installation keeps its own
    QStringList missing;  // passed over; the installation had none
    bool passAll = false;

    void handle(const archive::Exception &e, const archive::TFileEntry &entry, archive::TErrorAction &action)
    {
        const QString name = QString(entry.Name).replace(u'\\', u'/');
        const QString text = QString(e.message()).replace(incoming + u'/', programFolder);
        action = archive::TErrorAction::eaAbort;
        // A damaged entry (sizes or parts that disagree, a path too long for
        // the system) ends the restore: passed over, it would be reported
        // as restored or leave what it made behind.
        if (dynamic_cast<const archive::EArchiverDamaged *>(&e)) {
            failure = text;
            return;
        }
        if (TForm1::IsDatabaseFile(name)) {
            failure = QStringLiteral("无法恢复数据库文件\"%1\"：%2").arg(programFolder + name, text);
            return;
        }
        if (!passAll) {
            archive::TQueryContinueParams question;
            question.ErrorText = text;
            question.FileName = archive::MinimizeFileName(entry.Name, 50);
            question.Size = entry.Size;
            question.Date = entry.Date;
            const int answer = archive::ArchiveDialogs::instance().queryContinue(question);
            if (answer != archive::idYes && answer != archive::idYesToAll) {
                failure = text;  // the restore stops here, and says why
                return;
            }
            passAll = answer == archive::idYesToAll;
        }
        const QString original = programFolder + name;
        (QFileInfo(original).isFile() ? skipped : missing) << original;
        action = archive::TErrorAction::eaContinue;
    }
};

} // namespace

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

void TForm1::RunCommand()
{
    const QString p = programFolder();
    // Held while restoring, so the main program cannot start on half the
    // data and no backup packs the program folder meanwhile.  A program
    // that holds them refuses the restore before the file dialog; a lock
    // file that cannot be opened or locked ends it, naming the file.
    tools::RestoreLocks locks(p);
    if (refused(locks.probe(), locks))
        return;
    const QString file = ui::prompter().openFile(OpenDialog);
    if (file.isEmpty())
        return;
    if (refused(locks.take(), locks))
        return;
    // A restore interrupted earlier is finished (or undone) first: a restore
    // never starts over an unfinished one.
    if (!finishPendingRestore(p))
        return;

    bool done = false;
    bool aborted = false;
    bool undone = true;  // nothing of the program folder changed
    QString failure;
    QStringList kept;
    UnpackErrors errors;
    errors.programFolder = p;
    QString staging;
    setBusy(true);
    try {
        // Everything is unpacked beside the data first and put in place only
        // when the whole archive has been read, so a damaged or foreign file
        // leaves the program folder as it was.  From then on the swap keeps
        // a journal, so that an interrupted one is finished at the next start.
        staging = tools::CreateRestoreStaging(p);
        const QString incoming = tools::RestoreIncomingFolder(staging);
        errors.incoming = incoming;
        {
            // Read-only: the backup stays byte for byte as it was.
            archive::TArchiveReader archiver(this);
            archiver.RestoreAction = archive::TRestoreAction::raOverwrite;
            archiver.setFileName(file);
            archiver.OnFileProgress = [this](archive::TArchiverRoot &sender, int percent) {
                ShowProgress(&sender, percent);
            };
            archiver.OnError = [&](archive::TArchiverRoot &, const archive::Exception &e,
                                   const archive::TFileEntry &entry, archive::TErrorAction &action) {
                errors.handle(e, entry, action);
            };
            archiver.ExtractPath = incoming;
            try {
                // Every entry's records are walked and its path checked
                // first, so that damage found there leaves nothing unpacked.
                archiver.Options |= archive::oShowEmptyFolders;
                archiver.OnEnumeration = [](archive::TCustomExtractor &reader, const archive::TFileEntry &entry) {
                    reader.CheckEntryFits(entry);
                };
                archiver.EnumerateFiles();
                archiver.OnEnumeration = nullptr;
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
        kept = tools::CommitRestore(swapping, p, BeforeSwapMove);
        done = true;
    } catch (const archive::EAbort &) {
        failure = errors.failure;
        aborted = failure.isEmpty();
    } catch (const archive::Exception &e) {
        failure = e.message();
    } catch (const tools::RestoreNotUndone &e) {
        failure = QString::fromUtf8(e.what());
        undone = false;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!staging.isEmpty())
        tools::RemoveRestoreStaging(staging);
    setBusy(false);

    if (done) {
        ui::prompter().message(QStringLiteral("数据已从[") + file + QStringLiteral("]恢复！"), QStringLiteral("信息"),
                               ui::Icon::Information);
        if (!errors.skipped.isEmpty())
            ui::prompter().message(QStringLiteral("以下文件无法恢复，保留了原有的文件：\r\n")
                                       + errors.skipped.join(QStringLiteral("\r\n")),
                                   QStringLiteral("信息"), ui::Icon::Warning);
        if (!errors.missing.isEmpty())
            ui::prompter().message(QStringLiteral("以下文件无法恢复，程序文件夹中也没有这些文件：\r\n")
                                       + errors.missing.join(QStringLiteral("\r\n")),
                                   QStringLiteral("信息"), ui::Icon::Warning);
        if (!kept.isEmpty())
            ui::prompter().message(QStringLiteral("以下文件属于程序本身，没有恢复：\r\n") + kept.join(QStringLiteral("\r\n")),
                                   QStringLiteral("信息"), ui::Icon::Warning);
    } else if (!aborted) {
        reportError(undone ? QStringLiteral("数据恢复失败，原有数据没有改变。\r\n") + failure
                           : QStringLiteral("数据恢复没有完成：%1\r\n下次启动数据恢复程序或Tessaro主程序时将继续。")
                                 .arg(failure));
    }
    close();
}

bool TForm1::finishPendingRestore(const QString &programFolder)
{
    QString cause;
    const tools::RecoveryResult result = tools::RecoverWhileLocked(programFolder, &cause);
    switch (result) {
    case tools::RecoveryResult::Finished:
    case tools::RecoveryResult::RolledBack:
        tools::TellRecovery(result);
        return true;
    case tools::RecoveryResult::Failed:
    case tools::RecoveryResult::Unreadable:
        ui::prompter().message(tools::RecoveryText(result, cause) + QStringLiteral("\r\n无法恢复。"),
                               QStringLiteral("信息"), ui::Icon::Warning);
        return false;
    case tools::RecoveryResult::Nothing:
    case tools::RecoveryResult::Discarded:  // nothing of it had reached the data
    case tools::RecoveryResult::Busy:
    case tools::RecoveryResult::LockFailed:
        break;
    }
    return true;
}

bool TForm1::refused(tools::RestoreBlock block, const tools::RestoreLocks &locks)
{
    QString text;
    switch (block) {
    case tools::RestoreBlock::None:
        return false;
    case tools::RestoreBlock::MainProgram:
        text = QStringLiteral("要执行恢复操作，请先关闭Tessaro主程序。");
        break;
    case tools::RestoreBlock::Restore:
        text = QStringLiteral("要执行恢复操作，请先等待正在进行的数据恢复结束。");
        break;
    case tools::RestoreBlock::Backup:
        text = QStringLiteral("要执行恢复操作，请先关闭数据备份程序。");
        break;
    case tools::RestoreBlock::Failure:
        reportError(locks.errorText());
        return true;
    }
    ui::prompter().message(text, QStringLiteral("信息"), ui::Icon::Information);
    return true;
}

bool TForm1::IsDatabaseFile(const QString &name)
{
    // The databases and the journal files the database engine keeps beside them.
    const QString file = QFileInfo(name).fileName().toLower();
    return file.endsWith(QStringLiteral(".mdf")) || file.contains(QStringLiteral(".mdf-"));
}

} // namespace rekka
