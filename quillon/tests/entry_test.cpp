// What a clerk types and pastes into the main window's sheets, and what the
// window shows after its commands: figures as people write them are saved,
// texts are refused where figures are saved, the gathered figures are on
// screen under the closing message, the status bar names the current cell.

#include "quillon/tests/demo_fixture.h"
#include "quillon/tests/readonlyfile.h"

#include "quillon/formunitsystem.h"
#include "ini/inifile.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"
#include "workbook/unitsheets.h"

#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace workbook;

namespace {

constexpr int kHospital = 4;   // 001001002 临江市第一人民医院, a unit without children

class EntryTest : public demotest::DemoWindowTest
{
protected:
    TCellSheet &sheet() { return window->sheet(); }
    cell::GridView *grid() { return window->Cell->FrameCell->Grid; }

    // Key presses that give the characters of text, as a keyboard or an
    // input method gives them (a character off the keyboard has no key).
    static void keys(QWidget *widget, const QString &text)
    {
        for (QChar ch : text) {
            if (ch.unicode() < 128) {
                QTest::keyClicks(widget, QString(ch));
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(widget, &press);
            QApplication::sendEvent(widget, &release);
        }
    }
    // Types text into cell (col, row) of the current sheet through the
    // grid's editor, as keystrokes, leaving it in the editor.
    void typeUnentered(int col, int row, const QString &text)
    {
        sheet().MoveToCell(col, row);
        grid()->setFocus();
        keys(grid(), text.left(1));
        ASSERT_TRUE(grid()->isEditing()) << "the cell takes no input";
        keys(grid()->editor(), text.mid(1));
    }
    // The same, then Enter.
    void type(int col, int row, const QString &text)
    {
        typeUnentered(col, row, text);
        QTest::keyClick(grid()->editor(), Qt::Key_Return);
    }
    // The window's 保存.
    void save()
    {
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据保存成功。"));
        action("NSave")->trigger();
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    // The stored figure of data cell (col, row) of sheet 1 of a unit.
    QVariant stored(int col, int row, int objid = kHospital)
    {
        const DataArea a = GetSheetDataArea(sheet(), 1);
        return window->ADOConnection.queryValue(
            QStringLiteral("select %1 from T001 where statunit=? and stattime='2024' and rowno=?")
                .arg(ValueColumnName(col - a.colOffset)),
            {objid, row - a.rowOffset});
    }
    // The rows a unit has in the set's data tables and its notes.
    int rowsOf(int objid)
    {
        int rows = 0;
        for (const QString &table : window->ADOConnection.tables())
            if (table.compare(QStringLiteral("NOTETB"), Qt::CaseInsensitive) == 0
                || QRegularExpression(QStringLiteral("^T\\d{3}$")).match(table).hasMatch())
                rows += window->ADOConnection
                            .queryValue(QStringLiteral("select count(*) from %1 where statunit = ?").arg(table), {objid})
                            .toInt();
        return rows;
    }
    // The heading's 填报单位 cell of sheet 1.
    QString headingUnit()
    {
        const DataArea a = GetSheetDataArea(sheet(), 1);
        for (int r = 1; r <= a.rowOffset; ++r)
            for (int c = 1; c <= a.colOffset + a.colCount; ++c)
                if (sheet().GetCellText(c, r, 1).startsWith(QStringLiteral("填报单位：")))
                    return sheet().GetCellText(c, r, 1);
        return QString();
    }
    bool inDataArea(int col, int row)
    {
        const DataArea a = GetSheetDataArea(sheet(), 1);
        return col > a.colOffset && col <= a.colOffset + a.colCount && row > a.rowOffset
               && row <= a.rowOffset + a.rowCount;
    }
};

} // namespace

// Figures typed as people type them (thousands separators, full-width
// digits from a Chinese input method) are numbers in the grid and reach the
// database through 保存.
TEST_F(EntryTest, FiguresTypedAsPeopleWriteThemAreSaved)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    struct Case
    {
        int col, row;
        QString typed;
        double figure;
    };
    const Case cases[] = {
        {3, 8, QStringLiteral("12,000"), 12000},
        {4, 8, QStringLiteral("１２"), 12},
        {5, 8, QStringLiteral("1,234.5"), 1234.5},
        {6, 8, QStringLiteral(" ７,０００ "), 7000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ASSERT_TRUE(inDataArea(c.col, c.row));
        type(c.col, c.row, c.typed);
        EXPECT_FALSE(grid()->isEditing());
        EXPECT_EQ(sheet().GetCellType(1, c.col, c.row), 2) << "a number, not a text";
        EXPECT_EQ(sheet().GetCellDouble(c.col, c.row, 1), c.figure);
    }
    save();
    window->ActDoRefresh();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(stored(c.col, c.row).toDouble(), c.figure);
        EXPECT_EQ(sheet().GetCellDouble(c.col, c.row, 1), c.figure) << "reloaded";
    }
}

// A text that is no number, typed or pasted into a data cell, is refused
// with a message naming the cell and the text; the cell keeps its figure,
// and 保存 keeps the stored one.  An empty input still clears the cell; the
// heading's text cell takes text as before.
TEST_F(EntryTest, TextInADataCellIsRefusedAndTheFigureKept)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    const int col = 3, row = 8;
    ASSERT_TRUE(inDataArea(col, row));
    type(col, row, QStringLiteral("345"));
    save();

