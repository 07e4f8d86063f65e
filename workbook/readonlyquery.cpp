#include "workbook/readonlyquery.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"

namespace workbook {

ado::Recordset QueryReadOnly(ado::Connection &connection, const QString &sql)
{
    if (connection.dialect() != ado::Dialect::SQLite)
        return connection.query(sql);
    connection.execute(QStringLiteral("PRAGMA query_only = 1"));
    struct Restore {
        ado::Connection &c;
        ~Restore()
        {
            try {
                c.execute(QStringLiteral("PRAGMA query_only = 0"));
            } catch (...) {
                // Never raised from clean-up; the connection stays usable for reading.
            }
        }
    } restore{connection};
    try {
        return connection.query(sql);
    } catch (const ado::Error &e) {
        if (e.message().contains(QLatin1String("readonly"), Qt::CaseInsensitive)
            || e.message().contains(QLatin1String("read-only"), Qt::CaseInsensitive))
            throw ado::Error(QStringLiteral("该语句会修改数据，不能执行（只允许查询语句）。"), sql);
        throw;
    }
}

} // namespace workbook
