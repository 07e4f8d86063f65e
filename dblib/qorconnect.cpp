// The server connection and its per-product statements (SQL Server, Oracle),
// chosen by the provider.

#include "dblib/qorconnect.h"

#include "dblib/copydataset.h"

#include "ado/field.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QRegularExpression>

namespace dblib {

namespace {

// Applied to the connection right before every statement, both in QorQuery and in executeDirect.
constexpr int kCommandTimeout = 6000;
const QString kInfo = QStringLiteral("信息");
const QString kErrorCaption = QStringLiteral("错误");

// Function-local static, so the factory is built on first use whatever the order of static
// initialisation; SetQorConnectionFactory replaces it, and while it is empty CreateQorConnection
// picks the dialect from the provider instead.
QorConnectionFactory &connectionFactory()
{
    static QorConnectionFactory factory;
    return factory;
}

// Empty until SetQorStatementObserver installs one; while empty every statement is sent to the
// server.
QorStatementObserver &statementObserver()
{
    static QorStatementObserver observer;
    return observer;
}

// True when the observer stood in for running the statement.
bool observe(const QString &sql, const ado::Params &params)
{
    // An empty observer counts as "not handled"; only an installed observer that returns true
    // stops the statement from being sent.
    return statementObserver() && statementObserver()(sql, params);
}

// Closes a shared query on every way out of a scope.
struct CloseOnExit {
    // Held by reference, so the query must outlive this guard; the shared read and write queries
    // belong to the connection object, so they do.
    QorQuery &query;
    ~CloseOnExit() { query.close(); }
};

} // namespace

// ---------------------------------------------------------------- query

QorQuery::QorQuery(ado::Connection *connection, bool readOnly)
    : m_connection(connection)
    , m_readOnly(readOnly)
{
}

// Every statement run through a QorQuery passes this check first, so a null or closed connection
// raises ado::Error before anything is sent or observed.
ado::Connection &QorQuery::requireConnection() const
{
    if (!m_connection || !m_connection->isOpen())
        throw ado::Error(QStringLiteral("数据库连接没有打开。"));
    return *m_connection;
}

// Closing first means the previous result set is never left open under new SQL; parameters are
// replaced as a whole, not merged.
void QorQuery::setSql(const QString &sql, const ado::Params &params)
{
    close();
    m_sql = sql;
    m_params = params;
}

// The returned reference is the query's own member, so a later open, setSql or close on the same
// query replaces or closes what the caller holds.
ado::Recordset &QorQuery::open()
{
    ado::Connection &c = requireConnection();
    c.setCommandTimeout(kCommandTimeout);
    // When the observer handles the statement, the caller gets an empty recordset with no field
    // definitions, so isEmpty() and fieldCount() == 0 both hold.
    if (observe(m_sql, m_params))
        m_recordset = ado::Recordset(QList<ado::FieldDef>{});
    else
        m_recordset = c.query(m_sql, m_params);
    // Read-only is applied in both branches, including the observed empty recordset.
    m_recordset.setReadOnly(m_readOnly);
    return m_recordset;
}

qint64 QorQuery::execSQL()
{
    // Any open result is closed before executing, so the same query object can be used for a read
    // and then a write.
    close();
    ado::Connection &c = requireConnection();
    c.setCommandTimeout(kCommandTimeout);
    // An observed statement reports zero affected rows.
    if (observe(m_sql, m_params))
        return 0;
    return c.execute(m_sql, m_params);
}

void QorQuery::close()
{
    // Closing an already closed query does nothing, so close() may be called any number of times.
    if (m_recordset.isOpen())
        m_recordset.close();
}

// ---------------------------------------------------------------- helpers

QString QorErrorText(const std::exception &e)
{
    // ado::Error carries its own message text; any other exception's what() is decoded with the
    // local 8-bit encoding.
    if (const auto *error = dynamic_cast<const ado::Error *>(&e))
        return error->message();
    return QString::fromLocal8Bit(e.what());
}

QorNotSupported::QorNotSupported(const QString &operation)
    : ado::Error(QStringLiteral("当前数据库服务器不支持该操作（%1）。").arg(operation))
{
}

bool QorIsRegularName(const QString &name)
{
    // What both servers take as a regular identifier.  Every quote, bracket,
    // blank, separator and control character is refused; the pattern is
    // anchored at the very end, so a final line feed is refused too.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[\\p{L}0-9_]+")));
    // The + quantifier refuses the empty string, and \p{L} accepts letters of any script, so
    // "p_张三" and an all-digit name such as "123" both pass.
    return re.match(name).hasMatch();
}

QString QorCheckName(const QString &name, bool allowTemp)
{
    // The original text, hashes included, is what is returned; only the check looks at the
    // stripped rest.
    QString rest = name;
    if (allowTemp)
        while (rest.startsWith(QLatin1Char('#')))
            rest.remove(0, 1);
    // With allowTemp, one or two leading '#' are allowed: "#t" and "##t" pass, while "###t" and a
    // bare "#" (empty rest) are refused. Without allowTemp, any '#' fails the pattern.
    if (!QorIsRegularName(rest) || (allowTemp && name.size() - rest.size() > 2))
        throw ado::Error(QStringLiteral("名称“%1”无效：只能由字母、数字和下划线组成。").arg(name));
    return name;
}

void SetQorStatementObserver(QorStatementObserver observer)
{
    statementObserver() = std::move(observer);
}

void SetQorConnectionFactory(QorConnectionFactory factory)
{
    connectionFactory() = std::move(factory);
}

std::unique_ptr<TQorConnection> CreateQorConnection(ado::Connection &ADOConnection)
{
    std::unique_ptr<TQorConnection> result;
    // An installed factory takes over completely; if it returns null, no message is shown and null
    // is returned.
    if (connectionFactory()) {
        result = connectionFactory()(ADOConnection);
    } else {
        // Upper-cased before the lookup, and the upper-cased form is what appears in the message
        // for an unknown provider.
        const QString provider = ADOConnection.provider().toUpper();
        const ado::Dialect dialect = ado::dialectOfProvider(provider);
        if (dialect == ado::Dialect::SqlServer) {
            result = std::make_unique<TQorConnectionSqlServer>(&ADOConnection);
        } else if (dialect == ado::Dialect::Oracle) {
            result = std::make_unique<TQorConnectionOracle>(&ADOConnection);
        } else {
            ui::prompter().message(
                QStringLiteral("指定的连接对象的Provider信息无法识别（") + provider
                    + QStringLiteral("）。"),
                kInfo, ui::Icon::Information);
            // The user has already been told by the message box; callers must check for null.
            return nullptr;
        }
    }
    // Reads the user, database and owner flag at once, so UserRightColumn works straight after
    // creation; an exception here, such as the SQL Server case of an empty result, propagates out
    // of CreateQorConnection.
    if (result)
        result->ReadCurrentUser();
    return result;
}

// ---------------------------------------------------------------- base

TQorConnection::TQorConnection(ado::Connection *ADOConnection)
    : m_connection(ADOConnection)
{
}

TQorConnection::~TQorConnection()
{
    // The shared queries are released explicitly, the write query first, before the remaining
    // members are destroyed.
    m_writeQuery.reset();
    m_readQuery.reset();
}

void TQorConnection::SetupQuery(QorQuery &Query)
{
    Query.setConnection(m_connection);
    // Callers that need a writable query, such as NewQuery and GetWriteQuery, override the
    // read-only flag after this call.
    Query.setReadOnly(true);
}

// One shared query is created lazily, and every call closes whatever it last returned. A recordset
// obtained from an earlier GetReadQuery is therefore closed as soon as any other method here uses
// the read query, including QueryValue.
QorQuery &TQorConnection::GetReadQuery()
{
    if (!m_readQuery) {
        m_readQuery = std::make_unique<QorQuery>();
        SetupQuery(*m_readQuery);
    }
    m_readQuery->close();
    return *m_readQuery;
}

QorQuery &TQorConnection::GetWriteQuery(bool ReadOnly)
{
    // Built through NewQuery(true), but the flag is overwritten on every call, so ReadOnly always
    // reflects the current caller's request.
    if (!m_writeQuery)
        m_writeQuery = NewQuery(true);
    m_writeQuery->close();
    m_writeQuery->setReadOnly(ReadOnly);
    // The connection is re-bound on each call, not only at creation.
    m_writeQuery->setConnection(m_connection);
    return *m_writeQuery;
}

// The caller owns the returned query; it shares neither state nor open results with the two shared
// queries.
std::unique_ptr<QorQuery> TQorConnection::NewQuery(bool ReadOnly)
{
    auto query = std::make_unique<QorQuery>();
    SetupQuery(*query);
    query->setReadOnly(ReadOnly);
    return query;
}

void TQorConnection::setCurrentUser(const QString &userName, const QString &databaseName,
                                    bool dbOwner)
{
    m_userName = userName;
    m_databaseName = databaseName;
    m_dbOwner = dbOwner;
}

// Runs on the connection itself rather than a shared query, so the read query's open result is
// left untouched; the open check, timeout and observer match QorQuery::execSQL.
void TQorConnection::executeDirect(const QString &sql, const ado::Params &params)
{
    if (!m_connection || !m_connection->isOpen())
        throw ado::Error(QStringLiteral("数据库连接没有打开。"));
    m_connection->setCommandTimeout(kCommandTimeout);
    if (!observe(sql, params))
        m_connection->execute(sql, params);
}

void TQorConnection::notSupported(const char *operation) const
{
    // Always throws, so the unsupported stubs below never return normally.
    throw QorNotSupported(QString::fromLatin1(operation));
}

bool TQorConnection::IsConnected() const
{
    return m_connection && m_connection->isOpen();
}

// Returns the first column of the first row, copied into a QVariant before the guard closes the
// query. A result with no rows or no columns gives an invalid QVariant, which callers tell apart
// from a SQL NULL by checking both isValid() and isNull().
QVariant TQorConnection::QueryValue(const QString &SQL, const ado::Params &Params)
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    query.setSql(SQL, Params);
    ado::Recordset &rs = query.open();
    if (rs.isEmpty() || rs.fieldCount() == 0)
        return QVariant();
    return rs.value(0);
}

