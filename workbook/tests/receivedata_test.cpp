// Tests of receiving submissions: merges, refusals, repeated receipts and row
// moves.

#include "exchange_fixture.h"

#include "workbook/changeunitform.h"
#include "workbook/receivedata.h"
#include "workbook/submitdata.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace exchangetest;
using namespace workbook;

namespace {

// The level above: its unit list, and a set database that also holds unit 9.
const QList<UnitRow> kUpperList = {{1, 0, "001", "省厅"}, {7, 1, "009", "其他单位"}};
// Unit 9 is only in the set database and not in kUpperList, so ids handed out by a merge have to
// look past the unit list alone; the first test relies on this when it expects ids from 10 upward.
const QList<UnitRow> kUpperSet = {{1, 0, "001", "省厅"}, {7, 1, "009", "其他单位"}, {9, 1, "010", "县区"}};

// Fills the change dialog as soon as it is shown.
void whenChangeFormShows(std::function<void(TChangeUnitForm &)> fill)
{
    // Polls instead of acting now, because the dialog appears only later, while ActImport is
    // running. The timer has no parent so it outlives this function, and it removes itself with
    // deleteLater once the form is found.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, fill] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<TChangeUnitForm *>(w);
            if (form && form->isVisible()) {
                // Stopped before fill runs, so a tick delivered while fill clicks buttons cannot
                // find the still-visible form and run fill a second time.
                timer->stop();
                timer->deleteLater();
                // fill gets the form while it is still shown and is expected to close it through
                // one of its buttons.
                fill(*form);
                return;
            }
        }
    });
    timer->start();
}

// Builds a lower installation that writes submission files and an upper one that receives them.
// unitList is a second connection to the upper unit data file, so a test can inspect both
// databases the receipt changes.
class ReceiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        lower = makeLowerLevel(tmp.filePath(QStringLiteral("lower")));
        upper = std::make_unique<Installation>(tmp.filePath(QStringLiteral("upper")), kUpperList, kUpperSet);
        // Upper unit 1 gets 2024 figures of its own; the first test checks that its value(1, 1) of
        // 111 survives the merge.
        upper->addFigures(1, QStringLiteral("2024"));
        // Opened once here and closed in TearDown; the damaged-unit-list test closes it earlier so
        // it can overwrite the file.
        unitList.open(ado::Connection::jetConnectionString(upper->unitDataFile()));
    }
    void TearDown() override
    {
        unitList.close();
        // Clears the global program directory so no later test inherits this installation's paths.
        paths::setProgramDir(QString());
    }

    // Writes lower unit objid's data for year into a file named from both, then switches back to
    // upper. Callers are therefore always left in the receiving installation. Calling again with
    // the same arguments rewrites the same file.
    QString submission(int objid, const QString &year = QStringLiteral("2024"))
    {
        lower->use();
        const QString file = tmp.filePath(QStringLiteral("%1_%2.exd").arg(objid).arg(year));
        ExchangeContext ctx = lower->context(objid);
        ctx.year = year;
        WriteSubmissionFile(ctx, file, true);
        upper->use();
        return file;
    }

    // Context for receiving under upper unit 1, with every callback recording into the fixture
    // fields so tests can check what ActImport reported.
    ExchangeContext receiver()
    {
        ExchangeContext ctx = upper->context(1);
        ctx.setReceivePreview = [this](bool on) { previewFlags << on; };
        ctx.afterReceive = [this](int id) { locatedAgain = id; };
        ctx.showReceivePreview = [this](const ReceivePreviewInfo &info, QString &name) {
            ++previews;
            lastInfo = info;
            // Taken during the preview, so it shows the file was already unpacked into filled temp
            // tables before the user was asked.
            previewSawTables = upper->db.tableExists(QStringLiteral("tempa01"))
                               && count(upper->db, QStringLiteral("select count(*) from tempT001")) > 0;
            // Keeps the submitted short name unchanged; the success message quotes whatever name
            // comes back here.
            name = info.objjc;
            // previewAnswer false makes the preview decline the receipt.
            return previewAnswer;
        };
        return ctx;
    }

    // Everything the receipt may change, as text.
    QStringList snapshot()
    {
        // Lists every A01 row of both databases plus row counts of the data tables. Equal
        // snapshots before and after a receipt mean nothing of it stayed behind.
        QStringList out;
        for (ado::Connection *db : {&unitList, &upper->db}) {
            ado::Recordset rs = db->query(QStringLiteral("select objid, parentid, forder, objjc from A01 order by objid"));
            for (rs.first(); !rs.eof(); rs.next())
                out << QStringLiteral("%1 %2 %3 %4").arg(rs.value(0).toInt()).arg(rs.value(1).toInt())
                           .arg(rs.value(2).toString(), rs.value(3).toString());
        }
        // Only counts are compared for these tables, so a changed value with an unchanged count
        // would not show up here.
        for (const char *table : {"T001", "T002", "NOTETB", "A02", "A04"})
            out << QStringLiteral("%1 %2").arg(QLatin1String(table))
                       .arg(count(upper->db, QStringLiteral("select count(*) from %1").arg(QLatin1String(table))));
        return out;
    }

    // Looks up a unit's objid by its forder code.
    int idOf(ado::Connection &db, const char *code)
    {
        return db.queryValue(QStringLiteral("select objid from A01 where forder=?"), {QString::fromUtf8(code)}).toInt();
    }
    // Reads X001 of one row of T001 for a unit, a row number and a year (2024 unless given).
    double value(int unit, int rowno, const char *year = "2024")
    {
        return upper->db.queryValue(QStringLiteral("select X001 from T001 where statunit=? and rowno=? and stattime=?"),
                                    {unit, rowno, QString::fromLatin1(year)})
            .toDouble();
    }
    // True only if no table whose name starts with "temp" (in any case) remains and the temporary
    // directory holds nothing.
    bool cleanedUp()
    {
        for (const QString &t : upper->db.tables())
            if (t.startsWith(QStringLiteral("temp"), Qt::CaseInsensitive))
                return false;
        return QDir(TempDirectory()).isEmpty();
    }

    QTemporaryDir tmp;
    std::unique_ptr<Installation> lower;
    std::unique_ptr<Installation> upper;
    ado::Connection unitList;
    QList<bool> previewFlags;
    // Stays 0 unless afterReceive ran.
    int locatedAgain = 0;
    int previews = 0;
    // Reset to true after any block that sets it to false, so later receipts in the same test go
    // ahead.
    bool previewAnswer = true;
    bool previewSawTables = false;
    ReceivePreviewInfo lastInfo;
};

} // namespace

