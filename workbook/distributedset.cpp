// Receiving a distributed report set: unpacking the .EXR archive, copying the
// set and building its database.

#include "workbook/distributedset.h"

#include "workbook/distributedsetswap.h"
#include "workbook/globalsettings.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"

#include "ado/connection.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "text/gbk.h"
#include "text/oserror.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace workbook {

namespace {

// Caption of every message the receipt shows.
const QString kInfo = QStringLiteral("信息");

// The tables a set database keeps besides the data tables, with the
// statements that create them where unitdata.mdf has none.
struct KeptTable
{
    // Matched against the database's table names after those are upper-cased, so "a02" or "A02"
    // both count as this table.
    const char *name;
    // Run only when the copy of unitdata.mdf lacks the table; a table that is there is emptied
    // instead.
    const char *create;
};
// A01 is not listed: it is always kept and reduced to its root row, never created here.
const KeptTable kKeptTables[] = {
    {"A02", "create table A02 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(20), "
            "statsum float, statavg float, statpernum int, statmonnum int)"},
    {"A04", "create table A04 (statunit int, X002 varchar(50), X003 varchar(100), X004 varchar(200), "
            "X005 varchar(50), X006 varchar(100), X007 varchar(50), X008 varchar(50), X009 int, X010 int, "
            "X011 int, X012 varchar(100), X013 varchar(200))"},
    {"A05", "create table A05 (X001 varchar(100), X002 varchar(100), X003 varchar(255), X004 memo)"},
    {"B01", "create table B01 (OBJID int not null primary key, PARENTID int, Forder varchar(30), "
            "OBJJC varchar(100), FuZeRen varchar(50), TianBaoRen varchar(50), Phone varchar(30), "
            "Address varchar(100), ZipCode varchar(10), EMail varchar(60), hyfl varchar(50), dwxz varchar(50))"},
    {"NOTETB", "Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),"
               "valueStr varchar(200),PRIMARY KEY (Sheet,Col,Row,statunit,stattime))"},
};

// A leading UTF-8 byte-order mark is dropped first; the rest is read as UTF-8 when it is valid
// UTF-8, otherwise as GBK, so a memo saved in either encoding gives the same lines.
QString decodeMemo(const QByteArray &bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    return text::isValidUtf8(data) ? QString::fromUtf8(data) : text::fromGbk(data);
}

// Copies a file into the folder the new set is written into, whole.
void copyInto(const QString &source, const QString &directory, const QString &fileName)
{
    // Read in 1 << 20 = 1,048,576-byte chunks; the loop below ends on an empty chunk (end of file
    // or a read error) or on a short write.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("无法复制文件“%1”。").arg(QDir::toNativeSeparators(source)).toStdString());
    text::SaveFile out(QDir(directory).filePath(fileName));
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(out.errorString().toStdString());
    // A failed write ends the copy; commit() then says why.
    for (QByteArray chunk = in.read(1 << 20); !chunk.isEmpty() && out.write(chunk) == chunk.size();
         chunk = in.read(1 << 20)) {
    }
    // Checked after the loop because an empty chunk ends it both at end of file and on a read
    // failure.
    if (in.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("无法复制文件“%1”。").arg(QDir::toNativeSeparators(source)).toStdString());
    // A short write inside the loop is reported here, through the error text of the save.
    if (!out.commit())
        throw std::runtime_error(out.errorString().toStdString());
}

// Steps 4.-6. on the copy of the unit list at file, for the workbook sheet.
void fillSetDatabase(const QString &file, TCellSheet &sheet, const QString &year, QWidget *window)
{
    // All of steps 4.-6. run in one transaction that is committed only at the end; an exception on
    // the way skips commit().
    ado::Connection db(ado::Connection::jetConnectionString(file));
    ado::Transaction transaction(db);

    // 4. Only the root unit remains; the kept tables are emptied.
    QSet<QString> present;
    // Each table of the copy is either recorded in present under its upper-cased name (A01 and the
    // kept tables) or dropped, so only those six can remain.
    for (const QString &table : db.tables()) {
        const QString upper = table.toUpper();
        bool kept = upper == QStringLiteral("A01");
        for (const KeptTable &k : kKeptTables)
            kept = kept || upper == QLatin1String(k.name);
        if (kept)
            present.insert(upper);
        else
            db.execute(QStringLiteral("DROP TABLE ") + ado::quoteIdentifier(table));
    }
    // Unit 1 is the root unit; every other unit row goes.
    db.execute(QStringLiteral("DELETE FROM A01 WHERE OBJID <> 1"));
    // After this loop all five kept tables exist and are empty, whether or not the copy had them.
    for (const KeptTable &k : kKeptTables) {
        if (present.contains(QLatin1String(k.name)))
            db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(k.name));
        else
            db.execute(QString::fromLatin1(k.create));
    }

