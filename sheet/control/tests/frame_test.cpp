// Tests of the editing frame's commands: formats, rows and columns, sheet size
// and row moves.

#include "sheet/control/cell5control.h"
#include "sheet/control/dialogs.h"
#include "sheet/control/cellformatdialog.h"
#include "sheet/control/cellcontrolwidget.h"
#include <QSpinBox>
#include "sheet/control/framecell5.h"

#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "ui/scriptedprompter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QWidgetAction>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QDir>
#include "testsupport.h"
#include <QStatusBar>
#include <QToolBar>
#include "sheet/celluibackend.h"

namespace {

struct FrameFixture : ::testing::Test {
    TCell5Control control;
    TFrameCell5 *frame = control.FrameCell;
    TCellSheet *S = control.Sheet;
    cell::Workbook &book() { return *frame->Cell5->workbook(); }
    void SetUp() override
    {
        control.resize(900, 600);
        control.show();
        control.SetStatusBarVisible(true);
        QApplication::processEvents();
    }
    void select(int c1, int r1, int c2, int r2)
    {
        S->MoveToCell(c1, r1);
        S->SelectRange(c1, r1, c2, r2);
    }
    // Clicks a toolbar button (checkable ones toggle).
    void click(int tag) { frame->Action(tag)->trigger(); }
    QStringList captions(int section)
    {
        QStringList out;
        for (const auto &item : frame->Grid->collectMenu(section, 1, 1))
            out << (item.caption.isEmpty() ? QStringLiteral("-") : item.caption);
        return out;
    }
};

} // namespace

TEST_F(FrameFixture, FormatCommandsByTag)
{
    select(2, 2, 3, 3);
    click(1012); // bold down
    EXPECT_TRUE(book().format(3, 3).fontStyle & cell::StyleBold);
    click(1012); // up
    EXPECT_FALSE(book().format(3, 3).fontStyle & cell::StyleBold);

    // "居上" on a right-and-bottom cell leaves it right-and-top.
    book().modifyFormat(0, cell::cellRect(2, 2, 2, 2), [](cell::CellFormat &f) { f.align = cell::AlignRight | cell::AlignBottom; });
    select(2, 2, 2, 2);
    frame->Action(1033)->setChecked(false);
    click(1033);
    EXPECT_EQ(book().format(2, 2).align, cell::AlignRight | cell::AlignTop);

    // A second click on a down "单行" leaves it down.
    click(1051);
    click(1051);
    EXPECT_TRUE(frame->Action(1051)->isChecked());
    EXPECT_EQ(book().format(2, 2).textLayout, 1);

    // Decimals: "-" sets only the format type; -1 means 31 shown "缺省".
    frame->DecimalsBox()->setEditText("-");
    frame->DoOperator(frame->DecimalsBox());
    EXPECT_EQ(book().format(2, 2).formatType, cell::FormatFixed);
    EXPECT_EQ(book().format(2, 2).decimals, cell::DefaultDecimals);
    frame->DecimalsBox()->setEditText("2");
    frame->DoOperator(frame->DecimalsBox());
    EXPECT_EQ(book().format(2, 2).decimals, 2);
    frame->DecimalsBox()->setEditText("-1");
    frame->DoOperator(frame->DecimalsBox());
    EXPECT_EQ(book().format(2, 2).decimals, 31);
    EXPECT_EQ(frame->DecimalsBox()->currentText(), QStringLiteral("缺省"));

    // Colours through the (replaced) colour dialog; read-only toggle.
    frame->ChooseColor = [](const QColor &) { return QColor(255, 0, 0); };
    click(1021);
    EXPECT_EQ(book().color(book().format(2, 2).backColor), qRgb(255, 0, 0));
    click(5008);
    EXPECT_EQ(S->GetCellProtection(0, 2, 2), 5);
}

