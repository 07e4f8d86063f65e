// Tests of the main window on the demo installation: units shown, edited,
// saved, reloaded and pictured.

#include "quillon/tests/demo_fixture.h"

#include "ui/formwait.h"

#include "workbook/checks.h"
#include "workbook/exchangecommon.h"
#include "quillon/formmain.h"
#include "workbook/gather.h"
#include "workbook/receivedata.h"
#include "workbook/submitdata.h"
#include "workbook/ulmarkimport.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"
#include "workbook/unitsheets.h"

#include "ini/inifile.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "cell/workbook.h"
#include "cell/view/gridview.h"
#include "sheet/control/framecell5.h"
#include "sheet/cell5.h"
#include "eventloopprompter.h"
#include "testsupport.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QDirIterator>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QEventLoop>
#include <QPrinterInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace workbook;

namespace {

using demotest::copyTree;
using demotest::kSet;

// The demo main window, with the set databases at hand.
class FormMainTest : public demotest::DemoWindowTest
{
protected:
    QString dataFile(const QString &set = kSet) const
    {
        return dir.path() + QStringLiteral("/报表/") + set + QStringLiteral("/data.mdf");
    }
};

} // namespace

TEST_F(FormMainTest, StartsOnTheDemoSetAndShowsAUnit)
{
    start();
    EXPECT_EQ(window->windowTitle(), kSet);
    EXPECT_TRUE(window->statusText().startsWith(QStringLiteral("[统计时间：2024]"))) << window->statusText().toStdString();
    EXPECT_GT(window->DBTreeViewUnit->topLevelItemCount(), 0);
    TCellSheet &sheet = window->sheet();
    EXPECT_GE(sheet.GetSheetCount(), 6);
    EXPECT_NE(sheet.GetCurSheet(), 0);
    // The parameter sheet's tab is not shown; every data sheet's is.
    QTabBar *tabs = window->Cell->FrameCell->Grid->tabBar();
    ASSERT_EQ(tabs->count(), sheet.GetSheetCount());
    EXPECT_FALSE(tabs->isTabVisible(0));
    for (int i = 1; i < tabs->count(); ++i)
        EXPECT_TRUE(tabs->isTabVisible(i));

    // An employer: figures of 表一 as stored.
    ASSERT_TRUE(window->SelectUnit(3));
    EXPECT_EQ(window->CurrentObjid(), 3);
    DataArea a = GetSheetDataArea(sheet, 1);
    EXPECT_EQ(sheet.GetCellDouble(a.colOffset + 1, a.rowOffset + 1, 1), 86);
    bool foundName = false;
    for (int r = 1; r <= a.rowOffset; ++r)
        for (int c = 1; c < sheet.GetColCount(1); ++c)
            if (sheet.GetCellText(c, r, 1) == QStringLiteral("填报单位：临江市教育局"))
                foundName = true;
    EXPECT_TRUE(foundName);

    QImage shot = window->grab().toImage();
    shot.save(testsupport::artefactDir() + QStringLiteral("/main-window.png"));
}

// At start the first unit is read once, after the two workbook images are
// kept, and with its notes: a note saved before shows in the first view.
TEST_F(FormMainTest, StartReadsTheFirstUnitOnceWithItsNotes)
{
    start();
    const int first = window->CurrentObjid();
    ASSERT_NE(first, 0);
    TCellSheet &sheet = window->sheet();
    const DataArea a = GetSheetDataArea(sheet, 1);
    int noteCol = 0;
    int noteRow = 0;
    for (int r = 1; r <= a.rowOffset && noteCol == 0; ++r)
        for (int c = 1; c < sheet.GetColCount(1) && noteCol == 0; ++c)
            if (IsTextCellNote(sheet.GetCellNote(1, c, r)))
                noteCol = c, noteRow = r;
    ASSERT_GT(noteCol, 0);
    sheet.SetCellText(noteCol, noteRow, 1, QStringLiteral("启动时的说明"), true, true);
    sheet.SetModified(true);
    ASSERT_TRUE(window->NSave(false));

    window.reset();
    window = std::make_unique<TFormMain>(nullptr, false);
    window->NoYearDialog = true;
    QList<int> loaded;
    QObject::connect(window.get(), &TFormMain::unitLoaded, [&loaded](int objid) { loaded << objid; });
    window->show();
    EXPECT_EQ(window->CurrentObjid(), first);
    EXPECT_EQ(loaded, QList<int>({first, first, first})) << "two workbook images, then the unit once";
    EXPECT_EQ(window->sheet().GetCellText(noteCol, noteRow, 1), QStringLiteral("启动时的说明"));
    EXPECT_FALSE(window->sheet().IsModified());
}

// When the notes cannot be opened at start, the first unit is still read
// (once, after the two workbook images) and shown before the error.
TEST_F(FormMainTest, StartShowsTheFirstUnitWhenItsNotesCannotBeOpened)
{
    start();
    const int first = window->CurrentObjid();
    ASSERT_NE(first, 0);
    const DataArea a = GetSheetDataArea(window->sheet(), 1);
    int col = 0;
    int row = 0;
    double figure = 0;
    for (int r = a.rowOffset + 1; r <= a.rowOffset + a.rowCount && col == 0; ++r)
        for (int c = a.colOffset + 1; c <= a.colOffset + a.colCount && col == 0; ++c)
            if (const double v = window->sheet().GetCellDouble(c, r, 1); v != 0)
                col = c, row = r, figure = v;
    ASSERT_GT(col, 0) << "the first unit shows no figure";
    window.reset();
    {
        ado::Connection db(ado::Connection::jetConnectionString(dataFile()));
        // A notes table without its columns: reading it fails.
        db.execute(QStringLiteral("ALTER TABLE NOTETB RENAME TO NOTETB_gone"));
        db.execute(QStringLiteral("CREATE TABLE NOTETB (unrelated int)"));
    }

    prompter.expectMessage(ui::Button::Ok);
    window = std::make_unique<TFormMain>(nullptr, false);
    window->NoYearDialog = true;
    QList<int> loaded;
    QObject::connect(window.get(), &TFormMain::unitLoaded, [&loaded](int objid) { loaded << objid; });
    window->show();
    ASSERT_EQ(prompter.calls().size(), 1);
    EXPECT_EQ(prompter.calls().first().icon, ui::Icon::Critical);
    EXPECT_EQ(window->CurrentObjid(), first);
    EXPECT_EQ(loaded, QList<int>({first, first, first}));
    EXPECT_EQ(window->sheet().GetCellDouble(col, row, 1), figure);
}

