// Tests of copying a recordset into a new table: the DDL of each dialect and
// copies into SQLite.

#include "dblib/copydataset.h"
#include "ui/formwait.h"
#include "dblib/loginsettings.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "text/paths.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dblib;
using ado::DataType;
using ado::FieldDef;

namespace {

// Builds one field definition; any measure not given stays 0.
FieldDef def(const char *name, DataType type, int size = 0, int precision = 0, int scale = 0)
{
    FieldDef f;
    f.name = QString::fromUtf8(name);
    f.type = type;
    f.size = size;
    f.precision = precision;
    f.scale = scale;
    return f;
}

// Nine fields, one per type that the Jet, Odbc and SqlServer dialects all map. Oracle has no
// column for Float or SmallInt, so its DDL test uses a subset.
QList<FieldDef> allTypes()
{
    return {def("code", DataType::FixedChar, 4),   def("name", DataType::String, 20),
            def("n", DataType::Integer, 4),        def("s", DataType::SmallInt, 2),
            def("memo", DataType::Memo),           def("amount", DataType::Numeric, 19, 12, 2),
            def("at", DataType::DateTime, 8),      def("ok", DataType::Boolean, 2),
            def("f", DataType::Float, 8)};
}

// Row r holds: code "C<r>", n = 100 + r, s = r, amount = 12.5 + r, date 2024-01-(2+r), ok true on
// even rows. name is NULL on row 1 and f is NULL on row 2, so row 0's f is 0.0, not NULL.
ado::Recordset sourceWithRows(const QList<FieldDef> &fields, int rows)
{
    ado::Recordset rs(fields);
    for (int r = 0; r < rows; ++r) {
        rs.append();
        rs.setValue(QStringLiteral("code"), QStringLiteral("C%1").arg(r));
        rs.setValue(QStringLiteral("name"), r == 1 ? QVariant() : QVariant(QStringLiteral("单位%1").arg(r)));
        rs.setValue(QStringLiteral("n"), 100 + r);
        rs.setValue(QStringLiteral("s"), r);
        rs.setValue(QStringLiteral("memo"), QString(300, QLatin1Char('m')));
        rs.setValue(QStringLiteral("amount"), 12.5 + r);
        rs.setValue(QStringLiteral("at"), QDateTime(QDate(2024, 1, 2 + r), QTime(3, 4, 5)));
        rs.setValue(QStringLiteral("ok"), r % 2 == 0);
        rs.setValue(QStringLiteral("f"), r == 2 ? QVariant() : QVariant(0.25 * r));
        rs.post();
    }
    // Moves back to the first row so a copy starts there. With 0 rows the recordset is left empty
    // and unpositioned.
    if (rows > 0)
        rs.first();
    return rs;
}

class CopyTest : public ::testing::Test
{
protected:
    // Each test gets a fresh database file, and the program directory moves to the temporary
    // directory, so files the copy writes there land in it.
    void SetUp() override
    {
        paths::setProgramDir(dir.path());
        file = dir.filePath(QStringLiteral("data.mdf"));
        ado::Connection::createDatabase(file);
        conn.open(ado::Connection::jetConnectionString(file));
    }
    void TearDown() override { paths::setProgramDir(QString()); }

    // Members are destroyed in reverse order, so `conn` closes before `dir` deletes the database
    // file.
    QTemporaryDir dir;
    QString file;
    ado::Connection conn;
};

} // namespace