TEST_F(FrameFixture, RowAndColumnCommands)
{
    // "删除列" with three columns selected deletes three columns.
    const int cols = S->GetColCount(0);
    select(2, 1, 4, 1);
    click(2004);
    EXPECT_EQ(S->GetColCount(0), cols - 3);

    // "设置表格大小" at (5, 8).
    S->MoveToCell(5, 8);
    click(2006);
    EXPECT_EQ(S->GetColCount(0), 5);
    EXPECT_EQ(S->GetRowCount(0), 8);

    // Freeze at (3, 4) and back.
    S->MoveToCell(3, 4);
    click(2020);
    int first, last;
    S->GetFrozenRows(first, last);
    EXPECT_EQ(last, 3);
    click(2020);
    S->GetFrozenRows(first, last);
    EXPECT_EQ(last, -1);

    // Merging and sums.
    S->SetCellText(2, 2, 0, "x", false, false);
    select(1, 1, 3, 3);
    click(4000);
    EXPECT_TRUE(S->IsMergedCell(2, 2));
    EXPECT_EQ(S->GetCellText(1, 1, 0), "x");
}

TEST_F(FrameFixture, SheetSizeRefusesOutOfRangeAndConfirmsCuts)
{
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    S->MoveToCell(1, 1); // would leave no data rows
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("表格大小超出范围"));
    click(2006);
    EXPECT_GT(S->GetRowCount(0), 1);

    S->SetCellText(6, 6, 0, "keep", false, false);
    S->MoveToCell(3, 3);
    prompter.expectMessage(ui::Button::No, QStringLiteral("缩小表格"));
    click(2006);
    EXPECT_EQ(S->GetCellText(6, 6, 0), "keep");

    // The dialog: counts outside the labels' ranges are refused too.
    frame->SetSheetSizeMenuVisible(true);
    frame->ExecDialog = [](QDialog &d) {
        auto &form = static_cast<TFormSheetSize &>(d);
        form.EditRows->setText("70000");
        form.EditCols->setText("10");
        return int(QDialog::Accepted);
    };
    const int rows = S->GetRowCount(0);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("表格大小超出范围"));
    frame->Cell5MenuCommand(1047, 5);
    EXPECT_EQ(S->GetRowCount(0), rows);
    frame->ExecDialog = [](QDialog &d) {
        auto &form = static_cast<TFormSheetSize &>(d);
        form.EditRows->setText("30");
        form.EditCols->setText("9");
        return int(QDialog::Accepted);
    };
    frame->Cell5MenuCommand(1047, 5);
    EXPECT_EQ(S->GetRowCount(0), 31);
    EXPECT_EQ(S->GetColCount(0), 10);
    // Counts as people write them: thousands separators, full-width digits.
    frame->ExecDialog = [](QDialog &d) {
        auto &form = static_cast<TFormSheetSize &>(d);
        form.EditRows->setText(QStringLiteral("1,024"));
        form.EditCols->setText(QStringLiteral("１２"));
        return int(QDialog::Accepted);
    };
    frame->Cell5MenuCommand(1047, 5);
    EXPECT_EQ(S->GetRowCount(0), 1025);
    EXPECT_EQ(S->GetColCount(0), 13);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(FrameFixture, RowMovesSwapWholeCellsAndHonourTheVeto)
{
    S->SetCellText(2, 3, 0, "three", false, false);
    S->SetFormula(3, 3, 0, "1+1");
    S->SetCellText(2, 4, 0, "four", false, false);
    S->RecalcAll();
    QList<QList<int>> moves;
    control.SetOnMoveCellAfter([&](QObject *, int s, int t, int, bool isRow) { moves.append({s, t, isRow}); });
    S->MoveToCell(2, 3);
    click(2024);
    EXPECT_EQ(S->GetCellText(2, 4, 0), "three");
    EXPECT_EQ(S->GetCellText(2, 3, 0), "four");
    EXPECT_EQ(S->GetFormula(3, 4, 0), "1+1");
    EXPECT_FALSE(S->HasFormula(3, 3, 0)); // the formula moved, it did not stay behind
    EXPECT_EQ(S->GetCurRow(), 4);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.first(), (QList<int>{3, 4, 1}));

    // Up at row 1 and a vetoed move change nothing.
    S->MoveToCell(2, 1);
    click(2023);
    EXPECT_EQ(moves.size(), 1);
    control.SetOnMoveCellBefore([](QObject *, int, int, int, bool, bool &allow) { allow = false; });
    S->MoveToCell(2, 4);
    click(2023);
    EXPECT_EQ(S->GetCellText(2, 4, 0), "three");
    EXPECT_EQ(moves.size(), 1);
}

