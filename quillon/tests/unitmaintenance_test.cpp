// Tests of unit maintenance: keeping every report set's unit table in step
// with the master list.

#include "quillon/tests/commands_fixture.h"
#include "quillon/tests/demo_fixture.h"
#include "quillon/tests/readonlyfile.h"

#include "quillon/formfengmian.h"
#include "quillon/formunitsystem.h"
#include "ini/inifile.h"
#include "testsupport.h"
#include "quillon/unitinfo.h"
#include "quillon/unitmaintenance.h"
#include "workbook/reportset.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>

#include <sqlite3.h>

using namespace commandstest;
using namespace workbook;
using testsupport::ReadOnlyFile;

namespace {

const QList<UnitRow> kMaster{{1, 0, "001", "总部"}, {2, 1, "001001", "人事部"}, {3, 1, "001002", "财务'处"}};

QList<int> unitsOf(ado::Connection &db)
{
    QList<int> ids;
    ado::Recordset rs = db.query(QStringLiteral("select objid from a01 order by objid"));
    for (rs.first(); !rs.eof(); rs.next())
        ids << rs.value(0).toInt();
    return ids;
}

QList<int> unitsOf(ado::Connection &&db)
{
    return unitsOf(db);
}

int rowsOf(ado::Connection &db, int objid)
{
    int n = 0;
    for (const char *table : {"T001", "T002", "NOTETB", "A02"})
        n += count(db, QStringLiteral("select count(*) from %1 where statunit = ?").arg(QString::fromLatin1(table)),
                   {objid});
    return n;
}

QTreeWidgetItem *itemOf(QTreeWidget *tree, int objid)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == objid)
            return *it;
    return nullptr;
}

// Master 1,2,3; set A (current, chosen) has 1,2; B shares 1,3; C holds 1 and
// a unit 9 that the master never had.
struct MaintenanceFixture : ::testing::Test
{
    MaintenanceFixture() : program(kMaster)
    {
        ado::Connection m = program.master();
        m.execute(QStringLiteral("update a01 set DWXZ = '企业', HYFL = '制造业', TianBaoRen = '张三'"));
        program.addSet(QStringLiteral("A"), {kMaster[0], kMaster[1]});
        program.addSet(QStringLiteral("B"), {kMaster[0], {3, 1, "001002", "旧名称"}});
        program.addSet(QStringLiteral("C"), {kMaster[0], {9, 1, "001009", "外来单位"}});
        ado::Connection &a = program.sets[QStringLiteral("A")];
        a.execute(QStringLiteral("insert into B01 (OBJID, PARENTID, Forder, OBJJC) values (1, 0, '001', '总部')"));
        QFile config(program.setFile(QStringLiteral("A"), QStringLiteral("Config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[system]\r\n单位性质=企业,机关\r\n行业分类=制造业,教育\r\n").toUtf8());
        config.close();
        // Only the chosen set stays open, as the main window holds it.
        program.sets[QStringLiteral("B")].close();
        program.sets[QStringLiteral("C")].close();
    }

    QString dataFile(const char *set) { return program.setFile(QString::fromLatin1(set), QStringLiteral("data.mdf")); }

    // Opens a set the window has closed (and marked) again.
    ado::Connection open(const char *set)
    {
        UnmaskDataFile(dataFile(set));
        return ado::Connection(ado::Connection::jetConnectionString(dataFile(set)));
    }

    void showWindow()
    {
        window.setMainConnection(&program.sets[QStringLiteral("A")], QStringLiteral("A"));
        window.show();
        ASSERT_EQ(window.ListBox1->count(), 3);
        ASSERT_EQ(window.ListBox1->currentItem()->text(), QStringLiteral("A"));
    }

    Program program;
    Prompter prompter;
    TFormUnitSystem window;
};

} // namespace

