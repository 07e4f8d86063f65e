// Behaviour of the data-access layer; the recordset and transaction tests
// run against both backends: SQLite directly and SQLite through ODBC.

#include "ado/connection.h"
#include "ado/persist.h"
#include "ado/filter.h"
#include "ado/private.h"
#include "smallfilesystem.h"
#include "strictxml.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCollator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <thread>

using namespace ado;

namespace {

// The two backends each BothBackends test runs on: Direct opens the SQLite file through the
// library's own provider string, Odbc reaches the same file through an ODBC driver. Tests branch
// on it only where the ODBC driver cannot do what the direct path does.
enum class Path { Direct, Odbc };

// Both strings name the same fixture file, so a test body runs unchanged on either backend; the
// Direct form is a provider string that Connection turns into a SQLite file target, and the Odbc
// form names the SQLite3 ODBC driver with the file as its database.
QString connectionStringFor(Path path, const QString &file)
{
    if (path == Path::Direct)
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Jet OLEDB:Database Password=kilbent").arg(file);
    return QStringLiteral("Provider=MSDASQL.1;Driver=SQLite3;Database=%1").arg(file);
}

// Ids of the visible records in order.
QList<int> ids(Recordset &rs, const char *column = "id")
{
    // Walks from first() until eof(), so it lists every visible record once, in the current sort
    // and filter order, and leaves the cursor on the last one; an empty recordset gives an empty
    // list because first() leaves eof() true. The column is read with asInteger(), so a NULL would
    // be listed as 0.
    QList<int> out;
    for (rs.first(); !rs.eof(); rs.next())
        out << rs.fieldByName(QLatin1String(column)).asInteger();
    return out;
}

// Gives each test its own new database file inside a temporary directory that is deleted with the
// fixture; createDatabase refuses a file that already exists, so no two fixtures can share a file.
class Fixture
{
public:
    Fixture()
    {
        // The file is created before any connection opens it, because opening a missing file
        // raises an error instead of creating it.
        file = dir.filePath(QStringLiteral("data.mdf"));
        Connection::createDatabase(file);
    }
    QTemporaryDir dir;
    QString file;
};

// Each TEST_P below runs once per Path value; SetUp builds the same six-row people table on both,
// so every expectation is written once for the two backends.
class BothBackends : public ::testing::TestWithParam<Path>
{
protected:
    void SetUp() override
    {
        // The connection opens before the table exists, and the CREATE and the inserts go through
        // it, so both backends start from identical rows.
        conn.open(connectionStringFor(GetParam(), fx.file));
        conn.execute(QStringLiteral(
            "CREATE TABLE people (id integer PRIMARY KEY, name varchar(50), grp integer, score float, born datetime)"));
        // The rows are chosen for the filter, sort and locate cases: names differ in case (Alice,
        // alfred, bob), id 5 has a NULL name and id 6 an empty one, id 3 has a NULL score and
        // date, and the groups split as grp 1 = ids 1 and 3, grp 2 = ids 2 and 4, grp 3 = ids 5
        // and 6.
        const QVariantList rows[] = {
            {1, "Alice", 1, 3.5, ado::dateTime(QDate(1990, 5, 1))},
            {2, "bob", 2, 1.25, ado::dateTime(QDate(1985, 1, 2), QTime(13, 45, 10))},
            {3, "Carol", 1, QVariant(), QVariant()},
            {4, "alfred", 2, 7.0, ado::dateTime(QDate(2001, 12, 31), QTime(23, 59, 59))},
            {5, QVariant(), 3, 0.0, QVariant()},
            {6, "", 3, -2.5, QVariant()},
        };
        // Rows go in as positional parameters, so NULLs, doubles and date-times pass through the
        // binding path rather than through SQL literals.
        for (const auto &r : rows)
            conn.execute(QStringLiteral("INSERT INTO people VALUES (?, ?, ?, ?, ?)"), r);
    }

    // Declared before conn, so the members are destroyed in reverse order: the connection closes
    // before the temporary directory and its file are removed.
    Fixture fx;
    Connection conn;
};

} // namespace

// Three rows cover every declared type: one with values, one with all NULLs and one with empty
// texts and zeros, so the test tells NULL, empty and zero apart on both backends.
TEST_P(BothBackends, TypesAndNullsRoundTrip)
{
    conn.execute(QStringLiteral(
        "CREATE TABLE t (s varchar(50), c char(4), m text, si smallint, i integer, b bigint, f float, "
        "n numeric(18,2), bo bit, d datetime, bl blob, cu money)"));
    // A local date-time is stored and read back as the same wall-clock time.
    const QDateTime local(QDate(2009, 12, 31), QTime(8, 30, 15));
    // The expected value is built by ado::dateTime while the inserted one is a plain local
    // QDateTime; the comparison requires that what is read back equals the ado::dateTime form of
    // the same wall-clock time.
    const QDateTime when = ado::dateTime(QDate(2009, 12, 31), QTime(8, 30, 15));
    // Three bytes with an embedded zero and a 0xff byte, so a blob cut at the first zero or read
    // as text would not compare equal.
    const QByteArray blob("\x00\x01\xff", 3);
    // The bigint 9007199254740993 is 2^53 + 1, the first integer a double cannot hold; reading it
    // back exactly shows the value never passed through a double on the way in or out.
    conn.execute(QStringLiteral("INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                 {QString::fromUtf8("报表"), "ab", "long\ntext", 7, 123456, qlonglong(9007199254740993LL), 0.1,
                  12.25, true, local, blob, 1234.5678});
    conn.execute(QStringLiteral("INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                 {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                  QVariant(), QVariant(), QVariant(), QVariant()});
    // A literal row rather than bound parameters: empty strings and zeros everywhere except the
    // date and the blob, which stay NULL.
    conn.execute(QStringLiteral("INSERT INTO t VALUES ('', '', '', 0, 0, 0, 0, 0, 0, NULL, NULL, 0)"));

    Recordset rs = conn.query(QStringLiteral("SELECT * FROM t"));
    ASSERT_EQ(rs.recordCount(), 3);
    // A size of -1 marks columns whose size is left unchecked; only s (varchar(50)) and c
    // (char(4)) have a declared length to compare.
    const struct { const char *name; DataType type; int size; } expected[] = {
        {"s", DataType::String, 50}, {"c", DataType::FixedChar, 4}, {"m", DataType::Memo, -1},
        {"si", DataType::SmallInt, -1}, {"i", DataType::Integer, -1}, {"b", DataType::LargeInt, -1},
        {"f", DataType::Float, -1}, {"n", DataType::Numeric, -1}, {"bo", DataType::Boolean, -1},
        {"d", DataType::DateTime, -1}, {"bl", DataType::Blob, -1}, {"cu", DataType::Currency, -1},
    };
    for (const auto &e : expected) {
        Field f = rs.fieldByName(QLatin1String(e.name));
        EXPECT_EQ(f.type(), e.type) << e.name;
        if (e.size >= 0) {
            EXPECT_EQ(f.size(), e.size) << e.name;
        }
    }
    // Precision and scale are taken from the numeric(18,2) declaration.
    EXPECT_EQ(rs.fieldByName("n").precision(), 18);
    EXPECT_EQ(rs.fieldByName("n").scale(), 2);

    EXPECT_EQ(rs.value("s").toString(), QString::fromUtf8("报表"));
    EXPECT_EQ(rs.value("m").toString(), QStringLiteral("long\ntext"));
    EXPECT_EQ(rs.value("si").toInt(), 7);
    EXPECT_EQ(rs.value("i").toInt(), 123456);
    EXPECT_EQ(rs.value("b").toLongLong(), 9007199254740993LL);
    // Compared exactly, not within a tolerance: the double 0.1 must come back bit for bit.
    EXPECT_EQ(rs.value("f").toDouble(), 0.1);
    EXPECT_EQ(rs.value("n").toDouble(), 12.25);
    EXPECT_EQ(rs.value("bo"), QVariant(true));
    EXPECT_EQ(rs.value("d").toDateTime(), when);
    EXPECT_EQ(rs.value("bl").toByteArray(), blob);
    EXPECT_EQ(rs.value("cu").toDouble(), 1234.5678);
    // A money column reports scale 4 although its declaration gives none.
    EXPECT_EQ(rs.fieldByName("cu").scale(), 4);

    // The second row was inserted as all NULLs; every field reports isNull(), while asInteger()
    // and asString() turn NULL into 0 and an empty string.
    rs.next();
    for (int i = 0; i < rs.fieldCount(); ++i)
        EXPECT_TRUE(rs.field(i).isNull()) << i;
    EXPECT_EQ(rs.fieldByName("i").asInteger(), 0);
    EXPECT_EQ(rs.fieldByName("s").asString(), QString());

    // The third row holds empty texts, which must read as not NULL, and numeric zeros, which are
    // not NULL either; bit 0 reads back as false.
    rs.next();
    for (const char *name : {"s", "c", "m"}) {
        EXPECT_FALSE(rs.fieldByName(name).isNull()) << name;
        EXPECT_EQ(rs.value(name).toString(), QString()) << name;
    }
    for (const char *name : {"si", "i", "b", "f", "n", "bo", "cu"})
        EXPECT_FALSE(rs.fieldByName(name).isNull()) << name;
    EXPECT_EQ(rs.value("bo"), QVariant(false));
}

// Record numbers are 1-based and 0 only on an empty recordset; last() sets eof() while staying on
// record 6.
TEST_P(BothBackends, NavigationBookmarksAndRecordNumbers)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    EXPECT_EQ(rs.recordCount(), 6);
    EXPECT_TRUE(rs.bof());
    EXPECT_FALSE(rs.eof());
    EXPECT_EQ(rs.recNo(), 1);
    rs.last();
    EXPECT_TRUE(rs.eof());
    EXPECT_EQ(rs.recNo(), 6);
    rs.next();   // stays on the last record
    EXPECT_EQ(rs.fieldByName("id").asInteger(), 6);
    rs.setRecNo(3);
    const Bookmark mark = rs.bookmark();
    // moveBy returns how far it actually moved: from record 3 of 6 only 3 steps are possible, so a
    // request of 10 returns 3 and ends on the last record.
    EXPECT_EQ(rs.moveBy(10), 3);
    rs.gotoBookmark(mark);
    // Field names are matched without regard to case: "ID" finds the id column.
    EXPECT_EQ(rs.fieldByName("ID").asInteger(), 3);
    // A bookmark outlives sorting; a filter that hides its record makes it unusable.
    rs.setSort(QStringLiteral("id DESC"));
    rs.gotoBookmark(mark);
    EXPECT_EQ(rs.value("id").toInt(), 3);
    // After sorting by id DESC the order is 6, 5, 4, 3, so the bookmarked record 3 now stands at
    // position 4.
    EXPECT_EQ(rs.recNo(), 4);
    rs.setFilter(QStringLiteral("id <> 3"));
    rs.setFiltered(true);
    // A bookmark to a hidden record can be detected through bookmarkValid, and going to it raises
    // Error instead of moving.
    EXPECT_FALSE(rs.bookmarkValid(mark));
    EXPECT_THROW(rs.gotoBookmark(mark), Error);
    rs.setFiltered(false);
    // findField gives an empty optional for an unknown name, whereas fieldByName raises for the
    // same name.
    EXPECT_FALSE(rs.findField("missing").has_value());
    EXPECT_THROW(rs.fieldByName("missing"), Error);

    // An empty result still carries its field list: fieldByName succeeds and reads NULL, but
    // edit() raises because there is no current record.
    Recordset empty = conn.query(QStringLiteral("SELECT * FROM people WHERE id < 0"));
    EXPECT_TRUE(empty.bof());
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.recNo(), 0);
    EXPECT_TRUE(empty.fieldByName("name").isNull());
    EXPECT_THROW(empty.edit(), Error);
}

TEST_P(BothBackends, ScrollHandlersFireOncePerMove)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    QList<int> before, after;
    // Before-scroll handlers see the record being left and after-scroll handlers the record
    // reached, once per call however many steps it takes. Trace: next() 1 to 2 gives before 1,
    // after 2; moveBy(2) gives before 2, after 4; the failed locate fires nothing; locate to 6
    // gives before 4, after 6; setSort keeps record 6 current and still fires both, each with 6.
    rs.setBeforeScroll([&](Recordset &r) { before << r.value("id").toInt(); });
    rs.setAfterScroll([&](Recordset &r) { after << r.value("id").toInt(); });
    rs.next();
    rs.moveBy(2);
    EXPECT_FALSE(rs.locate("id", 99));   // not found: no move
    ASSERT_TRUE(rs.locate("id", 6));
    rs.setSort(QStringLiteral("id DESC"));
    EXPECT_EQ(before, (QList<int>{1, 2, 4, 6}));
    EXPECT_EQ(after, (QList<int>{2, 4, 6, 6}));
}

TEST_P(BothBackends, NestedTransactionRollsBackToSavepoint)
{
    // Transaction is a scope guard; the first one on a connection opens the real transaction, at
    // level 1.
    Transaction outer(conn);
    conn.execute(QStringLiteral("UPDATE people SET grp = 10 WHERE id = 1"));
    {
        // A second guard on the same connection nests to level 2; rolling it back undoes only what
        // ran inside it, here the update of id 2, and leaves the outer update of id 1 in place.
        Transaction inner(conn);
        EXPECT_EQ(conn.transactionLevel(), 2);
        conn.execute(QStringLiteral("UPDATE people SET grp = 20 WHERE id = 2"));
        inner.rollback();
    }
    EXPECT_EQ(conn.transactionLevel(), 1);
    outer.commit();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT grp FROM people WHERE id = 1")).toInt(), 10);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT grp FROM people WHERE id = 2")).toInt(), 2);
    // Committing the outermost guard brings the level back to 0.
    EXPECT_EQ(conn.transactionLevel(), 0);
}

TEST_P(BothBackends, ExceptionInsideGuardRollsBack)
{
    try {
        // The exception destroys the guard without commit(), which rolls back: the DELETE before
        // the failing statement is undone, so all 6 rows remain and no transaction is left open.
        Transaction t(conn);
        conn.execute(QStringLiteral("DELETE FROM people"));
        conn.execute(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
        t.commit();
        FAIL() << "the statement should have failed";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("no_such_table"))) << e.what();
    }
    EXPECT_EQ(conn.transactionLevel(), 0);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM people")).toInt(), 6);
}

TEST_P(BothBackends, TransactionStatementsJoinTheOuterTransaction)
{
    Transaction outer(conn);
    conn.execute(QStringLiteral("DELETE FROM people WHERE id = 1"));
    // Inside a Transaction, BEGIN, ROLLBACK, COMMIT and END written as SQL text do not end the
    // outer transaction, whose level stays 1. A textual ROLLBACK undoes only the work since its
    // BEGIN, so the delete of id 2 is undone while ids 1, 3 and 4 stay deleted when the outer
    // guard commits, leaving 2, 5 and 6.
    conn.execute(QStringLiteral("BEGIN TRANSACTION"));
    conn.execute(QStringLiteral("DELETE FROM people WHERE id = 2"));
    conn.execute(QStringLiteral("ROLLBACK TRANSACTION"));
    EXPECT_EQ(conn.transactionLevel(), 1);
    // The short spelling "begin tran", in lower case, is recognised as well.
    conn.execute(QStringLiteral("begin tran"));
    conn.execute(QStringLiteral("DELETE FROM people WHERE id = 3"));
    conn.execute(QStringLiteral("COMMIT TRANSACTION"));
    conn.execute(QStringLiteral("BEGIN IMMEDIATE;"));   // SQLite's own spelling
    conn.execute(QStringLiteral("DELETE FROM people WHERE id = 4"));
    conn.execute(QStringLiteral("END"));
    outer.commit();
    Recordset rs = conn.query(QStringLiteral("SELECT id FROM people ORDER BY id"));
    EXPECT_EQ(ids(rs), (QList<int>{2, 5, 6}));
}

TEST_P(BothBackends, EditsOfKeylessTablePostToTheRightRow)
{
    // T001 has no key, so the recordset must identify the edited row by something other than a key
    // column, and two of its rows are equal in every column.
    conn.execute(QStringLiteral("CREATE TABLE T001 (statunit integer, stattime varchar(4), rowno integer, X001 float)"));
    // Two identical rows: only the one edited may change.
    for (const QVariantList &r : {QVariantList{7, "2009", 1, 1.0}, QVariantList{7, "2009", 2, 2.0},
                                  QVariantList{7, "2009", 2, 2.0}, QVariantList{8, "2009", 1, 5.0}})
        conn.execute(QStringLiteral("INSERT INTO T001 VALUES (?, ?, ?, ?)"), r);
    // Column names in the SQL are matched by SQLite without regard to case (StatUnit against
    // statunit).
    Recordset rs = conn.query(QStringLiteral("select * from T001 where StatUnit=7 and stattime='2009'"));
    ASSERT_EQ(rs.recordCount(), 3);
    // locate finds the first record with rowno 2; after the post the counts show exactly one row
    // holds 42.5 while its twin still holds 2.
    ASSERT_TRUE(rs.locate("rowno", 2));
    rs.edit();
    rs.fieldByName("X001").setValue(42.5);
    rs.post();
    EXPECT_EQ(rs.value("X001").toDouble(), 42.5);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM T001 WHERE X001 = 42.5")).toInt(), 1);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM T001 WHERE X001 = 2")).toInt(), 1);

    // Append a row, then edit it again through the same recordset.
    rs.append();
    rs.setValue("statunit", 7);
    rs.setValue("stattime", "2009");
    rs.setValue("rowno", 3);
    rs.setValue("X001", 3.0);
    rs.post();
    // Editing the freshly appended row again needs the recordset to have learned that row's
    // identity when it was posted.
    rs.edit();
    rs.setValue("X001", 4.0);
    rs.post();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT X001 FROM T001 WHERE rowno = 3")).toDouble(), 4.0);
    // Three selected rows plus the appended one; the count comes from the recordset's own rows,
    // without a requery.
    EXPECT_EQ(rs.recordCount(), 4);

    // Delete the first row 1 of unit 7; unit 8's row 1 stays.
    ASSERT_TRUE(rs.locate("rowno", 1));
    // Unit 8 lies outside this recordset's WHERE clause, so the located rowno 1 record is unit
    // 7's; after the delete the only rowno 1 row left in the table belongs to unit 8.
    rs.deleteRecord();
    EXPECT_EQ(rs.recordCount(), 3);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM T001 WHERE rowno = 1")).toInt(), 1);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT statunit FROM T001 WHERE rowno = 1")).toInt(), 8);
}