TEST_F(ReceiveTest, MergesUnderTheSelectedUnitAndReplacesOnTheSecondReceipt)
{
    // Lower unit 2, whose submission includes its two sub-units.
    const QString file = submission(2);
    Prompter prompter;
    prompter.expectOpenFile(file, QStringLiteral("接收数据"))
        .expectMessage(ui::Button::Ok, QStringLiteral("[市局]2024年[年报]的数据已成功接收到相应的单位下！"));
    ExchangeContext ctx = receiver();
    ActImport(ctx);
    ASSERT_TRUE(prompter.verifyAllUsed());

    EXPECT_TRUE(previewSawTables);
    // rootObjid is the unit's id at the lower level, before any id is handed out here.
    EXPECT_EQ(lastInfo.rootObjid, 2);
    EXPECT_EQ(lastInfo.forder, QStringLiteral("001001"));
    EXPECT_EQ(lastInfo.FuZeRen, QStringLiteral("负责人2"));
    // Keyed by sheet number; a later test shows a sheet the set lacks maps to 0.
    EXPECT_EQ(lastInfo.sheetColumns, (QMap<int, int>{{1, 2}, {2, 3}}));
    EXPECT_TRUE(lastInfo.notesReceived);
    // Preview mode is switched on before the preview and off again afterwards.
    EXPECT_EQ(previewFlags, (QList<bool>{true, false}));
    // After the receipt the receiving unit 1 is located again.
    EXPECT_EQ(locatedAgain, 1);
    EXPECT_TRUE(cleanedUp());

    // New ids follow the larger of both databases' ids (9 in the set).
    for (ado::Connection *db : {&unitList, &upper->db}) {
        EXPECT_EQ(idOf(*db, "001001"), 10);
        EXPECT_EQ(idOf(*db, "001001001"), 11);
        EXPECT_EQ(idOf(*db, "001001002"), 12);
        // count() reads the query's single value, here parentid itself: 10 hangs under 1, and 12
        // under 10.
        EXPECT_EQ(count(*db, QStringLiteral("select parentid from A01 where objid=10")), 1);
        EXPECT_EQ(count(*db, QStringLiteral("select parentid from A01 where objid=12")), 10);
    }
    EXPECT_EQ(unitList.queryValue(QStringLiteral("select FuZeRen from A01 where objid=10")).toString(),
              QStringLiteral("负责人2"));
    EXPECT_EQ(value(10, 1), 211);
    EXPECT_EQ(value(11, 3), 331);
    // Three units with three 2024 rows each gives 9.
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from T001 where statunit in (10,11,12)")), 9);
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from T002 where statunit=12")), 2);
    EXPECT_EQ(upper->db.queryValue(QStringLiteral("select valueStr from NOTETB where statUnit=11")).toString(),
              QStringLiteral("说明32024"));
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from A02 where statunit=11")), 1);
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from A04 where statunit=12")), 1);
    EXPECT_EQ(value(1, 1), 111);   // the receiving unit's own figures stay

    // Changes at this level, then the same file again: replaced.
    upper->db.execute(QStringLiteral("update T001 set X001=999 where statunit=11"));
    upper->db.execute(QStringLiteral("insert into T001 values (12,'2023',1,5,5)"));
    upper->db.execute(QStringLiteral("insert into T001 values (10,'2023',1,6,6)"));
    Prompter again;
    again.expectOpenFile(file)
        .expectMessage(ui::Button::Yes,
                       QStringLiteral("单位[省厅]下已经存在编码为[ 001001 ]的单位[ 市局 ],是否进行覆盖？"
                                      "选择[ 是 ]进行覆盖，选择[ 否 ]退出接收"))
        .expectMessage(ui::Button::Ok, QStringLiteral("的数据已成功接收到相应的单位下！"));
    ActImport(ctx);
    ASSERT_TRUE(again.verifyAllUsed());
    // Call 1 is the overwrite question, after the file dialog at call 0.
    EXPECT_EQ(again.calls().at(1).caption, QStringLiteral("提示"));
    EXPECT_EQ(idOf(unitList, "001001"), 10);
    // The list had 2 units and the set had 3, so adding the 3 units again gives 5 and 6. Replacing
    // must not duplicate them.
    EXPECT_EQ(count(unitList, QStringLiteral("select count(*) from A01")), 5);
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from A01")), 6);
    // The file's 311 replaces the 999 written above.
    EXPECT_EQ(value(11, 1), 311);
    // Still 3 units times 3 rows for 2024, so the old rows were replaced rather than added to.
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from T001 where statunit in (10,11,12) and stattime='2024'")), 9);
    // The replaced unit keeps its other years; its former sub-units do not.
    EXPECT_EQ(value(10, 1, "2023"), 6);
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from T001 where statunit=12 and stattime='2023'")), 0);
    EXPECT_TRUE(cleanedUp());
}