// The toolbar's background and the scroll bars come from pictures kept
// between paints: they look as the application's style draws them, at the
// first paint and at later ones, after a resize and a scroll.
TEST_F(FormMainTest, KeptPicturesLookAsTheStyleDrawsThem)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    QList<QWidget *> widgets{window->mainToolBar()};
    for (QScrollBar *bar : window->findChildren<QScrollBar *>())
        if (bar->isVisible())
            widgets.append(bar);
    ASSERT_GE(widgets.size(), 2);
    auto direct = [](QWidget *w) {
        QStyle *kept = w->style();
        w->setStyle(QApplication::style());
        const QImage image = w->grab().toImage();
        w->setStyle(kept);
        return image;
    };
    for (QWidget *w : widgets) {
        SCOPED_TRACE(w->metaObject()->className());
        ASSERT_NE(w->style(), QApplication::style());
        const QImage first = w->grab().toImage();
        EXPECT_EQ(w->grab().toImage(), first);
        EXPECT_EQ(direct(w), first);
    }
    window->resize(window->width() - 150, window->height() - 100);
    QCoreApplication::processEvents();
    int scrolled = 0;
    for (int round = 0; round < 2; ++round) {
        for (QWidget *w : widgets) {
            SCOPED_TRACE(w->metaObject()->className());
            const QImage kept = w->grab().toImage();
            EXPECT_EQ(direct(w), kept);
        }
        // Then each scroll bar moved by a page, at the same size.
        for (QWidget *w : widgets)
            if (auto *bar = qobject_cast<QScrollBar *>(w); bar && bar->maximum() > bar->minimum()) {
                bar->setValue(bar->value() + bar->pageStep());
                ++scrolled;
            }
        QCoreApplication::processEvents();
    }
    EXPECT_GT(scrolled, 0);
    window->grab().save(testsupport::artefactDir() + QStringLiteral("/main-window-kept-pictures.png"));
}

// What the grid keeps between paints (measured texts, the toolbar's
// picture) changes nothing on screen: a unit shown again after others
// looks as it does in a window that has painted nothing before.
//
// A picture is taken of a settled window: the status panels follow the
// grid's paint (a sheet restored from its image moves the current cell
// without a notice), and new panel texts lay the status bars out again
// through posted events.  Left to the event loop, these land before or after
// the picture as the machine's load decides; so the window is painted and
// its posted work done until a paint changes nothing more.
TEST_F(FormMainTest, UnitShownAgainLooksAsInANewWindow)
{
    const auto settledPicture = [this]() {
        QImage picture;
        for (int i = 0; i < 5; ++i) {
            window->repaint();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            const QImage next = window->grab().toImage();
            if (next == picture)
                break;
            picture = next;
        }
        return picture;
    };
    start();
    QWidget *grid = window->Cell->FrameCell->Grid->viewport();
    ASSERT_TRUE(window->SelectUnit(3));
    const QImage first = settledPicture();
    for (int objid : {4, 1, 3}) {
        ASSERT_TRUE(window->SelectUnit(objid));
        window->repaint();
    }
    const QImage again = settledPicture();
    const QImage gridAgain = grid->grab().toImage();
    window.reset();
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    const QImage fresh = settledPicture();
    EXPECT_EQ(first, fresh);
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(gridAgain, window->Cell->FrameCell->Grid->viewport()->grab().toImage());
}

TEST_F(FormMainTest, EditSaveAndReloadThroughTheDatabase)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    DataArea a = GetSheetDataArea(sheet, 1);
    sheet.SetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1, 33, true);
    sheet.SetModified(true);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据保存成功。"));
    EXPECT_TRUE(window->NSave(true));
    EXPECT_EQ(window->ADOConnection
                  .queryValue(QStringLiteral("select X002 from T001 where statunit=3 and stattime='2024' and rowno=2"))
                  .toDouble(),
              33);

    // Leaving a modified unit asks whether to save; No keeps the database.
    sheet.SetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1, 44, true);
    sheet.SetModified(true);
    prompter.expectMessage(ui::Button::No, QStringLiteral("是否保存被修改过的数据？"));
    ASSERT_TRUE(window->SelectUnit(4));
    ASSERT_TRUE(window->SelectUnit(3));
    EXPECT_EQ(sheet.GetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1), 33);
}

TEST_F(FormMainTest, ClosingWithChangesAsks)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    window->sheet().SetModified(true);
    prompter.expectMessage(ui::Button::Cancel);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    prompter.expectMessage(ui::Button::No);
    EXPECT_TRUE(window->close());
}

TEST_F(FormMainTest, SwitchingSetsMarksThePreviousDatabase)
{
    // A second set: a copy of the demo set under another name.
    const QString other = QStringLiteral("第二套");
    ASSERT_TRUE(copyTree(dir.path() + QStringLiteral("/报表/") + kSet, dir.path() + QStringLiteral("/报表/") + other));
    start();
    EXPECT_EQ(ReadFileHeader(dataFile()), kSqliteSignature);
    window->sheet().SetModified(false);
    window->WCheckError->addLine(QStringLiteral("表一 错误"));
    window->WCheckError->show();
    window->NStatDirClick(other);
    // The error list belonged to the other set.
    EXPECT_EQ(window->WCheckError->lineCount(), 0);
    EXPECT_FALSE(window->WCheckError->isVisible());
    EXPECT_EQ(window->windowTitle(), other);
    EXPECT_EQ(GetRecentReportSet(), other);
    EXPECT_EQ(ReadFileHeader(dataFile()), kHeaderMarker);
    EXPECT_EQ(ReadFileHeader(dataFile(other)), kSqliteSignature);
    // The new set opened with its workbook and units.
    EXPECT_GE(window->sheet().GetSheetCount(), 6);
    EXPECT_GT(window->DBTreeViewUnit->topLevelItemCount(), 0);
    // Switching to the current set only checks its item.
    window->NStatDirClick(other);
    EXPECT_EQ(ReadFileHeader(dataFile(other)), kSqliteSignature);
}