TEST_P(BothBackends, WithoutRowIdentityRowsAreFoundByKeyOrByAllValues)
{
    // A WITHOUT ROWID table gives no rowid to find a row by, so an update relies on the primary
    // key when the result contains it.
    conn.execute(QStringLiteral("CREATE TABLE wr (id integer PRIMARY KEY, name varchar(10), grp integer) WITHOUT ROWID"));
    conn.execute(QStringLiteral("INSERT INTO wr VALUES (1, 'a', 1), (2, 'a', 1), (3, 'b', NULL)"));

    // By key.
    Recordset keyed = conn.query(QStringLiteral("SELECT * FROM wr ORDER BY id"));
    ASSERT_TRUE(keyed.locate("id", 2));
    keyed.edit();
    keyed.setValue("grp", 5);
    keyed.post();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT grp FROM wr WHERE id = 2")).toInt(), 5);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT grp FROM wr WHERE id = 1")).toInt(), 1);

    // Without the key column: by all original values, NULL included ...
    Recordset loose = conn.query(QStringLiteral("SELECT name, grp FROM wr"));
    // Without the id column the row is matched on its original name and grp; grp of row 3 is NULL,
    // so the match has to treat NULL as equal to NULL for the update to find the row.
    ASSERT_TRUE(loose.locate("name", "b"));
    loose.edit();
    loose.setValue("grp", 7);
    loose.post();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT grp FROM wr WHERE id = 3")).toInt(), 7);

    // ... and two rows holding the same values are never changed together.
    conn.execute(QStringLiteral("UPDATE wr SET grp = 1 WHERE id = 2"));
    // After the outside UPDATE, rows 1 and 2 both read ('a', 1); requery reloads them so the
    // recordset holds the duplicate.
    loose.requery();
    ASSERT_TRUE(loose.locate("name", "a"));
    loose.edit();
    loose.setValue("grp", 9);
    // A match on all values would hit two rows, so post raises rather than change both; the delete
    // raises for the same reason, both rows keep grp 1, and the failed attempts leave no
    // transaction open.
    EXPECT_THROW(loose.post(), Error);
    loose.cancel();
    EXPECT_THROW(loose.deleteRecord(), Error);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM wr WHERE grp = 1")).toInt(), 2);
    EXPECT_EQ(conn.transactionLevel(), 0);
}

TEST_P(BothBackends, EditsOfKeyedTableAndNavigationPosts)
{
    Recordset rs = conn.query(QStringLiteral("SELECT id, name FROM people"));
    ASSERT_TRUE(rs.locate("id", 2));
    rs.edit();
    rs.setValue("name", "Robert");
    // Moving off a record in edit posts it first: state() is back to Browse and the new name is
    // already in the table.
    rs.next();   // leaving the record posts it
    EXPECT_EQ(rs.state(), EditState::Browse);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT name FROM people WHERE id = 2")).toString(), QStringLiteral("Robert"));

    rs.append();
    rs.setValue("name", "Zed");
    rs.post();
    // The append left id unset, so SQLite assigned the next INTEGER PRIMARY KEY, 7 here since the
    // largest id was 6, and the recordset reads that value back into the record.
    EXPECT_EQ(rs.fieldByName("id").asInteger(), 7);   // the INTEGER PRIMARY KEY got its value
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT name FROM people WHERE id = 7")).toString(), QStringLiteral("Zed"));

    // Changing the INTEGER PRIMARY KEY changes the rowid; later edits still find the row.
    rs.edit();
    // Changing id changes the row's rowid; the following edit of name must use the new value 70 to
    // find the row.
    rs.setValue("id", 70);
    rs.post();
    rs.edit();
    rs.setValue("name", "Zed2");
    rs.post();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT name FROM people WHERE id = 70")).toString(), QStringLiteral("Zed2"));

    rs.edit();
    rs.setValue("name", "never");
    // cancel discards the pending change and restores the record's stored value.
    rs.cancel();
    EXPECT_EQ(rs.value("name").toString(), QStringLiteral("Zed2"));
    EXPECT_THROW(rs.setValue("name", "x"), Error);   // not editing

    // Insert places the new record before the current one and posts it too.
    ASSERT_TRUE(rs.locate("id", 3));
    ASSERT_EQ(rs.recNo(), 3);
    // The new record takes position 3 and the former record 3 moves to 4, as next() then shows id
    // 3; its id is assigned on post, so the check reads it back and passes it as a parameter.
    rs.insert();
    rs.setValue("name", "Ins");
    rs.post();
    EXPECT_EQ(rs.recNo(), 3);
    EXPECT_EQ(rs.value("name").toString(), QStringLiteral("Ins"));
    const int insertedId = rs.value("id").toInt();
    rs.next();
    EXPECT_EQ(rs.value("id").toInt(), 3);
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT name FROM people WHERE id = ?"), {insertedId}).toString(),
              QStringLiteral("Ins"));
}

TEST_P(BothBackends, AppendedRecordsShowTheStoredDefaults)
{
    // Two columns have declared defaults; an appended record shows them once posted, so the
    // recordset reads the stored row back after the insert.
    conn.execute(QStringLiteral("CREATE TABLE d (id integer PRIMARY KEY, name varchar(10) DEFAULT 'none', n integer DEFAULT 0)"));
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM d"));
    rs.append();
    rs.setValue("n", 5);
    rs.post();
    EXPECT_EQ(rs.value("id").toInt(), 1);
    EXPECT_EQ(rs.value("name").toString(), QStringLiteral("none"));
    EXPECT_EQ(rs.value("n").toInt(), 5);
    rs.append();
    // Setting a field to NULL explicitly differs from never setting it: name stays NULL, while the
    // unset n takes its default 0.
    rs.setValue("name", QVariant());   // set explicitly to NULL: stays NULL
    rs.post();
    EXPECT_TRUE(rs.fieldByName("name").isNull());
    EXPECT_EQ(rs.value("n").toInt(), 0);
}

TEST_P(BothBackends, FilterTextsSelectAsAdoWould)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    // The filter texts follow the recordset's own syntax, not SQL: = on text ignores case ('alice'
    // finds Alice), LIKE takes * or % as wildcards, "= null" selects NULLs (id 5), '' matches the
    // empty name of id 6 but not the NULL of id 5, #...# encloses a date, and NOT applies to the
    // comparison after it.
    const struct { const char *filter; QList<int> ids; } cases[] = {
        {"name = 'alice'", {1}},
        {"name LIKE 'al*'", {1, 4}},
        {"name LIKE '%o%'", {2, 3}},
        {"grp = 1 OR grp = 3", {1, 3, 5, 6}},
        {"(grp = 1 OR grp = 2) AND score > 2", {1, 4}},
        {"name = null", {5}},
        {"score <> null AND grp >= 2", {2, 4, 5, 6}},
        {"born >= #1990-01-01#", {1, 4}},
        {"name = ''", {6}},
        {"[name] <> 'bob' AND NOT grp = 3", {1, 3, 4}},
    };
    // Trace of one case: "(grp = 1 OR grp = 2) AND score > 2" first takes ids 1, 2, 3, 4, then
    // keeps 1 (3.5) and 4 (7.0) and drops 2 (1.25) and 3 (NULL score). recordCount must agree with
    // the visible list each time.
    for (const auto &c : cases) {
        rs.setFilter(QLatin1String(c.filter));
        rs.setFiltered(true);
        EXPECT_EQ(ids(rs), c.ids) << c.filter;
        EXPECT_EQ(rs.recordCount(), c.ids.size()) << c.filter;
    }
    // A text that does not parse, or that names an unknown field, raises Error and keeps the
    // previous filter text.
    EXPECT_THROW(rs.setFilter(QStringLiteral("name = 'unclosed")), Error);
    EXPECT_THROW(rs.setFilter(QStringLiteral("nofield = 1")), Error);
    EXPECT_EQ(rs.filter(), QStringLiteral("[name] <> 'bob' AND NOT grp = 3"));   // kept after a bad text

    // The callback filter applies on top of the text filter: the text leaves ids 1, 3 and 4, and
    // of those only 4 has grp 2. setFiltered(false) then shows all 6, switching both off at once.
    rs.setRecordFilter([](const Recordset &r) { return r.value("grp").toInt() == 2; });
    EXPECT_EQ(ids(rs), (QList<int>{4}));
    rs.setFiltered(false);
    EXPECT_EQ(rs.recordCount(), 6);
}

// Hostile filter texts: nesting past the limit is refused with a message
// instead of overflowing the stack; long AND / OR chains and LIKE patterns
// full of wildcards are taken in stride.
TEST_P(BothBackends, HostileFilterTextsStayBounded)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    // Builds depth opening parentheses around one comparison and as many closing ones, e.g. depth
    // 2 gives ((grp = 1)).
    auto nested = [](int depth) {
        return QString(depth, u'(') + QStringLiteral("grp = 1") + QString(depth, u')');
    };
    // Exactly kMaxFilterDepth is accepted and still evaluates: grp 1 gives ids 1 and 3.
    rs.setFilter(nested(detail::kMaxFilterDepth));
    rs.setFiltered(true);
    EXPECT_EQ(ids(rs), (QList<int>{1, 3}));
    // One level over the limit, 50000 levels and 50000 stacked NOTs must each raise the nesting
    // message; none may run the parser into a stack overflow.
    for (const QString &text : {nested(detail::kMaxFilterDepth + 1), nested(50000),
                                QStringLiteral("NOT ").repeated(50000) + QStringLiteral("grp = 1")}) {
        try {
            rs.setFilter(text);
            ADD_FAILURE() << "accepted a nesting of " << text.size() << " characters";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("嵌套过深"))) << e.message().toStdString();
        }
    }
    EXPECT_EQ(ids(rs), (QList<int>{1, 3}));   // the last good filter stays

    // 100000 OR terms in one flat chain are accepted; filtering is still on, so the new text takes
    // effect at once: grp 3 gives 5 and 6, plus id 1.
    rs.setFilter(QStringList(100000, QStringLiteral("grp = 3")).join(QStringLiteral(" OR ")) + QStringLiteral(" OR id = 1"));
    EXPECT_EQ(ids(rs), (QList<int>{1, 5, 6}));
    rs.setFilter(QStringList(100000, QStringLiteral("grp > 0")).join(QStringLiteral(" AND ")) + QStringLiteral(" AND id = 2"));
    EXPECT_EQ(ids(rs), (QList<int>{2}));
    // 'a*l*%f*' needs a, l and f in that order, which only alfred has; '%' matches every non-NULL
    // name, the empty one included, so only id 5 is missing; runs of thousands of wildcards must
    // finish and match as the short pattern would; 'ALICE' matches Alice because LIKE ignores
    // case.
    const struct { QString pattern; QList<int> ids; } likes[] = {
        {QStringLiteral("a*l*%f*"), {4}},
        {QStringLiteral("%"), {1, 2, 3, 4, 6}},
        {QString(5000, u'*') + QStringLiteral("b") + QString(5000, u'%'), {2}},
        {QString(20000, u'*') + QStringLiteral("x") + QString(20000, u'*'), {}},
        {QStringLiteral("ALICE"), {1}},
    };
    for (const auto &c : likes) {
        rs.setFilter(QStringLiteral("name LIKE '%1'").arg(c.pattern));
        EXPECT_EQ(ids(rs), c.ids) << c.pattern.left(20).toStdString();
    }
}

TEST_P(BothBackends, SortTextsOrderAsAdoWould)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people"));
    // Traces: "name" puts the NULL of id 5 before the empty name of id 6, then alfred, Alice, bob,
    // Carol without regard to case; "[score] DESC" puts the NULL score of id 3 last; "born ASC, id
    // DESC" puts the three NULL dates first as 6, 5, 3, then 1985, 1990 and 2001; an empty text
    // restores the query's own row order.
    const struct { const char *sort; QList<int> ids; } cases[] = {
        {"grp DESC , name", {5, 6, 4, 2, 1, 3}},
        {"name", {5, 6, 4, 1, 2, 3}},
        {"[score] DESC", {4, 1, 2, 5, 6, 3}},
        {"born ASC, id DESC", {6, 5, 3, 2, 1, 4}},
        {"", {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        rs.setSort(QLatin1String(c.sort));
        EXPECT_EQ(ids(rs), c.ids) << c.sort;
    }
    // An unknown field in a sort text raises Error.
    EXPECT_THROW(rs.setSort(QStringLiteral("nofield DESC")), Error);
}

TEST_P(BothBackends, LocateOnSeveralFieldsWithOptions)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    // Several fields are separated by ';' and their values given as a list in the same order.
    EXPECT_TRUE(rs.locate("grp;name", {2, "bob"}));
    EXPECT_EQ(rs.value("id").toInt(), 2);
    // Matching is case sensitive unless CaseInsensitive is passed.
    EXPECT_FALSE(rs.locate("grp;name", {2, "BOB"}));
    EXPECT_EQ(rs.value("id").toInt(), 2);   // unchanged when not found
    EXPECT_TRUE(rs.locate("grp;name", {2, "BOB"}, LocateOption::CaseInsensitive));
    // PartialKey matches a prefix, still with case: 'Al' finds Alice (id 1) and not alfred.
    EXPECT_TRUE(rs.locate("name", "Al", LocateOption::PartialKey));
    EXPECT_EQ(rs.value("id").toInt(), 1);
    EXPECT_TRUE(rs.locate("name", "AL", LocateOption::PartialKey | LocateOption::CaseInsensitive));
    // A NULL value finds the record whose name is NULL.
    EXPECT_TRUE(rs.locate("name", QVariant()));
    EXPECT_EQ(rs.value("id").toInt(), 5);
    // The text "3" is converted to grp's integer type; "abc" cannot be converted and is simply not
    // found rather than raising.
    EXPECT_TRUE(rs.locate("grp", "3"));   // text converted to the field's type
    EXPECT_FALSE(rs.locate("grp", "abc"));
}

TEST_P(BothBackends, RequeryKeepsSortAndFilter)
{
    // The parameter list is kept with the recordset, so requery runs the same statement with grp =
    // 2 again.
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people WHERE grp = ?"), {2});
    rs.setSort(QStringLiteral("id DESC"));
    conn.execute(QStringLiteral("INSERT INTO people (id, name, grp) VALUES (9, 'new', 2)"));
    rs.requery();
    // The row inserted after the query appears on requery, and the sort set before it stays
    // applied: 9, 4, 2.
    EXPECT_EQ(ids(rs), (QList<int>{9, 4, 2}));
    // A requery that fails leaves the connection working.
    conn.execute(QStringLiteral("ALTER TABLE people RENAME TO persons"));
    // After the rename the statement names a table that no longer exists; requery raises, but the
    // connection stays open and sees all 7 rows under the new name.
    EXPECT_THROW(rs.requery(), Error);
    EXPECT_TRUE(conn.isOpen());
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM persons")).toInt(), 7);
}

TEST_P(BothBackends, ClonesShareRowsAndOutliveTheConnectionReadOnly)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    // The clone shares its rows with rs but has a cursor of its own.
    Recordset other = rs.clone();
    other.last();
    EXPECT_EQ(rs.value("id").toInt(), 1);   // own cursor
    rs.edit();
    rs.setValue("name", "Alicia");
    rs.post();
    other.first();
    EXPECT_EQ(other.value("name").toString(), QStringLiteral("Alicia"));   // same rows

    // After close the shared rows stay readable in memory, but posting an edit and executing a
    // statement both raise.
    conn.close();
    EXPECT_EQ(rs.recordCount(), 6);   // rows stay readable
    rs.edit();
    rs.setValue("name", "x");
    EXPECT_THROW(rs.post(), Error);
    EXPECT_THROW(conn.execute(QStringLiteral("DELETE FROM people")), Error);
}

TEST_P(BothBackends, ResultsWithoutOneBaseTableAreReadOnly)
{
    conn.execute(QStringLiteral("CREATE TABLE grps (grp integer, title varchar(20))"));
    conn.execute(QStringLiteral("INSERT INTO grps VALUES (1, 'one'), (2, 'two')"));
    // The result draws on two tables, so there is no single table to write an edit to; post raises
    // and cancel returns to browse.
    Recordset joined = conn.query(QStringLiteral("SELECT p.id, g.title FROM people p JOIN grps g ON g.grp = p.grp"));
    ASSERT_FALSE(joined.isEmpty());
    joined.edit();
    joined.setValue("title", "x");
    EXPECT_THROW(joined.post(), Error);
    joined.cancel();

    // A computed column is marked readOnly in its FieldDef, and setValue on it raises at once,
    // before any post.
    Recordset expr = conn.query(QStringLiteral("SELECT id, grp * 10 AS g10 FROM people ORDER BY id"));
    EXPECT_TRUE(expr.fieldDef(1).readOnly);
    expr.edit();
    EXPECT_THROW(expr.setValue("g10", 5), Error);
    expr.cancel();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT grp FROM grps WHERE title = 'one'")).toInt(), 1);
}

