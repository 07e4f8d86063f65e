// Gathering: the figures of a summary unit's ticked children summed into its
// own rows, table by table.

#include "workbook/gather.h"

#include "workbook/gatherform.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "ui/formwait.h"
#include "sheet/sheetbase.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <vector>

namespace workbook {

GatherError::GatherError(int sheet, const QString &sheetLabel, const QString &detail)
    : std::runtime_error(detail.toStdString()), m_sheet(sheet), m_label(sheetLabel), m_detail(detail)
{
}

QString GatherError::message() const
{
    if (m_label.isEmpty())
        return QStringLiteral("汇总时发生错误，本单位的数据保持不变。\r\n%1").arg(m_detail);
    return QStringLiteral("汇总[%1]时发生错误，本单位的数据保持不变。\r\n%2").arg(m_label, m_detail);
}

namespace {

// One value column's sum over a group of rows, kept as SQLite's SUM keeps
// it: an exact integer while every value is an integer, and beside it the
// sum of all values as doubles, added in the order the rows come.
struct ColumnSum
{
    double real = 0;
    qint64 integer = 0;
    qint64 count = 0;
    bool approximate = false;   // a non-integer value was added
};

// SQLite's SUM before 3.43 adds doubles plainly; later versions add them
// with a compensated sum, which this summing does not imitate.
bool plainDoubleSums() { return ado::Connection::sqliteVersion() < 3043000; }

// Whether the parent's rows of the year can take the new sums in place
// (rowid -> rowno in rowidOf) with the table ending up as a DELETE and a
// fresh INSERT would leave it, apart from where the rows stand: every column
// is statunit, stattime, rowno or a summed column; no trigger, key or
// unique index reacts differently to an update; each row's rowno is a
// distinct integer and its statunit and stattime are stored exactly as an
// INSERT would store them.  Rewriting in place spares the index and the
// pages at the table's end, and so half of what the commit writes.
bool parentRowsInPlace(ado::Connection &connection, const QString &table, const QStringList &columns,
                       const QString &statTime, int parentId, QHash<qint64, qint64> &rowidOf)
{
    for (const ado::FieldDef &f : connection.columns(table)) {
        const QString name = f.name.toUpper();
        if (name != QLatin1String("STATUNIT") && name != QLatin1String("STATTIME") && name != QLatin1String("ROWNO")
            && !columns.contains(name))
            return false;
    }
    if (!connection.primaryKey(table).isEmpty())
        return false;
    const QVariant reacting = connection.queryValue(
        QStringLiteral("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE)"
                       " + (SELECT count(*) FROM sqlite_temp_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE)"
                       " + (SELECT count(*) FROM pragma_index_list(?1) WHERE \"unique\")"),
        {table});
    if (reacting.toLongLong() != 0)
        return false;
    bool fits = true;
    connection.readRows(QStringLiteral("SELECT rowid, rowno, typeof(statunit) = 'integer' AND typeof(stattime) = 'text' "
                                       "AND stattime = ?1 COLLATE BINARY FROM %1 WHERE statunit = ?2 AND stattime = ?1")
                            .arg(table),
                        {statTime, parentId}, [&](const ado::RowView &row) {
                            const ado::RowView::Number rowno = row.number(1);
                            const ado::RowView::Number stored = row.number(2);
                            fits = rowno.kind == ado::RowView::Kind::Integer && !rowidOf.contains(rowno.integer)
                                   && stored.kind == ado::RowView::Kind::Integer && stored.integer == 1;
                            if (fits)
                                rowidOf.insert(rowno.integer, row.number(0).integer);
                            return fits;
                        });
    return fits;
}

// The children's rows summed per rowno while they are read once, then
// written as the parent's rows by prepared statements: SQLite's GROUP BY
// would sort every row and call SUM for every value.  The rows are read
// with the same condition, hence in the same order, as the INSERT ... SELECT
// of the statement form (handed over while SQLite scans them, without a
// step per row), and the sums are those SUM gives.  Returns false,
// having written nothing, where SUM would not give what is summed here
// (a rowno that is not an integer, a text or blob value, an integer
// overflow, which SUM reports as an error); the caller then runs the
// statement form.
bool sumInProgram(ado::Connection &connection, const QString &table, const QStringList &columns,
                  const QString &childRows, const QString &statTime, int parentId)
{
    if (connection.backend() != ado::Backend::SQLite || !plainDoubleSums())
        return false;
    const int n = int(columns.size());
    QString read = QStringLiteral("rowno");
    for (const QString &c : columns)
        read += QLatin1Char(',') + c;
    QHash<qint64, qsizetype> groupOf;
    QList<qint64> rownos;
    std::vector<ColumnSum> sums;
    bool summable = true;
    std::vector<ado::RowView::Number> rowValues(static_cast<size_t>(n));
    connection.readRowsAggregated(read, childRows, {statTime, parentId, parentId}, [&](const ado::RowView &row) {
        const ado::RowView::Number key = row.number(0);
        if (key.kind != ado::RowView::Kind::Integer)
            return summable = false;
        const qint64 rowno = key.integer;
        auto group = groupOf.constFind(rowno);
        if (group == groupOf.constEnd()) {
            group = groupOf.insert(rowno, rownos.size());
            rownos.append(rowno);
            sums.resize(sums.size() + size_t(n));
        }
        ColumnSum *sum = sums.data() + *group * n;
        row.numbers(1, n, rowValues.data());
        for (const ado::RowView::Number &v : rowValues) {
            switch (v.kind) {
            case ado::RowView::Kind::Null:
                break;
            case ado::RowView::Kind::Integer:
                ++sum->count;
                sum->real += double(v.integer);
                if (!sum->approximate && __builtin_add_overflow(sum->integer, v.integer, &sum->integer))
                    return summable = false;
                break;
            case ado::RowView::Kind::Real:
                ++sum->count;
                sum->real += v.real;
                sum->approximate = true;
                break;
            default:
                return summable = false;
            }
            ++sum;
        }
        return true;
    });
    if (!summable)
        return false;
    // GROUP BY gives the groups in ascending rowno.
    QList<qsizetype> order(rownos.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return rownos.at(a) < rownos.at(b); });
    auto appendSums = [&](QVariantList &row, qsizetype group) {
        for (const ColumnSum *sum = sums.data() + group * n, *end = sum + n; sum != end; ++sum) {
            if (sum->count == 0)
                row << QVariant();
            else if (sum->approximate)
                row << sum->real;
            else
                row << sum->integer;
        }
    };

