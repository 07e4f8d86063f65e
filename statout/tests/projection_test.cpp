// Tests of the row projection window on the demo report set.

#include "statout/framecell.h"
#include "statout/projection.h"

#include "office/xlsxbook.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "testsupport.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "workbook/globalsettings.h"
#include "workbook/paramsheet.h"
#include "strictprompter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Name of the report set. SetUp builds the set's directory path from it, both in the demo program
// directory and in the temporary copy.
const QString kSet = QStringLiteral("2024年度工资统计");

// The demo report set in a program directory of its own.
class ProjectionTest : public ::testing::Test
{
protected:
    // Copies the set's three files and the top-level ini into a temporary program directory, so
    // the test's database update and its export never change the demo installation. The program
    // directory is switched to the copy before the settings are reset and the connection is opened
    // on the copied data file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString demo = testsupport::programDir();
        const QString setDir = QStringLiteral("/报表/") + kSet;
        // Stops with a hint when the demo data file is absent, rather than failing later on a
        // copy.
        ASSERT_TRUE(QFile::exists(demo + setDir + "/data.mdf")) << "demo installation not built";
        QDir().mkpath(dir.path() + setDir);
        for (const QString &f : {QStringLiteral("Reports.cel"), QStringLiteral("data.mdf"),
                                 QStringLiteral("Config.ini")})
            ASSERT_TRUE(QFile::copy(demo + setDir + "/" + f, dir.path() + setDir + "/" + f));
        ASSERT_TRUE(QFile::copy(demo + "/zorazud.ini", dir.path() + "/zorazud.ini"));
        paths::setProgramDir(dir.path());
        workbook::ResetGlobalSettings();
        path = dir.path() + setDir + "/Reports.cel";
        db = std::make_unique<ado::Connection>(ado::Connection::jetConnectionString(dir.path() + setDir + "/data.mdf"));
        // The prompter is set up to fail on unexpected calls before it is installed, so any
        // message the test did not announce with an expect call fails the test.
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
    }
    // Clears the global prompter, the program directory and the settings, so later tests do not
    // keep pointing into this temporary directory.
    void TearDown() override
    {
        ui::Prompter::setInstance(nullptr);
        paths::setProgramDir(QString());
        workbook::ResetGlobalSettings();
    }

    // Walks every tree item and returns the first whose column-0 user data equals objid. It
    // returns nullptr when no unit has that id.
    QTreeWidgetItem *unitItem(QTreeWidget *tree, int objid)
    {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toInt() == objid)
                return *it;
        return nullptr;
    }

    // Makes the unit current, then calls the double-click handler directly. On unit 1 this unticks
    // the root and everything below it.
    void doubleClick(TFormProjctionRow &picker, int objid)
    {
        picker.DBTreeViewUnit->setCurrentItem(unitItem(picker.DBTreeViewUnit, objid));
        picker.DBTreeViewUnitDblClick();
    }

    // Members are destroyed in reverse order, so the connection in db closes before dir removes
    // the copied files.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ado::Connection> db;
    ui::ScriptedPrompter prompter;
};