TEST_F(MaintenanceFixture, UntickAndTickSyncEverySetAndKeepsForeignUnitsUnlessAsked)
{
    showWindow();
    // The tree ticks the chosen set's units.
    EXPECT_EQ(itemOf(window.DBTreeViewUnit, 2)->checkState(0), Qt::Checked);
    EXPECT_EQ(itemOf(window.DBTreeViewUnit, 3)->checkState(0), Qt::Unchecked);

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("不选择单位\"人事部\"系统将删除该单位的所有数据"));
    window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 2));
    window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 3));
    window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 1));   // the root cannot be toggled
    EXPECT_EQ(itemOf(window.DBTreeViewUnit, 1)->checkState(0), Qt::Checked);
    EXPECT_TRUE(window.Button1->isEnabled());

    // The master's fields reach every set that shares the unit; a quote in a name works.
    ASSERT_TRUE(window.SelectUnit(1));
    prompter.expectMessage(ui::Button::No, QStringLiteral("外来单位"));   // C: keep unit 9
    EXPECT_TRUE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());
    // The sets the save opened carry their marker again; the main window's
    // own set is still open and unmarked.
    EXPECT_EQ(ReadFileHeader(dataFile("B")), kHeaderMarker);
    EXPECT_EQ(ReadFileHeader(dataFile("C")), kHeaderMarker);
    EXPECT_EQ(ReadFileHeader(dataFile("A")), kSqliteSignature);

    ado::Connection &a = program.sets[QStringLiteral("A")];
    EXPECT_EQ(unitsOf(a), (QList<int>{1, 3}));
    EXPECT_EQ(rowsOf(a, 2), 0);
    // Unit 3 got the root's row numbers for the year, with empty values.
    EXPECT_EQ(count(a, QStringLiteral("select count(*) from T001 where statunit = 3 and stattime = '2024' and X001 is null")), 3);
    ado::Connection b = open("B");
    EXPECT_EQ(unitsOf(b), (QList<int>{1, 3}));
    EXPECT_EQ(b.queryValue(QStringLiteral("select rtrim(objjc) from a01 where objid = 3")).toString(), QStringLiteral("财务'处"));
    EXPECT_EQ(rowsOf(b, 3), 12);
    ado::Connection c = open("C");
    EXPECT_EQ(unitsOf(c), (QList<int>{1, 9}));
    EXPECT_EQ(rowsOf(c, 9), 12);
    EXPECT_FALSE(window.Button1->isEnabled());

    // Asked again and agreed: the foreign unit goes with its data.
    c.close();
    window.MarkChanged();
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("外来单位"));
    EXPECT_TRUE(window.BtnSaveClick());
    c = open("C");
    EXPECT_EQ(unitsOf(c), (QList<int>{1}));
    EXPECT_EQ(rowsOf(c, 9), 0);
}

TEST_F(MaintenanceFixture, DeletedUnitLeavesEverySetAndAFailingSetStaysUntouched)
{
    // B refuses to lose its figures: its whole synchronisation is rolled back.
    {
        ado::Connection b = open("B");
        b.execute(QStringLiteral("create trigger keep before delete on T001 begin select raise(abort, '拒绝删除'); end"));
    }
    showWindow();
    ASSERT_TRUE(window.SelectUnit(3));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    EXPECT_EQ(itemOf(window.DBTreeViewUnit, 3), nullptr);
    ASSERT_TRUE(window.SelectUnit(1));
    prompter.expectMessage(ui::Button::No, QStringLiteral("外来单位"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("拒绝删除"));
    EXPECT_FALSE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());
    ado::Connection b = open("B");
    EXPECT_EQ(unitsOf(b), (QList<int>{1, 3}));
    EXPECT_EQ(rowsOf(b, 3), 12);
    EXPECT_EQ(b.queryValue(QStringLiteral("select rtrim(objjc) from a01 where objid = 3")).toString(), QStringLiteral("旧名称"));

    // The root cannot be deleted.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("汇总单位不能删除！"));
    window.DeleteSelectedUnit();
}

