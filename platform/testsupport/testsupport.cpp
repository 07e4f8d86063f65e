// Helpers of the tests: source, program and artefact folders, and spreadsheet
// files converted with LibreOffice.

#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace testsupport {

QString sourceDir()
{
    // Empty when the variable is unset; artefactDir() falls back on that.
    return qEnvironmentVariable("QUILLON_SOURCE_DIR");
}

QString programDir()
{
    return qEnvironmentVariable("QUILLON_PROGRAM_DIR");
}

bool inChildWithPreload(const QString &library, const QMap<QString, QString> &env)
{
    // Inside the child the marker is set, so this returns true and the test body runs there.
    if (qEnvironmentVariableIsSet("QUILLON_TEST_CHILD"))
        return true;
    // Must be called from a running test's body: the test info is dereferenced unchecked.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A name such as "Suite.Case" is used as the gtest filter, so the child runs only this test.
    const QString name = QString::fromUtf8(test->test_suite_name()) + u'.' + QString::fromUtf8(test->name());
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    childEnv.insert(QStringLiteral("QUILLON_TEST_CHILD"), QStringLiteral("1"));
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        childEnv.insert(it.key(), it.value());
    const QString preload = childEnv.value(QStringLiteral("LD_PRELOAD"));
    // The library goes in front of any existing preload; for example "a.so" becomes
    // "shim.so:a.so".
    childEnv.insert(QStringLiteral("LD_PRELOAD"), library + (preload.isEmpty() ? QString() : u':' + preload));
    QProcess child;
    child.setProcessEnvironment(childEnv);
    // Merging the channels keeps the child's failure messages in the output shown below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
    // Generous: a lock that loops instead of failing never ends.
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        // The child is killed and then waited for, so it is reaped before its output is read.
        child.kill();
        child.waitForFinished();
    }
    const std::string out = child.readAll().toStdString();
    EXPECT_TRUE(finished) << "the child did not end:\n" << out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    // Checking the summary line also fails a child that exited 0 but ran no test.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    // False tells the parent's test to skip its own body.
    return false;
}

bool inChildWhereFlockFails(const QString &pattern, bool exclusiveOnly)
{
    QMap<QString, QString> env{{QStringLiteral("QUILLON_FAIL_FLOCK"), pattern}};
    if (exclusiveOnly)
        env.insert(QStringLiteral("QUILLON_FAIL_FLOCK_EXCLUSIVE"), QStringLiteral("1"));
    // QUILLON_FLOCK_SHIM supplies the library's path at build time.
    return inChildWithPreload(QStringLiteral(QUILLON_FLOCK_SHIM), env);
}

QString artefactDir()
{
    // Beside the program folder under ctest; a test run by hand without it
    // writes into the temporary folder, never into the filesystem's root.
    const QString base = programDir().isEmpty() ? QDir::tempPath() : programDir() + QStringLiteral("/..");
    // mkpath creates the folder, and absolutePath then resolves the "..".
    QString dir = base + QStringLiteral("/test-artefacts");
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
    // Each conversion gets a profile folder of its own, which is deleted when profile goes out of
    // scope.
    QTemporaryDir profile;
    QProcess lo;
    lo.start(office, {QStringLiteral("--headless"),
                      QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                      QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"), outDir, path});
    // True once the process finishes, whatever its exit code; callers check that the output file
    // exists.
    return lo.waitForFinished(180000);
}

} // namespace

QString spreadsheetPdf(const QString &path, const QString &outDir, bool *available)
{
    if (!convertWithOffice(path, QStringLiteral("pdf"), outDir, available))
        return QString();
    // The output is named after the input's complete base name, for example "book.v2.xlsx" gives
    // "book.v2.pdf".
    const QString pdf = QDir(outDir).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".pdf"));
    return QFile::exists(pdf) ? pdf : QString();
}

QStringList spreadsheetCsv(const QString &path, bool *available)
{
    // The folder and the CSV in it are removed on return, after the file has been read.
    QTemporaryDir out;
    if (!convertWithOffice(path, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false"),
                           out.path(), available))
        return {};
    QFile csv(QDir(out.path()).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".csv")));
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    // Carriage returns are dropped and empty lines skipped, so blank rows do not appear in the
    // result.
    return QString::fromUtf8(csv.readAll()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
