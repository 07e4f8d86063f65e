// The report sets under the report-set root: their paths, connection strings,
// colours and in-use markers.

#include "workbook/reportset.h"

#include "ado/connection.h"
#include "text/oserror.h"
#include "text/paths.h"
#include "workbook/globalsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

namespace workbook {

// Both constants are exactly 15 bytes, the count ReadFileHeader reads and writeHeader overwrites,
// so comparing a header that was read with either constant is an exact test.
const QByteArray kSqliteSignature("SQLite format 3", 15);
const QByteArray kHeaderMarker("QORHEADERHEADER", 15);

QString ReportSetRoot()
{
    return paths::programPath(QStringLiteral("报表"));
}

// An empty result from paths::resolve gives an empty string, and SetFile passes that on. Otherwise
// the trailing '/' is added, so callers can append a file name directly.
QString SetDirectory(const QString &setName)
{
    QString dir = paths::resolve(ReportSetRoot(), setName);
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/');
}

// chopped(1) removes the '/' that SetDirectory added, so resolve gets the bare directory and
// matches fileName inside it.
QString SetFile(const QString &setName, const QString &fileName)
{
    QString dir = SetDirectory(setName);
    if (dir.isEmpty())
        return QString();
    return paths::resolve(dir.chopped(1), fileName);
}

// A sub-directory lacking Reports.cel or data.mdf is still listed, only with usable false, so
// callers must check usable before opening a set.
QList<ReportSetEntry> ListReportSets(const QString &root)
{
    QList<ReportSetEntry> sets;
    QDir dir(root);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        QString sub = dir.absoluteFilePath(name);
        ReportSetEntry entry;
        entry.name = name;
        entry.usable = QFileInfo::exists(paths::resolve(sub, QStringLiteral("Reports.cel")))
            && QFileInfo::exists(paths::resolve(sub, QStringLiteral("data.mdf")));
        sets.append(entry);
    }
    return sets;
}

QString GetRecentReportSet()
{
    return GlobalSettings().readString(QStringLiteral("COMMON"), QStringLiteral("Recent"));
}

QString GetBaseConnectionString()
{
    // The same password fills both the open and the new-database parts of the Jet string.
    const QString password = DatabasePassword();
    return GlobalSettings().readString(QStringLiteral("COMMON"), QStringLiteral("ConnectionString"))
        + QStringLiteral(";Jet OLEDB:Database Password=") + password
        + QStringLiteral(";Jet OLEDB:New Database Password=") + password;
}

namespace {

// Rewrites the "Data Source" of a connection string so that it names an
// existing file even when the letter case differs (the template and the
// settings were written for a case-insensitive file system).
QString matchDataSourceCase(const QString &connectionString)
{
    // Example: for "Data Source=/p/报表/A/DATA.MDF;...", start lands after the 12-character key and
    // end at the ';'. Only when that file is missing is a case-matched name looked up. If that is
    // missing too, the string is returned unchanged.
    static const QString key = QStringLiteral("data source=");
    qsizetype start = connectionString.indexOf(key, 0, Qt::CaseInsensitive);
    if (start < 0)
        return connectionString;
    start += key.size();
    qsizetype end = connectionString.indexOf(QLatin1Char(';'), start);
    if (end < 0)
        end = connectionString.size();
    QString file = connectionString.mid(start, end - start).trimmed();
    if (file.isEmpty() || QFileInfo::exists(file))
        return connectionString;
    QFileInfo info(file);
    QString resolved = paths::resolve(info.absolutePath(), info.fileName());
    if (resolved.isEmpty() || !QFileInfo::exists(resolved))
        return connectionString;
    QString result = connectionString;
    // The replaced span is the untrimmed one, so spaces around the file name go as well.
    result.replace(start, end - start, resolved);
    return result;
}

} // namespace

QString GetConnectionString(const QString &directory)
{
    QString s = GetBaseConnectionString();
    // Only the first "[?]" is replaced, and a template without one is used as it stands. Example:
    // "Data Source=[?]data.mdf" with "/p/报表/A/" gives "/p/报表/A/data.mdf".
    qsizetype at = s.indexOf(QStringLiteral("[?]"));
    if (at >= 0)
        s.replace(at, 3, directory);
    return matchDataSourceCase(s);
}

QString GetUnitDataConnectionString()
{
    // No separator follows "Unit". A template ending "[?]data.mdf" therefore gives
    // programDir/Unitdata.mdf, which matchDataSourceCase then matches to unitdata.mdf, the file
    // UnmaskUnitDataConnectionString unmasks.
    return GetConnectionString(paths::programDir() + QStringLiteral("/Unit"));
}

QString UnmaskConnectionString(const QString &directory, bool mainInstance)
{
    // The marker comes off before the string is built, so the connection opens a file with a real
    // SQLite header. Other instances leave the file alone.
    if (mainInstance)
        UnmaskDataFile(paths::resolve(QDir::cleanPath(directory), QStringLiteral("data.mdf")));
    return GetConnectionString(directory);
}

QString UnmaskUnitDataConnectionString(bool mainInstance)
{
    if (mainInstance)
        UnmaskDataFile(paths::programPath(QStringLiteral("unitdata.mdf")));
    return GetUnitDataConnectionString();
}