TEST_F(FormMainTest, CalculateCheckMarkAndGatherOnTheDemoSet)
{
    // Messages of this walk are read back afterwards rather than scripted.
    prompter.setFailureHandler([](const QString &) {});
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    window->CalculateAllFormulas();
    EXPECT_TRUE(prompter.messages().contains(QStringLiteral("计算完毕!")));

    window->Checks->CheckAllSheets([this]() { return window->CheckAllowanceFigures(); });
    window->Checks->CheckBetweenSheets();
    EXPECT_TRUE(window->Checks->InTableCheckPassed);
    EXPECT_TRUE(window->Checks->InterTableCheckPassed);

    // 女性 above 年末实有人数 in a category row breaks an in-table check.
    sheet.SetCurSheet(1);
    DataArea a = GetSheetDataArea(sheet, 1);
    const int col = a.colOffset + 2;
    const int row = a.rowOffset + 2;
    sheet.SetCellDouble(col, row, 1, 100000, true);
    window->Checks->CheckAllSheets([this]() { return window->CheckAllowanceFigures(); });
    EXPECT_FALSE(window->Checks->InTableCheckPassed);
    EXPECT_TRUE(window->WCheckError->isVisible());
    EXPECT_GT(window->WCheckError->lineCount(), 1);
    window->Checks->MarkAllErrors();
    EXPECT_EQ(sheet.GetColorByIndex(sheet.GetCellBackColor(col, row, 1)), window->Colours.ErrorBackColor);
    QApplication::processEvents();
    window->grab().save(testsupport::artefactDir() + QStringLiteral("/main-window-check-errors.png"));
    window->WCheckError->grab().save(testsupport::artefactDir() + QStringLiteral("/error-list.png"));
    sheet.SetCurSheet(1);
    window->Checks->ClearSheetErrorMarks();
    EXPECT_NE(sheet.GetColorByIndex(sheet.GetCellBackColor(col, row, 1)), window->Colours.ErrorBackColor);
    window->ActDoRefresh();
    sheet.SetModified(false);

    // Change an employer, then gather every unit: the root holds the sum.
    sheet.SetCellDouble(a.colOffset + 1, a.rowOffset + 2, 1, 75, true);
    ASSERT_TRUE(window->NSave(false));
    ASSERT_TRUE(window->SelectUnit(1));
    window->GatherAllUnits();
    ado::Connection &db = window->ADOConnection;
    const double rootTotal = db.queryValue(QStringLiteral(
        "select X001 from T001 where statunit=1 and stattime='2024' and rowno=1")).toDouble();
    const double leafSum = db.queryValue(QStringLiteral(
        "select sum(X001) from T001 t join A01 u on u.objid = t.statunit "
        "where t.stattime='2024' and t.rowno=1 and not exists (select 1 from A01 c where c.parentid = u.objid)")).toDouble();
    EXPECT_EQ(rootTotal, leafSum);
}

TEST_F(FormMainTest, RefusedAllowanceCheckLeavesTheCheckLabelAsItWas)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));   // an employer: the allowance check applies
    // A cell position that is not a number: the check refuses.
    ini::IniFile(window->ConfigFile()).writeString(QStringLiteral("system"), QStringLiteral("津补贴表一"),
                                                   QStringLiteral("x,y"));
    ASSERT_EQ(window->LabelTableIn->text(), QStringLiteral("没有进行校核"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("津补贴以及其它的配置不正确。"));
    window->findChild<QAction *>(QStringLiteral("Button1"))->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    // Nothing was checked, so nothing may read as passed.
    EXPECT_EQ(window->LabelTableIn->text(), QStringLiteral("没有进行校核"));
    EXPECT_FALSE(window->BtnReceive->isEnabled());
}

