// Tests of receiving distributed report sets.

#include "exchange_fixture.h"

#include "workbook/distributedset.h"

using namespace exchangetest;
using namespace workbook;

namespace {

// Two unit rows, passed for both unit lists of the installation.
const QList<UnitRow> kUnits = {{1, 0, "001", "省厅"}, {2, 1, "001001", "市局"}};

class DistributedSetTest : public ::testing::Test
{
protected:
    // Each test gets a fresh installation under the temporary folder. The extra tables in its
    // unitdata.mdf show which tables of that file reach a received set's database.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        install = std::make_unique<Installation>(tmp.filePath(QStringLiteral("prog")), kUnits, kUnits);
        // unitdata.mdf of an installation also carries B01 and a stray table.
        ado::Connection unitData(ado::Connection::jetConnectionString(install->unitDataFile()));
        // B01 gets one row here; the built database lists B01 but holds none of its rows.
        unitData.execute(QStringLiteral("create table B01 (OBJID int, Forder varchar(30))"));
        unitData.execute(QStringLiteral("insert into B01 values (5,'x')"));
        // Stray must not appear in the built database's table list.
        unitData.execute(QStringLiteral("create table Stray (a int)"));
    }
    // Clears the global program directory after each test.
    void TearDown() override { paths::setProgramDir(QString()); }

    // A distributed set file with the given memo and the fixture's workbook.
    // workbook: the bytes of Reports.cel; null: the fixture's workbook;
    // empty: no Reports.cel at all.
    QString exrFile(const QByteArray &memo, const QString &name = QStringLiteral("set.EXR"),
                    const QByteArray &workbook = QByteArray())
    {
        // Each set file gets its own source folder, named after the file, so one test can build
        // several files.
        const QString src = tmp.filePath(QStringLiteral("src_") + name);
        // Emptying the folder first keeps files from an earlier call with the same name out of the
        // archive.
        QDir(src).removeRecursively();
        QDir().mkpath(src);
        // A null workbook saves the fixture's sheet, and non-empty bytes are written as they are.
        // An empty but non-null array such as QByteArray("") writes no Reports.cel.
        if (workbook.isNull()) {
            install->sheet.SaveFile(src + QStringLiteral("/Reports.cel"), 0);
        } else if (!workbook.isEmpty()) {
            QFile cel(src + QStringLiteral("/Reports.cel"));
            cel.open(QIODevice::WriteOnly);
            cel.write(workbook);
        }
        // Config.ini is always packed, whatever the memo or workbook.
        QFile config(src + QStringLiteral("/Config.ini"));
        config.open(QIODevice::WriteOnly);
        config.write("[system]\r\n");
        config.close();
        // A null memo leaves memo_vnqpls.txt out, which the refusal tests use as their no-memo
        // case.
        if (!memo.isNull()) {
            QFile m(src + QStringLiteral("/memo_vnqpls.txt"));
            m.open(QIODevice::WriteOnly);
            m.write(memo);
        }
        const QString file = tmp.filePath(name);
        // The folder is packed into a file in the temporary folder; that path is what the prompter
        // offers as the chosen file.
        packDirectory(src, file);
        return file;
    }

    QTemporaryDir tmp;
    std::unique_ptr<Installation> install;
};

} // namespace

