// The screen of guarded ODBC connections and what the drivers make of the
// text it passed: FreeTDS against a stand-in server that records every batch
// it receives, the SQLite ODBC driver against a file whose rows are counted.

#include "ado/connection.h"
#include "ado/private.h"
#include "tdsstandin.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace ado;

namespace {

QString text16(const char16_t *s) { return QString::fromUtf16(s); }

// Runs sql on the guarded connection; whether the screen refused it.
bool refused(ReadOnlyConnection &copy, const QString &sql)
{
    try {
        copy.query(sql);
        return false;
    } catch (const Error &e) {
        EXPECT_EQ(e.stop(), Error::Stop::WouldWrite) << sql.toStdString() << ": " << e.message().toStdString();
        return e.stop() == Error::Stop::WouldWrite;
    }
}

} // namespace

// The screen reads tokens and line ends as each server does.  Each text
// passes in the dialects named by its letters (S SQL Server, O Oracle,
// M MySQL, P PostgreSQL, L SQLite) and is refused in the others.
TEST(Screen, ReadsTokensAndLineEndsAsTheServerDoes)
{
    using detail::QueryDialect;
    const std::pair<char, QueryDialect> dialects[] = {{'S', QueryDialect::SqlServer}, {'O', QueryDialect::Oracle},
                                                      {'M', QueryDialect::MySql}, {'P', QueryDialect::PostgreSql},
                                                      {'L', QueryDialect::SQLite}};
    struct Case { const char16_t *sql; const char *passesIn; };
    const Case cases[] = {
        // SQLite reads a variable with a "(...)" suffix as one token, quote included
        {u"SELECT $a(') ;DELETE FROM t;--'", "SOM"},
        {u"SELECT #a(') ;DELETE FROM t;--'", "SOMP"},
        {u"SELECT :a(') ;DELETE FROM t;--'", "SOMP"},
        {u"SELECT @a(') ;DELETE FROM t;--'", "SOMP"},
        {u"SELECT $a::b(') ;DELETE FROM t;--'", "SOM"},
        {u"SELECT $a( ') FROM t --'", "SOM"},
        {u"SELECT :a, @b, $c::d, $e(x') FROM t", "L"},
        // Unicode line ends inside "--": uncertain for SQL Server and Oracle
        {u"SELECT 1 -- x\u2028DELETE FROM T001", "MPL"},
        {u"SELECT 1 -- x\u2029DELETE FROM T001", "MPL"},
        {u"SELECT 1 -- x\u0085DELETE FROM T001", "MPL"},
        {u"SELECT 1 /* \u2028 */ FROM T001", "SOMPL"},
        // ODBC escapes anywhere but in a plain string: the drivers rewrite them
        {u"SELECT 1 /* /* */ *{a}/ DELETE FROM t -- */", ""},
        {u"WITH x AS (SELECT 1 /* *{a}/ ) DELETE FROM t -- */ ) SELECT * FROM x", ""},
        {u"SELECT 1 -- {fn user()}\n FROM t", ""},
        {u"SELECT \"a{b}\" FROM t", ""},
        {u"SELECT [a{b}] FROM t", ""},
        {u"SELECT q'<{a}>' FROM dual", "SMPL"},
        {u"SELECT E'{a}', $q${a}$q$", ""},
        {u"SELECT '{a}', N'{中文}', 'it''s {}' FROM t /* note */ -- note\n", "SOMPL"},
        // texts the driver cannot convert: a lone surrogate
        {u"SELECT N'\xD800' FROM t", ""},
        {u"SELECT N'\xDC00\xD800' FROM t", ""},
        {u"SELECT N'😀' FROM t", "SOMPL"},
    };
    for (const Case &c : cases)
        for (const auto &[letter, dialect] : dialects)
            EXPECT_EQ(detail::isSingleQuery(text16(c.sql), dialect), std::strchr(c.passesIn, letter) != nullptr)
                << letter << ": " << text16(c.sql).toStdString();
}

