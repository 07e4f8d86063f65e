#include "statout/statserver.h"

namespace statserver {

namespace {
Emulation *g_emulation = nullptr;
}

void SetEmulation(Emulation *emulation)
{
    g_emulation = emulation;
}

bool IsSqlServer(ado::Connection &connection)
{
    if (g_emulation)
        return g_emulation->isSqlServer(connection);
    return connection.provider().toUpper() == QLatin1String("SQLOLEDB.1");
}

QString Translate(ado::Connection &connection, const QString &sql)
{
    return g_emulation ? g_emulation->translate(connection, sql) : sql;
}

void Execute(ado::Connection &connection, const QString &sql)
{
    connection.execute(Translate(connection, sql));
}

ado::Recordset Query(ado::Connection &connection, const QString &sql)
{
    return connection.query(Translate(connection, sql));
}

quint32 SessionId(ado::Connection &connection)
{
    const QString sql = IsSqlServer(connection)
        ? QStringLiteral("select @@SPID")
        : QStringLiteral("select SYS_CONTEXT('USERENV','SID') from dual");
    return connection.queryValue(Translate(connection, sql)).toUInt();
}

QString DropViewSQL(bool sqlServer, const QString &viewName)
{
    if (sqlServer)
        return QStringLiteral("if exists (select * from sysobjects where id = object_id(N'") + viewName
            + QStringLiteral("') and OBJECTPROPERTY(id, N'IsView') = 1)\r\nDROP VIEW ") + viewName;
    return QStringLiteral("begin execute immediate 'DROP VIEW ") + viewName
        + QStringLiteral("'; exception when others then null; end;");
}

QString CheckedValue(const QString &name, const QString &value)
{
    static const char *const forbidden[] = {"'", "\"", ";", "--", "/*", "*/"};
    for (const char *f : forbidden)
        if (value.contains(QLatin1String(f)))
            throw ado::Error(QStringLiteral("参数“%1”的值“%2”含有不能用于统计条件的字符（%3）。")
                                 .arg(name, value, QLatin1String(f)));
    return value;
}

} // namespace statserver