TEST_F(FormMainTest, ReceivePreviewChecksTheReceivedFiguresBeforeReceiving)
{
    prompter.setFailureHandler([](const QString &) {});
    start();
    // A prefecture submits itself with its employers.
    ASSERT_TRUE(window->SelectUnit(2));
    const QString file = dir.filePath(QStringLiteral("submission.exd"));
    ExchangeContext ctx = window->exchangeContext();
    WriteSubmissionFile(ctx, file, true);
    ASSERT_TRUE(QFile::exists(file));

    ASSERT_TRUE(window->SelectUnit(1));
    ctx = window->exchangeContext();
    ReceivePreviewInfo info;
    ASSERT_TRUE(UnpackSubmission(ctx, file, info));
    EXPECT_TRUE(window->ADOConnection.tableExists(QStringLiteral("tempa01")));

    // Drive the preview once it is shown: both checks, then 接收.  It is
    // driven once its event loop runs: before that it is still loading its
    // first unit, and the wait window lets events (the watch too) run in the
    // middle of it.
    QString receivedName;
    bool accepted = false;
    const demotest::ModalsSeen seen = demotest::runCommand(
        [&]() { accepted = ctx.showReceivePreview(info, receivedName); },
        [&](QWidget *w) {
        auto *preview = qobject_cast<TFormMain *>(w);
        ASSERT_NE(preview, nullptr) << w->metaObject()->className();
        EXPECT_EQ(preview->windowTitle(), QStringLiteral("接收数据"));
        // Its menus: 文件 with printing and 退出, 数据 with calculation and
        // checks; its toolbar without 汇总, 刷新, 上报 and 接收.
        QStringList menus;
        for (QAction *top : preview->menuBar()->actions())
            if (top->isVisible() && top->menu()) {
                QStringList items;
                for (QAction *item : top->menu()->actions())
                    if (item->isVisible() && !item->isSeparator())
                        items << item->text();
                menus << top->text() + QLatin1Char(':') + items.join(QLatin1Char(','));
            }
        EXPECT_EQ(menus.join(QLatin1Char('|')),
                  QStringLiteral("文件(&F):打印当前表,打印预览(&V),打印所有表,打印设置,退出(&X)|"
                                 "数据(&D):计算公式,校核当前表(&C),校核所有表(&A),表间校核(&R)"));
        QStringList buttons;
        for (QAction *a : preview->mainToolBar()->actions())
            if (a->isVisible() && !a->isSeparator())
                buttons << a->text();
        // 汇总所有单位 does nothing there: not shown either.
        for (const QString &hidden : {QStringLiteral("汇总"), QStringLiteral("刷新"), QStringLiteral("上报"),
                                      QStringLiteral("接收"), QStringLiteral("汇总所有单位")})
            EXPECT_FALSE(buttons.contains(hidden)) << hidden.toStdString();
        EXPECT_TRUE(buttons.contains(QStringLiteral("保存")));
        // Maximised, as the main window opens.
        EXPECT_TRUE(preview->isMaximized());
        EXPECT_FALSE(preview->BtnReceive->isEnabled());
        EXPECT_EQ(preview->CurrentObjid(), info.rootObjid);
        // The tables copied without a unit index get it once a second unit
        // is shown, not for the first one.
        ASSERT_FALSE(info.unitRuns.isEmpty());
        const auto unitIndexes = [&]() {
            return window->ADOConnection
                .queryValue(QStringLiteral("select count(*) from sqlite_master where type = 'index' "
                                           "and upper(tbl_name) in ('%1') and sql like '%statunit%'")
                                .arg(info.unitRuns.keys().join(QStringLiteral("','"))))
                .toInt();
        };
        EXPECT_EQ(unitIndexes(), 0);
        const int child = window->ADOConnection
                              .queryValue(QStringLiteral("select min(objid) from tempa01 where objid <> ?"),
                                          {info.rootObjid})
                              .toInt();
        // Checks asked for while the unit loads (the wait window lets a fast
        // user's input in) are refused: their result would stand for data
        // not shown yet.
        preview->statusBar()->showMessage(QString());
        bool checkedWhileLoading = false;
        const auto midLoad = QObject::connect(preview->statusBar(), &QStatusBar::messageChanged, preview, [&]() {
            if (checkedWhileLoading || !preview->LoadingUnit())
                return;
            checkedWhileLoading = true;
            preview->findChild<QAction *>(QStringLiteral("Button1"))->trigger();
            preview->findChild<QAction *>(QStringLiteral("Button2"))->trigger();
        });
        ASSERT_TRUE(preview->SelectUnit(child));
        QObject::disconnect(midLoad);
        EXPECT_TRUE(checkedWhileLoading);
        EXPECT_EQ(preview->LabelTableIn->text(), QStringLiteral("没有进行校核"));
        EXPECT_EQ(preview->LabelTableOut->text(), QStringLiteral("没有进行校核"));
        EXPECT_FALSE(preview->BtnReceive->isEnabled());
        EXPECT_EQ(unitIndexes(), info.unitRuns.size());
        ASSERT_TRUE(preview->SelectUnit(info.rootObjid));
        preview->findChild<QAction *>(QStringLiteral("Button1"))->trigger();
        preview->findChild<QAction *>(QStringLiteral("Button2"))->trigger();
        EXPECT_EQ(preview->LabelTableIn->text(), QStringLiteral("正确"));
        EXPECT_EQ(preview->LabelTableOut->text(), QStringLiteral("正确"));
        EXPECT_TRUE(preview->BtnReceive->isEnabled());
        preview->grab().save(testsupport::artefactDir() + QStringLiteral("/receive-preview.png"));
        prompter.expectMessage(ui::Button::No);
        preview->BtnReceive->click();
    }, 180000, demotest::inOwnEventLoop);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(seen.timedOut);
    EXPECT_FALSE(receivedName.isEmpty());
    DropTablesWithPrefix(window->ADOConnection, QStringLiteral("temp"));
}

TEST_F(FormMainTest, ExportCommandFollowsTheLibraryAndItsSettings)
{
    const QString library = dir.filePath(QStringLiteral("libUlmark.so"));
    ASSERT_TRUE(QFile::exists(library)) << "export library not built";
    const QString config = dir.filePath(QStringLiteral("System/KVQBTran/TranConfig.ini"));
    QDir().mkpath(QFileInfo(config).absolutePath());
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[SystemConfig]\r\nShow= 1 \r\n");
    }
    start();
    EXPECT_TRUE(window->NTranToStat->isEnabled());
    // The library has no "ExportToRVN2005": that command stays off and hidden.
    EXPECT_FALSE(window->NTranToRC->isEnabled());
    EXPECT_FALSE(window->NTranToRC->isVisible());
    EXPECT_FALSE(UlmarkHasExport("ExportToRVN2005"));
    EXPECT_TRUE(UlmarkHasExport("ExportToKOLANSport"));
    window.reset();

    // Without the library the command is not offered, and calling the
    // binding does nothing.
    ASSERT_TRUE(QFile::remove(library));
    start();
    EXPECT_FALSE(window->NTranToStat->isEnabled());
    ExportSheetToKOLAN(window.get(), &window->sheet());
}