// What FreeTDS sends is what the screen read: a text whose comment hides an
// escape, or that holds a lone surrogate, never reaches the server.
TEST(Screen, FreeTdsSendsNoTextTheScreenReadOtherwise)
{
    TdsStandIn server;
    ASSERT_GT(server.port(), 0);
    Connection c(server.connectionString());
    ReadOnlyConnection copy = c.openReadOnlyCopy({});
    for (const char16_t *sql : {u"SELECT 1 /* /* */ *{a}/ DELETE FROM t -- */",
                                u"SELECT 1 /* /* */ *{a}/ COMMIT TRAN -- */",
                                u"SELECT 1 /* /* */ *{a}/ xp_cmdshell 'dir' -- */",
                                u"SELECT N'\xD800; DELETE FROM t'",
                                // FreeTDS's own scanner, which does not nest
                                // comments, reads a string from the quote
                                u"SELECT 1 /* /* */ ' */, '*{a}/' -- '"})
        EXPECT_TRUE(refused(copy, text16(sql))) << text16(sql).toStdString();
    // On the plain connection too: cut at the surrogate, the condition after
    // it would be lost.
    EXPECT_THROW(c.execute(text16(u"DELETE FROM t WHERE a = 1 -- \xD800\n AND b = 2")), Error);
    for (const QString &batch : server.batches()) {
        EXPECT_FALSE(batch.contains(QLatin1String("DELETE"))) << batch.toStdString();
        EXPECT_FALSE(batch.contains(QLatin1String("COMMIT"))) << batch.toStdString();
        EXPECT_FALSE(batch.contains(QLatin1String("xp_cmdshell"))) << batch.toStdString();
        EXPECT_FALSE(batch.contains(QLatin1String("'*/'"))) << batch.toStdString();
    }
}

// SQL Server's @@ variables and ordinary texts (comments, braces in
// strings, N'' strings) reach the server exactly as written, on the plain
// connection and on the guarded one, whose escape scanning is off.
TEST(Screen, FreeTdsSendsOrdinaryTextsAsWritten)
{
    TdsStandIn server;
    ASSERT_GT(server.port(), 0);
    Connection c(server.connectionString());
    const QString spid = QStringLiteral("select @@SPID");
    EXPECT_EQ(c.queryValue(spid).toInt(), 54);
    EXPECT_EQ(server.batches().last().toStdString(), spid.toStdString());
    EXPECT_EQ(c.lastInsertRowId(), 54);
    EXPECT_EQ(server.batches().last().toStdString(), "SELECT @@IDENTITY");
    ReadOnlyConnection copy = c.openReadOnlyCopy({});
    for (const char16_t *sql : {u"select @@SPID", u"SELECT 1 /* a /* b */ c */ -- note\n",
                                u"SELECT '{fn user()}', N'{中文}', N'😀', 'it''s {}'"}) {
        const QString text = text16(sql);
        EXPECT_EQ(copy.queryValue(text).toInt(), 54) << text.toStdString();
        EXPECT_EQ(server.batches().last().toStdString(), text.toStdString());
    }
}

// The SQLite ODBC driver rewrites braces whatever escape scanning is set to,
// by a reading of quotes of its own: a text it would read otherwise than the
// screen is refused, and no row is touched even inside the transaction the
// connection never commits.
TEST(Screen, SqliteOdbcDriverRunsNoRewrittenText)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.db"));
    Connection::createDatabase(file);
    Connection c(QStringLiteral("Provider=MSDASQL.1;Driver=SQLite3;Database=%1").arg(file));
    c.execute(QStringLiteral("CREATE TABLE t (a integer)"));
    c.execute(QStringLiteral("INSERT INTO t VALUES (1), (2), (3)"));
    ReadOnlyConnection copy = c.openReadOnlyCopy({});
    for (const char16_t *sql : {u"WITH x AS (SELECT 1 /* *{a}/ ) DELETE FROM t -- */ ) SELECT * FROM x",
                                u"SELECT $a(') ;DELETE FROM t;--'",
                                u"SELECT @a(') ;DELETE FROM t;--'",
                                u"SELECT '' /* ' */ || '*{a}/' -- '",
                                u"SELECT [a'b] || '{a}' FROM (SELECT 1 AS [a'b])"}) {
        EXPECT_TRUE(refused(copy, text16(sql))) << text16(sql).toStdString();
        EXPECT_EQ(copy.queryValue(QStringLiteral("SELECT count(*) FROM t")).toInt(), 3) << text16(sql).toStdString();
    }
    EXPECT_EQ(copy.queryValue(QStringLiteral("SELECT count(*) /* note */ FROM t -- it's\n WHERE a <> 0")).toInt(), 3);
    EXPECT_EQ(copy.queryValue(QStringLiteral("SELECT '中文{}' || 'it''s {fn x}'")).toString(),
              QStringLiteral("中文{}it's {fn x}"));
    copy.close();
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t")).toInt(), 3);
}