TEST_P(BothBackends, NamedParametersAndCatalogue)
{
    // The map keys are matched with or without the leading colon and without regard to case (":g"
    // and "N").
    Recordset rs = conn.query(QStringLiteral("SELECT id FROM people WHERE grp = :g AND name <> :n ORDER BY id"),
                              QVariantMap{{":g", 2}, {"N", "bob"}});
    EXPECT_EQ(ids(rs), (QList<int>{4}));
    // Two placeholders and one value: the missing parameter raises instead of binding NULL.
    EXPECT_THROW(conn.execute(QStringLiteral("UPDATE people SET grp = ? WHERE id = ?"), {1}), Error);
    // execute returns the number of rows changed: 0 when none match, 2 for grp 1 (ids 1 and 3).
    EXPECT_EQ(conn.execute(QStringLiteral("UPDATE people SET grp = 1 WHERE id < 0")), 0);
    EXPECT_EQ(conn.execute(QStringLiteral("UPDATE people SET grp = grp WHERE grp = ?"), {1}), 2);

    // tableExists ignores case, and SQLite's own catalogue table is not reported as a table.
    EXPECT_TRUE(conn.tableExists(QStringLiteral("PEOPLE")));
    EXPECT_FALSE(conn.tableExists(QStringLiteral("sqlite_master")));
    EXPECT_EQ(conn.tables(), QStringList{QStringLiteral("people")});
    const QList<FieldDef> cols = conn.columns(QStringLiteral("people"));
    ASSERT_EQ(cols.size(), 5);
    EXPECT_EQ(cols[1].name, QStringLiteral("name"));
    EXPECT_EQ(cols[1].type, DataType::String);
    EXPECT_EQ(cols[1].size, 50);
    EXPECT_TRUE(cols[0].isKey);
    EXPECT_EQ(conn.primaryKey(QStringLiteral("people")), QStringList{QStringLiteral("id")});
}

TEST_P(BothBackends, StatementErrorsCarryTheDriverText)
{
    try {
        // Error keeps both the driver's message, which names the table, and the text of the
        // statement that failed.
        conn.query(QStringLiteral("SELECT * FROM missing_table"));
        FAIL();
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("missing_table"))) << e.what();
        EXPECT_EQ(e.sql(), QStringLiteral("SELECT * FROM missing_table"));
    }
    EXPECT_THROW(conn.execute(QStringLiteral("INSERT INTO people (id) VALUES (1)")), Error);   // duplicate key

    // A failing post leaves the record in edit mode and the table unchanged.
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    // Setting id to 2 duplicates an existing key; the failed post leaves the record in Edit so the
    // changes are not lost, and cancel restores id 1.
    rs.edit();
    rs.setValue("id", 2);
    EXPECT_THROW(rs.post(), Error);
    EXPECT_EQ(rs.state(), EditState::Edit);
    rs.cancel();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM people")).toInt(), 6);
    EXPECT_EQ(rs.value("id").toInt(), 1);
}

// One statement run for many rows: values (NULLs included) as execute()
// would store them, the rows changed counted, and a failing row undoing the
// whole transaction around it.
TEST_P(BothBackends, StatementRunOncePerRow)
{
    // Row 11 binds NULL for four columns; row 12 carries non-ASCII text and a negative fraction.
    const QVariantList rows[] = {
        {10, "Dora", 4, 2.5, ado::dateTime(QDate(1999, 9, 9))},
        {11, QVariant(), QVariant(), QVariant(), QVariant()},
        {12, QStringLiteral("张三"), 5, -0.125, QVariant()},
    };
    int next = 0;
    // executeRows calls the callback before each run: it fills values and returns true to run the
    // statement with them, or false to stop; the result sums the rows changed, here one per
    // insert.
    const qint64 changed = conn.executeRows(QStringLiteral("INSERT INTO people VALUES (?, ?, ?, ?, ?)"),
                                            [&](QVariantList &values) {
                                                if (next == int(std::size(rows)))
                                                    return false;
                                                values = rows[next++];
                                                return true;
                                            });
    EXPECT_EQ(changed, 3);
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people WHERE id >= 10 ORDER BY id"));
    ASSERT_EQ(rs.recordCount(), 3);
    for (const QVariantList &row : rows) {
        EXPECT_EQ(rs.value("name").toString(), row.at(1).toString());
        EXPECT_EQ(rs.value("grp").isNull(), row.at(2).isNull());
        EXPECT_EQ(rs.value("score").toDouble(), row.at(3).toDouble());
        EXPECT_EQ(rs.value("born").isNull(), row.at(4).isNull());
        rs.next();
    }

    int rowsGiven = 0;
    try {
        Transaction t(conn);
        conn.executeRows(QStringLiteral("INSERT INTO people (id) VALUES (?)"), [&](QVariantList &values) {
            // The first call supplies id 20, the second id 2, which already exists; both calls
            // return true, so the second run fails and the callback is not called a third time, as
            // rowsGiven == 2 confirms.
            values = {rowsGiven == 0 ? 20 : 2};   // the second row repeats a key
            return rowsGiven++ < 2;
        });
        t.commit();
        FAIL() << "the repeated key should have failed";
    } catch (const Error &) {
    }
    EXPECT_EQ(rowsGiven, 2);
    // The failure propagates out of the guard, which rolls back id 20 too: 6 original rows plus
    // the three inserted above.
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM people")).toInt(), 9);
    // A transaction-control statement is refused even when the callback supplies no rows.
    EXPECT_THROW(conn.executeRows(QStringLiteral("COMMIT"), [](QVariantList &) { return false; }), Error);
}

// A recordset's visible records, in sort and filter order, go in with their
// values as they are; a source being edited, or a statement taking another
// number of values, is refused.
TEST_P(BothBackends, StatementRunOncePerRecord)
{
    conn.execute(QStringLiteral("CREATE TABLE copied (n integer, id integer, name varchar(50), grp integer, "
                                "score float, born datetime)"));
    // The source's filter and sort decide which records go in and in what order: grp <> 2 leaves
    // 1, 3, 5, 6, and id DESC runs them as 6, 5, 3, 1.
    Recordset rs = conn.query(QStringLiteral("SELECT id, name, grp, score, born FROM people"));
    rs.setFilter(QStringLiteral("grp <> 2"));
    rs.setFiltered(true);
    rs.setSort(QStringLiteral("id DESC"));
    QList<qint64> heard;
    const qint64 changed = conn.executeRows(QStringLiteral("INSERT INTO copied (id, name, grp, score, born) "
                                                           "VALUES (?, ?, ?, ?, ?)"),
                                            rs, [&](qint64 done) { heard << done; });
    EXPECT_EQ(changed, 4);
    EXPECT_TRUE(heard.isEmpty());   // fewer than 1024 records
    Recordset back = conn.query(QStringLiteral("SELECT id, name, score, born FROM copied ORDER BY rowid"));
    QStringList got;
    for (back.first(); !back.eof(); back.next())
        got << QStringLiteral("%1|%2|%3|%4")
                   .arg(back.value(0).toInt())
                   .arg(back.value(1).isNull() ? QStringLiteral("null") : back.value(1).toString())
                   .arg(back.value(2).isNull() ? QStringLiteral("null") : QString::number(back.value(2).toDouble()))
                   .arg(back.value(3).isNull() ? QStringLiteral("null") : back.value(3).toDateTime().toString(Qt::ISODate));
    // The empty name of id 6 arrives as an empty text and the NULL name of id 5 as NULL; the date
    // prints with a trailing Z, so it is read back in UTC.
    EXPECT_EQ(got, QStringList({"6||-2.5|null", "5|null|0|null", "3|Carol|null|null", "1|Alice|3.5|1990-05-01T00:00:00Z"}));

    // Six placeholders against five source fields raises; the statement must take exactly one
    // value per field.
    EXPECT_THROW(conn.executeRows(QStringLiteral("INSERT INTO copied (n, id, name, grp, score, born) "
                                                 "VALUES (?, ?, ?, ?, ?, ?)"),
                                  rs),
                 Error);
    rs.first();
    rs.edit();
    // A source in edit state raises even with a matching statement; the final count of 4 shows
    // neither refused call wrote a row.
    EXPECT_THROW(conn.executeRows(QStringLiteral("INSERT INTO copied (id, name, grp, score, born) VALUES (?, ?, ?, ?, ?)"),
                                  rs),
                 Error);
    rs.cancel();
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM copied")).toInt(), 4);
}

// Many records go in as if each were inserted on its own: every one in
// order, and on a failing record the ones before it are written and its
// own error is raised, wherever in the run it stands.
TEST_P(BothBackends, ManyRecordsFailAtTheFailingRecord)
{
    conn.execute(QStringLiteral("CREATE TABLE src (id integer, name varchar(20), score float)"));
    // Builds 300 rows: name NULL when i is a multiple of 7, empty when a multiple of 5 but not of
    // 7, otherwise 'n' followed by i % 3; score is i / 4.0, so row 300 has 75.0.
    conn.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                "INSERT INTO src SELECT i, CASE WHEN i % 7 = 0 THEN NULL WHEN i % 5 = 0 THEN '' "
                                "ELSE 'n' || (i % 3) END, i / 4.0 FROM n"));
    conn.execute(QStringLiteral("CREATE TABLE dst (id integer PRIMARY KEY, name varchar(20), score float)"));
    const QString insert = QStringLiteral("INSERT INTO dst (id, name, score) VALUES (?, ?, ?)");

    Recordset all = conn.query(QStringLiteral("SELECT id, name, score FROM src ORDER BY id DESC"));
    // The records go in by descending id, but id is dst's INTEGER PRIMARY KEY and therefore its
    // rowid, so reading by rowid gives ids ascending.
    EXPECT_EQ(conn.executeRows(insert, all), 300);
    Recordset back = conn.query(QStringLiteral("SELECT id, name, score FROM dst ORDER BY rowid"));
    EXPECT_EQ(back.recordCount(), 300);
    EXPECT_EQ(back.value(0).toInt(), 1);   // rowid is the key: ascending ids
    back.last();
    EXPECT_EQ(back.value(0).toInt(), 300);
    EXPECT_EQ(back.value(2).toDouble(), 75.0);
    // Texts that repeat, empty texts and NULLs each stay what they were.
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM dst d JOIN src s ON s.id = d.id "
                                             "WHERE d.name IS s.name AND typeof(d.name) = typeof(s.name)")).toInt(),
              300);

    // The records 1..150 are taken again after the records 151..300 are
    // cleared; the repeated key stands at record `failing`.
    for (const int failing : {1, 63, 64, 65, 130, 150}) {
        // dst is emptied and one row with id = failing is put in first, so running records 1..150
        // in order fails on record `failing`.
        SCOPED_TRACE(failing);
        conn.execute(QStringLiteral("DELETE FROM dst"));
        conn.execute(QStringLiteral("INSERT INTO dst VALUES (?, 'taken', 0)"), {failing});
        Recordset some = conn.query(QStringLiteral("SELECT id, name, score FROM src WHERE id <= 150 ORDER BY id"));
        try {
            conn.executeRows(insert, some);
            FAIL() << "the repeated key should have failed";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive)) << e.message().toStdString();
        }
        // No transaction surrounds the run, so records before the failing one stay written:
        // failing - 1 new rows plus the preloaded row. For failing = 63, ids 1..62 are inserted
        // and 63 is the preloaded one: count 63, maximum 63.
        EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM dst")).toInt(), failing);
        EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT MAX(id) FROM dst")).toInt(), failing);
    }
}

TEST_P(BothBackends, PersistedRecordsetRoundTrips)
{
    Recordset rs = conn.query(QStringLiteral("SELECT * FROM people ORDER BY id"));
    const QString path = fx.dir.filePath(QStringLiteral("A01"));
    // saveToFile writes the persisted XML form; strictXml checks that form apart from the loader.
    rs.saveToFile(path);
    EXPECT_TRUE(strictXml(saveRecordsetXml(rs)));
    // The loaded recordset has no connection behind it; field names, types, sizes and every value
    // must equal the source's.
    Recordset back = Recordset::loadFromFile(path);
    EXPECT_TRUE(back.isStandalone());
    ASSERT_EQ(back.recordCount(), 6);
    ASSERT_EQ(back.fieldCount(), rs.fieldCount());
    for (int c = 0; c < rs.fieldCount(); ++c) {
        EXPECT_EQ(back.fieldDef(c).name, rs.fieldDef(c).name);
        EXPECT_EQ(back.fieldDef(c).type, rs.fieldDef(c).type);
        EXPECT_EQ(back.fieldDef(c).size, rs.fieldDef(c).size);
    }
    for (rs.first(), back.first(); !rs.eof(); rs.next(), back.next())
        for (int c = 0; c < rs.fieldCount(); ++c)
            EXPECT_EQ(back.value(c), rs.value(c)) << rs.recNo() << "/" << c;

    // A value stored against its column's type (SQLite keeps it) still
    // saves into a file that loads.  (The ODBC driver cannot hand such
    // values out at all.)
    if (GetParam() == Path::Direct) {
        // Text stored in the datetime and float columns of id 3 must be written into the file and
        // loaded back as the same text.
        conn.execute(QStringLiteral("UPDATE people SET born = 'not a date', score = 'n/a' WHERE id = 3"));
        rs.requery();
        rs.saveToFile(path);
        EXPECT_TRUE(strictXml(saveRecordsetXml(rs)));
        Recordset odd = Recordset::loadFromFile(path);
        ASSERT_TRUE(odd.locate("id", 3));
        EXPECT_EQ(odd.value("born").toString(), QStringLiteral("not a date"));
        EXPECT_EQ(odd.value("score").toString(), QStringLiteral("n/a"));
    }
    // A loaded recordset filters and sorts like a queried one: grp 2 is ids 2 and 4, shown in
    // descending order.
    back.setFilter(QStringLiteral("grp = 2"));
    back.setFiltered(true);
    back.setSort(QStringLiteral("id DESC"));
    EXPECT_EQ(ids(back), (QList<int>{4, 2}));
}

TEST_P(BothBackends, SeveralStatementsGiveSeveralRecordsets)
{
    if (GetParam() == Path::Odbc) {
        // The SQLite ODBC driver takes one statement at a time.
        EXPECT_THROW(conn.query(QStringLiteral("SELECT 1; SELECT 2")), Error);
        return;
    }
    // Two statements in one text give a chain of recordsets; the literal 1 is typed Integer from
    // its value.
    Recordset first = conn.query(QStringLiteral("SELECT 1 AS a; SELECT 2 AS b, 'x' AS c"));
    EXPECT_EQ(first.value("a").toInt(), 1);
    EXPECT_EQ(first.fieldDef(0).type, DataType::Integer);
    ASSERT_TRUE(first.hasNextRecordset());
    Recordset second = first.nextRecordset();
    EXPECT_EQ(second.value("c").toString(), QStringLiteral("x"));
    // The next recordset is handed out once: asking the first one again returns a recordset that
    // is not open.
    EXPECT_FALSE(first.nextRecordset().isOpen());
}

// A read-only copy reads what the connection reads and changes nothing,
// whatever a text holds; the connection itself keeps its settings.
TEST_P(BothBackends, ReadOnlyCopyChangesNothing)
{
    const QString other = fx.dir.filePath(QStringLiteral("other.mdf"));
    Connection::createDatabase(other);
    const QString vacuumed = fx.dir.filePath(QStringLiteral("copy.mdf"));
    const bool direct = GetParam() == Path::Direct;
    // journal_mode and synchronous are read before the copy opens, so the checks afterwards show
    // the copy left the connection's settings as they were.
    const QVariant journal = conn.queryValue(QStringLiteral("PRAGMA journal_mode"));
    const QVariant synchronous = conn.queryValue(QStringLiteral("PRAGMA synchronous"));
    {
        // An empty StatementGuard: the copy answers the same reads as conn.
        ReadOnlyConnection copy = conn.openReadOnlyCopy({});
        EXPECT_EQ(copy.query(QStringLiteral("SELECT name FROM people WHERE grp = 1 ORDER BY id")).recordCount(), 2);
        // Through the SQLite ODBC driver one statement at a time, and the
        // rollback of the copy's transaction is what undoes a write: nothing
        // may end that transaction.
        const QStringList refusedOdbc = {
            QStringLiteral("COMMIT"),
            QStringLiteral("SELECT 1 AS x WHERE 0; ROLLBACK"),
        };
        // Each text either writes or changes a setting, several by first turning query_only off or
        // by hiding the write behind a statement that only reads; every one must stop with
        // Stop::WouldWrite.
        const QStringList refusedDirect = {
            QStringLiteral("PRAGMA query_only = 0; DELETE FROM people"),
            QStringLiteral("SELECT 1; PRAGMA query_only = 0; UPDATE people SET name = 'x'"),
            QStringLiteral("pragma query_only=off; drop table people"),
            QStringLiteral("DELETE FROM people"),
            QStringLiteral("SELECT 1; INSERT INTO people (id) VALUES (9)"),
            QStringLiteral("CREATE TEMP TABLE t (x)"),
            QStringLiteral("ATTACH DATABASE '%1' AS o").arg(other),
            QStringLiteral("VACUUM INTO '%1'").arg(vacuumed),
            QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = 0; SELECT 1"),
            QStringLiteral("PRAGMA cache_size = -10000000; SELECT 1"),
        };
        // The direct and ODBC lists differ because the ODBC driver takes one statement at a time.
        for (const QString &sql : direct ? refusedDirect : refusedOdbc) {
            try {
                copy.query(sql);
                ADD_FAILURE() << "ran: " << sql.toStdString();
            } catch (const Error &e) {
                EXPECT_EQ(e.stop(), Error::Stop::WouldWrite) << sql.toStdString() << ": " << e.message().toStdString();
            }
        }
        // Through ODBC a plain DELETE must fail too; only the kind of error is left unchecked.
        if (!direct)
            EXPECT_THROW(copy.query(QStringLiteral("DELETE FROM people")), Error);
        EXPECT_EQ(copy.query(QStringLiteral("SELECT * FROM pragma_table_info('people')")).recordCount(), 5);
    }
    // All six rows remain and none was renamed to 'x'; the VACUUM INTO target was never created.
    EXPECT_EQ(conn.queryValue(QStringLiteral("SELECT COUNT(*) FROM people WHERE name IS NOT 'x'")).toInt(), 6);
    EXPECT_FALSE(QFileInfo::exists(vacuumed));
    EXPECT_EQ(conn.queryValue(QStringLiteral("PRAGMA journal_mode")), journal);
    EXPECT_EQ(conn.queryValue(QStringLiteral("PRAGMA synchronous")), synchronous);
    // query_only reads 0 on conn and the final DELETE succeeds, so the copy did not leave conn
    // read-only.
    EXPECT_EQ(conn.queryValue(QStringLiteral("PRAGMA query_only")).toInt(), 0);
    conn.execute(QStringLiteral("DELETE FROM people WHERE id = 6"));
}