TEST_F(ReceiveTest, DeclinedOrFailedMergesLeaveBothDatabasesAsTheyWere)
{
    const QString file = submission(2);
    {
        // The preview closed with 退出.
        previewAnswer = false;
        const QStringList before = snapshot();
        Prompter prompter;
        prompter.expectOpenFile(file);
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(cleanedUp());
        previewAnswer = true;
    }
    {
        // A sub-unit that exists under another parent fails after its parent
        // was merged: nothing of the receipt remains.
        unitList.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (8,7,'医院','001001002')"));
        const QStringList before = snapshot();
        Prompter prompter;
        prompter.expectOpenFile(file)
            .expectMessage(ui::Button::Ok,
                           QStringLiteral("在单位[ 其他单位 ] 下面存在和当前接收单位完全相同的单位，接收不能继续进行，请检查！"))
            .expectMessage(ui::Button::Ok, QStringLiteral("[市局]2024年[年报]的数据接收到到相应的单位下失败！请重试。"));
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(cleanedUp());
        // Removes the conflicting unit so the next block starts from the plain state.
        unitList.execute(QStringLiteral("delete from A01 where objid=8"));
    }
    {
        // Declining to overwrite.
        Prompter first;
        // The first receipt succeeds. The snapshot after it is what the declined second receipt
        // must leave unchanged.
        first.expectOpenFile(file).expectMessage(ui::Button::Ok, QStringLiteral("已成功接收"));
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        const QStringList before = snapshot();
        Prompter prompter;
        prompter.expectOpenFile(file)
            .expectMessage(ui::Button::No, QStringLiteral("是否进行覆盖？"))
            .expectMessage(ui::Button::Ok, QStringLiteral("用户放弃接收数据！"));
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(snapshot(), before);
    }
}