    const auto expectRefusal = [this](const QString &text) {
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("表“表一”的单元格C8只能填写数字，“%1”不是数字。").arg(text));
    };
    // Typed: the refused text stays in the editor to be corrected.
    expectRefusal(QStringLiteral("abc"));
    type(col, row, QStringLiteral("abc"));
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(grid()->isEditing());
    QTest::keyClick(grid()->editor(), Qt::Key_Escape);
    EXPECT_EQ(sheet().GetCellDouble(col, row, 1), 345);
    // Still in the editor when 保存 is pressed: refused, and nothing saved.
    sheet().MoveToCell(col, row);
    grid()->setFocus();
    keys(grid(), QStringLiteral("x"));
    ASSERT_TRUE(grid()->isEditing());
    expectRefusal(QStringLiteral("x"));
    action("NSave")->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(grid()->isEditing());
    QTest::keyClick(grid()->editor(), Qt::Key_Escape);
    EXPECT_EQ(sheet().GetCellDouble(col, row, 1), 345);

    // Pasted from another program, with the window's 粘贴.
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    sheet().MoveToCell(col, row);
    expectRefusal(QStringLiteral("abc"));
    action("pasteAction")->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(sheet().GetCellType(1, col, row), 2);
    EXPECT_EQ(sheet().GetCellDouble(col, row, 1), 345);
    // A block with a text in it is refused whole.
    QApplication::clipboard()->setText(QStringLiteral("7\t8\nx\t9"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("单元格C9只能填写数字，“x”不是数字"));
    action("pasteAction")->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(sheet().GetCellDouble(col, row, 1), 345);
    // Figures pasted as people write them are taken.
    QApplication::clipboard()->setText(QStringLiteral("12,000.00"));
    action("pasteAction")->trigger();
    EXPECT_EQ(sheet().GetCellDouble(col, row, 1), 12000);
    QApplication::clipboard()->clear();

    // The heading's text cell (a "--FIELD=" note) takes text.
    int noteCol = 0, noteRow = 0;
    const DataArea a = GetSheetDataArea(sheet(), 1);
    for (int r = 1; r <= a.rowOffset; ++r)
        for (int c = 1; c < sheet().GetColCount(1); ++c)
            if (IsTextCellNote(sheet().GetCellNote(1, c, r)))
                noteCol = c, noteRow = r;
    ASSERT_GT(noteCol, 0);
    type(noteCol, noteRow, QStringLiteral("另有说明"));
    EXPECT_EQ(sheet().GetCellText(noteCol, noteRow, 1), QStringLiteral("另有说明"));
    save();
    EXPECT_EQ(stored(col, row).toDouble(), 12000);
    EXPECT_EQ(window->ADOConnection
                  .queryValue(QStringLiteral("select ValueStr from NOTETB where Sheet=1 and Col=? and Row=? "
                                             "and statUnit=? and StatTime='2024'"),
                              {noteCol, noteRow, kHospital})
                  .toString(),
              QStringLiteral("另有说明"));

    // An empty input clears the cell (Delete, then Enter on the editor).
    sheet().MoveToCell(col, row);
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_F2);
    ASSERT_TRUE(grid()->isEditing());
    grid()->editor()->clear();
    QTest::keyClick(grid()->editor(), Qt::Key_Return);
    EXPECT_EQ(sheet().GetCellType(1, col, row), 0);
    save();
    EXPECT_EQ(stored(col, row).toDouble(), 0);

    // Blanks typed over a figure clear the cell as an empty input does.
    type(col, row, QStringLiteral("345"));
    type(col, row, QStringLiteral(" "));
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_FALSE(grid()->isEditing());
    EXPECT_EQ(sheet().GetCellType(1, col, row), 0);
}