TEST_F(FrameFixture, ContextMenusHoldTheirItems)
{
    const QStringList cells = captions(1);
    for (const QString &c : {QStringLiteral("剪切(&X)"), QStringLiteral("选择性粘贴(&S)..."),
                             QStringLiteral("行列选择..."), QStringLiteral("文件另存为..."),
                             QStringLiteral("清除内容(&D)     Del"), QStringLiteral("单元格格式(&C)..."),
                             QStringLiteral("隐藏工具栏(&V)"), QStringLiteral("隐藏状态条(&U)"),
                             QStringLiteral("不显示\"0\"")})
        EXPECT_TRUE(cells.contains(c)) << c.toStdString();
    EXPECT_FALSE(cells.contains(QStringLiteral("清除全部(&A)")));
    control.SetClearAllContentMenuVisible(true);
    EXPECT_TRUE(captions(1).contains(QStringLiteral("清除全部(&A)")));

    EXPECT_EQ(captions(2), (QStringList{"剪切(&X)", "复制(&C)", "粘贴(&P)", "选择性粘贴(&S)...", "-",
                                        "插入表行(&I)", "删除表行(&D)", "追加表行(&A)", "-", "行高(&H)...",
                                        "最适合行高(&B)", "最适合列宽(&W)", "-", "不显示\"0\""}));
    EXPECT_TRUE(captions(3).contains(QStringLiteral("列宽(&B)")));
    EXPECT_FALSE(captions(5).contains(QStringLiteral("重命名(&R)...")));
    control.SetEditLabelMenuVisible(true);
    EXPECT_TRUE(captions(5).contains(QStringLiteral("重命名(&R)...")));

    book().insertSheets(1, 1);
    book().setCurrentSheet(1);
    const auto list = frame->Grid->collectMenu(6, -1, -1);
    ASSERT_GE(list.size(), 2);
    EXPECT_EQ(list.at(0).id, 1500);
    EXPECT_EQ(list.at(1).flags, 8);
    frame->Cell5MenuCommand(1500, 6);
    EXPECT_EQ(S->GetCurSheet(), 0);

    // The zero toggle is ticked while zeros are hidden.
    S->SetCellDouble(2, 2, 0, 0, false);
    frame->Cell5MenuCommand(9903, 1);
    EXPECT_TRUE(frame->ZeroHidden);
    EXPECT_EQ(S->GetCellText(2, 2, 0), "");
    const auto items = frame->Grid->collectMenu(1, 1, 1);
    EXPECT_EQ(items.last().flags, 8);
}

TEST_F(FrameFixture, StatusBarDescribesTheCell)
{
    S->SetCellText(2, 2, 0, QStringLiteral("文字"), false, false);
    S->SetCellDouble(3, 2, 0, 12.5, false);
    S->SetFormula(4, 2, 0, "B1+1");
    frame->Grid->moveTo(2, 2);
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("B2(第2列,第2行)=文字(字符)"));
    frame->Grid->moveTo(3, 2);
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("C2(第3列,第2行)=12.5(数值)"));
    frame->Grid->moveTo(4, 2);
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("D2(第4列,第2行)=B1+1(公式)"));
    frame->Grid->moveTo(5, 5);
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("E5(第5列,第5行)=(空值)"));
    frame->Grid->moveTo(2, 2);
    frame->Grid->moveTo(3, 4, true);
    EXPECT_EQ(frame->StatusText(1), QStringLiteral("B2:C4"));
    EXPECT_EQ(frame->StatusText(2), QStringLiteral("3行 X 2列"));
    EXPECT_TRUE(frame->StatusText(3).startsWith(QStringLiteral("宽:144高:")));
}

TEST_F(FrameFixture, PasteSpecialResetsOnEveryShow)
{
    TPasteSpecialfrm *form = frame->PasteSpecialForm();
    int shown = 0;
    frame->ExecDialog = [&](QDialog &d) {
        d.show();
        ++shown;
        auto &f = static_cast<TPasteSpecialfrm &>(d);
        EXPECT_TRUE(f.RbAll->isChecked());
        EXPECT_TRUE(f.CbSameSize->isChecked());
        f.RbValue->setChecked(true);
        f.CbSameSize->setChecked(false);
        f.CbSkipEmpty->setChecked(true);
        d.accept();
        return int(QDialog::Accepted);
    };
    S->SetCellText(1, 1, 0, "a", false, false);
    select(1, 1, 1, 1);
    S->Copy();
    S->MoveToCell(2, 2);
    frame->Cell5MenuCommand(1003, 1);
    EXPECT_EQ(form->PasteKind, 2);
    EXPECT_EQ(form->PasteEmpty, 0);
    EXPECT_EQ(form->SizeMode, 1);
    frame->Cell5MenuCommand(1003, 1);
    EXPECT_EQ(shown, 2);
}

