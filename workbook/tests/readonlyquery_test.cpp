// Tests of statements run read-only in the statement program: rows as the
// connection itself reads them, views over the bounded functions, values
// too long refused, and a hard stop whatever one step of the engine does.

#include "workbook/readonlyquery.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ui/formwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace workbook;

namespace {

// One json_patch() call that runs for tens of seconds in a single step of
// the engine: each key of one object of 80,000 looked for among those of
// the other.
const QString kRunaway = QStringLiteral(
    "with recursive n(x) as (select 1 union all select x + 1 from n where x < 80000), "
    "a(j) as (select json_group_object('a' || x, 1) from n), "
    "b(j) as (select json_group_object('b' || x, 1) from n) "
    "select length(json_patch(a.j, b.j)) from a, b");

struct StatementFixture : ::testing::Test
{
    StatementFixture()
    {
        const QString file = dir.filePath(QStringLiteral("data.mdf"));
        ado::Connection::createDatabase(file);
        db.open(ado::Connection::jetConnectionString(file));
        db.execute(QStringLiteral("create table V (id integer primary key, n bigint, r float, t varchar(20), "
                                  "b blob, d datetime, x numeric(12,2), flag bit, u)"));
        db.execute(QStringLiteral("insert into V values (1, 9007199254740993, 1.5, '中文文本', x'00ff0041', "
                                  "'2024-01-02 03:04:05', 12.34, 1, 'free')"));
        db.execute(QStringLiteral("insert into V values (2, null, null, null, null, null, null, null, null)"));
        db.execute(QStringLiteral("insert into V values (3, -9223372036854775808, -0.1, '', x'', "
                                  "'1899-12-30 00:00:00', -7, 0, x'ff')"));
        db.execute(QStringLiteral(
            "create view W as select id, replace(t, '文', 'X') as a, instr(t, '本') as b, trim('xx中xx', 'x') as c, "
            "ltrim('..a', '.') as l, printf('%05d', id) as d, format('%s-%s', t, id) as e from V"));
    }

    QString messageOf(const QString &sql, const ReadOnlyLimits &limits = {})
    {
        try {
            QueryReadOnly(db, sql, limits);
        } catch (const ado::Error &e) {
            return e.message();
        }
        return QString();
    }

    QTemporaryDir dir;
    ado::Connection db;
};

// Every field's description and every value with its type, as the
// connection itself gives them.
void expectSameRows(ado::Recordset &got, ado::Recordset &expected, const QString &sql)
{
    ASSERT_EQ(got.fieldCount(), expected.fieldCount()) << sql.toStdString();
    ASSERT_EQ(got.recordCount(), expected.recordCount()) << sql.toStdString();
    for (int c = 0; c < got.fieldCount(); ++c)
        EXPECT_TRUE(got.fieldDef(c) == expected.fieldDef(c)) << sql.toStdString() << " field " << c;
    for (got.first(), expected.first(); !expected.eof(); got.next(), expected.next()) {
        for (int c = 0; c < got.fieldCount(); ++c) {
            const QVariant a = got.value(c);
            const QVariant b = expected.value(c);
            EXPECT_EQ(a.metaType(), b.metaType()) << sql.toStdString() << " field " << c;
            EXPECT_EQ(a, b) << sql.toStdString() << " field " << c << ": " << a.toString().toStdString();
        }
    }
}

// The running statement programs that pass: parent is the pid of their
// parent, and environment one of the entries of their environment.
QList<pid_t> statementProcesses(pid_t parent, const QByteArray &environment = {})
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        if (QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName()
            != QLatin1String("quillon-statement"))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (parent > 0 && stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (after.size() < 2 || after.at(1).toInt() != parent)
                continue;
        }
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environment.isEmpty()
            && (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(environment)))
            continue;
        found << pid;
    }
    return found;
}

// The statement program's pid among the children of this process; 0 while
// none runs.
pid_t statementProcess()
{
    return statementProcesses(getpid()).value(0);
}

// The environment entry that names the database of a caller started by
// CallerKilledWhileTheProgramStarts.
constexpr char kCallerDatabase[] = "QUILLON_STATEMENT_CALLER";

} // namespace

