// Keeps the unit table of every report set in step with the master unit list,
// without windows.

#include "quillon/unitmaintenance.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "workbook/reportset.h"
#include "workbook/unittree.h"

#include <QMap>

#include <algorithm>

namespace workbook {

namespace {

// Runs the query and collects the first column of each row as an int, in recordset order; a query
// with no rows gives an empty list.
QList<int> intColumn(ado::Connection &connection, const QString &sql, const ado::Params &params = {})
{
    QList<int> ids;
    ado::Recordset rs = connection.query(sql, params);
    for (rs.first(); !rs.eof(); rs.next())
        ids << rs.value(0).toInt();
    return ids;
}

// Reads the named field as text with surrounding blanks trimmed, so a value stored with the
// trailing blank that ApplyUnitSaveToSet appends comes back without it.
QString text(ado::Recordset &rs, const char *field)
{
    return rs.value(QString::fromLatin1(field)).toString().trimmed();
}

} // namespace

QSet<int> UnitSubtree(ado::Connection &Connection, int ObjId)
{
    // Breadth-first walk over parentid links, one query per unit taken from pending; seen lets
    // each id be queued only once, so with 5 → 7, 8 and 8 → 5 the result is {5, 7, 8} and the loop
    // ends.
    QSet<int> seen{ObjId};
    QList<int> pending{ObjId};
    while (!pending.isEmpty()) {
        const int id = pending.takeFirst();
        for (int child : intColumn(Connection, QStringLiteral("select objid from a01 where parentid = ?"), {id}))
            if (!seen.contains(child)) {
                seen.insert(child);
                pending << child;
            }
    }
    return seen;
}

void DeleteUnitData(ado::Connection &Connection, int ObjId, int LastSheet, bool KeepTables)
{
    // Children before their parents: the sub-tree in breadth-first order, reversed.
    QList<int> order{ObjId};
    QSet<int> seen{ObjId};
    // order grows while it is scanned, so after the loop it holds the sub-tree level by level;
    // reversing it puts every child before its parent.
    for (int i = 0; i < order.size(); ++i)
        for (int child : intColumn(Connection, QStringLiteral("select objid from a01 where parentid = ?"), {order[i]}))
            if (!seen.contains(child)) {
                seen.insert(child);
                order << child;
            }
    std::reverse(order.begin(), order.end());

    QStringList tables{QStringLiteral("a01"), QStringLiteral("A02"), QStringLiteral("A04"), QStringLiteral("NoteTb")};
    // With KeepTables the per-sheet tables keep their rows; otherwise DataTableName(1) through
    // DataTableName(LastSheet) are added, none when LastSheet is 0.
    if (!KeepTables)
        for (int i = 1; i <= LastSheet; ++i)
            tables << DataTableName(i);
    QStringList present;
    // Existence is checked once, before the transaction, and only tables that exist get DELETE
    // statements.
    for (const QString &table : tables)
        if (Connection.tableExists(table))
            present << table;

    ado::Transaction transaction(Connection);
    for (int id : order) {
        for (const QString &table : present) {
            // a01 is keyed by objid; every other table names the unit in statunit.
            const QString column = table == QLatin1String("a01") ? QStringLiteral("objid") : QStringLiteral("statunit");
            Connection.execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, column), {id});
        }
    }
    // commit is reached only when every DELETE has run without throwing.
    transaction.commit();
}

UnitSyncPlan PlanReportSetUnits(ado::Connection &Master, ado::Connection &Set, bool isSelected,
                                const QSet<int> &removedFromMaster)
{
    UnitSyncPlan plan;
    QMap<int, bool> master;   // objid -> ticked
    {
        ado::Recordset rs = Master.query(QStringLiteral("select objid, searchflag from a01 order by objid"));
        for (rs.first(); !rs.eof(); rs.next())
            master.insert(rs.value(0).toInt(), rs.value(1).toInt() != 0);
    }
    QSet<int> inSet;
    ado::Recordset set = Set.query(QStringLiteral("select objid, forder, objjc from a01 order by parentid, forder, objjc"));
    for (set.first(); !set.eof(); set.next()) {
        const int id = set.value(0).toInt();
        inSet.insert(id);
        // A unit the master list holds is always updated and, in the chosen set, also removed when
        // unticked; a unit the master lacks is removed only when this session deleted it, and
        // otherwise reported as foreign.
        if (master.contains(id)) {
            plan.update << id;
            // Unit 1 is never planned for removal, by tick or by removedFromMaster.
            if (isSelected && !master.value(id) && id != 1)
                plan.remove << id;
        } else if (removedFromMaster.contains(id)) {
            if (id != 1)
                plan.remove << id;
        } else {
            plan.foreign << ForeignUnit{id, text(set, "forder"), text(set, "objjc")};
        }
    }
    // Only the chosen set gains units: each ticked master unit it lacks, in ascending objid order
    // from the QMap.
    if (isSelected)
        for (auto it = master.cbegin(); it != master.cend(); ++it)
            if (it.value() && !inSet.contains(it.key()))
                plan.add << it.key();
    return plan;
}

QString ForeignUnitsQuestion(const QString &setName, const QList<ForeignUnit> &units)
{
    QString text = QStringLiteral("报表“%1”中有以下单位不在单位库中：\r\n").arg(setName);
    for (const ForeignUnit &u : units)
        text += QStringLiteral("    %1 %2\r\n").arg(u.code, u.name);
    text += QStringLiteral("是否从该报表中删除这些单位及其所有数据？");
    return text;
}

// Prefixes each backslash, % and _ with a backslash, so "a_b%" becomes "a\_b\%"; other characters
// pass unchanged.
QString LikeLiteral(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace workbook
