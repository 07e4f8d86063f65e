// Routines on a unit table: adding units, deleting sub-trees and setting flags
// up and down the tree.

#include "workbook/unittree.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "ui/prompter.h"

#include <QCoreApplication>
#include <QSet>

#include <vector>

namespace workbook {

namespace {

// Empty text becomes a single space, so the inserted unit's text columns hold " " rather than an
// empty string; DWXZ and HYFL are passed to the insert without it.
QString blankIfEmpty(const QString &text)
{
    return text.isEmpty() ? QStringLiteral(" ") : text;
}

// Trims before parsing, so " 12 " gives 12, while "1.5" or "" throws an ado::Error whose message
// names what and the text as given.
int wholeNumber(const QString &text, const char *what)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw ado::Error(QStringLiteral("%1“%2”不是整数。").arg(QString::fromUtf8(what), text));
    return value;
}

// Binds id as the query's only parameter and collects the first column of each row as an int; no
// rows gives an empty list.
QList<int> idsOf(ado::Connection &connection, const QString &sql, int id)
{
    QList<int> ids;
    ado::Recordset rs = connection.query(sql, {id});
    for (rs.first(); !rs.eof(); rs.next())
        ids << rs.value(0).toInt();
    return ids;
}

QList<int> childrenOf(ado::Connection &connection, int id)
{
    return idsOf(connection, QStringLiteral("select objid from a01 where parentid = ?"), id);
}

} // namespace

// The unit row and its data rows are written in one transaction. An ObjId of -1 takes the largest
// OBJID plus one (largest 41 gives 42). A unit that is its own parent throws before anything is
// inserted.
int InsertUnit(ado::Connection &Connection, bool NoRows, int ObjId, int ParentId, const QString &StatTime,
               const QString &Objjc, const QString &FuZeRen, const QString &TianBaoRen, const QString &Phone,
               const QString &Address, const QString &ZipCode, const QString &EMail, const QString &Forder,
               const QString &DWXZ, const QString &HYFL, int LastSheet)
{
    ado::Transaction transaction(Connection);
    if (ObjId == -1)
        ObjId = Connection.queryValue(QStringLiteral("SELECT MAX(OBJID) AS MaxID FROM A01")).toInt() + 1;
    if (ObjId == ParentId)
        throw ado::Error(QStringLiteral("单位不能是它自己的上级单位（%1）。").arg(ObjId));
    Connection.execute(
        QStringLiteral("INSERT INTO A01(objid,parentid,searchflag,visible,objjc,FuZeRen,"
                       "TianBaoRen,Phone,Address,ZipCode,EMail,forder,DWXZ,HYFL) "
                       "SELECT ?,?,1,1,?,?,?,?,?,?,?,?,?,?"),
        {ObjId, ParentId, blankIfEmpty(Objjc), blankIfEmpty(FuZeRen),
         blankIfEmpty(TianBaoRen), blankIfEmpty(Phone), blankIfEmpty(Address),
         blankIfEmpty(ZipCode), blankIfEmpty(EMail), blankIfEmpty(Forder), DWXZ, HYFL});
    // Unless NoRows, each table T001 up to T(LastSheet) loses the unit's old rows and gets one new
    // row for every rowno that unit 1 has for StatTime. Only statunit, stattime and rowno are
    // filled. A LastSheet of 3 touches T001, T002 and T003.
    if (!NoRows) {
        for (int i = 1; i <= LastSheet; ++i) {
            const QString table = QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
            Connection.execute(QStringLiteral("DELETE FROM %1 where statunit = ?").arg(table), {ObjId});
            Connection.execute(
                QStringLiteral("INSERT INTO %1(statunit,stattime,rowno) SELECT ?,?, rowno "
                               "FROM %1 WHERE statunit=1 AND stattime=?")
                    .arg(table),
                {ObjId, StatTime, StatTime});
        }
    }
    transaction.commit();
    return ObjId;
}