// Rows come back exactly as the connection reads them: numbers, texts,
// blobs, NULLs, declared types, keys; views that call replace(), instr(),
// trim(), printf() and format() run although the file's schema is not
// trusted.
TEST_F(StatementFixture, RowsAndViewsAsTheConnectionReadsThem)
{
    const QString statements[] = {
        QStringLiteral("select * from V order by id"),
        QStringLiteral("select * from V"),
        QStringLiteral("select * from W order by id"),
        QStringLiteral("select W.*, V.b from W join V using (id) where W.a like 'X%' or W.a is null"),
        QStringLiteral("select 1 as one, 2.5, 'x' || null, zeroblob(3), '汉字' as 名称"),
    };
    for (const QString &sql : statements) {
        ado::Recordset got = QueryReadOnly(db, sql);
        ado::Recordset expected = db.query(sql);
        expectSameRows(got, expected, sql);
    }
    ado::Recordset w = QueryReadOnly(db, QStringLiteral("select * from W where id = 1"));
    EXPECT_EQ(w.value(QStringLiteral("a")).toString(), QStringLiteral("中XX本"));
    EXPECT_EQ(w.value(QStringLiteral("b")).toInt(), 4);
    EXPECT_EQ(w.value(QStringLiteral("c")).toString(), QStringLiteral("中"));
    EXPECT_EQ(w.value(QStringLiteral("d")).toString(), QStringLiteral("00001"));
    EXPECT_EQ(w.value(QStringLiteral("e")).toString(), QStringLiteral("中文文本-1"));
}

// A value the functions would build longer than the limit is an error,
// never a NULL.
TEST_F(StatementFixture, ValuesTooLongAreRefused)
{
    const QString tooLong = QStringLiteral("查询语句中的文本或二进制值过长（上限1MB），已停止执行。");
    const QString statements[] = {
        QStringLiteral("select printf('%s%s', a, a) from (select hex(randomblob(300000)) as a)"),
        QStringLiteral("select format('%q', a) from (select printf('%.*c', 700000, '''') as a)"),
        QStringLiteral("select printf('%w', a) from (select printf('%.*c', 700000, '\"') as a)"),
    };
    for (const QString &sql : statements)
        EXPECT_EQ(messageOf(sql), tooLong) << sql.toStdString();
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select length(printf('%s%s', a, a)) from "
                                               "(select hex(randomblob(200000)) as a)"))
                  .value(0).toInt(),
              800000);
    EXPECT_TRUE(QueryReadOnly(db, QStringLiteral("select printf(null, 1)")).value(0).isNull());
}

// One step of the engine that runs for tens of seconds stops at the time
// limit, and at 取消, within about a second.
TEST_F(StatementFixture, LongStepStopsAtTheLimitAndAtCancel)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(messageOf(kRunaway, {1}), QStringLiteral("查询语句运行超过1秒，已停止执行。"));
    EXPECT_LT(clock.elapsed(), 4000);

    ui::TFormWait *wait = ui::EnsureFormWait();
    QElapsedTimer sincePress;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&]() {
        // Pressed once the statement has run a while: its step has begun.
        if (wait->isVisible() && !sincePress.isValid() && clock.elapsed() > 1500) {
            sincePress.start();
            wait->btnOK->click();
        }
    });
    press.start(50);
    clock.start();
    EXPECT_EQ(messageOf(kRunaway), QStringLiteral("查询语句已取消。"));
    ASSERT_TRUE(sincePress.isValid());
    EXPECT_LT(sincePress.elapsed(), 3000);
    EXPECT_FALSE(wait->isVisible());
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reports a segmentation fault sent from outside as one of
// its own findings; an abort it lets pass, and it is a crash all the same.
constexpr int kCrashSignal = SIGABRT;
#else
constexpr int kCrashSignal = SIGSEGV;
#endif

// A crash of the engine ends the statement program only: the caller gets
// an error and goes on.
TEST_F(StatementFixture, CrashOfTheStatementIsAnError)
{
    pid_t killed = 0;
    QTimer crash;
    QObject::connect(&crash, &QTimer::timeout, [&]() {
        if (killed == 0 && (killed = statementProcess()) != 0)
            ::kill(killed, kCrashSignal);
    });
    crash.start(100);
    const QString message = messageOf(kRunaway, {60});
    crash.stop();
    EXPECT_NE(killed, 0);
    EXPECT_TRUE(message.contains(QStringLiteral("执行查询语句的进程意外终止"))) << message.toStdString();
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select count(*) from V")).value(0).toInt(), 3);
}

