// Writes the distribution files (.EXR) of the demo report sets: the set's
// files in an archive with its memo.

#include "distribution.h"

#include "archive/archiver.h"
#include "text/gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

namespace demo {

namespace {
// Every error in packDistribution goes through here as std::runtime_error, carrying the message
// the caller prints.
[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }
} // namespace

// Normalises the description before building the lines: CR LF becomes LF, trailing newlines are
// dropped, and the text is split on LF. For example, "A\r\nB\n\n" with set "Wage" gives
// "Wage\\\r\nA\r\nB". An empty description gives just "Wage\\".
QByteArray distributionMemo(const QString &setName, const QString &description)
{
    QStringList lines{setName + u'\\'};
    if (!description.isEmpty()) {
        QString text = description;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        while (text.endsWith(u'\n'))
            text.chop(1);
        lines += text.split(u'\n');
    }
    QString bad;
    // On failure, toGbk returns no value and puts the unconvertible text into bad for the message.
    const std::optional<QByteArray> bytes = text::toGbk(lines.join(QStringLiteral("\r\n")), &bad);
    if (!bytes)
        fail(QStringLiteral("the memo cannot be written in code page 936: \"%1\" has no form there").arg(bad));
    return *bytes;
}

QStringList packDistribution(const QString &setDirectory, const QString &description, const QString &exrFile)
{
    // The path is made absolute so that dirName yields the folder's real name even for "." or a
    // relative path.
    const QDir dir(QDir(setDirectory).absolutePath());
    const QString setName = dir.dirName();
    if (!dir.exists() || setName.isEmpty())
        fail(QStringLiteral("%1 is not a report-set directory").arg(setDirectory));
    QStringList files;
    bool workbook = false;
    // QDir::Files without QDir::Hidden leaves out hidden files and sub-directories, and the list
    // is sorted by name. data.mdf and any existing memo are skipped regardless of case, so the
    // fresh memo is the only one packed.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        if (name.compare(QStringLiteral("data.mdf"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String(kDistributionMemo), Qt::CaseInsensitive) == 0)
            continue;
        workbook = workbook || name.compare(QStringLiteral("Reports.cel"), Qt::CaseInsensitive) == 0;
        files << name;
    }
    if (!workbook)
        fail(QStringLiteral("%1 has no Reports.cel: a receiving installation builds the set's database from it")
                 .arg(dir.path()));

    // The memo lives in a temporary folder that is removed when scratch goes out of scope at the
    // end of the function.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("cannot create a temporary folder: %1").arg(scratch.errorString()));
    const QString memo = scratch.filePath(QLatin1String(kDistributionMemo));
    {
        QFile out(memo);
        const QByteArray bytes = distributionMemo(setName, description);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write %1").arg(memo));
    }

    const QString target = QFileInfo(exrFile).absoluteFilePath();
    // The archive is built under a ".part" name and renamed only when complete, so an existing
    // target stays until then. Every failure path removes the partial file.
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    try {
        archive::TArchiver archiver;
        archiver.ErrorAction = archive::TErrorAction::eaAbort;
        archiver.setFileName(partial);
        for (const QString &name : files)
            if (!archiver.AddFile(dir.filePath(name)))
                fail(QStringLiteral("cannot pack %1").arg(dir.filePath(name)));
        if (!archiver.AddFile(memo))
            fail(QStringLiteral("cannot pack the memo"));
        archiver.Close();
    } catch (const archive::Exception &e) {
        QFile::remove(partial);
        fail(e.message());
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        fail(QStringLiteral("cannot write %1").arg(target));
    }
    // Returns the packed names in packing order, with the memo last.
    files << QLatin1String(kDistributionMemo);
    return files;
}

} // namespace demo
