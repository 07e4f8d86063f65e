// Submission: a unit and the units below it written as an archive of persisted
// recordsets for the level above.

#include "workbook/submitdata.h"

#include "workbook/reportset.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "archive/archiver.h"
#include "ini/inifile.h"
#include "sheet/sheetbase.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace workbook {

namespace {

// The caption of every message this module shows.
const QString kInfo = QStringLiteral("信息");

struct UnitFields
{
    QString forder;
    QString objjc;
};

// A unit that is not in A01 gives empty fields, so the "000" test in ActExport does not stop it.
UnitFields readUnit(ado::Connection &connection, int objid)
{
    ado::Recordset rs = connection.query(QStringLiteral("select forder, objjc from A01 where objid = ?"), {objid});
    if (rs.isEmpty())
        return {};
    return {rs.value(0).toString().trimmed(), rs.value(1).toString().trimmed()};
}

// Child ids of a unit in order of objid, without the unit itself.
QList<int> childUnits(ado::Connection &connection, int objid)
{
    QList<int> ids;
    // objid <> ? leaves out a row that names itself as parent, which would otherwise make the walk
    // revisit the unit.
    ado::Recordset rs = connection.query(
        QStringLiteral("select objid from A01 where parentid = ? and objid <> ? order by objid"), {objid, objid});
    for (rs.first(); !rs.eof(); rs.next())
        ids << rs.value(0).toInt();
    return ids;
}

// The walk of the check of all units, with the allowance check of every
// child right after it is selected.  False when a check failed (its message
// has been shown).
bool walkChildUnits(ExchangeContext &ctx, int objid, QSet<int> &visited)
{
    // Order per child: save the current unit, select the child, check its allowance, walk its own
    // children, then check its sheets. A unit's sheets are checked after all units below it.
    for (int child : childUnits(*ctx.connection, objid)) {
        if (visited.contains(child))
            continue;
        visited.insert(child);
        if (ctx.saveCurrentUnit)
            ctx.saveCurrentUnit();
        if (ctx.selectUnit)
            ctx.selectUnit(child);
        if (ctx.checkAllowance && !ctx.checkAllowance())
            return false;
        if (!childUnits(*ctx.connection, child).isEmpty()) {
            if (!walkChildUnits(ctx, child, visited))
                return false;
            // The recursion leaves the last grandchild selected, and checkUnitSheets works on the
            // selected unit, so the child is selected again.
            if (ctx.selectUnit)
                ctx.selectUnit(child);
        }
        if (ctx.checkUnitSheets && !ctx.checkUnitSheets()) {
            ui::prompter().message(QStringLiteral("[") + UnitTreeCaption(*ctx.connection, child)
                                       + QStringLiteral("] 表校验不正确，不能上报。"),
                                   kInfo, ui::Icon::Critical);
            return false;
        }
    }
    return true;
}

bool sameDirectory(const QString &a, const QString &b)
{
    // Compares the cleaned paths without regard to case; links are not followed.
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

// Data sheets of the submission: from the workbook, or (without one) the
// consecutive data tables T001 .. of the set database.
int dataSheetCount(ExchangeContext &ctx)
{
    if (ctx.sheet)
        return std::max(0, ctx.sheet->GetSheetCount() - 1);
    int n = 0;
    // Counting stops at the first gap: with T001, T002 and T004 present, the result is 2.
    while (ctx.connection->tableExists(DataTableName(n + 1)))
        ++n;
    return n;
}

} // namespace

QString GetSubUnitIds(ado::Connection &connection, const QString &table, int objid)
{
    // The name is checked before being put into the statement, since it cannot be bound as a
    // parameter.
    if (!ado::isPlainIdentifier(table))
        throw ado::Error(QStringLiteral("表名不正确：") + table);
    // One read of the whole tree, then the depth-first walk in memory.
    QHash<int, QList<int>> children;
    ado::Recordset rs = connection.query(QStringLiteral("select objid, parentid from ") + ado::quoteIdentifier(table)
                                         + QStringLiteral(" order by objid"));
    for (rs.first(); !rs.eof(); rs.next()) {
        const int id = rs.value(0).toInt();
        const int parent = rs.value(1).toInt();
        // Self-parented rows are skipped so a root is never its own child.
        if (id != parent)
            children[parent].append(id);
    }
    QStringList ids;
    QSet<int> visited;
    QList<int> stack{objid};
    while (!stack.isEmpty()) {
        const int id = stack.takeLast();
        if (visited.contains(id))
            continue;
        visited.insert(id);
        ids << QString::number(id);
        const QList<int> kids = children.value(id);
        // Children are pushed in reverse so they pop in objid order, giving a pre-order walk.
        // Example: 1 with children 2 and 3, and 2 with child 4, gives "1,2,4,3". objid itself
        // always comes first, even when absent from the table.
        for (auto it = kids.crbegin(); it != kids.crend(); ++it)
            if (!visited.contains(*it))
                stack.append(*it);
    }
    return ids.join(QLatin1Char(','));
}

QString BuildUnitDataSelect(int sheet, const QString &unitIds, bool withSubUnits)
{
    // A sheet number of 0 or below gives an empty statement.
    if (sheet <= 0)
        return QString();
    const QString table = DataTableName(sheet);
    // unitIds is the comma list from GetSubUnitIds here and a single id otherwise. The year is
    // bound to the stattime parameter.
    if (withSubUnits)
        return QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE statunit in (") + unitIds
               + QStringLiteral(")  AND stattime=?");
    return QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE statunit=") + unitIds
           + QStringLiteral(" AND stattime=?");
}

QString DefaultSubmissionFileName(const QString &year, const QString &forder, const QString &objjc)
{
    // Example: year Y, forder "001", objjc "A/B" give "Y_001_A_B", so no path separator reaches
    // the suggested file name.
    QString name = year + QLatin1Char('_') + forder + QLatin1Char('_') + objjc;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

bool SubmitSubUnits(const QString &setDirectory)
{
    const QString config = paths::resolve(QDir::cleanPath(setDirectory), QStringLiteral("Config.ini"));
    // A set without Config.ini, or without the key, submits its sub-units.
    if (config.isEmpty() || !QFileInfo::exists(config))
        return true;
    return ini::IniFile(config).readBool(QStringLiteral("system"), QStringLiteral("上报下级单位"), true);
}

void WriteSubmissionFile(ExchangeContext &ctx, const QString &fileName, bool withSubUnits)
{
    ado::Connection &db = *ctx.connection;
    const QString temp = TempDirectory();
    PrepareTempDir();
    // Ids are whole numbers read from the database, so the list is safe text.
    const QString ids = withSubUnits ? GetSubUnitIds(db, QStringLiteral("A01"), ctx.objid)
                                     : QString::number(ctx.objid);
    const int sheets = dataSheetCount(ctx);
    try {
        ExchangeWait wait(ctx.window);
        // The range runs from 0 to sheets-1 with one step per sheet, so the bar fills as the last
        // sheet is exported.
        wait.setProgress(0, sheets > 0 ? sheets - 1 : 0, 1);
        const QDir tempDir(temp);
        for (int i = 1; i <= sheets; ++i) {
            const QString label = ctx.sheet ? ctx.sheet->GetSheetLabel(i) : DataTableName(i);
            wait.setLabel(QStringLiteral("正在导出") + label);
            wait.step();
            ado::Recordset rs = db.query(BuildUnitDataSelect(i, ids, withSubUnits), {ctx.year});
            // Files are named after their tables, not after the sheet labels shown.
            rs.saveToFile(tempDir.filePath(DataTableName(i)));
        }
        const struct
        {
            const char *file;
            const char *sql;
        } others[] = {
            {"A01", "select * from A01 where objid in (%1) "},
            {"NoteTb", "select * from NoteTb where StatUnit in (%1) "},
            {"A02", "select * from A02 where StatUnit in (%1) "},
            {"A04", "select * from A04 where StatUnit in (%1) "},
        };
        for (const auto &other : others) {
            ado::Recordset rs = db.query(QString::fromLatin1(other.sql).arg(ids));
            rs.saveToFile(tempDir.filePath(QString::fromLatin1(other.file)));
        }

        // The archive is written beside the chosen file and put in its
        // place only when whole: a failure or a stop on the way leaves the
        // file that was there.
        text::SaveFilePath target(fileName);
        // An empty path means no working file could be placed beside the target, and the error
        // text says why.
        if (target.path().isEmpty())
            throw std::runtime_error(target.errorString().toStdString());
        archive::TArchiver archiver;
        archiver.CompressionLevel = archive::TCompressionLevel::clMaximum;
        archiver.ErrorAction = archive::TErrorAction::eaAbort;
        archiver.setFileName(fileName);
        archiver.setWorkingFileName(target.path());
        if (!archiver.AddDirectory(temp))
            throw std::runtime_error(QStringLiteral("无法将临时目录中的文件加入上报文件。").toStdString());
        archiver.Close();
        if (!target.install())
            throw std::runtime_error(target.errorString().toStdString());
    } catch (...) {
        // On any error the temporary directory is cleared and the exception goes on, so ActExport
        // shows it and no success message follows.
        ClearTempDir();
        throw;
    }
    ClearTempDir();
}

void ActExport(ExchangeContext &ctx)
{
    if (!ctx.connection)
        return;
    ui::Prompter &prompter = ui::prompter();
    ado::Connection &db = *ctx.connection;
    const int unit = ctx.objid;
    const UnitFields fields = readUnit(db, unit);

    // 1.-5. The unit may submit, and it and every unit below it pass the checks.
    if (fields.forder == QStringLiteral("000")) {
        prompter.message(QStringLiteral("单位编码不正确，请重新维护。"), QStringLiteral("提示"), ui::Icon::Information);
        return;
    }
    if (ctx.checkAllowance && !ctx.checkAllowance())
        return;
    // The unit is marked visited first so that a child row naming it again is not walked.
    QSet<int> visited{unit};
    if (!walkChildUnits(ctx, unit, visited))
        return;
    // After the walk, the unit itself is saved and selected again, so its own sheets are checked
    // last.
    if (ctx.saveCurrentUnit)
        ctx.saveCurrentUnit();
    if (ctx.selectUnit)
        ctx.selectUnit(unit);
    if (ctx.checkUnitSheets && !ctx.checkUnitSheets()) {
        prompter.message(QStringLiteral("[") + UnitTreeCaption(db, unit) + QStringLiteral("]表校验不正确，不能上报。"),
                         kInfo, ui::Icon::Critical);
        return;
    }

    // 6.-7. The file.
    ui::FileDialogOptions options;
    options.caption = QStringLiteral("上报数据");
    const QString exportDir = paths::programPath(QStringLiteral("上报"));
    if (QFileInfo(exportDir).isDir())
        options.directory = exportDir;
    options.fileName = DefaultSubmissionFileName(ctx.year.trimmed(), fields.forder, fields.objjc);
    options.filter = QStringLiteral("归档文件 (*.exd);;所有文件 (*)");
    options.defaultSuffix = QStringLiteral("exd");
    const QString chosen = prompter.saveFile(options);
    if (chosen.isEmpty())
        return;
    const QString fileName = QFileInfo(chosen).absoluteFilePath();
    // The archive is built from the temporary directory, and that directory is cleared after
    // writing, so a file saved there would not last.
    if (sameDirectory(QFileInfo(fileName).absolutePath(), TempDirectory())) {
        prompter.message(QStringLiteral("不能将上报数据保存在临时目录Temp下。请重新执行上报功能。"), kInfo,
                         ui::Icon::Critical);
        return;
    }

    // 8.-11. Write the file.
    const bool withSubUnits = SubmitSubUnits(ctx.setDirectory);
    // The unit is saved again, after the dialog, so the export reads the figures as they now
    // stand.
    if (ctx.saveCurrentUnit)
        ctx.saveCurrentUnit();
    try {
        ui::WaitCursor cursor;
        WriteSubmissionFile(ctx, fileName, withSubUnits);
    } catch (const ado::Error &e) {
        prompter.message(e.message(), kInfo, ui::Icon::Critical);
        return;
    } catch (const archive::Exception &e) {
        prompter.message(e.message(), kInfo, ui::Icon::Critical);
        return;
    } catch (const std::exception &e) {
        prompter.message(QString::fromUtf8(e.what()), kInfo, ui::Icon::Critical);
        return;
    }
    prompter.message(QStringLiteral("操作成功！"), kInfo, ui::Icon::Information);
}

} // namespace workbook
