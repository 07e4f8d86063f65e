// A SQLite database posing as the statistics server: persons, units, code
// tables and the dictionary view.

#include "statserveremu.h"

#include "../../dblib/tests/serveremu.h"

#include "statout/genreport.h"

#include "ado/error.h"
#include "ado/recordset.h"

#include <QRegularExpression>

namespace statemu {

void build(const QString &file, int persons)
{
    // The base server database is built first, since the ALTER statements below extend its A01 and
    // A02 tables.
    serveremu::build(file);
    ado::Connection db(ado::Connection::jetConnectionString(file));
    db.execute(QStringLiteral("ALTER TABLE A01 ADD COLUMN A0104 TEXT"));
    db.execute(QStringLiteral("ALTER TABLE A01 ADD COLUMN A0111 INTEGER"));
    db.execute(QStringLiteral("ALTER TABLE A01 ADD COLUMN A0190 REAL"));
    db.execute(QStringLiteral("ALTER TABLE A02 ADD COLUMN A0290 REAL"));
    // The dictionary view of field captions that the data window reads.
    db.execute(QStringLiteral("CREATE TABLE ufield (objid INTEGER, parentid INTEGER, objtype TEXT, "
                              "objname TEXT COLLATE NOCASE, objjc TEXT, fcode TEXT)"));
    db.execute(QStringLiteral(
        "INSERT INTO ufield VALUES (1, 0, 'table', 'A01', '人员基本情况', NULL), (2, 0, 'table', 'A02', '学历信息', NULL), "
        "(10, 1, 'field', 'A0100', '姓名', NULL), (11, 1, 'field', 'A0107', '性别', 'GB2261'), "
        "(12, 1, 'field', 'A0104', '单位', NULL), (13, 1, 'field', 'A0111', '年龄', NULL), "
        "(14, 1, 'field', 'A0190', '工资', NULL), (20, 2, 'field', 'A0100', '姓名', NULL), "
        "(21, 2, 'field', 'A0201', '学历', 'ZB01'), (22, 2, 'field', 'A0290', '学制', NULL)"));
    // The code table of the unit parameter.
    db.execute(QStringLiteral("CREATE TABLE UNITS (objid INTEGER, parentid INTEGER, objname TEXT, objjc TEXT)"));
    db.execute(QStringLiteral("INSERT INTO UNITS VALUES (1, 0, 'U1', '北京一厂'), (2, 0, 'U2', '天津二厂'), "
                              "(3, 1, 'U3', '河北三厂'), (4, 0, '北U4', '四厂'), (5, 0, 'U5', '五厂')"));
    // One transaction wraps all person inserts, so the rows are committed together at commitTrans.
    db.beginTrans();
    static const char *const education[] = {"10", "11", "20"};
    // For i = 7 the values are: id P00007, A0107 "1" (it is "2" only when i is a multiple of 3),
    // unit U3 (i % 5 + 1), age 20 + 49 % 41 = 28, salary 2000 + 259 + 0.5 = 2259.5. That person
    // has 7 % 3 = 1 education record, education[1] = "11" with A0290 = 2 + 7 % 4 = 5.
    for (int i = 1; i <= persons; ++i) {
        const QString id = QStringLiteral("P%1").arg(i, 5, 10, QLatin1Char('0'));
        db.execute(QStringLiteral("INSERT INTO A01 (A0100, A0107, A0104, A0111, A0190) VALUES (?, ?, ?, ?, ?)"),
                   {id, QString::number(i % 3 == 0 ? 2 : 1), QStringLiteral("U%1").arg(i % 5 + 1), 20 + (i * 7) % 41,
                    2000.0 + (i * 37) % 5000 + 0.5 * (i % 2)});
        // Some persons have no education record, some two.
        for (int k = 0; k < i % 3; ++k)
            db.execute(QStringLiteral("INSERT INTO A02 (A0100, A0201, A0290) VALUES (?, ?, ?)"),
                       {id, QString::fromLatin1(education[(i + k) % 3]), 2.0 + (i + k) % 4});
    }
    db.commitTrans();
}

namespace {

// The quoted literals of a procedure call, in order, inner quotes undoubled.
QStringList literals(const QString &sql)
{
    // Characters outside quotes are skipped. For "p 'a''b', 'c'" the result is ["a'b", "c"]. A
    // literal with no closing quote runs to the end of the string and is still appended.
    QStringList result;
    int i = 0;
    const int n = int(sql.size());
    while (i < n) {
        if (sql.at(i) != QLatin1Char('\'')) {
            ++i;
            continue;
        }
        QString value;
        ++i;
        while (i < n) {
            if (sql.at(i) == QLatin1Char('\'')) {
                // A doubled quote inside a literal stands for one quote character and does not end
                // the literal.
                if (i + 1 < n && sql.at(i + 1) == QLatin1Char('\'')) {
                    value += QLatin1Char('\'');
                    i += 2;
                    continue;
                }
                // A single quote closes the literal. The outer scan then resumes after it.
                ++i;
                break;
            }
            value += sql.at(i++);
        }
        result << value;
    }
    return result;
}

// The value of "set @Name = '...'" in the view script.
QString scriptValue(const QString &script, const QString &name)
{
    // The script is split on CRLF only, and the first matching line wins. Its first quoted literal
    // is the value. An empty string is returned when no line matches.
    for (const QString &line : script.split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("set @") + name + QStringLiteral(" = ")))
            return literals(line).value(0);
    return QString();
}

} // namespace