// The result stays open after the count is taken; the next GetReadQuery call closes it, as
// ReadDictionaryVersion relies on.
int TQorConnection::GetRecordCount(const QString &SQL, const ado::Params &Params)
{
    QorQuery &query = GetReadQuery();
    query.setSql(SQL, Params);
    return query.open().recordCount();
}

// A database owner gets the constant 3 as its right. Any other user gets the column "p_" + trimmed
// user name from alias C, e.g. user " alice " gives C.<quoted p_alice>; a name with a backslash,
// such as DOMAIN\bob, fails QorCheckName and throws.
QString TQorConnection::UserRightColumn() const
{
    if (IsDbOwner())
        return QStringLiteral("3 AS USERRIGHT ");
    return QStringLiteral("C.") + quoteName(QorCheckName(QStringLiteral("p_") + GetUserName().trimmed()))
        + QStringLiteral(" AS USERRIGHT ");
}

QString TQorConnection::tableListColumns() const
{
    // The columns name aliases C, P and V, so the FROM clause that follows must define all three,
    // as both BuildTablesSQL versions do.
    return QStringLiteral("SELECT C.OBJID AS COBJID , V.OBJID AS VOBJID ,\r\n"
                          "C.tablename AS CTABLENAME , C.tablejc AS CTABLEJC ,\r\n"
                          "P.tablename AS PTABLENAME , P.tablejc AS PTABLEJC ,\r\n"
                          "P.objid AS PTABLEID , c.forder ,\r\n")
        + UserRightColumn() + QStringLiteral("\r\n");
}

