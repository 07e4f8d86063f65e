// The main window's commands that write the set database on a disk that is
// full or nearly so: the set lies on a small file system of its own, filled
// to a few kilobytes of free space.  A command that fails says 磁盘空间不足
// and names the file, leaves the file and the window's connection as they
// were, and the next command with space again stores nothing of it.

#include "quillon/tests/demo_fixture.h"

#include "quillon/formunitsystem.h"
#include "quillon/unitinfo.h"

#include "workbook/exchangecommon.h"
#include "workbook/receivedata.h"
#include "workbook/submitdata.h"
#include "workbook/unitsheets.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "sheet/cellsheet.h"
#include "smallfilesystem.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace workbook;

namespace {

using demotest::kSet;

// Free space left on the set's file system, in kB: a tmpfs counts it in
// pages of 4 kB.
constexpr int kFreeKb[] = {0, 4, 8, 12, 16};

// Every table's rows for each unit ("table/unit" -> rows as text; tables
// without a unit column under "table"), read through `db`.  Indexes and
// the receipt's own temporary tables are left out.
QMap<QString, QString> unitRows(ado::Connection &db)
{
    QMap<QString, QString> rows;
    for (const QString &table : db.tables()) {
        if (IsReceiptTableName(table))
            continue;
        ado::Recordset rs = db.query(QStringLiteral("select * from \"%1\" order by rowid").arg(table));
        const int unit = rs.fieldIndex(QStringLiteral("statunit")) >= 0 ? rs.fieldIndex(QStringLiteral("statunit"))
                                                                         : rs.fieldIndex(QStringLiteral("objid"));
        for (; !rs.eof(); rs.next()) {
            QStringList values;
            for (int c = 0; c < rs.fieldCount(); ++c)
                values << rs.value(c).toString();
            const QString key = unit >= 0 ? table.toUpper() + u'/' + rs.value(unit).toString() : table.toUpper();
            rows[key] += values.join(u'|') + u'\n';
        }
    }
    return rows;
}

class FullDiskTest : public demotest::DemoWindowTest
{
protected:
    void SetUp() override
    {
        DemoWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        shipped = dir.path() + QStringLiteral("/set-as-shipped");
        ASSERT_TRUE(QDir().rename(setFolder(), shipped));
        fs = std::make_unique<testsupport::SmallFileSystem>(setFolder(), "4m");
        if (!fs->mounted()) {
            std::printf("[  SKIPPED ] full disk on the set's folder: %s\n", fs->why().c_str());
            GTEST_SKIP() << fs->why();
        }
        // Messages the test does not script (a command's outcome) are read
        // back afterwards; one shown while the window's connection still
        // holds a transaction is noted: a failure is told only once it has
        // been rolled back.
        prompter.setFailureHandler([this](const QString &call) {
            if (window && window->ADOConnection.inTransaction())
                shownInTransaction << call;
        });
    }
    void TearDown() override
    {
        window.reset();
        fs.reset();   // unmounted also when the test failed
        DemoWindowTest::TearDown();
    }

    QString setFolder() const { return dir.path() + QStringLiteral("/报表/") + kSet; }
    QString dataFile() const { return setFile(QStringLiteral("data.mdf")); }

    // A fresh copy of the set on the small file system with kb kB left
    // free, and the main window opened on it.
    void freshSet(int kb)
    {
        window.reset();
        fs->releaseSpace();
        const QDir folder(setFolder());
        for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
        ASSERT_TRUE(demotest::copyTree(shipped, setFolder()));
        ASSERT_TRUE(fs->leaveFree(qint64(kb) * 1024)) << fs->freeBytes();
        start();
        prompter.clear();
        shownInTransaction.clear();
    }