// A text refused in a data cell keeps the window on its unit: clicking
// another unit in the tree or 退出 shows the refusal once, asks nothing, and
// leaves the unit shown current in the tree with the text in the editor.
// Corrected to a figure, the click saves it to the unit shown.
TEST_F(EntryTest, RefusedEntryKeepsTheUnitOnAClickInTheTreeAndOn退出)
{
    start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    const int col = 3, row = 8;
    ASSERT_TRUE(inDataArea(col, row));
    QTreeWidget *tree = window->DBTreeViewUnit;
    QTreeWidgetItem *shown = tree->currentItem();
    ASSERT_EQ(shown->data(0, Qt::UserRole).toInt(), kHospital);
    QTreeWidgetItem *other = tree->topLevelItem(0);
    ASSERT_NE(other, shown);
    const int otherObjid = other->data(0, Qt::UserRole).toInt();
    const auto clickIn = [tree](QTreeWidgetItem *item) {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        QTest::qWait(50);   // what the click left queued runs
    };
    const auto expectRefusal = [this]() {
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("表“表一”的单元格C8只能填写数字，“abc”不是数字。"));
    };

    sheet().MoveToCell(col, row);
    grid()->setFocus();
    keys(grid(), QStringLiteral("a"));
    ASSERT_TRUE(grid()->isEditing());
    keys(grid()->editor(), QStringLiteral("bc"));
    expectRefusal();
    clickIn(other);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->CurrentObjid(), kHospital);
    EXPECT_EQ(tree->currentItem(), shown);
    EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem *>{shown});
    ASSERT_TRUE(grid()->isEditing());
    EXPECT_EQ(grid()->editor()->text(), QStringLiteral("abc"));

    // 退出: refused once, and the window stays open with the text.
    expectRefusal();
    action("N23")->trigger();
    QTest::qWait(50);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(grid()->isEditing());
    EXPECT_EQ(grid()->editor()->text(), QStringLiteral("abc"));

    // Corrected: the click asks to save, saves to the unit shown, changes.
    grid()->editor()->clear();
    keys(grid()->editor(), QStringLiteral("77"));
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否保存被修改过的数据？"));
    clickIn(other);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(stored(col, row).toDouble(), 77);
    EXPECT_EQ(window->CurrentObjid(), otherObjid);
    EXPECT_EQ(tree->currentItem(), other);
}

// The status line of the unit (统计时间, 汇总单位) stays once a menu has been
// opened and its items passed over.
TEST_F(EntryTest, StatusLineStaysAfterAMenu)
{
    start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(window->SelectUnit(kHospital));
    const QString status = window->statusText();
    ASSERT_TRUE(status.startsWith(QStringLiteral("[统计时间："))) << status.toStdString();
    QMenuBar *bar = window->menuBar();
    QMenu *menu = window->dataMenu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([menu]() { return menu->isVisible(); }));
    for (QAction *a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        QTest::mouseMove(menu, menu->actionGeometry(a).center());
        QTest::qWait(20);
    }
    menu->close();
    QTest::keyClick(bar, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(window->statusText(), status);
}