QString TQorConnection::GetCodeTablesSQL() const
{
    return QStringLiteral(
        "SELECT * FROM QORST_CODES WHERE CNAME IS NOT NULL AND CJC IS NOT NULL ORDER BY CNAME");
}

QString TQorConnection::GetLogicalFieldsSQL() const
{
    return QStringLiteral("select Objid , Parentid , Fieldname , Forder , FieldEditor , displaylabel\r\n"
                          "from qorst_fieldvcont1\r\n"
                          "where fieldname is not null\r\n"
                          "order by parentid , forder");
}

// Table rows are the ones without a field name; objid 0 is left out.
QString TQorConnection::GetLogicalTablesSQL() const
{
    return QStringLiteral("select TableName , TableJc , Objid , Parentid , Forder\r\n"
                          "from qorst_fieldvcont1\r\n"
                          "where fieldname is null and objid <>0\r\n"
                          "order by objid");
}

// Operations only some dialects offer.
bool TQorConnection::ShowResultMessage(ado::Recordset &) { notSupported("ShowResultMessage"); }
// notSupported always throws, so none of these bodies reaches its end; a dialect offers the
// operation only by overriding it.
bool TQorConnection::ExecSQL(const QString &, const ado::Params &) { notSupported("ExecSQL"); }
int TQorConnection::GetFieldCount(int) { notSupported("GetFieldCount"); }
int TQorConnection::ServerFileExists(const QString &) { notSupported("ServerFileExists"); }
QString TQorConnection::GetTableCaption(int) { notSupported("GetTableCaption"); }
QString TQorConnection::GetChildTablesSQL(int, const QString &) { notSupported("GetChildTablesSQL"); }
int TQorConnection::UserRecurDelete(const QString &, const QString &, const QString &)
{
    notSupported("UserRecurDelete");
}
bool TQorConnection::TableExists(const QString &) { notSupported("TableExists"); }
bool TQorConnection::FieldExists(const QString &, const ado::Field &) { notSupported("FieldExists"); }
bool TQorConnection::ColumnExists(const QString &, const QString &) { notSupported("ColumnExists"); }
bool TQorConnection::DataSetHasField(const ado::Recordset &, const QString &) const
{
    notSupported("DataSetHasField");
}
QString TQorConnection::GetTableOfField(const QString &) { notSupported("GetTableOfField"); }

// ---------------------------------------------------------------- SQL Server

QString TQorConnectionSqlServer::quoteName(const QString &name) const
{
    return QuoteCopyIdentifier(name, CopyDialect::SqlServer);
}

// Blank names return false without touching the server. The check allows temporary names, and the
// statement runs only when object_id finds the table, so a missing table still returns true.
bool TQorConnectionSqlServer::DropTable(const QString &Name)
{
    const QString name = Name.trimmed();
    if (name.isEmpty())
        return false;
    QorCheckName(name, true);
    const QString quoted = quoteName(name);
    // Temporary tables are resolved through tempdb, so object_id gets "tempdb..#t" while the DROP
    // keeps the quoted "#t".
    if (name.startsWith(QLatin1Char('#')))
        executeDirect(QStringLiteral("IF (object_id(?) IS not Null)drop table ") + quoted,
                      {QStringLiteral("tempdb..") + name});
    else
        executeDirect(QStringLiteral("IF (object_id(?) IS not Null)drop table ") + quoted, {name});
    return true;
}

// Shows a result row as a message box. It returns true only when there is nothing to show (no rows
// or a null LabelText); every shown message, including errors, returns false.
bool TQorConnectionSqlServer::ShowResultMessage(ado::Recordset &DataSet)
{
    ui::WaitCursor wait;
    try {
        if (!DataSet.isOpen())
            DataSet.requery();
        // The default is the information icon. An ICON column overrides it: 16, 32, 48 and 64 pick
        // error, question, warning and information, while any other value leaves the caption empty
        // and the icon None.
        int flags = 64;
        if (DataSet.fieldIndex(QStringLiteral("ICON")) >= 0)
            flags = DataSet.fieldByName(QStringLiteral("ICON")).asInteger();
        QString caption;
        ui::Icon icon = ui::Icon::None;
        switch (flags) {
        case 16: caption = kErrorCaption; icon = ui::Icon::Critical; break;
        case 32: caption = QStringLiteral("问题"); icon = ui::Icon::Question; break;
        case 48: caption = QStringLiteral("警告"); icon = ui::Icon::Warning; break;
        case 64: caption = kInfo; icon = ui::Icon::Information; break;
        default: break;
        }
        // A Caption column replaces the caption chosen from the icon, e.g. ICON 48 with Caption
        // "x" shows a warning icon titled "x".
        if (DataSet.fieldIndex(QStringLiteral("Caption")) >= 0)
            caption = DataSet.fieldByName(QStringLiteral("Caption")).asString();
        if (DataSet.fieldIndex(QStringLiteral("LabelText")) >= 0) {
            const ado::Field label = DataSet.fieldByName(QStringLiteral("LabelText"));
            if (DataSet.isEmpty() || label.isNull())
                return true;
            // The wait cursor is released before each modal message, so the user sees a normal
            // cursor while the box is up.
            wait.release();
            ui::prompter().message(label.asString(), caption, icon);
            return false;
        }
        // No LabelText column: the column names are listed instead, joined by commas.
        QStringList names;
        for (const ado::FieldDef &def : DataSet.fieldDefs())
            names << def.name;
        wait.release();
        ui::prompter().message(QStringLiteral("未知信息结果。列名：") + names.join(QLatin1Char(',')),
                               QString(), icon);
        return false;
    } catch (const std::exception &e) {
        wait.release();
        ui::prompter().message(QorErrorText(e), kErrorCaption, ui::Icon::Critical);
        return false;
    }
}