TEST_F(MaintenanceFixture, SaveChecksFieldsAndTheRoot)
{
    // Stored texts longer than an edit's typing limit are shown whole.
    program.master().execute(QStringLiteral("update a01 set Phone = '0571-88888888-1234' where objid = 2"));
    showWindow();
    ASSERT_TRUE(window.SelectUnit(2));
    EXPECT_EQ(window.EditPhone->text(), QStringLiteral("0571-88888888-1234"));
    // A code whose first three characters start no dictionary code.
    window.EditForder->setText(QStringLiteral("9x"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("单位编码填写不正确"));
    EXPECT_FALSE(window.BtnSaveClick());
    window.EditForder->setText(QStringLiteral("001001"));
    window.EditPhone->setText(QString());
    window.EditTianBaoRen->setText(QStringLiteral("  "));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("[填报人]信息必须填写。"));
    EXPECT_FALSE(window.BtnSaveClick());
    window.EditPhone->setText(QStringLiteral("1"));
    window.EditTianBaoRen->setText(QStringLiteral("李四"));

    // A master list whose root is unticked is refused before any set is touched.
    window.ADOConnection.execute(QStringLiteral("update a01 set searchflag = 0"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("汇总单位"));
    EXPECT_FALSE(window.BtnSaveClick());
    EXPECT_EQ(unitsOf(program.sets[QStringLiteral("A")]), (QList<int>{1, 2}));
    EXPECT_TRUE(prompter.verifyAllUsed());

    // Leaving a field with another unit's code keeps the stored fields.
    window.ADOConnection.execute(QStringLiteral("update a01 set searchflag = 1"));
    ASSERT_TRUE(window.SelectUnit(3));
    window.EditForder->setText(QStringLiteral("001001"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("单位代码存在重复，请修改单位代码"));
    window.StoreUnitFields();
    EXPECT_EQ(program.master().queryValue(QStringLiteral("select forder from a01 where objid = 3")).toString(),
              QStringLiteral("001002"));
    window.EditForder->setText(QStringLiteral("001002"));
    window.editobjjc->setText(QStringLiteral("人事部"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("相同的父节点下面存在重名的单位名称"));
    window.StoreUnitFields();
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST(UnitMaintenance, DeleteUnitDataWalksACycleOnceAndKeepsOtherUnits)
{
    Program program(kMaster);
    ado::Connection &db = program.addSet(QStringLiteral("A"), {{1, 0, "001", "总部"}, {2, 3, "002", "甲"},
                                                               {3, 2, "003", "乙"}, {4, 1, "004", "丙"}});
    db.execute(QStringLiteral("drop table A04"));   // a table the set lacks holds nothing to delete
    DeleteUnitData(db, 2, 2, false);
    EXPECT_EQ(unitsOf(db), (QList<int>{1, 4}));
    EXPECT_EQ(rowsOf(db, 2) + rowsOf(db, 3), 0);
    EXPECT_EQ(rowsOf(db, 4), 12);
    DeleteUnitData(db, 4, 2, true);   // keeping the data tables
    EXPECT_EQ(count(db, QStringLiteral("select count(*) from T001 where statunit = 4")), 6);
    EXPECT_EQ(count(db, QStringLiteral("select count(*) from NOTETB where statunit = 4")), 0);
}

TEST(UnitSearch, MarksUnitsContainingTheTextLiterally)
{
    Program program({{1, 0, "001", "总部"}, {2, 1, "001001", "人事部"}, {3, 1, "ab_1", "100%达标"},
                     {4, 1, "AB31", "财务处"}});
    ado::Connection &db = program.addSet(QStringLiteral("A"), {{1, 0, "001", "总部"}, {2, 1, "001001", "人事部"},
                                                               {3, 1, "ab_1", "100%达标"}, {4, 1, "AB31", "财务处"}});
    auto marked = [&]() {
        QList<int> ids;
        ado::Recordset rs = db.query(QStringLiteral("select objid from a01 where searchflag = 1 order by objid"));
        for (rs.first(); !rs.eof(); rs.next())
            ids << rs.value(0).toInt();
        return ids;
    };
    const std::pair<const char *, QList<int>> cases[] = {
        {"部", {1, 2}}, {"0%", {3}}, {"b_", {3}}, {"Ab", {3, 4}}, {" 001 ", {1, 2}}, {"", {1, 2, 3, 4}}, {"'", {}}};
    for (const auto &[text, expected] : cases) {
        MarkFoundUnits(db, QString::fromUtf8(text));
        EXPECT_EQ(marked(), expected) << text;
    }
}

// The roster (its group is disabled in the window): the master units fill
// the roster workbook from its first cell.
TEST_F(MaintenanceFixture, RosterListsTheUnits)
{
    {
        TCell5 control;
        TCellSheet templ(&control);
        templ.SetColCount(0, 11);
        templ.SetRowCount(0, 3);
        templ.SetCellText(1, 1, 0, QStringLiteral("单位名册"), true, true);
        templ.SaveFile(program.dir + QStringLiteral("/单位名册.cel"), 0);
    }
    ini::IniFile(program.dir + QStringLiteral("/zorazud.ini"))
        .writeString(QStringLiteral("其他"), QStringLiteral("单位名册起始行号"), QStringLiteral("2"));
    showWindow();
    window.grab().save(testsupport::artefactDir() + QStringLiteral("/unit-maintenance.png"));
    QStringList names;
    bool seen = false;
    demotest::onNextModal(
        [&](QDialog *roster) {
            auto *list = qobject_cast<TFormUnitList *>(roster);
            ASSERT_NE(list, nullptr);
            for (int r = 1; r < list->sheet().GetRowCount(0); ++r)
                names << list->sheet().GetCellText(2, r, 0);
            roster->grab().save(testsupport::artefactDir() + QStringLiteral("/roster.png"));
        },
        &seen);
    window.PrintUnitRoster();
    ASSERT_TRUE(seen);
    // From the roster's first cell (row 2, column 1): code, name, ...
    EXPECT_EQ(names.mid(0, 4), (QStringList{QString(), QStringLiteral("总部"), QStringLiteral("人事部"),
                                            QStringLiteral("财务'处")}))
        << names.join(QLatin1Char(',')).toStdString();
}

namespace {

// The 新增填报单位 dialog filled with a unit under the selected one.
std::function<void(QDialog *)> newUnit(const QString &name, const QString &code)
{
    return [name, code](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->windowTitle(), QStringLiteral("新增填报单位"));
        EXPECT_TRUE(info->ComboBox2->isVisible());
        info->edtobjjc->setText(name);
        info->edtForder->setText(code);
        info->edtTianBaoRen->setText(QStringLiteral("王五"));
        info->edtPhone->setText(QStringLiteral("12345"));
        info->ComboBox1->setCurrentIndex(0);
        info->btnOK->click();
    };
}

} // namespace

// 新增填报单位: a unit under the selected one in the master list, checked
// against the dictionary and the units of the same level.
TEST_F(MaintenanceFixture, AddingAUnitToTheMasterList)
{
    showWindow();
    ASSERT_TRUE(window.SelectUnit(1));
    bool seen = false;
    demotest::onNextModal(newUnit(QStringLiteral("新部门"), QStringLiteral("001003")), &seen);
    window.AddReportingUnit();
    ASSERT_TRUE(seen);
    // Until it is saved the new unit is the window's own.
    ado::Connection &master = window.ADOConnection;
    EXPECT_EQ(master.queryValue(QStringLiteral("select parentid from a01 where objjc = '新部门'")).toInt(), 1);
    EXPECT_EQ(program.master().queryValue(QStringLiteral("select count(*) from a01 where objjc = '新部门'")).toInt(), 0);
    EXPECT_TRUE(window.Button1->isEnabled());

    // The same name under the same parent is refused.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("同一级单位中发现编码相同或名称相同的单位"));
    demotest::onNextModal(newUnit(QStringLiteral("新部门"), QStringLiteral("001004")), &seen);
    window.AddReportingUnit();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(master.queryValue(QStringLiteral("select count(*) from a01 where objjc = '新部门'")).toInt(), 1);
}

// The name list and the picker over the unit-code dictionary B01.
TEST_F(MaintenanceFixture, CodePickerListsTheDictionary)
{
    ado::Connection &a = program.sets[QStringLiteral("A")];
    a.execute(QStringLiteral("insert into B01 (OBJID, PARENTID, Forder, OBJJC, FuZeRen, dwxz) values "
                             "(2, 1, '001001', '人事部', '赵六', '机关'), (3, 1, '001002', '100%达标', '', ''), "
                             "(4, 1, '002001', '其他', '', '')"));
    TFormInfo info;
    info.setConnection(&a);
    info.ComboBox1->addItems({QStringLiteral("企业"), QStringLiteral("机关")});
    info.show();
    const std::pair<const char *, int> cases[] = {{"00", 4}, {"001", 3}, {"100%", 1}, {"10_", 0}, {"人事", 1}, {"x", -1}};
    for (const auto &[text, count] : cases) {
        info.edtobjjc->setText(QString::fromUtf8(text));
        info.Picker->NameKeyUp();
        if (count < 0) {
            EXPECT_TRUE(info.ReditCode->isHidden()) << text;
        } else {
            EXPECT_EQ(info.ReditCode->isHidden() ? 0 : info.ReditCode->count(), count) << text;
        }
    }
    info.edtobjjc->setText(QStringLiteral("人事"));
    info.Picker->NameKeyUp();
    ASSERT_EQ(info.ReditCode->count(), 1);
    EXPECT_EQ(info.ReditCode->item(0)->text(), QStringLiteral("001001 -- 人事部"));
    info.ReditCode->setCurrentRow(0);
    info.Picker->NameListDblClick();
    EXPECT_EQ(info.edtForder->text(), QStringLiteral("001001"));
    EXPECT_EQ(info.edtFuZeRen->text(), QStringLiteral("赵六"));
    EXPECT_EQ(info.ComboBox1->currentText(), QStringLiteral("机关"));
    EXPECT_TRUE(info.edtForder->isReadOnly());
    EXPECT_FALSE(info.CheckCode);

    // The picker opens below the edit, or above it low on the screen.
    EXPECT_EQ(UnitCodePicker::PickerPosition(QPoint(100, 300), 250), QPoint(95, 300));
    EXPECT_EQ(UnitCodePicker::PickerPosition(QPoint(100, 500), 250), QPoint(95, 225));
    info.Picker->ButtonClick();
    ASSERT_NE(info.Picker->pickerTree(), nullptr);
    EXPECT_TRUE(info.Picker->pickerWindow()->isVisible());
    EXPECT_EQ(info.Picker->pickerTree()->topLevelItemCount(), 1);   // the root; the others under it
    info.Picker->pickerTree()->setCurrentItem(info.Picker->pickerTree()->topLevelItem(0));
    info.Picker->PickCode();
    EXPECT_EQ(info.edtobjjc->text(), QStringLiteral("总部"));
    EXPECT_FALSE(info.Picker->pickerWindow()->isVisible());
}


// A unit deleted and a unit added in the same session: the new one gets an
// id that no unit of the master list, of this session or of any set has
// had, so it never inherits the deleted unit's figures.
TEST_F(MaintenanceFixture, ANewUnitNeverTakesTheIdOfADeletedOne)
{
    showWindow();
    ASSERT_TRUE(window.SelectUnit(3));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    ASSERT_TRUE(window.SelectUnit(1));
    bool seen = false;
    demotest::onNextModal(newUnit(QStringLiteral("新部门"), QStringLiteral("001003")), &seen);
    window.AddReportingUnit();
    ASSERT_TRUE(seen);
    const int id = window.ADOConnection.queryValue(QStringLiteral("select objid from a01 where objjc = '新部门'")).toInt();
    EXPECT_EQ(id, 10);   // above unit 9 that set C holds
    prompter.expectMessage(ui::Button::No, QStringLiteral("外来单位"));
    EXPECT_TRUE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());

    // A (chosen) gets the new unit with empty figures; B loses unit 3 and its data.
    ado::Connection &a = program.sets[QStringLiteral("A")];
    EXPECT_EQ(unitsOf(a), (QList<int>{1, 2, id}));
    EXPECT_EQ(count(a, QStringLiteral("select count(*) from T001 where statunit = ? and X001 is not null"), {id}), 0);
    EXPECT_EQ(count(a, QStringLiteral("select count(*) from T001 where statunit = ?"), {id}), 3);
    ado::Connection b = open("B");
    EXPECT_EQ(unitsOf(b), (QList<int>{1}));
    EXPECT_EQ(rowsOf(b, 3), 0);
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 2, id}));

    // Deleted and added again after the save: still a fresh id.
    ASSERT_TRUE(window.SelectUnit(id));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    ASSERT_TRUE(window.SelectUnit(1));
    demotest::onNextModal(newUnit(QStringLiteral("又一部门"), QStringLiteral("001004")), &seen);
    window.AddReportingUnit();
    ASSERT_TRUE(seen);
    EXPECT_EQ(window.ADOConnection.queryValue(QStringLiteral("select objid from a01 where objjc = '又一部门'")).toInt(),
              id + 1);
}

