// Tests of the grid widget: selection, keyboard, editing, formulas and check
// boxes.

#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "testsupport.h"
#include "textrecorder.h"
#include <QDir>
#include <QFontMetrics>
#include "ui/scriptedprompter.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>
#include <QApplication>
#include <QTest>
#include <QRegularExpression>

using cell::GridView;
using cell::Workbook;

namespace {

// Each test gets a fresh Workbook and a GridView built on it. book is declared first because grid
// keeps its address, so book is constructed before grid and destroyed after it.
struct GridFixture : ::testing::Test {
    Workbook book;
    GridView grid{&book};
    void SetUp() override
    {
        // A fixed size and one pass of the event loop give the viewport real geometry before any
        // test turns cell positions into click points.
        grid.resize(800, 500);
        grid.show();
        QApplication::processEvents();
    }
    // Gives the viewport coordinates of a cell's centre, which is the point the mouse helpers
    // below click on.
    QPoint centre(int col, int row) const { return grid.cellViewportRect(col, row).center(); }
    // The first key starts the editor, which then has the focus.
    void type(const QString &text)
    {
        // When the first key does not open an editor, as on a read-only cell, the rest of the text
        // is dropped.
        QTest::keyClicks(&grid, text.left(1));
        if (grid.isEditing())
            QTest::keyClicks(grid.editor(), text.mid(1));
    }
};

} // namespace

// Shift-click extends from the current cell, so the selection spans (2,3) to (4,5). Row 0 is the
// column label row.
TEST_F(GridFixture, ClickSelectsAndShiftClickExtends)
{
    QList<QList<int>> seen;
    // Each mouseLClick emission is stored as column, row and the third argument. The checks below
    // expect that argument to be 1 on press and 0 on release.
    QObject::connect(&grid, &GridView::mouseLClick, [&](int c, int r, int down) { seen.append({c, r, down}); });
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre(2, 3));
    EXPECT_EQ(book.currentCell(), QPoint(2, 3));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(4, 5));
    EXPECT_EQ(book.selection(), cell::cellRect(2, 3, 4, 5));
    ASSERT_GE(seen.size(), 2);
    // The plain click comes first, and both its press and its release report cell (2,3).
    EXPECT_EQ(seen.first(), (QList<int>{2, 3, 1}));
    EXPECT_EQ(seen.at(1), (QList<int>{2, 3, 0}));
    // A click on a column label selects the column's data rows.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre(3, 0));
    // The selection runs from row 1 to the last row and leaves out label row 0.
    EXPECT_EQ(book.selection(), cell::cellRect(3, 1, 3, book.rowCount() - 1));
}

TEST_F(GridFixture, KeyboardMovesAndTypingEditsUnprotectedCells)
{
    // From (1,1), Right and then Down land on (2,2).
    grid.moveTo(1, 1);
    QTest::keyClick(&grid, Qt::Key_Right);
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(book.currentCell(), QPoint(2, 2));
    QString changed;
    QObject::connect(&grid, &GridView::cellChanged, [&](int, int, const QString &t) { changed = t; });
    type("42");
    ASSERT_TRUE(grid.isEditing());
    QTest::keyClick(grid.editor(), Qt::Key_Return);
    // Return commits the entry as the number 42 and moves the cursor one row down, to (2,3).
    EXPECT_EQ(book.cellDouble(2, 2), 42);
    EXPECT_EQ(changed, "42");
    EXPECT_EQ(book.currentCell(), QPoint(2, 3));
    // Formulas typed with "=" become formulas.
    type("=B2*2");
    QTest::keyClick(grid.editor(), Qt::Key_Return);
    // The formula is stored without its '=', and B2 reads cell (2,2), so the value is 42 * 2 = 84.
    EXPECT_EQ(book.formula(2, 3), "B2*2");
    EXPECT_EQ(book.cellDouble(2, 3), 84);
    // A read-only cell refuses editing.
    book.modifyFormat(0, QRect(2, 4, 1, 1), [](cell::CellFormat &f) { f.protection = cell::ProtectionReadOnly; });
    grid.moveTo(2, 4);
    type("x");
    EXPECT_FALSE(grid.isEditing());
    EXPECT_EQ(book.cellText(2, 4), "");
}

