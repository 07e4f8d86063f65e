// Tests of the server connection classes: the dialect by provider and the
// statements each product runs.

#include "serveremu.h"

#include "dblib/qorconnect.h"

#include "ado/connection.h"
#include "ado/field.h"
#include "ui/scriptedprompter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dblib;

namespace {

// Records the statements the connection classes would run, without
// running them (they give no rows).
struct StatementLog
{
    // One entry per statement run while the log is active: the SQL text, then " | " and the text
    // of each positional parameter in order. For example, "select * from t where a = ?" with "A01"
    // becomes "select * from t where a = ? | A01".
    QStringList statements;
    StatementLog()
    {
        // The observer is a single process-wide hook, so a log installs it on construction and the
        // destructor resets it to an empty function. Only one log should be alive at a time.
        SetQorStatementObserver([this](const QString &sql, const ado::Params &params) {
            QString line = sql;
            // Only positional parameters are appended, each through QVariant::toString, so the
            // expected texts below compare parameter values as strings.
            for (const QVariant &v : params.positional())
                line += QStringLiteral(" | ") + v.toString();
            statements << line;
            return true;
        });
    }
    ~StatementLog() { SetQorStatementObserver({}); }
    // run clears the log, calls f and returns every recorded statement joined by "\n". An
    // operation that runs two statements, such as GetTableOfField on a miss, yields two lines.
    template<class F> QString run(F &&f)
    {
        statements.clear();
        // A std::exception from f is swallowed, because observed statements return no rows and
        // some operations may throw on that. The statements recorded before the throw are still
        // returned.
        try {
            f();
        } catch (const std::exception &) {
        }
        return statements.join(QStringLiteral("\n"));
    }
};

using QorConnectionTest = serveremu::PosingServerTest;

// The physical structure table name is handed to every SQL builder below. The SQL Server texts
// show it in brackets; the Oracle ones do not.
const QString kT = QStringLiteral("QORST_FIELDCONT1");

} // namespace

// The factory recognizes the dialect from the connection's provider. A Jet provider is not
// recognized, so it returns nullptr after showing one information box that quotes the provider
// name in upper case.
TEST(QorConnection, ProviderChoosesTheDialectOrIsRefused)
{
    QTemporaryDir dir;
    // A Jet database file is created so that the connection carries a Jet provider, which the
    // factory below must turn down.
    const QString file = dir.filePath(QStringLiteral("x.db"));
    ado::Connection::createDatabase(file);
    ado::Connection jet(ado::Connection::jetConnectionString(file));
    ui::ScriptedPrompter prompter;
    // The scoped prompter sends every prompt in this scope to the scripted one, so calls() records
    // exactly what the factory showed.
    ui::ScopedPrompter scope(prompter);
    prompter.expectMessage(ui::Button::Ok);
    EXPECT_EQ(CreateQorConnection(jet), nullptr);
    ASSERT_EQ(prompter.calls().size(), 1);
    EXPECT_EQ(prompter.calls()[0].text,
              QStringLiteral("指定的连接对象的Provider信息无法识别（MICROSOFT.JET.OLEDB.4.0）。"));
    EXPECT_EQ(prompter.calls()[0].caption, QStringLiteral("信息"));
}