// Escape and the close button leave without saving, after asking when
// there are changes; the master list and every set stay as they were.
// 保存退出 saves.
TEST_F(MaintenanceFixture, OnlySaveAndExitSaves)
{
    showWindow();
    ASSERT_TRUE(window.SelectUnit(2));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 3));   // tick unit 3 for A
    ASSERT_TRUE(window.Button1->isEnabled());

    // Escape, then "No": the window stays with its changes.
    prompter.expectMessage(ui::Button::No, QStringLiteral("单位信息的修改还没有保存，是否放弃修改并退出？"));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(itemOf(window.DBTreeViewUnit, 2), nullptr);
    // The close button, then "Yes": everything undone.
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否放弃修改并退出"));
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_FALSE(window.Changed);
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 2, 3}));
    EXPECT_EQ(unitsOf(program.sets[QStringLiteral("A")]), (QList<int>{1, 2}));
    EXPECT_EQ(rowsOf(program.sets[QStringLiteral("A")], 2), 12);
    ado::Connection b = open("B");
    EXPECT_EQ(unitsOf(b), (QList<int>{1, 3}));
    b.close();

    // Without changes Escape leaves at once.
    showWindow();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());

    // 保存退出 saves and leaves.
    showWindow();
    ASSERT_TRUE(window.SelectUnit(2));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    prompter.expectMessage(ui::Button::No, QStringLiteral("外来单位"));
    window.Button2->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.Changed);
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 3}));
    EXPECT_EQ(unitsOf(program.sets[QStringLiteral("A")]), (QList<int>{1}));
    EXPECT_EQ(rowsOf(program.sets[QStringLiteral("A")], 2), 0);
}