TEST_F(DistributedSetTest, ReceivesTheSetAndBuildsItsDatabase)
{
    // Every data table has the three columns statunit, StatTime and rowno, then one FLOAT column
    // per count, from X001 upward. A count of 0 gives only the three.
    EXPECT_EQ(BuildCreateDataTableSQL(QStringLiteral("T003"), 2),
              QStringLiteral("create table T003 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,X002 FLOAT)"));
    EXPECT_EQ(BuildCreateDataTableSQL(QStringLiteral("T004"), 0),
              QStringLiteral("create table T004 (statunit int , StatTime CHAR(4), rowno int)"));

    // The first memo line, up to its trailing backslash, names the set; the lines after it form
    // the description shown in the confirmation.
    const QString file = exrFile(QStringLiteral("新报表\\\r\n第一行说明\r\n第二行").toUtf8());
    Prompter prompter;
    // The scripted prompter answers the file dialog, confirms with Yes and closes the success
    // message with Ok. verifyAllUsed then shows that no scripted step was skipped.
    prompter.expectOpenFile(file)
        .expectMessage(ui::Button::Yes,
                       QStringLiteral("将要接收报表[新报表]\r\n\r\n[报表说明]：\r\n第一行说明\r\n第二行\r\n确定接收吗？"))
        .expectMessage(ui::Button::Ok, QStringLiteral("操作成功！"));
    int rebuilt = 0;
    ExchangeContext ctx = install->context(1);
    // The menu callback counts its calls, and one receipt must rebuild the menu exactly once.
    ctx.rebuildReportSetMenu = [&] { ++rebuilt; };
    ReceiveReportSet(ctx);
    ASSERT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(rebuilt, 1);
    // The temporary folder used for unpacking is empty again after the receipt.
    EXPECT_TRUE(QDir(TempDirectory()).isEmpty());

    const QString dir = install->dir + QStringLiteral("/报表/新报表/");
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("Reports.cel")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("Config.ini")));
    // The memo is read but not kept in the set folder.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("memo_vnqpls.txt")));
    // data.mdf is written masked, starting with kHeaderMarker, and it is unmasked before the Jet
    // connection below opens it.
    EXPECT_EQ(ReadFileHeader(dir + QStringLiteral("data.mdf")), kHeaderMarker);
    const QList<ReportSetEntry> sets = ListReportSets();
    EXPECT_TRUE(std::any_of(sets.begin(), sets.end(), [](const ReportSetEntry &e) {
        return e.name == QStringLiteral("新报表") && e.usable;
    }));

    UnmaskDataFile(dir + QStringLiteral("data.mdf"));
    ado::Connection db(ado::Connection::jetConnectionString(dir + QStringLiteral("data.mdf")));
    QStringList tables = db.tables();
    for (QString &t : tables)
        t = t.toUpper();
    tables.sort();
    // Table names are upper-cased and sorted before comparing. Stray from unitdata.mdf is absent,
    // while B01 is present.
    EXPECT_EQ(tables, (QStringList{"A01", "A02", "A04", "A05", "B01", "NOTETB", "T001", "T002"}));
    EXPECT_EQ(count(db, QStringLiteral("select count(*) from A01")), 1);
    EXPECT_EQ(count(db, QStringLiteral("select count(*) from B01")), 0);
    // The six columns of T002 are the three fixed ones plus three data columns.
    EXPECT_EQ(db.columns(QStringLiteral("T002")).size(), 6);
    // T001 holds three rows for unit 1 and year 2024.
    EXPECT_EQ(count(db, QStringLiteral("select count(*) from T001 where statunit=1 and stattime='2024'")), 3);
    EXPECT_EQ(count(db, QStringLiteral("select max(rowno) from T002")), 2);

    // The same set again replaces the database after asking.
    db.execute(QStringLiteral("insert into T001 values (1,'2024',9,1,1)"));
    // The connection is closed before the second receipt replaces data.mdf.
    db.close();
    Prompter again;
    // Receiving a set that already exists asks for a second Yes before overwriting it.
    again.expectOpenFile(file)
        .expectMessage(ui::Button::Yes, QStringLiteral("将要接收报表[新报表]"))
        .expectMessage(ui::Button::Yes,
                       QStringLiteral("发现已经存在报表[新报表]，\r\n继续操作将覆盖已有内容。\r\n继续吗？"))
        .expectMessage(ui::Button::Ok, QStringLiteral("操作成功！"));
    ReceiveReportSet(ctx);
    ASSERT_TRUE(again.verifyAllUsed());
    // The replacement is masked again and needs the same unmasking.
    UnmaskDataFile(dir + QStringLiteral("data.mdf"));
    ado::Connection fresh(ado::Connection::jetConnectionString(dir + QStringLiteral("data.mdf")));
    EXPECT_EQ(count(fresh, QStringLiteral("select count(*) from T001")), 3);
}