// A guarded copy offers nothing that its statements, run apart from the
// caller, could not honour: no commit of its own, no transaction, no rows
// handed over in place, no functions or collations of the caller's.
template <typename T>
concept OffersMoreThanQueries = requires(T &c) { c.commitTrans(); } || requires(T &c) { c.beginTrans(); }
    || requires(T &c) { c.execute(QString()); } || requires(T &c) { c.readRows(QString(), Params(), nullptr); }
    || requires(T &c) { c.readRowsAggregated(QString(), QString(), Params(), nullptr); }
    || requires(T &c) { c.registerFunction(QString(), 0, nullptr); }
    || requires(T &c) { c.registerCollation(QString(), nullptr); } || requires(T &c) { c.attach(QString(), QString()); };
// Checked at compile time: Connection has at least one of the listed members and
// ReadOnlyConnection has none, so calling such a member on a copy does not compile.
static_assert(OffersMoreThanQueries<Connection>);
static_assert(!OffersMoreThanQueries<ReadOnlyConnection>);

// The name generator makes the two instances read as SQLite and Odbc in test names.
INSTANTIATE_TEST_SUITE_P(Backends, BothBackends, ::testing::Values(Path::Direct, Path::Odbc),
                         [](const auto &info) { return info.param == Path::Direct ? "SQLite" : "Odbc"; });

// ---- SQLite-only and backend-independent behaviour --------------------------

// Numbers that do not fit an integer column are refused, never converted
// (out of range the conversion would be undefined).
TEST(TypeMap, OutOfRangeNumbersAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each value is refused rather than cut down: 1e300 and NaN do not fit an int, "-3e9" is out
    // of SmallInt range, "2.5" is not whole, and infinity and 1e19 exceed the 64-bit range, whose
    // maximum is about 9.22e18.
    const struct { QVariant value; DataType type; } refused[] = {
        {1e300, DataType::Integer}, {QStringLiteral("1e300"), DataType::Integer},
        {QStringLiteral("-3e9"), DataType::SmallInt}, {std::nan(""), DataType::Integer},
        {QStringLiteral("2.5"), DataType::Integer}, {inf, DataType::LargeInt}, {1e19, DataType::LargeInt},
    };
    for (const auto &c : refused) {
        bool ok = true;
        // A refusal gives an invalid QVariant and clears ok.
        EXPECT_FALSE(detail::convertToType(c.value, c.type, &ok).isValid()) << c.value.toString().toStdString();
        EXPECT_FALSE(ok) << c.value.toString().toStdString();
    }
    bool ok = false;
    // The accepted edges: 2147483647 is the 32-bit maximum, "-2e9" in exponent form is a whole
    // number in range, -2147483648.0 is exactly the minimum, and 9e18 lies under the 64-bit
    // maximum; ok reads true after the last call.
    EXPECT_EQ(detail::convertToType(QStringLiteral("2147483647"), DataType::Integer, &ok), QVariant(2147483647));
    EXPECT_EQ(detail::convertToType(QStringLiteral("-2e9"), DataType::Integer, &ok), QVariant(-2000000000));
    EXPECT_EQ(detail::convertToType(-2147483648.0, DataType::Integer, &ok), QVariant(int(-2147483647 - 1)));
    EXPECT_EQ(detail::convertToType(9e18, DataType::LargeInt, &ok), QVariant(qlonglong(9000000000000000000)));
    EXPECT_TRUE(ok);
}

TEST(Connection, MissingFileIsNotCreated)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("absent.mdf"));
    // Opening a path that does not exist raises an error naming the path, and must not create the
    // file as SQLite would by default.
    try {
        Connection c(Connection::jetConnectionString(file));
        FAIL();
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(file)) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(file));

    // A file that is not a database (or carries a header marker) fails clearly.
    const QString junk = dir.filePath(QStringLiteral("junk.mdf"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A marker followed by 4096 filler bytes is not a SQLite file, so opening it raises.
    f.write(QByteArray("QORHEADERHEADER").append(QByteArray(4096, 'x')));
    f.close();
    EXPECT_THROW(Connection c(Connection::jetConnectionString(junk)), Error);
}

TEST(Connection, ConnectionStringsAndProviders)
{
    // An unknown provider and a string without any provider both raise.
    EXPECT_THROW(Connection(QStringLiteral("Provider=Foo.Bar.1;Data Source=x")), Error);
    EXPECT_THROW(Connection(QStringLiteral("Data Source=x")), Error);
    try {
        // The message names the provider but not the password given in the same string.
        Connection c(QStringLiteral("Provider=Foo.Bar.1;Password=secret"));
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("Foo.Bar.1")));
        EXPECT_FALSE(e.message().contains(QLatin1String("secret")));
    }
    // Quoted values may hold semicolons; Jet keys are accepted and ignored.
    QTemporaryDir dir;
    // The file name holds a semicolon, so the Data Source value below must be quoted; the quoted
    // password likewise holds one.
    const QString file = dir.filePath(QStringLiteral("a;b.mdf"));
    Connection::createDatabase(file);
    // createDatabase refuses a file that already exists.
    EXPECT_THROW(Connection::createDatabase(file), Error);
    Connection c(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";User ID=Admin;Data Source=\"%1\";"
                                "Mode=Share Deny None;Jet OLEDB:Database Password='x;y'").arg(file));
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.provider(), QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    EXPECT_EQ(c.dialect(), Dialect::SQLite);
    EXPECT_EQ(dialectOfProvider(QStringLiteral("sqloledb.1")), Dialect::SqlServer);
    EXPECT_EQ(dialectOfProvider(QStringLiteral("OraOLEDB.Oracle.1")), Dialect::Oracle);
    EXPECT_EQ(dialectOfProvider(QStringLiteral("MSDASQL.1")), Dialect::Other);
    EXPECT_EQ(dialectOfProvider(QStringLiteral("Foo.Bar.1")), Dialect::None);
    // commandTimeout reads 6000 when the string sets none, and the journal mode is delete.
    EXPECT_EQ(c.commandTimeout(), 6000);
    EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
}

// The table list is kept between calls; it follows tables made or dropped by
// this connection, by another one, and undone by a rollback.
TEST(Connection, TableListFollowsEveryChange)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.mdf"));
    Connection::createDatabase(file);
    // Two connections on one file, so changes made through b must show in a's kept list.
    Connection a(Connection::jetConnectionString(file));
    Connection b(Connection::jetConnectionString(file));
    EXPECT_FALSE(a.tableExists(QStringLiteral("t1")));
    a.execute(QStringLiteral("create table t1 (x int)"));
    EXPECT_TRUE(a.tableExists(QStringLiteral("T1")));
    b.execute(QStringLiteral("create table t2 (x int)"));
    EXPECT_TRUE(a.tableExists(QStringLiteral("t2")));
    {
        Transaction outer(a);
        {
            // The inner guard is destroyed without commit, rolling back the CREATE of t3.
            Transaction inner(a);
            a.execute(QStringLiteral("create table t3 (x int)"));
            EXPECT_TRUE(a.tableExists(QStringLiteral("t3")));
        }
        // Back at the same schema version, with another table.
        a.execute(QStringLiteral("create table t4 (x int)"));
        // Creating t4 after t3 was rolled back brings the schema version back to the number it had
        // with t3, so the list must notice that the tables differ, not only that the number
        // changed.
        EXPECT_FALSE(a.tableExists(QStringLiteral("t3")));
        EXPECT_TRUE(a.tableExists(QStringLiteral("t4")));
    }
    // The outer guard is never committed either, so t4 disappears when it is destroyed.
    EXPECT_FALSE(a.tableExists(QStringLiteral("t4")));
    // A drop made by b leaves only t1 in a's list.
    b.execute(QStringLiteral("drop table t2"));
    EXPECT_EQ(a.tables(), QStringList{QStringLiteral("t1")});
}

// Statements that may change the schema are told apart in any letter case;
// the words inside names, strings and comments do not count.
TEST(SqlText, SchemaChangesInAnyCase)
{
    // CREATE, DROP and ALTER count in any case and after a ';'; created_at, words inside quotes, a
    // -- comment and a keyword inside a string do not.
    const std::pair<const char *, bool> cases[] = {
        {"CREATE TABLE t (x int)", true},
        {"cReAtE index i on t(x)", true},
        {"  Drop  view v", true},
        {"ALTER TABLE t RENAME TO u", true},
        {"insert into t values (1); DROP TABLE u", true},
        {"insert into created_at values (1)", false},
        {"select 'drop table t' from dropped -- create", false},
        {"update t set x = 1 where y = '创建表 CREATE'", false},
        {"SELECT * FROM T001", false},
    };
    for (const auto &[sql, changes] : cases)
        EXPECT_EQ(detail::changesSchema(QString::fromUtf8(sql)), changes) << sql;
}

// Only a single query passes the screen of a guarded ODBC connection: the
// server would run anything else inside, or out of, the transaction that
// is never committed.
TEST(SqlText, OnlyASingleQueryPassesTheOdbcScreen)
{
    // A trailing ';' and comments are allowed, and so are CTEs, bracketed and quoted names and a
    // table hint. Procedure calls, blocks, SELECT INTO, FOR UPDATE, writes after a WITH,
    // transaction statements, a second statement with or without ';', a parenthesised query and
    // empty text all fail.
    const std::pair<const char *, bool> cases[] = {
        {"SELECT * FROM A01", true},
        {"  select objid, ';' from A01 where objjc = 'x;y' -- a; comment\n ;", true},
        {"SELECT 1 /* COMMIT; DELETE */ FROM A01", true},
        {"with recursive n(x) as (select 1 union all select x + 1 from n where x < 9) select x from n", true},
        {"WITH a AS (SELECT 1 AS x), [b c] AS NOT MATERIALIZED (SELECT 2) SELECT * FROM a, [b c]", true},
        {"SELECT [update], \"delete\" FROM t WITH (NOLOCK) ORDER BY 1", true},
        {"SELECT CASE WHEN x > 0 THEN 'a' ELSE 'b' END FROM t", true},
        {"sp_executesql N'COMMIT TRAN; DELETE FROM A01'", false},
        {"EXEC sp_executesql N'DELETE FROM A01'", false},
        {"execute Pr_userRecurDelete 1, 'x'", false},
        {"{call Pr_userRecurDelete(1)}", false},
        {"BEGIN DELETE FROM A01; END;", false},
        {"declare n int; begin select 1 into n from dual; end;", false},
        {"CREATE TABLE t AS SELECT * FROM A01", false},
        {"COMMIT", false},
        {"ROLLBACK TRANSACTION", false},
        {"SAVE TRANSACTION s", false},
        {"SELECT 1; DELETE FROM A01", false},
        {"SELECT 1 DELETE FROM A01", false},
        {"SELECT 1 COMMIT", false},
        {"SELECT * INTO copy FROM A01", false},
        {"SELECT * FROM A01 FOR UPDATE", false},
        {"WITH a AS (SELECT 1) DELETE FROM A01", false},
        {"WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", false},
        {"WITH a AS SELECT 1", false},
        {"SELECT * FROM OPENQUERY(remote, 'SELECT 1')", false},
        {"SELECT [a]]'] FROM A01; DELETE FROM A01 --']", false},
        {"(SELECT 1)", false},
        {"", false},
        {";", false},
    };
    // In "[a]]']" the ]] inside brackets is an escaped bracket, so the identifier is a]' and the
    // ';' after it really separates a DELETE, which is why that text fails.
    for (const auto &[sql, passes] : cases)
        EXPECT_EQ(detail::isSingleQuery(QString::fromUtf8(sql), detail::QueryDialect::SqlServer), passes) << sql;
}

// The screen reads a text as the server of its dialect does.  Each text
// passes in the dialects named by its letters (S SQL Server, O Oracle,
// M MySQL, P PostgreSQL, L SQLite) and is refused in the others: a text
// whose comments, strings or numbers would hide a statement from the screen
// is refused where the server would run that statement.
TEST(SqlText, TheOdbcScreenReadsTheTextAsItsServerDoes)
{
    using detail::QueryDialect;
    // The letters used in the case table, one per dialect.
    const std::pair<char, QueryDialect> dialects[] = {{'S', QueryDialect::SqlServer}, {'O', QueryDialect::Oracle},
                                                      {'M', QueryDialect::MySql}, {'P', QueryDialect::PostgreSql},
                                                      {'L', QueryDialect::SQLite}};
    const std::pair<const char *, const char *> cases[] = {
        // nested comments: SQL Server and PostgreSQL run what follows
        {"SELECT 1 /* /* */ ' */ DELETE FROM T001 --'", "OML"},
        {"SELECT 1 /* /* */ ' */ EXEC xp_cmdshell 'dir' --'", "OML"},
        {"SELECT 1 /* a /* b */ c */ FROM A01", "SOMPL"},
        // a keyword glued to a number
        {"SELECT 1DELETE FROM T001", ""},
        {"SELECT 1.DELETE FROM T001", ""},
        {"SELECT 1e5DELETE FROM T001", ""},
        {"SELECT 0x1DWAITFOR DELAY '00:09:00'", ""},
        // statements of SQL Server without a separator
        {"SELECT * FROM T001 WITH (TABLOCKX, HOLDLOCK) WAITFOR DELAY '00:09:00'", "OMPL"},
        {"SELECT 1 IF 1 = 1 SELECT 2", ""},
        {"SELECT 1 WHILE 1 = 1 PRINT 'x'", "OMPL"},
        {"SELECT 1 CHECKPOINT", "OML"},
        {"SELECT 1 DISABLE TRIGGER ALL ON T001", "OMPL"},
        {"SELECT 1 THROW 50000, 'x', 1", "OMPL"},
        {"SELECT 1 RAISERROR ('x', 16, 1) WITH LOG", "OMPL"},
        {"SELECT 1 OPEN c", "OMPL"},
        {"SELECT 1 FETCH NEXT FROM c", "OML"},
        {"SELECT 1 CLOSE c", "OML"},
        {"SELECT 1 DEALLOCATE c", "OL"},
        {"SELECT 1 DUMP TRANSACTION qor WITH NO_LOG", "OMPL"},
        {"SELECT 1 REVERT", "OMPL"},
        {"SELECT 1 SHUTDOWN WITH NOWAIT", ""},
        {"SELECT 1 SELECT 2", ""},
        {"SELECT 1 DECLARE @x int", ""},
        {"SELECT 1 GRANT ALL TO public", ""},
        // "--" ended by a carriage return in PostgreSQL; a lone one is not
        // read with certainty for SQL Server and Oracle
        {"SELECT 1 -- x\rDELETE FROM T001", "ML"},
        {"SELECT 1 -- x\r\nFROM A01", "SOMPL"},
        // MySQL: "--" before a letter is no comment, "#" is one
        {"SELECT 1 --'\nDELETE FROM T001 -- '", "M"},
        {"SELECT 1 # '\nDELETE FROM T001 -- '", "SOPL"},
        // backslashes: MySQL strings, PostgreSQL E'' strings
        {"SELECT '\\''; DELETE FROM T001 -- '", "SOL"},
        {"SELECT 'a\\b' FROM A01", "SOL"},
        {"SELECT E'\\''; DELETE FROM T001 -- '", "SOL"},
        {"SELECT 1 /*!INTO OUTFILE '/tmp/x'*/", "SOPL"},
        {"SELECT 1 /*M!INTO OUTFILE '/tmp/x'*/", "SOPL"},
        // PostgreSQL dollar quotes, Oracle's alternative quotes
        {"SELECT $q$ ' $q$ DELETE FROM T001 --'", "SOML"},
        {"SELECT q'! ' !' DELETE FROM T001 --'", "SMPL"},
        // sequences advanced, rows written
        {"SELECT NEXT VALUE FOR s", ""},
        {"SELECT s.NEXTVAL FROM dual", ""},
        {"SELECT s.\"NEXTVAL\" FROM dual", ""},
        {"SELECT nextval('s')", ""},
        {"SELECT setval('s', 1)", ""},
        {"SELECT * INTO T002 FROM T001", ""},
        {"WITH d AS (DELETE FROM T001 RETURNING *) SELECT * FROM d", ""},
        {"SELECT * FROM A01 FOR UPDATE", ""},
        // what cannot be read with certainty
        {"SELECT 'open FROM A01", ""},
        {"SELECT 1 /* open", ""},
        {"SELECT [open FROM A01", "P"},
        {"SELECT \"open FROM A01", ""},
        {"SELECT 1\x01 FROM A01", ""},
        {"SELECT 1\u00a0FROM A01", ""},
        {"SELECT {fn user()}", ""},
        {"SELECT \\N", ""},
        // ordinary selects
        {"SELECT * FROM A01", "SOMPL"},
        {"  select objid, ';' from A01 where objjc = 'x;y' -- a; comment\n ;", "SOMPL"},
        {"SELECT 1 /* COMMIT; DELETE */ FROM A01", "SOMPL"},
        {"SELECT a FROM A01 WHERE b IN (SELECT b FROM A02 WHERE c = 'it''s') AND EXISTS (SELECT 1)", "SOMPL"},
        {"SELECT a FROM A01 UNION ALL SELECT a FROM A02 UNION (SELECT 3) EXCEPT SELECT 4", "SOMPL"},
        {"WITH t AS (SELECT 1 AS x), u AS (SELECT x FROM t) SELECT * FROM u;", "SOMPL"},
        {"SELECT * FROM (WITH t AS (SELECT 1 AS x) SELECT x FROM t) v", "SOMPL"},
        {"SELECT CASE WHEN x > 0 THEN 'a' ELSE 'b' END AS c, CASE x WHEN 1 THEN 2 END FROM t", "SOMPL"},
        {"SELECT \"delete\", \"select\" FROM t", "SOMPL"},
        {"SELECT [delete] FROM t", "SL"},
        {"SELECT [a]]b] FROM t", "SP"},
        {"SELECT `delete` FROM t", "ML"},
        {"SELECT 1.5, .5e-3, 2E10, 7 FROM t", "SOMPL"},
        {"SELECT 年龄 FROM 人员 WHERE 姓名 = '张三'", "SOMPL"},
        {"SELECT replace(a, 'b', 'c') FROM t", "SOMPL"},
        {"SELECT x FROM t ORDER BY x OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY", "SOMPL"},
        {"SELECT x FROM t FETCH FIRST 5 ROWS ONLY", "SOMPL"},
        {"SELECT a FROM t1 MINUS SELECT a FROM t2", "O"},
        {"SELECT IF(a > 1, 'x', 'y'), INSERT(a, 1, 2, 'c') FROM t USE INDEX (i)", "M"},
        {"SELECT $$it's$$, E'a\\'b', x::int FROM t WHERE y = $1", "P"},
        {"SELECT q'[it's]' FROM dual", "O"},
        {"SELECT N'中文', 0x1F, @@SPID FROM t WITH (NOLOCK)", "SMPL"},
        {"", ""},
        {";", ""},
    };
    // Each text is checked against all five dialects.
    for (const auto &[sql, passesIn] : cases)
        for (const auto &[letter, dialect] : dialects)
            EXPECT_EQ(detail::isSingleQuery(QString::fromUtf8(sql), dialect), std::strchr(passesIn, letter) != nullptr)
                << letter << ": " << sql;
    // A server of no known dialect takes no text.
    EXPECT_FALSE(detail::isSingleQuery(QStringLiteral("SELECT * FROM A01"), QueryDialect::Unknown));
    // queryDialectOf maps the DBMS name reported by the driver onto a dialect; two names map to
    // MySql, and an unlisted or empty name gives Unknown, under which every text fails.
    const std::pair<const char *, QueryDialect> names[] = {
        {"Microsoft SQL Server", QueryDialect::SqlServer}, {"Oracle", QueryDialect::Oracle},
        {"MySQL", QueryDialect::MySql}, {"MariaDB", QueryDialect::MySql},
        {"PostgreSQL", QueryDialect::PostgreSql}, {"SQLite", QueryDialect::SQLite},
        {"Informix", QueryDialect::Unknown}, {"", QueryDialect::Unknown}};
    for (const auto &[name, dialect] : names)
        EXPECT_EQ(detail::queryDialectOf(QString::fromUtf8(name)), dialect) << name;
}