TEST(CopyDataSetDdl, ColumnListPerDialect)
{
    const QList<FieldDef> fields = allTypes();
    // Jet brackets names and writes both char types as CHARACTER(size). Numeric uses precision and
    // scale, NUMERIC(12,2); the size of 19 is not used.
    EXPECT_EQ(CopyCreateTableSql(fields, QStringLiteral("T001"), CopyDialect::Jet),
              QStringLiteral("CREATE TABLE [T001](\r\n[code] CHARACTER(4),\r\n[name] CHARACTER(20),\r\n"
                             "[n] INTEGER,\r\n[s] SMALLINT,\r\n[memo] TEXT,\r\n[amount] NUMERIC(12,2),\r\n"
                             "[at] DATETIME,\r\n[ok] BIT,\r\n[f] FLOAT\r\n)"));
    // Odbc quotes names with double quotes and writes NUMERIC without precision or scale.
    EXPECT_EQ(CopyCreateTableSql(fields, QStringLiteral("T001"), CopyDialect::Odbc),
              QStringLiteral("CREATE TABLE \"T001\"(\r\n\"code\" CHAR(4),\r\n\"name\" CHAR(20),\r\n"
                             "\"n\" INT,\r\n\"s\" SMALLINT,\r\n\"memo\" TEXT,\r\n\"amount\" NUMERIC,\r\n"
                             "\"at\" DATETIME,\r\n\"ok\" BIT,\r\n\"f\" FLOAT\r\n)"));
    // SqlServer keeps VARCHAR for String and writes SmallInt as a lower-case "int". A "#" name is
    // accepted here as a temporary table.
    EXPECT_EQ(CopyCreateTableSql(fields, QStringLiteral("#t"), CopyDialect::SqlServer),
              QStringLiteral("CREATE TABLE [#t](\r\n[code] CHAR(4),\r\n[name] VARCHAR(20),\r\n"
                             "[n] INT,\r\n[s] int,\r\n[memo] TEXT,\r\n[amount] NUMERIC(12,2),\r\n"
                             "[at] DATETIME,\r\n[ok] BIT,\r\n[f] FLOAT\r\n)"));
    // The trailing 50 replaces the size of both char columns, CHAR(50) and VARCHAR(50) instead of
    // 4 and 20, and leaves TEXT alone. Blob becomes image.
    EXPECT_EQ(CopyCreateTableSql({def("code", DataType::FixedChar, 4), def("name", DataType::String, 20),
                                  def("m", DataType::Memo), def("g", DataType::Blob)},
                                 QStringLiteral("X"), CopyDialect::SqlServer, 50),
              QStringLiteral("CREATE TABLE [X](\r\n[code] CHAR(50),\r\n[name] VARCHAR(50),\r\n"
                             "[m] TEXT,\r\n[g] image\r\n)"));
    // Oracle writes names unquoted, and VARCHAR gets one more than the field size, 20 → 21. Memo
    // becomes CLOB, DateTime becomes DATE and Boolean becomes NUMBER(1).
    EXPECT_EQ(CopyCreateTableSql({def("code", DataType::FixedChar, 4), def("name", DataType::String, 20),
                                  def("n", DataType::Integer), def("memo", DataType::Memo),
                                  def("amount", DataType::Numeric, 19, 12, 2),
                                  def("at", DataType::DateTime), def("ok", DataType::Boolean)},
                                 QStringLiteral("T001"), CopyDialect::Oracle),
              QStringLiteral("CREATE TABLE T001(\r\ncode CHAR(4),\r\nname VARCHAR(21),\r\nn INT,\r\n"
                             "memo CLOB,\r\namount NUMBER(12,2),\r\nat DATE,\r\nok NUMBER(1)\r\n)"));
}

TEST(CopyDataSetDdl, DropStatementsAndRefusals)
{
    // For a "#" name the existence check looks in tempdb; a plain name is checked by object_id
    // directly.
    EXPECT_EQ(CopyDropTableSql(QStringLiteral("#t"), CopyDialect::SqlServer),
              QStringLiteral("IF (object_id('tempdb..#t') IS not Null) drop table [#t]"));
    EXPECT_EQ(CopyDropTableSql(QStringLiteral("T1"), CopyDialect::SqlServer),
              QStringLiteral("IF (object_id('T1') IS not Null)drop table [T1]"));
    // Oracle has no conditional drop here, so a PL/SQL block counts the name in user_tables and
    // drops only when it finds one.
    EXPECT_EQ(CopyDropTableSql(QStringLiteral("T1"), CopyDialect::Oracle),
              QStringLiteral("declare num int;\r\nBegin    \r\n  Select count(*) into num from user_tables    \r\n"
                             "  where table_name = 'T1';    \r\n  If num=1 then    \r\n"
                             "    Execute immediate ' DROP TABLE T1';    \r\n  End if;    \r\nEnd;"));
    // Jet gets an empty string: there is no drop statement to run.
    EXPECT_TRUE(CopyDropTableSql(QStringLiteral("T1"), CopyDialect::Jet).isEmpty());

    // Types a dialect has no column for, and names from outside.
    const struct {
        DataType type;
        CopyDialect dialect;
    } unmapped[] = {{DataType::Blob, CopyDialect::Jet},        {DataType::Blob, CopyDialect::Odbc},
                    {DataType::Float, CopyDialect::Oracle},    {DataType::SmallInt, CopyDialect::Oracle},
                    {DataType::LargeInt, CopyDialect::Jet},    {DataType::Unknown, CopyDialect::SqlServer}};
    // Each type/dialect pair has no column type and must throw; the streamed type name identifies
    // which pair failed.
    for (const auto &u : unmapped)
        EXPECT_THROW(CopyColumnType(def("x", u.type, 8), u.dialect), ado::Error)
            << ado::dataTypeName(u.type).toStdString();
    // Table names are limited for Jet. A semicolon, space, quote, empty name, "#" prefix,
    // non-ASCII name or newline is each refused.
    for (const char *bad : {"T;DROP TABLE A01", "a b", "t'", "", "#t", "表", "t\n"})
        EXPECT_THROW(CopyCreateTableSql({def("x", DataType::Integer)}, QString::fromUtf8(bad),
                                        CopyDialect::Jet),
                     ado::Error)
            << bad;
    // Column names are refused for a closing bracket, newline, space, double quote or an empty
    // name. Chinese column names, tested below, pass.
    for (const char *bad : {"x]", "x\n", "x y", "x\"", ""})
        EXPECT_THROW(CopyCreateTableSql({def(bad, DataType::Integer)}, QStringLiteral("T"), CopyDialect::Jet),
                     ado::Error)
            << bad;
}