    // The parent's rows that already hold a rowno of the result take its sums
    // in place; the others go, and the missing ones are appended.
    QHash<qint64, qint64> rowidOf;   // rowno -> rowid of the parent's row
    if (!parentRowsInPlace(connection, table, columns, statTime, parentId, rowidOf)) {
        rowidOf.clear();
        connection.execute(QStringLiteral("DELETE FROM %1 WHERE statunit = ? AND stattime = ?").arg(table),
                           {parentId, statTime});
    }
    if (!rowidOf.isEmpty()) {
        QList<qint64> gone;
        for (auto it = rowidOf.cbegin(); it != rowidOf.cend(); ++it)
            if (!groupOf.contains(it.key()))
                gone.append(it.value());
        qsizetype next = 0;
        connection.executeRows(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(table), [&](QVariantList &row) {
            if (next == gone.size())
                return false;
            row << gone.at(next++);
            return true;
        });
        QString update;
        for (const QString &c : columns)
            update += (update.isEmpty() ? QStringLiteral("UPDATE %1 SET ").arg(table) : QStringLiteral(",")) + c
                      + QStringLiteral("=?");
        next = 0;
        if (!update.isEmpty())
            connection.executeRows(update + QStringLiteral(" WHERE rowid = ?"), [&](QVariantList &row) {
                for (; next < order.size(); ++next) {
                    const auto rowid = rowidOf.constFind(rownos.at(order.at(next)));
                    if (rowid == rowidOf.constEnd())
                        continue;
                    appendSums(row, order.at(next++));
                    row << rowid.value();
                    return true;
                }
                return false;
            });
    }
    QString insert = QStringLiteral("INSERT INTO %1 (statunit,stattime,rowno").arg(table);
    QString values = QStringLiteral("?,?,?");
    for (const QString &c : columns) {
        insert += QLatin1Char(',') + c;
        values += QStringLiteral(",?");
    }
    qsizetype next = 0;
    connection.executeRows(insert + QStringLiteral(") VALUES (") + values + QLatin1Char(')'), [&](QVariantList &row) {
        for (; next < order.size(); ++next) {
            const qsizetype group = order.at(next);
            if (rowidOf.contains(rownos.at(group)))
                continue;
            row << parentId << statTime << rownos.at(group);
            appendSums(row, group);
            ++next;
            return true;
        }
        return false;
    });
    return true;
}

} // namespace