// The whole receipt through the main window's command, to its very end, with
// either button of the preview: the program goes on, the main window shows
// the set's own unit tree again, and no temporary table or file is left.
TEST_F(FormMainTest, ReceiptThroughTheWindowEndsCleanlyWithEitherButton)
{
    prompter.setFailureHandler([](const QString &) {});
    // A set table that merely starts with "temp" is the set's own.
    start();
    window->ADOConnection.execute(QStringLiteral("create table TempPlan (x integer)"));
    ASSERT_TRUE(window->SelectUnit(2));
    const QString file = dir.filePath(QStringLiteral("submission.exd"));
    ExchangeContext ctx = window->exchangeContext();
    WriteSubmissionFile(ctx, file, true);
    ASSERT_TRUE(QFile::exists(file));
    QAction *receive = window->findChild<QAction *>(QStringLiteral("ActImport"));
    ASSERT_NE(receive, nullptr);

    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "接收" : "退出");
        ASSERT_TRUE(window->SelectUnit(1));
        prompter.clear();
        prompter.expectOpenFile(file);
        // The preview is driven once its own event loop runs: before that it
        // is still loading its first unit, and a click on 接收 or 退出 would
        // be lost.
        const demotest::ModalsSeen seen = demotest::runCommand(
            [&]() { receive->trigger(); },
            [&](QWidget *w) {
                auto *preview = qobject_cast<TFormMain *>(w);
                ASSERT_TRUE(preview && preview != window.get()) << w->metaObject()->className();
                // Browsing a second unit gives the received tables their
                // unit index; the merge and the clean-up still hold.
                const int shown = preview->CurrentObjid();
                const int other = preview->ADOConnection
                                      .queryValue(QStringLiteral("select min(objid) from tempa01 where objid <> ?"),
                                                  {shown})
                                      .toInt();
                EXPECT_TRUE(preview->SelectUnit(other));
                EXPECT_TRUE(preview->SelectUnit(shown));
                preview->findChild<QAction *>(QStringLiteral("Button1"))->trigger();
                preview->findChild<QAction *>(QStringLiteral("Button2"))->trigger();
                if (accept && !preview->BtnReceive->isEnabled()) {
                    // A disabled 接收 would leave the preview open for good.
                    ADD_FAILURE() << "接收 not enabled after the checks: "
                                  << preview->LabelTableIn->text().toStdString() << " / "
                                  << preview->LabelTableOut->text().toStdString();
                    preview->findChild<QPushButton *>(QStringLiteral("BtnEndImport"))->click();
                } else if (accept) {
                    prompter.expectMessage(ui::Button::No, QStringLiteral("是否将修改后的数据保存"));
                    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否进行覆盖"));
                    preview->BtnReceive->click();
                } else {
                    preview->findChild<QPushButton *>(QStringLiteral("BtnEndImport"))->click();
                }
            },
            180000, demotest::inOwnEventLoop);
        EXPECT_EQ(seen.count, 1);
        EXPECT_FALSE(seen.timedOut);
        EXPECT_FALSE(window->IsReceivePreview);
        const QStringList messages = prompter.messages();
        EXPECT_EQ(messages.filter(QStringLiteral("已成功接收")).size(), accept ? 1 : 0) << messages.join('|').toStdString();
        for (const QString &table : window->ADOConnection.tables())
            EXPECT_FALSE(IsReceiptTableName(table)) << table.toStdString();
        EXPECT_TRUE(window->ADOConnection.tableExists(QStringLiteral("TempPlan")));
        EXPECT_TRUE(QDir(TempDirectory()).isEmpty());
        EXPECT_GT(window->DBTreeViewUnit->topLevelItemCount(), 0);
        EXPECT_EQ(window->CurrentObjid(), 1);
        EXPECT_EQ(window->QueryTree.fieldIndex(QStringLiteral("DWXZ")) >= 0, true);
    }
}

// Everything a load writes into the data sheets, cell by cell: shown text,
// number, colours and zero display, then the modified flag.
QStringList loadedState(TCellSheet &sheet)
{
    QStringList state;
    for (int s = 1; s < sheet.GetSheetCount(); ++s) {
        for (int r = 1; r < sheet.GetRowCount(s); ++r) {
            for (int c = 1; c < sheet.GetColCount(s); ++c) {
                state << QStringLiteral("%1!%2,%3 [%4] %5 fg%6 bg%7 z%8")
                             .arg(s)
                             .arg(c)
                             .arg(r)
                             .arg(sheet.GetCellText(c, r, s))
                             .arg(sheet.GetCellDouble(c, r, s), 0, 'g', 17)
                             .arg(sheet.GetCellTextColor(c, r, s))
                             .arg(sheet.GetCellBackColor(c, r, s))
                             .arg(sheet.GetCellHideZero(c, r, s));
            }
        }
    }
    state << QStringLiteral("modified %1").arg(sheet.IsModified());
    return state;
}

// A save shows what a reload would show, without reloading: the figures as
// the database stored them, headings and text cells rewritten, error marks
// cleared, not modified.  Compared with a real reload right after, for a
// plain edit and for edits whose stored form differs from what the cell
// holds.
TEST_F(FormMainTest, SaveShowsWhatAReloadWouldShow)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    const DataArea a = GetSheetDataArea(sheet, 1);
    const int col = a.colOffset + 2;
    const int row = a.rowOffset + 2;
    int noteCol = 0;
    int noteRow = 0;
    int nameCol = 0;
    int nameRow = 0;
    for (int r = 1; r <= a.rowOffset; ++r) {
        for (int c = 1; c < sheet.GetColCount(1); ++c) {
            if (IsTextCellNote(sheet.GetCellNote(1, c, r)))
                noteCol = c, noteRow = r;
            if (sheet.GetCellText(c, r, 1).startsWith(QStringLiteral("填报单位：")))
                nameCol = c, nameRow = r;
        }
    }
    ASSERT_GT(noteCol, 0);
    ASSERT_GT(nameCol, 0);
    int loads = 0;
    QObject::connect(window.get(), &TFormMain::unitLoaded, [&loads](int) { ++loads; });

    struct Case
    {
        const char *name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"a figure changed",
         [&] { sheet.SetCellDouble(col, row, 1, 33, true); }},
        {"stored forms that differ from the cells",
         [&] {
             // X002 of T001 becomes a text column: a number is stored as
             // its text of 15 digits.
             ado::Connection &db = window->ADOConnection;
             QStringList columns;
             for (const ado::FieldDef &f : db.columns(QStringLiteral("T001")))
                 columns << f.name + (f.name.compare(QStringLiteral("X002"), Qt::CaseInsensitive) == 0
                                          ? QStringLiteral(" varchar(30)")
                                          : f.type == ado::DataType::Float ? QStringLiteral(" FLOAT")
                                          : f.type == ado::DataType::FixedChar ? QStringLiteral(" CHAR(4)")
                                                                                : QStringLiteral(" int"));
             db.execute(QStringLiteral("create table T001_new (%1)").arg(columns.join(QLatin1Char(','))));
             db.execute(QStringLiteral("insert into T001_new select * from T001"));
             db.execute(QStringLiteral("drop table T001"));
             db.execute(QStringLiteral("alter table T001_new rename to T001"));
             sheet.SetCellDouble(col, row, 1, 0.1 + 0.2, true);
             // A number typed as text is stored as its number.
             sheet.SetCellText(col - 1, row, 1, QStringLiteral("12"), true, true);
             // A text cell is loaded trimmed.
             sheet.SetCellText(noteCol, noteRow, 1, QStringLiteral("  新的说明  "), true, true);
             // Headings and the year cell are rewritten, error marks cleared.
             sheet.SetCellText(nameCol, nameRow, 1, QStringLiteral("填报单位：别处"), true, true);
             sheet.SetCellText(10, 3, 1, QStringLiteral("1999"), true, false);
             PaintCell(sheet, window->Colours, col, row + 1, true, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.edit();
        sheet.SetModified(true);
        window->ReceiveAllowed = true;
        loads = 0;
        ASSERT_TRUE(window->NSave(false));
        EXPECT_EQ(loads, 0) << "the save read back what it wrote";
        EXPECT_FALSE(window->ReceiveAllowed);
        const QStringList saved = loadedState(sheet);
        window->ActDoRefresh();
        const QStringList reloaded = loadedState(sheet);
        ASSERT_EQ(saved.size(), reloaded.size());
        for (qsizetype i = 0; i < saved.size(); ++i)
            EXPECT_EQ(saved[i].toStdString(), reloaded[i].toStdString());
    }
    // The stored forms really differ from what was typed.
    EXPECT_EQ(sheet.GetCellDouble(col, row, 1), 0.3);
    EXPECT_EQ(sheet.GetCellText(noteCol, noteRow, 1), QStringLiteral("新的说明"));
    EXPECT_EQ(sheet.GetCellText(nameCol, nameRow, 1), QStringLiteral("填报单位：") + window->CurrentUnitName());
}

// The wait window of a load: a quick load ends without it; a window the
// work around the load showed is used and hidden at the end, as ever.
TEST_F(FormMainTest, ALoadLeavesTheWaitWindowHidden)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    ui::TFormWait *wait = ui::EnsureFormWait(window.get());
    ASSERT_TRUE(window->SelectUnit(4));
    EXPECT_FALSE(wait->isVisible());
    wait->Label1->setText(QStringLiteral("正在汇总"));
    wait->show();
    window->ActDoRefresh();
    EXPECT_FALSE(wait->isVisible());
    EXPECT_TRUE(wait->Label1->text().startsWith(QStringLiteral("正在读取"))) << wait->Label1->text().toStdString();
}

