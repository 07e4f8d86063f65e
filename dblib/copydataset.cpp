// Copies a recordset into a new table of a SQL Server, Oracle, Jet or ODBC
// database, with the DDL of each dialect.

#include "dblib/copydataset.h"

#include "ui/formwait.h"
#include "dblib/loginsettings.h"
#include "dblib/qorlogindlg.h"
#include "dblib/qorconnect.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"

#include <QApplication>
#include <QElapsedTimer>

namespace dblib {

namespace {

// Types each dialect has a column for (the SQL Server batch limit of the
// original writer is 80 columns).
constexpr int kBatchColumnLimit = 80;

// Copies an open recordset into a new database table. The dialect is chosen from the connection's
// provider. CopyCreateTableSql validates the table and column names, quotes them with
// QuoteCopyIdentifier and maps each field to a column type with CopyColumnType. CopyDataSetToTable
// builds that DDL before touching the database, then drops and creates the table and fills it
// through one parameterized INSERT inside a transaction, reporting progress to the wait window.
// sized puts a size into a "%1" pattern.
QString sized(const char *pattern, int size)
{
    return QString::fromLatin1(pattern).arg(size);
}

} // namespace

// Jet and ODBC are matched by their exact provider string, trimmed and case-insensitive. Any other
// provider is treated as SQL Server or Oracle according to the login provider's dialect, not this
// connection's.
CopyDialect CopyDialectFor(const ado::Connection &connection)
{
    const QString provider = connection.provider().trimmed();
    if (provider.compare(QLatin1String("Microsoft.Jet.OLEDB.4.0"), Qt::CaseInsensitive) == 0)
        return CopyDialect::Jet;
    if (provider.compare(QLatin1String("MSDASQL.1"), Qt::CaseInsensitive) == 0)
        return CopyDialect::Odbc;
    return ado::dialectOfProvider(ReadLoginProvider()) == ado::Dialect::SqlServer ? CopyDialect::SqlServer
                                                                                  : CopyDialect::Oracle;
}

bool IsValidCopyColumnName(const QString &name)
{
    // Received tables keep their column names, Chinese ones included.
    return QorIsRegularName(name);
}

// Only SQL Server strips a leading '#' (temporary tables) before the check; other dialects check
// the name whole.
bool IsValidCopyTableName(const QString &name, CopyDialect dialect)
{
    // The copy's own table names (tempT001, #t...) are plain ASCII.
    const QString rest = dialect == CopyDialect::SqlServer && name.startsWith(QLatin1Char('#')) ? name.mid(1) : name;
    return ado::isPlainIdentifier(rest);
}

// Jet and SQL Server use brackets and ODBC double quotes, so a column 年份 becomes [年份] or "年份";
// Oracle gets the bare name.
QString QuoteCopyIdentifier(const QString &name, CopyDialect dialect)
{
    switch (dialect) {
    case CopyDialect::Jet:
    case CopyDialect::SqlServer:
        return QLatin1Char('[') + name + QLatin1Char(']');
    case CopyDialect::Odbc:
        return QLatin1Char('"') + name + QLatin1Char('"');
    case CopyDialect::Oracle:
        // Quoting would make the name case-sensitive there; the name is checked.
        return name;
    }
    return name;
}

QString CopyColumnType(const ado::FieldDef &field, CopyDialect dialect, int CharSize)
{
    using ado::DataType;
    // CharSize overrides the field size only for SQL Server, and only when it is not -1. For a
    // String field of size 20 with CharSize 50: SQL Server gives VARCHAR(50), Oracle VARCHAR(21),
    // Jet CHARACTER(20).
    const int textSize = dialect == CopyDialect::SqlServer && CharSize != -1 ? CharSize : field.size;
    QString type;
    switch (field.type) {
    case DataType::FixedChar:
        type = dialect == CopyDialect::Jet ? sized("CHARACTER(%1),\r\n", textSize)
                                           : sized("CHAR(%1),\r\n", textSize);
        break;
    case DataType::String:
        switch (dialect) {
        case CopyDialect::Jet: type = sized("CHARACTER(%1),\r\n", textSize); break;
        case CopyDialect::Odbc: type = sized("CHAR(%1),\r\n", textSize); break;
        case CopyDialect::SqlServer: type = sized("VARCHAR(%1),\r\n", textSize); break;
        case CopyDialect::Oracle: type = sized("VARCHAR(%1),\r\n", textSize + 1); break;
        }
        break;
    case DataType::Integer:
        type = dialect == CopyDialect::Jet ? QStringLiteral("INTEGER,\r\n") : QStringLiteral("INT,\r\n");
        break;
    case DataType::SmallInt:
        switch (dialect) {
        case CopyDialect::Jet: case CopyDialect::Odbc: type = QStringLiteral("SMALLINT,\r\n"); break;
        case CopyDialect::SqlServer: type = QStringLiteral("int,\r\n"); break;
        case CopyDialect::Oracle: break;
        }
        break;
    case DataType::Memo:
        type = dialect == CopyDialect::Oracle ? QStringLiteral("CLOB,\r\n") : QStringLiteral("TEXT,\r\n");
        break;
    case DataType::Numeric:
    case DataType::Currency: // a BCD number of the dataset
        switch (dialect) {
        case CopyDialect::Jet: case CopyDialect::SqlServer:
            type = QStringLiteral("NUMERIC(%1,%2),\r\n").arg(field.precision).arg(field.scale);
            break;
        case CopyDialect::Odbc: type = QStringLiteral("NUMERIC,\r\n"); break;
        case CopyDialect::Oracle:
            type = QStringLiteral("NUMBER(%1,%2),\r\n").arg(field.precision).arg(field.scale);
            break;
        }
        break;
    case DataType::DateTime:
        type = dialect == CopyDialect::Oracle ? QStringLiteral("DATE,\r\n") : QStringLiteral("DATETIME,\r\n");
        break;
    case DataType::Boolean:
        type = dialect == CopyDialect::Oracle ? QStringLiteral("NUMBER(1),\r\n") : QStringLiteral("BIT,\r\n");
        break;
    case DataType::Float:
        if (dialect != CopyDialect::Oracle)
            type = QStringLiteral("FLOAT,\r\n");
        break;
    case DataType::Blob:
        if (dialect == CopyDialect::SqlServer)
            type = QStringLiteral("image,\r\n");
        break;
    case DataType::LargeInt:
    case DataType::Unknown:
        break;
    }
    // Combinations left without a type raise an error naming the field: SmallInt, Float or Blob on
    // Oracle, Blob on Jet or ODBC, and any LargeInt or Unknown field.
    if (type.isEmpty())
        throw ado::Error(QStringLiteral("字段“%1”的类型（%2）不能复制到新表。")
                             .arg(field.name, ado::dataTypeName(field.type)));
    return type;
}

QString CopyCreateTableSql(const QList<ado::FieldDef> &fields, const QString &TableName,
                           CopyDialect dialect, int CharSize)
{
    if (!IsValidCopyTableName(TableName, dialect))
        throw ado::Error(QStringLiteral("表名“%1”无效。").arg(TableName));
    if (fields.isEmpty())
        throw ado::Error(QStringLiteral("数据集没有字段，不能建立表“%1”。").arg(TableName));
    QString list;
    for (const ado::FieldDef &field : fields) {
        if (!IsValidCopyColumnName(field.name))
            throw ado::Error(QStringLiteral("字段名“%1”无效。").arg(field.name));
        list += QuoteCopyIdentifier(field.name, dialect) + QLatin1Char(' ')
            + CopyColumnType(field, dialect, CharSize);
    }
    // Removes the ",\r\n" after the last column; the check on empty fields above ensures there is
    // one. Fields a (String 10) and b (Integer) on SQL Server give "CREATE TABLE [t](\r\n[a]
    // VARCHAR(10),\r\n[b] INT\r\n)".
    list.chop(3);
    return QStringLiteral("CREATE TABLE ") + QuoteCopyIdentifier(TableName, dialect)
        + QStringLiteral("(\r\n") + list + QStringLiteral("\r\n)");
}

QString CopyDropTableSql(const QString &TableName, CopyDialect dialect)
{
    if (!IsValidCopyTableName(TableName, dialect))
        throw ado::Error(QStringLiteral("表名“%1”无效。").arg(TableName));
    const QString quoted = QuoteCopyIdentifier(TableName, dialect);
    // SQL Server looks a '#' table up through tempdb. Oracle counts user_tables rows whose name
    // equals the name as given. Jet and ODBC get an empty string, and CopyDataSetToTable never
    // runs a drop for them.
    switch (dialect) {
    case CopyDialect::SqlServer:
        if (TableName.startsWith(QLatin1Char('#')))
            return QStringLiteral("IF (object_id('tempdb..%1') IS not Null) drop table %2")
                .arg(TableName, quoted);
        return QStringLiteral("IF (object_id('%1') IS not Null)drop table %2").arg(TableName, quoted);
    case CopyDialect::Oracle:
        return QStringLiteral("declare num int;\r\nBegin    \r\n"
                              "  Select count(*) into num from user_tables    \r\n"
                              "  where table_name = '")
            + TableName + QStringLiteral("';    \r\n") + QStringLiteral("  If num=1 then    \r\n")
            + QStringLiteral("    Execute immediate ' DROP TABLE ") + TableName
            + QStringLiteral("';    \r\n") + QStringLiteral("  End if;    \r\n")
            + QStringLiteral("End;");
    case CopyDialect::Jet:
    case CopyDialect::Odbc:
        break;
    }
    return {};
}

void CopyDataSetToTable(ado::Recordset &Source, const QString &TableName,
                        ado::Connection *Connection, bool ForceBatch, bool CurrentRecordOnly,
                        bool UseFieldDefs, int CharSize, const std::function<void()> &AfterCreate)
{
    // A null Connection falls back to the login connection. Every check, including building the
    // DDL, throws before anything is written.
    ado::Connection *target = Connection ? Connection : LoginADOConnection;
    if (!target || !target->isOpen())
        throw ado::Error(QStringLiteral("没有打开的数据库连接，不能建立表“%1”。").arg(TableName));
    if (!Source.isOpen())
        throw ado::Error(QStringLiteral("数据集没有打开，不能建立表“%1”。").arg(TableName));

    const CopyDialect dialect = CopyDialectFor(*target);
    QList<ado::FieldDef> fields = Source.fieldDefs();
    if (dialect == CopyDialect::SqlServer && !UseFieldDefs)
        for (ado::FieldDef &field : fields)
            field.name = field.name.trimmed();
    // Built (and checked) before anything is written.
    const QString create = CopyCreateTableSql(fields, TableName, dialect, CharSize);

    ui::TFormWait *wait = ui::EnsureFormWait(QApplication::activeWindow());

    // Progress: the source's record number (of its last record) + 1.
    int max = 0;
    // With CurrentRecordOnly, a row is copied only when the cursor sits on a record (recNo above
    // 0). Otherwise the cursor moves to the last record, and its recNo plus 1 becomes the progress
    // maximum, e.g. 100 gives 101.
    const bool hasRecords = Source.recordCount() > 0 && (!CurrentRecordOnly || Source.recNo() > 0);
    if (hasRecords) {
        if (!CurrentRecordOnly)
            Source.last();
        max = Source.recNo() + 1;
    }
    int position = 0;
    wait->SetProgress(position, max, 1);

    // With 81 columns and no ForceBatch this is false. Its only effect here is the extra progress
    // step after the commit.
    const bool batch = dialect == CopyDialect::SqlServer
        && (fields.size() <= kBatchColumnLimit || ForceBatch);

    // Oracle's DDL commits by itself: drop and create before the transaction.
    if (dialect == CopyDialect::Oracle) {
        // An error from the drop block is swallowed, so a failing drop does not stop the create
        // that follows.
        try {
            target->execute(CopyDropTableSql(TableName, dialect));
        } catch (const ado::Error &) {
            // the drop block's own errors are ignored
        }
        target->execute(create);
    }

    ado::Transaction transaction(*target);
    // Only SQL Server drops an existing table; Jet and ODBC run the create directly.
    if (dialect == CopyDialect::SqlServer)
        target->execute(CopyDropTableSql(TableName, dialect));
    if (dialect != CopyDialect::Oracle)
        target->execute(create);
    // Runs once the table exists and before any row is inserted.
    if (AfterCreate)
        AfterCreate();

    QStringList columns, marks;
    for (const ado::FieldDef &field : fields) {
        columns << QuoteCopyIdentifier(field.name, dialect);
        marks << QStringLiteral("?");
    }
    // One "?" per column, e.g. "INSERT INTO [t]([a],[b]) VALUES (?,?)".
    const QString insert = QStringLiteral("INSERT INTO %1(%2) VALUES (%3)")
                               .arg(QuoteCopyIdentifier(TableName, dialect),
                                    columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));

