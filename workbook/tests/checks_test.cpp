// Tests of the in-table and inter-table checks and their error list.

#include "workbook/checks.h"

#include "workbook/calcformulas.h"

#include "ui/formwait.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "flow_fixture.h"

using namespace workbook;

namespace {

// Two data sheets 甲 and 乙, each with a data area of 2 columns x 3 rows
// at column offset 1, row offset 4 (cells B5:C7).
struct CheckFixture : ::testing::Test
{
    // Each test starts on 甲 with both sheets filled and checks set only for 甲. The fixture also
    // sets the colours used for marks and catches status texts in status; any unannounced prompt
    // fails the test.
    void SetUp() override
    {
        flowtest::failOnUnexpectedCalls(prompter);
        flowtest::addNamedSheets(sheet, control, {QStringLiteral("甲"), QStringLiteral("乙")}, 16, 12);
        for (int s = 1; s <= 2; ++s) {
            // Row s + 1 of the parameter sheet describes sheet s: column 2 holds the column offset
            // 1, column 3 the row offset 4, column 4 the 2 data columns and column 5 the 3 data
            // rows.
            sheet.SetCellDouble(2, s + 1, 0, 1, true);
            sheet.SetCellDouble(3, s + 1, 0, 4, true);
            sheet.SetCellDouble(4, s + 1, 0, 2, true);
            sheet.SetCellDouble(5, s + 1, 0, 3, true);
        }
        // 甲: column B holds 1 + 2 = 3, column C does not (1 + 1 <> 5).
        setData(1, {{1, 2, 3}, {1, 1, 5}});
        // 乙 gets no in-table checks, since row 3 of column 13 stays empty, so it lists only 没有错误.
        setData(2, {{1, 2, 3}, {0, 0, 0}});
        // 甲's in-table checks are a row template that fails in column C only, a plain check that
        // fails because B5 is 1, a formula ending in an operator that counts as a syntax error,
        // and B7=3, which holds.
        sheet.SetCellText(13, 2, 0, QStringLiteral("行3=行1+行2\r\nB5>100\r\nB5+\r\nB7=3"), true, true);
        colours.DataBackColor = 0xffffff;
        colours.ErrorBackColor = 0x0000ff;
        colours.ErrorFontColor = 0xffff00;
        session.colours = colours;
        session.onStatusText = [this](const QString &t) { status = t; };
        sheet.SetCurSheet(1);
    }
    // Each inner vector fills one column from B onward, its values going into rows 5, 6 and 7 of
    // sheet s.
    void setData(int s, const std::vector<std::vector<double>> &columns)
    {
        for (size_t c = 0; c < columns.size(); ++c)
            for (size_t r = 0; r < columns[c].size(); ++r)
                sheet.SetCellDouble(int(c) + 2, int(r) + 5, s, columns[c][r], true);
    }
    // A cell counts as marked when its background is the sheet's colour index for ErrorBackColor.
    bool marked(int col, int row, int s)
    {
        return sheet.GetCellBackColor(col, row, s) == sheet.GetColorIndex(colours.ErrorBackColor);
    }

    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scoped{prompter};
    TCell5 control;
    TCellSheet sheet;
    CellColours colours;
    TWCheckError window;
    CheckSession session{sheet, window};
    QString status;
};

} // namespace

// The outline depth of every line: leading tabs give the level, at most one
// below the line before; lines() gives them back as added.
TEST(ErrorList, LinesAreLevelledByLeadingTabs)
{
    const QStringList added{QStringLiteral("\t\t孤"),  QStringLiteral("甲"),      QStringLiteral("\t一"),
                            QStringLiteral("\t\t\t深"), QStringLiteral("\t二"),    QStringLiteral("乙")};
    // The first line stays at depth 0 despite its two tabs, because nothing is above it. The
    // three-tab line after a depth-1 line gets depth 2.
    const QList<int> depth{0, 0, 1, 2, 1, 0};
    TWCheckError list;
    for (const QString &line : added)
        list.addLine(line);
    ASSERT_EQ(list.lineCount(), added.size());
    EXPECT_EQ(list.lines(), added);
    for (int i = 0; i < added.size(); ++i) {
        int d = 0;
        for (QTreeWidgetItem *p = list.itemAt(i)->parent(); p; p = p->parent())
            ++d;
        EXPECT_EQ(d, depth.at(i)) << i;
        // The item shows the line without its leading tabs, while lines() keeps them.
        EXPECT_EQ(list.itemAt(i)->text(0), added.at(i).mid(added.at(i).lastIndexOf(u'\t') + 1));
        EXPECT_EQ(list.lineOf(list.itemAt(i)), i);
    }
    EXPECT_EQ(list.itemAt(added.size()), nullptr);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.txt"));
    ASSERT_TRUE(list.saveLines(file));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Lines are joined by CRLF with no line end after the last one, and a missing folder makes
    // saveLines return false.
    EXPECT_EQ(QString::fromUtf8(in.readAll()), added.join(QStringLiteral("\r\n")));
    EXPECT_FALSE(list.saveLines(dir.filePath(QStringLiteral("no/such/folder/list.txt"))));

    list.clearLines();
    list.addLine(QStringLiteral("\t新"));
    // After clearLines there is no earlier line to hang under, so a tabbed first line becomes a
    // top-level item.
    EXPECT_EQ(list.itemAt(0)->parent(), nullptr);
}