namespace {

// A scripted prompter that tells a watcher of every message as it comes.
struct WatchingPrompter : ui::ScriptedPrompter
{
    std::function<void(const QString &text)> onMessage;
    ui::Button message(const QString &text, const QString &caption, ui::Icon icon, ui::Buttons buttons,
                       ui::Button defaultButton) override
    {
        if (onMessage)
            onMessage(text);
        return ScriptedPrompter::message(text, caption, icon, buttons, defaultButton);
    }
};

// Runs a callback at every paint of a widget.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *widget, std::function<void()> painted) : m_painted(std::move(painted))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted();
        return false;
    }

private:
    std::function<void()> m_painted;
};

} // namespace

// 汇总所有单位 ends with its message over the figures it gathered: the grid
// has been drawn with the root's stored sums before the message comes.
TEST_F(EntryTest, GatheringAllUnitsShowsItsMessageOverTheGatheredFigures)
{
    start();
    ASSERT_TRUE(window->SelectUnit(1));
    sheet().SetCurSheet(1);
    const DataArea a = GetSheetDataArea(sheet(), 1);
    const int col = a.colOffset + 1, row = a.rowOffset + 2;   // 公务员 of 年末实有人数
    // A unit below the root has 100 more since the root was last gathered.
    window->ADOConnection.execute(QStringLiteral("update T001 set X001 = X001 + 100 where statunit = ? "
                                                 "and stattime = '2024' and rowno = 2"),
                                  {kHospital});
    QString painted;
    PaintWatch watch(grid()->viewport(), [&]() { painted = sheet().GetCellText(col, row, 1); });
    grid()->viewport()->repaint();
    QApplication::processEvents();
    const QString before = painted;

    WatchingPrompter answers;
    testsupport::failOnUnexpectedCalls(answers);
    QString paintedAtMessage;
    double storedAtMessage = -1;
    answers.onMessage = [&](const QString &text) {
        if (text != QStringLiteral("汇总数据完毕!"))
            return;
        paintedAtMessage = painted;
        storedAtMessage = stored(col, row, 1).toDouble();
    };
    answers.expectMessage(ui::Button::Ok, QStringLiteral("汇总数据完毕!"));
    ui::Prompter::setInstance(&answers);
    action("ToolbarButton9710")->trigger();
    ui::Prompter::setInstance(&prompter);
    EXPECT_TRUE(answers.verifyAllUsed());

    ASSERT_EQ(QString::number(storedAtMessage - 100), before) << "the root's sum grows by gathering";
    EXPECT_EQ(paintedAtMessage, QString::number(storedAtMessage));
    EXPECT_EQ(sheet().GetCellDouble(col, row, 1), storedAtMessage);
}

// After a unit is loaded the status bar names the current cell, and keeps
// naming it as the cursor moves.
TEST_F(EntryTest, StatusBarNamesTheCurrentCellAfterALoad)
{
    start();
    TFrameCell5 *frame = window->Cell->FrameCell;
    const auto named = [&]() {
        const int col = sheet().GetCurCol(), row = sheet().GetCurRow();
        return cell::Workbook::cellReference(col, row) + QStringLiteral("(第%1列,第%2行)=").arg(col).arg(row);
    };
    for (int objid : {kHospital, 1, 3, kHospital}) {
        SCOPED_TRACE(objid);
        ASSERT_TRUE(window->SelectUnit(objid));
        QApplication::processEvents();
        int c1, r1, c2, r2;
        sheet().GetSelectRange(c1, r1, c2, r2);
        EXPECT_TRUE(QRect(QPoint(c1, r1), QPoint(c2, r2)).contains(sheet().GetCurCol(), sheet().GetCurRow()))
            << "the cursor drawn is where typing goes";
        EXPECT_TRUE(frame->StatusText(0).startsWith(named())) << frame->StatusText(0).toStdString();
    }
}