// QorCheckName accepts any Unicode letter, including a surrogate-pair ideograph, plus digits and
// underscores. Anything else throws ado::Error, and so does an empty name.
TEST(QorConnection, NamesAreCheckedAndUnsupportedOperationsRaise)
{
    // Letters of any script, digits and underscores; nothing else.
    for (const char *good : {"A01", "qorst_users", "T_001", "p_张三", "AUTOFILL_单位", "单位名称", "Ä_é_ß",
                             "𠀀字", "_1"})
        EXPECT_NO_THROW(QorCheckName(QString::fromUtf8(good))) << good;
    // The rejected names cover SQL punctuation, quotes, brackets, comment openers, tabs and line
    // breaks, full-width punctuation and spaces, the no-break space and the zero-width space.
    for (const char *bad : {"", "A01;drop table x", "a b", "x'", "[A01]", "#tmp", "A01]", "p_张三]", "张 三",
                            "张三'", "单位；", "A01\n", "A01\r", "A\t01", "名称　全角空格", "a-b", "a.b",
                            "a\"b", "a`b", "a/*b", "单位，名称", "A01\u00a0", "x\u200b"})
        EXPECT_THROW(QorCheckName(QString::fromUtf8(bad)), ado::Error) << bad;
    // The embedded NUL is added with QChar, because in a C string literal it would end the name.
    EXPECT_THROW(QorCheckName(QStringLiteral("A01") + QChar(0)), ado::Error);
    // With the second argument true, a name may start with one or two '#' for temporary tables.
    // Three are still refused.
    EXPECT_NO_THROW(QorCheckName(QStringLiteral("#tmp"), true));
    EXPECT_NO_THROW(QorCheckName(QStringLiteral("##tmp"), true));
    EXPECT_THROW(QorCheckName(QStringLiteral("###tmp"), true), ado::Error);

    ado::Connection none;
    // The Oracle class raises QorNotSupported for these operations even on a connection that was
    // never opened.
    TQorConnectionOracle oracle(&none);
    EXPECT_THROW(oracle.GetFieldCount(1), QorNotSupported);
    EXPECT_THROW(oracle.TableExists(QStringLiteral("A01")), QorNotSupported);
    EXPECT_THROW(oracle.GetChildTablesSQL(1, kT), QorNotSupported);
    EXPECT_THROW(oracle.ExecSQL(QStringLiteral("x")), QorNotSupported);
    try {
        oracle.ServerFileExists(QStringLiteral("c:\\"));
    } catch (const QorNotSupported &e) {
        // The message names the refused operation in parentheses.
        EXPECT_EQ(e.message(), QStringLiteral("当前数据库服务器不支持该操作（ServerFileExists）。"));
    }
}

