// Helpers of the tests: source, program and artefact folders, and spreadsheet
// files converted with LibreOffice.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace testsupport {

QString sourceDir()
{
    return qEnvironmentVariable("QUILLON_SOURCE_DIR");
}

QString programDir()
{
    return qEnvironmentVariable("QUILLON_PROGRAM_DIR");
}

QString artefactDir()
{
    QString dir = programDir() + QStringLiteral("/../test-artefacts");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

namespace {

// Converts a file with LibreOffice into outDir; false when it is not
// installed or did not finish.
bool convertWithOffice(const QString &path, const QString &filter, const QString &outDir, bool *available)
{
    const QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (available)
        *available = !office.isEmpty();
    if (office.isEmpty())
        return false;
    QTemporaryDir profile;
    QProcess lo;
    lo.start(office, {QStringLiteral("--headless"),
                      QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                      QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"), outDir, path});
    return lo.waitForFinished(180000);
}

} // namespace

QString spreadsheetPdf(const QString &path, const QString &outDir, bool *available)
{
    if (!convertWithOffice(path, QStringLiteral("pdf"), outDir, available))
        return QString();
    const QString pdf = QDir(outDir).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".pdf"));
    return QFile::exists(pdf) ? pdf : QString();
}

QStringList spreadsheetCsv(const QString &path, bool *available)
{
    QTemporaryDir out;
    if (!convertWithOffice(path, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false"),
                           out.path(), available))
        return {};
    QFile csv(QDir(out.path()).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".csv")));
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(csv.readAll()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