    // 5.-6. One data table per data sheet, seeded for the root unit.
    ExchangeWait wait(window);
    // Sheet 0 gets no data table: with 4 sheets the loop builds tables for sheets 1, 2 and 3 over
    // a range 0..3; with one sheet or none the range is 0..0 and the loop does nothing.
    wait.setLabel(QStringLiteral("正在接收报表..."));
    const int count = sheet.GetSheetCount();
    wait.setProgress(0, count > 1 ? count - 1 : 0, 1);
    // Stored as the stattime of every seeded row.
    const QString statYear = year.trimmed();
    for (int p = 1; p < count; ++p) {
        wait.step();
        const QString table = DataTableName(p);
        // One value column per data column of sheet p.
        db.execute(BuildCreateDataTableSQL(table, GetSheetDataColCount(sheet, p)));
        const int rows = GetSheetDataRowCount(sheet, p);
        // One row per data row for unit 1: with 3 rows the table gets rowno 1, 2 and 3, each with
        // the year, bound in order to the two placeholders.
        const QString insert = QStringLiteral("INSERT INTO ") + table
                               + QStringLiteral(" (statunit,stattime,rowno) SELECT 1,?,?");
        for (int r = 1; r <= rows; ++r)
            db.execute(insert, {statYear, r});
    }
    // The connection is closed before returning, so the caller can mask and install the file.
    transaction.commit();
    db.close();
    wait.step();
}

// Copies the unpacked files of temp into a new set beside the set directory,
// builds its database and puts the new set in place (distributedsetswap.h);
// returns what commit() says of unsynced folders.  Errors raise, the set as
// it was.
QString receiveInto(const QString &temp, const QString &setDirectory, const QString &year, QWidget *window)
{
    // Files go into staging.folder(); if anything below throws, commit() is never reached.
    ReceiptStaging staging(setDirectory);
    try {
        // Sorted by name, hidden and system files included, subfolders left out.
        const QStringList files = QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &file : files) {
            // The database is built below, never taken from the file.
            if (file.compare(QStringLiteral("data.mdf"), Qt::CaseInsensitive) == 0)
                continue;
            // The memo was already removed from temp, so it is not copied.
            copyInto(QDir(temp).filePath(file), staging.folder(), file);
        }
        // No data.mdf was copied, so this builds a new one named "data.mdf" in the staging folder.
        BuildReportSetDatabase(staging.folder(), year, window);
        // The database keeps the name it has in the set.
        const QString database = QFileInfo(FindFileNoCase(setDirectory, QStringLiteral("data.mdf"))).fileName();
        if (!database.isEmpty() && database != QLatin1String("data.mdf")
            && ::rename(QFile::encodeName(QDir(staging.folder()).filePath(QStringLiteral("data.mdf"))).constData(),
                        QFile::encodeName(QDir(staging.folder()).filePath(database)).constData())
                   != 0)
            throw std::runtime_error(text::writeFailureText(QDir(setDirectory).filePath(database),
                                                            text::systemErrorText(errno))
                                         .toStdString());
    } catch (const ado::Error &e) {
        // shown() puts the set directory in place of the staging folder's path in the message.
        throw std::runtime_error(staging.shown(e.message()).toStdString());
    } catch (const std::exception &e) {
        throw std::runtime_error(staging.shown(QString::fromUtf8(e.what())).toStdString());
    }
    // Reached only after every copy and the database succeeded; returns empty when all folders
    // were synced.
    return staging.commit();
}

} // namespace