TEST_F(FrameFixture, HeightEditTakesDigitsOnly)
{
    TFormCRWH *form = frame->RowColSizeForm();
    form->show();
    form->SetSize(18);
    form->EditCRSize->setFocus();
    form->EditCRSize->end(false);
    QTest::keyClick(form->EditCRSize, Qt::Key_A);
    QTest::keyClick(form->EditCRSize, Qt::Key_Backspace);
    QTest::keyClick(form->EditCRSize, Qt::Key_5);
    EXPECT_EQ(form->EditCRSize->text(), "185");
    form->hide();

    TImageComboBox box;
    const QStringList items = {QStringLiteral("细线=0"), QStringLiteral("中线=1 "), QStringLiteral("无值")};
    box.addItems(items);
    EXPECT_EQ(box.ItemName(0), QStringLiteral("细线"));
    EXPECT_EQ(box.GetItemValue(0), 0);
    EXPECT_EQ(box.GetItemValue(1), 1);
    EXPECT_EQ(box.GetItemValue(2), -1);
    EXPECT_EQ(box.Images().size(), 11);
}

TEST_F(FrameFixture, SelectionModeAddsAndRemovesItsTemporaryRowAndColumn)
{
    S->SetRowCount(0, 6);
    S->SetColCount(0, 4);
    for (int r = 1; r <= 5; ++r)
        S->SetCellText(1, r, 0, QString::number(r), false, false);
    frame->Cell5MenuCommand(5008, 1);
    EXPECT_EQ(frame->SelectionModeSheet, 0);
    EXPECT_EQ(S->GetRowCount(0), 7);
    EXPECT_EQ(S->GetColCount(0), 5);
    EXPECT_EQ(book().cellControl(1, 3).kind, 2);
    EXPECT_FALSE(frame->SelectionToolBar()->isHidden());
    // Every row ticked: "删除未选中的行" deletes nothing.
    for (int r = 2; r < 7; ++r)
        S->SetCellDouble(1, r, 0, 1, false);
    frame->SelectionModeCommand(1, true);
    EXPECT_EQ(S->GetRowCount(0), 7);
    // Untick row with "2" and delete it.
    S->SetCellDouble(1, 3, 0, 0, false);
    frame->SelectionModeCommand(1, true);
    EXPECT_EQ(S->GetRowCount(0), 6);
    QApplication::processEvents();
    control.grab().save(QDir(testsupport::artefactDir()).filePath(QStringLiteral("selection_mode.png")));

    // Printing or exporting leaves the mode first: no temporary row or column is seen.
    frame->Cell5->uiBackend()->flushEdit(*frame->Cell5);
    EXPECT_EQ(frame->SelectionModeSheet, -1);
    EXPECT_EQ(S->GetRowCount(0), 5);
    EXPECT_EQ(S->GetColCount(0), 4);
    EXPECT_EQ(S->GetCellText(1, 1, 0), "1");
    EXPECT_EQ(S->GetCellText(1, 2, 0), "3");
    EXPECT_TRUE(frame->SelectionToolBar()->isHidden());
}