QByteArray ReadFileHeader(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // A file shorter than 15 bytes gives fewer bytes, which equals neither constant, so it is
    // neither marked nor unmarked.
    return file.read(15);
}

namespace {

bool writeHeader(const QString &fileName, const QByteArray &bytes)
{
    // ExistingOnly keeps a missing file from being created, and a short write reports false.
    QFile file(fileName);
    // Write in place: only the 15 header bytes change.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    if (!file.seek(0) || file.write(bytes) != bytes.size())
        return false;
    return file.flush();
}

} // namespace

void MaskDataFile(const QString &fileName)
{
    // A journal or WAL file beside the database means it is open or has a transaction to recover.
    // Overwriting the header then could damage it.
    if (QFileInfo::exists(fileName + QStringLiteral("-journal"))
        || QFileInfo::exists(fileName + QStringLiteral("-wal")))
        return;
    // Only a file with the plain signature is marked. A second call, or a call on a file that is
    // not SQLite, changes nothing.
    if (ReadFileHeader(fileName) != kSqliteSignature)
        return;
    writeHeader(fileName, kHeaderMarker);
}

void MaskEveryReportSet()
{
    for (const ReportSetEntry &entry : ListReportSets()) {
        const QString file = SetFile(entry.name, QStringLiteral("data.mdf"));
        // A journal a stopped program left beside an unmarked set keeps
        // the marker off: under the set's write lock a first read plays a
        // complete one back, as any opening would, and one still there is
        // nobody's (a transaction stopped before its journal was whole) and
        // goes.  A set that cannot be opened stays as it is.
        const QString journal = file + QStringLiteral("-journal");
        // The set is only opened when both conditions hold: a marked file, or one without a
        // journal, is handed straight to MaskDataFile.
        if (QFileInfo::exists(journal) && ReadFileHeader(file) == kSqliteSignature) {
            try {
                ado::Connection db(GetConnectionString(SetDirectory(entry.name)));
                ado::Transaction hold(db);
                db.queryValue(QStringLiteral("select count(*) from sqlite_master"));
                QFile::remove(journal);
                hold.commit();
                db.close();
            } catch (const std::exception &) {
            }
        }
        // If the journal is still there because opening failed, MaskDataFile sees it and leaves
        // the file unmarked.
        MaskDataFile(file);
    }
}

void UnmaskDataFile(const QString &fileName)
{
    // Reading first separates a file that cannot be opened (raises) from one without the marker
    // (returns untouched). Only the marker is ever replaced.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("无法打开文件“%1”：%2")
                                     .arg(QDir::toNativeSeparators(fileName), text::describeSystemError(file.errorString()))
                                     .toStdString());
    QByteArray header = file.read(15);
    file.close();
    if (header != kHeaderMarker)
        return;
    if (!writeHeader(fileName, kSqliteSignature))
        throw std::runtime_error(QStringLiteral("无法写入文件“%1”。")
                                     .arg(QDir::toNativeSeparators(fileName))
                                     .toStdString());
}

bool TableExists(ado::Connection &connection, const QString &name)
{
    return connection.tableExists(name);
}

QString UnitSavePlanFile()
{
    return paths::programPath(QStringLiteral("unitdata.plan"));
}

bool UnitSavePending()
{
    // lstat, not QFileInfo::exists: a dangling link or a folder in the
    // plan's place is a plan that is there and cannot be read.
    const QByteArray path = QFile::encodeName(UnitSavePlanFile());
    struct stat st;
    // Any entry under the name counts, even a dangling link. Of the failures, only ENOENT means no
    // save is pending; EACCES, for instance, returns true.
    if (::lstat(path.constData(), &st) == 0)
        return true;
    return errno != ENOENT;
}

QString UnitSavePendingRefusal(const QString &command)
{
    return QStringLiteral("上次维护单位信息时的保存还没有完成，单位库和报表中的单位还不一致，不能%1。\r\n"
                          "请打开菜单“单位”中的“维护单位信息”完成这次保存，或重新启动程序后再试。")
        .arg(command);
}

QString DataTableName(int sheet)
{
    // Example: 7 gives "T007". The width is a minimum, so 1234 gives "T1234".
    return QStringLiteral("T%1").arg(sheet, 3, 10, QLatin1Char('0'));
}

QString ValueColumnName(int column)
{
    return QStringLiteral("X%1").arg(column, 3, 10, QLatin1Char('0'));
}

bool IsZeroableValueColumn(const QString &name)
{
    const QString trimmed = name.trimmed();
    // Example: " xAB " trims to "xAB", size 3, false; "xABC" gives true.
    return trimmed.size() == 4 && trimmed.at(0).toUpper() == QLatin1Char('X');
}

bool IsNumberedValueColumn(const QString &name)
{
    // No trimming here, and only an upper-case X counts: "X001" and "X0012" are true, while "x001"
    // and "X12" are false.
    if (name.size() < 4 || name.at(0) != QLatin1Char('X'))
        return false;
    for (qsizetype i = 1; i < name.size(); ++i)
        if (name.at(i) < QLatin1Char('0') || name.at(i) > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace workbook