// Builds SQL Server statement texts and compares them exactly, including the \r\n breaks and
// double spaces. Statements that would run are captured by StatementLog rather than executed.
TEST_P(QorConnectionTest, SqlServerStatementTexts)
{
    // The flag marks a database owner. The second user's name is padded with spaces, and its
    // rights column below shows them trimmed as "p_zhang".
    serveremu::EmulatedSqlServer owner(&db, QStringLiteral("sa"), true);
    owner.ReadCurrentUser();
    serveremu::EmulatedSqlServer user(&db, QStringLiteral(" zhang "), false);
    user.ReadCurrentUser();
    // The emulated server is used through its TQorConnectionSqlServer base, so these texts are the
    // base class's.
    TQorConnectionSqlServer &s = owner;
    StatementLog log;
    prompter.setFailureHandler([](const QString &) {});   // error boxes of T-SQL on SQLite

    // In this table-list template, %1 is the rights expression and %2 a filter inserted before the
    // IN tests. For example, GetTablesSQLByName("A01") fills %2 with " (c.TABLENAME='A01' ) and ".
    const QString tables =
        "SELECT C.OBJID AS COBJID , V.OBJID AS VOBJID ,\r\n"
        "C.tablename AS CTABLENAME , C.tablejc AS CTABLEJC ,\r\n"
        "P.tablename AS PTABLENAME , P.tablejc AS PTABLEJC ,\r\n"
        "P.objid AS PTABLEID , c.forder ,\r\n"
        "%1\r\n"
        "FROM [QORST_FIELDCONT1] AS C LEFT JOIN [QORST_FIELDCONT1] AS P ON ( C.TABLENAME IS NOT NULL and\r\n"
        "C.PARENTID = P.OBJID AND\r\n"
        "P.TABLENAME IS NOT NULL )\r\n"
        "LEFT JOIN QORST_FIELDVCONT1 AS V ON ( C.TABLENAME = V.TABLENAME)\r\n"
        "WHERE %2  C.TABLENAME IN (SELECT TABLENAME FROM QORST_FIELDVCONT1) AND  \r\n"
        "        ( p.objid IS NULL OR  \r\n"
        "          P.TABLENAME IN (SELECT TABLENAME FROM QORST_FIELDVCONT1) )\r\n"
        "ORDER BY C.PARENTID , C.FORDER";
    // In the field-list template, %1 is the rights expression and %2 a filter placed inside the
    // first ON clause. A key that is 'P' in both the parent table and this table comes out as 'F'.
    const QString fields =
        "SELECT\tP.OBJID,P.TABLENAME , C.FIELDNAME , C.FORDER , CASE WHEN PC.FKEY = 'P' AND C.FKEY = 'P' "
        "THEN 'F' ELSE C.FKEY END AS FKEY , %1, C.FORDER AS CForder\r\n"
        "FROM [QORST_FIELDCONT1] AS C INNER JOIN [QORST_FIELDCONT1] AS P ON (%2C.PARENTID = P.OBJID AND\r\n"
        "C.FIELDNAME IS NOT NULL AND\r\n"
        "P.OBJID IS NOT NULL)\r\n"
        "LEFT JOIN ([QORST_FIELDCONT1] PC INNER JOIN [QORST_FIELDCONT1] PP ON (PC.PARENTID = PP.OBJID AND "
        "PP.TABLENAME IS NOT NULL AND PC.FIELDNAME IS NOT NULL))\r\n"
        "ON (PP.OBJID = P.PARENTID AND PC.FIELDNAME = C.FIELDNAME AND PC.FKEY = 'P')\r\n"
        "ORDER BY C.PARENTID , C.FORDER";
    // An owner gets the constant right 3. A non-owner reads the column named "p_" plus their
    // trimmed user name, qualified as C.[...].
    const QString owner3 = QStringLiteral("3 AS USERRIGHT ");

    // The array initializers run in order, so each log.run happens in turn and its result is
    // stored before the next one clears the log.
    const struct {
        const char *operation;
        QString actual;
        QString expected;
    } cases[] = {
        {"GetTablesSQL", s.GetTablesSQL(kT), tables.arg(owner3, QString())},
        {"GetTablesSQL user", user.GetTablesSQL(kT), tables.arg("C.[p_zhang] AS USERRIGHT ", QString())},
        {"GetTablesSQLByName", s.GetTablesSQLByName("A01", kT), tables.arg(owner3, " (c.TABLENAME='A01' ) and ")},
        {"GetTablesSQLByObjID", s.GetTablesSQLByObjID(7, kT), tables.arg(owner3, " (c.Objid='7') and ")},
        {"GetChildTablesSQL", s.GetChildTablesSQL(2, kT),
         tables.arg(owner3, " (c.TABLENAME in (select tablename from [QORST_FIELDCONT1] where parentid=2) ) and ")},
        {"GetFieldsSQL", s.GetFieldsSQL(kT), fields.arg(owner3, QString())},
        {"GetTableFieldsSQL", user.GetTableFieldsSQL("A02", kT),
         fields.arg("C.[p_zhang] AS USERRIGHT ", "(p.TABLENAME='A02') and  ")},
        {"SubstringExpr", s.SubstringExpr("A0107", 2, 3), "SUBSTRING(A0107,2,3)"},
        {"GetProviderName", s.GetProviderName(), "SQLOLEDB.1"},
        {"GetCodeTablesSQL", s.GetCodeTablesSQL(),
         "SELECT * FROM QORST_CODES WHERE CNAME IS NOT NULL AND CJC IS NOT NULL ORDER BY CNAME"},
        {"GetIndicatorsSQL", s.GetIndicatorsSQL(),
         "SELECT * FROM   QORST_FIELDS left join qorst_codes on (fcode=cname ) ORDER BY OBJNAME"},
        {"GetLogicalFieldsSQL", s.GetLogicalFieldsSQL(),
         "select Objid , Parentid , Fieldname , Forder , FieldEditor , displaylabel\r\nfrom qorst_fieldvcont1\r\n"
         "where fieldname is not null\r\norder by parentid , forder"},
        {"GetLogicalTablesSQL", s.GetLogicalTablesSQL(),
         "select TableName , TableJc , Objid , Parentid , Forder\r\nfrom qorst_fieldvcont1\r\n"
         "where fieldname is null and objid <>0\r\norder by objid"},
        {"DropTable temp", log.run([&] { s.DropTable("  #work  "); }),
         "IF (object_id(?) IS not Null)drop table [#work] | tempdb..#work"},
        {"DropTable", log.run([&] { s.DropTable("T1"); }), "IF (object_id(?) IS not Null)drop table [T1] | T1"},
        {"DropTable empty", log.run([&] { EXPECT_FALSE(s.DropTable("   ")); }), ""},
        {"GetFieldCount", log.run([&] { s.GetFieldCount(5); }),
         "select count(fieldname) from qorst_fieldcont1 where parentid=5"},
        {"GetTableCaption", log.run([&] { s.GetTableCaption(7); }),
         "select tablejc from qorst_fieldcont1 where objid=7"},
        {"ServerFileExists", log.run([&] { s.ServerFileExists(" d:\\data\\x.mdf "); }),
         "exec master..xp_fileexist ? | d:\\data\\x.mdf"},
        {"TableHasRows", log.run([&] { EXPECT_FALSE(s.TableHasRows("A01")); }),
         "select top 1  fieldname  from QORST_FIELDCONT1    where fkey='p' and parentid= (select objid from "
         "QORST_FIELDCONT1  where tablename=?)  | A01"},
        {"PrepareField2CodeTable", [&] {
             // PrepareField2CodeTable only fills the query, so its text and first parameter are
             // read from q directly instead of from the log.
             QorQuery q;
             s.PrepareField2CodeTable(q, "A0107");
             return q.sql() + " | " + q.params().positional().value(0).toString();
         }(), "Pr_sysField2CodeTable  ? | A0107"},
        {"GetField2CodeTableJC", log.run([&] { s.GetField2CodeTableJC("A0107"); }),
         "Pr_sysField2CodeTableJC  ? | A0107"},
        {"TableAddFilter", log.run([&] { s.TableAddFilter("1", 3, "A01"); }),
         "PR_SYSTABLEADDFILTER ?,?,? | 1 | A01 | 3"},
        {"UserRecurDelete", log.run([&] { s.UserRecurDelete("1", "u'x", ""); }), "Pr_userRecurDelete ?,? | 1 | u'x"},
        {"UserRecurDelete C", log.run([&] { s.UserRecurDelete("1", "u", "2"); }),
         "Pr_userRecurDelete ?,?,? | 1 | u | 2"},
        {"UserRecurUpdate", log.run([&] { s.UserRecurUpdate("1", "b", "c", true, "d"); }),
         "select * from sysobjects where id = object_id('[dbo].[Pr_userRecurUpdateForPublic]')  and "
         "OBJECTPROPERTY(id, 'IsProcedure') = 1 \n"
         "Pr_userRecurUpdate ?,?,?,?,? | 1 | b | c | 1 | d"},
        {"TableExists", log.run([&] { s.TableExists("A01"); }),
         "SELECT * FROM sysobjects    WHERE name = ? AND type = 'U' | A01"},
        {"ColumnExists", log.run([&] { s.ColumnExists("A01", " A0100 "); }),
         "SELECT * FROM SYSCOLUMNS C WHERE C.ID = OBJECT_ID(?) AND C.NAME = ?  | A01 | A0100"},
        // Not found: the name once more without its leading "H".
        {"GetTableOfField", log.run([&] { s.GetTableOfField("HA0107"); }),
         "select tablename from qorst_fieldcont1 where objid= (select top 1 parentid from qorst_fieldcont1 "
         "where   fieldname=? ) | HA0107\n"
         "select tablename from qorst_fieldcont1 where objid= (select top 1 parentid from qorst_fieldcont1 "
         "where   fieldname=? ) | A0107"},
        {"ReadDictionaryVersion", log.run([&] { s.ReadDictionaryVersion(); }),
         "select * from sysobjects\r\nwhere name in ('ufield','sfield','scode') and xtype = 'U'\n"
         "select * from sysobjects\r\nwhere (name in ('qorst_codes','qorst_fields','qorst_fieldcont0',"
         "'qorst_fieldcont1','qorst_fieldvcont1') and xtype = 'U')\r\nor\r\n(name in ('ufield','sfield') and "
         "xtype = 'V')"},
        {"ReadCurrentUser", log.run([&] {
             // A plain connection is used here so that the log shows the query the base class
             // itself runs to read the user name, database name and owner flag.
             TQorConnectionSqlServer plain(&db);
             plain.ReadCurrentUser();
         }), "select system_user as [username] , db_name() as [dbname] ,IS_MEMBER('db_owner')"},
    };
    // On a mismatch, the report gives the case name and the full actual text.
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.operation << "\n" << c.actual.toStdString();
    // The quote fails the name check, so the builder throws before any SQL is produced.
    EXPECT_THROW(s.GetTablesSQLByName("A01' or 1=1 --", kT), ado::Error);
    // The semicolon is likewise refused by DropTable's name check.
    EXPECT_THROW(s.DropTable("x;drop table A01"), ado::Error);
}