// Builds a SQLite view over the requested tables, ordered by dictionary OBJID. It drops any
// existing view of that name, then returns the CREATE VIEW statement instead of running it.
QString StatServer::createView(ado::Connection &connection, const QString &view, const QStringList &tables,
                               const QString &where)
{
    // Pr_sysSortTables: parents before children, in dictionary order.
    QStringList sorted;
    ado::Recordset order = connection.query(QStringLiteral(
        "SELECT TABLENAME FROM QORST_FIELDCONT1 WHERE TABLENAME IS NOT NULL ORDER BY OBJID"));
    // Table names are compared after trimming and without regard to case. The dictionary's
    // spelling is kept. Requested names that are missing from the dictionary are left out.
    for (order.first(); !order.eof(); order.next()) {
        const QString t = order.value(0).toString();
        for (const QString &wanted : tables)
            if (wanted.trimmed().compare(t, Qt::CaseInsensitive) == 0)
                sorted << t;
    }
    // When none of the requested tables is known, an ado::Error is thrown before anything is
    // dropped.
    if (sorted.isEmpty())
        throw ado::Error(QStringLiteral("视图没有表"));
    // The column list: every field as table_field.
    QStringList columns;
    // Each column is aliased as table_field, so a field name shared by two tables stays distinct,
    // e.g. A01.A0100 AS A01_A0100.
    for (const QString &t : sorted)
        for (const ado::FieldDef &f : connection.columns(t))
            columns << QStringLiteral("%1.%2 AS %1_%2").arg(t, f.name);
    // Pr_sysGetJoinClause: each child joined to its parent by the parent's key.
    QString from = sorted.first();
    for (int i = 1; i < sorted.size(); ++i) {
        // Looks up the child's parent table and that parent's key field (FKEY = 'P'), returned as
        // "FIELD|TABLE".
        const QVariant key = connection.queryValue(QStringLiteral(
            "SELECT PK.FIELDNAME || '|' || P.TABLENAME FROM QORST_FIELDCONT1 C, QORST_FIELDCONT1 P, QORST_FIELDCONT1 PK "
            "WHERE C.TABLENAME = ? AND C.PARENTID = P.OBJID AND PK.PARENTID = P.OBJID AND PK.FKEY = 'P'"),
            {sorted.at(i)});
        const QStringList kp = key.toString().split(QLatin1Char('|'));
        // When the parent is also in the view, the child is left-joined on the key, e.g. "P LEFT
        // JOIN C ON P.K = C.K". Otherwise, including when no parent is found, it is added with a
        // comma as a cross product.
        if (kp.size() == 2 && sorted.contains(kp.at(1), Qt::CaseInsensitive))
            from += QStringLiteral(" LEFT JOIN %1 ON %2.%3 = %1.%3").arg(sorted.at(i), kp.at(1), kp.at(0));
        else
            from += QStringLiteral(", ") + sorted.at(i);
    }
    // The old view is dropped here, on the connection itself. Only the CREATE statement goes back
    // to the caller.
    connection.execute(QStringLiteral("DROP VIEW IF EXISTS ") + view);
    // A blank WHERE becomes 1=1, so the statement stays valid.
    return QStringLiteral("CREATE VIEW %1 AS SELECT %2 FROM %3 WHERE %4")
        .arg(view, columns.join(QStringLiteral(", ")), from, where.trimmed().isEmpty() ? QStringLiteral("1=1") : where);
}