// A set that another program holds: the save stops before anything is
// written, naming the set; the master list stays uncommitted with the
// window's changes, and no new unit gets an id while the set cannot be read
// (the deleted unit 3, the highest id anywhere, would come back with B's
// figures).  Once the set is free the same save goes through.
TEST_F(MaintenanceFixture, ALockedSetStopsTheSaveAndTheChoiceOfANewUnitId)
{
    {
        ado::Connection c = open("C");
        DeleteUnitData(c, 9, 2, false);
    }
    showWindow();
    ASSERT_TRUE(window.SelectUnit(3));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    ASSERT_TRUE(window.SelectUnit(1));

    HeldDatabase lock(dataFile("B"), HeldDatabase::Hold::Exclusive);
    ASSERT_TRUE(lock.locked());
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("报表“B”无法打开"));
    EXPECT_FALSE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(window.Button1->isEnabled());
    EXPECT_TRUE(window.RemovedUnits.contains(3));
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 2, 3}));

    prompter.expectMessage(ui::Button::Ok, QStringLiteral("报表“B”的单位无法读取，不能新增单位"));
    window.AddReportingUnit();   // refused before the dialog opens
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(unitsOf(window.ADOConnection), (QList<int>{1, 2}));

    lock.release();
    bool seen = false;
    demotest::onNextModal(newUnit(QStringLiteral("新部门"), QStringLiteral("001003")), &seen);
    window.AddReportingUnit();
    ASSERT_TRUE(seen);
    EXPECT_EQ(unitsOf(window.ADOConnection), (QList<int>{1, 2, 4}));
    ASSERT_TRUE(window.SelectUnit(1));
    EXPECT_TRUE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 2, 4}));
    ado::Connection b = open("B");
    EXPECT_EQ(unitsOf(b), (QList<int>{1}));
    EXPECT_EQ(rowsOf(b, 3), 0);
    EXPECT_EQ(unitsOf(program.sets[QStringLiteral("A")]), (QList<int>{1, 2, 4}));
    EXPECT_EQ(count(program.sets[QStringLiteral("A")],
                    QStringLiteral("select count(*) from T001 where statunit = 4 and X001 is not null")), 0);
}