QString BuildCreateDataTableSQL(const QString &tableName, int columnCount)
{
    // E.g. table T and 2 columns give "create table T (statunit int , StatTime CHAR(4), rowno
    // int,<col 1> FLOAT,<col 2> FLOAT)", the column names coming from ValueColumnName.
    QString sql = QStringLiteral("create table ") + tableName + QStringLiteral(" (statunit int , StatTime CHAR(4), rowno int,");
    for (int c = 1; c <= columnCount; ++c)
        sql += ValueColumnName(c) + QStringLiteral(" FLOAT,");
    // Removes the last comma: after the last value column, or after "rowno int" when columnCount
    // is 0.
    sql.chop(1);
    return sql + QLatin1Char(')');
}

QString DistributedSetDirectoryName(const QString &firstLine)
{
    QString name = firstLine;
    // Every trailing CR and LF goes, then at most one trailing slash or backslash: "Sales\" plus
    // CRLF gives "Sales", while "Sales\\" keeps a backslash and is refused below.
    while (name.endsWith(QLatin1Char('\r')) || name.endsWith(QLatin1Char('\n')))
        name.chop(1);
    if (name.endsWith(QLatin1Char('\\')) || name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // A colon refuses drive names, a remaining separator refuses paths.
    if (name.trimmed().isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':'))
        || name.contains(QChar(0)))
        return QString();
    return name;
}

bool BuildReportSetDatabase(const QString &setDirectory, const QString &year, QWidget *window)
{
    const QString directory = QDir::cleanPath(setDirectory);
    const QString unitData = paths::programPath(QStringLiteral("unitdata.mdf"));
    if (!QFileInfo(unitData).isFile())
        throw std::runtime_error(
            QStringLiteral("找不到单位数据库“%1”。").arg(QDir::toNativeSeparators(unitData)).toStdString());
    // Found whatever its case; without the workbook no data table can be built.
    const QString reports = FindFileNoCase(directory, QStringLiteral("reports.cel"));
    if (reports.isEmpty())
        throw std::runtime_error(QStringLiteral("报表目录中没有Reports.cel，无法建立报表数据库。").toStdString());
    // An existing database keeps its own name and case; otherwise the lower-case name is used.
    QString target = FindFileNoCase(directory, QStringLiteral("data.mdf"));
    if (target.isEmpty())
        target = QDir(directory).filePath(QStringLiteral("data.mdf"));

    // 3. The workbook, opened and saved again in the current format.
    TCell5 control;
    TCellSheet sheet(&control);
    // The workbook is opened and saved back in place before any database work, so an unreadable
    // workbook fails first.
    if (!sheet.OpenFile(reports, WorkbookPassword()))
        throw std::runtime_error(
            QStringLiteral("无法打开报表文件“%1”。").arg(QDir::toNativeSeparators(reports)).toStdString());
    if (!sheet.SaveFile(reports, 0))
        throw std::runtime_error(
            QStringLiteral("无法保存报表文件“%1”。").arg(QDir::toNativeSeparators(reports)).toStdString());

    // 1.-2. A copy of the unit list under a temporary name beside the
    // target, opened on its own connection.
    QFile unitFile(unitData);
    if (!unitFile.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("无法读取单位数据库“%1”。").arg(QDir::toNativeSeparators(unitData)).toStdString());
    // Read whole before the temporary file exists, so a read failure leaves nothing behind.
    const QByteArray unitBytes = unitFile.readAll();
    if (unitFile.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("无法读取单位数据库“%1”。").arg(QDir::toNativeSeparators(unitData)).toStdString());
    unitFile.close();
    text::SaveFilePath output(target);
    // The temporary path beside target; empty when none could be chosen.
    const QString building = output.path();
    if (building.isEmpty())
        throw std::runtime_error(output.errorString().toStdString());
    // The engine's journal of the copy goes with it.
    auto dropJournal = qScopeGuard([&] { QFile::remove(building + QStringLiteral("-journal")); });
    // Messages name the database, not its temporary name.
    const auto named = [&](const QString &text) {
        // Replaces the temporary path with target in an error text.
        return QString(text).replace(QDir::toNativeSeparators(building), QDir::toNativeSeparators(target)).toStdString();
    };
    try {
        QString error;
        if (!text::writeFileWhole(building, unitBytes, &error))
            throw std::runtime_error(error.toStdString());
        // Undone again by MaskDataFile once the database is filled.
        UnmaskDataFile(building);
        fillSetDatabase(building, sheet, year, window);
    } catch (const ado::Error &e) {
        // Both kinds of error leave as std::runtime_error naming the target.
        throw std::runtime_error(named(e.message()));
    } catch (const std::exception &e) {
        throw std::runtime_error(named(QString::fromUtf8(e.what())));
    }

    // 7. Marked like every set database not in use, then put in place whole.
    MaskDataFile(building);
    // The header is read back after masking; install() runs only when it matches kHeaderMarker,
    // because || stops at the first true test.
    if (ReadFileHeader(building) != kHeaderMarker || !output.install())
        throw std::runtime_error((output.errorString().isEmpty()
                                      ? QStringLiteral("无法写入文件“%1”。").arg(QDir::toNativeSeparators(target))
                                      : output.errorString())
                                     .toStdString());
    // Always true: every failure throws.
    return true;
}