TEST_F(ProjectionTest, TickedRowsTimesTickedUnitsBecomeTheLinesShownAndSentToExcel)
{
    const int sheet = 1;
    // A long unit name with a quote is kept whole.
    const QString longName = QStringLiteral("临江市教育局直属O'Neil实验学校附属幼儿园后勤服务中心");
    // The name is bound as a parameter, so its quote needs no escaping here.
    db->execute("UPDATE a01 SET objjc = ? WHERE objid = 3", {longName});

    TFormProjctionRow picker;
    picker.Prepare(*db, path, sheet);
    TCellSheet &ps = *picker.Cell->Sheet;
    EXPECT_EQ(ps.GetSheetCount(), 1);
    // Prepare starts with the root unit ticked, which the first double click undoes.
    EXPECT_EQ(unitItem(picker.DBTreeViewUnit, 1)->checkState(0), Qt::Checked);

    // Nothing ticked: the window stays.
    prompter.expectMessage(ui::Button::Ok, "没有选择投影行，无法进行数据投影！");
    doubleClick(picker, 1); // the root and everything below it unticked
    picker.ConfirmSelection();
    EXPECT_NE(picker.result(), QDialog::Accepted);
    EXPECT_EQ(prompter.calls().last().caption, "信息");

    // Rows 2 and 5 of the data rows; units 3 and 4 (their ancestors follow).
    int r0 = 0;
    {
        TCell5Control param;
        ASSERT_TRUE(param.Sheet->OpenFile(path, workbook::WorkbookPassword()));
        // r0 is the first data row of the chosen sheet in the workbook file. Picker rows are
        // addressed from it, so r0 + 2 is data row 2.
        r0 = workbook::GetSheetDataArea(*param.Sheet, sheet).rowOffset;
    }
    // A click in column 0 toggles a data row's tick. Row 6 is clicked twice, which leaves rows 2
    // and 5 ticked.
    picker.CellMouseLClick(0, r0 + 2, 0);
    picker.CellMouseLClick(0, r0 + 5, 0);
    picker.CellMouseLClick(0, r0 + 6, 0);
    picker.CellMouseLClick(0, r0 + 6, 0); // ticked and unticked again
    prompter.expectMessage(ui::Button::Ok, "没有选择单位，无法进行数据投影！");
    picker.ConfirmSelection();
    EXPECT_NE(picker.result(), QDialog::Accepted);
    doubleClick(picker, 3);
    doubleClick(picker, 4);
    // Ticking units 3 and 4 brings in their ancestors, so UnitIds comes out as "1,2,3,4", while
    // RowNumbers holds data-row numbers rather than sheet rows.
    picker.ConfirmSelection();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.RowNumbers, "2,5");
    EXPECT_EQ(picker.UnitIds, "1,2,3,4");

    TFormTouYing analysis;
    analysis.ShowRowProjection(*db, path, sheet, picker.UnitIds, picker.RowNumbers, "2024",
                               workbook::LoadCellColours(workbook::GlobalSettings()));
    ado::Recordset lines = db->query("SELECT objid, UnitCode, UnitJC, StatTime, rowno, X001, X002 "
                                     "FROM TempProjectionRow ORDER BY UnitCode, rowno");
    ado::Recordset expected = db->query(
        "SELECT statunit, rowno, X001, X002 FROM T001 WHERE stattime = '2024' AND statunit IN (1,2,3,4) "
        "AND rowno IN (2,5) ORDER BY statunit, rowno");
    ASSERT_GT(expected.recordCount(), 0);
    // Each unit and row pair with a 2024 record in T001 gives exactly one line. Four units times
    // two rows allow at most eight lines.
    ASSERT_EQ(lines.recordCount(), expected.recordCount());
    // Both recordsets are sorted by unit and then row, so stepping them together pairs the lines.
    // This relies on UnitCode sorting in the same order as the unit ids.
    for (; !lines.eof(); lines.next(), expected.next()) {
        EXPECT_EQ(lines.value("objid").toInt(), expected.value("statunit").toInt());
        EXPECT_EQ(lines.value("rowno").toInt(), expected.value("rowno").toInt());
        EXPECT_EQ(lines.value("X001"), expected.value("X001"));
        EXPECT_EQ(lines.value("X002"), expected.value("X002"));
        EXPECT_EQ(lines.value("StatTime").toString(), "2024");
    }
    EXPECT_EQ(db->queryValue("SELECT UnitJC FROM TempProjectionRow WHERE objid = 3").toString(), longName);
    // Titles come from the title column of the chosen data rows.
    EXPECT_EQ(db->queryValue("SELECT DISTINCT RowTitle FROM TempProjectionRow WHERE rowno = 2").toString(),
              "公务员");

    // The sheet: one row per line from the data start row, values from column 5.
    TCellSheet &s = *analysis.FrameCell1->Sheet();
    // In the projection sheet, column 0 holds the unit code, column 1 the name, column 4 the
    // data-row number, and the values start at column 5.
    EXPECT_EQ(s.GetCellText(0, r0, 0), "001");
    EXPECT_EQ(s.GetCellText(1, r0, 0), db->queryValue("SELECT objjc FROM a01 WHERE objid = 1").toString());
    EXPECT_EQ(s.GetCellText(4, r0, 0), "2");
    EXPECT_EQ(s.GetCellText(4, r0 + 1, 0), "5");
    EXPECT_EQ(s.GetCellText(1, r0 - 2, 0), "单位名称");
    // Values stand under their headings.
    TCell5Control original;
    ASSERT_TRUE(original.Sheet->OpenFile(path, workbook::WorkbookPassword()));
    // Projection column 5 carries the heading of column 3 of the original sheet.
    EXPECT_EQ(s.GetCellText(5, r0 - 1, 0), original.Sheet->GetCellText(3, r0 - 1, sheet));
    EXPECT_EQ(s.GetCellText(5, r0, 0), db->queryValue("SELECT X001 FROM T001 WHERE statunit = 1 AND "
                                                      "rowno = 2 AND stattime = '2024'").toString());
    analysis.resize(1100, 500);
    // The picture is saved as an artefact only; nothing is asserted on it.
    analysis.grab().save(QDir(testsupport::artefactDir()).filePath("projection.png"));

    // Excel: the header line first, then the lines.
    prompter.expectShellOpen(true, ".xlsx");
    analysis.ExportToExcel();
    const QString xlsx = prompter.calls().last().text;
    const office::XlsxBook book = office::XlsxBook::read(xlsx);
    const office::XlsxSheet &x = book.sheets.first();
    EXPECT_EQ(x.value(0, 0).toString(), QStringLiteral("　单位编码"));
    // The last header is X followed by ValueColCount padded to three digits; for example, 12 gives
    // "X012".
    EXPECT_EQ(x.value(0, 4 + analysis.ValueColCount).toString(),
              QStringLiteral("X%1").arg(analysis.ValueColCount, 3, 10, QChar('0')));
    EXPECT_EQ(x.value(1, 0).toString(), "001");
    // The sheet has one header row plus one row per projected line.
    EXPECT_EQ(x.rowCount(), 1 + expected.recordCount());
    QFile::remove(xlsx);
}

} // namespace