// A save that fails or is refused never lets the edits go: closing stays
// open, the unit stays current.
TEST_F(FormMainTest, AFailedSaveKeepsTheWindowAndTheUnit)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    DataArea a = GetSheetDataArea(sheet, 1);
    sheet.SetCurSheet(1);
    sheet.SetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1, 33, true);
    sheet.SetModified(true);
    // Every statement on the first data table now fails.
    window->ADOConnection.execute(QStringLiteral("alter table T001 rename to T001_gone"));

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否在退出之前进行保存"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("保存信息错误"));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(sheet.IsModified());

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否保存被修改过的数据"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("保存信息错误"));
    EXPECT_FALSE(window->SelectUnit(4));
    EXPECT_EQ(window->CurrentObjid(), 3);
    EXPECT_EQ(window->DBTreeViewUnit->currentItem()->data(0, Qt::UserRole).toInt(), 3);
    EXPECT_EQ(sheet.GetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1), 33);
    EXPECT_TRUE(prompter.verifyAllUsed());

    window->ADOConnection.execute(QStringLiteral("alter table T001_gone rename to T001"));
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否在退出之前进行保存"));
    EXPECT_TRUE(window->close());
}

// A switch to a set that cannot be opened puts everything back and says so.
TEST_F(FormMainTest, AFailedSwitchOfReportSetKeepsThePreviousSet)
{
    const QString broken = QStringLiteral("坏报表");
    const QString brokenDir = dir.path() + QStringLiteral("/报表/") + broken;
    ASSERT_TRUE(copyTree(dir.path() + QStringLiteral("/报表/") + kSet, brokenDir));
    {
        QFile f(dataFile(broken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
    }
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("仍使用报表“") + kSet);
    window->NStatDirClick(broken);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->ReportSetName, kSet);
    EXPECT_EQ(window->windowTitle(), kSet);
    EXPECT_EQ(GetRecentReportSet(), kSet);
    EXPECT_EQ(ReadFileHeader(dataFile()), kSqliteSignature);
    EXPECT_TRUE(window->ADOConnection.isOpen());
    EXPECT_GT(window->DBTreeViewUnit->topLevelItemCount(), 0);
    // Saving still works and says so.
    window->sheet().SetModified(true);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据保存成功。"));
    EXPECT_TRUE(window->NSave(true));
}

// A set whose workbook is damaged opens its database before the workbook
// fails: the switch is undone, and the set, not in use, keeps its marker.
TEST_F(FormMainTest, AFailedSwitchLeavesTheOtherSetMarked)
{
    const QString broken = QStringLiteral("坏表格");
    ASSERT_TRUE(copyTree(dir.path() + QStringLiteral("/报表/") + kSet, dir.path() + QStringLiteral("/报表/") + broken));
    {
        QFile f(dir.path() + QStringLiteral("/报表/") + broken + QStringLiteral("/Reports.cel"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(3000, '\x17'));
    }
    MaskDataFile(dataFile(broken));
    ASSERT_EQ(ReadFileHeader(dataFile(broken)), kHeaderMarker);
    start();
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("仍使用报表“") + kSet);
    window->NStatDirClick(broken);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->ReportSetName, kSet);
    EXPECT_EQ(ReadFileHeader(dataFile(broken)), kHeaderMarker);
    EXPECT_EQ(ReadFileHeader(dataFile()), kSqliteSignature);
}

