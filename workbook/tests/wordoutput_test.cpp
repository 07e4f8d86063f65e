// Tests of Word documents filled from the set table A05, and of statements
// that must not write.

#include "workbook/wordoutput.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ui/formwait.h"
#include "office/docxtemplate.h"
#include "office/zipfile.h"
#include "ui/scriptedprompter.h"
#include "workbook/readonlyquery.h"
#include "strictprompter.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace workbook;

namespace {

struct WordFixture : ::testing::Test
{
    WordFixture()
    {
        folder = dir.filePath(QStringLiteral("doc"));
        QDir().mkpath(folder);
        const QByteArray document =
            R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
            R"(<w:p><w:bookmarkStart w:id="0" w:name="DWMC"/><w:r><w:t>x</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>)"
            R"(<w:p><w:bookmarkStart w:id="1" w:name="RenShu"/><w:bookmarkEnd w:id="1"/></w:p>)"
            R"(<w:p><w:bookmarkStart w:id="2" w:name="Bad"/><w:bookmarkEnd w:id="2"/></w:p></w:body></w:document>)";
        office::writeZip(QDir(folder).filePath(QStringLiteral("情况说明.docx")),
                         {{QStringLiteral("word/document.xml"), document}});
        QFile legacy(QDir(folder).filePath(QStringLiteral("旧模板.doc")));
        legacy.open(QIODevice::WriteOnly);
        legacy.write("\xD0\xCF\x11\xE0");
        legacy.close();

        const QString file = dir.filePath(QStringLiteral("data.mdf"));
        ado::Connection::createDatabase(file);
        db.open(ado::Connection::jetConnectionString(file));
        db.execute(QStringLiteral("create table A05 (X001 varchar(100), X002 varchar(50), X003 varchar(200), X004 varchar(500))"));
        db.execute(QStringLiteral("create table T001 (statunit int, X001 float)"));
        db.execute(QStringLiteral("insert into T001 values (1, 42)"));
        db.execute(QStringLiteral("insert into A05 values ('情况说明.DOCX', 'dwmc', '江南省''厅', '')"));
        db.execute(QStringLiteral("insert into A05 values ('情况说明.docx', 'renshu', '   ', 'select X001 from T001 where statunit = 1')"));
        db.execute(QStringLiteral("insert into A05 values ('情况说明.docx', 'nosuchmark', 'x', '')"));
        db.execute(QStringLiteral("insert into A05 values ('其他.docx', 'Bad', 'other document', '')"));
        testsupport::failOnUnexpectedCalls(prompter);
    }

    QTemporaryDir dir;
    QString folder;
    ado::Connection db;
    ui::ScriptedPrompter prompter;
};

} // namespace

