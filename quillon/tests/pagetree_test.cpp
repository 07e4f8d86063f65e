// Tests of the page tree and of the statistics-year dialog.

#include "quillon/frmselyear.h"
#include "workbook/pagetree.h"

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "ui/scriptedprompter.h"
#include "workbook/checktreeview.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "ini/inifile.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "strictprompter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbook;

// Page i's name goes into column 1, row i+1 of sheet 0, the parameter sheet, so page 3's row there
// is 4. Each case writes page 3's column 6 and rebuilds the tree from scratch.
TEST(PageTree, ParentsFromTheParameterSheet)
{
    TCell5Control control;
    TCellSheet &sheet = *control.Sheet;
    sheet.InsertSheet(1, 4);   // parameter sheet + pages 1..4
    sheet.SetColCount(0, 14);
    sheet.SetRowCount(0, 8);
    for (int i = 1; i <= 4; ++i)
        sheet.SetCellText(1, i + 1, 0, QStringLiteral("页%1").arg(i), true, true);
    // Only "2" gives page 3 a parent, the node with ImageIndex 1. Row 2 holds page 1's name. "1"
    // (the row above the pages), "0", "abc", "9" (past the 8 rows) and "" leave it at the top
    // level.
    struct Case { const char *col6; bool child; } cases[] = {
        {"2", true}, {"1", false}, {"0", false}, {"abc", false}, {"9", false}, {"", false}};
    for (const Case &c : cases) {
        sheet.SetCellText(6, 4, 0, QString::fromUtf8(c.col6), true, false);   // page 3
        TCheckTreeView tree;
        // The current sheet is set before the fill so that the check after it shows the fill
        // leaves it as it was.
        sheet.SetCurSheet(2);
        ASSERT_TRUE(FillPageTree(sheet, tree, true));
        EXPECT_EQ(sheet.GetCurSheet(), 2);
        // One node per page; the parameter sheet gets none.
        EXPECT_EQ(tree.allNodes().size(), 4);
        TCheckTreeNode *page3 = nullptr;
        // The test finds a page's node by ImageIndex, which for page 3 is 3.
        for (TCheckTreeNode *n : tree.allNodes())
            if (n->ImageIndex == 3)
                page3 = n;
        ASSERT_NE(page3, nullptr);
        EXPECT_EQ(page3->text(0), QStringLiteral("页3"));
        if (c.child) {
            ASSERT_NE(page3->parentNode(), nullptr) << c.col6;
            EXPECT_EQ(page3->parentNode()->ImageIndex, 1);
        } else {
            EXPECT_EQ(page3->parentNode(), nullptr) << c.col6;
        }
        // A freshly built tree has page 3 unticked; SelectPageNode both ticks it and makes it the
        // current item.
        EXPECT_FALSE(tree.GetChecked(page3));
        SelectPageNode(sheet, tree, 3, true);
        EXPECT_TRUE(tree.GetChecked(page3));
        EXPECT_EQ(tree.currentItem(), page3);
    }

    // A sheet without a composite control builds nothing.
    TCell5 bare;
    // A TCellSheet over a bare TCell5 has no composite control behind it, so FillPageTree returns
    // false.
    TCellSheet loose(&bare);
    TCheckTreeView tree;
    EXPECT_FALSE(FillPageTree(loose, tree, false));
}

TEST(YearDialog, RangeSplitting)
{
    // The split is on commas with no trimming, so " 2009" keeps its space. In the second case the
    // empty middle field stays, but the trailing space-only field does not appear.
    EXPECT_EQ(TFrmSelYear::SplitYearRange(QStringLiteral("2008, 2009,2010")),
              (QStringList{QStringLiteral("2008"), QStringLiteral(" 2009"), QStringLiteral("2010")}));
    EXPECT_EQ(TFrmSelYear::SplitYearRange(QStringLiteral("2008,,2010, ")),
              (QStringList{QStringLiteral("2008"), QString(), QStringLiteral("2010")}));
    EXPECT_TRUE(TFrmSelYear::SplitYearRange(QString()).isEmpty());
}