// Oracle texts need no posing server: a Jet file is enough as a host, because the builders only
// return text and the log records the rest.
TEST(QorConnection, OracleStatementTexts)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("o.db"));
    ado::Connection::createDatabase(file);
    ado::Connection db(ado::Connection::jetConnectionString(file));
    TQorConnectionOracle o(&db);
    StatementLog log;

    const QString tables =
        "SELECT C.OBJID AS COBJID , V.OBJID AS VOBJID ,\r\n"
        "C.tablename AS CTABLENAME , C.tablejc AS CTABLEJC ,\r\n"
        "P.tablename AS PTABLENAME , P.tablejc AS PTABLEJC ,\r\n"
        "P.objid AS PTABLEID , c.forder ,\r\n"
        "3 AS USERRIGHT \r\n"
        "FROM\tQORST_FIELDCONT1 C , QORST_FIELDCONT1 P , QORST_FIELDVCONT1 V\r\n"
        "WHERE\r\n%1"
        "  C.TABLENAME IS NOT NULL and C.PARENTID = P.OBJID(+) AND P.TABLENAME(+) IS NOT NULL and\r\n"
        "  C.TABLENAME = V.TABLENAME(+) \r\n"
        "ORDER BY C.PARENTID , C.FORDER";
    // The drop template is a PL/SQL block. It counts user_tables rows for the bound name and drops
    // the table only when one exists. %1 fills both the DROP text and the logged parameter.
    const QString drop =
        "declare num int;\r\nBegin    \r\n  Select count(*) into num from user_tables    \r\n"
        "  where table_name = ?;    \r\n  If num>=1 then    \r\n    Execute immediate ' DROP TABLE %1';    \r\n"
        "  End if;    \r\nEnd; | %1";
    // GetTableFieldsSQL is logged here so the case below can check the statements it runs to
    // prepare the work tables.
    const QString fieldList = log.run([&] { o.GetTableFieldsSQL("A01", kT); });

    // Case expectations show how parameters are ordered. TableAddFilter binds user, table, then
    // object id, and the Oracle UserRecurUpdate binds only its first four arguments, with false as
    // 0.
    const struct {
        const char *operation;
        QString actual;
        QString expected;
    } cases[] = {
        {"ReadCurrentUser", log.run([&] { o.ReadCurrentUser(); }), "select user from dual"},
        {"GetDictionaryVersion", log.run([&] { o.GetDictionaryVersion(); }),
         "select COUNT(*) from user_tables where upper(table_name) = 'QORST_FIELDS'"},
        {"GetTablesSQL", o.GetTablesSQL(kT), tables.arg(QString())},
        {"GetTablesSQLByName", o.GetTablesSQLByName("A01", kT), tables.arg(" ( C.TABLENAME='A01' ) and ")},
        {"GetTablesSQLByObjID", o.GetTablesSQLByObjID(4, kT), tables.arg(" ( C.Objid='4') and ")},
        {"SubstringExpr", o.SubstringExpr("A0107", 1, 2), "SUBSTR(A0107,1,2)"},
        {"GetProviderName", o.GetProviderName(), "MSDAORA.1"},
        {"GetIndicatorsSQL", o.GetIndicatorsSQL(), "SELECT * FROM QORST_FIELDS ORDER BY OBJNAME"},
        {"DropTable", log.run([&] { o.DropTable("QORTEMP"); }), drop.arg("QORTEMP")},
        {"TableHasRows", log.run([&] { o.TableHasRows("A01"); }), "select count(*) from A01"},
        {"GetField2CodeTableJC", log.run([&] { o.GetField2CodeTableJC("A0107"); }),
         "SELECT cjc   \r\nFROM qorst_codes   \r\nWHERE cname = (  SELECT fcode \r\nFROM qorst_fields \r\n"
         "WHERE objname = ?)    | A0107"},
        {"PrepareField2CodeTable", log.run([&] {
             QorQuery q;
             o.PrepareField2CodeTable(q, "A0107");
         }), "select fcode from qorst_fields where objname = ? | A0107"},
        {"UserRecurUpdate", log.run([&] { o.UserRecurUpdate("a", "b", "c", false, "d"); }),
         "begin Pr_userRecurUpdate (?,?,?,?); end; | a | b | c | 0"},
        {"TableAddFilter", log.run([&] { o.TableAddFilter("1", 2, "A01"); }),
         QStringList{drop.arg("QORTEMPTABLE01_1"), "create table QORTEMPTABLE01_1(ss varchar(4000))",
                     "DECLARE s varchar(4000); \r\nbegin                    \r\nPR_SYSTABLEADDFILTER (? , ?,?, s); \r\n"
                     "insert into QORTEMPTABLE01_1(SS) values(s);   \r\nend;                        | 1 | A01 | 2",
                     "select * from QORTEMPTABLE01_1", drop.arg("QORTEMPTABLE01_1")}
             .join('\n')},
        {"field list: work tables dropped and built", fieldList,
         (QStringList{drop.arg("QORST_FIELDCONT1_TEMP"), drop.arg("QORST_FIELDVCONT1_TEMP"),
                      drop.arg("QORST_FIELDCODES_TEMP")}
          + o.BuildFieldsWorkTablesSQL("TABLENAME='A01'"))
             .join('\n')},
    };
    // Same report format as the SQL Server loop: case name, then the actual text.
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.operation << "\n" << c.actual.toStdString();

    // The work tables, built with the table filter on both parts.
    const QStringList work = o.BuildFieldsWorkTablesSQL(QStringLiteral("TABLENAME='A01'"));
    // BuildFieldsWorkTablesSQL gives three CREATE TABLE ... AS statements: the field containment
    // table, the view containment table and the fields joined with codes.
    ASSERT_EQ(work.size(), 3);
    EXPECT_TRUE(work[0].startsWith("CREATE TABLE QORST_FIELDCONT1_TEMP\r\nAS\r\n"));
    // The filter is applied twice, once to the parent alias P and once to PP in the join that
    // finds the parent table's primary keys.
    EXPECT_TRUE(work[0].contains("(p.TABLENAME='A01') and   C.PARENTID = P.OBJID AND C.FIELDNAME IS NOT NULL AND\r\n"));
    EXPECT_TRUE(work[0].contains("(pp.TABLENAME='A01') and   PC.PARENTID = PP.OBJID AND PP.TABLENAME IS NOT NULL AND\r\n"));
    EXPECT_TRUE(work[0].endsWith(
        "where C.PPARENTID = P.PPOBJID (+) AND  C.FIELDNAME = P.PCFIELDNAME(+) AND P.PCFKEY(+) = 'P'"));
    // The second work table outer-joins V6 to V7 with Oracle's (+) notation.
    EXPECT_TRUE(work[1].contains("V6.PARENTID = V7.OBJID(+)"));
    EXPECT_EQ(work[2], "CREATE TABLE QORST_FIELDCODES_TEMP\r\nAS\r\nSELECT F.* , CD.CLEN , CD.CJCLEN\r\n"
                       "FROM QORST_FIELDS F , QORST_CODES CD\r\nWHERE F.FCODE = CD.CNAME(+)");
    // BuildFieldsSQL reads only the three work tables, so they must already exist, as
    // GetTableFieldsSQL arranges. Every row gets the constant right 3.
    EXPECT_EQ(o.BuildFieldsSQL(),
              "SELECT C.OBJID , C.PTABLENAME AS TABLENAME , C.FIELDNAME , F.OBJJC , F.FTYPE , F.FLEN , F.FDEC , "
              "F.FDEFAULT , F.FCHECK , F.FCODE , F.OBJEXPLAIN , C.FORDER , C.FKEY , VT.displaylabel , F.CLEN , "
              "F.CJCLEN , 3 AS USERRIGHT , C.FORDER AS CForder,VT.VFORDER AS VFORDER\r\n"
              "FROM QORST_FIELDCONT1_TEMP C , QORST_FIELDCODES_TEMP F , QORST_FIELDVCONT1_TEMP VT\r\n"
              "WHERE C.FIELDNAME = F.OBJNAME  AND C.Ptablename = VT.tablename AND C.fieldname = VT.fieldname  \r\n"
              "ORDER BY C.PARENTID , VT.VOBJID");
}