TEST_F(CheckFixture, InTableOutlineListsTemplatesFormulasAndSyntaxErrors)
{
    sheet.SetModified(true);
    EXPECT_TRUE(session.CheckAllSheets());
    // Column B meets 行3=行1+行2 (1 + 2 = 3) and is not listed. Column C fails, so only C7=C5+C6
    // appears under the template, while B7=3 holds and is left out.
    EXPECT_EQ(window.lines(), (QStringList{
                                  QStringLiteral("甲"),
                                  QStringLiteral("\t行3=行1+行2"),
                                  QStringLiteral("\t\tC7=C5+C6"),
                                  QStringLiteral("\tB5>100"),
                                  QStringLiteral("\tB5+ （语法错）"),
                                  QStringLiteral("乙"),
                                  QStringLiteral("\t没有错误"),
                              }));
    EXPECT_FALSE(session.InTableCheckPassed);
    EXPECT_EQ(status, QStringLiteral("校核所有表内数字关系：错误       "));
    EXPECT_EQ(sheet.GetCurSheet(), 1);
    // Checking all sheets leaves the modified flag and the current sheet as they were.
    EXPECT_TRUE(sheet.IsModified());
    EXPECT_TRUE(window.isVisible());

    // Three failing columns of one template: the template once, the formulas under it.
    sheet.SetCellDouble(4, 2, 0, 4, true);
    sheet.SetCellText(13, 2, 0, QStringLiteral("行1>0"), true, true);
    setData(1, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}});
    session.ActCheckCurPage(true);
    EXPECT_EQ(window.lines(), (QStringList{QStringLiteral("甲"), QStringLiteral("\t行1>0"),
                                           QStringLiteral("\t\tB5>0"), QStringLiteral("\t\tC5>0"),
                                           QStringLiteral("\t\tE5>0")}));

    // A failed allowance check stops before anything is checked.
    EXPECT_FALSE(session.CheckAllSheets([] { return false; }));
    EXPECT_EQ(window.lineCount(), 5);
}

TEST_F(CheckFixture, InterSheetCheckResolvesReferencesAndListsFailuresBySheetAndCell)
{
    // 甲 B7 and 乙 B7 are both 3, so the first check holds, and the empty line is skipped. 乙 C5 is
    // 0, so that check fails; 表丙 names no sheet and counts as a syntax error; 甲 C5 is 1, so its
    // check holds.
    sheet.SetCellText(13, 1, 0,
                      QStringLiteral("表甲列1行3=表乙列1行3\r\n\r\n表乙列2行1>0\r\n表丙列1行1>0\r\n表甲列2行1>0"),
                      true, true);
    session.CheckBetweenSheets();
    EXPECT_EQ(window.lines(), (QStringList{QStringLiteral("乙 C5>0"),
                                           QStringLiteral("表丙列1行1>0 （语法错）")}));
    EXPECT_FALSE(session.InterTableCheckPassed);
    EXPECT_EQ(status, QStringLiteral(" 校核所有表间数字关系：错误"));
    EXPECT_TRUE(session.listShowsInterSheetResults());
    EXPECT_EQ(sheet.GetCurSheet(), 1);

    // No formulas at all: "没有错误" and passed.
    sheet.SetCellText(13, 1, 0, QString(), true, true);
    session.CheckBetweenSheets();
    EXPECT_EQ(window.lines(), QStringList{QStringLiteral("没有错误")});
    EXPECT_TRUE(session.InterTableCheckPassed);
}