// A figure still in the cell editor when 维护单位信息 deletes its unit: it is
// entered before the window opens and goes with the unit, so no table keeps
// a row of the unit; the main window then shows the unit's parent (tree,
// heading, status line) and asks nothing about saving, also when it closes.
TEST_F(EntryTest, AFigureInTheEditorOfAUnitDeletedInMaintenanceIsNeverStored)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    ASSERT_GT(rowsOf(kHospital), 0);
    typeUnentered(3, 8, QStringLiteral("777"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    bool enteredFirst = false;
    const demotest::ModalsSeen seen = demotest::runCommand(
        [this]() { action("N36")->trigger(); },
        [&](QWidget *modal) {
            auto *maintenance = qobject_cast<TFormUnitSystem *>(modal);
            ASSERT_NE(maintenance, nullptr) << modal->metaObject()->className();
            enteredFirst = !grid()->isEditing() && sheet().GetCellDouble(3, 8, 1) == 777;
            ASSERT_TRUE(maintenance->SelectUnit(kHospital));
            maintenance->DeleteSelectedUnit();
            maintenance->Button2->click();   // 保存退出
        },
        60000, demotest::inOwnEventLoop);
    EXPECT_EQ(seen.count, 1) << "no other window (津补贴) opens";
    EXPECT_TRUE(enteredFirst) << "the editor is settled before the window opens";
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(rowsOf(kHospital), 0);
    EXPECT_FALSE(sheet().IsModified());

    const int parent = 2;   // 临江市人力资源和社会保障局
    const QString parentName = window->ADOConnection
                                   .queryValue(QStringLiteral("select rtrim(objjc) from a01 where objid = ?"), {parent})
                                   .toString();
    EXPECT_EQ(window->CurrentObjid(), parent);
    ASSERT_NE(window->DBTreeViewUnit->currentItem(), nullptr);
    EXPECT_EQ(window->DBTreeViewUnit->currentItem()->data(0, Qt::UserRole).toInt(), parent);
    EXPECT_EQ(headingUnit(), QStringLiteral("填报单位：") + parentName);
    EXPECT_TRUE(window->statusText().contains(parentName)) << window->statusText().toStdString();

    // Nothing left to save: the window closes without a question.
    EXPECT_TRUE(window->close());
}

// Edits of a unit that maintenance keeps, asked about after the dialog and
// wanted saved, stay on screen when the save is refused (here by the
// allowance check), while the tree shows the units as they are now.
TEST_F(EntryTest, EditsWhoseSaveIsRefusedAfterMaintenanceStayOnScreen)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    type(3, 8, QStringLiteral("777"));
    // A cell position that is not a number: the allowance check refuses.
    ini::IniFile(window->ConfigFile()).writeString(QStringLiteral("system"), QStringLiteral("津补贴表一"),
                                                   QStringLiteral("x,y"));
    const int otherLeaf = 5;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否保存被修改过的数据？"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("津补贴以及其它的配置不正确。"));
    demotest::runCommand(
        [this]() { action("N36")->trigger(); },
        [&](QWidget *modal) {
            auto *maintenance = qobject_cast<TFormUnitSystem *>(modal);
            ASSERT_NE(maintenance, nullptr) << modal->metaObject()->className();
            ASSERT_TRUE(maintenance->SelectUnit(otherLeaf));
            maintenance->DeleteSelectedUnit();
            maintenance->Button2->click();   // 保存退出
        },
        60000, demotest::inOwnEventLoop);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->CurrentObjid(), kHospital);
    EXPECT_EQ(sheet().GetCellDouble(3, 8, 1), 777);
    EXPECT_TRUE(sheet().IsModified());
    EXPECT_FALSE(window->SelectUnit(otherLeaf)) << "the deleted unit is gone from the tree";
    sheet().SetModified(false);
}