// Records each statement, then rewrites the server-dialect forms it recognises into SQLite. Any
// other statement is returned unchanged.
QString StatServer::translate(ado::Connection &connection, const QString &sql)
{
    // The statement is recorded before the forced-failure check, so a failing statement also shows
    // up in statements.
    statements << sql;
    if (!failOn.isEmpty() && sql.contains(failOn))
        throw ado::Error(QStringLiteral("强制的失败"), sql);
    const QString t = sql.trimmed();
    // Both session-id queries get the same fixed kSessionId.
    if (t == QLatin1String("select @@SPID") || t.startsWith(QLatin1String("select SYS_CONTEXT")))
        return QStringLiteral("select %1").arg(kSessionId);
    static const QRegularExpression dropSql(
        QStringLiteral("^if exists \\(select \\* from sysobjects where id = object_id\\(N'(\\w+)'\\) and "
                       "OBJECTPROPERTY\\(id, N'IsView'\\) = 1\\)\r\nDROP VIEW (\\w+)$"));
    static const QRegularExpression dropOra(QStringLiteral("^begin execute immediate 'DROP VIEW (\\w+)'"));
    // Only the second capture, the name after DROP VIEW, is used.
    if (auto m = dropSql.match(t); m.hasMatch())
        return QStringLiteral("DROP VIEW IF EXISTS ") + m.captured(2);
    if (auto m = dropOra.match(t); m.hasMatch())
        return QStringLiteral("DROP VIEW IF EXISTS ") + m.captured(1);
    // The procedure's literals are the view name, a comma-separated table list and the WHERE
    // clause. Empty entries are skipped.
    if (t.startsWith(QLatin1String("Pr_sysSTATCreateRowView ")) || t.startsWith(QLatin1String("begin Pr_sysSTATCreateRowView("))) {
        const QStringList args = literals(t);
        return createView(connection, args.value(0), args.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts),
                          args.value(2));
    }
    // The match must cover the whole trimmed statement.
    static const QRegularExpression top1(QStringLiteral("^Select Top 1 \\* from (\\w+)$"));
    if (auto m = top1.match(t); m.hasMatch())
        return QStringLiteral("select * from %1 limit 1").arg(m.captured(1));
    // This compares the untrimmed statement for exact equality.
    if (sql == RelationSQL(true))
        return RelationSQL(false);
    if (t.startsWith(QLatin1String("declare @UserAuthory "))) {
        // The view script of a back-lookup: the aggregate's tables first.
        QStringList tables = scriptValue(t, QStringLiteral("ColTable")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // The union tables follow the column tables. Tables from ATableList are appended only when
        // not already present, ignoring case.
        tables += scriptValue(t, QStringLiteral("UnionTable")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &x : scriptValue(t, QStringLiteral("ATableList")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!tables.contains(x, Qt::CaseInsensitive))
                tables << x;
        // AWhereClause is passed on as the filter. A missing value gives an empty clause, which
        // createView turns into 1=1.
        return createView(connection, scriptValue(t, QStringLiteral("AViewName")), tables,
                          scriptValue(t, QStringLiteral("AWhereClause")));
    }
    // Unrecognised statements pass through unchanged and run as written.
    return sql;
}

} // namespace statemu