// Runs the SQL Server dialect against the posing server, reached directly or through ODBC by the
// suite parameter. The fixture provides db and prompter.
TEST_P(QorConnectionTest, SqlServerDialectRunsOnThePosingServer)
{
    serveremu::EmulatedSqlServer s(&db, QStringLiteral("zhang"), false);
    // ReadCurrentUser fills in the user name and owner flag checked just below.
    s.ReadCurrentUser();
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(s.GetUserName(), QStringLiteral("zhang"));
    EXPECT_FALSE(s.IsDbOwner());
    EXPECT_EQ(s.GetServerKind(), 0);
    // The posing server's system tables hold all the new dictionary objects, so the version reads
    // "2001" with release "2".
    EXPECT_EQ(s.GetDictionaryVersion(), QStringLiteral("2001"));
    EXPECT_EQ(s.GetDictionaryRelease(), QStringLiteral("2"));

    EXPECT_TRUE(s.TableExists(QStringLiteral("QORST_USERS")));
    EXPECT_FALSE(s.TableExists(QStringLiteral("nothing")));
    // The column name is trimmed before it is bound.
    EXPECT_TRUE(s.ColumnExists(QStringLiteral("gb2261"), QStringLiteral(" objpy ")));
    EXPECT_FALSE(s.ColumnExists(QStringLiteral("gb2261"), QStringLiteral("cname")));
    EXPECT_EQ(s.QueryValue(QStringLiteral("select cjc from qorst_codes where cname = ?"), {QStringLiteral("zb01")}),
              QVariant(QStringLiteral("学历")));
    // A query that returns no row gives an invalid QVariant rather than throwing.
    EXPECT_FALSE(s.QueryValue(QStringLiteral("select cjc from qorst_codes where 0=1")).isValid());
    EXPECT_EQ(s.GetRecordCount(QStringLiteral("select * from QORST_CODES")), 3);
    EXPECT_TRUE(s.ExecSQL(QStringLiteral("update ZB01 set objjc = ? where objid = 3"), {QStringLiteral("本科")}));
    // A failing statement makes ExecSQL return false instead of raising.
    EXPECT_FALSE(s.ExecSQL(QStringLiteral("update nothing set x = 1")));

    ado::Recordset rs = db.query(QStringLiteral("select objid, OBJJC from ZB01"));
    // The field lookup ignores case: the query selected OBJJC, and "objjc" is found.
    EXPECT_TRUE(s.DataSetHasField(rs, QStringLiteral("objjc")));
    EXPECT_FALSE(s.DataSetHasField(rs, QStringLiteral("objpy")));
    EXPECT_TRUE(s.FieldExists(QStringLiteral("ZB01"), rs.fieldByName(QStringLiteral("objid"))));

    // A non-owner's table list reads his own rights column.
    ado::Recordset tables = db.query(s.GetTablesSQL(kT));
    QStringList rows;
    for (tables.first(); !tables.eof(); tables.next())
        rows << tables.value(QStringLiteral("CTABLENAME")).toString() + QLatin1Char('=')
                    + tables.value(QStringLiteral("USERRIGHT")).toString();
    // Only tables also listed in QORST_FIELDVCONT1 pass the WHERE clause. The right shown for each
    // is read from the "p_zhang" column.
    EXPECT_EQ(rows, (QStringList{"A01=1", "A02=2"}));   // B09 is not in the logical structure
}

