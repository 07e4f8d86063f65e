// What submission and receipt share: the temporary directory, identifiers,
// unit captions and received archives.

#include "workbook/exchangecommon.h"

#include "ado/connection.h"
#include "archive/archiver.h"
#include "archive/archivereader.h"
#include "text/oserror.h"
#include "text/paths.h"
#include "ui/formwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace workbook {

QString TempDirectory()
{
    return paths::programPath(QStringLiteral("Temp"));
}

bool DeleteDirTree(const QString &directory, bool removeSelf)
{
    if (directory.isEmpty())
        return false;
    const QFileInfo info(directory);
    // A link to a folder is refused here and never descended below, so the walk cannot leave the
    // directory through a link.
    if (!info.isDir() || info.isSymLink())
        return false;
    QDir dir(directory);
    if (!dir.isReadable())
        return false;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.isDir() && !entry.isSymLink()) {
            // The sub-folder's result is not checked; if anything stays in it, its rmdir and the
            // parent's rmdir fail quietly.
            DeleteDirTree(path, true);
        } else {
            QFile file(path);
            // Owner write permission is added so read-only files can be removed too. Links are
            // skipped because setting permissions on a link would change its target's.
            if (!entry.isSymLink())
                file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
            file.remove();
        }
    }
    if (removeSelf)
        QDir().rmdir(directory);
    return true;
}

bool ClearDirectory(const QString &directory)
{
    if (directory.isEmpty())
        return false;
    return DeleteDirTree(directory, false);
}

void ClearTempDir()
{
    const QString temp = TempDirectory();
    QDir().mkpath(temp);
    ClearDirectory(temp);
}

void PrepareTempDir()
{
    const QString temp = TempDirectory();
    const QByteArray path = QFile::encodeName(temp);
    // EEXIST is accepted because the checks below decide whether the existing entry can be used.
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error(QStringLiteral("无法建立临时文件夹\"%1\"：%2")
                                     .arg(QDir::toNativeSeparators(temp), text::systemErrorText(errno))
                                     .toStdString());
    const QFileInfo info(temp);
    QString cause;
    if (!info.isDir())
        cause = QStringLiteral("已有同名文件，它不是文件夹");
    else if (::access(path.constData(), W_OK | X_OK) != 0)
        cause = text::systemErrorText(errno);
    if (!cause.isEmpty())
        throw std::runtime_error(QStringLiteral("临时文件夹\"%1\"无法使用：%2")
                                     .arg(QDir::toNativeSeparators(temp), cause)
                                     .toStdString());
    ClearDirectory(temp);
}

QString UnitTreeCaption(ado::Connection &connection, int objid)
{
    ado::Recordset rs = connection.query(QStringLiteral("select forder, objjc from A01 where objid = ?"), {objid});
    if (rs.isEmpty())
        return QString();
    // For example, forder "01 " and objjc " Unit" give "01 Unit".
    return rs.value(0).toString().trimmed() + QLatin1Char(' ') + rs.value(1).toString().trimmed();
}

QString FindFileNoCase(const QString &directory, const QString &fileName)
{
    const QDir dir(directory);
    // The exact name is tried first. The sorted listing is read only when that misses, so among
    // several case variants the first one by name wins.
    if (QFileInfo(dir.filePath(fileName)).isFile())
        return dir.filePath(fileName);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names)
        if (name.compare(fileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    return QString();
}

bool ExtractReceivedArchive(const QString &archiveFile, const QString &directory, bool reduceNested,
                            const std::function<void(const QString &fileName)> &extracted, bool *damaged)
{
    if (damaged)
        *damaged = false;
    // Case-folded names: all entries land in one directory under their plain names, so "A.txt" and
    // "a.TXT" would overwrite each other.
    QSet<QString> seen;
    try {
        // Read only: the received file is never opened for writing.
        archive::TArchiveReader archiver;
        archiver.ErrorAction = archive::TErrorAction::eaAbort;
        // Overwriting is allowed; the duplicate check below is what stops one entry from replacing
        // another entry of the same archive.
        archiver.RestoreAction = archive::TRestoreAction::raOverwrite;
        archiver.Options.setFlag(archive::oRestorePath, false);
        archiver.ExtractPath = directory;
        archiver.OnExtractFile = [&](archive::TCustomExtractor &, const archive::TFileEntry &entry, QString &folder,
                                     bool &accept) {
            folder = directory;
            if (entry.isFolder()) {
                accept = false;
                return;
            }
            QStringList components;
            // The last safe component must equal the entry's file name part. Otherwise the name is
            // rejected, which aborts the whole extraction.
            if (!archive::safeNameComponents(entry.Name, components) || components.isEmpty()
                || components.last() != archive::fileNamePart(entry.Name))
                throw archive::EArchiver(QStringLiteral("Unsafe file name in the archive: ") + entry.Name);
            if (components.size() > 1 && !reduceNested) {
                accept = false;
                return;
            }
            const QString key = components.last().toCaseFolded();
            if (seen.contains(key))
                throw archive::EArchiver(QStringLiteral("Duplicate file name in the archive: ") + entry.Name);
            seen.insert(key);
        };
        if (extracted)
            archiver.OnFileExtracted = [&](archive::TCustomExtractor &, const archive::TFileEntry &entry,
                                           const QString &) { extracted(archive::fileNamePart(entry.Name)); };
        archiver.setFileName(archiveFile);
        archiver.ExtractFiles();
        archiver.Close();
    } catch (const archive::EArchiverBadCRC &) {
        if (damaged)
            *damaged = true;
        return false;
    } catch (const archive::EArchiverUncompress &) {
        if (damaged)
            *damaged = true;
        return false;
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

ExchangeWait::ExchangeWait(QWidget *owner)
{
    // Later calls reach this window through ui::FormWait and check it for null first, because it
    // may no longer exist.
    ui::TFormWait *wait = ui::EnsureFormWait(owner);
    wait->btnOK->hide();
    wait->show();
    wait->repaint();
}

ExchangeWait::~ExchangeWait()
{
    // Hiding in the destructor closes the window whether the work returns or throws.
    hide();
}

void ExchangeWait::setLabel(const QString &text)
{
    if (ui::FormWait) {
        ui::FormWait->Label1->setText(text);
        ui::FormWait->Label1->repaint();
    }
}

void ExchangeWait::setProgress(int position, int maximum, int step)
{
    m_position = position;
    m_maximum = maximum;
    m_step = step;
    if (ui::FormWait)
        ui::FormWait->SetProgress(position, maximum, step);
}

void ExchangeWait::step()
{
    // The step given to the last setProgress is added. Before any setProgress the position is 0,
    // the maximum 0 and the step 1.
    setProgress(m_position + m_step, m_maximum, m_step);
}

void ExchangeWait::hideProgress()
{
    if (ui::FormWait)
        ui::FormWait->ProgressBar1->hide();
}

void ExchangeWait::hide()
{
    if (ui::FormWait)
        ui::FormWait->hide();
}

} // namespace workbook