// A guarded connection through ODBC refuses everything but one query before
// the driver sees it, and the data stay as they were.
TEST(Connection, OdbcCopyRunsOnlyOneQuery)
{
    Fixture f;
    // The connection itself is not screened and sets up the data; only the copy is.
    Connection c(connectionStringFor(Path::Odbc, f.file));
    c.execute(QStringLiteral("CREATE TABLE A01 (objid integer, objjc varchar(50))"));
    c.execute(QStringLiteral("INSERT INTO A01 VALUES (1, 'a'), (2, 'b')"));
    ReadOnlyConnection copy = c.openReadOnlyCopy({});
    // Every text, SAVEPOINT and a plain DELETE included, stops with WouldWrite before the driver
    // sees it.
    for (const char *sql : {"CREATE TABLE t AS SELECT * FROM A01", "sp_executesql N'COMMIT TRAN; DELETE FROM A01'",
                            "BEGIN DELETE FROM A01; END;", "WITH a AS (SELECT 1) DELETE FROM A01",
                            "SAVEPOINT s", "DELETE FROM A01"}) {
        try {
            copy.query(QString::fromUtf8(sql));
            ADD_FAILURE() << "ran: " << sql;
        } catch (const Error &e) {
            EXPECT_EQ(e.stop(), Error::Stop::WouldWrite) << sql << ": " << e.message().toStdString();
        }
    }
    // A WITH followed by a SELECT and a trailing ';' is one query and passes.
    EXPECT_EQ(copy.queryValue(QStringLiteral("WITH n AS (SELECT count(*) AS k FROM A01) SELECT k FROM n;")).toInt(), 2);
    copy.close();
    // After the copy closes, the original has no table from the refused CREATE ... AS and still 2
    // rows.
    EXPECT_EQ(c.tables(), QStringList{QStringLiteral("A01")});
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM A01")).toInt(), 2);
}

// A query run again keeps its result's description only while the table is
// as it was: a change by this connection or by another one shows in the
// next result's fields and values.
TEST(Connection, QueryFieldsFollowEveryChangeOfTheTable)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.mdf"));
    Connection::createDatabase(file);
    Connection a(Connection::jetConnectionString(file));
    Connection b(Connection::jetConnectionString(file));
    a.execute(QStringLiteral("create table t (k int primary key, x varchar(10))"));
    a.execute(QStringLiteral("insert into t values (1, '2.5')"));
    const QString sql = QStringLiteral("select * from t where k=?");
    // Runs the same statement each time and renders each field as name:type:isKey:value, so a
    // stale field description shows up as a different string.
    auto describe = [&]() {
        Recordset rs = a.query(sql, {1});
        QStringList fields;
        for (int i = 0; i < rs.fieldCount(); ++i) {
            const FieldDef &f = rs.fieldDef(i);
            fields << QStringLiteral("%1:%2:%3:%4").arg(f.name).arg(int(f.type)).arg(f.isKey).arg(rs.value(i).toString());
        }
        return fields.join(QLatin1Char(' '));
    };
    const QString first = describe();
    // Unchanged table, unchanged description.
    EXPECT_EQ(describe(), first);
    b.execute(QStringLiteral("alter table t add column y float"));
    const QString added = describe();
    // A column added by the other connection must appear as y, typed Float and not a key; it is
    // checked only as far as its key flag.
    EXPECT_TRUE(added.startsWith(first + QStringLiteral(" y:%1:0:").arg(int(DataType::Float)))) << added.toStdString();
    b.execute(QStringLiteral("drop table t"));
    b.execute(QStringLiteral("create table t (k varchar(5), x float primary key)"));
    b.execute(QStringLiteral("insert into t values ('1', 2.5)"));
    // After b recreates t with other types and another key, k reads as String, not a key, value
    // '1', and x as a Float key with 2.5.
    EXPECT_EQ(describe(), QStringLiteral("k:%1:0:1 x:%2:1:2.5").arg(int(DataType::String)).arg(int(DataType::Float)));
    // A rename made by a itself must show as well.
    a.execute(QStringLiteral("alter table t rename column x to z"));
    EXPECT_EQ(describe(), QStringLiteral("k:%1:0:1 z:%2:1:2.5").arg(int(DataType::String)).arg(int(DataType::Float)));
}

// A COMMIT the database refuses (here a deferred foreign key) leaves the
// guard active, so that it rolls the work back; the connection is then
// outside any transaction and takes new ones.
TEST(Connection, RefusedCommitRollsBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    c.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    c.execute(QStringLiteral("create table p (id int primary key)"));
    // The deferred foreign key is checked only at COMMIT, so the insert of 7 succeeds and the
    // commit is what fails.
    c.execute(QStringLiteral("create table k (pid int references p(id) deferrable initially deferred)"));
    {
        Transaction t(c);
        c.execute(QStringLiteral("insert into k values (7)"));
        // After the refused commit the guard is still active at level 1; its destruction rolls
        // back, leaving k empty and the level at 0.
        EXPECT_THROW(t.commit(), Error);
        EXPECT_EQ(c.transactionLevel(), 1);
        EXPECT_TRUE(t.isActive());
    }
    EXPECT_EQ(c.transactionLevel(), 0);
    EXPECT_EQ(c.queryValue(QStringLiteral("select count(*) from k")).toInt(), 0);
    // A new guard starts a real transaction again; with the parent row present the commit
    // succeeds.
    Transaction again(c);
    c.execute(QStringLiteral("insert into p values (7)"));
    c.execute(QStringLiteral("insert into k values (7)"));
    again.commit();
    EXPECT_EQ(c.queryValue(QStringLiteral("select count(*) from k")).toInt(), 1);
}

// A transaction larger than the page cache writes pages into the file before
// it ends; the journal on disk must by then hold their old contents: the
// connection's own rollback and the rollback of the files a crash would
// leave behind both give the table back as it was.
TEST(Connection, JournalOnDiskUndoesAnInterruptedTransaction)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("j.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    c.execute(QStringLiteral("create table t (id integer primary key, v varchar(300))"));
    {
        Transaction t(c);
        int id = 0;
        // Fills each row with its id and 200 copies of a letter chosen by id % 26; the callback
        // stops after ids 0 to 2999, as the row count of 3000 checked below confirms.
        c.executeRows(QStringLiteral("insert into t values (?, ?)"), [&](QVariantList &values) {
            values << id << QString(200, QLatin1Char('a' + id % 26));
            return ++id <= 3000;
        });
        t.commit();
    }
    const QString sums = QStringLiteral("select count(*) || '/' || sum(id * unicode(v)) || '/' || sum(length(v)) from t");
    // A journal of some hundred kilobytes, written and committed whole.
    c.execute(QStringLiteral("update t set v = upper(v)"));
    // sums joins the row count, a sum weighting each row's first character by its id, and the
    // total length, so any change of content alters the text.
    const QString before = c.queryValue(sums).toString();
    // The expected text follows from the data: after upper() row id starts with code 65 + id % 26,
    // and 3000 rows of 200 characters make 600000.
    EXPECT_EQ(before, c.queryValue(QStringLiteral("select '3000/' || sum(id * (65 + id % 26)) || '/600000' from t"))
                          .toString());
    auto fileHash = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1)
                                           : QByteArray();
    };
    // Hash of the file as committed, to tell whether the next transaction writes pages into it
    // early.
    const QByteArray unchanged = fileHash();

    // A cache of 5 pages cannot hold the changed pages of 3000 rows, so the update must spill
    // pages into the file before the transaction ends.
    c.execute(QStringLiteral("PRAGMA cache_size=5"));
    c.beginTrans();
    c.execute(QStringLiteral("update t set v = lower(v) || 'x'"));
    ASSERT_NE(fileHash(), unchanged) << "no page reached the file before the end of the transaction";
    const QString crashed = dir.filePath(QStringLiteral("crashed.mdf"));
    // Copying the file and its journal while the transaction is open gives the pair of files a
    // crash at this point would leave.
    ASSERT_TRUE(QFile::copy(file, crashed));
    ASSERT_TRUE(QFile::copy(file + QStringLiteral("-journal"), crashed + QStringLiteral("-journal")));
    // Rolling back on the live connection must restore the old contents from the journal.
    c.rollbackTrans();
    EXPECT_EQ(c.queryValue(sums).toString(), before);

    // Opening the copied pair replays the journal found beside it, so the crashed copy reads as
    // before and passes integrity_check.
    Connection after(Connection::jetConnectionString(crashed));
    EXPECT_EQ(after.queryValue(sums).toString(), before);
    EXPECT_EQ(after.queryValue(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// A COMMIT refused by a full disk has been rolled back by SQLite: the
// connection then says it holds no transaction (as SQLite does), so the
// caller neither commits nor rolls back what no longer exists, and the next
// transaction is a transaction again, not a savepoint inside a dead one.
TEST(Connection, AFailedCommitLeavesTheStateSQLiteHas)
{
    QTemporaryDir dir;
    // A 4 MB file system; the test is skipped where one cannot be mounted.
    testsupport::SmallFileSystem fs(dir.filePath(QStringLiteral("small")), "4m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    const QString file = fs.path() + QStringLiteral("/commit.mdf");
    Connection::createDatabase(file);
    int refused = 0;
    // Free space steps from 4 to 32 kB, so at some step the commit, not the insert, finds the disk
    // full.
    for (int kb = 4; kb <= 32; kb += 4) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        // A new connection each round on the same file; the table is made once and emptied after
        // each round.
        Connection c(Connection::jetConnectionString(file));
        c.execute(QStringLiteral("create table if not exists t (v blob)"));
        ASSERT_TRUE(fs.leaveFree(qint64(kb) * 1024));
        c.beginTrans();
        try {
            // New pages stay in the cache until the commit writes them.
            c.execute(QStringLiteral("insert into t values (zeroblob(1000000))"));
        } catch (const Error &) {
            // The insert itself met the full disk; this round says nothing about commit and moves
            // on.
            fs.releaseSpace();
            continue;
        }
        try {
            // Enough space: the commit succeeds, the row is deleted and the next round leaves more
            // free space.
            c.commitTrans();
            fs.releaseSpace();
            c.execute(QStringLiteral("delete from t"));
            continue;
        } catch (const Error &e) {
            ++refused;
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("磁盘空间不足"))) << e.message().toStdString();
        }
        // The failed commit has ended the transaction: inTransaction() is false and the level is
        // 0, matching SQLite's own state.
        EXPECT_FALSE(c.inTransaction());
        EXPECT_EQ(c.transactionLevel(), 0);
        fs.releaseSpace();
        // beginTrans returns 1, a fresh transaction rather than level 2 inside one that no longer
        // exists, and the row inserted then commits.
        EXPECT_EQ(c.beginTrans(), 1);
        c.execute(QStringLiteral("insert into t values (1)"));
        c.commitTrans();
        EXPECT_EQ(c.queryValue(QStringLiteral("select count(*) from t")).toInt(), 1);
        c.execute(QStringLiteral("delete from t"));
    }
    // At least one step must have refused a commit, otherwise nothing was tested.
    EXPECT_GT(refused, 0) << "no commit met the full disk";
}