TEST_F(CopyTest, ChineseColumnNamesAreCopied)
{
    // Received tables name their columns in Chinese; the copy keeps them.
    ado::Recordset source({def("单位名称", DataType::String, 20)});
    for (const char *name : {"甲单位", "乙单位"}) {
        source.append();
        source.setValue(QStringLiteral("单位名称"), QString::fromUtf8(name));
        source.post();
    }
    // Rewinds after appending, as sourceWithRows does, so both rows are copied from the first one.
    source.first();
    CopyDataSetToTable(source, QStringLiteral("tempCn"), &conn);
    // group_concat keeps insertion order here, giving "甲单位,乙单位".
    EXPECT_EQ(conn.queryValue(QStringLiteral("select group_concat(单位名称, ',') from tempCn")).toString(),
              QStringLiteral("甲单位,乙单位"));
}

TEST_F(CopyTest, CopiesEveryFieldTypeIntoSqlite)
{
    // A Jet-style connection string selects the Jet dialect even though the file is SQLite.
    ASSERT_EQ(CopyDialectFor(conn), CopyDialect::Jet);
    ado::Recordset source = sourceWithRows(allTypes(), 3);
    CopyDataSetToTable(source, QStringLiteral("tempT001"), &conn);

    // Ordering by n, which is 100 + r, reads rows back as r = 0, 1, 2.
    ado::Recordset copy = conn.query(QStringLiteral("select * from tempT001 order by n"));
    ASSERT_EQ(copy.recordCount(), 3);
    const QList<FieldDef> got = copy.fieldDefs();
    // String comes back as FixedChar because the Jet DDL declares it CHARACTER(20).
    const DataType expected[] = {DataType::FixedChar, DataType::FixedChar, DataType::Integer,
                                 DataType::SmallInt,  DataType::Memo,      DataType::Numeric,
                                 DataType::DateTime,  DataType::Boolean,   DataType::Float};
    ASSERT_EQ(got.size(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got.at(i).type, expected[i]) << got.at(i).name.toStdString();
    EXPECT_EQ(got.at(0).size, 4);
    // NUMERIC(12,2) keeps precision 12 and scale 2 on the way back.
    EXPECT_EQ(got.at(5).precision, 12);
    EXPECT_EQ(got.at(5).scale, 2);

    copy.first();
    EXPECT_EQ(copy.value(QStringLiteral("name")).toString(), QStringLiteral("单位0"));
    EXPECT_EQ(copy.value(QStringLiteral("memo")).toString().size(), 300);
    EXPECT_EQ(copy.value(QStringLiteral("at")).toDateTime(),
              QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    EXPECT_TRUE(copy.value(QStringLiteral("ok")).toBool());
    // Row 1: name is NULL, ok is false because 1 is odd, and amount is 12.5 + 1 = 13.5.
    copy.next();
    EXPECT_TRUE(copy.value(QStringLiteral("name")).isNull()) << "NULL stays NULL";
    EXPECT_FALSE(copy.value(QStringLiteral("ok")).toBool());
    EXPECT_DOUBLE_EQ(copy.value(QStringLiteral("amount")).toDouble(), 13.5);
    // Row 2: f is NULL and s = 2.
    copy.next();
    EXPECT_TRUE(copy.value(QStringLiteral("f")).isNull());
    EXPECT_EQ(copy.value(QStringLiteral("s")).toInt(), 2);

    // The copy drives the global wait form: with 3 rows its maximum is 4 and its position ends at
    // 3.
    ASSERT_FALSE(ui::FormWait.isNull());
    EXPECT_EQ(ui::FormWait->maximum(), 4);
    EXPECT_EQ(ui::FormWait->position(), 3);

    // The table exists now: a second copy fails at CREATE TABLE and adds nothing.
    EXPECT_THROW(CopyDataSetToTable(source, QStringLiteral("tempT001"), &conn), ado::Error);
    EXPECT_EQ(conn.queryValue(QStringLiteral("select count(*) from tempT001")).toInt(), 3);
    EXPECT_EQ(conn.transactionLevel(), 0);
}

TEST_F(CopyTest, EmptySourceCurrentRecordAndRefusals)
{
    ado::Recordset empty(allTypes());
    // An empty source still creates the table, with no rows, and sets the wait form's maximum to
    // 0.
    CopyDataSetToTable(empty, QStringLiteral("tempEmpty"), &conn);
    EXPECT_TRUE(conn.tableExists(QStringLiteral("tempEmpty")));
    EXPECT_EQ(conn.queryValue(QStringLiteral("select count(*) from tempEmpty")).toInt(), 0);
    EXPECT_EQ(ui::FormWait->maximum(), 0);

    ado::Recordset source = sourceWithRows(allTypes(), 3);
    source.setRecNo(2);
    // The trailing true copies only the current record. recNo counts from 1, so record 2 is r = 1
    // and n = 101.
    CopyDataSetToTable(source, QStringLiteral("tempOne"), &conn, false, true);
    EXPECT_EQ(source.recNo(), 2) << "the source does not move";
    EXPECT_EQ(conn.queryValue(QStringLiteral("select n from tempOne")).toInt(), 101);
    EXPECT_EQ(conn.queryValue(QStringLiteral("select count(*) from tempOne")).toInt(), 1);

    // A hostile name and an unmapped type are refused before anything is written.
    EXPECT_THROW(CopyDataSetToTable(source, QStringLiteral("x(a int);DROP TABLE tempOne;--"), &conn),
                 ado::Error);
    EXPECT_TRUE(conn.tableExists(QStringLiteral("tempOne")));
    QList<FieldDef> withBig = allTypes();
    // Jet has no column for LargeInt, so the copy throws before CREATE TABLE and tempBig never
    // exists.
    withBig << def("big", DataType::LargeInt, 8);
    ado::Recordset big(withBig);
    EXPECT_THROW(CopyDataSetToTable(big, QStringLiteral("tempBig"), &conn), ado::Error);
    EXPECT_FALSE(conn.tableExists(QStringLiteral("tempBig")));

    // No connection given and no login: a clear error.
    EXPECT_THROW(CopyDataSetToTable(source, QStringLiteral("tempNone")), ado::Error);
}

TEST_F(CopyTest, OdbcBranchWritesValuesAsText)
{
    const QString odbcFile = dir.filePath(QStringLiteral("odbc.db"));
    ado::Connection::createDatabase(odbcFile);
    ado::Connection odbc;
    // Without a SQLite ODBC driver the open throws and the test is skipped rather than failed.
    try {
        odbc.open(QStringLiteral("Provider=MSDASQL.1;Driver=SQLite3;Database=%1").arg(odbcFile));
    } catch (const ado::Error &e) {
        GTEST_SKIP() << "no SQLite ODBC driver: " << e.message().toStdString();
    }
    // An MSDASQL provider selects the Odbc dialect.
    ASSERT_EQ(CopyDialectFor(odbc), CopyDialect::Odbc);
    // Starts from an empty source (0 rows) and appends the one row by hand: code "A1", n = 7.
    ado::Recordset source = sourceWithRows({def("code", DataType::FixedChar, 4),
                                            def("n", DataType::Integer, 4)},
                                           0);
    source.append();
    source.setValue(QStringLiteral("code"), QStringLiteral("A1"));
    source.setValue(QStringLiteral("n"), 7);
    source.post();
    CopyDataSetToTable(source, QStringLiteral("tempOdbc"), &odbc);
    // Closes the ODBC connection before the same file is reopened through a Jet-style string to
    // read the values back.
    odbc.close();

    ado::Connection check(ado::Connection::jetConnectionString(odbcFile));
    EXPECT_EQ(check.queryValue(QStringLiteral("select code from tempOdbc")).toString(),
              QStringLiteral("A1"));
    EXPECT_EQ(check.queryValue(QStringLiteral("select n from tempOdbc")).toInt(), 7);
}