// A set database damaged inside: the refusal names the file and says why in
// Chinese, without the database engine's English words.
TEST_F(FormMainTest, AFailedSwitchNamesTheDamagedDatabase)
{
    const QString broken = QStringLiteral("第二套");
    ASSERT_TRUE(copyTree(dir.path() + QStringLiteral("/报表/") + kSet, dir.path() + QStringLiteral("/报表/") + broken));
    {
        QFile f(dataFile(broken));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Every page after the first, which holds the list of tables.
        const qint64 size = f.size();
        f.seek(4096);
        f.write(QByteArray(int(size - 4096), '\x33'));
    }
    start();
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("打开报表“第二套”失败：数据库文件“") + dataFile(broken)
                                               + QStringLiteral("”：数据库文件已经损坏\r\n仍使用报表“") + kSet);
    window->NStatDirClick(broken);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->ReportSetName, kSet);
}

// A set whose parameter sheet declares an absurd data area (as a received
// set may) is refused at start like a damaged one: the program starts on
// another set and names the sheet and the value; switching to it is refused
// the same way.
TEST_F(FormMainTest, AbsurdDataAreasAreRefusedAtStart)
{
    const QString second = QStringLiteral("第二套");
    ASSERT_TRUE(copyTree(dir.path() + QStringLiteral("/报表/") + kSet, dir.path() + QStringLiteral("/报表/") + second));
    {
        TCell5 control;
        TCellSheet reports(&control);
        ASSERT_TRUE(reports.OpenFile(setFile(QStringLiteral("Reports.cel")), WorkbookPassword()));
        reports.SetCellDouble(3, 2, 0, 2147483647, true);   // sheet 1: row offset
        reports.SetCellDouble(5, 2, 0, 2147483647, true);   // and row count
        ASSERT_TRUE(reports.SaveFile(setFile(QStringLiteral("Reports.cel")), 0));
    }
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已改用报表“") + second);
    start();
    EXPECT_TRUE(prompter.verifyAllUsed());
    // Not in use: it carries the marker from the start on.
    const QByteArray header = ReadFileHeader(dataFile());
    EXPECT_EQ(header, kHeaderMarker);
    const QString message = prompter.messages().value(0);
    EXPECT_TRUE(message.contains(QStringLiteral("Reports.cel")) && message.contains(QStringLiteral("第1页"))
                && message.contains(QStringLiteral("2147483647")))
        << message.toStdString();
    EXPECT_EQ(window->ReportSetName, second);
    EXPECT_TRUE(window->ADOConnection.isOpen());
    EXPECT_GT(window->sheet().GetSheetCount(), 1);

    prompter.expectMessage(ui::Button::Ok, QStringLiteral("仍使用报表“") + second);
    window->NStatDirClick(kSet);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->ReportSetName, second);
    EXPECT_EQ(ReadFileHeader(dataFile()), header);   // the refused set's database untouched
}

// A set whose database is damaged: the program starts on another set with a
// message; with no other set the database commands are off, and triggering
// every command of the window leaves the program running.
TEST_F(FormMainTest, ADamagedSetDatabaseNeverEndsTheProgram)
{
    auto damage = [this](const QString &set) {
        QFile f(dataFile(set));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
    };
    const QString second = QStringLiteral("第二套");
    ASSERT_TRUE(copyTree(dir.path() + QStringLiteral("/报表/") + kSet, dir.path() + QStringLiteral("/报表/") + second));
    damage(kSet);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已改用报表“") + second);
    start();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->ReportSetName, second);
    EXPECT_EQ(GetRecentReportSet(), second);
    EXPECT_TRUE(window->ADOConnection.isOpen());
    window.reset();

    damage(second);
    prompter.setFailureHandler([](const QString &) {});
    start();
    EXPECT_FALSE(window->ADOConnection.isOpen());
    EXPECT_FALSE(window->findChild<QAction *>(QStringLiteral("ActExport"))->isEnabled());
    EXPECT_FALSE(window->findChild<QAction *>(QStringLiteral("NSave"))->isEnabled());
    // Ctrl+S and the close question say why nothing can be saved.
    prompter.clear();
    EXPECT_FALSE(window->NSave(true));
    EXPECT_EQ(prompter.messages().filter(QStringLiteral("无法保存")).size(), 1);

    // Every command, enabled or not, leaves the program running.  Dialogs
    // opened by a command are closed again as soon as they show.
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->menu() || action->objectName() == QLatin1String("N23")
            || action->objectName() == QLatin1String("TbnQuit"))
            continue;
        const demotest::ModalsSeen seen = demotest::runCommand([&]() {
            try {
                action->trigger();
            } catch (const std::exception &e) {
                ADD_FAILURE() << action->objectName().toStdString() << " " << action->text().toStdString() << ": "
                              << e.what();
            }
        });
        EXPECT_FALSE(seen.timedOut) << action->objectName().toStdString();
        QApplication::processEvents();
    }
    EXPECT_TRUE(window->isVisible());
}

// 校核所有单位 checks the selected unit and the units below it.
TEST_F(FormMainTest, CheckingAllUnitsStaysInTheSelectedBranch)
{
    prompter.setFailureHandler([](const QString &) {});
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    ASSERT_EQ(window->childUnits(3).size(), 0);
    QList<int> loaded;
    QObject::connect(window.get(), &TFormMain::unitLoaded, [&loaded](int objid) { loaded << objid; });
    window->CheckAllUnits();
    for (int objid : loaded)
        EXPECT_EQ(objid, 3);
    EXPECT_EQ(window->CurrentObjid(), 3);
}