// ScopedPrompter routes prompts to the scripted prompter for this test. Exactly one message is
// expected; it must contain the given text and is answered with Ok.
TEST_F(GridFixture, BadFormulaKeepsTheEditorOpenWithAMessage)
{
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    prompter.expectMessage(ui::Button::Ok, "公式");
    grid.moveTo(1, 1);
    // This text must survive the refused commit below.
    book.setCellText(1, 1, 0, "keep");
    type("=SUM(");
    // '=SUM(' does not parse, so the commit is refused.
    QTest::keyClick(grid.editor(), Qt::Key_Return);
    EXPECT_TRUE(grid.isEditing());
    EXPECT_EQ(book.cellText(1, 1), "keep");
    EXPECT_TRUE(prompter.verifyAllUsed());
    // Closes the editor that the refused commit left open.
    grid.cancelEdit();
}

TEST_F(GridFixture, CheckBoxClickToggles)
{
    // Puts a control of kind 2 with no text on the cell. The click point lies 8 pixels in from the
    // cell's left edge, at its vertical centre.
    book.setCellControl(2, 2, 0, QString(), 2);
    const QRect r = grid.cellViewportRect(2, 2);
    const QPoint box(r.left() + 8, r.center().y());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, box);
    // Each click flips the stored value: first 0 to 1, then back to 0.
    EXPECT_EQ(book.cellDouble(2, 2), 1);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(book.cellDouble(2, 2), 0);
}

// The drag starts on the right edge of column 2, inside label row 0, and moves 30 pixels right.
// allowSizeCol receives the column and sets approve: 0 refuses the resize and 1 allows it.
TEST_F(GridFixture, ColumnResizeFollowsTheDragUnlessVetoed)
{
    const int before = book.colWidth(2);
    const int edge = grid.columnRightEdge(2);
    const int y = grid.cellViewportRect(2, 0).center().y();
    int asked = 0;
    int answer = 0;
    // The callback's second argument is not checked here.
    grid.allowSizeCol = [&](int col, int, int &approve) { asked = col; approve = answer; };
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(grid.viewport(), QPoint(edge + 30, y));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
    EXPECT_EQ(asked, 2);
    // Refused, so the width stays what it was before the drag.
    EXPECT_EQ(book.colWidth(2), before);

    answer = 1;
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(grid.viewport(), QPoint(edge + 30, y));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
    // Allowed, so the width grows by exactly the 30 pixels dragged.
    EXPECT_EQ(book.colWidth(2), before + 30);
}

TEST_F(GridFixture, FrozenRowsStayWhileScrolling)
{
    // Freezes rows 1 to 2 of sheet 0; the scrolled part then starts at row 30.
    book.setFrozenRows(0, 1, 2);
    book.setTopLeft(0, 30, 1);
    grid.refresh();
    EXPECT_EQ(grid.topRow(), 30);
    const QRect frozen = grid.cellViewportRect(1, 2);
    ASSERT_FALSE(frozen.isNull());
    EXPECT_EQ(grid.cellAt(frozen.center()), QPoint(1, 2));
    // The first scrolled row comes right below the frozen ones.
    EXPECT_EQ(grid.cellAt(QPoint(frozen.center().x(), frozen.bottom() + 5)), QPoint(1, 30));
    // Row 5 lies between the frozen rows and row 30, so it has no place in the viewport and its
    // rect is null.
    EXPECT_TRUE(grid.cellViewportRect(1, 5).isNull());
}

TEST_F(GridFixture, MenuProtocolCollectsItemsBySection)
{
    // collectMenu emits menuStart with the section. The addMenuItem calls the handler makes during
    // that emission become the returned list.
    QObject::connect(&grid, &GridView::menuStart, [&](int section, int, int) {
        grid.addMenuItem(section * 10, QStringLiteral("item"));
        grid.addMenuItem(0, QString());
        grid.addMenuItem(section * 10 + 1, QStringLiteral("ticked"), 8);
    });
    const auto items = grid.collectMenu(GridView::TabSection, -1, -1);
    ASSERT_EQ(items.size(), 3);
    // The id is section * 10, so an id of 50 shows that TabSection's value is 5.
    EXPECT_EQ(items.at(0).id, 50);
    EXPECT_TRUE(items.at(1).caption.isEmpty());
    // Flags come back exactly as they were passed.
    EXPECT_EQ(items.at(2).flags, 8);
    // Outside the menu-start event nothing is collected.
    grid.addMenuItem(99, QStringLiteral("late"));
    // The handler adds its three items again and the late item is missing, so each collection
    // starts from an empty list.
    EXPECT_EQ(grid.collectMenu(GridView::CellsSection, 1, 1).size(), 3);
}