// A statement file that ends in a NUL byte: the text ends there, and the
// statement returns its rows rather than running to its limit.
TEST_F(StatementFixture, TrailingNulEndsTheStatement)
{
    const QString withNul = QStringLiteral("select count(*) from V\n") + QChar(0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QueryReadOnly(db, withNul, {60}).value(0).toInt(), 3);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select 1;\n") + QChar(0) + QStringLiteral("select 2"), {60})
                  .value(0).toInt(),
              1);
}

// One statement program serves one statement after another, each on a
// connection of its own; a cancelled statement ends it, and the next
// statement starts another.  A statement under a short limit is not
// stopped for the program's start.
TEST_F(StatementFixture, TheProgramServesOneStatementAfterAnother)
{
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select 1"), {1}).value(0).toInt(), 1);
    const pid_t first = statementProcess();
    ASSERT_NE(first, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select count(*) from V where id > %1").arg(i), {1})
                      .value(0).toInt(),
                  std::max(0, 3 - i));
        EXPECT_EQ(statementProcess(), first);
    }
    EXPECT_EQ(messageOf(QStringLiteral("select nosuch from V"), {1}).isEmpty(), false);
    EXPECT_EQ(statementProcess(), first);   // the engine's own error leaves it

    ui::TFormWait *wait = ui::EnsureFormWait();
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&]() {
        if (wait->isVisible())
            wait->btnOK->click();
    });
    press.start(50);
    EXPECT_EQ(messageOf(kRunaway), QStringLiteral("查询语句已取消。"));
    press.stop();
    EXPECT_NE(statementProcess(), first);
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select 1"), {1}).value(0).toInt(), 1);
    EXPECT_NE(statementProcess(), first);
}

// The caller of CallerKilledWhileTheProgramStarts: runs a runaway statement
// on the database its environment names until it is killed.
TEST(StatementCaller, RunsUntilKilled)
{
    const QString file = qEnvironmentVariable(kCallerDatabase);
    if (file.isEmpty())
        GTEST_SKIP() << "the caller of CallerKilledWhileTheProgramStarts";
    ado::Connection db(ado::Connection::jetConnectionString(file));
    for (;;) {
        try {
            QueryReadOnly(db, kRunaway, {600});
        } catch (const ado::Error &) {
        }
    }
}

// A caller killed at any moment of the statement program's start, or
// while its statement runs, leaves no program behind: each ends within a
// second of its caller (the bound here generous to a busy machine).
TEST_F(StatementFixture, CallerKilledWhileTheProgramStarts)
{
    const QString file = dir.filePath(QStringLiteral("data.mdf"));
    const QByteArray entry = QByteArray(kCallerDatabase) + '=' + QFile::encodeName(file);
    for (const int delayMs : {0, 1, 2, 4, 7, 12, 20, 35, 60, 100, 160, 250}) {
        QProcess caller;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCallerDatabase), file);
        caller.setProcessEnvironment(environment);
        caller.setProgram(QCoreApplication::applicationFilePath());
        caller.setArguments({QStringLiteral("--gtest_filter=StatementCaller.RunsUntilKilled")});
        caller.setStandardOutputFile(QProcess::nullDevice());
        caller.start();
        ASSERT_TRUE(caller.waitForStarted(-1));
        // Killed the given time after its program appeared.
        QElapsedTimer clock;
        clock.start();
        while (statementProcesses(pid_t(caller.processId())).isEmpty() && clock.elapsed() < 60000)
            QThread::usleep(200);
        QThread::msleep(ulong(delayMs));
        ::kill(pid_t(caller.processId()), SIGKILL);
        caller.waitForFinished(-1);
        clock.start();
        while (!statementProcesses(0, entry).isEmpty() && clock.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_TRUE(statementProcesses(0, entry).isEmpty()) << "killed " << delayMs << " ms after its program appeared";
        for (const pid_t left : statementProcesses(0, entry))
            ::kill(left, SIGKILL);
    }
}