// Any failure, including a closed connection, turns into false and the error text is dropped; a
// caller that needs the message must use another path.
bool TQorConnectionSqlServer::ExecSQL(const QString &SQL, const ado::Params &Params)
{
    try {
        QorQuery &query = GetWriteQuery(true);
        query.setSql(SQL, Params);
        query.execSQL();
        query.close();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Counting catalog rows tells the dictionary layouts apart. All three old user tables present
// gives "2000"; the five qorst tables plus the two views (5 + 2 = 7) gives "2001", release "1", or
// "2" when qorst_users also exists.
void TQorConnectionSqlServer::ReadDictionaryVersion()
{
    if (GetRecordCount(QStringLiteral("select * from sysobjects\r\n"
                                      "where name in ('ufield','sfield','scode') and xtype = 'U'"))
        == 3) {
        // With neither layout the version stays empty, so the getters below run these queries
        // again on every call.
        m_dictionaryVersion = QStringLiteral("2000");
    } else if (GetRecordCount(QStringLiteral(
                   "select * from sysobjects\r\n"
                   "where (name in ('qorst_codes','qorst_fields','qorst_fieldcont0','qorst_fieldcont1',"
                   "'qorst_fieldvcont1') and xtype = 'U')\r\n"
                   "or\r\n"
                   "(name in ('ufield','sfield') and xtype = 'V')"))
               == 7) {
        m_dictionaryVersion = QStringLiteral("2001");
        m_dictionaryRelease = QStringLiteral("1");
        if (GetRecordCount(QStringLiteral("select * from sysobjects\r\n"
                                          "where name in ('qorst_users') and xtype = 'U'"))
            == 1)
            m_dictionaryRelease = QStringLiteral("2");
    }
    GetReadQuery();   // closes the last count's result
}

QString TQorConnectionSqlServer::GetDictionaryVersion()
{
    // Emptiness of the version, not the release, decides whether to read, because the "2000"
    // layout leaves the release empty.
    if (m_dictionaryVersion.isEmpty())
        ReadDictionaryVersion();
    return m_dictionaryVersion;
}

QString TQorConnectionSqlServer::GetDictionaryRelease()
{
    if (m_dictionaryVersion.isEmpty())
        ReadDictionaryVersion();
    return m_dictionaryRelease;
}

int TQorConnectionSqlServer::GetFieldCount(int ParentID)
{
    // count(fieldname) skips rows with a null field name, so table rows under the same parent are
    // not counted.
    return QueryValue(QStringLiteral("select count(fieldname) from qorst_fieldcont1 where parentid=%1")
                          .arg(ParentID))
        .toInt();
}

// The structure table is checked and quoted, but F is inserted raw into the ON clause as "(p.F)
// and", so callers must build it from checked names.
QString TQorConnectionSqlServer::BuildFieldsSQL(const QString &T, const QString &F) const
{
    const QString table = quoteName(QorCheckName(T));
    // A field that is the key ('P') both here and in the parent table's field of the same name is
    // reported as 'F'; e.g. ID keyed in parent and child gives FKEY 'F' for the child.
    QString sql = QStringLiteral("SELECT\tP.OBJID,P.TABLENAME , C.FIELDNAME , C.FORDER , "
                                 "CASE WHEN PC.FKEY = 'P' AND C.FKEY = 'P' THEN 'F' ELSE C.FKEY END AS FKEY , ")
        + UserRightColumn() + QStringLiteral(", C.FORDER AS CForder\r\n");
    sql += QStringLiteral("FROM ") + table + QStringLiteral(" AS C INNER JOIN ") + table
        + QStringLiteral(" AS P ON (");
    if (!F.isEmpty())
        sql += QStringLiteral("(p.") + F + QStringLiteral(") and  ");
    sql += QStringLiteral("C.PARENTID = P.OBJID AND\r\n"
                          "C.FIELDNAME IS NOT NULL AND\r\n"
                          "P.OBJID IS NOT NULL)\r\n");
    // The left join finds, for each field, the same-named key field in the parent's table; with no
    // parent the PC columns are null and C.FKEY is kept.
    sql += QStringLiteral("LEFT JOIN (") + table + QStringLiteral(" PC INNER JOIN ") + table
        + QStringLiteral(" PP ON (PC.PARENTID = PP.OBJID AND PP.TABLENAME IS NOT NULL AND "
                         "PC.FIELDNAME IS NOT NULL))\r\n");
    sql += QStringLiteral("ON (PP.OBJID = P.PARENTID AND PC.FIELDNAME = C.FIELDNAME AND PC.FKEY = 'P')\r\n");
    sql += QStringLiteral("ORDER BY C.PARENTID , C.FORDER");
    return sql;
}

QString TQorConnectionSqlServer::GetFieldsSQL(const QString &StructureTable)
{
    return BuildFieldsSQL(StructureTable);
}

QString TQorConnectionSqlServer::GetTableFieldsSQL(const QString &Table, const QString &StructureTable)
{
    // QorCheckName refuses quotes, so the table name cannot close the literal early.
    return BuildFieldsSQL(StructureTable,
                          QStringLiteral("TABLENAME='") + QorCheckName(Table) + QLatin1Char('\''));
}

int TQorConnectionSqlServer::ServerFileExists(const QString &Path)
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    // xp_fileexist returns three flag columns, read in order below.
    query.setSql(QStringLiteral("exec master..xp_fileexist ?"), {Path.trimmed()});
    ado::Recordset &rs = query.open();
    if (rs.isEmpty() || rs.fieldCount() < 3)
        throw ado::Error(QStringLiteral("xp_fileexist 没有返回结果。"));
    return FileExistsResult(rs.value(0).toInt(), rs.value(1).toInt(), rs.value(2).toInt());
}

// The flags give 1 when the file exists and 0 when the parent folder is missing; otherwise 3 for a
// directory and 2 for nothing there. E.g. (0,1,1) gives 3, (0,0,1) gives 2 and (0,0,0) gives 0.
int TQorConnectionSqlServer::FileExistsResult(int fileExists, int isDirectory, int parentExists)
{
    if (fileExists == 1)
        return 1;
    if (parentExists == 0)
        return 0;
    return isDirectory == 1 ? 3 : 2;
}

QString TQorConnectionSqlServer::SubstringExpr(const QString &Expr, int Start, int Length) const
{
    // Expr is inserted as given; e.g. ("code",1,4) gives SUBSTRING(code,1,4).
    return QStringLiteral("SUBSTRING(%1,%2,%3)").arg(Expr).arg(Start).arg(Length);
}

QString TQorConnectionSqlServer::GetTableCaption(int ObjID)
{
    return QueryValue(QStringLiteral("select tablejc from qorst_fieldcont1 where objid=%1").arg(ObjID))
        .toString();
}

// A LEFT JOIN keeps top-level tables with no parent. Rows are kept only when the table, and any
// parent it has, is named in QORST_FIELDVCONT1.
QString TQorConnectionSqlServer::BuildTablesSQL(const QString &T, const QString &F) const
{
    const QString table = quoteName(QorCheckName(T));
    QString sql = tableListColumns();
    sql += QStringLiteral("FROM ") + table + QStringLiteral(" AS C LEFT JOIN ") + table
        + QStringLiteral(" AS P ON ( C.TABLENAME IS NOT NULL and\r\n"
                         "C.PARENTID = P.OBJID AND\r\n"
                         "P.TABLENAME IS NOT NULL )\r\n"
                         "LEFT JOIN QORST_FIELDVCONT1 AS V ON ( C.TABLENAME = V.TABLENAME)\r\n"
                         "WHERE ");
    if (!F.isEmpty())
        sql += QStringLiteral(" (c.") + F + QStringLiteral(") and ");
    sql += QStringLiteral("  C.TABLENAME IN (SELECT TABLENAME FROM QORST_FIELDVCONT1) AND  \r\n"
                          "        ( p.objid IS NULL OR  \r\n"
                          "          P.TABLENAME IN (SELECT TABLENAME FROM QORST_FIELDVCONT1) )\r\n"
                          "ORDER BY C.PARENTID , C.FORDER");
    return sql;
}

QString TQorConnectionSqlServer::GetTablesSQL(const QString &StructureTable)
{
    return BuildTablesSQL(StructureTable);
}

QString TQorConnectionSqlServer::GetTablesSQLByName(const QString &Table, const QString &StructureTable)
{
    return BuildTablesSQL(StructureTable,
                          QStringLiteral("TABLENAME='") + QorCheckName(Table) + QStringLiteral("' "));
}

QString TQorConnectionSqlServer::GetTablesSQLByObjID(int ObjID, const QString &StructureTable)
{
    // The id is formatted into a quoted literal and compared with Objid.
    return BuildTablesSQL(StructureTable, QStringLiteral("Objid='%1'").arg(ObjID));
}

QString TQorConnectionSqlServer::GetChildTablesSQL(int ParentID, const QString &StructureTable)
{
    // Picks the child tables' names from the same structure table by parent id; the outer filter
    // then matches them on C.
    return BuildTablesSQL(StructureTable,
                          QStringLiteral("TABLENAME in (select tablename from %1 where parentid=%2) ")
                              .arg(quoteName(QorCheckName(StructureTable)))
                              .arg(ParentID));
}

bool TQorConnectionSqlServer::TableHasRows(const QString &Table)
{
    try {
        // Looks up the key field of the table's structure row; a table without one reports no
        // rows.
        const QVariant field = QueryValue(
            QStringLiteral("select top 1  fieldname  from QORST_FIELDCONT1    where fkey='p' and parentid= "
                           "(select objid from QORST_FIELDCONT1  where tablename=?) "),
            {Table});
        if (!field.isValid() || field.isNull())
            return false;
        const QString column = quoteName(QorCheckName(field.toString().trimmed()));
        // Any column keeps the EXISTS test cheap; both names are checked before quoting. Any
        // exception, e.g. a missing table, also gives false.
        return QueryValue(QStringLiteral("if exists(select ") + column + QStringLiteral(" from ")
                          + quoteName(QorCheckName(Table))
                          + QStringLiteral(") select 1 else select 0"))
                   .toInt()
            == 1;
    } catch (const std::exception &) {
        return false;
    }
}

void TQorConnectionSqlServer::PrepareField2CodeTable(QorQuery &Query, const QString &Args)
{
    // Only sets the SQL; the caller opens Query.
    Query.setSql(QStringLiteral("Pr_sysField2CodeTable  ?"), {Args});
}

QString TQorConnectionSqlServer::GetField2CodeTableJC(const QString &Args)
{
    return QueryValue(QStringLiteral("Pr_sysField2CodeTableJC  ?"), {Args}).toString().trimmed();
}

QString TQorConnectionSqlServer::TableAddFilter(const QString &A, int N, const QString &B)
{
    // Parameters are bound in the order A, B, N, not the order of the signature.
    return QueryValue(QStringLiteral("PR_SYSTABLEADDFILTER ?,?,?"), {A, B, N}).toString();
}

int TQorConnectionSqlServer::UserRecurDelete(const QString &A, const QString &B, const QString &C)
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    // An empty C selects the two-argument call.
    if (C.isEmpty())
        query.setSql(QStringLiteral("Pr_userRecurDelete ?,?"), {A, B});
    else
        query.setSql(QStringLiteral("Pr_userRecurDelete ?,?,?"), {A, B, C});
    // The reference is taken before open; open assigns into this same member, so rs sees the new
    // result.
    ado::Recordset &rs = query.recordset();
    try {
        query.open();
    } catch (const std::exception &e) {
        ui::prompter().message(QorErrorText(e), kErrorCaption, ui::Icon::Critical);
        return 0;
    }
    // Shows the procedure's message; the result is always 0, whether or not a message was shown.
    ShowResultMessage(rs);
    return 0;
}