bool SumChildUnitsIntoParent(ado::Connection &Connection, int SheetNo, int ColCount,
                             const QString &StatTime, int ParentId)
{
    const QString table = DataTableName(SheetNo);
    if (!Connection.tableExists(table))
        return false;
    QSet<QString> existing;
    for (const ado::FieldDef &f : Connection.columns(table))
        existing.insert(f.name.toUpper());
    QStringList columns;
    for (int i = 1; i <= ColCount; ++i) {
        const QString name = ValueColumnName(i);
        if (existing.contains(name))
            columns.append(name);
    }
    const QString childRows = QStringLiteral(" FROM %1 WHERE stattime = ? AND statunit IN (SELECT objid FROM A01 "
                                             "WHERE visible <> 0 AND parentid = ? AND objid <> ?)")
                                  .arg(table);
    ado::Transaction transaction(Connection);
    if (!sumInProgram(Connection, table, columns, childRows, StatTime, ParentId)) {
        Connection.execute(QStringLiteral("DELETE FROM %1 WHERE statunit = ? AND stattime = ?").arg(table),
                           {ParentId, StatTime});
        QString insertList = QStringLiteral("statunit,stattime,rowno");
        QString sums = QStringLiteral("?,?,rowno");
        for (const QString &c : std::as_const(columns)) {
            insertList += QLatin1Char(',') + c;
            sums += QStringLiteral(",SUM(%1)").arg(c);
        }
        Connection.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %3%4 GROUP BY rowno")
                               .arg(table, insertList, sums, childRows),
                           {ParentId, StatTime, StatTime, ParentId, ParentId});
    }
    transaction.commit();
    return true;
}

namespace {

// An index gathering relies on: its name, its table and its columns.
struct IndexDef
{
    QString name;
    QString table;
    QString columns;
};

// Makes those of `wanted` that are missing, on tables that exist.  One look
// at the catalogue, and only missing indexes created, all in one
// transaction so that one commit reaches the disk: a repeated call writes
// nothing and keeps the connection's table descriptions.  An index that
// cannot be made is left out; the indexes only save time.
void ensureIndexes(ado::Connection &connection, const QList<IndexDef> &wanted)
{
    QSet<QString> tables;
    QSet<QString> indexes;
    try {
        for (const QString &t : connection.tables())
            tables.insert(t.toUpper());
        ado::Recordset rs = connection.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"));
        for (; !rs.eof(); rs.next())
            indexes.insert(rs.value(0).toString().toUpper());
    } catch (const ado::Error &) {
        // a catalogue that cannot be read: what is known is used
    }
    QStringList missing;
    for (const IndexDef &index : wanted)
        if (!indexes.contains(index.name.toUpper()) && tables.contains(index.table.toUpper()))
            missing << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                           .arg(index.name, index.table, index.columns);
    if (missing.isEmpty())
        return;
    try {
        ado::Transaction creating(connection);
        for (const QString &create : std::as_const(missing)) {
            try {
                connection.execute(create);
            } catch (const ado::Error &) {
            }
        }
        creating.commit();
    } catch (const ado::Error &) {
        // A refused commit: the guard has rolled the transaction back.
    }
}

QList<IndexDef> dataTableIndexes(int sheetCount)
{
    QList<IndexDef> defs;
    for (int b = 1; b < sheetCount; ++b) {
        const QString table = DataTableName(b);
        defs.append({QStringLiteral("IX_%1_UNIT").arg(table), table, QStringLiteral("statunit, stattime, rowno")});
    }
    return defs;
}

IndexDef unitTreeIndex()
{
    return {QStringLiteral("IX_A01_PARENT"), QStringLiteral("A01"), QStringLiteral("parentid")};
}

IndexDef notesIndex()
{
    return {QStringLiteral("IX_NOTETB_UNIT"), QStringLiteral("NOTETB"), QStringLiteral("stattime, statUnit, Sheet")};
}

} // namespace

void EnsureDataTableIndexes(ado::Connection &connection, int sheetCount)
{
    ensureIndexes(connection, dataTableIndexes(sheetCount));
}

void EnsureUnitTreeIndex(ado::Connection &connection)
{
    ensureIndexes(connection, {unitTreeIndex()});
}