TEST_F(FrameFixture, CellFormatDialogChangesOnlyWhatTheUserChanged)
{
    book().modifyFormat(0, cell::cellRect(2, 2, 2, 2), [](cell::CellFormat &f) { f.fontStyle = cell::StyleItalic; });
    book().modifyFormat(0, cell::cellRect(3, 2, 3, 2), [](cell::CellFormat &f) { f.align = cell::AlignRight; });
    select(2, 2, 3, 2);
    frame->CellWidget->backend()->execDialog = [](QDialog &d) {
        auto &dialog = static_cast<CellFormatDialog &>(d);
        dialog.Bold->setChecked(true);
        dialog.Decimals->setValue(2);
        dialog.FormatType->setCurrentIndex(1);
        return int(QDialog::Accepted);
    };
    frame->Cell5MenuCommand(1012, 1);
    EXPECT_EQ(book().format(2, 2).fontStyle, cell::StyleItalic | cell::StyleBold);
    EXPECT_EQ(book().format(3, 2).fontStyle, cell::StyleBold);
    EXPECT_EQ(book().format(3, 2).align, cell::AlignRight); // untouched
    EXPECT_EQ(book().format(3, 2).decimals, 2);
    EXPECT_EQ(book().format(3, 2).formatType, cell::FormatFixed);
}

TEST_F(FrameFixture, StatusFollowsAnEditOfTheCurrentCell)
{
    frame->Grid->moveTo(2, 2);
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("B2(第2列,第2行)=(空值)"));
    QTest::keyClick(frame->Grid, Qt::Key_7);
    ASSERT_TRUE(frame->Grid->isEditing());
    frame->Grid->commitEdit();
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("B2(第2列,第2行)=7(数值)"));
}

TEST_F(FrameFixture, LeavingTheSelectionModeAfterAnUndoKeepsTheData)
{
    S->SetRowCount(0, 4);
    S->SetColCount(0, 3);
    S->SetCellText(1, 1, 0, "a1", false, false);
    S->SetCellText(2, 1, 0, "b1", false, false);
    S->SetCellText(1, 2, 0, "a2", false, false);
    frame->EnterSelectionMode();
    EXPECT_EQ(S->GetRowCount(0), 5);
    S->Undo(); // takes the temporary row and column away
    EXPECT_EQ(S->GetRowCount(0), 4);
    frame->LeaveSelectionMode();
    EXPECT_EQ(S->GetRowCount(0), 4);
    EXPECT_EQ(S->GetColCount(0), 3);
    EXPECT_EQ(S->GetCellText(1, 1, 0), "a1");
    EXPECT_EQ(S->GetCellText(2, 1, 0), "b1");
    EXPECT_EQ(S->GetCellText(1, 2, 0), "a2");
}

TEST_F(FrameFixture, MoreCommandsByTag)
{
    const int rows = S->GetRowCount(0), cols = S->GetColCount(0);
    S->MoveToCell(2, 3);
    click(2001); // insert row at the current row
    EXPECT_EQ(S->GetRowCount(0), rows + 1);
    click(2003); // append a row
    EXPECT_EQ(S->GetRowCount(0), rows + 2);
    click(2000); // insert a column
    click(2002); // append a column
    EXPECT_EQ(S->GetColCount(0), cols + 2);

    // Sums down each column into the last row of the selection.
    S->SetCellDouble(2, 1, 0, 1, false);
    S->SetCellDouble(2, 2, 0, 2, false);
    select(2, 1, 2, 3);
    click(5005);
    EXPECT_EQ(S->GetFormula(2, 3, 0).toUpper(), "SUM(B1:B2)");

    // Display commands.
    click(2014); // grid lines button toggles down/up
    EXPECT_EQ(S->IsGridLineVisible(0) != 0, frame->Action(2014)->isChecked());
    frame->ZoomBox()->setCurrentText(QStringLiteral("50%"));
    frame->DoOperator(frame->ZoomBox());
    EXPECT_DOUBLE_EQ(S->GetSheetFactor(0), 0.5);
    S->MoveToCell(3, 5);
    frame->Action(2010)->setChecked(false);
    click(2010);
    EXPECT_TRUE(S->HasHorzPageBreak(5));

    // Row merge, then the line commands.
    select(2, 6, 4, 7);
    click(4002);
    EXPECT_TRUE(S->IsMergedCell(3, 6));
    EXPECT_FALSE(S->IsMergedCell(2, 8));
    frame->CurLineKind = 1; // outline of the selection
    select(2, 9, 4, 11);
    frame->CmbBorderLineType->setCurrentIndex(1); // medium: style 3
    frame->RunCommand(1040);
    TCellBorders b{};
    S->GetCellBorders(0, 2, 9, b);
    EXPECT_EQ(b[SideLeft][0], 3);
    EXPECT_EQ(b[SideTop][0], 3);
    S->GetCellBorders(0, 3, 10, b);
    EXPECT_EQ(b[SideLeft][0], 0); // inside the outline: nothing
    frame->CurClearKind = 0;
    frame->RunCommand(1041);
    S->GetCellBorders(0, 2, 9, b);
    EXPECT_EQ(b[SideLeft][0], 0);

    // Fill kind items set the kind and fill.
    S->SetCellText(5, 12, 0, "z", false, false);
    select(5, 12, 5, 14);
    frame->CurFillKind = 1;
    frame->RunCommand(5011);
    EXPECT_EQ(S->GetCellText(5, 14, 0), "z");
}