// A transaction (with a savepoint inside) meets a full disk at whatever step
// the space runs out: the error says 磁盘空间不足 and names the file, the
// connection is left without a transaction, a caller that goes on after
// the error commits nothing of it, and the same connection writes again
// once there is space.  The file stays whole throughout.
TEST(Connection, FullDiskEndsTheTransactionWithoutATrace)
{
    QTemporaryDir dir;
    testsupport::SmallFileSystem fs(dir.filePath(QStringLiteral("small")), "4m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] full disk: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    // The seed is built outside the small file system and copied in for each round, so every round
    // starts from the same file.
    const QString seed = dir.filePath(QStringLiteral("seed.mdf"));
    Connection::createDatabase(seed);
    {
        Connection c(Connection::jetConnectionString(seed));
        c.execute(QStringLiteral("create table t (id integer primary key, v varchar(300))"));
        Transaction t(c);
        int id = 0;
        c.executeRows(QStringLiteral("insert into t values (?, ?)"), [&](QVariantList &values) {
            values << id << QString(200, QLatin1Char('a' + id % 26));
            return ++id < 3000;
        });
        t.commit();
    }
    const QString rows = QStringLiteral("select group_concat(id || '=' || v, ',') from (select * from t order by id)");
    const QString file = fs.path() + QStringLiteral("/full.mdf");
    int failures = 0;
    // From 0 to 64 kB free in steps of 4, so the space runs out at different steps of the work.
    for (int kb = 0; kb <= 64; kb += 4) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(seed, file));
        ASSERT_TRUE(fs.leaveFree(qint64(kb) * 1024));
        Connection c(Connection::jetConnectionString(file));
        const QString before = c.queryValue(rows).toString();
        // What each part of the work gives, for the states the file may end in.
        const auto outerWork = [](Connection &db) { db.execute(QStringLiteral("update t set v = 'outer' where id < 20")); };
        const auto innerWork = [](Connection &db) {
            db.execute(QStringLiteral("update t set v = 'inner' where id between 100 and 140"));
            int id = 3000;
            db.executeRows(QStringLiteral("insert into t values (?, ?)"), [&](QVariantList &values) {
                values << id << QString(200, QLatin1Char('n'));
                return ++id < 3050;
            });
        };
        const auto goOn = [](Connection &db) { db.execute(QStringLiteral("update t set v = 'after' where id = 2000")); };

        QStringList errors;
        bool innerFailed = false;
        {
            // The outer guard wraps an inner one, which nests as a savepoint; an error from the
            // inner work is noted and rethrown to the outer catch.
            Transaction outer(c);
            try {
                outerWork(c);
                Transaction inner(c);
                try {
                    innerWork(c);
                    inner.commit();
                } catch (const Error &) {
                    innerFailed = true;
                    throw;
                }
            } catch (const Error &e) {
                errors << e.message();
            }
            // A caller that goes on after the error.
            try {
                // goOn and the outer commit run even after an error, as a caller that ignores it
                // would do; an error here is collected too.
                goOn(c);
                outer.commit();
            } catch (const Error &e) {
                errors << e.message();
            }
        }
        // Whatever failed, the connection ends outside any transaction and no journal file is left
        // beside the database.
        EXPECT_FALSE(c.inTransaction());
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-journal")));
        // Each collected error must start with the disk-full message and name the file.
        for (const QString &error : std::as_const(errors)) {
            EXPECT_TRUE(error.startsWith(QStringLiteral("磁盘空间不足"))) << error.toStdString();
            EXPECT_TRUE(error.contains(file)) << error.toStdString();
        }
        failures += errors.isEmpty() ? 0 : 1;

        // The states the file may be in: untouched, all of the work, or
        // (the engine having undone only the failed statement) all but the
        // inner part.
        QStringList states{before};
        {
            // The replay runs in a guard that is never committed, so the seed is unchanged for the
            // next round.
            Connection s(Connection::jetConnectionString(seed));
            Transaction t(s);   // rolled back: the seed stays as it is
            outerWork(s);
            goOn(s);
            const QString withoutInner = s.queryValue(rows).toString();
            innerWork(s);
            const QString all = s.queryValue(rows).toString();
            // No error means only the full result is acceptable; a single error from the inner
            // part also allows the result without the inner work; any other failure allows only
            // the untouched file.
            if (errors.isEmpty())
                states = {all};
            else if (innerFailed && errors.size() == 1)
                states << withoutInner;
        }
        const QString stored = c.queryValue(rows).toString();
        // The stored rows must equal one of those states, and a second connection must read the
        // same rows from a file that passes integrity_check.
        EXPECT_TRUE(states.contains(stored));
        {
            Connection other(Connection::jetConnectionString(file));
            EXPECT_EQ(other.queryValue(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
            EXPECT_EQ(other.queryValue(rows).toString(), stored);
        }

        // Space again: the same connection writes, and nothing more than
        // its new work reaches the file.
        fs.releaseSpace();
        {
            Transaction t(c);
            c.execute(QStringLiteral("update t set v = 'later' where id = 5"));
            t.commit();
        }
        Connection other(Connection::jetConnectionString(file));
        EXPECT_EQ(other.queryValue(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(other.queryValue(QStringLiteral("select count(*) from t where v = 'later'")).toInt(), 1);
        // Every row but id 5 must differ from 'later', so the update reached exactly one row.
        EXPECT_EQ(other.queryValue(QStringLiteral("select count(*) from t where v <> 'later' and id <> 5")).toInt(),
                  other.queryValue(QStringLiteral("select count(*) from t")).toInt() - 1);
    }
    EXPECT_GT(failures, 0) << "no transaction ran out of space";
}

TEST(Connection, CommandTimeoutInterruptsALongStatement)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("d.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    // The timeout is in seconds; the recursive CTE has no end, so only the timeout can stop it.
    c.setCommandTimeout(1);
    try {
        c.queryValue(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                                    "SELECT COUNT(*) FROM n"));
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Query timeout expired."));
    }
    // The connection stays usable after the interruption.
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT 1")).toInt(), 1);
}

// A guarded statement stops at its time or memory limit or when cancelled
// from another thread; the copy then runs the next statement.
TEST(Connection, GuardStopsRunawayStatements)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("d.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    const QString endless = QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) ");
    const QString growing = QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION SELECT x + 1 FROM n) ");
    // seconds and memory set the guard's limits; cancel asks for a thread that sets the shared
    // flag 200 ms after the query starts. qint64(4) << 20 is 4 MiB.
    const struct {
        int seconds;
        qint64 memory;
        bool cancel;
        QString sql;
        Error::Stop stop;
    } cases[] = {
        {1, 0, false, endless + QStringLiteral("SELECT COUNT(*) FROM n"), Error::Stop::TimeLimit},
        {0, qint64(4) << 20, false, endless + QStringLiteral("SELECT x, 'row ' || x FROM n"), Error::Stop::MemoryLimit},
        // The queue of a UNION is SQLite's own memory.
        {0, qint64(4) << 20, false, growing + QStringLiteral("SELECT COUNT(*) FROM n"), Error::Stop::MemoryLimit},
        {0, 0, true, endless + QStringLiteral("SELECT COUNT(*) FROM n"), Error::Stop::Cancelled},
    };
    // In the cancel case both limits are 0 and the stop must still be Cancelled, so a zero limit
    // does not stop a statement at once.
    for (const auto &t : cases) {
        StatementGuard guard;
        guard.seconds = t.seconds;
        guard.memoryBytes = t.memory;
        // The flag is shared by pointer between the guard, the copy made from it and the canceller
        // thread.
        guard.cancelled = std::make_shared<std::atomic_bool>(false);
        ReadOnlyConnection copy = c.openReadOnlyCopy(guard);
        std::thread canceller;
        if (t.cancel)
            canceller = std::thread([flag = guard.cancelled]() {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                flag->store(true);
            });
        try {
            copy.query(t.sql);
            ADD_FAILURE() << "finished: " << t.sql.toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.stop(), t.stop) << t.sql.toStdString() << ": " << e.message().toStdString();
        }
        if (canceller.joinable())
            canceller.join();
        // The flag is cleared before the follow-up query, which would otherwise stop as cancelled
        // too; the copy must then still answer.
        guard.cancelled->store(false);
        EXPECT_EQ(copy.queryValue(QStringLiteral("SELECT 1")).toInt(), 1);
    }
}

// Every connection on a file is opened hardened: fts3_tokenizer() neither
// takes nor gives a pointer, the file's structure is out of reach of SQL,
// and its schema is not trusted.
TEST(Connection, EveryConnectionIsHardened)
{
    Fixture f;
    Connection c(Connection::jetConnectionString(f.file));
    c.execute(QStringLiteral("CREATE TABLE t (x)"));
    // An fts3 table provides the tokenizer function and a shadow table to probe; its content table
    // is notes_fts_content.
    c.execute(QStringLiteral("CREATE VIRTUAL TABLE notes_fts USING fts3(body)"));
    c.execute(QStringLiteral("INSERT INTO notes_fts VALUES ('a b c')"));
    StatementGuard guard;
    guard.cancelled = std::make_shared<std::atomic_bool>(false);
    ReadOnlyConnection copy = c.openReadOnlyCopy(guard);
    const auto untrusted = [](auto &connection) {
        // fts3_tokenizer with a second, blob argument must be refused on both connections,
        // trusted_schema must read 0, and full-text MATCH must still work.
        EXPECT_THROW(connection.query(QStringLiteral("SELECT fts3_tokenizer('evil', x'4141414141414141')")), Error);
        EXPECT_EQ(connection.queryValue(QStringLiteral("PRAGMA trusted_schema")).toInt(), 0);
        EXPECT_EQ(connection.queryValue(QStringLiteral("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'b'"))
                      .toInt(), 1);
    };
    untrusted(c);
    untrusted(copy);
    // With one argument on conn the function runs and returns NULL, giving out no pointer; on the
    // guarded copy every call is refused.
    EXPECT_TRUE(c.queryValue(QStringLiteral("SELECT fts3_tokenizer('simple')")).isNull());
    EXPECT_THROW(copy.query(QStringLiteral("SELECT fts3_tokenizer('simple')")), Error);
    // writable_schema cannot be used to rewrite sqlite_master: the statement raises.
    EXPECT_THROW(c.execute(QStringLiteral("PRAGMA writable_schema = ON; "
                                          "UPDATE sqlite_master SET sql = 'CREATE TABLE t (y)' WHERE name = 't'")),
                 Error);
    c.execute(QStringLiteral("PRAGMA writable_schema = OFF"));
    // A direct write to the fts3 shadow table raises.
    EXPECT_THROW(c.execute(QStringLiteral("INSERT INTO notes_fts_content VALUES (9, 'x')")), Error);
    // Switching the journal off is not taken: journal_mode still reads delete.
    c.execute(QStringLiteral("PRAGMA journal_mode = OFF"));
    EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    // Table t keeps its column x and the file passes integrity_check after all the refused
    // attempts.
    EXPECT_EQ(c.columns(QStringLiteral("t")).front().name, QStringLiteral("x"));
    EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// One step can make a long value, and one row many: the guard bounds every
// value and looks at its limits within the row and after it, so such a
// statement ends at once, not after taking the machine.
TEST(Connection, GuardBoundsEveryStepAndRow)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("d.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    // 120 columns of 900,000 bytes each: every value is under the 1 MiB value limit (1,048,576
    // bytes), but one row holds about 108,000,000 bytes, over the 64 MiB memory limit
    // (67,108,864).
    QString wide = QStringLiteral("SELECT randomblob(900000)");
    for (int i = 1; i < 120; ++i)
        wide += QStringLiteral(", randomblob(900000)");
    // The first three exceed the value limit within one value: a printf of 900,000,000 characters,
    // a 300,000,000-byte blob and a literal of 2 << 20 = 2,097,152 characters. The last returns
    // 300 rows of 900,000 bytes, 270,000,000 in all, so memory is counted across rows too.
    const struct {
        qint64 memory;
        QString sql;
        Error::Stop stop;
    } cases[] = {
        {qint64(256) << 20, QStringLiteral("SELECT length(printf('%.*c', 900000000, 'x'))"), Error::Stop::LengthLimit},
        {qint64(256) << 20, QStringLiteral("SELECT randomblob(300000000), randomblob(300000000), randomblob(300000000)"),
         Error::Stop::LengthLimit},
        {qint64(256) << 20, QStringLiteral("SELECT '%1'").arg(QString(2 << 20, QLatin1Char('x'))), Error::Stop::LengthLimit},
        {qint64(64) << 20, wide, Error::Stop::MemoryLimit},
        {qint64(64) << 20,
         QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 300) "
                        "SELECT randomblob(900000) FROM n"),
         Error::Stop::MemoryLimit},
    };
    for (const auto &t : cases) {
        StatementGuard guard;
        guard.seconds = 60;
        guard.memoryBytes = t.memory;
        // valueBytes caps each single value at 1 << 20 bytes; seconds is 60, so the time limit
        // cannot be what stops these statements.
        guard.valueBytes = qint64(1) << 20;
        guard.cancelled = std::make_shared<std::atomic_bool>(false);
        ReadOnlyConnection copy = c.openReadOnlyCopy(guard);
        QElapsedTimer clock;
        clock.start();
        try {
            copy.query(t.sql);
            ADD_FAILURE() << "finished: " << t.sql.left(80).toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.stop(), t.stop) << t.sql.left(80).toStdString() << ": " << e.message().toStdString();
        }
        // Stopped by its own limit, long before the time limit could.
        EXPECT_LT(clock.elapsed(), guard.seconds * 1000 / 2) << t.sql.left(80).toStdString();
        // After each stop the copy must still run a statement making a 1000-byte value, under the
        // cap.
        EXPECT_EQ(copy.queryValue(QStringLiteral("SELECT length(randomblob(1000))")).toInt(), 1000);
    }
}

// printf(), instr(), replace() and trim() on a guarded connection give the
// engine's own result, and refuse at once a call that would take seconds
// or minutes: a format that asks for more than a value may hold, two long
// texts compared with each other at every place.
TEST(Connection, GuardedFunctionsAreTheEnginesWithinTheLimits)
{
    Fixture f;
    Connection c(Connection::jetConnectionString(f.file));
    StatementGuard guard;
    // A call run rather than refused would run into the time limit.
    guard.seconds = 20;
    // Values are capped at 1 MiB; each refused call below asks for more than that or works on
    // texts close to that size.
    guard.valueBytes = qint64(1) << 20;
    guard.cancelled = std::make_shared<std::atomic_bool>(false);
    ReadOnlyConnection copy = c.openReadOnlyCopy(guard);
    // These calls stay within the limits, including missing arguments, a lone '%', a NULL format
    // and unusual directives; each must give the same values on the guarded copy as on the plain
    // connection.
    const char *const same[] = {
        "SELECT printf('%05.2f|%-4s|%*d|%q|%,d|%.3c|%%|%lld', 3.14159, 'ab', 4, 7, 'it''s', 1234567, 'x', 9)",
        "SELECT format('%s and %s', 'a', NULL), printf(NULL), printf('%.*c', 1000, 'y') = printf('%1000s', '')",
        "SELECT printf('%d %s', 1), printf('%'), printf('%5', 1), printf('%T %.*c', 900000000, 'x')",
        "SELECT instr('abcabc', 'ca'), replace('a-b-c', '-', '+'), trim('xxhixx', 'x'), ltrim('  a'), "
        "rtrim('a..', '.'), instr(x'0102', x'02'), replace(NULL, 'a', 'b'), instr(printf('%.*c', 900000, 'a'), 'b')",
    };
    for (const char *sql : same) {
        // The same text runs on the plain connection and on the copy; every column must match,
        // NULLs included.
        const Recordset direct = c.query(QString::fromUtf8(sql));
        const Recordset guarded = copy.query(QString::fromUtf8(sql));
        ASSERT_EQ(guarded.fieldCount(), direct.fieldCount()) << sql;
        for (int i = 0; i < direct.fieldCount(); ++i)
            EXPECT_EQ(guarded.value(i), direct.value(i)) << sql << " column " << i;
    }
    QString many = QStringLiteral("SELECT printf('");
    // 2000 directives of 1000 characters each make 2,000,000 characters, past the 1 MiB cap
    // although each directive alone is small.
    for (int i = 0; i < 2000; ++i)
        many += QStringLiteral("%.1000c");
    many += QStringLiteral("', 'x')");
    // h is 1,000,000 'a' characters, under the 1,048,576-byte cap, and y is 80,000 'b' plus one
    // 'a'; trim, instr and replace on such pairs compare long texts at every position, so they
    // must stop with LengthLimit, well before the time limit, though each operand is under the
    // cap.
    const QString texts = QStringLiteral("WITH s AS (SELECT printf('%.*c', 1000000, 'a') AS h, "
                                         "printf('%.*c', 80000, 'b') || 'a' AS y) ");
    for (const QString &sql : {many, QStringLiteral("SELECT printf('%.*c', 2000000, 'x')"),
                               QStringLiteral("SELECT format('%-*d', -2000000, 1)"),
                               texts + QStringLiteral("SELECT length(trim(h, y)) FROM s"),
                               texts + QStringLiteral("SELECT instr(h, substr(h, 1, 500000) || 'b') FROM s"),
                               texts + QStringLiteral("SELECT length(replace(h, substr(h, 1, 500000) || 'b', '')) FROM s")}) {
        QElapsedTimer clock;
        clock.start();
        try {
            copy.query(sql);
            ADD_FAILURE() << "finished: " << sql.left(60).toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.stop(), Error::Stop::LengthLimit) << e.message().toStdString();
        }
        // Half of guard.seconds: 10,000 ms.
        EXPECT_LT(clock.elapsed(), guard.seconds * 1000 / 2) << sql.left(60).toStdString();
    }
}

// 取消 holds until the rows are handed back: a cancel that comes while a
// long reply is read, after the program has ended the statement, stops it
// as one that comes while the statement runs.
TEST(Connection, GuardedCancelHoldsUntilTheRowsAreHandedBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("d.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    // 100,000 rows of an integer and a 100-character text, long enough to read that a cancel can
    // land during the read.
    const QString rows = QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
                                        "SELECT x, printf('%.*c', 100, 'r') FROM n");
    // Cancelled at points spread over the time the whole read takes here,
    // most of them near its end, where the last rows are read.
    StatementGuard guard;
    // 600 seconds, so only the cancel can stop these runs.
    guard.seconds = 600;
    EXPECT_EQ(c.openReadOnlyCopy(guard).query(rows).recordCount(), 100000);   // the program started
    QElapsedTimer clock;
    clock.start();
    // The second, timed run gives wholeMs, the length of a full read; the delays are fractions of
    // it, e.g. 0.5 of an 800 ms read cancels at 400 ms.
    EXPECT_EQ(c.openReadOnlyCopy(guard).query(rows).recordCount(), 100000);
    const qint64 wholeMs = clock.elapsed();
    int cancelledBeforeReturn = 0;
    // A cancel that comes between the query's last look and the test
    // seeing it return cannot stop it; that window is short, so only a few
    // such late cancels may end in rows.
    int lateCancels = 0;
    for (const double part : {0.3, 0.5, 0.7, 0.8, 0.87, 0.92, 0.95, 0.97, 0.99}) {
        // A fresh flag each round, since the previous round left its flag set.
        guard.cancelled = std::make_shared<std::atomic_bool>(false);
        ReadOnlyConnection copy = c.openReadOnlyCopy(guard);
        std::atomic_bool returned{false};
        bool beforeReturn = false;
        const auto delay = std::chrono::milliseconds(qint64(part * double(wholeMs)));
        std::thread canceller([&]() {
            std::this_thread::sleep_for(delay);
            guard.cancelled->store(true);
            // beforeReturn records whether the flag was set before the main thread marked the
            // query as returned; it is read only after join().
            beforeReturn = !returned.load();
        });
        Error::Stop stop = Error::Stop::None;
        try {
            copy.query(rows);
        } catch (const Error &e) {
            stop = e.stop();
        }
        returned.store(true);
        canceller.join();
        // A cancel set before the return must end as Cancelled, unless it came after the query's
        // last look; such late cancels are counted, at most 2 may occur, and cancels before the
        // return must outnumber them.
        if (beforeReturn) {
            ++cancelledBeforeReturn;
            if (stop == Error::Stop::None)
                ++lateCancels;
            else
                EXPECT_EQ(stop, Error::Stop::Cancelled) << "cancelled after " << part * 100 << "% of the read";
        }
    }
    EXPECT_GT(cancelledBeforeReturn, lateCancels);
    EXPECT_LE(lateCancels, 2);
}