TEST_F(WordFixture, BookmarksOfTheDocumentFilledFromA05)
{
    EXPECT_EQ(DocumentTemplates(folder), (QStringList{QStringLiteral("情况说明.docx"), QStringLiteral("旧模板.doc")}));
    ui::ScopedPrompter scope(prompter);
    prompter.expectShellOpen(true, QStringLiteral(".docx"));
    const QString out = DocMenuItemClick(db, folder, QStringLiteral("情况说明.docx"));
    ASSERT_FALSE(out.isEmpty());
    EXPECT_TRUE(prompter.verifyAllUsed());
    const QString xml = QString::fromUtf8(office::ZipReader(out).read(QStringLiteral("word/document.xml")));
    EXPECT_TRUE(xml.contains(QStringLiteral(">江南省'厅</w:t>"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral(">42</w:t>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("other document")));
    QFile::remove(out);

    // No program for the document: the command's message.
    prompter.expectShellOpen(false);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("连接word失败"));
    QFile::remove(DocMenuItemClick(db, folder, QStringLiteral("情况说明.docx")));
    // A template that is no .docx file.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("打开模板文件失败"));
    EXPECT_TRUE(DocMenuItemClick(db, folder, QStringLiteral("旧模板.doc")).isEmpty());
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// The document goes to the user's private folder; a link planted in its
// place is not written through: the command says which folder it cannot use.
TEST_F(WordFixture, DocumentGoesToThePrivateFolderNeverThroughAPlantedLink)
{
    const testsupport::ScopedRuntimeFolder runtime(dir.path());
    ui::ScopedPrompter scope(prompter);

    prompter.expectShellOpen(true, QStringLiteral(".docx"));
    const QString out = DocMenuItemClick(db, folder, QStringLiteral("情况说明.docx"));
    EXPECT_EQ(QFileInfo(out).path(), runtime.privateFolder());

    ASSERT_TRUE(runtime.plantLink());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("无法使用临时文件夹“") + runtime.privateFolder() + u'”');
    EXPECT_TRUE(DocMenuItemClick(db, folder, QStringLiteral("情况说明.docx")).isEmpty());
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(QDir(runtime.elsewhere()).isEmpty());
}

TEST_F(WordFixture, StatementsThatWriteAreRefused)
{
    db.execute(QStringLiteral("update A05 set X004 = 'delete from T001' where X002 = 'renshu'"));
    const QString out = dir.filePath(QStringLiteral("out.docx"));
    try {
        FillWordDocument(db, QDir(folder).filePath(QStringLiteral("情况说明.docx")), QStringLiteral("情况说明.docx"), out);
        ADD_FAILURE() << "no error";
    } catch (const ado::Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("修改数据"))) << e.message().toStdString();
    }
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T001")).toInt(), 1);
    // What was filled before the failure is kept; the connection writes again.
    EXPECT_TRUE(office::DocxDocument(out).text().contains(QStringLiteral("江南省'厅")));
    db.execute(QStringLiteral("insert into T001 values (2, 1)"));
    EXPECT_THROW(QueryReadOnly(db, QStringLiteral("insert into T001 values (3, 1)")), ado::Error);
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select count(*) from T001")).value(0).toInt(), 2);
}

// Statements from outside change nothing, whatever the text holds, and leave
// the connection's own settings as they were.
TEST_F(WordFixture, HostileStatementsChangeNothing)
{
    const QVariant journal = db.queryValue(QStringLiteral("PRAGMA journal_mode"));
    const QVariant synchronous = db.queryValue(QStringLiteral("PRAGMA synchronous"));
    const QString hostile[] = {
        QStringLiteral("PRAGMA query_only = 0; delete from A05"),
        QStringLiteral("select 1; pragma query_only = 0; update T001 set X001 = 0"),
        QStringLiteral("pragma query_only=off; drop table T001"),
        QStringLiteral("PRAGMA journal_mode=off; PRAGMA synchronous=0; select 1"),
        QStringLiteral("attach database '%1' as o").arg(dir.filePath(QStringLiteral("data.mdf"))),
    };
    for (const QString &sql : hostile) {
        try {
            QueryReadOnly(db, sql);
            ADD_FAILURE() << "ran: " << sql.toStdString();
        } catch (const ado::Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("该语句会修改数据，不能执行（只允许查询语句）。")) << sql.toStdString();
        }
    }
    EXPECT_EQ(db.queryValue(QStringLiteral("select sum(X001) from T001")).toInt(), 42);
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from A05")).toInt(), 4);
    EXPECT_EQ(db.queryValue(QStringLiteral("PRAGMA journal_mode")), journal);
    EXPECT_EQ(db.queryValue(QStringLiteral("PRAGMA synchronous")), synchronous);
}

// A runaway statement stops at its limit, or when the wait window's button
// is pressed, with a message; the wait window is left as it was.
TEST_F(WordFixture, RunawayStatementsStop)
{
    const QString endless = QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n) ");
    auto messageOf = [&](const QString &sql, const ReadOnlyLimits &limits) {
        try {
            QueryReadOnly(db, sql, limits);
        } catch (const ado::Error &e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(messageOf(endless + QStringLiteral("select count(*) from n"), {1, qint64(256) << 20}),
              QStringLiteral("查询语句运行超过1秒，已停止执行。"));
    EXPECT_EQ(messageOf(endless + QStringLiteral("select x from n"), {30, qint64(4) << 20}),
              QStringLiteral("查询语句占用内存超过4MB，已停止执行。"));

    ui::TFormWait *wait = ui::EnsureFormWait();
    const QString label = wait->Label1->text();
    bool pressed = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&]() {
        if (wait->isVisible() && !pressed) {
            EXPECT_TRUE(wait->isModal());
            EXPECT_EQ(wait->btnOK->text(), QStringLiteral("取消"));
            pressed = true;
            wait->btnOK->click();
        }
    });
    press.start(50);
    EXPECT_EQ(messageOf(endless + QStringLiteral("select count(*) from n"), {}), QStringLiteral("查询语句已取消。"));
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(wait->isVisible());
    EXPECT_EQ(wait->btnOK->text(), QStringLiteral("确定"));
    EXPECT_EQ(wait->Label1->text(), label);

    // A quick statement shows no window before the wait window's delay and
    // returns its rows; the button is not pressed for it.  A busy machine
    // may hold it past the delay: the window may then show, but never
    // stays.
    press.stop();
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&]() { shown = shown || wait->isVisible(); });
    watch.start(10);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QueryReadOnly(db, QStringLiteral("select count(*) from T001")).value(0).toInt(), 1);
    if (clock.elapsed() < 900) {
        EXPECT_FALSE(shown);
    }
    EXPECT_FALSE(wait->isVisible());
    EXPECT_EQ(wait->Label1->text(), label);
}

