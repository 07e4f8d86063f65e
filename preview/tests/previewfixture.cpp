// The preview tests' set database with its dictionary view, and helpers to
// find and grab windows.

#include "previewfixture.h"

#include "testsupport.h"
#include "strictprompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <zip.h>

// Builds a new Jet database in the temporary directory, with uobj metadata for tables and fields,
// the ufield view over it, the A01 data table and the CODE table.
void PreviewFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    const QString file = path(QStringLiteral("data.mdf"));
    ado::Connection::createDatabase(file);
    db.open(ado::Connection::jetConnectionString(file));
    // The rows hold empty, padded and NULL fcode values, the field code A0107 under two tables,
    // and an A01 row with quotes and NULL numbers.
    for (const char *sql : {
             "CREATE TABLE uobj (objid INTEGER PRIMARY KEY, parentid INTEGER, objtype varchar(10), "
             "objname varchar(30), objjc varchar(50), fcode varchar(10))",
             "CREATE VIEW ufield AS SELECT objid, parentid, objtype, objname, objjc, fcode FROM uobj",
             "INSERT INTO uobj VALUES (1, 0, 'table', 'A01', '单位信息', NULL)",
             "INSERT INTO uobj VALUES (2, 1, 'field', 'A0101', '单位名称', '')",
             "INSERT INTO uobj VALUES (3, 1, 'field', 'A0105', '性别', ' GB2261 ')",
             "INSERT INTO uobj VALUES (4, 1, 'field', 'A0107', '人数', NULL)",
             "INSERT INTO uobj VALUES (5, 1, 'field', 'A0108', '工资 总额', NULL)",
             "INSERT INTO uobj VALUES (6, 0, 'table', 'B01', '补充信息', NULL)",
             "INSERT INTO uobj VALUES (7, 6, 'field', 'A0107', '职工人数', NULL)",
             "CREATE TABLE A01 (id INTEGER PRIMARY KEY, A0101 varchar(50), A0105 varchar(2), A0107 integer, "
             "A0108 numeric(12,2))",
             "CREATE TABLE CODE (code varchar(2), name varchar(20))",
             "INSERT INTO CODE VALUES ('1', '男')",
             "INSERT INTO CODE VALUES ('2', '女')",
             "INSERT INTO A01 VALUES (1, '中文大学', '1', 120, 1500.5)",
             "INSERT INTO A01 VALUES (2, '银行分行', '2', 30, 800)",
             "INSERT INTO A01 VALUES (3, 'ABC \"Co\"', '1', NULL, NULL)",
         })
        db.execute(QString::fromUtf8(sql));
    // Any prompt the test did not set up as expected fails it, and scope keeps this prompter in
    // place until TearDown resets it.
    testsupport::failOnUnexpectedCalls(prompter);
    scope = std::make_unique<ui::ScopedPrompter>(prompter);
}

void PreviewFixture::TearDown()
{
    // Deletes the FormDataView windows a test left open, so the next test starts with none.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("FormDataView"))
            delete w;
    // The scope is released before the check that every expected prompt was used.
    scope.reset();
    EXPECT_TRUE(prompter.verifyAllUsed());
}

QString PreviewFixture::resultSql()
{
    // CODE is left-joined, so the name for A0105 appears as HA0105 and is NULL where no code
    // matches, and ordering by id returns the rows in insert order.
    return QStringLiteral("select A01.A0101, A01.A0105, C.name as HA0105, A01.A0107, A01.A0108, "
                          "A01.A0107 * 2 as calc from A01 left join CODE C on C.code = A01.A0105 order by A01.id");
}

// Polls the top-level widgets every 10 ms on the event loop until a visible one with this name
// appears, so the action runs later, once the caller returns to the event loop.
void onWindow(const QString &objectName, std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, objectName, action] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName && w->isVisible()) {
                // The timer is stopped and scheduled for deletion before the action runs, so the
                // action runs once even if it spins the event loop; with no such window the
                // polling never stops.
                timer->stop();
                timer->deleteLater();
                action(w);
                return;
            }
    });
    timer->start();
}

QList<QWidget *> visibleWindows(const QString &objectName)
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            out << w;
    return out;
}

void grab(QWidget *w, const QString &name)
{
    // Saves a screenshot of the widget into the artefact directory, with the image format taken
    // from the suffix of the name.
    w->grab().save(QDir(testsupport::artefactDir()).filePath(name));
}

// Returns an empty array if the archive cannot be opened or has no entry of that name; otherwise
// it reads the whole entry, sized by zip_stat.
QByteArray zipEntry(const QString &file, const char *name)
{
    int err = 0;
    zip_t *z = zip_open(file.toLocal8Bit().constData(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        zip_file_t *f = zip_fopen(z, name, 0);
        out.resize(qsizetype(st.size));
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

QByteArray readFile(const QString &file)
{
    QFile f(file);
    // A file that cannot be opened gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