// A set that cannot be written: nothing of any set (the chosen set comes
// before it) or of the master list is saved; once writable the same save
// goes through.
TEST_F(MaintenanceFixture, AReadOnlySetStopsTheSaveOfEverySet)
{
    showWindow();
    ASSERT_TRUE(window.SelectUnit(3));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    window.DeleteSelectedUnit();
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("不选择单位"));
    window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 2));   // A is to lose unit 2
    ASSERT_TRUE(window.SelectUnit(1));
    UnmaskDataFile(dataFile("B"));
    ReadOnlyFile readOnly(dataFile("B"));
    if (!readOnly.done())
        GTEST_SKIP() << "the file system cannot make a file read-only for root";
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("报表“B”无法写入。\r\n错误代码：数据库文件是只读的"));
    EXPECT_FALSE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(window.Button1->isEnabled());
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 2, 3}));
    EXPECT_EQ(unitsOf(program.sets[QStringLiteral("A")]), (QList<int>{1, 2}));
    EXPECT_EQ(rowsOf(program.sets[QStringLiteral("A")], 2), 12);

    readOnly.release();
    prompter.expectMessage(ui::Button::No, QStringLiteral("外来单位"));
    EXPECT_TRUE(window.BtnSaveClick());
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(unitsOf(program.master()), (QList<int>{1, 2}));
    EXPECT_EQ(unitsOf(program.sets[QStringLiteral("A")]), (QList<int>{1}));
    ado::Connection b = open("B");
    EXPECT_EQ(unitsOf(b), (QList<int>{1}));
    EXPECT_EQ(rowsOf(b, 3), 0);
}