TEST_P(QorConnectionTest, DictionaryVersionFollowsTheSystemTables)
{
    // Six of the seven new objects: no version, and asked again next time.
    db.execute(QStringLiteral("DELETE FROM sysobjects WHERE name = 'sfield'"));
    serveremu::EmulatedSqlServer s(&db, QStringLiteral("sa"), true);
    s.ReadCurrentUser();
    EXPECT_EQ(s.GetDictionaryVersion(), QString());
    db.execute(QStringLiteral("INSERT INTO sysobjects VALUES (7, 'sfield', 'V', 'V')"));
    EXPECT_EQ(s.GetDictionaryVersion(), QStringLiteral("2001"));

    // The three old tables win even beside the new ones.
    for (const char *name : {"ufield", "sfield", "scode"})
        db.execute(QStringLiteral("INSERT INTO sysobjects (name, xtype) VALUES (?, 'U')"), {QString::fromLatin1(name)});
    serveremu::EmulatedSqlServer old(&db, QStringLiteral("sa"), true);
    EXPECT_EQ(old.GetDictionaryVersion(), QStringLiteral("2000"));
    EXPECT_EQ(old.GetDictionaryRelease(), QString());

    // A database owner gets right 3 on every row.
    ado::Recordset fields = db.query(s.GetFieldsSQL(kT));
    int rows = 0;
    for (fields.first(); !fields.eof(); fields.next(), ++rows)
        EXPECT_EQ(fields.value(QStringLiteral("USERRIGHT")).toInt(), 3);
    EXPECT_EQ(rows, 5);
}