// A unit-maintenance save left pending while the preview was open: the
// merge refuses on its own, and neither database changes.
TEST_F(ReceiveTest, APendingUnitSaveStopsTheMerge)
{
    const QString file = submission(2);
    const QStringList before = snapshot();
    Prompter prompter;
    prompter.expectOpenFile(file).expectMessage(
        ui::Button::Ok, QStringLiteral("接收数据的时候错误，错误代码：") + UnitSavePendingRefusal(QStringLiteral("接收数据")));
    ExchangeContext ctx = receiver();
    const auto preview = ctx.showReceivePreview;
    // Wraps the recording preview: while the preview is open, an unitdata.plan file appears in the
    // program directory, which stands for the pending save.
    ctx.showReceivePreview = [&](const ReceivePreviewInfo &info, QString &name) {
        QFile plan(paths::programPath(QStringLiteral("unitdata.plan")));
        EXPECT_TRUE(plan.open(QIODevice::WriteOnly) && plan.write("{}") == 2);
        return preview(info, name);
    };
    ActImport(ctx);
    EXPECT_TRUE(prompter.verifyAllUsed());
    // Only the refusal is shown, with no separate failure message after it.
    EXPECT_EQ(prompter.messages().size(), 1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(cleanedUp());
}

TEST_F(ReceiveTest, RowMovesKeepTheOrderAndTheFirstErrorOfOneUnitAtATime)
{
    const QString file = submission(2);
    {
        // Unit 11 fails in T002 before unit 12 would fail in T001: the message
        // names the failure the units met one after the other, and nothing
        // of the receipt remains.
        upper->db.execute(QStringLiteral("create trigger no12 before insert on T001 when new.statunit = 12 "
                                         "begin select raise(abort, 'T001 of 12'); end"));
        // If rows moved table by table, all of T001 would go first and 12's trigger would fire
        // first. Moving unit by unit, 11's T002 is reached before 12's T001, so the expected error
        // names T002 of 11.
        upper->db.execute(QStringLiteral("create trigger no11 before insert on T002 when new.statunit = 11 "
                                         "begin select raise(abort, 'T002 of 11'); end"));
        const QStringList before = snapshot();
        Prompter prompter;
        prompter.expectOpenFile(file)
            .expectMessage(ui::Button::Ok, QStringLiteral("接收数据的时候错误，错误代码：T002 of 11"))
            .expectMessage(ui::Button::Ok, QStringLiteral("接收到到相应的单位下失败！"));
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(cleanedUp());
        // Triggers are dropped so that the merge below succeeds.
        upper->db.execute(QStringLiteral("drop trigger no12"));
        upper->db.execute(QStringLiteral("drop trigger no11"));
    }
    // Merged: the rows stand unit by unit, each unit's in the file's order.
    Prompter prompter;
    prompter.expectOpenFile(file).expectMessage(ui::Button::Ok, QStringLiteral("已成功接收"));
    ExchangeContext ctx = receiver();
    ActImport(ctx);
    ASSERT_TRUE(prompter.verifyAllUsed());
    QStringList order;
    // rowid order is the order the rows were inserted.
    ado::Recordset rs = upper->db.query(QStringLiteral("select statunit, rowno from T001 where statunit >= 10 order by rowid"));
    for (rs.first(); !rs.eof(); rs.next())
        order << QStringLiteral("%1/%2").arg(rs.value(0).toInt()).arg(rs.value(1).toInt());
    // Lower units 2, 3 and 4 became 10, 11 and 12; each unit's rows 1 to 3 come together in file
    // order.
    EXPECT_EQ(order, QStringList({"10/1", "10/2", "10/3", "11/1", "11/2", "11/3", "12/1", "12/2", "12/3"}));
}

TEST_F(ReceiveTest, InvalidFilesAreRefusedBeforeAnythingChanges)
{
    const QString good = submission(2);
    QByteArray goodBytes;
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        goodBytes = f.readAll();
    }
    auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };

    // The recordsets of the good file, to repack in other forms.
    const QString parts = tmp.filePath(QStringLiteral("parts"));
    QDir().mkpath(parts);
    // Unpacks the good file into one file per recordset, so other archives can be built from those
    // files.
    ASSERT_TRUE(ExtractReceivedArchive(good, parts, true));
    // Without A01.
    const QString noA01Dir = tmp.filePath(QStringLiteral("noA01"));
    QDir().mkpath(noA01Dir);
    // Only T001 is copied, so this archive has data but no A01.
    QFile::copy(parts + QStringLiteral("/T001"), noA01Dir + QStringLiteral("/T001"));
    const QString noA01 = tmp.filePath(QStringLiteral("noA01.exd"));
    packDirectory(noA01Dir, noA01);
    // A01 stored under a name that leaves the directory (patched in place).
    QFile::rename(parts + QStringLiteral("/A01"), parts + QStringLiteral("/zzzA01"));
    const QString renamed = tmp.filePath(QStringLiteral("renamed.exd"));
    packDirectory(parts, renamed);
    QFile rf(renamed);
    ASSERT_TRUE(rf.open(QIODevice::ReadOnly));
    const QByteArray renamedBytes = rf.readAll();
    // Exactly one occurrence, so the replacements below change only the entry name.
    ASSERT_EQ(renamedBytes.count("zzzA01"), 1);
    QByteArray traversal = renamedBytes;
    traversal.replace("zzzA01", "..\\A01");
    QByteArray nested = renamedBytes;
    nested.replace("zzzA01", "zz\\A01");
    const QString nestedFile = writeFile(QStringLiteral("nested.exd"), nested);
    // A nested name is reduced to its file name; with reduceNested off it is skipped.
    const QString nestedOut = tmp.filePath(QStringLiteral("nestedOut"));
    QDir().mkpath(nestedOut);
    // With reduceNested on, "zz\A01" comes out as A01 directly in nestedOut.
    ASSERT_TRUE(ExtractReceivedArchive(nestedFile, nestedOut, true));
    EXPECT_TRUE(QFile::exists(nestedOut + QStringLiteral("/A01")));
    QDir(nestedOut).removeRecursively();
    QDir().mkpath(nestedOut);
    // The directory is emptied first, so a missing A01 here can only mean the entry was skipped.
    ASSERT_TRUE(ExtractReceivedArchive(nestedFile, nestedOut, false));
    EXPECT_FALSE(QFile::exists(nestedOut + QStringLiteral("/A01")));
    // Damaged compressed data.
    QByteArray damaged = goodBytes;
    // Flips bits in at most 40 bytes from offset 400 by XOR with 0x5A, and never goes past the end
    // of a shorter file.
    for (int i = 400; i < 440 && i < damaged.size(); ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);

    const struct
    {
        const char *what;
        QString file;
    } cases[] = {
        {"no A01", noA01},
        {"traversal name", writeFile(QStringLiteral("traversal.exd"), traversal)},
        {"another year", submission(2, QStringLiteral("2022"))},
        {"damaged archive", writeFile(QStringLiteral("damaged.exd"), damaged)},
        {"not an archive", writeFile(QStringLiteral("text.exd"), "just some text")},
    };
    // Taken once, because every case must leave the databases exactly as they were before any
    // receipt.
    const QStringList before = snapshot();
    for (const auto &c : cases) {
        Prompter prompter;
        prompter.expectOpenFile(c.file).expectMessage(
            ui::Button::Ok, QStringLiteral("文件格式不正确，无法接收。\r\n请确认您选择的文件为正确的上报文件。\r\n文件：\"")
                                + c.file + QLatin1Char('"'));
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed()) << c.what;
        // previews stays 0 over all cases, so each file was refused before the preview.
        EXPECT_EQ(previews, 0) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
        EXPECT_TRUE(cleanedUp()) << c.what;
    }
}