// Unit maintenance whose save cannot write the window's own set: the
// dialog tells it when saving and again when left with 放弃修改 (the save
// is to be finished later); the main window's re-read of its units after
// the dialog then fails the same way and adds nothing, and the window keeps
// the unit shown, which the set still has.
TEST_F(EntryTest, AUnitSaveThatCannotWriteTheSetIsNotToldAgainByTheWindow)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    std::unique_ptr<testsupport::ReadOnlyFile> readOnly;
    const demotest::ModalsSeen seen = demotest::runCommand(
        [this]() { action("N36")->trigger(); },
        [&](QWidget *modal) {
            auto *maintenance = qobject_cast<TFormUnitSystem *>(modal);
            ASSERT_NE(maintenance, nullptr) << modal->metaObject()->className();
            ASSERT_TRUE(maintenance->SelectUnit(kHospital));
            prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
            maintenance->DeleteSelectedUnit();
            readOnly = std::make_unique<testsupport::ReadOnlyFile>(setFile(QStringLiteral("data.mdf")));
            if (!readOnly->done())
                return;
            prompter.expectMessage(ui::Button::Ok, QStringLiteral("报表“%1”无法写入").arg(demotest::kSet));
            maintenance->Button2->click();   // 保存退出
            ASSERT_TRUE(maintenance->isVisible());
            prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否放弃修改并退出？"));
            prompter.expectMessage(ui::Button::Ok, QStringLiteral("还没有全部写入"));
            maintenance->close();
        },
        60000, demotest::inOwnEventLoop);
    if (readOnly && !readOnly->done())
        GTEST_SKIP() << "the file system cannot make a file read-only for root";
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(prompter.verifyAllUsed());
    for (const QString &message : prompter.messages())
        EXPECT_FALSE(message.contains(QStringLiteral("disk I/O error"))) << message.toStdString();
    EXPECT_EQ(window->CurrentObjid(), kHospital);
    ASSERT_NE(window->DBTreeViewUnit->currentItem(), nullptr);
    EXPECT_EQ(window->DBTreeViewUnit->currentItem()->data(0, Qt::UserRole).toInt(), kHospital);
}

// A unit that left the set while the window still shows it (another
// program's unit maintenance): 保存 says its figures are not saved, writes
// nothing, opens no allowance window and leaves nothing to ask about; the
// save asked for by a click on another unit says the same and moves on.
TEST_F(EntryTest, SavingAUnitNoLongerInTheSetWritesNothing)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    type(3, 8, QStringLiteral("777"));
    ado::Connection &db = window->ADOConnection;
    db.execute(QStringLiteral("delete from a01 where objid = ?"), {kHospital});
    for (const QString &table : db.tables())
        if (table.compare(QStringLiteral("NOTETB"), Qt::CaseInsensitive) == 0 || table.startsWith(u'T'))
            db.execute(QStringLiteral("delete from %1 where statunit = ?").arg(table), {kHospital});
    ASSERT_EQ(rowsOf(kHospital), 0);

    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已经不在本报表的单位中，它的数据没有保存。"));
    const demotest::ModalsSeen seen = demotest::runCommand([this]() { action("NSave")->trigger(); });
    EXPECT_EQ(seen.count, 0) << seen.firstClass.toStdString();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(rowsOf(kHospital), 0);
    EXPECT_FALSE(sheet().IsModified());

    type(3, 8, QStringLiteral("778"));
    QTreeWidget *tree = window->DBTreeViewUnit;
    QTreeWidgetItem *other = tree->topLevelItem(0);
    prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否保存被修改过的数据？"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已经不在本报表的单位中，它的数据没有保存。"));
    tree->scrollToItem(other);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(other).center());
    QTest::qWait(50);   // what the click left queued runs
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->CurrentObjid(), other->data(0, Qt::UserRole).toInt());
    EXPECT_EQ(rowsOf(kHospital), 0);
    EXPECT_TRUE(window->close());
}

