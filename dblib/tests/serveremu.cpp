/*
 * Builds a SQLite file that stands in for the dictionary server and opens it in one of two ways.
 * build runs kSchema to create and fill the dictionary, login and module tables, then writes the
 * catalogue rows for sysobjects from kObjects and for syscolumns from its own column lists. open
 * attaches the file under the name dbo so schema-qualified names resolve; a direct connection gets
 * object_id, isnull and objectproperty as registered functions, while an ODBC connection loads
 * them from the compiled extension. PosingServerTest::SetUp installs the scripted prompter before
 * building and opening, so prompts during the open are caught, and TearDown checks that every
 * expected prompt was shown. ScopedEmulation sets the connection factory for its lifetime and
 * clears it when destroyed.
 */
#include "serveremu.h"

#include <QHash>
#include <QStringList>

namespace serveremu {

namespace {

// Run in order, table creation before the inserts. COLLATE NOCASE on the name columns makes
// lookups ignore case, so "a02" and "A02" match. QORST_FIELDCONT1 and QORST_FIELDVCONT1 hold
// tables and fields as one tree: table rows have a parent of 0 and a table name, and field rows
// point to their table's OBJID.
const char *const kSchema[] = {
    "CREATE TABLE sysobjects (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, xtype TEXT, type TEXT)",
    "CREATE TABLE syscolumns (id INTEGER, name TEXT COLLATE NOCASE, colorder INTEGER)",
    "CREATE TABLE QORST_CODES (CNAME TEXT COLLATE NOCASE, CJC TEXT, CLEN TEXT, CEXPLAIN TEXT, "
    "CJCLEN INTEGER, CGB TEXT, Reverse INTEGER)",
    "CREATE TABLE GB2261 (objid INTEGER, parentid INTEGER, objname TEXT COLLATE NOCASE, "
    "objjc TEXT COLLATE NOCASE, objexplain TEXT, objpy TEXT COLLATE NOCASE, AUTOFILL_UNIT TEXT)",
    "CREATE TABLE ZB01 (objid INTEGER, parentid INTEGER, objname TEXT COLLATE NOCASE, "
    "objjc TEXT COLLATE NOCASE, UseTable TEXT)",
    "CREATE TABLE QORST_FIELDS (OBJNAME TEXT COLLATE NOCASE, OBJJC TEXT, FTYPE TEXT, FLEN INTEGER, "
    "FDEC INTEGER, FDEFAULT TEXT, FCHECK TEXT, OBJEXPLAIN TEXT, FCODE TEXT COLLATE NOCASE)",
    "CREATE TABLE QORST_FIELDCONT1 (OBJID INTEGER, PARENTID INTEGER, TABLENAME TEXT COLLATE NOCASE, "
    "TABLEJC TEXT, FIELDNAME TEXT COLLATE NOCASE, FORDER INTEGER, FKEY TEXT COLLATE NOCASE, "
    "p_zhang INTEGER)",
    "CREATE TABLE QORST_FIELDVCONT1 (Objid INTEGER, Parentid INTEGER, TableName TEXT COLLATE NOCASE, "
    "TableJc TEXT, Fieldname TEXT COLLATE NOCASE, Forder INTEGER, FieldEditor INTEGER, displaylabel TEXT)",
    "CREATE TABLE A01 (A0100 TEXT, A0107 TEXT)",
    "CREATE TABLE A02 (A0100 TEXT, A0201 TEXT)",
    "CREATE TABLE qorst_users (username TEXT COLLATE NOCASE, password TEXT)",
    "CREATE TABLE QORST_CAuser (CAID TEXT COLLATE NOCASE, username TEXT COLLATE NOCASE, CaRole INTEGER, "
    "checked INTEGER, ipaddress TEXT)",
    "CREATE TABLE qorst_CAIDconfig (section TEXT, name TEXT, user_section TEXT, user_name TEXT)",
    "CREATE TABLE qorst_CASepGrantUser (password TEXT)",
    "CREATE TABLE QORST_MODULES (objname TEXT COLLATE NOCASE, Appname TEXT COLLATE NOCASE, CARole INTEGER)",
    "CREATE TABLE QORST_MODULES_USERS (username TEXT COLLATE NOCASE, ModuleName TEXT COLLATE NOCASE, "
    "Operight TEXT COLLATE NOCASE)",
    "CREATE TABLE QORST_USERSYSTEMLOGRec (username TEXT, operatype INTEGER, operatime TEXT, "
    "ipaddress TEXT, logcontent TEXT, cardno TEXT, operappname TEXT, opresult INTEGER, TEXTCONTEXT BLOB)",

    "INSERT INTO QORST_CODES VALUES ('GB2261', '性别', '01.', '性别代码', 4, 'GB/T 2261', 0)",
    "INSERT INTO QORST_CODES VALUES ('ZB01', '学历', '02.02.03', NULL, 8, NULL, 1)",
    "INSERT INTO QORST_CODES VALUES ('ZB99', NULL, '02.', NULL, 0, NULL, 0)",
    "INSERT INTO GB2261 VALUES (0, -1, '', '根', NULL, NULL, NULL)",
    "INSERT INTO GB2261 VALUES (1, 0, '1 ', '男', '男性', 'n', '单位甲')",
    "INSERT INTO GB2261 VALUES (2, 0, '2', '女', NULL, 'n', '单位乙')",
    "INSERT INTO GB2261 VALUES (3, 0, '9', '未说明的性别', NULL, 'wsm', NULL)",
    "INSERT INTO ZB01 VALUES (0, -1, '', '根', NULL)",
    "INSERT INTO ZB01 VALUES (1, 0, '10', '研究生', 'ZB01A')",
    "INSERT INTO ZB01 VALUES (2, 1, '11', '博士研究生', NULL)",
    "INSERT INTO ZB01 VALUES (3, 0, '20', '大学本科', NULL)",
    "INSERT INTO QORST_FIELDS VALUES ('A0100', '姓名', 'C', 20, 0, NULL, NULL, '人员的姓名', NULL)",
    "INSERT INTO QORST_FIELDS VALUES ('A0107', '性别', 'D', 1, 0, '1', NULL, NULL, 'GB2261')",
    "INSERT INTO QORST_FIELDS VALUES ('A0201', '学历', 'D', 0, 0, NULL, NULL, NULL, 'ZB01')",
    "INSERT INTO QORST_FIELDS VALUES ('A0290', '学制', 'N', 4, 1, NULL, 'A0290>0', NULL, NULL)",
    // Physical structure: A01 (key A0100) and its child A02 (key A0100 again,
    // so inherited); B09 is not named in the logical structure.
    "INSERT INTO QORST_FIELDCONT1 VALUES (1, 0, 'A01', '人员基本情况', NULL, 1, NULL, 1)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (2, 1, 'A02', '学历信息', NULL, 2, NULL, 2)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (3, 0, 'B09', '未登记表', NULL, 3, NULL, 3)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (10, 1, NULL, NULL, 'A0100', 1, 'P', 3)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (11, 1, NULL, NULL, 'A0107', 2, NULL, 1)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (20, 2, NULL, NULL, 'A0100', 1, 'P', 0)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (21, 2, NULL, NULL, 'A0201', 2, 'Y', 9)",
    "INSERT INTO QORST_FIELDCONT1 VALUES (22, 2, NULL, NULL, 'A0290', 3, NULL, 2)",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (0, -1, NULL, NULL, NULL, 0, 0, NULL)",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (1, 0, 'A01', '人员基本情况', NULL, 1, 0, NULL)",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (2, 0, 'A02', '学历信息', NULL, 2, 0, NULL)",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (3, 0, NULL, '分组', NULL, 3, 0, NULL)",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (4, 1, NULL, NULL, 'A0100', 1, 0, '姓名')",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (5, 1, NULL, NULL, 'A0107', 2, 1, '性别')",
    "INSERT INTO QORST_FIELDVCONT1 VALUES (6, 2, NULL, NULL, 'A0201', 1, 1, '学历')",
};

// The system catalogue: the dictionary objects (version "2001", release "2")
// and the code tables with their columns.
struct CatalogObject { int id; const char *name; const char *xtype; };
// These ids fill sysobjects, and the ones given in build (101, 102, 11) tie syscolumns rows to
// their tables. Id 200 is the only object of type "P".
const CatalogObject kObjects[] = {
    {1, "qorst_codes", "U"},       {2, "qorst_fields", "U"},  {3, "qorst_fieldcont0", "U"},
    {4, "qorst_fieldcont1", "U"},  {5, "qorst_fieldvcont1", "U"}, {6, "ufield", "V"},
    {7, "sfield", "V"},            {8, "qorst_users", "U"},   {9, "QORST_CAuser", "U"},
    {10, "qorst_CAIDconfig", "U"}, {11, "A01", "U"},          {12, "A02", "U"},
    {101, "GB2261", "U"},          {102, "ZB01", "U"},        {200, "Pr_userRecurUpdate", "P"},
};

// Keys are lower case, so the direct object_id can match any case of a name. The ids are taken
// from kObjects, not from the sysobjects table, so later changes to that table do not reach the
// direct function.
QHash<QString, int> objectIds()
{
    QHash<QString, int> ids;
    for (const CatalogObject &o : kObjects)
        ids.insert(QString::fromLatin1(o.name).toLower(), o.id);
    return ids;
}

} // namespace

// The xtype is written into both the xtype and type columns of sysobjects.
void build(const QString &file)
{
    ado::Connection::createDatabase(file);
    ado::Connection db(ado::Connection::jetConnectionString(file));
    for (const char *statement : kSchema)
        db.execute(QString::fromUtf8(statement));
    for (const CatalogObject &o : kObjects)
        db.execute(QStringLiteral("INSERT INTO sysobjects VALUES (?, ?, ?, ?)"),
                   {o.id, QString::fromLatin1(o.name), QString::fromLatin1(o.xtype),
                    QString::fromLatin1(o.xtype)});
    // Columns get orders from 1 in the listed order; A02 has no syscolumns rows.
    const struct { int id; const char *columns; } tables[] = {
        {101, "objid,parentid,objname,objjc,objexplain,objpy,AUTOFILL_UNIT"},
        {102, "objid,parentid,objname,objjc,UseTable"},
        {11, "A0100,A0107"},
    };
    for (const auto &t : tables) {
        const QStringList columns = QString::fromLatin1(t.columns).split(QLatin1Char(','));
        for (int i = 0; i < columns.size(); ++i)
            db.execute(QStringLiteral("INSERT INTO syscolumns VALUES (?, ?, ?)"), {t.id, columns[i], i + 1});
    }
}

void open(ado::Connection &connection, const QString &file, bool odbc)
{
    if (odbc) {
        // The extension path comes from the QORSERVEREMU_EXTENSION build macro; the driver loads
        // it through its LoadExt key, and the attach is done in SQL on this branch.
        connection.open(QStringLiteral("Provider=MSDASQL.1;Driver=SQLite3;Database=%1;LoadExt=%2")
                            .arg(file, QStringLiteral(QORSERVEREMU_EXTENSION)));
        connection.execute(QStringLiteral("ATTACH DATABASE '%1' AS dbo").arg(file));
        return;
    }
    connection.open(ado::Connection::jetConnectionString(file));
    connection.attach(file, QStringLiteral("dbo"));
    const QHash<QString, int> ids = objectIds();
    connection.registerFunction(QStringLiteral("object_id"), 1, [ids](const QVariantList &args) {
        QString name = args.value(0).toString();
        // Only the part after the last dot is kept, with brackets removed: "[dbo].[A01]" becomes
        // "A01", then "a01", which gives 11. An unknown name returns a null QVariant, that is SQL
        // NULL.
        name = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        const auto it = ids.constFind(name.toLower());
        return it == ids.constEnd() ? QVariant() : QVariant(*it);
    });
    connection.registerFunction(QStringLiteral("isnull"), 2, [](const QVariantList &args) {
        // Returns the second argument only when the first is null, as the server's ISNULL does.
        return args.value(0).isNull() ? args.value(1) : args.value(0);
    });
    connection.registerFunction(QStringLiteral("objectproperty"), 2, [](const QVariantList &args) {
        // The property argument is ignored; only id 200, the one object of type P in kObjects,
        // gives 1.
        return QVariant(args.value(0).toInt() == 200 ? 1 : 0);
    });
}

void PosingServerTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // An unexpected prompt becomes a test failure instead of blocking on a dialog.
    prompter.setFailureHandler([](const QString &m) { ADD_FAILURE() << m.toStdString(); });
    ui::Prompter::setInstance(&prompter);
    file = dir.filePath(QStringLiteral("server.db"));
    build(file);
    // GetParam chooses a direct connection (false) or an ODBC connection (true) for each
    // instantiated test.
    open(db, file, GetParam());
}

void PosingServerTest::TearDown()
{
    // Fails the test if any expected message was never shown.
    EXPECT_TRUE(prompter.verifyAllUsed());
    // The prompter is a member that dies with the fixture, so the global instance must not keep
    // pointing at it.
    ui::Prompter::setInstance(nullptr);
}

ScopedEmulation::ScopedEmulation(QString user, bool owner)
{
    // The lambda captures copies of user and owner, and each connection it is given gets a new
    // EmulatedSqlServer.
    dblib::SetQorConnectionFactory([user, owner](ado::Connection &c) {
        return std::make_unique<EmulatedSqlServer>(&c, user, owner);
    });
}

ScopedEmulation::~ScopedEmulation()
{
    // Passing an empty factory clears the emulation, so later connections are made without it.
    dblib::SetQorConnectionFactory({});
}

} // namespace serveremu