// Gathering's calculation step is the calculate-all command, with its message.
TEST_F(FormMainTest, GatheringCalculatesAllSheetsWithTheMessage)
{
    start();
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("计算完毕!"));
    window->gatherContext().calculateAll();
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// Every key of the main window does one thing: no two enabled actions share
// a shortcut (the sheet control's undo, copy, paste ... give theirs up).
TEST_F(FormMainTest, NoTwoEnabledActionsShareAShortcut)
{
    start();
    // Where a shortcut is active: the whole window, or the widgets it is
    // attached to (with their children).
    auto scope = [this](QAction *a) {
        QList<QWidget *> widgets;
        if (a->shortcutContext() == Qt::WindowShortcut || a->shortcutContext() == Qt::ApplicationShortcut) {
            widgets << window.get();
            return widgets;
        }
        for (QObject *o : a->associatedObjects())
            if (auto *w = qobject_cast<QWidget *>(o); w && !qobject_cast<QMenu *>(w) && !qobject_cast<QMenuBar *>(w)
                                                      && !qobject_cast<QToolBar *>(w))
                widgets << w;
        return widgets;
    };
    auto overlap = [](const QList<QWidget *> &x, const QList<QWidget *> &y) {
        for (QWidget *a : x)
            for (QWidget *b : y)
                if (a == b || a->isAncestorOf(b) || b->isAncestorOf(a))
                    return true;
        return false;
    };
    QHash<QString, QList<QAction *>> byKey;
    QSet<QAction *> seen;
    for (QAction *a : window->findChildren<QAction *>()) {
        if (seen.contains(a) || !a->isEnabled())
            continue;
        seen.insert(a);
        for (const QKeySequence &key : a->shortcuts()) {
            const QString text = key.toString();
            for (QAction *other : byKey.value(text))
                EXPECT_FALSE(overlap(scope(a), scope(other)))
                    << text.toStdString() << ": " << a->text().toStdString() << " and " << other->text().toStdString();
            byKey[text] << a;
        }
    }
    EXPECT_TRUE(byKey.contains(QStringLiteral("Ctrl+Z")));
    // Ctrl+Z and Ctrl+Shift+Z typed in the grid undo and redo an edit.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TFrameCell5 *frame = window->Cell->FrameCell;
    frame->Grid->setFocus();
    QApplication::processEvents();
    cell::Workbook &book = *frame->Cell5->workbook();
    const int s = book.currentSheet();
    book.setCellText(1, 1, s, QStringLiteral("甲"));
    book.setCellText(1, 1, s, QStringLiteral("乙"));
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(book.cellText(1, 1, s), QStringLiteral("甲"));
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(book.cellText(1, 1, s), QStringLiteral("乙"));
    prompter.setFailureHandler([](const QString &) {});
}

// The panel's "×" collapses it to one pixel; the mouse over it opens it again.
// The error list opens below the sheet.
TEST_F(FormMainTest, LeftPanelCollapsesAndReopensAndTheErrorListOpensBelowTheSheet)
{
    start();
    window->resize(1200, 800);
    QApplication::processEvents();
    auto *collapse = window->PanelLeft->findChild<QPushButton *>(QStringLiteral("Label1"));
    ASSERT_NE(collapse, nullptr);
    collapse->click();
    QApplication::processEvents();
    EXPECT_EQ(window->PanelLeft->width(), 1);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(window->PanelLeft, &enter);
    QApplication::processEvents();
    EXPECT_EQ(window->PanelLeft->width(), 200);

    // The error list opens below the sheet, as wide as the sheet area,
    // between the sheet tabs and the status bar.
    window->WCheckError->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->WCheckError->isVisible());
    EXPECT_EQ(window->WCheckError->window(), window.get());
    EXPECT_GE(window->WCheckError->width(), window->width() / 2);
    EXPECT_GE(window->WCheckError->height(), 100);
    const QPoint top = window->WCheckError->mapTo(window.get(), QPoint(0, 0));
    const QPoint cellBottom = window->Cell->mapTo(window.get(), QPoint(0, window->Cell->height()));
    EXPECT_GE(top.y(), cellBottom.y());
    EXPECT_LE(top.y() + window->WCheckError->height(), window->statusBar()->mapTo(window.get(), QPoint(0, 0)).y());
    window->WCheckError->hide();
    prompter.setFailureHandler([](const QString &) {});
}

// Without a year to choose, leaving the year dialog closes the main window
// (the program ends) instead of going on without a year.
TEST_F(FormMainTest, LeavingTheYearDialogWithoutYearsClosesTheWindow)
{
    // No year range: the dialog's list stays empty.
    ini::IniFile(dir.filePath(QStringLiteral("zorazud.ini")))
        .writeString(QStringLiteral("COMMON"), QStringLiteral("统计时间范围"), QString());
    window = std::make_unique<TFormMain>(nullptr, false);
    const demotest::ModalsSeen seen = demotest::runCommand([&]() { window->show(); }, [](QWidget *dialog) {
        auto *quit = dialog->findChild<QPushButton *>(QStringLiteral("BtnQuit"));
        ASSERT_NE(quit, nullptr);
        EXPECT_FALSE(quit->isHidden());
        quit->click();
    });
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(seen.timedOut);
    // The window closes once the queued close comes through.
    QTest::qWait(50);
    EXPECT_FALSE(window->isVisible());
}

// 打印所有表 on a machine without a printer: the question, one file dialog
// and nothing more, whether the file is named or not; the workbook is not
// marked changed, so the next unit switch asks nothing.
TEST_F(FormMainTest, PrintingAllSheetsIsOneJobAndChangesNothing)
{
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "a printer is installed";
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    const int current = sheet.GetCurSheet();
    sheet.SetModified(false);
    testsupport::EventLoopPrompter p;
    testsupport::failOnUnexpectedCalls(p);
    ui::ScopedPrompter scope(p);

    p.expectMessage(ui::Button::Yes, QStringLiteral("将要打印所有报表，是否继续？"));
    p.expectSaveFile(QString(), QStringLiteral("打印到PDF文件"));
    action("N13")->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(p.verifyAllUsed());
    EXPECT_EQ(p.calls().size(), 2) << p.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(sheet.IsModified());

    const QString pdf = QDir(testsupport::artefactDir()).filePath(QStringLiteral("main_all_sheets.pdf"));
    QFile::remove(pdf);
    p.expectMessage(ui::Button::Yes, QStringLiteral("将要打印所有报表，是否继续？"));
    p.expectSaveFile(pdf, QStringLiteral("打印到PDF文件"));
    action("N13")->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(p.verifyAllUsed());
    EXPECT_EQ(p.calls().size(), 4) << p.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(sheet.IsModified());
    EXPECT_EQ(sheet.GetCurSheet(), current);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const int pages = out.mid(out.indexOf(QStringLiteral("Pages:")) + 6).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    EXPECT_GE(pages, sheet.GetSheetCount() - 1) << "every sheet but the parameter sheet";

    // Nothing changed: another unit is shown without the question to save.
    ASSERT_TRUE(window->SelectUnit(4));
    EXPECT_EQ(p.calls().size(), 4);
}
