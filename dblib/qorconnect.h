#pragma once

// One server connection with an operation per database task whose SQL
// differs between server products: TQorConnectionSqlServer (T-SQL) and
// TQorConnectionOracle (PL/SQL).  CreateQorConnection picks the class from
// the connection's provider.
//
// Values from outside go into statements as bound parameters; table, column
// and user-column names are checked against [A-Za-z0-9_] (a leading "#" for
// SQL Server temporary tables) and raise ado::Error when they do not match.
// Statements that return text for a caller to run (the table and field
// lists) only embed checked names and numbers.

#include "ado/connection.h"
#include "ado/recordset.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace dblib {

// A statement with its parameters on one connection, opened into a
// recordset on demand: the shared and private queries of the connection
// classes.  Every execution first sets the connection's command timeout to
// 6000 seconds.
class QorQuery
{
public:
    explicit QorQuery(ado::Connection *connection = nullptr, bool readOnly = true);

    ado::Connection *connection() const { return m_connection; }
    void setConnection(ado::Connection *connection) { m_connection = connection; }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Sets the statement (closing an open result).
    void setSql(const QString &sql, const ado::Params &params = {});
    QString sql() const { return m_sql; }
    const ado::Params &params() const { return m_params; }

    // Runs the statement into the recordset; errors raise ado::Error.
    ado::Recordset &open();
    // Runs the statement as a command; the number of rows it changed.
    qint64 execSQL();
    void close();
    bool isOpen() const { return m_recordset.isOpen(); }
    // The open result (a closed recordset before open()).
    ado::Recordset &recordset() { return m_recordset; }
    const ado::Recordset &recordset() const { return m_recordset; }

private:
    ado::Connection &requireConnection() const;

    ado::Connection *m_connection = nullptr;
    bool m_readOnly = true;
    QString m_sql;
    ado::Params m_params;
    ado::Recordset m_recordset;
};

// Raised by an operation that a dialect does not offer.
class QorNotSupported : public ado::Error
{
public:
    explicit QorNotSupported(const QString &operation);
};

// The text of an error: the driver's message of an ado::Error.
QString QorErrorText(const std::exception &e);

// True when name is a regular identifier on every backend: letters of any
// script (Chinese included), digits and underscores, nothing else (not even a
// final line feed).
bool QorIsRegularName(const QString &name);

// Checks a table, column or user name: raises ado::Error naming it when it
// is not made of letters of any script, digits and underscores (with a
// leading "#" when allowTemp).
QString QorCheckName(const QString &name, bool allowTemp = false);

class TQorConnection
{
public:
    // Stores the connection (borrowed, never closed here).  The current user
    // is read by CreateQorConnection right after construction.
    explicit TQorConnection(ado::Connection *ADOConnection);
    virtual ~TQorConnection();
    TQorConnection(const TQorConnection &) = delete;
    TQorConnection &operator=(const TQorConnection &) = delete;

    ado::Connection *GetADOConnection() const { return m_connection; }
    void SetADOConnection(ado::Connection *ADOConnection) { m_connection = ADOConnection; }

    // The shared query for statements that return rows: created at the first
    // call, closed when open; owned by the connection object.
    QorQuery &GetReadQuery();
    // The shared query for changes, closed, with the lock asked for.
    QorQuery &GetWriteQuery(bool ReadOnly);
    // A new query on the connection; the caller owns it.
    std::unique_ptr<QorQuery> NewQuery(bool ReadOnly);
    void SetupQuery(QorQuery &Query);