TEST(Connection, ServerProvidersTranslateToOdbcStrings)
{
    // Each provider string becomes an ODBC string of the matching form: a "host,port" Data Source
    // is split into Server and Port, User ID and Password become UID and PWD, and Persist Security
    // Info is dropped.
    const struct { const char *ado; const char *odbc; Dialect dialect; } cases[] = {
        {"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=qor;Data Source=db1,1433",
         "Driver=FreeTDS;Server=db1;Port=1433;Database=qor;UID=sa;PWD=pw;", Dialect::SqlServer},
        // A password holding ";" or "}" cannot add keys of its own.
        {"Provider=SQLOLEDB.1;Password=\"a;Driver=x}\";User ID=sa;Data Source=db1",
         "Driver=FreeTDS;Server=db1;UID=sa;PWD={a;Driver=x}}};", Dialect::SqlServer},
        {"Provider=MSDAORA.1;Password=pw;Persist Security Info=True;User ID=scott;Data Source=orcl",
         "Driver=Oracle;DBQ=orcl;UID=scott;PWD=pw;", Dialect::Oracle},
        {"Provider=MSDASQL.1;Driver=SQLite3;Database=/tmp/x.db;Persist Security Info=False",
         "Driver=SQLite3;Database=/tmp/x.db;", Dialect::Other},
        {"Provider=MSDASQL.1;Data Source=mydsn;User ID=u;Password=p", "DSN=mydsn;UID=u;PWD=p;", Dialect::Other},
    };
    // The password is wrapped in braces with each '}' doubled, so a;Driver=x} becomes
    // {a;Driver=x}}} and the ';' and "Driver=" stay inside the value.
    for (const auto &c : cases) {
        const auto target = detail::translateConnectionString(QString::fromUtf8(c.ado));
        EXPECT_EQ(target.kind, Backend::Odbc) << c.ado;
        EXPECT_EQ(target.odbc, QString::fromUtf8(c.odbc)) << c.ado;
        EXPECT_EQ(target.dialect, c.dialect) << c.ado;
    }
    // The driver name for one provider is process-wide state; the test sets it, checks the
    // resulting string and sets it back so later translations see the name they expect.
    Connection::setOracleDriver(QStringLiteral("Oracle 19 ODBC driver"));
    EXPECT_EQ(detail::translateConnectionString(QStringLiteral("Provider=ORAOLEDB.ORACLE.1;Data Source=orcl")).odbc,
              QStringLiteral("Driver=Oracle 19 ODBC driver;DBQ=orcl;"));
    Connection::setOracleDriver(QStringLiteral("Oracle"));
    // A file provider string becomes a SQLite target: Mode=Read makes it read-only, and a relative
    // Data Source raises.
    const auto jet = detail::translateConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/data.mdf;Mode=Read;Jet OLEDB:Database Password=x"));
    EXPECT_EQ(jet.kind, Backend::SQLite);
    EXPECT_EQ(jet.file, QStringLiteral("/d/data.mdf"));
    EXPECT_TRUE(jet.readOnly);
    EXPECT_THROW(detail::translateConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=data.mdf")), Error);
}

// One rule for names built into SQL text: [A-Za-z0-9_], a leading digit
// included (received files hold such names), always written quoted.
TEST(Connection, PlainIdentifiersAreQuotedWherever)
{
    // Only ASCII letters, digits and underscore, non-empty, count as plain, a leading digit
    // included; quoteIdentifier doubles an embedded quote.
    const std::pair<const char *, bool> cases[] = {{"T001", true}, {"2024_A01", true}, {"_x", true}, {"", false},
                                                   {"a b", false}, {"a\"b", false}, {"a.b", false}, {"表一", false}};
    for (const auto &[name, plain] : cases)
        EXPECT_EQ(isPlainIdentifier(QString::fromUtf8(name)), plain) << name;
    EXPECT_EQ(quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));

    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("data.mdf"));
    const QString b = dir.filePath(QStringLiteral("recv.mdf"));
    Connection::createDatabase(a);
    Connection::createDatabase(b);
    Connection c(Connection::jetConnectionString(a));
    // Names beginning with a digit work only quoted, so the table and column are built through
    // quoteIdentifier.
    c.execute(QStringLiteral("CREATE TABLE %1 (%2 integer)").arg(quoteIdentifier(QStringLiteral("2024T001")),
                                                              quoteIdentifier(QStringLiteral("1X"))));
    c.execute(QStringLiteral("INSERT INTO \"2024T001\" VALUES (7)"));
    // An alias with a leading digit is quoted too.
    c.attach(b, QStringLiteral("2u"));
    c.execute(QStringLiteral("CREATE TABLE \"2u\".A01 AS SELECT \"1X\" FROM \"2024T001\""));
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT \"1X\" FROM \"2u\".A01")).toInt(), 7);
    c.detach(QStringLiteral("2u"));
}

TEST(Connection, AttachFunctionsAndCollations)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("data.mdf"));
    const QString b = dir.filePath(QStringLiteral("unitdata.mdf"));
    Connection::createDatabase(a);
    Connection::createDatabase(b);
    {
        Connection cb(Connection::jetConnectionString(b));
        cb.execute(QStringLiteral("CREATE TABLE A01 (objid integer, objjc varchar(50))"));
    }
    Connection c(Connection::jetConnectionString(a));
    c.execute(QStringLiteral("CREATE TABLE A01 (objid integer, objjc varchar(50))"));
    // A missing file cannot be attached, and an alias carrying SQL text is refused.
    EXPECT_THROW(c.attach(dir.filePath(QStringLiteral("none.mdf")), QStringLiteral("u")), Error);
    EXPECT_THROW(c.attach(b, QStringLiteral("u; DROP TABLE A01")), Error);
    c.attach(b, QStringLiteral("u"));
    {
        // One guard covers both files; leaving it without commit rolls back the inserts in the
        // main and the attached database.
        Transaction t(c);
        c.execute(QStringLiteral("INSERT INTO A01 VALUES (1, 'x')"));
        c.execute(QStringLiteral("INSERT INTO u.A01 VALUES (1, 'x')"));
        // rolled back in both files
    }
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM u.A01")).toInt(), 0);
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM A01")).toInt(), 0);
    c.detach(QStringLiteral("u"));

    // A scalar function of three arguments, picking the second or the third by the first.
    c.registerFunction(QStringLiteral("IIF"), 3, [](const QVariantList &args) {
        return args[0].toLongLong() != 0 ? args[1] : args[2];
    });
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT IIF(1 > 2, 'a', 'b')")).toString(), QStringLiteral("b"));
    // Compares with the arguments swapped, so the order is reversed. QString::compare is case
    // sensitive: 'B' < 'a' < 'c' in code order, reversed c, a, B, i.e. ids 3, 1, 2.
    c.registerCollation(QStringLiteral("REVERSE"), [](const QString &x, const QString &y) { return QString::compare(y, x); });
    c.execute(QStringLiteral("INSERT INTO A01 VALUES (1, 'a'), (2, 'B'), (3, 'c')"));
    Recordset rs = c.query(QStringLiteral("SELECT objid FROM A01 ORDER BY objjc COLLATE REVERSE"));
    EXPECT_EQ(ids(rs, "objid"), (QList<int>{3, 1, 2}));
    // NOCASE finds only 'B' among the three rows.
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM A01 WHERE objjc = 'b' COLLATE NOCASE")).toInt(), 1);
}

TEST(Connection, RowsAreReadInPlaceOneAtATime)
{
    Fixture f;
    Connection c(Connection::jetConnectionString(f.file));
    c.execute(QStringLiteral("CREATE TABLE t (k integer, v)"));
    c.execute(QStringLiteral("INSERT INTO t VALUES (1, 7), (2, 2.5), (3, NULL), (4, 'x'), (5, x'00')"));
    const QString sql = QStringLiteral("SELECT k, v FROM t WHERE k >= ? ORDER BY k");
    QStringList seen;
    // readRows calls the receiver once per row with a view of that row; the receiver returns true
    // to go on or false to stop, and the result counts the rows handed over.
    const qint64 count = c.readRows(sql, {1}, [&](const RowView &row) {
        EXPECT_EQ(row.columnCount(), 2);
        // number() gives a column's kind with its integer or real value; numbers() fills several
        // columns at once and must agree with it.
        const RowView::Number v = row.number(1);
        RowView::Number both[2];
        row.numbers(0, 2, both);
        EXPECT_TRUE(both[1].kind == v.kind && both[1].integer == v.integer && both[1].real == v.real);
        switch (v.kind) {
        case RowView::Kind::Integer: seen << QStringLiteral("int %1").arg(v.integer); break;
        case RowView::Kind::Real: seen << QStringLiteral("real %1").arg(v.real); break;
        case RowView::Kind::Null: seen << QStringLiteral("null"); break;
        case RowView::Kind::Text: seen << QStringLiteral("text"); break;
        case RowView::Kind::Blob: seen << QStringLiteral("blob"); break;
        }
        // The same statement and others may run while rows are handed over.
        EXPECT_EQ(c.query(sql, {row.number(0).integer}).recordCount(), 6 - row.number(0).integer);
        return true;
    });
    EXPECT_EQ(count, 5);
    EXPECT_EQ(seen, (QStringList{"int 7", "real 2.5", "null", "text", "blob"}));
    // Stopping early; the kept statement is used again with other values.
    EXPECT_EQ(c.readRows(sql, {2}, [](const RowView &row) { return row.number(0).integer < 3; }), 2);
    // The kept statement runs again with parameter 5 and yields one row.
    EXPECT_EQ(c.readRows(sql, {5}, [](const RowView &) { return true; }), 1);

    EXPECT_THROW(c.readRows(QStringLiteral("SELECT nothing FROM t"), {}, [](const RowView &) { return true; }), Error);
    // Two values for one placeholder raise.
    EXPECT_THROW(c.readRows(sql, {1, 2}, [](const RowView &) { return true; }), Error);
    try {
        // Summing the 64-bit maximum and 1 overflows; the engine's error text reaches the message.
        c.readRows(QStringLiteral("SELECT sum(k) FROM (SELECT 9223372036854775807 AS k UNION ALL SELECT 1)"), {},
                   [](const RowView &) { return true; });
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("integer overflow"))) << e.message().toStdString();
    }
    // A second statement after ';' raises.
    EXPECT_THROW(c.readRows(sql + QStringLiteral("; SELECT 1"), {1}, [](const RowView &) { return true; }), Error);
    // An error raised by the receiver leaves the statement usable.
    EXPECT_THROW(c.readRows(sql, {1}, [](const RowView &) -> bool { throw Error(QStringLiteral("stop")); }), Error);
    EXPECT_EQ(c.readRows(sql, {1}, [](const RowView &) { return true; }), 5);

    // The same rows handed over from inside SQLite's aggregation.
    const QString rest = QStringLiteral("FROM t WHERE k >= ?");
    QStringList aggregated;
    // The same rows handed over through an aggregate, with the select list and the rest of the
    // statement given apart. Each string reads key:kind:integer:real, so the expectations show the
    // kinds Null 0, Integer 1, Real 2, Text 3 and Blob 4.
    EXPECT_EQ(c.readRowsAggregated(QStringLiteral("k, v"), rest, {1}, [&](const RowView &row) {
        EXPECT_EQ(row.columnCount(), 2);
        const RowView::Number v = row.number(1);
        RowView::Number both[2];
        row.numbers(0, 2, both);
        EXPECT_TRUE(both[1].kind == v.kind && both[1].integer == v.integer && both[1].real == v.real);
        aggregated << QString::number(row.number(0).integer) + QLatin1Char(':') + QString::number(int(v.kind))
                          + QLatin1Char(':') + QString::number(v.integer) + QLatin1Char(':') + QString::number(v.real);
        return true;
    }), 5);
    EXPECT_EQ(aggregated, (QStringList{"1:1:7:0", "2:2:0:2.5", "3:0:0:0", "4:3:0:0", "5:4:0:0"}));
    // Stops as readRows does: row 1 returns true, row 2 false, count 2.
    EXPECT_EQ(c.readRowsAggregated(QStringLiteral("k"), rest, {1}, [](const RowView &row) {
        return row.number(0).integer < 2;
    }), 2);
    try {
        c.readRowsAggregated(QStringLiteral("k"), rest, {1},
                             [](const RowView &) -> bool { throw Error(QStringLiteral("stop here")); });
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        // The receiver's own Error comes out with its message unchanged.
        EXPECT_EQ(e.message(), QStringLiteral("stop here"));
    }
    // Parameter 4 leaves rows 4 and 5; parameter 9 leaves none, giving 0.
    EXPECT_EQ(c.readRowsAggregated(QStringLiteral("k"), rest, {4}, [](const RowView &) { return true; }), 2);
    EXPECT_EQ(c.readRowsAggregated(QStringLiteral("k"), rest, {9}, [](const RowView &) { return true; }), 0);
    EXPECT_THROW(c.readRowsAggregated(QStringLiteral("nothing"), rest, {1}, [](const RowView &) { return true; }),
                 Error);
}

TEST(Persist, ValuesRoundTripExactly)
{
    // Definitions for every DataType, with a name containing a space and a non-ASCII name, both of
    // which end up as attribute names in the XML.
    QList<FieldDef> defs;
    const struct { const char *name; DataType type; int size; } cols[] = {
        {"txt", DataType::String, 40}, {"fix", DataType::FixedChar, 3}, {"memo", DataType::Memo, std::numeric_limits<int>::max()},
        {"i", DataType::Integer, 4}, {"big", DataType::LargeInt, 8}, {"f", DataType::Float, 8},
        {"b", DataType::Boolean, 2}, {"d", DataType::DateTime, 8}, {"bin", DataType::Blob, 16},
        {"with space", DataType::String, 10}, {"单位名称", DataType::String, 20},
        {"si", DataType::SmallInt, 2}, {"cur", DataType::Currency, 8},
    };
    for (const auto &c : cols) {
        FieldDef f;
        f.name = QString::fromUtf8(c.name);
        f.type = c.type;
        f.size = c.size;
        defs << f;
    }
    // num is not nullable and has precision and scale, so the fieldDefs comparison checks that
    // those attributes survive too.
    FieldDef num;
    num.name = QStringLiteral("num");
    num.type = DataType::Numeric;
    num.size = 19;
    num.precision = 18;
    num.scale = 2;
    num.nullable = false;
    defs << num;

    Recordset rs(defs);
    // Doubles at the edges: values with no short decimal form, the smallest subnormal 5e-324, the
    // maximum, and -0.0, whose sign only signbit can show.
    const double doubles[] = {0.1, 1.0 / 3.0, 1e-300, -0.0, 123456789012345.6, std::numeric_limits<double>::max(),
                              5e-324, 2.5};
    int row = 0;
    for (double d : doubles) {
        rs.append();
        rs.setValue("f", d);
        rs.setValue("num", d);
        // Odd rows set a null QString and even rows a text with quotes, markup characters, CR, LF
        // and tab, which the XML must escape and give back.
        rs.setValue("txt", row % 2 ? QString() : QStringLiteral("a'b\"c<&>\r\n\tend"));
        rs.setValue("fix", row % 3 ? QVariant() : QVariant(QString()));
        rs.setValue("i", row == 1 ? QVariant() : QVariant(-row));
        rs.setValue("big", qlonglong(-9223372036854775807LL) + row);
        rs.setValue("b", row % 2 == 0);
        // Day and milliseconds vary by row (row * 7 ms), so sub-second time must survive.
        rs.setValue("d", ado::dateTime(QDate(2009, 1, 1 + row), QTime(1, 2, 3, row * 7)));
        // Two or three bytes by row, beginning with a zero byte.
        rs.setValue("bin", QByteArray("\x00\x7f", 2 + row % 2));
        rs.setValue("memo", QString::fromUtf8("多行\n文本 %1").arg(row));
        rs.setValue("with space", "x");
        rs.setValue("si", row == 2 ? QVariant() : QVariant(-32768 + row));
        // Row 3 leaves currency NULL; the others divide 922337203685477.5807 by row + 1.
        rs.setValue("cur", row == 3 ? QVariant() : QVariant(922337203685477.5807 / (row + 1)));
        rs.setValue(QString::fromUtf8("单位名称"), QString::fromUtf8("某单位"));
        rs.post();
        ++row;
    }
    const QByteArray xml = saveRecordsetXml(rs);
    // Either quote style on the namespace declaration is accepted.
    EXPECT_TRUE(xml.contains("xmlns:rs=\"urn:schemas-microsoft-com:rowset\"") || xml.contains("xmlns:rs='urn:schemas-microsoft-com:rowset'"));
    EXPECT_TRUE(xml.contains("<rs:data>"));
    EXPECT_TRUE(xml.contains("<z:row"));

    EXPECT_TRUE(strictXml(xml));
    Recordset back = loadRecordsetXml(xml);
    ASSERT_EQ(back.recordCount(), rs.recordCount());
    // The field definitions must compare equal as a whole, not only by name and type.
    EXPECT_EQ(back.fieldDefs(), rs.fieldDefs());
    for (rs.first(), back.first(); !rs.eof(); rs.next(), back.next()) {
        for (int c = 0; c < rs.fieldCount(); ++c) {
            const QVariant a = rs.value(c), b = back.value(c);
            EXPECT_EQ(a.isValid(), b.isValid()) << rs.recNo() << "/" << c;
            // Doubles are compared by sign too, because -0.0 == 0.0 would hide a lost sign.
            if (a.typeId() == QMetaType::Double) {
                EXPECT_EQ(std::signbit(a.toDouble()), std::signbit(b.toDouble()));
                EXPECT_EQ(a.toDouble(), b.toDouble()) << rs.recNo() << "/" << c;
            } else {
                EXPECT_EQ(a, b) << rs.recNo() << "/" << c;
            }
        }
    }
}