// A statement reaches no address of the program and cannot make the engine
// use a pointer of its choosing: the program goes on, the file stays intact.
TEST_F(WordFixture, StatementsReachNoPointer)
{
    db.execute(QStringLiteral("create virtual table notes_fts using fts3(body)"));
    db.execute(QStringLiteral("insert into notes_fts values ('a b')"));
    const QString file = dir.filePath(QStringLiteral("data.mdf"));
    const auto hash = [&]() {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = hash();
    const QString statements[] = {
        QStringLiteral("SELECT hex(fts3_tokenizer('simple'))"),
        QStringLiteral("SELECT fts3_tokenizer('simple', x'4141414141414141'); "
                       "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'a'"),
    };
    for (const QString &sql : statements) {
        try {
            const QString value = QueryReadOnly(db, sql).value(0).toString();
            EXPECT_TRUE(value.isEmpty()) << sql.toStdString() << " gave " << value.toStdString();
        } catch (const ado::Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("该语句会修改数据，不能执行（只允许查询语句）。")) << sql.toStdString();
        }
    }
    const QString match = QStringLiteral("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'a'");
    EXPECT_EQ(QueryReadOnly(db, match).value(0).toInt(), 1);
    EXPECT_EQ(db.queryValue(match).toInt(), 1);
    EXPECT_EQ(hash(), before);
    EXPECT_EQ(db.queryValue(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// A step that makes a huge value, or a row of many long ones, is stopped by
// its guard with a message, long before its time limit; the time limit
// alone is the connection's command timeout.
TEST_F(WordFixture, HeavyStepsStopWithinSeconds)
{
    constexpr int kGuardLimitSeconds = 120;
    QString wide = QStringLiteral("select randomblob(900000)");
    for (int i = 1; i < 120; ++i)
        wide += QStringLiteral(", randomblob(900000)");
    const QString tooLong = QStringLiteral("查询语句中的文本或二进制值过长（上限1MB），已停止执行。");
    const struct {
        QString sql;
        ReadOnlyLimits limits;
        QString message;
    } cases[] = {
        {QStringLiteral("SELECT length(printf('%.*c', 900000000, 'x'))"), {}, tooLong},
        {QStringLiteral("select randomblob(900000000), randomblob(900000000), randomblob(900000000), "
                        "randomblob(900000000)"),
         {}, tooLong},
        {QStringLiteral("select randomblob(300000000), randomblob(300000000), randomblob(300000000)"), {}, tooLong},
        {wide, {0, qint64(64) << 20}, QStringLiteral("查询语句占用内存超过64MB，已停止执行。")},
    };
    // Each is stopped by its guard, not by its time limit: the message says
    // which.  The limit is far beyond what the guard needs, even on a busy
    // machine, so only a guard that does not act reaches it.
    for (auto t : cases) {
        t.limits.seconds = kGuardLimitSeconds;
        QElapsedTimer clock;
        clock.start();
        try {
            QueryReadOnly(db, t.sql, t.limits);
            ADD_FAILURE() << "finished: " << t.sql.left(80).toStdString();
        } catch (const ado::Error &e) {
            EXPECT_EQ(e.message(), t.message) << t.sql.left(80).toStdString();
        }
        EXPECT_LT(clock.elapsed(), kGuardLimitSeconds * 1000) << t.sql.left(80).toStdString();
    }
    db.setCommandTimeout(1);
    try {
        QueryReadOnly(db, QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n) "
                                         "select count(*) from n"));
        ADD_FAILURE() << "no time limit";
    } catch (const ado::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("查询语句运行超过1秒，已停止执行。"));
    }
}

// Through ODBC only one query passes: procedure calls, blocks and DDL that
// would run outside the transaction kept open are refused before the driver
// sees them.
TEST_F(WordFixture, OnlyOneQueryRunsThroughOdbc)
{
    ado::Connection odbc(
        QStringLiteral("Provider=MSDASQL.1;Driver=SQLite3;Database=%1").arg(dir.filePath(QStringLiteral("data.mdf"))));
    const char *const refused[] = {
        "sp_executesql N'COMMIT TRAN; DELETE FROM T001'",
        "BEGIN DELETE FROM T001; END;",
        "CREATE TABLE t AS SELECT * FROM T001",
        "exec Pr_userRecurDelete 1",
    };
    for (const char *sql : refused) {
        try {
            QueryReadOnly(odbc, QString::fromUtf8(sql));
            ADD_FAILURE() << "ran: " << sql;
        } catch (const ado::Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("该语句会修改数据，不能执行（只允许查询语句）。")) << sql;
        }
    }
    EXPECT_EQ(QueryReadOnly(odbc, QStringLiteral("with t as (select X001 from T001) select sum(X001) from t;"))
                  .value(0).toInt(), 42);
    odbc.close();
    EXPECT_FALSE(db.tables().contains(QStringLiteral("t"), Qt::CaseInsensitive));
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T001")).toInt(), 1);
}