    // ---- dialect operations ----
    virtual bool IsConnected() const;
    // Drops the table when it exists.  An empty (trimmed) name runs nothing
    // and gives false.
    virtual bool DropTable(const QString &Name) = 0;
    // Operations a dialect lacks raise QorNotSupported (the base's default
    // for every operation below that is not marked "both").
    //
    // Shows the one-row result of a procedure (LabelText, ICON, Caption);
    // true when there was nothing to show.
    virtual bool ShowResultMessage(ado::Recordset &DataSet);
    // Both: first column of the first row; NULL without a row.  Errors raise.
    virtual QVariant QueryValue(const QString &SQL, const ado::Params &Params = {});
    // Runs a statement on the write query; false on any error (not shown).
    virtual bool ExecSQL(const QString &SQL, const ado::Params &Params = {});
    virtual QString GetDatabaseName() const { return m_databaseName; }
    virtual QString GetUserName() const { return m_userName; }
    virtual int GetServerKind() const = 0;
    // The dictionary's version; empty when the database carries none.
    virtual QString GetDictionaryVersion() = 0;
    virtual QString GetDictionaryRelease() { return QString(); }
    virtual int GetFieldCount(int ParentID);
    virtual QString GetFieldsSQL(const QString &StructureTable) = 0;
    virtual QString GetTableFieldsSQL(const QString &Table, const QString &StructureTable) = 0;
    virtual QString GetProviderName() const = 0;
    // Both: opens SQL on the read query and gives its record count (left open).
    virtual int GetRecordCount(const QString &SQL, const ado::Params &Params = {});
    // 1 the file exists, 0 its folder is missing, 3 a folder, 2 missing file.
    virtual int ServerFileExists(const QString &Path);
    virtual QString SubstringExpr(const QString &Expr, int Start, int Length) const = 0;
    virtual QString GetTableCaption(int ObjID);
    virtual QString GetTablesSQL(const QString &StructureTable) = 0;
    virtual QString GetTablesSQLByName(const QString &Table, const QString &StructureTable) = 0;
    virtual QString GetTablesSQLByObjID(int ObjID, const QString &StructureTable) = 0;
    virtual QString GetChildTablesSQL(int ParentID, const QString &StructureTable);
    virtual bool IsDbOwner() const { return m_dbOwner; }
    virtual bool TableHasRows(const QString &Table) = 0;
    // Puts the code-table statement of an indicator into Query, not run.
    virtual void PrepareField2CodeTable(QorQuery &Query, const QString &Args) = 0;
    virtual QString GetField2CodeTableJC(const QString &Args) = 0;
    virtual QString TableAddFilter(const QString &A, int N, const QString &B) = 0;
    virtual int UserRecurDelete(const QString &A, const QString &B, const QString &C);
    virtual bool UserRecurUpdate(const QString &A, const QString &B, const QString &C, bool Flag,
                                 const QString &D) = 0;
    // Reads the login's user, database and database-owner flag.
    virtual void ReadCurrentUser() = 0;
    virtual bool TableExists(const QString &Name);
    virtual bool FieldExists(const QString &Table, const ado::Field &Field);
    virtual bool ColumnExists(const QString &Table, const QString &Column);
    virtual bool DataSetHasField(const ado::Recordset &DataSet, const QString &Name) const;
    virtual QString GetTableOfField(const QString &FieldName);
    virtual QString GetCodeTablesSQL() const;
    virtual QString GetIndicatorsSQL() const = 0;
    virtual QString GetLogicalFieldsSQL() const;
    virtual QString GetLogicalTablesSQL() const;

    // The USERRIGHT column of the table and field lists: 3 for a database
    // owner, else the user's own rights column p_<user>.
    QString UserRightColumn() const;
    // The select list of the table-list statements (both dialects).
    QString tableListColumns() const;

protected:
    // Sets what ReadCurrentUser reads.
    void setCurrentUser(const QString &userName, const QString &databaseName, bool dbOwner);
    // Runs a statement directly on the connection (command timeout 6000 s).
    void executeDirect(const QString &sql, const ado::Params &params = {});
    // Raises QorNotSupported for an operation this dialect lacks.
    [[noreturn]] void notSupported(const char *operation) const;
    // Quotes a checked name for this dialect's statements.
    virtual QString quoteName(const QString &name) const = 0;

private:
    ado::Connection *m_connection = nullptr;
    std::unique_ptr<QorQuery> m_readQuery;
    std::unique_ptr<QorQuery> m_writeQuery;
    QString m_databaseName;
    bool m_dbOwner = false;
    QString m_userName;
};

class TQorConnectionSqlServer : public TQorConnection
{
public:
    using TQorConnection::TQorConnection;