TEST_F(CheckFixture, InterSheetReferencesAreReadWhole)
{
    sheet.SetCellDouble(4, 2, 0, 12, true);   // 甲: 12 columns
    sheet.SetCellDouble(5, 2, 0, 12, true);   // and 12 rows
    // Numbers are read to their end, so 行12 is row 4 + 12 = 16, never 行1 followed by 2. Column 1
    // is sheet column 1 + 1 = 2, and 甲 appears as 2 in the third argument.
    EXPECT_EQ(ResolveInterSheetRefs(sheet, QStringLiteral("表甲列1行12+表甲列12行1+表甲列1行1")),
              QStringLiteral("CELL(2,16,2)+CELL(13,5,2)+CELL(2,5,2)"));
    // Outside the data area, or an unknown sheet: left as written.
    EXPECT_EQ(ResolveInterSheetRefs(sheet, QStringLiteral("表乙列3行1+表丁列1行1")),
              QStringLiteral("表乙列3行1+表丁列1行1"));
    // 表甲列2行3 of sheet 2... here sheet 甲 is sheet 1: CELL(3,7,2).
    EXPECT_EQ(ResolveInterSheetRefs(sheet, QStringLiteral("表甲列2行3")), QStringLiteral("CELL(3,7,2)"));
}

// The list names the sheet and the cell apart; references it cannot place
// stay as written.
TEST_F(CheckFixture, InterSheetReferencesAreShownBySheetAndCell)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("表甲列1行1=表乙列2行3"), QStringLiteral("甲 B5=乙 C7")},
        {QStringLiteral("表甲列2行1+表甲列1行1>表乙列1行1"), QStringLiteral("甲 C5+甲 B5>乙 B5")},
        {QStringLiteral("表甲列1行12>0"), QStringLiteral("表甲列1行12>0")},   // outside the data area
        {QStringLiteral("表丁列1行1>0"), QStringLiteral("表丁列1行1>0")},     // no such sheet
        {QStringLiteral("表甲列1>0"), QStringLiteral("表甲列1>0")},           // no row
        {QStringLiteral("B5>表甲"), QStringLiteral("B5>表甲")},
    };
    for (const auto &[written, shown] : cases)
        EXPECT_EQ(ShowInterSheetRefs(sheet, written), shown) << written.toStdString();
}

TEST_F(CheckFixture, ClickingALineMarksItsCellsAndClearingRemovesTheMarks)
{
    session.CheckEverySheet();
    session.OutlineErrorsClick(2);   // "\t\tC7=C5+C6"
    // Every cell the formula names is marked, namely C5, C6 and C7, but B5 is not.
    for (int row : {5, 6, 7})
        EXPECT_TRUE(marked(3, row, 1)) << row;
    EXPECT_FALSE(marked(2, 5, 1));
    EXPECT_EQ(sheet.GetCellTextColor(3, 7, 1), sheet.GetColorIndex(colours.ErrorFontColor));

    // A template line marks nothing; clicking another line resets the old marks.
    session.OutlineErrorsClick(1);
    EXPECT_FALSE(marked(3, 7, 1));

    // Marking all lines accumulates; clearing removes them.
    session.MarkAllErrors();
    EXPECT_TRUE(marked(3, 7, 1));
    EXPECT_TRUE(marked(2, 5, 1));
    EXPECT_FALSE(session.ErrorMarksSuspended);
    EXPECT_EQ(sheet.GetCurSheet(), 2);   // the sheet of the last line
    // The marks lie on 甲, so it is made current again before they are cleared.
    sheet.SetCurSheet(1);
    session.ClearSheetErrorMarks();
    EXPECT_FALSE(marked(3, 7, 1));
    EXPECT_FALSE(marked(2, 5, 1));

    // While suspended, the marks stay.
    session.MarkAllErrors();
    sheet.SetCurSheet(1);
    session.ErrorMarksSuspended = true;
    session.ClearSheetErrorMarks();
    EXPECT_TRUE(marked(3, 7, 1));
}