bool TQorConnectionSqlServer::UserRecurUpdate(const QString &A, const QString &B, const QString &C,
                                              bool Flag, const QString &D)
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    try {
        // The existence check for the public variant runs on every call; its name decides which
        // procedure is called.
        query.setSql(QStringLiteral(
            "select * from sysobjects where id = object_id('[dbo].[Pr_userRecurUpdateForPublic]')  "
            "and OBJECTPROPERTY(id, 'IsProcedure') = 1 "));
        const bool forPublic = !query.open().isEmpty();
        QString sql = (forPublic ? QStringLiteral("Pr_userRecurUpdateForPublic")
                                 : QStringLiteral("Pr_userRecurUpdate"))
            + QStringLiteral(" ?,?,?,?");
        // Flag is sent as 1 or 0, and D is appended as a fifth argument only when it is non-empty.
        QVariantList params{A, B, C, Flag ? 1 : 0};
        if (!D.isEmpty()) {
            sql += QStringLiteral(",?");
            params << D;
        }
        query.setSql(sql, params);
        query.open();
        return true;
    } catch (const std::exception &e) {
        ui::prompter().message(QorErrorText(e), kErrorCaption, ui::Icon::Critical);
        return false;
    }
}

// The third column is 1 only for db_owner members, so 0 or NULL both clear the owner flag.
void TQorConnectionSqlServer::ReadCurrentUser()
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    query.setSql(QStringLiteral(
        "select system_user as [username] , db_name() as [dbname] ,IS_MEMBER('db_owner')"));
    ado::Recordset &rs = query.open();
    if (rs.isEmpty())
        throw ado::Error(QStringLiteral("无法读取当前登录用户。"));
    setCurrentUser(rs.value(0).toString(), rs.value(1).toString(), rs.value(2).toInt() == 1);
}