    // What a connection of its own finds in the file: the integrity check,
    // and every unit's rows.
    QString integrity() const
    {
        ado::Connection check(ado::Connection::jetConnectionString(dataFile()));
        return check.queryValue(QStringLiteral("PRAGMA integrity_check")).toString();
    }
    QMap<QString, QString> storedRows() const
    {
        ado::Connection check(ado::Connection::jetConnectionString(dataFile()));
        return unitRows(check);
    }
    QByteArray fileBytes() const
    {
        QFile f(dataFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // After a command that failed (said: its messages): it said once that
    // the disk is full, naming the file, and never that the file is
    // damaged; nothing is left open, the file is whole, and the window's
    // connection reads what the file holds.
    void expectFailedCleanly(const QStringList &said)
    {
        const std::string all = said.join(u'|').toStdString();
        const QStringList full = said.filter(QStringLiteral("磁盘空间不足"));
        ASSERT_EQ(full.size(), 1) << all;
        EXPECT_TRUE(full.first().contains(dataFile())) << all;
        EXPECT_TRUE(said.filter(QStringLiteral("损坏")).isEmpty()) << all;
        EXPECT_TRUE(shownInTransaction.isEmpty()) << shownInTransaction.join(u'|').toStdString();
        EXPECT_FALSE(window->ADOConnection.inTransaction());
        EXPECT_FALSE(QFile::exists(dataFile() + QStringLiteral("-journal")));
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        EXPECT_EQ(unitRows(window->ADOConnection), storedRows());
    }

    double figure(ado::Connection &db, int unit) const
    {
        return db.queryValue(QStringLiteral("select X002 from T001 where statunit=? and stattime='2024' and rowno=2"),
                             {unit})
            .toDouble();
    }
    void setFigure(double value)
    {
        TCellSheet &sheet = window->sheet();
        const DataArea a = GetSheetDataArea(sheet, 1);
        sheet.SetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1, value, true);
        sheet.SetModified(true);
    }

    QString shipped;
    std::unique_ptr<testsupport::SmallFileSystem> fs;
    QStringList shownInTransaction;
};

} // namespace

// 保存 of a unit on a full disk, then, with space again, 保存 of another
// unit: the first figure was never stored and never is.
TEST_F(FullDiskTest, AFailedSaveLeavesNothingForTheNextSave)
{
    int failed = 0;
    for (const int kb : kFreeKb) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        freshSet(kb);
        ASSERT_TRUE(window->SelectUnit(3));
        const double old = figure(window->ADOConnection, 3);
        setFigure(old + 1234);
        const QByteArray before = fileBytes();
        action("NSave")->trigger();
        ASSERT_EQ(prompter.messages().size(), 1);
        const QString said = prompter.messages().last();
        const bool saved = said == QStringLiteral("数据保存成功。");
        if (!saved) {
            ++failed;
            expectFailedCleanly({said});
            EXPECT_EQ(fileBytes(), before);
            EXPECT_EQ(figure(window->ADOConnection, 3), old);
        }

        // Space again: the user leaves the unit without saving it and saves
        // another one.
        fs->releaseSpace();
        prompter.clear();
        if (!saved)
            prompter.expectMessage(ui::Button::No, QStringLiteral("是否保存被修改过的数据？"));
        ASSERT_TRUE(window->SelectUnit(4));
        const double other = figure(window->ADOConnection, 4) + 555;
        setFigure(other);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据保存成功。"));
        action("NSave")->trigger();
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_FALSE(window->ADOConnection.inTransaction());
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        ado::Connection check(ado::Connection::jetConnectionString(dataFile()));
        EXPECT_EQ(figure(check, 3), saved ? old + 1234 : old);
        EXPECT_EQ(figure(check, 4), other);
    }
    EXPECT_GT(failed, 0) << "no save ran out of space";
}

// 汇总所有单位 on a full disk: the failure is named, every unit keeps either
// its rows of before or those the gathering gives, and the command works
// once there is space again.
TEST_F(FullDiskTest, AFailedGatheringLeavesEveryUnitWholeAndWorksAgain)
{
    {
        // A unit left out of the last gathering: selecting every unit
        // writes too.
        ado::Connection set(ado::Connection::jetConnectionString(shipped + QStringLiteral("/data.mdf")));
        set.execute(QStringLiteral("update A01 set visible = 0 where objid = 3"));
    }
    int failed = 0;
    for (const int kb : kFreeKb) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        freshSet(kb);
        ASSERT_TRUE(window->SelectUnit(1));
        const QMap<QString, QString> before = storedRows();
        action("ToolbarButton9710")->trigger();
        QStringList said = prompter.messages();
        // A walk that met a failure stops there: it never ends with its
        // success message.
        const bool gathered = said.filter(QStringLiteral("磁盘空间不足")).isEmpty();
        EXPECT_EQ(said.contains(QStringLiteral("汇总数据完毕!")), gathered) << said.join(u'|').toStdString();
        const QMap<QString, QString> afterFailure = unitRows(window->ADOConnection);
        if (!gathered) {
            ++failed;
            expectFailedCleanly(said);
        }

        fs->releaseSpace();
        prompter.clear();
        ASSERT_TRUE(window->SelectUnit(1));
        action("ToolbarButton9710")->trigger();
        said = prompter.messages();
        EXPECT_TRUE(said.contains(QStringLiteral("汇总数据完毕!"))) << said.join(u'|').toStdString();
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        const QMap<QString, QString> gatheredRows = storedRows();
        EXPECT_EQ(unitRows(window->ADOConnection), gatheredRows);
        // The failed walk finished some units or none, each one whole.
        for (auto it = afterFailure.cbegin(); it != afterFailure.cend(); ++it)
            EXPECT_TRUE(it.value() == before.value(it.key()) || it.value() == gatheredRows.value(it.key()))
                << it.key().toStdString();
    }
    EXPECT_GT(failed, 0) << "no gathering ran out of space";
}