TEST_F(DistributedSetTest, InvalidFilesAndTheSetInUseAreRefused)
{
    const QString invalid = QStringLiteral("此文件不是合法的下发报表文件，无法继续！");
    // Each of these memos is refused with the same message: none at all, a parent-folder name, a
    // name with a slash, a name with an inner backslash, and an empty first line.
    const struct
    {
        const char *what;
        QByteArray memo;
    } cases[] = {
        {"no memo", QByteArray()},
        {"parent directory", QByteArray("..\\\r\nx")},
        {"path", QByteArray("a/b\\\r\nx")},
        {"backslash path", QByteArray("a\\b\\\r\nx")},
        {"empty line", QByteArray("\r\nx")},
    };
    // The set folders are listed before any receipt, so each refusal can be shown to create none.
    const QStringList setsBefore = QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int n = 0;
    for (const auto &c : cases) {
        // ++n gives each case its own file and source folder.
        const QString file = exrFile(c.memo, QStringLiteral("bad%1.EXR").arg(++n));
        Prompter prompter;
        prompter.expectOpenFile(file).expectMessage(ui::Button::Ok, invalid);
        ExchangeContext ctx = install->context(1);
        ReceiveReportSet(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed()) << c.what;
        EXPECT_EQ(QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), setsBefore) << c.what;
        // Nothing is unpacked into the test's own temporary folder either.
        EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("Reports.cel")))) << c.what;
        EXPECT_TRUE(QDir(TempDirectory()).isEmpty()) << c.what;
    }
    // A file that is no archive is not a distributed set; one in which the
    // archive reader finds damage is called damaged.
    const QString damaged = QStringLiteral("此下发报表文件已经损坏，无法继续！");
    QByteArray good;
    {
        QFile f(exrFile(QStringLiteral("好报表\\\r\nx").toUtf8(), QStringLiteral("good.EXR")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        good = f.readAll();
    }
    QByteArray flipped = good;
    // One byte near the end is flipped with XOR 0x5A. The archive reader must report damage here,
    // not an invalid file.
    flipped[flipped.size() - 100] = char(flipped[flipped.size() - 100] ^ 0x5A);  // in the workbook's data
    const struct
    {
        const char *what;
        QByteArray bytes;
        QString message;
    } files[] = {
        {"not an archive", QByteArray("plain text, no archive at all"), invalid},
        {"a damaged byte", flipped, damaged},
        {"cut short", good.left(good.size() - 40), damaged},
    };
    for (const auto &c : files) {
        // The same path is reused and truncated for each broken file.
        const QString file = tmp.filePath(QStringLiteral("broken.EXR"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        Prompter prompter;
        prompter.expectOpenFile(file).expectMessage(ui::Button::Ok, c.message);
        ExchangeContext ctx = install->context(1);
        ReceiveReportSet(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed()) << c.what;
        // The refusal is the first message, so no confirmation is asked before it.
        EXPECT_EQ(prompter.messages().value(0), c.message) << c.what;
        EXPECT_EQ(QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), setsBefore) << c.what;
        EXPECT_TRUE(QDir(TempDirectory()).isEmpty()) << c.what;
    }

    EXPECT_EQ(DistributedSetDirectoryName(QStringLiteral("新报表\\")), QStringLiteral("新报表"));
    EXPECT_TRUE(DistributedSetDirectoryName(QStringLiteral("C:\\")).isEmpty());

    // The set in use.
    const QByteArray before = ReadFileHeader(install->setDirectory + QStringLiteral("data.mdf"));
    // 年报 is the set in use, so its receipt is refused after the confirmation.
    const QString file = exrFile(QStringLiteral("年报\\\r\n说明").toUtf8(), QStringLiteral("inuse.EXR"));
    Prompter prompter;
    prompter.expectOpenFile(file)
        .expectMessage(ui::Button::Yes, QStringLiteral("将要接收报表[年报]"))
        .expectMessage(ui::Button::Ok, QStringLiteral("不能接收与当前使用报表相同的报表文件！"));
    ExchangeContext ctx = install->context(1);
    ReceiveReportSet(ctx);
    EXPECT_TRUE(prompter.verifyAllUsed());
    // The database in use still has its two A01 rows and an unchanged header.
    EXPECT_EQ(count(install->db, QStringLiteral("select count(*) from A01")), 2);
    EXPECT_EQ(ReadFileHeader(install->setDirectory + QStringLiteral("data.mdf")), before);
}

TEST_F(DistributedSetTest, AMissingWorkbookKeepsTheFormerDatabase)
{
    const QString dir = install->dir + QStringLiteral("/报表/空/");
    QDir().mkpath(dir);
    QFile old(dir + QStringLiteral("data.mdf"));
    old.open(QIODevice::WriteOnly);
    old.write("old database");
    old.close();
    install->use();
    // Building the database of a folder that has no Reports.cel throws.
    EXPECT_THROW(BuildReportSetDatabase(dir, QStringLiteral("2024")), std::exception);
    QFile check(dir + QStringLiteral("data.mdf"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // The old data.mdf keeps its bytes.
    EXPECT_EQ(check.readAll(), QByteArray("old database"));
    // Hidden files are listed too, so a leftover temporary of any kind would show up here.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"data.mdf"});
}

TEST_F(DistributedSetTest, ARefusedSetLeavesNoSetDirectory)
{
    const QStringList setsBefore = QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Without a workbook the file is refused before anything is asked or made.
    {
        // QByteArray("") is empty but not null, so exrFile packs no Reports.cel, and the refusal
        // comes before any confirmation.
        const QString file = exrFile(QStringLiteral("无表\\\r\n说明").toUtf8(), QStringLiteral("noworkbook.EXR"), QByteArray(""));
        Prompter prompter;
        prompter.expectOpenFile(file).expectMessage(ui::Button::Ok,
                                                    QStringLiteral("此文件中没有报表文件Reports.cel，无法接收！"));
        ExchangeContext ctx = install->context(1);
        ReceiveReportSet(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    EXPECT_EQ(QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), setsBefore);
    EXPECT_TRUE(QDir(TempDirectory()).isEmpty());

    // A workbook declaring an absurd data area is refused, naming the value,
    // before anything is asked or made.
    {
        // The cell's value is kept so the fixture's sheet can be restored right after the altered
        // copy is saved.
        const double rows = install->sheet.GetCellDouble(5, 2, 0);
        install->sheet.SetCellDouble(5, 2, 0, 1e9, true);
        const QString cel = tmp.filePath(QStringLiteral("absurd.cel"));
        install->sheet.SaveFile(cel, 0);
        install->sheet.SetCellDouble(5, 2, 0, rows, true);
        QFile f(cel);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString file = exrFile(QStringLiteral("大表\\\r\n说明").toUtf8(), QStringLiteral("absurd.EXR"), f.readAll());
        Prompter prompter;
        // The expected text is the value 1e9 written out, and again no confirmation is asked
        // first.
        prompter.expectOpenFile(file).expectMessage(ui::Button::Ok, QStringLiteral("1000000000"));
        ExchangeContext ctx = install->context(1);
        ReceiveReportSet(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    EXPECT_EQ(QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), setsBefore);
    EXPECT_TRUE(QDir(TempDirectory()).isEmpty());

    // A workbook that cannot be opened: the error is shown and the directory
    // made for the set goes again.
    {
        // Bytes that are not a workbook pass the checks made before confirmation. Opening them
        // fails after the Yes, and the error names Reports.cel.
        const QString file = exrFile(QStringLiteral("坏表\\\r\n说明").toUtf8(), QStringLiteral("badworkbook.EXR"),
                                     QByteArray("not a workbook"));
        Prompter prompter;
        prompter.expectOpenFile(file)
            .expectMessage(ui::Button::Yes, QStringLiteral("将要接收报表[坏表]"))
            .expectMessage(ui::Button::Ok, QStringLiteral("Reports.cel"));
        ExchangeContext ctx = install->context(1);
        ReceiveReportSet(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    // The folder made for 坏表 is removed again, so the list of sets is as before.
    EXPECT_EQ(QDir(ReportSetRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), setsBefore);
    EXPECT_TRUE(QDir(TempDirectory()).isEmpty());
}