bool AddUnit(ado::Connection &Connection, bool NoRows, int ObjId, int ParentId,
             const QString &StatTime, const QString &Objjc, const QString &FuZeRen,
             const QString &TianBaoRen, const QString &Phone, const QString &Address,
             const QString &ZipCode, const QString &EMail, const QString &Forder,
             const QString &DWXZ, const QString &HYFL, int LastSheet, int *NewObjId)
{
    // Any exception becomes a critical message box and a false result. NewObjId is written only
    // when the insert succeeded.
    try {
        const int id = InsertUnit(Connection, NoRows, ObjId, ParentId, StatTime, Objjc, FuZeRen, TianBaoRen, Phone,
                                  Address, ZipCode, EMail, Forder, DWXZ, HYFL, LastSheet);
        if (NewObjId)
            *NewObjId = id;
    } catch (const std::exception &e) {
        const QString message = dynamic_cast<const ado::Error *>(&e)
            ? static_cast<const ado::Error &>(e).message()
            : QString::fromLocal8Bit(e.what());
        ui::prompter().message(message, QCoreApplication::applicationName(), ui::Icon::Critical);
        return false;
    }
    return true;
}

void DeleteUnitTree(ado::Connection &Connection, int ObjId, bool Recursive)
{
    // ObjId 0 deletes nothing.
    if (ObjId == 0)
        return;
    // Depth-first without recursion (deep trees), each unit once (cycles);
    // a unit is deleted after all its descendants.
    std::vector<int> order;
    if (Recursive) {
        QSet<int> seen{ObjId};
        struct Frame {
            int id;
            QList<int> children;
            int next = 0;
        };
        std::vector<Frame> stack;
        // Each frame keeps its child list and the index of the next child to visit. A unit is
        // appended to order only when all its children are done, so for 1→2→3 the order is 3, 2,
        // 1.
        stack.push_back({ObjId, childrenOf(Connection, ObjId)});
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next < top.children.size()) {
                const int child = top.children.at(top.next++);
                // A child equal to its parent, or one already visited, is skipped. This keeps a
                // loop in parentid from being followed forever.
                if (child == top.id || seen.contains(child))
                    continue;
                seen.insert(child);
                QList<int> grandChildren = childrenOf(Connection, child);
                stack.push_back({child, std::move(grandChildren)});
            } else {
                order.push_back(top.id);
                stack.pop_back();
            }
        }
    } else {
        // Without Recursive only the unit's own a01 row goes, and its children stay.
        order.push_back(ObjId);
    }
    // Only a01 rows are deleted here; the T tables keep their rows.
    ado::Transaction transaction(Connection);
    for (int id : order)
        Connection.execute(QStringLiteral("DELETE FROM a01 WHERE objid = ?"), {id});
    transaction.commit();
}

void SetSearchFlagRecursive(ado::Connection &Connection, const QString &ObjId,
                            const QString &Flag, bool Upward)
{
    // Both texts are parsed before any query, so a bad number throws with nothing changed.
    const int start = wholeNumber(ObjId, "单位编号");
    const int flag = wholeNumber(Flag, "标志");
    QList<int> units;
    QSet<int> seen{start};
    QList<int> pending{start};
    // This is a breadth-first walk from start. Upward follows parentid step by step through the
    // ancestors; otherwise it goes through all descendants. Each id is collected once, and start
    // is always included.
    while (!pending.isEmpty()) {
        const int id = pending.takeFirst();
        units << id;
        const QList<int> next = Upward
            ? idsOf(Connection, QStringLiteral("select parentid from a01 where objid = ?"), id)
            : childrenOf(Connection, id);
        for (int n : next)
            if (!seen.contains(n)) {
                seen.insert(n);
                pending << n;
            }
    }
    ado::Transaction transaction(Connection);
    for (int id : units)
        Connection.execute(QStringLiteral("update a01 set searchflag = ? where objid = ?"),
                           {flag, id});
    transaction.commit();
}

void SetUnitTreeFlag(ado::Connection &Connection, const QString &ObjId, const QString &Flag)
{
    // The flag is trimmed, so " 1 " counts as "1". Flag 1 is set on the unit, its ancestors and
    // its descendants; any other flag is set only on the unit and its descendants.
    const QString flag = Flag.trimmed();
    ado::Transaction transaction(Connection);
    if (flag == QLatin1String("1"))
        SetSearchFlagRecursive(Connection, ObjId, flag, true);
    SetSearchFlagRecursive(Connection, ObjId, flag, false);
    transaction.commit();
}

} // namespace workbook