// The frame's own shortcuts work while the sheet has the focus, also inside
// a host window whose own actions claim the same keys for the rest of the
// window: the frame's are scoped to the frame, the host's are not reached
// from the sheet (the host makes its window-level ones yield, e.g. by
// reusing the frame's actions).
TEST(FrameShortcuts, WorkWhenTheSheetHasFocusAndAreScopedToTheFrame)
{
    QMainWindow host;
    auto *control = new TCell5Control(&host);
    host.setCentralWidget(control);
    host.resize(900, 600);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    TFrameCell5 *frame = control->FrameCell;
    cell::Workbook &book = *frame->Cell5->workbook();
    cell::GridView *grid = frame->Grid;
    grid->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(grid->hasFocus() || grid->viewport()->hasFocus());

    // Every shortcut action of the frame is reachable and context-scoped.
    const QList<QAction *> actions = frame->ShortcutActions();
    QStringList keys;
    for (QAction *a : actions) {
        EXPECT_EQ(a->shortcutContext(), Qt::WidgetWithChildrenShortcut) << a->text().toStdString();
        keys << a->shortcut().toString();
    }
    for (const char *k : {"Ctrl+X", "Ctrl+C", "Ctrl+V", "Ctrl+Z", "Ctrl+Y", "Ctrl+F"})
        EXPECT_TRUE(keys.contains(QLatin1String(k))) << k;
    EXPECT_EQ(frame->UndoAction(), frame->Action(1003));
    EXPECT_EQ(frame->RedoAction(), frame->Action(1004));

    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    // Undo / redo by keyboard.
    book.setCellText(1, 1, 0, QStringLiteral("甲"));
    book.setCellText(1, 1, 0, QStringLiteral("乙"));
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(book.cellText(1, 1, 0), QStringLiteral("甲"));
    QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(book.cellText(1, 1, 0), QStringLiteral("乙"));
    // Copy and paste by keyboard.
    control->Sheet->MoveToCell(1, 1);
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    control->Sheet->MoveToCell(2, 3);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(book.cellText(2, 3, 0), QStringLiteral("乙"));

    // A host action on the same key reached from outside the frame does
    // not collide with the frame's when the sheet has the focus.
    auto *hostUndo = new QAction(QStringLiteral("撤销"), &host);
    hostUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    hostUndo->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    auto *side = new QLineEdit(&host);
    host.setMenuWidget(side);
    side->addAction(hostUndo);
    int hostUndos = 0;
    QObject::connect(hostUndo, &QAction::triggered, [&] { ++hostUndos; });
    grid->setFocus();
    QApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(book.cellText(2, 3, 0), QString());
    EXPECT_EQ(hostUndos, 0);
}