// What keeps an exchange from working is said in Chinese with its path: a
// file in place of the temporary folder (never taken for a wrong file), a
// missing or damaged unit list.
TEST_F(ReceiveTest, UnusableTempFolderAndUnitListAreNamed)
{
    const QString good = submission(2);

    // A file where the temporary folder belongs, at either end of the exchange.
    for (Installation *side : {lower.get(), upper.get()}) {
        side->use();
        QDir(TempDirectory()).removeRecursively();
        QFile in(TempDirectory());
        ASSERT_TRUE(in.open(QIODevice::WriteOnly));
        in.close();
    }
    lower->use();
    try {
        ExchangeContext ctx = lower->context(2);
        WriteSubmissionFile(ctx, tmp.filePath(QStringLiteral("again.exd")), true);
        // Reached only if writing did not throw.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("临时文件夹\"") + TempDirectory() + QStringLiteral("\"无法使用：")))
            << e.what();
    }
    upper->use();
    {
        Prompter prompter;
        // No file dialog is expected: the receipt stops over the temporary folder before asking
        // for a file.
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("临时文件夹\"") + TempDirectory());
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
        // The folder problem must not be reported as a wrong file.
        EXPECT_FALSE(prompter.messages().last().contains(QStringLiteral("文件格式不正确")));
    }
    // Puts the temporary folder path back in order for the unit-list cases.
    QFile::remove(TempDirectory());

    // A damaged unit list, then none.
    unitList.close();
    const QString unitFile = upper->unitDataFile();
    {
        QFile f(unitFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 8192 'x' bytes keep the file present but unreadable as a database.
        f.write(QByteArray(8192, 'x'));
    }
    const struct
    {
        const char *what;
        QString message;
    } cases[] = {
        {"damaged", QStringLiteral("无法打开数据库 '%1'：文件不是数据库或已经损坏（file is not a database）").arg(unitFile)},
        {"missing", QStringLiteral("找不到单位数据库“%1”。").arg(unitFile)},
    };
    for (const auto &c : cases) {
        // The second case deletes the file, so the order of the cases matters.
        if (QByteArray(c.what) == "missing")
            QFile::remove(unitFile);
        Prompter prompter;
        prompter.expectOpenFile(good).expectMessage(ui::Button::Ok, c.message);
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed()) << c.what;
        EXPECT_TRUE(prompter.messages().last().startsWith(QStringLiteral("接收数据的时候错误"))) << c.what;
    }
    // The 3 units of kUpperSet only: neither failure merged anything.
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from A01")), 3);
    EXPECT_TRUE(cleanedUp());
}