// An Integer column holds 64 bits, as SQLite does: a wider value set into
// it is taken, and a file of the column keeps it as a number.
TEST(Persist, IntegerColumnsHoldAndKeep64BitValues)
{
    FieldDef f;
    f.name = QStringLiteral("big");
    f.type = DataType::Integer;
    // Declared as Integer with size 4, yet a value beyond 32 bits set as text is held as
    // qlonglong, while 7 stays an int.
    f.size = 4;
    Recordset rs(QList<FieldDef>{f});
    // -9e15 as a double is whole and within 64 bits, so it becomes -9000000000000000.
    for (const QVariant &v : {QVariant(QStringLiteral("125456789012545")), QVariant(7), QVariant(-9e15)}) {
        rs.append();
        rs.setValue("big", v);
        rs.post();
    }
    const QList<QVariant> held{QVariant(qlonglong(125456789012545)), QVariant(7), QVariant(qlonglong(-9000000000000000))};
    rs.first();
    for (const QVariant &v : held) {
        EXPECT_EQ(rs.value(0), v);
        rs.next();
    }
    Recordset back = loadRecordsetXml(saveRecordsetXml(rs));
    // After the round trip the column is typed LargeInt, so the wide values load as numbers.
    EXPECT_EQ(back.fieldDef(0).type, DataType::LargeInt);
    back.first();
    for (const QVariant &v : held) {
        EXPECT_EQ(back.value(0).toLongLong(), v.toLongLong());
        back.next();
    }
    rs.first();
    rs.edit();
    try {
        // A text that is not a whole number is refused with a message naming the value and the
        // field.
        rs.setValue("big", QStringLiteral("12x"));
        FAIL() << "a text went into an integer column";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("“12x”不是字段“big”的有效值。"));
    }
}

TEST(Persist, MalformedFilesRaiseAndSavingLeavesNoHalfFile)
{
    // Empty text, text that is not XML, XML without the rowset namespaces, a namespace without a
    // schema, and a schema whose int column holds '12x' must each raise.
    const char *bad[] = {
        "",
        "not xml at all",
        "<xml><a/></xml>",
        "<xml xmlns:rs='urn:schemas-microsoft-com:rowset'><rs:data/></xml>",
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
        "<s:ElementType name='row' content='eltOnly'><s:AttributeType name='n'><s:datatype dt:type='int'/>"
        "</s:AttributeType></s:ElementType></s:Schema><rs:data><z:row n='12x'/></rs:data></xml>",
    };
    for (const char *text : bad)
        EXPECT_THROW(loadRecordsetXml(QByteArray(text)), Error) << text;

    QTemporaryDir dir;
    // Loading a file that does not exist raises.
    EXPECT_THROW(loadRecordset(dir.filePath(QStringLiteral("none"))), Error);

    FieldDef f;
    f.name = QStringLiteral("a");
    Recordset rs(QList<FieldDef>{f});
    const QString target = dir.filePath(QStringLiteral("missing/T001"));
    // Saving into a directory that does not exist raises and leaves no file, whole or partial, in
    // the parent directory.
    EXPECT_THROW(saveRecordset(rs, target), Error);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST(Persist, LargeRowsetsLoadInPiecesLikeSmallOnes)
{
    // Over the piece size, rows are parsed a few megabytes at a time.
    FieldDef id;
    id.name = QStringLiteral("id");
    id.type = DataType::Integer;
    FieldDef text;
    text.name = QStringLiteral("text");
    text.size = 200;
    Recordset rs(QList<FieldDef>{id, text});
    // Each text is about 360 characters including markup characters to escape, so 12000 rows
    // exceed the 8 MiB (8 << 20) checked below.
    const QString filler = QString::fromUtf8("长文本<&'\"> ").repeated(40);
    for (int i = 0; i < 12000; ++i) {
        rs.append();
        rs.setValue(0, i);
        // Every fifth row leaves text NULL, which is why id 5 reads NULL below.
        rs.setValue(1, i % 5 == 0 ? QVariant() : QVariant(filler + QString::number(i)));
        rs.post();
    }
    QByteArray xml = saveRecordsetXml(rs);
    ASSERT_GT(xml.size(), 8 << 20);
    EXPECT_TRUE(strictXml(xml));
    Recordset back = loadRecordsetXml(xml);
    ASSERT_EQ(back.recordCount(), 12000);
    ASSERT_TRUE(back.locate("id", 11999));
    EXPECT_EQ(back.value("text").toString(), filler + QStringLiteral("11999"));
    ASSERT_TRUE(back.locate("id", 5));
    EXPECT_TRUE(back.field(1).isNull());

    // A broken row deep in the data is still found.
    const int at = xml.lastIndexOf("<z:row id='10000'");
    ASSERT_GT(at, 0);
    QByteArray broken = xml;
    // at + 6 points just past "<z:row", so a stray '<' lands in the tag of row 10000, deep in the
    // data; the load must still raise.
    broken.insert(at + 6, "<");
    EXPECT_THROW(loadRecordsetXml(broken), Error);
}

TEST(FieldText, FloatsShowAsDelphiShowsThem)
{
    FieldDef f;
    f.name = QStringLiteral("x");
    f.type = DataType::Float;
    FieldDef t;
    t.name = QStringLiteral("t");
    Recordset rs(QList<FieldDef>{f, t});
    // Shown with 15 significant digits, trailing zeros dropped and an exponent written with E: 0.1
    // + 0.2 shows 0.3, 2/3 shows 0.666666666666667, and 123456789012345678 shows
    // 1.23456789012346E17.
    const struct { double value; const char *text; } cases[] = {
        {0.1 + 0.2, "0.3"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {2.0 / 3.0, "0.666666666666667"},
        {-0.0001, "-0.0001"}, {123456789012345678.0, "1.23456789012346E17"}, {42.0, "42"},
    };
    for (const auto &c : cases) {
        rs.append();
        rs.setValue(0, c.value);
        // The text field receives that same text.
        rs.setValue(1, c.value);   // a float written into a text field
        rs.post();
        EXPECT_EQ(rs.field(0).asString(), QString::fromLatin1(c.text));
        EXPECT_EQ(rs.value(1).toString(), QString::fromLatin1(c.text));
    }
    // LIKE on a float field compares its shown text: of the seven only 1E20 starts with 1E2.
    rs.setFilter(QStringLiteral("x LIKE '1E2*'"));
    rs.setFiltered(true);
    EXPECT_EQ(rs.recordCount(), 1);
}

TEST(Sort, ChineseTextSortsByPinyinAndLatinWithoutCase)
{
    FieldDef id;
    id.name = QStringLiteral("id");
    id.type = DataType::Integer;
    FieldDef name;
    name.name = QStringLiteral("name");
    Recordset rs(QList<FieldDef>{id, name});
    // Code point order would be 上 中 北 安.
    const char *names[] = {"中国", "北京", "上海", "安徽", "beta", "Alpha", "alpha2", nullptr};
    int n = 0;
    for (const char *text : names) {
        rs.append();
        rs.setValue(0, ++n);
        rs.setValue(1, text ? QVariant(QString::fromUtf8(text)) : QVariant());
        rs.post();
    }
    rs.setSort(QStringLiteral("name"));
    EXPECT_EQ(ids(rs), (QList<int>{8, 6, 7, 5, 4, 2, 3, 1}));   // NULL, Alpha alpha2 beta, 安 北 上 中
    rs.setSort(QStringLiteral("name DESC"));
    // DESC is the exact reverse, with NULL last.
    EXPECT_EQ(ids(rs), (QList<int>{1, 3, 2, 4, 5, 7, 6, 8}));
}

// The order of a sorted column is kept for later sorts until values change:
// edits, appended records and deletions show in the next sort.  Decimals
// that a double cannot hold exactly still order exactly.
TEST(Sort, ColumnOrderFollowsChangedValues)
{
    FieldDef id;
    id.name = QStringLiteral("id");
    id.type = DataType::Integer;
    FieldDef x;
    x.name = QStringLiteral("x");
    x.type = DataType::Numeric;
    // Precision 30 and scale 10 hold the values below exactly; 12345678901234567.1 and .2 round to
    // the same double (doubles near 1.2e16 lie 2 apart), so only an exact comparison orders them.
    x.precision = 30;
    x.scale = 10;
    Recordset rs(QList<FieldDef>{id, x});
    const char *values[] = {"0.3", "12345678901234567.2", "0.1", "12345678901234567.1", nullptr, "-5"};
    int n = 0;
    for (const char *v : values) {
        rs.append();
        rs.setValue(0, ++n);
        rs.setValue(1, v ? Decimal::fromText(QString::fromLatin1(v))->toVariant() : QVariant());
        rs.post();
    }
    rs.setSort(QStringLiteral("x"));
    // Ascending: NULL (5), -5 (6), 0.1 (3), 0.3 (1), then .1 (4) before .2 (2).
    EXPECT_EQ(ids(rs), (QList<int>{5, 6, 3, 1, 4, 2}));
    rs.setSort(QStringLiteral("x DESC"));
    EXPECT_EQ(ids(rs), (QList<int>{2, 4, 1, 3, 6, 5}));
    // An empty sort restores appended order, so record 3 is id 3, the one holding 0.1.
    rs.setSort(QString());
    rs.setRecNo(3);   // 0.1 becomes the largest
    rs.edit();
    rs.setValue(1, Decimal::fromText(u"99999999999999999")->toVariant());
    rs.post();
    rs.append();
    rs.setValue(0, 7);
    rs.setValue(1, Decimal::fromText(u"0.2")->toVariant());
    rs.post();
    rs.setSort(QStringLiteral("x"));
    // The edited id 3 now sorts last and the appended 0.2 (id 7) between -5 and 0.3, so the
    // earlier column order was not reused.
    EXPECT_EQ(ids(rs), (QList<int>{5, 6, 7, 1, 4, 2, 3}));
}

// Many texts: keys and sorting spread over several threads give the same
// order as the collation, neighbour by neighbour.
TEST(Sort, ManyChineseTexts)
{
    FieldDef name;
    name.name = QStringLiteral("name");
    Recordset rs(QList<FieldDef>{name});
    const QString chars = QStringLiteral("甲乙丙丁东南西北中长江黄河单位市县");
    // A fixed linear congruential generator makes the 30000 texts the same on every run; the bits
    // from 16 up pick one of the 17 characters.
    quint32 seed = 7;
    for (int i = 0; i < 30000; ++i) {
        QString text;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1103515245u + 12345u;
            text += chars.at(int((seed >> 16) % quint32(chars.size())));
        }
        rs.append();
        rs.setValue(0, text);
        rs.post();
    }
    rs.setSort(QStringLiteral("name"));
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    QString previous;
    int disorder = 0;
    for (rs.first(); !rs.eof(); rs.next()) {
        const QString text = rs.value(0).toString();
        // Counts neighbours that the collator would put the other way round; the empty first value
        // compares before any text.
        disorder += collator.compare(previous, text) > 0;
        previous = text;
    }
    EXPECT_EQ(disorder, 0);
    EXPECT_EQ(rs.recordCount(), 30000);
}

// Letters are the same letters in full width (as Chinese input types them)
// and Chinese comes after them: of the four texts, ax = ａx < a中 = ａ中.
// Every pair sorted alone agrees with that, and rows drawn from the four
// sort into one run per value, with few rows (sorted on one thread) and with
// many (keys made and parts sorted on several threads, then merged).
TEST(Sort, FullWidthLettersAndChineseGiveOneOrder)
{
    const QString texts[] = {QStringLiteral("ax"), QStringLiteral("a中"), QStringLiteral("ａx"), QStringLiteral("ａ中")};
    // The class of each text: ax and ａx are class 0, a中 and ａ中 class 1.
    const int value[] = {0, 1, 0, 1};
    FieldDef name;
    name.name = QStringLiteral("name");
    auto sorted = [&](const std::vector<int> &rows, const QString &sort) {
        Recordset rs(QList<FieldDef>{name});
        for (int k : rows) {
            rs.append();
            rs.setValue(0, texts[k]);
            rs.post();
        }
        rs.setSort(sort);
        std::vector<int> values;
        for (rs.first(); !rs.eof(); rs.next())
            values.push_back(value[std::find(std::begin(texts), std::end(texts), rs.value(0).toString()) - texts]);
        return values;
    };
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            if (a != b)
                EXPECT_LE(sorted({a, b}, QStringLiteral("name")).front(), std::min(value[a], value[b]))
                    << texts[a].toStdString() << " against " << texts[b].toStdString();
    quint32 seed = 35;
    for (int rows : {8, 50000}) {
        std::vector<int> drawn;
        for (int i = 0; i < rows; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The same generator; (seed >> 16) % 4 picks one of the four texts.
            drawn.push_back(int((seed >> 16) % 4));
        }
        drawn[0] = 2;   // each of the four at least once
        drawn[1] = 1;
        drawn[2] = 3;
        drawn[3] = 0;
        for (const QString &sort : {QStringLiteral("name"), QStringLiteral("name DESC")}) {
            const std::vector<int> values = sorted(drawn, sort);
            ASSERT_EQ(int(values.size()), rows);
            int runs = 1;
            for (size_t i = 1; i < values.size(); ++i)
                runs += values[i] != values[i - 1];
            // Exactly two runs means every class-0 row sits together and every class-1 row
            // together, so equal texts in the two widths never interleave.
            EXPECT_EQ(runs, 2) << rows << " rows, " << sort.toStdString();
            EXPECT_EQ(values.front(), sort.endsWith(QStringLiteral("DESC")) ? 1 : 0) << rows << " rows";
        }
    }
}

TEST(Decimal, TextDoublesAndOrder)
{
    // fromText trims spaces, drops a plus sign and surplus zeros, writes -0 as 0 and expands
    // exponents; it refuses empty text, letters, two points, a bare e, an exponent of 401 and a
    // comma.
    const struct { const char *in; const char *out; } texts[] = {
        {" +012.500 ", "12.5"}, {"-0.000", "0"}, {"1.5E-7", "0.00000015"}, {"1e20", "100000000000000000000"},
        {"-.5", "-0.5"}, {"922337203685477.5807", "922337203685477.5807"}, {"12345678901234567890", "12345678901234567890"},
        {"", nullptr}, {"abc", nullptr}, {"1.2.3", nullptr}, {"1e", nullptr}, {"1e401", nullptr}, {"1,5", nullptr},
    };
    for (const auto &t : texts) {
        const auto d = Decimal::fromText(QString::fromLatin1(t.in));
        ASSERT_EQ(d.has_value(), t.out != nullptr) << t.in;
        if (d)
            EXPECT_EQ(d->toString(), QString::fromLatin1(t.out)) << t.in;
    }
    EXPECT_EQ(Decimal::fromDouble(0.1)->toString(), QStringLiteral("0.1"));
    EXPECT_EQ(Decimal::fromDouble(-1e-4)->toString(), QStringLiteral("-0.0001"));
    EXPECT_FALSE(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()));
    // 12345678901234567890 exceeds the 64-bit maximum 9223372036854775807, so toInteger gives
    // nothing.
    EXPECT_FALSE(Decimal::fromText(QStringLiteral("12345678901234567890"))->toInteger());
    EXPECT_EQ(*Decimal::fromText(QStringLiteral("-42"))->toInteger(), -42);
    // 28 significant digits cannot be held by a double; 12.25 can.
    EXPECT_FALSE(Decimal::fromText(QStringLiteral("999999999999999999.9999999999"))->fitsDouble());
    EXPECT_TRUE(Decimal::fromText(QStringLiteral("12.25"))->fitsDouble());

    // Each neighbour pair must compare below in one direction and above in the other, including
    // -12.5 < -12.05, which a comparison of digit texts would get wrong.
    const char *ascending[] = {"-12.5", "-12.05", "-2", "0", "0.05", "0.5", "1", "9.99", "10", "12.05", "12.5"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const Decimal a = *Decimal::fromText(QString::fromLatin1(ascending[i]));
        const Decimal b = *Decimal::fromText(QString::fromLatin1(ascending[i + 1]));
        EXPECT_LT(a.compare(b), 0) << ascending[i] << " " << ascending[i + 1];
        EXPECT_GT(b.compare(a), 0) << ascending[i] << " " << ascending[i + 1];
    }

    const QVariant v = Decimal::fromText(QStringLiteral("-1234.5"))->toVariant();
    EXPECT_EQ(v.toDouble(), -1234.5);
    EXPECT_EQ(v.toString(), QStringLiteral("-1234.5"));
    // Values equal as decimals give equal variants although their texts differ in trailing zeros.
    EXPECT_EQ(v, Decimal::fromText(QStringLiteral("-1234.50"))->toVariant());
}

// A read scope holds one deferred transaction over its reads: another
// connection can still read meanwhile; writes made inside are kept; inside
// an open transaction it leaves that one alone.
TEST(Connection, ReadScopeHoldsOneTransactionOverItsReads)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.mdf"));
    Connection::createDatabase(file);
    Connection c(Connection::jetConnectionString(file));
    c.execute(QStringLiteral("create table t (id integer primary key, v integer)"));
    c.execute(QStringLiteral("insert into t values (1, 10)"));
    Connection other(Connection::jetConnectionString(file));
    {
        // The scope opens a transaction at level 1; being deferred, it takes no write lock, so the
        // other connection can still read.
        ReadScope scope(c);
        EXPECT_EQ(c.transactionLevel(), 1);
        EXPECT_EQ(c.queryValue(QStringLiteral("select v from t")).toInt(), 10);
        EXPECT_EQ(other.queryValue(QStringLiteral("select v from t")).toInt(), 10);
        // A write made inside the scope is kept when the scope ends.
        c.execute(QStringLiteral("insert into t values (2, 20)"));
    }
    EXPECT_EQ(c.transactionLevel(), 0);
    // The scope has ended its transaction, so the other connection can write; the sum shows both
    // changes, 12 + 20 = 32.
    other.execute(QStringLiteral("update t set v = 12 where id = 1"));
    EXPECT_EQ(c.queryValue(QStringLiteral("select sum(v) from t")).toInt(), 32);

    {
        Transaction outer(c);
        {
            // Inside an open guard the scope adds no level, so the DELETE belongs to the outer
            // transaction and its rollback undoes it, leaving 2 rows.
            ReadScope scope(c);
            EXPECT_EQ(c.transactionLevel(), 1);
            c.execute(QStringLiteral("delete from t"));
        }
        EXPECT_EQ(c.transactionLevel(), 1);
        outer.rollback();
    }
    EXPECT_EQ(c.queryValue(QStringLiteral("select count(*) from t")).toInt(), 2);
}