void EnsureNotesIndex(ado::Connection &connection)
{
    ensureIndexes(connection, {notesIndex()});
}

void EnsureGatherIndexes(ado::Connection &connection, int sheetCount)
{
    ensureIndexes(connection, dataTableIndexes(sheetCount) << unitTreeIndex() << notesIndex());
}

void GatherUnitTables(ado::Connection &connection, TSheetBase &sheet, int parentId,
                      const QString &year, const GatherProgress &progress)
{
    const int count = sheet.GetSheetCount();
    if (!connection.inTransaction())
        EnsureGatherIndexes(connection, count);
    ado::Transaction transaction(connection);
    for (int b = 1; b < count; ++b) {
        if (progress)
            progress(b, count - 1);
        try {
            SumChildUnitsIntoParent(connection, b, GetSheetDataColCount(sheet, b), year, parentId);
        } catch (const ado::Error &e) {
            throw GatherError(b, sheet.GetSheetLabel(b), e.message());
        } catch (const std::exception &e) {
            throw GatherError(b, sheet.GetSheetLabel(b), QString::fromUtf8(e.what()));
        }
    }
    try {
        transaction.commit();
    } catch (const ado::Error &e) {
        throw GatherError(0, QString(), e.message());   // the guard rolls back as this leaves
    }
}

QList<int> ChildUnits(ado::Connection &connection, int objid)
{
    QList<int> children;
    ado::Recordset rs = connection.query(
        QStringLiteral("select objid from A01 where parentid = ? order by forder, objjc"), {objid});
    for (; !rs.eof(); rs.next())
        children.append(rs.value(0).toInt());
    return children;
}

QString UnitCaption(ado::Connection &connection, int objid)
{
    ado::Recordset rs = connection.query(QStringLiteral("select forder, objjc from A01 where objid = ?"), {objid});
    if (rs.eof())
        return QString();
    auto rtrim = [](QString text) {
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        return text;
    };
    return rtrim(rs.value(0).toString()) + QLatin1Char(' ') + rtrim(rs.value(1).toString());
}

namespace {

// The child units of every unit, each list in ChildUnits' order.
using ChildMap = QHash<int, QList<int>>;

void collectParents(const ChildMap &children, int objid, QList<int> &list, int depth)
{
    if (depth > 1000)   // a cycle in a damaged tree
        return;
    for (int child : children.value(objid)) {
        if (child == objid)
            continue;
        if (!children.value(child).isEmpty()) {
            list.append(child);
            collectParents(children, child, list, depth + 1);
        }
    }
}

bool hasChildren(ado::Connection &connection, int objid)
{
    return connection.queryValue(QStringLiteral("select count(*) from A01 where parentid = ?"), {objid})
               .toInt()
           > 0;
}

// The wait window and the table loop shared by the gather commands.
void runGather(GatherContext &ctx)
{
    ui::WaitCursor cursor;
    ui::TFormWait *wait = ctx.wait;
    struct Finish {
        GatherContext &ctx;
        ~Finish()
        {
            if (ctx.wait)
                ctx.wait->hide();
        }
    } finish{ctx};
    if (wait) {
        wait->btnOK->hide();
        wait->SetProgress(0, ctx.sheet->GetSheetCount() - 1, 1);
        wait->Label1->setText(QStringLiteral("正在汇总数据..."));
        wait->show();
    }
    GatherUnitTables(*ctx.connection, *ctx.sheet, ctx.objid, ctx.year, [&](int step, int count) {
        if (!wait)
            return;
        // The window is drawn when SetProgress lets events run.
        wait->Label1->setText(QStringLiteral("正在汇总")
                              + ctx.sheet->GetSheetLabel(ctx.sheet->GetCurSheet()));
        wait->SetProgress(step, count, 1);
    });
}

void reportFailure(const GatherError &e)
{
    ui::prompter().message(e.message(), QStringLiteral("信息"), ui::Icon::Critical);
}

} // namespace

QList<int> CollectParentNodes(ado::Connection &connection, int objid)
{
    // The tree is read once: a query for the children of every unit made
    // the walk quadratic in the number of units.
    ChildMap children;
    ado::Recordset rs = connection.query(QStringLiteral("select objid, parentid from A01 order by forder, objjc"));
    for (; !rs.eof(); rs.next())
        if (!rs.value(1).isNull())
            children[rs.value(1).toInt()].append(rs.value(0).toInt());
    QList<int> list{objid};
    collectParents(children, objid, list, 0);
    return list;
}