TEST_F(ReceiveTest, ConflictingUnitsAreRenamedThroughTheChangeDialog)
{
    // Lower unit 4 has no sub-units, so only one unit can conflict.
    const QString file = submission(4);   // 医院 alone
    struct Case
    {
        const char *existingCode;
        const char *existingName;
        const char *question;
        bool codeEnabled;
        const char *newCode;
        const char *newName;
    } cases[] = {
        {"888", "医院", "当前接收单位中存在不同编码的单位[ 医院 ],是否修改当前上报单位名称？\r\n如果选择“否”，将退出本次接收！",
         false, "", "医院（新）"},
        {"001001002", "卫生院", "单位[ 医院 ]的信息和节点[省厅]下的单位[卫生院]编码存在重复，是否修改当前上报单位数据？",
         true, "001001009", "医院"},
        // Names and codes are compared without surrounding blanks.
        {"888", " 医院 ", "当前接收单位中存在不同编码的单位[ 医院 ],是否修改当前上报单位名称？\r\n如果选择“否”，将退出本次接收！",
         false, "", "医院（新）"},
        {" 001001002 ", "卫生院", "单位[ 医院 ]的信息和节点[省厅]下的单位[卫生院]编码存在重复，是否修改当前上报单位数据？",
         true, "001001009", "医院"},
    };
    for (const Case &c : cases) {
        unitList.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (8,1,?,?)"),
                         {QString::fromUtf8(c.existingName), QString::fromUtf8(c.existingCode)});
        upper->db.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (8,1,?,?)"),
                          {QString::fromUtf8(c.existingName), QString::fromUtf8(c.existingCode)});
        // Starts as the opposite of the expected value, so a dialog that never appears fails the
        // check.
        bool codeEnabled = !c.codeEnabled;
        whenChangeFormShows([&](TChangeUnitForm &form) {
            codeEnabled = form.EditCode->isEnabled();
            // An empty newCode leaves the code field as filled in by the dialog.
            if (*c.newCode)
                form.EditCode->setText(QString::fromUtf8(c.newCode));
            form.EditName->setText(QString::fromUtf8(c.newName));
            form.BtnOK->click();
        });
        Prompter prompter;
        prompter.expectOpenFile(file)
            .expectMessage(ui::Button::Yes, QString::fromUtf8(c.question))
            .expectMessage(ui::Button::Ok, QStringLiteral("[") + QString::fromUtf8(c.newName)
                                               + QStringLiteral("]2024年[年报]的数据已成功接收到相应的单位下！"));
        ExchangeContext ctx = receiver();
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed()) << c.question;
        EXPECT_EQ(codeEnabled, c.codeEnabled) << c.question;
        // Without a new code, the unit keeps its submitted code 001001002.
        const QString code = *c.newCode ? QString::fromUtf8(c.newCode) : QStringLiteral("001001002");
        EXPECT_EQ(unitList.queryValue(QStringLiteral("select objjc from A01 where objid=10 and forder=?"), {code}).toString(),
                  QString::fromUtf8(c.newName)) << c.question;
        // Lower unit 4 becomes 10, and 411 is its row 1.
        EXPECT_EQ(value(10, 1), 411) << c.question;
        // Removes the conflicting and received units so the next case starts from the same state.
        for (ado::Connection *db : {&unitList, &upper->db})
            db->execute(QStringLiteral("delete from A01 where objid in (8,10)"));
        upper->db.execute(QStringLiteral("delete from T001 where statunit=10"));
    }
}