// 接收 of a submission whose merge meets a full disk (the disk fills while
// the preview is shown), and one that meets it from the start: the set's
// rows stay as they were, and the receipt works once there is space again.
TEST_F(FullDiskTest, AFailedReceiptLeavesTheSetAsItWasAndWorksAgain)
{
    const QString submission = dir.path() + QStringLiteral("/submission.exd");
    int failed = 0;
    // (free kB, whether the disk is full from the start)
    QList<std::pair<int, bool>> cases;
    for (const int kb : kFreeKb)
        cases.append({kb, false});
    cases.append({0, true});
    for (const auto &[kb, fromStart] : cases) {
        SCOPED_TRACE(testing::Message() << kb << " kB free" << (fromStart ? " from the start" : " while previewing"));
        freshSet(fromStart ? kb : 1024);
        if (!QFile::exists(submission)) {
            ASSERT_TRUE(window->SelectUnit(2));
            ExchangeContext ctx = window->exchangeContext();
            WriteSubmissionFile(ctx, submission, true);
            ASSERT_TRUE(QFile::exists(submission));
            freshSet(fromStart ? kb : 1024);
        }
        ASSERT_TRUE(window->SelectUnit(1));
        const QMap<QString, QString> before = storedRows();
        const auto receive = [&](bool fillFirst) {
            prompter.clear();
            prompter.expectOpenFile(submission);
            demotest::runCommand([&]() { action("ActImport")->trigger(); },
                [&](QWidget *w) {
                    auto *preview = qobject_cast<TFormMain *>(w);
                    ASSERT_TRUE(preview && preview != window.get()) << w->metaObject()->className();
                    preview->findChild<QAction *>(QStringLiteral("Button1"))->trigger();
                    preview->findChild<QAction *>(QStringLiteral("Button2"))->trigger();
                    ASSERT_TRUE(preview->BtnReceive->isEnabled());
                    if (fillFirst) {
                        ASSERT_TRUE(fs->leaveFree(qint64(kb) * 1024));
                    }
                    prompter.expectMessage(ui::Button::No, QStringLiteral("是否将修改后的数据保存"));
                    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否进行覆盖"));
                    preview->BtnReceive->click();
                },
                180000, demotest::inOwnEventLoop);
            return prompter.messages();
        };
        QStringList said = receive(!fromStart);
        if (said.filter(QStringLiteral("已成功接收")).isEmpty()) {
            ++failed;
            expectFailedCleanly(said);
            EXPECT_EQ(storedRows(), before);
        }

        fs->releaseSpace();
        said = receive(false);
        EXPECT_EQ(said.filter(QStringLiteral("已成功接收")).size(), 1) << said.join(u'|').toStdString();
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        EXPECT_EQ(unitRows(window->ADOConnection), storedRows());
    }
    EXPECT_GT(failed, 0) << "no receipt ran out of space";
}