bool TQorConnectionSqlServer::TableExists(const QString &Name)
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    // Only user tables (type 'U') count; views and system objects do not.
    query.setSql(QStringLiteral("SELECT * FROM sysobjects    WHERE name = ? AND type = 'U'"), {Name});
    return !query.open().isEmpty();
}

bool TQorConnectionSqlServer::FieldExists(const QString &Table, const ado::Field &Field)
{
    return ColumnExists(Table, Field.name().trimmed());
}

// OBJECT_ID gives NULL for an unknown table, so no rows match and the result is false.
bool TQorConnectionSqlServer::ColumnExists(const QString &Table, const QString &Column)
{
    QorQuery &query = GetReadQuery();
    CloseOnExit closer{query};
    query.setSql(QStringLiteral("SELECT * FROM SYSCOLUMNS C WHERE C.ID = OBJECT_ID(?) AND C.NAME = ? "),
                 {Table, Column.trimmed()});
    return !query.open().isEmpty();
}

bool TQorConnectionSqlServer::DataSetHasField(const ado::Recordset &DataSet, const QString &Name) const
{
    // Only the stored names are trimmed, so " Code" matches "CODE" but a Name with trailing blanks
    // never matches.
    for (const ado::FieldDef &def : DataSet.fieldDefs())
        if (def.name.trimmed().compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TQorConnectionSqlServer::GetTableOfField(const QString &FieldName)
{
    const QString sql = QStringLiteral(
        "select tablename from qorst_fieldcont1 where objid= (select top 1 parentid from "
        "qorst_fieldcont1 where   fieldname=? )");
    QVariant value = QueryValue(sql, {FieldName});
    // A name starting with H or h is retried without it when the first lookup finds nothing; e.g.
    // "HAGE" is retried as "AGE".
    if ((!value.isValid() || value.isNull()) && FieldName.startsWith(QLatin1Char('H'), Qt::CaseInsensitive))
        value = QueryValue(sql, {FieldName.mid(1)});
    // No match gives an empty string; "top 1" picks one parent when several tables hold the field.
    return value.isValid() && !value.isNull() ? value.toString().trimmed() : QString();
}

QString TQorConnectionSqlServer::GetIndicatorsSQL() const
{
    return QStringLiteral(
        "SELECT * FROM   QORST_FIELDS left join qorst_codes on (fcode=cname ) ORDER BY OBJNAME");
}

// ---------------------------------------------------------------- Oracle

QString TQorConnectionOracle::quoteName(const QString &name) const
{
    return QuoteCopyIdentifier(name, CopyDialect::Oracle);
}

// Temporary '#' names are refused here. The checked name is compared as a bound parameter and also
// spliced into the EXECUTE IMMEDIATE text, which the check keeps free of quotes.
bool TQorConnectionOracle::DropTable(const QString &Name)
{
    const QString name = QorCheckName(Name);
    executeDirect(QStringLiteral("declare num int;\r\nBegin    \r\n"
                                 "  Select count(*) into num from user_tables    \r\n"
                                 "  where table_name = ?;    \r\n"
                                 "  If num>=1 then    \r\n"
                                 "    Execute immediate ' DROP TABLE ")
                      + name
                      + QStringLiteral("';    \r\n"
                                       "  End if;    \r\n"
                                       "End;"),
                  {name});
    return true;
}

// Not cached: each call queries user_tables. It gives "2001.1" when QORST_FIELDS exists, else an
// empty string.
QString TQorConnectionOracle::GetDictionaryVersion()
{
    const int count = QueryValue(QStringLiteral(
                                     "select COUNT(*) from user_tables where upper(table_name) = "
                                     "'QORST_FIELDS'"))
                          .toInt();
    return count > 0 ? QStringLiteral("2001.1") : QString();
}

// Builds three CREATE TABLE ... AS statements whose results BuildFieldsSQL joins. Oracle's (+)
// marks the outer-joined side, matching the LEFT JOINs of the SQL Server version.
QStringList TQorConnectionOracle::BuildFieldsWorkTablesSQL(const QString &F) const
{
    QStringList statements;
    QString cont = QStringLiteral(
        "CREATE TABLE QORST_FIELDCONT1_TEMP\r\nAS\r\n"
        "SELECT C.OBJID , C.PARENTID , C.PTABLENAME , C.FIELDNAME , C.FORDER ,\r\n"
        "CASE WHEN P.PCFKEY = 'P' AND C.FKEY = 'P' THEN 'F' ELSE C.FKEY END AS FKEY\r\n"
        "FROM\r\n"
        "(SELECT C.OBJID , C.PARENTID , P.TABLENAME AS PTABLENAME , P.PARENTID AS PPARENTID ,\r\n"
        "        C.FIELDNAME , C.FORDER , C.FKEY\r\n"
        " FROM QORST_FIELDCONT1 C , QORST_FIELDCONT1 P\r\n"
        " WHERE ");
    if (!F.isEmpty())
        cont += QStringLiteral("(p.") + F + QStringLiteral(") and  ");
    cont += QStringLiteral(
        " C.PARENTID = P.OBJID AND C.FIELDNAME IS NOT NULL AND\r\n"
        " P.OBJID IS NOT NULL) C ,\r\n"
        "(SELECT PP.OBJID AS PPOBJID , PC.FIELDNAME AS PCFIELDNAME , PC.FKEY AS PCFKEY\r\n"
        " FROM QORST_FIELDCONT1 PC , QORST_FIELDCONT1 PP\r\n"
        " WHERE ");
    // The same filter is applied to the parent-key subquery through alias pp, so both halves see
    // the same tables.
    if (!F.isEmpty())
        cont += QStringLiteral("(pp.") + F + QStringLiteral(") and  ");
    cont += QStringLiteral(
        " PC.PARENTID = PP.OBJID AND PP.TABLENAME IS NOT NULL AND\r\n"
        " PC.FIELDNAME IS NOT NULL) P\r\n"
        "where C.PPARENTID = P.PPOBJID (+) AND  C.FIELDNAME = P.PCFIELDNAME(+) AND P.PCFKEY(+) = 'P'");
    statements << cont;

    QString vcont = QStringLiteral(
        "CREATE TABLE QORST_FIELDVCONT1_TEMP\r\nAS\r\n"
        "SELECT V1.OBJID AS VOBJID , V1.FIELDNAME , V1.DISPLAYLABEL , V1.FORDER AS VFORDER ,\r\n"
        "CASE");
    // V1..V7 follow the parent chain up to six levels. TABLENAME is the nearest ancestor V2..V7
    // with both a table name and a short name; e.g. when V2 has none but V3 does, V3.TABLENAME is
    // used, and with none at all it is NULL.
    for (int level = 2; level <= 7; ++level)
        vcont += QStringLiteral(" WHEN V%1.TABLENAME IS NOT NULL AND V%1.TABLEJC IS NOT NULL THEN V%1.TABLENAME\r\n")
                     .arg(level);
    vcont += QStringLiteral(" ELSE NULL END AS TABLENAME\r\nFROM QORST_FIELDVCONT1 V1");
    for (int level = 2; level <= 7; ++level)
        vcont += QStringLiteral(" , QORST_FIELDVCONT1 V%1").arg(level);
    vcont += QStringLiteral("\r\nWHERE V1.OBJID <> 0 AND V1.FIELDNAME IS NOT NULL");
    // Each level is outer-joined to the next, so a shorter chain still keeps the field row.
    for (int level = 1; level <= 6; ++level)
        vcont += QStringLiteral(" AND\r\nV%1.PARENTID = V%2.OBJID(+)").arg(level).arg(level + 1);
    statements << vcont;

    statements << QStringLiteral("CREATE TABLE QORST_FIELDCODES_TEMP\r\nAS\r\n"
                                 "SELECT F.* , CD.CLEN , CD.CJCLEN\r\n"
                                 "FROM QORST_FIELDS F , QORST_CODES CD\r\n"
                                 "WHERE F.FCODE = CD.CNAME(+)");
    return statements;
}

// Reads only the three work tables, so buildFieldList must have created them first.
QString TQorConnectionOracle::BuildFieldsSQL() const
{
    return QStringLiteral(
               "SELECT C.OBJID , C.PTABLENAME AS TABLENAME , C.FIELDNAME , F.OBJJC , F.FTYPE , F.FLEN , "
               "F.FDEC , F.FDEFAULT , F.FCHECK , F.FCODE , F.OBJEXPLAIN , C.FORDER , C.FKEY , "
               "VT.displaylabel , F.CLEN , F.CJCLEN , ")
        + UserRightColumn()
        + QStringLiteral(", C.FORDER AS CForder,VT.VFORDER AS VFORDER\r\n"
                         "FROM QORST_FIELDCONT1_TEMP C , QORST_FIELDCODES_TEMP F , QORST_FIELDVCONT1_TEMP VT\r\n"
                         "WHERE C.FIELDNAME = F.OBJNAME  AND C.Ptablename = VT.tablename AND "
                         "C.fieldname = VT.fieldname  \r\n"
                         "ORDER BY C.PARENTID , VT.VOBJID");
}

QString TQorConnectionOracle::buildFieldList(const QString &filter)
{
    // The work tables are dropped first, since CREATE TABLE fails when the table is already there.
    for (const char *table : {"QORST_FIELDCONT1_TEMP", "QORST_FIELDVCONT1_TEMP", "QORST_FIELDCODES_TEMP"})
        DropTable(QString::fromLatin1(table));
    // Each statement runs on the shared read query; only the SELECT text is returned, for the
    // caller to open.
    for (const QString &statement : BuildFieldsWorkTablesSQL(filter)) {
        QorQuery &query = GetReadQuery();
        query.setSql(statement);
        query.execSQL();
    }
    return BuildFieldsSQL();
}

// The structure-table argument is not used; the work tables always read QORST_FIELDCONT1.
QString TQorConnectionOracle::GetFieldsSQL(const QString &)
{
    return buildFieldList(QString());
}

QString TQorConnectionOracle::GetTableFieldsSQL(const QString &Table, const QString &)
{
    return buildFieldList(QStringLiteral("TABLENAME='") + QorCheckName(Table) + QLatin1Char('\''));
}

QString TQorConnectionOracle::SubstringExpr(const QString &Expr, int Start, int Length) const
{
    return QStringLiteral("SUBSTR(%1,%2,%3)").arg(Expr).arg(Start).arg(Length);
}

// F is inserted raw, so callers give the C. prefix themselves; rows are not limited to tables
// named in QORST_FIELDVCONT1 as on SQL Server.
QString TQorConnectionOracle::BuildTablesSQL(const QString &T, const QString &F) const
{
    const QString table = quoteName(QorCheckName(T));
    QString sql = tableListColumns();
    sql += QStringLiteral("FROM\t") + table + QStringLiteral(" C , ") + table
        + QStringLiteral(" P , QORST_FIELDVCONT1 V\r\nWHERE\r\n");
    if (!F.isEmpty())
        sql += QStringLiteral(" (") + F + QStringLiteral(") and ");
    sql += QStringLiteral("  C.TABLENAME IS NOT NULL and C.PARENTID = P.OBJID(+) AND P.TABLENAME(+) IS NOT NULL and\r\n"
                          "  C.TABLENAME = V.TABLENAME(+) \r\n"
                          "ORDER BY C.PARENTID , C.FORDER");
    return sql;
}

QString TQorConnectionOracle::GetTablesSQL(const QString &StructureTable)
{
    return BuildTablesSQL(StructureTable);
}

QString TQorConnectionOracle::GetTablesSQLByName(const QString &Table, const QString &StructureTable)
{
    return BuildTablesSQL(StructureTable,
                          QStringLiteral(" C.TABLENAME='") + QorCheckName(Table) + QStringLiteral("' "));
}

QString TQorConnectionOracle::GetTablesSQLByObjID(int ObjID, const QString &StructureTable)
{
    return BuildTablesSQL(StructureTable, QStringLiteral(" C.Objid='%1'").arg(ObjID));
}

bool TQorConnectionOracle::TableHasRows(const QString &Table)
{
    // Counts every row and has no try block, so errors such as a missing table propagate.
    return QueryValue(QStringLiteral("select count(*) from ") + quoteName(QorCheckName(Table))).toInt() > 0;
}

void TQorConnectionOracle::PrepareField2CodeTable(QorQuery &Query, const QString &Args)
{
    // An empty lookup result fails QorCheckName and throws before Query is changed.
    const QString codeTable =
        QueryValue(QStringLiteral("select fcode from qorst_fields where objname = ?"), {Args})
            .toString()
            .trimmed();
    Query.setSql(QStringLiteral("select objid , parentid ,  objname ,  objjc , objpy   from ")
                 + quoteName(QorCheckName(codeTable))
                 + QStringLiteral(" where objid <> 0 order by parentid , objname"));
}

QString TQorConnectionOracle::GetField2CodeTableJC(const QString &Args)
{
    return QueryValue(QStringLiteral("SELECT cjc   \r\nFROM qorst_codes   \r\nWHERE cname = (  SELECT fcode \r\n"
                                     "FROM qorst_fields \r\nWHERE objname = ?)   "),
                      {Args})
        .toString()
        .trimmed();
}

// The procedure returns its text through an OUT variable, which the block stores in a one-column
// work table so it can be read back. Parameters go in the order A, B, N.
QString TQorConnectionOracle::TableAddFilter(const QString &A, int N, const QString &B)
{
    const QString work = QStringLiteral("QORTEMPTABLE01_1");
    // Dropped before creating so a table left by an earlier failed call does not break the CREATE.
    DropTable(work);
    executeDirect(QStringLiteral("create table QORTEMPTABLE01_1(ss varchar(4000))"));
    executeDirect(QStringLiteral("DECLARE s varchar(4000); \r\nbegin                    \r\n"
                                 "PR_SYSTABLEADDFILTER (? , ?,?, s); \r\n"
                                 "insert into QORTEMPTABLE01_1(SS) values(s);   \r\n"
                                 "end;                       "),
                  {A, B, N});
    const QString result = QueryValue(QStringLiteral("select * from QORTEMPTABLE01_1")).toString();
    DropTable(work);
    return result;
}

bool TQorConnectionOracle::UserRecurUpdate(const QString &A, const QString &B, const QString &C,
                                           bool Flag, const QString &)
{
    // D is ignored and there is no public variant; errors propagate rather than being shown.
    executeDirect(QStringLiteral("begin Pr_userRecurUpdate (?,?,?,?); end;"), {A, B, C, Flag ? 1 : 0});
    return true;
}

void TQorConnectionOracle::ReadCurrentUser()
{
    // The owner flag is always true, so UserRightColumn always yields the constant 3 here; the
    // database name stays empty.
    setCurrentUser(QueryValue(QStringLiteral("select user from dual")).toString(), QString(), true);
}

QString TQorConnectionOracle::GetIndicatorsSQL() const
{
    return QStringLiteral("SELECT * FROM QORST_FIELDS ORDER BY OBJNAME");
}

} // namespace dblib