void ReceiveReportSet(ExchangeContext &ctx)
{
    ui::Prompter &prompter = ui::prompter();
    // Runs on every way out, early returns included.
    auto cleanUp = qScopeGuard([] { ClearTempDir(); });

    ui::FileDialogOptions options;
    options.caption = QStringLiteral("接收报表");
    options.defaultSuffix = QStringLiteral("EXR");
    options.filter = QStringLiteral("下发报表文件 (*.EXR *.exr)");
    options.mustExist = true;
    options.directory = paths::programDir();
    const QString fileName = prompter.openFile(options);
    // Empty when the dialog was cancelled.
    if (fileName.isEmpty())
        return;

    const auto invalid = [&] {
        prompter.message(QStringLiteral("此文件不是合法的下发报表文件，无法继续！"), kInfo, ui::Icon::Information);
    };
    const QString temp = TempDirectory();
    PrepareTempDir();
    {
        ui::WaitCursor cursor;
        bool damaged = false;
        // damaged tells a broken archive apart from a file that is not a report archive at all.
        if (!ExtractReceivedArchive(fileName, temp, false, {}, &damaged)) {
            if (damaged)
                prompter.message(QStringLiteral("此下发报表文件已经损坏，无法继续！"), kInfo, ui::Icon::Warning);
            else
                invalid();
            return;
        }
    }
    const QString memo = FindFileNoCase(temp, QStringLiteral("memo_vnqpls.txt"));
    if (memo.isEmpty()) {
        invalid();
        return;
    }
    QFile memoFile(memo);
    if (!memoFile.open(QIODevice::ReadOnly)) {
        invalid();
        return;
    }
    QStringList lines = decodeMemo(memoFile.readAll()).split(QLatin1Char('\n'));
    memoFile.close();
    // Removed from temp after reading, so receiveInto does not copy it into the set.
    QFile::remove(memo);
    // The memo may use CRLF; the split on LF leaves the CR on each line.
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    // value(0) gives an empty string when there is no line, which is refused.
    const QString directoryName = DistributedSetDirectoryName(lines.value(0));
    if (directoryName.isEmpty()) {
        invalid();
        return;
    }
    // The set's database is built from its workbook: a file without one
    // is refused before anything is created.
    if (FindFileNoCase(temp, QStringLiteral("reports.cel")).isEmpty()) {
        prompter.message(QStringLiteral("此文件中没有报表文件Reports.cel，无法接收！"), kInfo, ui::Icon::Information);
        return;
    }
    // Workbooks that declare data areas no report can have are refused
    // before anything is copied.
    try {
        // Both workbooks are checked before anything is copied; an error's text is shown as it is.
        ValidateWorkbookDataAreas(FindFileNoCase(temp, QStringLiteral("reports.cel")));
        ValidateWorkbookDataAreas(FindFileNoCase(temp, QStringLiteral("sumreports.cel")));
    } catch (const std::exception &e) {
        prompter.message(QString::fromUtf8(e.what()), kInfo, ui::Icon::Critical);
        return;
    }
    const QString setName = directoryName;
    // Every line after the first, joined with CRLF for the dialog.
    const QString description = lines.mid(1).join(QStringLiteral("\r\n"));

    if (prompter.message(QStringLiteral("将要接收报表[") + setName + QStringLiteral("]\r\n\r\n[报表说明]：\r\n")
                             + description + QStringLiteral("\r\n确定接收吗？"),
                         kInfo, ui::Icon::Question, ui::Button::Yes | ui::Button::No)
        != ui::Button::Yes)
        return;

    // A name that starts like a staging folder is refused: recovery at start removes such folders
    // in the root.
    const QString setDirectory = paths::resolve(ReportSetRoot(), directoryName);
    if (setDirectory.isEmpty() || IsReceiptStagingName(QFileInfo(setDirectory).fileName())) {
        invalid();
        return;
    }
    // Compared both as given and as the resolved folder's last part, ignoring case.
    if (directoryName.compare(GetRecentReportSet(), Qt::CaseInsensitive) == 0
        || QFileInfo(setDirectory).fileName().compare(GetRecentReportSet(), Qt::CaseInsensitive) == 0) {
        prompter.message(QStringLiteral("不能接收与当前使用报表相同的报表文件！"), kInfo, ui::Icon::Information);
        return;
    }
    // Either file in the folder counts as an existing set and needs a second confirmation.
    if (!FindFileNoCase(setDirectory, QStringLiteral("reports.cel")).isEmpty()
        || !FindFileNoCase(setDirectory, QStringLiteral("data.mdf")).isEmpty()) {
        if (prompter.message(QStringLiteral("发现已经存在报表[") + setName
                                 + QStringLiteral("]，\r\n继续操作将覆盖已有内容。\r\n继续吗？"),
                             kInfo, ui::Icon::Question, ui::Button::Yes | ui::Button::No)
            != ui::Button::Yes)
            return;
    }
    // A staging folder inside the set with a journal, or one that cannot be read, means an earlier
    // receipt is still open.
    if (QString pending; ReceiptPending(setDirectory, &pending)) {
        prompter.message(QStringLiteral("报表[%1]上次被中断的接收还没有完成（“%2”），无法再次接收。\r\n"
                                        "请重新启动程序，完成或撤销上次的接收后再试。")
                             .arg(setName, pending),
                         kInfo, ui::Icon::Warning);
        return;
    }
    if (!QDir().mkpath(ReportSetRoot())) {
        prompter.message(QStringLiteral("无法创建报表目录“%1”。").arg(QDir::toNativeSeparators(setDirectory)), kInfo,
                         ui::Icon::Critical);
        return;
    }

    // The new set is built whole beside the old one and put in place in one
    // swap: the set's files change together or not at all.
    const bool existed = QFileInfo::exists(setDirectory);
    QString unsynced;
    // Appended to errors only when the set existed before, since an undone swap leaves its files
    // as they were.
    const QString unchanged = existed ? QStringLiteral("\r\n报表[%1]原有的文件没有改变。").arg(setName) : QString();
    try {
        ui::WaitCursor cursor;
        // The context's year wins; ReadStatYear is the fallback when it is empty.
        unsynced = receiveInto(temp, setDirectory, ctx.year.isEmpty() ? ReadStatYear() : ctx.year, ctx.window);
    } catch (const ReceiptNotUndone &e) {
        prompter.message(QStringLiteral("报表[%1]的文件替换既无法完成也无法撤销：%2\r\n报表[%1]的文件可能不完整，"
                                        "下次启动时将再试一次。")
                             .arg(setName, QString::fromUtf8(e.what())),
                         kInfo, ui::Icon::Critical);
        return;
    } catch (const std::exception &e) {
        // The swap never began or was undone, so the set is as it was.
        prompter.message(QString::fromUtf8(e.what()) + unchanged, kInfo, ui::Icon::Critical);
        return;
    }
    // The callback is optional and may be empty.
    if (ctx.rebuildReportSetMenu)
        ctx.rebuildReportSetMenu();
    // Non-empty when a folder could not be synced; the journal then stays for the check at next
    // start.
    if (!unsynced.isEmpty())
        prompter.message(QStringLiteral("报表[%1]已经接收，但是无法确认已经写入磁盘：%2\r\n下次启动时将再检查一次。")
                             .arg(setName, unsynced),
                         kInfo, ui::Icon::Warning);
    else
        prompter.message(QStringLiteral("操作成功！"), kInfo, ui::Icon::Information);
}

} // namespace workbook