TEST_F(ReceiveTest, ReceivedTreeWithACycleEnds)
{
    // A session over a cyclic tempa01 merges each unit once.
    upper->db.execute(QString::fromLatin1(kA01).replace(QStringLiteral("A01"), QStringLiteral("tempa01")));
    upper->db.execute(QStringLiteral("insert into tempa01 (objid,parentid,objjc,forder) values (2,4,'甲','101')"));
    upper->db.execute(QStringLiteral("insert into tempa01 (objid,parentid,objjc,forder) values (4,2,'乙','102')"));
    // ReceiveUnitData reads the unit list through this attached schema, which is detached again
    // after the call.
    upper->db.attach(upper->unitDataFile(), kUnitListSchema);
    ReceiveSession session;
    session.connection = &upper->db;
    session.year = QStringLiteral("2024");
    // Merges the tree starting at unit 2 under unit 1. It has to return, and both units are merged
    // exactly once.
    EXPECT_EQ(ReceiveUnitData(session, 1, 2), ReceiveMerged);
    upper->db.detach(kUnitListSchema);
    EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from A01 where forder in ('101','102')")), 2);
    // Removes the temp tables this test made by hand.
    DropTablesWithPrefix(upper->db, QStringLiteral("temp"));
    EXPECT_FALSE(upper->db.tableExists(QStringLiteral("tempa01")));
}

TEST_F(ReceiveTest, ASheetTheSetLacksIsPreviewedButNotMerged)
{
    lower->db.execute(QStringLiteral("create table T003 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT)"));
    lower->db.execute(QStringLiteral("insert into T003 values (4,'2024',1,7)"));
    lower->use();
    const QString file = tmp.filePath(QStringLiteral("three.exd"));
    ExchangeContext lowerCtx = lower->context(4);
    // With no sheet given, the sheets are taken from the data tables, so T003 goes into the file.
    lowerCtx.sheet = nullptr;   // the sheets are the set's data tables T001 .. T003
    WriteSubmissionFile(lowerCtx, file, true);
    upper->use();

    bool sawThird = false;
    ExchangeContext ctx = receiver();
    ctx.showReceivePreview = [&](const ReceivePreviewInfo &info, QString &) {
        sawThird = upper->db.tableExists(QStringLiteral("tempT003"));
        lastInfo = info;
        return true;
    };
    Prompter prompter;
    prompter.expectOpenFile(file).expectMessage(ui::Button::Ok, QStringLiteral("[医院]2024年[年报]的数据已成功接收"));
    ActImport(ctx);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(sawThird);
    // Sheet 3 maps to 0 because the set has no T003.
    EXPECT_EQ(lastInfo.sheetColumns, (QMap<int, int>{{1, 2}, {2, 3}, {3, 0}}));
    // The extra sheet is shown in the preview but never creates a table here.
    EXPECT_FALSE(upper->db.tableExists(QStringLiteral("T003")));
    // The unit still merges, as id 10, with its row 2 of 421.
    EXPECT_EQ(value(10, 2), 421);
    EXPECT_TRUE(cleanedUp());
}

TEST_F(ReceiveTest, LeavingTheChangeDialogDeclinesTheReceipt)
{
    const QString file = submission(4);
    unitList.execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (8,1,'医院','888')"));
    const QStringList before = snapshot();
    whenChangeFormShows([](TChangeUnitForm &form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("修改单位信息"));
        form.EditName->setText(QStringLiteral("不会保存"));
        // Leaving through BtnExit must drop the typed name, so the snapshot stays equal.
        form.BtnExit->click();
    });
    Prompter prompter;
    prompter.expectOpenFile(file)
        .expectMessage(ui::Button::Yes, QStringLiteral("当前接收单位中存在不同编码的单位[ 医院 ]"))
        .expectMessage(ui::Button::Ok, QStringLiteral("用户放弃接收数据！"));
    ExchangeContext ctx = receiver();
    ActImport(ctx);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(cleanedUp());
}