TEST(YearDialog, RefusesAnEmptyChoice)
{
    ui::ScriptedPrompter prompter;
    // Any prompt other than the one expected fails the test.
    testsupport::failOnUnexpectedCalls(prompter);
    ui::ScopedPrompter scoped(prompter);
    TFrmSelYear dialog;
    dialog.ComboBoxYear->clear();
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("请选择年份！"));
    // With nothing in the combo box, OK only shows the message and the dialog result stays
    // Rejected.
    dialog.BtnOKClick();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// The year chosen in the settings of YEAR_CHILD_DIR, the messages written
// to YEAR_CHILD_OUT; run by the test below as a process of its own.
TEST(YearDialogChild, Run)
{
    // Outside the child process the variable is unset and the test skips, so a plain run of the
    // suite passes it.
    const QString dir = qEnvironmentVariable("YEAR_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "run by YearDialog.SavedYearWithAnUnsyncedFolderIsToldAsSaved";
    ui::ScriptedPrompter prompter;
    // One OK message is expected, with any text; its text is recorded and written out below.
    prompter.expectMessage(ui::Button::Ok);
    ui::ScopedPrompter scoped(prompter);
    // The program folder is pointed at the parent's temporary folder, so the dialog reads and
    // writes the zorazud.ini placed there.
    paths::setProgramDir(dir);
    TFrmSelYear dialog;
    dialog.ComboBoxYear->setCurrentText(QStringLiteral("2023"));
    dialog.BtnOKClick();
    paths::setProgramDir(QString());
    QFile out(qEnvironmentVariable("YEAR_CHILD_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The messages are joined with '|' into one file, which the parent searches.
    out.write(prompter.messages().join(u'|').toUtf8());
}

// A year written to the settings whose folder then cannot be synced was
// saved: the user is warned of that, not told it could not be saved.
TEST(YearDialog, SavedYearWithAnUnsyncedFolderIsToldAsSaved)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("zorazud.ini"));
    // The stored year is 2022, and the range offers 2023 for the child to pick.
    ASSERT_TRUE(text::writeFileWhole(ini, "[COMMON]\r\n统计时间=2022\r\n统计时间范围=2020,2021,2022,2023\r\n"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("YEAR_CHILD_DIR"), dir.path());
    env.insert(QStringLiteral("YEAR_CHILD_OUT"), dir.filePath(QStringLiteral("said.txt")));
    // The offscreen platform lets the child build widgets without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // strace follows every thread (-f), discards its own trace (-o /dev/null), traces only fsync
    // and makes each fsync fail with EIO. It runs this same binary filtered down to the child
    // test.
    child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                         QStringLiteral("-e"), QStringLiteral("trace=fsync"), QStringLiteral("-e"),
                         QStringLiteral("inject=fsync:error=EIO"), QCoreApplication::applicationFilePath(),
                         QStringLiteral("--gtest_filter=YearDialogChild.Run")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    // Despite every fsync failing, the ini now holds 2023.
    EXPECT_EQ(ini::IniFile(ini).readString(QStringLiteral("COMMON"), QStringLiteral("统计时间")), QStringLiteral("2023"));
    QFile said(dir.filePath(QStringLiteral("said.txt")));
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    const QString message = QString::fromUtf8(said.readAll());
    // The message must say it was saved ("已保存"), name the ini path, and must not say it could not
    // be saved.
    EXPECT_TRUE(message.contains(QStringLiteral("已保存")) && message.contains(ini)) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("无法保存"))) << message.toStdString();
}

// Without a settings file there is no year to choose: the dialog says why
// and offers a way out.
TEST(YearDialog, AnEmptyListOffersAWayOut)
{
    QTemporaryDir dir;
    // An empty temporary folder has no settings file. The program folder is reset right after
    // construction, so the dialog reads its years while it is being built.
    paths::setProgramDir(dir.path());
    TFrmSelYear dialog;
    paths::setProgramDir(QString());
    EXPECT_EQ(dialog.ComboBoxYear->count(), 0);
    // The quit button is shown, and the label names the range key the user has to fill.
    EXPECT_FALSE(dialog.BtnQuit->isHidden());
    EXPECT_TRUE(dialog.LabelNoYears->text().contains(QStringLiteral("统计时间范围")));
    dialog.BtnQuit->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