    bool DropTable(const QString &Name) override;
    bool ShowResultMessage(ado::Recordset &DataSet) override;
    bool ExecSQL(const QString &SQL, const ado::Params &Params = {}) override;
    int GetServerKind() const override { return 0; }
    QString GetDictionaryVersion() override;
    QString GetDictionaryRelease() override;
    int GetFieldCount(int ParentID) override;
    QString GetFieldsSQL(const QString &StructureTable) override;
    QString GetTableFieldsSQL(const QString &Table, const QString &StructureTable) override;
    QString GetProviderName() const override { return QStringLiteral("SQLOLEDB.1"); }
    int ServerFileExists(const QString &Path) override;
    QString SubstringExpr(const QString &Expr, int Start, int Length) const override;
    QString GetTableCaption(int ObjID) override;
    QString GetTablesSQL(const QString &StructureTable) override;
    QString GetTablesSQLByName(const QString &Table, const QString &StructureTable) override;
    QString GetTablesSQLByObjID(int ObjID, const QString &StructureTable) override;
    QString GetChildTablesSQL(int ParentID, const QString &StructureTable) override;
    bool TableHasRows(const QString &Table) override;
    void PrepareField2CodeTable(QorQuery &Query, const QString &Args) override;
    QString GetField2CodeTableJC(const QString &Args) override;
    QString TableAddFilter(const QString &A, int N, const QString &B) override;
    int UserRecurDelete(const QString &A, const QString &B, const QString &C) override;
    bool UserRecurUpdate(const QString &A, const QString &B, const QString &C, bool Flag,
                         const QString &D) override;
    void ReadCurrentUser() override;
    bool TableExists(const QString &Name) override;
    bool FieldExists(const QString &Table, const ado::Field &Field) override;
    bool ColumnExists(const QString &Table, const QString &Column) override;
    bool DataSetHasField(const ado::Recordset &DataSet, const QString &Name) const override;
    QString GetTableOfField(const QString &FieldName) override;
    QString GetIndicatorsSQL() const override;

    // The field and table lists over structure table T with an optional
    // filter F (built from checked names only).
    QString BuildFieldsSQL(const QString &T, const QString &F = QString()) const;
    QString BuildTablesSQL(const QString &T, const QString &F = QString()) const;
    void ReadDictionaryVersion();
    // The result of ServerFileExists from xp_fileexist's three columns.
    static int FileExistsResult(int fileExists, int isDirectory, int parentExists);

protected:
    QString quoteName(const QString &name) const override;

private:
    QString m_dictionaryVersion;
    QString m_dictionaryRelease;
};

class TQorConnectionOracle : public TQorConnection
{
public:
    using TQorConnection::TQorConnection;

    bool DropTable(const QString &Name) override;
    int GetServerKind() const override { return 1; }
    bool IsDbOwner() const override { return true; }
    QString GetDictionaryVersion() override;
    QString GetFieldsSQL(const QString &StructureTable) override;
    QString GetTableFieldsSQL(const QString &Table, const QString &StructureTable) override;
    QString GetProviderName() const override { return QStringLiteral("MSDAORA.1"); }
    QString SubstringExpr(const QString &Expr, int Start, int Length) const override;
    QString GetTablesSQL(const QString &StructureTable) override;
    QString GetTablesSQLByName(const QString &Table, const QString &StructureTable) override;
    QString GetTablesSQLByObjID(int ObjID, const QString &StructureTable) override;
    bool TableHasRows(const QString &Table) override;
    void PrepareField2CodeTable(QorQuery &Query, const QString &Args) override;
    QString GetField2CodeTableJC(const QString &Args) override;
    QString TableAddFilter(const QString &A, int N, const QString &B) override;
    bool UserRecurUpdate(const QString &A, const QString &B, const QString &C, bool Flag,
                         const QString &D) override;
    void ReadCurrentUser() override;
    QString GetIndicatorsSQL() const override;

    // The statements that drop and build the three work tables of the field
    // list, and the list over them; filter F built from checked names only.
    QStringList BuildFieldsWorkTablesSQL(const QString &F = QString()) const;
    QString BuildFieldsSQL() const;
    QString BuildTablesSQL(const QString &T, const QString &F = QString()) const;

protected:
    QString quoteName(const QString &name) const override;

private:
    QString buildFieldList(const QString &filter);
};

// Creates the dialect object for an open connection by its provider
// ("SQLOLEDB.1" SQL Server; "MSDAORA.1", "ORAOLEDB.ORACLE.1" Oracle, any
// case) and reads the current user.  Another provider shows
// "指定的连接对象的Provider信息无法识别（...）。" and gives none; errors of
// reading the user raise.
std::unique_ptr<TQorConnection> CreateQorConnection(ado::Connection &ADOConnection);

// Replaces the provider switch of CreateQorConnection (tests pose a SQLite
// database as the server); an empty function restores it.
// Sees every statement the connection classes run, before it runs (tests
// pin the statement texts).  Returning true stands in for running it: the
// statement is not sent and gives no rows.  An empty function removes it.
using QorStatementObserver = std::function<bool(const QString &sql, const ado::Params &params)>;
void SetQorStatementObserver(QorStatementObserver observer);

using QorConnectionFactory = std::function<std::unique_ptr<TQorConnection>(ado::Connection &)>;
void SetQorConnectionFactory(QorConnectionFactory factory);

} // namespace dblib