    // One prepared statement for every row; the wait window (and with it the
    // event loop) is updated at most every 50 ms.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    bool more = hasRecords;
    if (hasRecords && !CurrentRecordOnly)
        Source.first();
    // Returns false when copying is done or the source is at eof; otherwise it reads the current
    // row's values and advances. ODBC gets every non-null value as a string, and Oracle gets a
    // single space in place of an empty string in a string column. With CurrentRecordOnly, one row
    // is copied and then more turns false.
    const auto nextRow = [&](QVariantList &values) {
        if (!more || Source.eof())
            return false;
        values.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            QVariant v = Source.value(i);
            if (!v.isNull()) {
                if (dialect == CopyDialect::Odbc)
                    v = v.toString();
                else if (dialect == CopyDialect::Oracle && v.toString().isEmpty()
                         && ado::isStringType(fields.at(i).type))
                    v = QStringLiteral(" ");
            }
            values << v;
        }
        ++position;
        if (CurrentRecordOnly)
            more = false;
        else
            Source.next();
        if (sinceProgress.elapsed() >= 50) {
            wait->SetProgress(position, max, 1);
            sinceProgress.restart();
        }
        return true;
    };
    // The fast path is for Jet and SQL Server copying every record of a source in Browse state:
    // executeRows binds the values straight from the recordset. Afterwards position becomes the
    // record count, and last() followed by next() leaves the cursor past the end, as the
    // row-by-row path does.
    if (hasRecords && !CurrentRecordOnly && (dialect == CopyDialect::Jet || dialect == CopyDialect::SqlServer)
        && Source.state() == ado::EditState::Browse) {
        // The values go in as they are: bound where the source holds them.
        target->executeRows(insert, Source, [&](qint64 done) {
            if (sinceProgress.elapsed() >= 50) {
                wait->SetProgress(int(done), max, 1);
                sinceProgress.restart();
            }
        });
        position = Source.recordCount();
        Source.last();
        Source.next();
    } else if (hasRecords) {
        target->executeRows(insert, nextRow);
    }
    // This final update shows the full count even when the 50 ms throttle skipped the last rows. A
    // batch copy then adds one more step after the commit.
    wait->SetProgress(position, max, 1);
    transaction.commit();
    if (batch)
        wait->SetProgress(++position, max, 1);
}

} // namespace dblib