// A host that hides the dock before the frame is shown gets no toolbars
// built; the shortcut commands exist all the same.  Showing the dock later
// builds the bars, shown, with the tools of the current cell.
TEST(FrameToolbars, BuiltWhenTheDockIsFirstShown)
{
    TCell5Control control;
    TFrameCell5 *frame = control.FrameCell;
    control.SetToolBarVisible(false);
    control.resize(900, 600);
    control.show();
    QApplication::processEvents();
    EXPECT_TRUE(frame->findChildren<QToolBar *>().isEmpty());
    EXPECT_FALSE(frame->TopDockVisible());
    EXPECT_EQ(frame->ShortcutActions().size(), 6);

    cell::Workbook &book = *frame->Cell5->workbook();
    book.setCellText(1, 1, 0, QStringLiteral("甲"));
    cell::CellFormat bold = book.format(1, 1, 0);
    bold.fontStyle = cell::StyleBold;
    book.setFormat(1, 1, 0, bold);
    control.Sheet->MoveToCell(1, 1);
    ASSERT_TRUE(book.format(1, 1, 0).fontStyle & cell::StyleBold);

    control.SetToolBarVisible(true);
    QApplication::processEvents();
    EXPECT_TRUE(frame->TopDockVisible());
    EXPECT_GE(frame->findChildren<QToolBar *>().size(), 12);
    for (int tag : {1, 2, 3, 11, 4, 10, 5, 6, 7, 8, 9})
        EXPECT_TRUE(frame->ToolBar(tag)->isVisible()) << tag;
    EXPECT_FALSE(frame->SelectionToolBar()->isVisible());
    EXPECT_TRUE(frame->Action(1012)->isChecked());
    // The shortcut commands made first are the bar's buttons.
    EXPECT_TRUE(frame->ToolBar(1)->actions().contains(frame->CopyAction()));
}

// Every toolbar button shows an icon of the bundled theme (never a single
// character standing in for one) and keeps its caption as text and tooltip.
// The frame is grabbed as a picture for a look.
TEST_F(FrameFixture, ToolbarButtonsHaveThemeIconsAndTheirCaptions)
{
    QStringList bad;
    QList<QToolBar *> bars = frame->findChildren<QToolBar *>();
    ASSERT_GE(bars.size(), 12);
    for (QToolBar *bar : bars) {
        for (QAction *a : bar->actions()) {
            if (a->isSeparator() || !a->isVisible() || qobject_cast<QWidgetAction *>(a))
                continue;
            const QString caption = a->text();
            if (caption.isEmpty() || a->toolTip() != caption)
                bad << QStringLiteral("%1: caption/tooltip '%2'/'%3'").arg(bar->windowTitle(), caption, a->toolTip());
            if (a->icon().isNull() || a->icon().pixmap(22, 22).isNull())
                bad << QStringLiteral("%1: %2 without icon").arg(bar->windowTitle(), caption);
        }
    }
    EXPECT_TRUE(bad.isEmpty()) << bad.join(QLatin1Char('\n')).toStdString();
    // Plain commands take their icon from the theme by name.
    for (int tag : {3001, 3000, 1000, 1001, 1002, 1003, 1004, 6000, 1051, 1052, 1053, 2000, 2001, 2002, 2003,
                    2004, 2005, 4000, 4001, 6001, 6005})
        EXPECT_FALSE(frame->Action(tag)->icon().name().isEmpty()) << tag;
    EXPECT_EQ(frame->Action(1051)->text(), QStringLiteral("单行"));
    EXPECT_EQ(frame->Action(2001)->toolTip(), QStringLiteral("插入行"));

    control.resize(1100, 420);
    QApplication::processEvents();
    const QString png = QDir(testsupport::artefactDir()).filePath(QStringLiteral("frame_toolbars.png"));
    ASSERT_TRUE(control.grab().save(png));
}

TEST_F(FrameFixture, OutputToAFileSaysWhereItWent)
{
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    S->SetCellText(1, 1, 0, QStringLiteral("工资"), false, false);
    QTemporaryDir dir;
    // HTML, PDF and CSV as the output dialog offers them (items 3, 4, 5).
    for (int item : {3, 4, 5}) {
        frame->ExecDialog = [item](QDialog &d) {
            static_cast<TFormExportGuide &>(d).SetItemIndex(item);
            return int(QDialog::Accepted);
        };
        const QString file = dir.filePath(QStringLiteral("out%1").arg(item));
        prompter.expectSaveFile(file);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("文件已输出到："));
        frame->Cell5MenuCommand(1048, 0);
        EXPECT_TRUE(QFileInfo::exists(file)) << item;
    }
    // A file that could not be written is reported as such, not as done.
    frame->ExecDialog = [](QDialog &d) {
        static_cast<TFormExportGuide &>(d).SetItemIndex(5);
        return int(QDialog::Accepted);
    };
    prompter.expectSaveFile(dir.filePath(QStringLiteral("no/such/dir/x.csv")));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("文件输出未成功"));
    frame->Cell5MenuCommand(1048, 0);
    EXPECT_TRUE(prompter.verifyAllUsed());
}