TEST_F(GridFixture, SheetTabsFollowTheWorkbook)
{
    // Together with the one starting sheet this makes three sheets, so there are three tabs.
    book.insertSheets(1, 2);
    book.setSheetLabel(1, QStringLiteral("汇总"));
    EXPECT_EQ(grid.tabBar()->count(), 3);
    EXPECT_EQ(grid.tabBar()->tabText(1), QStringLiteral("汇总"));
    // Tab bar and workbook follow each other in both directions.
    grid.tabBar()->setCurrentIndex(2);
    EXPECT_EQ(book.currentSheet(), 2);
    book.setCurrentSheet(1);
    EXPECT_EQ(grid.tabBar()->currentIndex(), 1);
}

TEST_F(GridFixture, LongTextRunsOnOverEmptyCellsOnly)
{
    // Counts dark pixels (gray below 128) inside the cell. The cell is inset 2 pixels on each side
    // so grid lines stay out of the count.
    auto inkIn = [&](int col, int row) {
        const QImage image = grid.viewport()->grab().toImage();
        const QRect r = grid.cellViewportRect(col, row).adjusted(2, 2, -2, -2);
        int dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                dark += qGray(image.pixel(x * image.devicePixelRatio(), y * image.devicePixelRatio())) < 128;
        return dark;
    };
    book.setCellText(2, 2, 0, QStringLiteral("一段很长很长很长很长很长的说明文字"));
    // Column 3 is empty, so the long text from column 2 is drawn over it.
    EXPECT_GT(inkIn(3, 2), 0);
    // The neighbour is set to a space, then to an empty text, and finally to the number 0, which
    // its format hides.
    book.setCellText(3, 2, 0, QStringLiteral(" "));
    book.setCellText(3, 2, 0, QString());
    book.setCellDouble(3, 2, 0, 0);
    book.modifyFormat(0, QRect(3, 2, 1, 1), [](cell::CellFormat &f) { f.hideZero = 1; });
    // A neighbour with content (a hidden zero still counts) stops the text.
    EXPECT_EQ(inkIn(3, 2), 0);
}

TEST_F(GridFixture, ArrowKeysPassOverHiddenRowsAndMergedBlocksTakeTheCursor)
{
    // Row 3 gets height 0, so Down from (2,2) goes straight to (2,4).
    book.setRowHeight(3, 0, 0);
    grid.moveTo(2, 2);
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(book.currentCell(), QPoint(2, 4));
    book.mergeCells(0, cell::cellRect(4, 6, 5, 7));
    // Moving into a merged block puts the cursor on the block's top-left cell and selects the
    // whole block.
    grid.moveTo(5, 7);
    EXPECT_EQ(book.currentCell(), QPoint(4, 6));
    EXPECT_EQ(book.selection(), cell::cellRect(4, 6, 5, 7));
}

TEST_F(GridFixture, TinyAndChangingSheetsPaintAndTakeInputSafely)
{
    // Both counts are clamped to at least 1, which leaves a one-cell sheet.
    book.setRowCount(0, 1);
    book.setColCount(0, 1);
    grid.refresh();
    grid.viewport()->grab();
    // The click at (200, 200) may fall outside every cell. Neither this click nor the keys below
    // may fail.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(200, 200));
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    book.setRowCount(0, 10);
    book.setColCount(0, 5);
    grid.moveTo(2, 2);
    QTest::keyClicks(&grid, "x");
    ASSERT_TRUE(grid.isEditing());
    // The sheet being edited goes away: the edit is dropped, nothing breaks.
    book.insertSheets(1, 1);
    // After the insert, sheet 1 is current while the edit belongs to sheet 0. Deleting sheet 0
    // drops the edit.
    book.setCurrentSheet(1);
    book.deleteSheets(0, 1);
    EXPECT_FALSE(grid.isEditing());
    // Sheet 0 is now the sheet inserted above. At half zoom, a cell's centre must still map back
    // to that same cell.
    book.setZoom(0, 0.5);
    grid.viewport()->grab();
    EXPECT_EQ(grid.cellAt(grid.cellViewportRect(3, 3).center()), QPoint(3, 3));
}

TEST_F(GridFixture, LabelColumnWidensForFiveDigitRowNumbers)
{
    book.setRowCount(0, 100);
    QApplication::processEvents();
    // Column 1 starts where the row label column ends, so its left edge measures the label
    // column's width.
    const int narrow = grid.cellViewportRect(1, 1).left();
    book.setRowCount(0, 32769);
    grid.moveTo(1, 32768);
    QApplication::processEvents();
    const int wide = grid.cellViewportRect(1, 32768).left();
    EXPECT_GT(wide, narrow);
    // The label column must be at least as wide as the text 32768 plus 4 pixels.
    EXPECT_GE(wide, QFontMetrics(grid.font()).horizontalAdvance(QStringLiteral("32768")) + 4);
    // A click just right of the wider label column hits the first column.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(wide + 3, grid.cellViewportRect(1, 32768).center().y()));
    // A click 3 pixels right of the label column selects column 1 in the clicked row.
    EXPECT_EQ(book.currentCell(), QPoint(1, 32768));
    // Saves a picture of the grid for inspection; nothing checks it.
    grid.grab().save(QDir(testsupport::artefactDir()).filePath(QStringLiteral("label_column.png")));
}