// ShowResultMessage returns true only when LabelText is NULL. Otherwise it shows a box and returns
// false.
TEST_P(QorConnectionTest, ResultMessagesOfProcedures)
{
    serveremu::EmulatedSqlServer s(&db, QStringLiteral("sa"), true);
    auto result = [&](const char *sql) { return db.query(QString::fromUtf8(sql)); };

    ado::Recordset none = result("select NULL as LabelText");
    EXPECT_TRUE(s.ShowResultMessage(none));

    // ICON 48 picks the warning icon and caption.
    ado::Recordset warning = result("select '已删除' as LabelText, 48 as ICON");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已删除"));
    EXPECT_FALSE(s.ShowResultMessage(warning));
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("警告"));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);

    // A Caption column replaces the default caption, and without ICON the icon is Information.
    ado::Recordset captioned = result("select 'x' as LabelText, '删除用户' as Caption");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("x"));
    EXPECT_FALSE(s.ShowResultMessage(captioned));
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("删除用户"));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);

    // A result with no LabelText column is reported with its column names joined by commas, under
    // an empty caption.
    ado::Recordset unknown = result("select 1 as a, 2 as b");
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("未知信息结果。列名：a,b"));
    EXPECT_FALSE(s.ShowResultMessage(unknown));
    EXPECT_EQ(prompter.calls().last().caption, QString());
}

// The three xp_fileexist columns map to a code: an existing file gives 1, a directory 3, a missing
// file in an existing parent 2, and nothing 0. For example, (0, 1, 1) gives 3.
TEST(QorConnection, FileExistsResultFromTheThreeColumns)
{
    const struct { int exists, isDir, parent, result; } cases[] = {
        {1, 0, 1, 1}, {0, 0, 0, 0}, {0, 1, 1, 3}, {0, 0, 1, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQorConnectionSqlServer::FileExistsResult(c.exists, c.isDir, c.parent), c.result);
}

// Each TEST_P runs twice, with false named "Direct" and true named "Odbc".
INSTANTIATE_TEST_SUITE_P(DirectAndOdbc, QorConnectionTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Odbc" : "Direct"; });