// With a text refused in a figure cell's editor, every command that reads
// the sheet or leaves it shows the refusal once and does nothing else: no
// question, no window, no result; the sheet, the unit and the report set
// stay, with the text in the editor.
TEST_F(EntryTest, ARefusedEntryStopsEveryCommandThatReadsTheSheetWithOneRefusal)
{
    const QString other = QStringLiteral("第二套");
    ASSERT_TRUE(demotest::copyTree(dir.path() + QStringLiteral("/报表/") + demotest::kSet,
                                   dir.path() + QStringLiteral("/报表/") + other));
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    // A change not yet saved: a switch of report sets would ask about it.
    type(4, 8, QStringLiteral("5"));
    ASSERT_TRUE(sheet().IsModified());
    const double total = sheet().GetCellDouble(3, 7, 1);

    QAction *otherSet = nullptr;
    for (QAction *a : window->NStatDir->actions())
        if (a->text() == other)
            otherSet = a;
    ASSERT_NE(otherSet, nullptr);
    QTabBar *tabs = grid()->tabBar();
    struct Case
    {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"统计报表: another set", [otherSet]() { otherSet->trigger(); }},
        {"a click on another sheet's tab",
         [tabs]() { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center()); }},
        {"the sheet list (≡)",
         [this]() {
             // A menu that opened (to choose another sheet) is closed and counts
             // as a fault.
             bool menu = false;
             QTimer closer;
             QObject::connect(&closer, &QTimer::timeout, [&menu]() {
                 if (QWidget *popup = QApplication::activePopupWidget()) {
                     menu = true;
                     popup->close();
                 }
             });
             closer.start(20);
             grid()->sheetListButton()->click();
             EXPECT_FALSE(menu);
         }},
        {"计算公式", [this]() { action("ActCalFun")->trigger(); }},
        {"计算所有公式", [this]() { action("ToolbarButton9717")->trigger(); }},
        {"校核当前表", [this]() { action("ActCheckCurPage")->trigger(); }},
        {"校核所有表", [this]() { action("Button1")->trigger(); }},
        {"表间校核", [this]() { action("Button2")->trigger(); }},
        {"汇总", [this]() { action("ActDoSum")->trigger(); }},
        {"上报数据", [this]() { action("ActExport")->trigger(); }},
        {"维护单位信息", [this]() { action("N36")->trigger(); }},
        {"打印预览", [this]() { action("N10")->trigger(); }},
        {"导出Excel", [this]() { action("ToolbarButton9711")->trigger(); }},
        {"删除数据/当前表", [this]() { action("N57")->trigger(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        typeUnentered(3, 8, QStringLiteral("abc"));
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("表“表一”的单元格C8只能填写数字，“abc”不是数字。"));
        const demotest::ModalsSeen seen = demotest::runCommand(c.run, {}, 60000);
        QTest::qWait(20);   // what the command left queued runs
        EXPECT_EQ(seen.count, 0) << seen.firstClass.toStdString();
        EXPECT_TRUE(prompter.verifyAllUsed());
        EXPECT_EQ(window->windowTitle(), demotest::kSet);
        EXPECT_EQ(window->CurrentObjid(), kHospital);
        EXPECT_EQ(sheet().GetCurSheet(), 1);
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(sheet().GetCellDouble(3, 7, 1), total) << "nothing calculated";
        ASSERT_TRUE(grid()->isEditing());
        EXPECT_EQ(grid()->editor()->text(), QStringLiteral("abc"));
        QTest::keyClick(grid()->editor(), Qt::Key_Escape);
    }
}

// An accepted figure still in the editor is entered before the command:
// 计算公式 includes it in its totals, a click on another sheet's tab enters
// it and shows that sheet.
TEST_F(EntryTest, AFigureInTheEditorIsEnteredBeforeTheCommand)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    sheet().SetCurSheet(1);
    // The calculation sets the sheet's formulas: C7 = C8 + ... + C12.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("计算完毕!"));
    action("ActCalFun")->trigger();
    ASSERT_TRUE(sheet().HasFormula(3, 7, 1));
    const double total = sheet().GetCellDouble(3, 7, 1) - sheet().GetCellDouble(3, 8, 1);

    typeUnentered(3, 8, QStringLiteral("777"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("计算完毕!"));
    action("ActCalFun")->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_FALSE(grid()->isEditing());
    EXPECT_EQ(sheet().GetCellDouble(3, 8, 1), 777);
    EXPECT_EQ(sheet().GetCellDouble(3, 7, 1), total + 777);

    typeUnentered(3, 8, QStringLiteral("778"));
    QTabBar *tabs = grid()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    EXPECT_FALSE(grid()->isEditing());
    EXPECT_EQ(sheet().GetCurSheet(), 2);
    EXPECT_EQ(sheet().GetCellDouble(3, 8, 1), 778);
    EXPECT_TRUE(sheet().IsModified());
}