// A paint that brings the formulas up to date paints once: the
// recalculation's own request for a repaint is left to that paint.
TEST_F(GridFixture, RecalculationInAPaintPaintsOnce)
{
    // Cell (1,1), A1, holds 2, and cell (2,1), B1, holds the formula A1*2.
    book.setCellDouble(1, 1, 0, 2.0);
    ASSERT_TRUE(book.setFormula(2, 1, 0, QStringLiteral("A1*2")));
    QApplication::processEvents();
    // Counts the paint events that reach the viewport.
    struct Count : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            // Returning false lets each paint event go on to the viewport.
            return false;
        }
    } count;
    grid.viewport()->installEventFilter(&count);
    // The new value leaves the formula out of date until something reads it.
    book.setCellDouble(1, 1, 0, 5.0);
    // repaint paints at once, and the recalculation happens inside that paint. processEvents then
    // delivers anything the recalculation queued.
    grid.viewport()->repaint();
    QApplication::processEvents();
    grid.viewport()->removeEventFilter(&count);
    // Exactly one paint happened, and B1 now holds 5 * 2 = 10.
    EXPECT_EQ(count.paints, 1);
    EXPECT_EQ(book.cellDouble(2, 1, 0), 10.0);
}

// A number wider than its column is painted shorter or as "#", never with
// digits cut off; a text keeps its clipping.
TEST_F(GridFixture, NumbersTooWideArePaintedAsTheSameNumber)
{
    // Columns 2 and 3 are 92 pixels wide, too narrow for the long numbers below.
    book.setColWidth(2, 0, 92);
    book.setColWidth(3, 0, 92);
    // A 13-digit number in the default format is expected to appear as 1.2...E+12.
    book.setCellDouble(2, 2, 0, 1234567890123);
    // Fixed format with 0 decimals is still too wide, so this number is expected as 1.2...E+29.
    book.setCellDouble(2, 3, 0, 123456789012345678901234567890.0);
    book.modifyFormat(0, QRect(2, 3, 1, 1), [](cell::CellFormat &f) {
        f.formatType = cell::FormatFixed;
        f.decimals = 0;
    });
    // Currency with 2 decimals in a 30-point font; extra[2] is passed to the format as it is. This
    // cell is expected to show a run of '#'.
    book.setCellDouble(2, 4, 0, 1234567);
    book.modifyFormat(0, QRect(2, 4, 1, 1), [](cell::CellFormat &f) {
        f.formatType = cell::FormatCurrency;
        f.decimals = 2;
        f.extra[2] = 0x00a5;
        f.fontSize = 30;
    });
    book.setCellDouble(2, 5, 0, 42);
    // A text with a non-empty right neighbour, which is drawn in full and clipped by its own cell.
    book.setCellText(2, 6, 0, QStringLiteral("一段写不下的说明文字"));
    book.setCellText(3, 6, 0, QStringLiteral("右"));
    QApplication::processEvents();
    // The viewport is rendered into the recorder, and texts() returns the strings that were drawn.
    TextRecorder recorder(grid.viewport()->size());
    grid.viewport()->render(&recorder);
    const QStringList texts = recorder.texts();
    const QString all = texts.join(QLatin1Char(' '));
    // True when any drawn string matches the pattern somewhere in it. Patterns anchored with ^ and
    // $ must match a whole string.
    auto drawn = [&](const char *pattern) {
        return !texts.filter(QRegularExpression(QString::fromLatin1(pattern))).isEmpty();
    };
    EXPECT_TRUE(drawn("^1\\.2\\d*E\\+12$")) << all.toStdString();
    EXPECT_TRUE(drawn("^1\\.2\\d*E\\+29$")) << all.toStdString();
    EXPECT_TRUE(drawn("^#+$")) << all.toStdString(); // the currency in a large font
    // No drawn string may contain any of these digit runs, so neither long number appears as
    // digits cut off by the column.
    EXPECT_FALSE(drawn("1234567890123|877719597056|234567")) << all.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("42")));
    EXPECT_TRUE(texts.contains(QStringLiteral("一段写不下的说明文字")));
}