bool ActDoSum(GatherContext &ctx, TFormGather &dialog)
{
    if (!hasChildren(*ctx.connection, ctx.objid)) {
        ui::prompter().message(QStringLiteral("没有下属单位，无法汇总！"), QStringLiteral("信息"),
                               ui::Icon::Information);
        return false;
    }
    dialog.Prepare(*ctx.connection, QString::number(ctx.objid), ctx.objid);
    if (dialog.exec() == QDialog::Accepted) {
        try {
            runGather(ctx);
        } catch (const GatherError &e) {
            if (ctx.refresh)
                ctx.refresh();
            reportFailure(e);
            return false;
        }
        if (ctx.refresh)
            ctx.refresh();
    }
    if (ctx.save && !ctx.save(true))
        return false;
    if (ctx.calculateAll)
        ctx.calculateAll();
    return !ctx.save || ctx.save(true);
}

namespace {

// Selects every unit for gathering.  Rows that hold 1 already are left
// alone: when every unit is selected, nothing is written and no commit
// reaches the disk.
void selectEveryUnit(ado::Connection &connection)
{
    try {
        connection.execute(QStringLiteral("UPDATE A01 SET visible = 1 WHERE visible IS NOT 1"));
    } catch (const ado::Error &e) {
        throw GatherError(0, QString(), e.message());
    }
}

// GatherCurrentUnit once every unit is selected.
bool gatherSelectedUnit(GatherContext &ctx)
{
    if (!hasChildren(*ctx.connection, ctx.objid))
        return false;
    struct Finish {
        GatherContext &ctx;
        ~Finish()
        {
            if (ctx.refresh)
                ctx.refresh();
            if (ctx.calculate)
                ctx.calculate();
        }
    } finish{ctx};
    runGather(ctx);
    return true;
}

} // namespace

bool GatherCurrentUnit(GatherContext &ctx)
{
    selectEveryUnit(*ctx.connection);
    return gatherSelectedUnit(ctx);
}

bool GatherAllUnitsAvailable(bool receivePreview) { return !receivePreview; }

bool GatherAllUnits(GatherContext &ctx, bool receivePreview)
{
    if (!GatherAllUnitsAvailable(receivePreview))
        return false;
    if (!ctx.connection->inTransaction())
        EnsureGatherIndexes(*ctx.connection, ctx.sheet ? ctx.sheet->GetSheetCount() : 0);
    const QList<int> list = CollectParentNodes(*ctx.connection, ctx.objid);
    const int branch = ctx.objid;
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        ctx.objid = list.at(i);
        if (ctx.selectUnit)
            ctx.selectUnit(ctx.objid);
        try {
            // Every unit is selected once, as the first unit is gathered:
            // nothing on the way clears a selection, and each repeat would
            // read the whole unit list.
            if (i == list.size() - 1)
                selectEveryUnit(*ctx.connection);
            gatherSelectedUnit(ctx);
        } catch (const GatherError &e) {
            ctx.objid = branch;
            reportFailure(e);
            return false;
        }
        // A unit that could not be saved ends the walk (the save has said
        // why): it must not end with 汇总数据完毕! while a unit's
        // calculated figures are not stored.
        if (ctx.save && !ctx.save(false)) {
            ctx.objid = branch;
            return false;
        }
        if (ctx.sheet)
            ctx.sheet->SetModified(false);
    }
    ctx.objid = branch;
    if (ctx.walkDone)
        ctx.walkDone();
    ui::prompter().message(QStringLiteral("汇总数据完毕!"), QStringLiteral("提示"), ui::Icon::Information);
    return true;
}

QString GatherStatusText(ado::Connection &connection, int objid, const QString &objjc,
                         const QString &year)
{
    ado::Recordset rs = connection.query(QStringLiteral("select visible from A01 where parentid = ?"),
                                         {objid});
    int n = 0;
    int m = 0;
    for (; !rs.eof(); rs.next()) {
        ++n;
        if (rs.value(0).toInt() != 0 || rs.value(0).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            ++m;
    }
    return QStringLiteral("[统计时间：") + year + QStringLiteral("] [汇总单位：") + objjc.trimmed()
           + QStringLiteral("] 共") + QString::number(n) + QStringLiteral("个下级单位，共汇总了")
           + QString::number(m) + QStringLiteral("个下级单位的数据。");
}

} // namespace workbook