TEST_F(CheckFixture, WritesTheListBesideTheProgram)
{
    QTemporaryDir dir;
    // The program directory points at a temporary folder for this test and is reset at the end, so
    // later tests see the default.
    paths::setProgramDir(dir.path());
    session.CheckEverySheet();
    // Writing the list is expected to open ErrorList.txt with the shell, which the prompter
    // answers with true.
    prompter.expectShellOpen(true, QStringLiteral("ErrorList.txt"));
    EXPECT_TRUE(session.WriteErrorListFile());
    QFile f(dir.filePath(QStringLiteral("ErrorList.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), window.lines().join(QStringLiteral("\r\n")));
    paths::setProgramDir(QString());
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(CheckFixture, CheckingAllUnitsGoesDeepestFirstAndStopsAtTheFirstFailure)
{
    // Unit 1 has children 2 and 3; unit 2 has child 4.
    QMap<int, QList<int>> tree{{1, {2, 3}}, {2, {4}}, {3, {}}, {4, {}}};
    int shown = 0;
    QList<int> checked;
    QSet<int> failing;
    UnitWalk walk;
    walk.children = [&](int u) { return tree.value(u); };
    // shown is the unit whose data is loaded. select gives column C a failing 5 in row 7 for units
    // in failing and a passing 2 otherwise.
    walk.select = [&](int u) {
        shown = u;
        setData(1, {{1, 2, 3}, {1, 1, failing.contains(u) ? 5.0 : 2.0}});
    };
    walk.save = [] {};
    walk.caption = [](int u) { return QStringLiteral("00%1 单位%1").arg(u); };
    int lastProgress = 0;
    walk.progress = [&](int done, int total) {
        lastProgress = done;
        EXPECT_EQ(total, 4);
    };
    // The allowance callback records which unit was checked, so checked shows the visiting order.
    auto allowance = [&] {
        checked.append(shown);
        return true;
    };
    sheet.SetCellText(13, 2, 0, QStringLiteral("行3=行1+行2"), true, true);

    EXPECT_TRUE(CheckAllUnits(session, walk, 1, allowance));
    // Children come before their parent: 4 before 2, then 3, then 1 last. Progress reaches all 4
    // units, and the list window stays hidden.
    EXPECT_EQ(checked, (QList<int>{4, 2, 3, 1}));
    EXPECT_EQ(lastProgress, 4);
    EXPECT_FALSE(window.isVisible());

    checked.clear();
    failing = {4};
    // A failing lower unit puts a space between its bracketed caption and the text.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("[004 单位4] 表校验不正确，不能上报。"));
    EXPECT_FALSE(CheckAllUnits(session, walk, 1, allowance));
    // Unit 4 is visited first, so the walk stops there and no other unit is checked.
    EXPECT_EQ(checked, QList<int>{4});

    // The top unit's own failure uses its own text.
    checked.clear();
    failing = {1};
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("[001 单位1]表校验不正确，不能上报。"));
    EXPECT_FALSE(CheckAllUnits(session, walk, 1, allowance));
    // Unit 1 is visited last, so all four units are checked before its failure.
    EXPECT_EQ(checked, (QList<int>{4, 2, 3, 1}));

    // A unit failing the allowance check fails the walk.
    checked.clear();
    failing.clear();
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("[003 单位3] 表校验不正确，不能上报。"));
    EXPECT_FALSE(CheckAllUnits(session, walk, 1, [&] {
        checked.append(shown);
        return shown != 3;
    }));
    // The walk ends at unit 3, the first whose allowance check fails, and the message uses the
    // critical icon.
    EXPECT_EQ(checked, (QList<int>{4, 2, 3}));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Critical);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(CheckFixture, InterSheetLinesMarkTheReferencesAfterTheShownSheetsLabel)
{
    sheet.SetCellText(13, 1, 0, QStringLiteral("表甲列1行1<0"), true, true);
    session.CheckBetweenSheets();
    // These are two hand-written lines: the first names cells of 甲 and 乙, and the second starts
    // with 乙 and names C5 of 甲.
    window.addLine(QStringLiteral("甲 B5 + C6 > 乙 C7"));
    window.addLine(QStringLiteral("乙 B5 > 甲 C5"));
    EXPECT_EQ(window.lines().value(0), QStringLiteral("甲 B5<0"));
    session.OutlineErrorsClick(0);   // the listed failure marks its cell
    EXPECT_TRUE(marked(2, 5, 1));
    EXPECT_FALSE(marked(3, 6, 1));
    session.OutlineErrorsClick(1);
    EXPECT_TRUE(marked(2, 5, 1));
    EXPECT_TRUE(marked(3, 6, 1));
    EXPECT_FALSE(marked(3, 7, 1));   // 乙's reference
    session.OutlineErrorsClick(2);
    EXPECT_FALSE(marked(2, 5, 1));
    EXPECT_TRUE(marked(3, 5, 1));
    EXPECT_EQ(sheet.GetCurSheet(), 1);
}

TEST_F(CheckFixture, CalculatingAllSheetsDrivesTheWaitWindow)
{
    ui::TFormWait wait;
    sheet.SetCellText(12, 2, 0, QStringLiteral("行3=行1+行2"), true, true);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("计算完毕!"));
    // Templates exist only for 甲. The wait window shows each sheet's label in turn, ends on 乙 at
    // position 2 and is hidden at the end, and 甲's C7 becomes 1 + 1 = 2.
    CalculateAllFormulas(sheet, QString(), &wait);
    EXPECT_FALSE(wait.isVisible());
    EXPECT_EQ(wait.Label1->text(), QStringLiteral("正在计算[乙]"));
    EXPECT_EQ(wait.position(), 2);
    EXPECT_EQ(sheet.GetCellDouble(3, 7, 1), 2);
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("提示"));
    EXPECT_TRUE(prompter.verifyAllUsed());
}