// Data tables of many rows per unit are merged by the ranges of rows each
// unit was copied in: the same rows in the same order as through an index,
// also when a unit moves on its own (before a question) or when the temp
// table changed after the copy.
TEST_F(ReceiveTest, ManyRowsPerUnitMergeInTheFileOrder)
{
    // After the fixture's rows, units 3, 2 and 4 get rows 4..33 of 2024:
    // each unit's rows stand in three runs of the file.
    {
        // One transaction around the 90 inserts.
        ado::Transaction tx(lower->db);
        for (int id : {3, 2, 4})
            for (int r = 4; r <= 33; ++r)
                lower->db.execute(QStringLiteral("insert into T001 values (?,'2024',?,?,0)"), {id, r, id * 1000 + r});
        tx.commit();
    }
    const QString file = submission(2);
    const auto mergedOrder = [&] {
        QStringList order;
        ado::Recordset rs = upper->db.query(
            QStringLiteral("select statunit, rowno from T001 where statunit >= 10 and stattime='2024' order by rowid"));
        for (rs.first(); !rs.eof(); rs.next())
            order << QStringLiteral("%1/%2").arg(rs.value(0).toInt()).arg(rs.value(1).toInt());
        return order;
    };
    QStringList all;
    // Lower units 2, 3 and 4 become 10, 11 and 12, each with the fixture's 3 rows plus rows 4 to
    // 33, whatever order they were inserted in.
    for (int unit : {10, 11, 12})
        for (int r = 1; r <= 33; ++r)
            all << QStringLiteral("%1/%2").arg(unit).arg(r);

    enum Way { Together, FirstAlone, ChangedAfterCopy };
    for (const Way way : {Together, FirstAlone, ChangedAfterCopy}) {
        SCOPED_TRACE(int(way));
        Prompter prompter;
        prompter.expectOpenFile(file);
        QStringList expected = all;
        if (way == FirstAlone) {
            // 学校's code is taken: the question comes after 市局 was merged,
            // whose rows then move on their own.
            for (ado::Connection *db : {&unitList, &upper->db})
                db->execute(QStringLiteral("insert into A01 (objid,parentid,objjc,forder) values (8,1,'另一学校','001001001')"));
            whenChangeFormShows([](TChangeUnitForm &form) {
                form.EditCode->setText(QStringLiteral("001001009"));
                form.BtnOK->click();
            });
            prompter.expectMessage(ui::Button::Yes, QStringLiteral("单位[ 学校 ]的信息和节点[省厅]下的单位[另一学校]编码存在重复"));
        }
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("已成功接收"));
        ExchangeContext ctx = receiver();
        const auto preview = ctx.showReceivePreview;
        if (way == ChangedAfterCopy) {
            ctx.showReceivePreview = [&](const ReceivePreviewInfo &info, QString &name) {
                // Adds a row for lower unit 3 after the copy into tempT001; it should merge right
                // after 3's other rows, as 11/99.
                upper->db.execute(QStringLiteral("insert into tempT001 values (3,'2024',99,1,1)"));
                return preview(info, name);
            };
            expected.insert(expected.indexOf(QStringLiteral("11/33")) + 1, QStringLiteral("11/99"));
        }
        ActImport(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
        // Keys are upper-case temp table names.
        EXPECT_TRUE(lastInfo.unitRuns.contains(QStringLiteral("TEMPT001")));
        EXPECT_FALSE(lastInfo.unitRuns.contains(QStringLiteral("TEMPT002")));   // too few rows for runs
        EXPECT_EQ(mergedOrder(), expected);
        // Three units with two T002 rows each.
        EXPECT_EQ(count(upper->db, QStringLiteral("select count(*) from T002 where statunit in (10,11,12)")), 6);
        EXPECT_EQ(value(11, 20), 3020);
        EXPECT_TRUE(cleanedUp());
        // Removes unit 8 and every received unit and row, so each way is merged again with the
        // same ids from 10.
        for (ado::Connection *db : {&unitList, &upper->db})
            db->execute(QStringLiteral("delete from A01 where objid = 8 or objid >= 10"));
        for (const char *table : {"T001", "T002", "NOTETB", "A02", "A04"})
            upper->db.execute(QStringLiteral("delete from %1 where statunit >= 10").arg(QLatin1String(table)));
    }
}