namespace {

// The unit the grid's heading names ("填报单位：…") on the current sheet.
QString headingUnit(TCellSheet &sheet)
{
    const int s = sheet.GetCurSheet();
    const DataArea a = GetSheetDataArea(sheet, s);
    for (int r = 1; r <= a.rowOffset; ++r)
        for (int c = 1; c <= a.colOffset + a.colCount; ++c)
            if (const QString text = sheet.GetCellText(c, r, s); text.startsWith(QStringLiteral("填报单位：")))
                return text.mid(5).trimmed();
    return QStringLiteral("<no heading>");
}

// The unit the status line names ("[汇总单位：…]").
QString statusUnit(const QString &status)
{
    const qsizetype at = status.indexOf(QStringLiteral("[汇总单位："));
    return at < 0 ? QStringLiteral("<no status>") : status.mid(at + 6).section(u']', 0, 0).trimmed();
}

} // namespace

// 保存 in 维护单位信息 with a set whose disk refuses it at any point (the
// free space grows from nothing until the save goes through) - the main
// window's set, or another one saved after it - then 放弃修改 on a disk
// still full or with space again: the main window's tree, status line and
// grid name the unit its set holds, a click on another unit loads it, and
// no journal is left beside a set.  The failure is told first by the
// save, in Chinese.  The main window shows a unit the save renames, or one
// it removes.
TEST_F(FullDiskTest, AFailedUnitSaveThenDiscardLeavesTheWindowOnOneUnit)
{
    const QString master = dir.path() + QStringLiteral("/unitdata.mdf");
    const QString plan = dir.path() + QStringLiteral("/unitdata.plan");
    const QString shippedMaster = dir.path() + QStringLiteral("/unitdata-as-shipped.mdf");
    ASSERT_TRUE(QFile::copy(master, shippedMaster));
    // A second set, saved after the main window's, on a small file system too.
    const QString otherFolder = dir.path() + QStringLiteral("/报表/") + kSet + QStringLiteral("二");
    testsupport::SmallFileSystem otherFs(otherFolder, "4m");
    ASSERT_TRUE(otherFs.mounted()) << otherFs.why();
    struct Case
    {
        bool mainFull;      // the main window's set is refused, else the other
        int shown;          // the main window's unit: 4 is renamed, 5 removed
        bool spaceAgain;    // space is freed before 放弃修改
    };
    for (const Case c : {Case{false, 4, false}, Case{false, 5, true}, Case{true, 4, false}, Case{true, 4, true}}) {
        testsupport::SmallFileSystem &full = c.mainFull ? *fs : otherFs;
        int failed = 0;
        int partial = 0;
        bool saved = false;
        for (int kb = 0; kb <= 256 && !saved; kb += 4) {
            SCOPED_TRACE(testing::Message() << (c.mainFull ? "main set" : "other set") << " full, unit " << c.shown
                                            << (c.spaceAgain ? ", space again, " : ", ") << kb << " kB free");
            // Master list and sets as shipped, no save left to finish.
            window.reset();
            QFile::remove(plan);
            QFile::remove(master);
            ASSERT_TRUE(QFile::copy(shippedMaster, master));
            otherFs.releaseSpace();
            for (const QString &f : QDir(otherFolder).entryList(QDir::Files | QDir::Hidden))
                QFile::remove(otherFolder + u'/' + f);
            ASSERT_TRUE(demotest::copyTree(shipped, otherFolder));
            freshSet(1024);
            ASSERT_TRUE(window->SelectUnit(c.shown));
            window->sheet().SetCurSheet(1);
            QStringList said;
            const demotest::ModalsSeen seen = demotest::runCommand(
                [&]() { action("N36")->trigger(); },
                [&](QWidget *w) {
                    auto *units = qobject_cast<TFormUnitSystem *>(w);
                    ASSERT_NE(units, nullptr);
                    // Unit 4 renamed, unit 5 removed, a new one added.
                    ASSERT_TRUE(units->SelectUnit(4));
                    units->editobjjc->setText(QStringLiteral("临江市人民医院"));
                    units->StoreUnitFields();
                    ASSERT_TRUE(units->SelectUnit(5));
                    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
                    units->DeleteSelectedUnit();
                    ASSERT_TRUE(units->SelectUnit(9));
                    bool added = false;
                    demotest::onNextModal(
                        [](QDialog *d) {
                            auto *info = qobject_cast<TFormInfo *>(d);
                            ASSERT_NE(info, nullptr);
                            info->edtobjjc->setText(QStringLiteral("云溪市图书馆"));
                            info->edtForder->setText(QStringLiteral("001003004"));
                            info->edtTianBaoRen->setText(QStringLiteral("王五"));
                            info->edtPhone->setText(QStringLiteral("12345"));
                            info->ComboBox1->setCurrentIndex(0);
                            info->ComboBox2->setCurrentIndex(0);
                            info->btnOK->click();
                        },
                        &added);
                    units->AddReportingUnit();
                    ASSERT_TRUE(added);
                    ASSERT_TRUE(units->SelectUnit(1));
                    ASSERT_TRUE(full.leaveFree(qint64(kb) * 1024));
                    const qsizetype shown = prompter.messages().size();
                    saved = units->BtnSaveClick();
                    if (!saved) {
                        if (c.spaceAgain)
                            full.releaseSpace();
                        prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否放弃修改并退出"));
                        units->close();
                    } else {
                        units->accept();
                    }
                    said = prompter.messages().mid(shown);
                },
                180000, demotest::inOwnEventLoop);
            ASSERT_EQ(seen.count, 1);
            ASSERT_FALSE(seen.timedOut);
            full.releaseSpace();
            failed += !saved;
            partial += !said.filter(QRegularExpression(QStringLiteral("^保存信息错误.*单位库.*已经保存"),
                                                       QRegularExpression::DotMatchesEverythingOption))
                            .isEmpty();
            const std::string told = said.join(u'|').toStdString();
            // A failure is told first by the save's own message, in Chinese.
            if (!saved)
                EXPECT_TRUE(said.value(0).startsWith(QStringLiteral("保存信息错误"))) << told;
            EXPECT_FALSE(said.join(u'|').contains(QStringLiteral("disk is full"))) << told;
            if (c.spaceAgain || saved)
                EXPECT_FALSE(QFile::exists(plan)) << told;

            // Tree, status line and grid name the unit the set holds.
            ado::Connection &db = window->ADOConnection;
            const int current = window->CurrentObjid();
            ASSERT_NE(current, 0) << told;
            const QString stored =
                db.queryValue(QStringLiteral("select rtrim(objjc) from a01 where objid = ?"), {current}).toString();
            EXPECT_FALSE(stored.isEmpty()) << current << " " << told;
            ASSERT_NE(window->DBTreeViewUnit->currentItem(), nullptr);
            EXPECT_EQ(window->DBTreeViewUnit->currentItem()->data(0, Qt::UserRole).toInt(), current);
            EXPECT_EQ(window->CurrentUnitName(), stored) << told;
            EXPECT_EQ(statusUnit(window->statusText()), stored) << told;
            EXPECT_EQ(headingUnit(window->sheet()), stored) << told;
            for (const QString &set : {setFolder(), otherFolder})
                EXPECT_FALSE(QFile::exists(set + QStringLiteral("/data.mdf-journal"))) << told;

            // A click on another unit in the tree loads it.
            const int other = current == 3 ? 10 : 3;
            QTreeWidgetItem *item = nullptr;
            for (QTreeWidgetItemIterator it(window->DBTreeViewUnit); *it && !item; ++it)
                if ((*it)->data(0, Qt::UserRole).toInt() == other)
                    item = *it;
            ASSERT_NE(item, nullptr) << told;
            window->DBTreeViewUnit->scrollToItem(item);
            const qsizetype before = prompter.messages().size();
            QTest::mouseClick(window->DBTreeViewUnit->viewport(), Qt::LeftButton, {},
                              window->DBTreeViewUnit->visualItemRect(item).center());
            const QStringList afterClick = prompter.messages().mid(before);
            EXPECT_TRUE(afterClick.isEmpty()) << told << " / " << afterClick.join(u'|').toStdString();
            EXPECT_EQ(window->CurrentObjid(), other);
            const QString otherName =
                db.queryValue(QStringLiteral("select rtrim(objjc) from a01 where objid = ?"), {other}).toString();
            EXPECT_EQ(headingUnit(window->sheet()), otherName) << told;
            EXPECT_EQ(statusUnit(window->statusText()), otherName) << told;
            EXPECT_FALSE(QFile::exists(dataFile() + QStringLiteral("-journal"))) << told;
            if (HasFailure())
                return;
        }
        EXPECT_TRUE(saved) << "the save never went through";
        EXPECT_GT(failed, 0) << "no save ran out of space";
        EXPECT_GT(partial, 0) << "no save failed after the master list";
    }
}
