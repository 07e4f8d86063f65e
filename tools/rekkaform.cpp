#include "tools/rekkaform.h"

#include "archive/archiver.h"
#include "ui/instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

namespace rekka {

namespace {

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

void moveTree(const QString &from, const QString &to, const QString &relative, bool top, QStringList &kept)
{
    const QFileInfoList items = QDir(from).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &item : items) {
        const QString dest = to + u'/' + item.fileName();
        const QFileInfo existing(dest);
        if (item.isDir() && !item.isSymLink()) {
            if ((existing.exists() || existing.isSymLink()) && !existing.isDir())
                fail(QStringLiteral("无法创建文件夹 \"%1\"：已有同名文件。").arg(dest));
            if (!QDir().mkpath(dest))
                fail(QStringLiteral("无法创建文件夹 \"%1\"。").arg(dest));
            moveTree(item.filePath(), dest, relative + item.fileName() + u'/', false, kept);
            continue;
        }
        if (top && TForm1::isProgramFile(dest)) {
            kept << relative + item.fileName();
            continue;
        }
        if (existing.isDir() && !existing.isSymLink())
            fail(QStringLiteral("无法写入文件 \"%1\"：已有同名文件夹。").arg(dest));
        tools::renameOver(item.filePath(), dest);
    }
}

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

bool TForm1::isProgramFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name == ui::InstanceLock::defaultFileName())
        return true;
    if (name.endsWith(QStringLiteral(".so")) || name.contains(QStringLiteral(".so.")))
        return true;
    // Programs carry no extension here; data files copied from elsewhere may
    // carry an execute bit, but they keep their extension.
    return info.isFile() && info.isExecutable() && info.suffix().isEmpty();
}

QStringList TForm1::moveTreeInto(const QString &from, const QString &to)
{
    QStringList kept;
    moveTree(from, QDir::cleanPath(to), QString(), true, kept);
    return kept;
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
    setBusy(true);
    try {
        // Everything is unpacked beside the data first and put in place only
        // when the whole archive has been read, so a damaged or foreign file
        // leaves the program folder as it was.
        QTemporaryDir staging(p + QStringLiteral(".Rekka-XXXXXX"));
        if (!staging.isValid())
            fail(QStringLiteral("无法创建临时文件夹：%1").arg(staging.errorString()));
        {
            archive::TArchiver archiver(this);
            archiver.RestoreAction = archive::TRestoreAction::raOverwrite;
            archiver.setFileName(file);
            archiver.OnFileProgress = [this](archive::TArchiverRoot &sender, int percent) {
                ShowProgress(&sender, percent);
            };
            archiver.ExtractPath = staging.path();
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
        kept = moveTreeInto(staging.path(), p);
        done = true;
    } catch (const archive::EAbort &) {
        aborted = true;
    } catch (const archive::Exception &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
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
