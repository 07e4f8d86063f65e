// Tests of the spreadsheet clipboard and of undo and redo.

#include "cell/clipboard.h"
#include "cell/workbook.h"

#include <gtest/gtest.h>

using namespace cell;

namespace {

// Each test starts and ends with an empty clipboard, since the clipboard is a process-wide
// singleton whose contents would otherwise carry over from one test to the next.
struct ClipboardTest : ::testing::Test {
    void SetUp() override { Clipboard::instance().clear(); }
    void TearDown() override { Clipboard::instance().clear(); }

    // Source block at B2:C3 of sheet 0: text, number, formula, blank; bold red, merged row.
    void fillSource(Workbook &wb)
    {
        // Arguments run column, row, sheet, so these calls fill B2 with text, C2 with 5 and B3
        // with a formula; C3 stays blank for the blank-handling cases.
        wb.setCellText(2, 2, 0, QStringLiteral("甲"));
        wb.setCellDouble(3, 2, 0, 5);
        // The relative reference C2 is what the paste tests later expect to be shifted.
        wb.setFormula(2, 3, 0, QStringLiteral("C2*2"));
        CellFormat f;
        f.fontStyle = StyleBold;
        f.textColor = wb.colorIndex(qRgb(255, 0, 0));
        f.fontIndex = wb.fontIndex(QStringLiteral("楷体"));
        wb.setFormat(2, 2, 0, f);
        // The note sits on C2, so a note-only cell also carries a number.
        wb.setNote(3, 2, 0, QStringLiteral("n"));
    }
};

} // namespace

TEST_F(ClipboardTest, CopyBetweenWorkbooksCarriesTextsFormatsMergesAndFormulas)
{
    Workbook a, b;
    fillSource(a);
    // The merge covers B3:C3 only, the block's second row.
    a.mergeCells(0, cellRect(2, 3, 3, 3));
    // The target's palette differs: colours are re-interned.
    b.colorIndex(qRgb(1, 2, 3));
    // The rectangle is B2:C3, two columns by two rows.
    Clipboard::instance().copy(a, 0, cellRect(2, 2, 3, 3));
    EXPECT_EQ(Clipboard::instance().size(), QSize(2, 2));
    // Pasting at D5 shifts everything by two columns and three rows.
    ASSERT_TRUE(Clipboard::instance().paste(b, 0, 4, 5));
    EXPECT_EQ(b.cellText(4, 5), QStringLiteral("甲"));
    EXPECT_EQ(b.cellDouble(5, 5), 5);
    EXPECT_EQ(b.note(5, 5), QStringLiteral("n"));
    // C2 moved by two columns and three rows gives E5, and the result is recomputed in the target:
    // 5 * 2 = 10.
    EXPECT_EQ(b.formula(4, 6), QStringLiteral("E5*2"));
    EXPECT_EQ(b.cellDouble(4, 6), 10);
    const CellFormat &f = b.format(4, 5);
    EXPECT_EQ(f.fontStyle, StyleBold);
    // The colour is compared by its RGB value, not by its index, because red gets a different
    // index in b, whose palette already holds one colour.
    EXPECT_EQ(b.color(f.textColor), qRgb(255, 0, 0));
    EXPECT_EQ(b.fontName(f.fontIndex), QStringLiteral("楷体"));
    // The merge B3:C3 lands on D6:E6 after the same shift.
    EXPECT_EQ(b.mergeRange(4, 6), cellRect(4, 6, 5, 6));
    // Pasting again elsewhere works (a copy stays on the clipboard) and undo removes it.
    ASSERT_TRUE(Clipboard::instance().paste(b, 0, 1, 1));
    // Only the most recent paste, at A1, is taken back; the earlier paste at D5 stays.
    b.undo();
    EXPECT_EQ(b.cellType(1, 1), CellType::Empty);
    EXPECT_EQ(b.cellText(4, 5), QStringLiteral("甲"));
}

TEST_F(ClipboardTest, PasteKindsAndSkipBlanks)
{
    struct Case {
        int kind;
        bool pasteBlanks;
        const char *b2;        // text shown at the target's top left
        bool bold;             // format came along
        bool formulaAtB3;      // formula came along
        const char *c3;        // the blank source cell's target
    };
    // With PasteFormats, the target keeps its own text and even the "keep" cell, so a format-only
    // paste leaves cell content alone whatever pasteBlanks says.
    const Case cases[] = {
        {PasteAll, true, "甲", true, true, ""},
        {PasteAll, false, "甲", true, true, "keep"},
        {PasteFormulas, true, "甲", false, true, ""},
        {PasteValues, true, "甲", false, false, ""},
        {PasteFormats, true, "old", true, false, "keep"},
    };
    for (const Case &c : cases) {
        Workbook a, b;
        fillSource(a);
        // The target holds its own content under B2 and C3 so each case shows whether the paste
        // overwrote or cleared it.
        b.setCellText(2, 2, 0, QStringLiteral("old"));
        b.setCellText(3, 3, 0, QStringLiteral("keep"));
        Clipboard::instance().copy(a, 0, cellRect(2, 2, 3, 3));
        PasteOptions o;
        o.kind = c.kind;
        o.pasteBlanks = c.pasteBlanks;
        ASSERT_TRUE(Clipboard::instance().paste(b, 0, 2, 2, o));
        EXPECT_EQ(b.cellText(2, 2), QString::fromUtf8(c.b2)) << "kind " << c.kind;
        EXPECT_EQ(b.format(2, 2).fontStyle == StyleBold, c.bold) << "kind " << c.kind;
        EXPECT_EQ(b.hasFormula(2, 3), c.formulaAtB3) << "kind " << c.kind;
        EXPECT_EQ(b.cellText(3, 3), QString::fromUtf8(c.c3)) << "kind " << c.kind << " blanks " << c.pasteBlanks;
        // A values-only paste leaves no formula at B3, but the cell holds the number the formula
        // computed.
        if (c.kind == PasteValues) {
            EXPECT_EQ(b.cellDouble(2, 3), 10); // the formula's value
        }
    }
}

TEST_F(ClipboardTest, SizeModesCutAndGrowth)
{
    Workbook wb;
    wb.setCellDouble(1, 1, 0, 1);
    wb.setCellDouble(2, 1, 0, 2);
    // The copied block is A1:B1, two columns by one row.
    Clipboard::instance().copy(wb, 0, cellRect(1, 1, 2, 1));
    PasteOptions tile;
    tile.sizeMode = 1;
    // The target A3:E4 is five columns by two rows; tiling the two-wide block fills A to D on both
    // rows and leaves column E empty, because five is not a multiple of two.
    ASSERT_TRUE(Clipboard::instance().paste(wb, 0, 1, 3, tile, cellRect(1, 3, 5, 4)));
    EXPECT_EQ(wb.cellDouble(3, 3), 1);
    EXPECT_EQ(wb.cellDouble(4, 4), 2);
    EXPECT_EQ(wb.cellType(5, 3), CellType::Empty); // whole copies only

    // A paste past the sheet's end grows the sheet.
    const int cols = wb.colCount(0);
    // The second copied column lands at index cols, one past the old last index, so the sheet
    // gains exactly one column.
    ASSERT_TRUE(Clipboard::instance().paste(wb, 0, cols - 1, 1));
    EXPECT_EQ(wb.colCount(0), cols + 1);
    EXPECT_EQ(wb.cellDouble(cols, 1), 2);

    // A cut that cannot be pasted keeps its source and stays on the clipboard.
    Clipboard::instance().cut(wb, 0, cellRect(1, 1, 2, 1));
    // Here the second column would land at MaxColCount, outside the allowed range, so the paste
    // fails as a whole.
    EXPECT_FALSE(Clipboard::instance().paste(wb, 0, Workbook::MaxColCount - 1, 1));
    // The workbook has a single sheet, so sheet 5 does not exist.
    EXPECT_FALSE(Clipboard::instance().paste(wb, 5, 1, 1));
    EXPECT_EQ(wb.cellDouble(1, 1), 1);
    EXPECT_TRUE(Clipboard::instance().isCut());

    // A cut moves once, between workbooks too.
    Workbook other;
    // Cutting the same block again replaces the pending cut.
    Clipboard::instance().cut(wb, 0, cellRect(1, 1, 2, 1));
    EXPECT_TRUE(Clipboard::instance().isCut());
    ASSERT_TRUE(Clipboard::instance().paste(other, 0, 2, 2));
    EXPECT_EQ(other.cellDouble(3, 2), 2);
    EXPECT_EQ(wb.cellType(1, 1), CellType::Empty);
    // After a cut has been pasted once, the clipboard is emptied, so the following paste has
    // nothing to place.
    EXPECT_TRUE(Clipboard::instance().isEmpty());
    EXPECT_FALSE(Clipboard::instance().paste(other, 0, 1, 1));

    // A cut inside one sheet that overlaps its target.
    Workbook one;
    one.setCellDouble(1, 1, 0, 1);
    one.setCellDouble(1, 2, 0, 2);
    // The cut takes A1:A2 and the paste starts at A2, so the target overlaps the source by one
    // cell.
    Clipboard::instance().cut(one, 0, cellRect(1, 1, 1, 2));
    // The result shows the source values were all read before any target cell was written;
    // otherwise A3 would get the already-overwritten 1.
    ASSERT_TRUE(Clipboard::instance().paste(one, 0, 1, 2));
    EXPECT_EQ(one.cellType(1, 1), CellType::Empty);
    EXPECT_EQ(one.cellDouble(1, 2), 1);
    EXPECT_EQ(one.cellDouble(1, 3), 2);
    // Clearing the source and writing the target form one history entry.
    one.undo(); // the move is one step
    EXPECT_EQ(one.cellDouble(1, 1), 1);
    EXPECT_EQ(one.cellDouble(1, 2), 2);
    EXPECT_EQ(one.cellType(1, 3), CellType::Empty);
}

TEST_F(ClipboardTest, ClipboardOutlivesItsSourceWorkbook)
{
    Workbook target;
    {
        Workbook source;
        fillSource(source);
        // Only B2 is copied, with its text and bold format.
        Clipboard::instance().copy(source, 0, cellRect(2, 2, 2, 2));
    }
    // The source workbook is gone by now, so the clipboard must hold its own cell data and format
    // details.
    ASSERT_TRUE(Clipboard::instance().paste(target, 0, 1, 1));
    EXPECT_EQ(target.cellText(1, 1), QStringLiteral("甲"));
    EXPECT_EQ(target.format(1, 1).fontStyle, StyleBold);
}

TEST(Undo, EditsStructureAndFormatsUndoAndRedo)
{
    Workbook wb;
    // Six edits follow, each one undo step, which the six undos and six redos below rely on.
    wb.setCellText(1, 1, 0, QStringLiteral("a"));
    wb.setCellText(1, 1, 0, QStringLiteral("b"));
    wb.modifyFormat(0, cellRect(1, 1, 3, 3), [](CellFormat &f) { f.fontStyle = StyleItalic; });
    // Two rows are inserted at row 1, which moves the A1 contents down to A3.
    wb.insertRows(1, 2, 0);
    wb.mergeCells(0, cellRect(1, 1, 2, 2));
    wb.insertSheets(1, 1);
    // The row count is taken after the insert, so undoing it must give two fewer rows.
    const int rows = wb.rowCount(0);

    wb.undo(); // sheet insert
    EXPECT_EQ(wb.sheetCount(), 1);
    wb.undo(); // merge
    EXPECT_FALSE(wb.isMerged(1, 1));
    wb.undo(); // row insert
    EXPECT_EQ(wb.rowCount(0), rows - 2);
    EXPECT_EQ(wb.cellText(1, 1), QStringLiteral("b"));
    wb.undo(); // format
    EXPECT_EQ(wb.format(1, 1).fontStyle, 0);
    wb.undo();
    EXPECT_EQ(wb.cellText(1, 1), QStringLiteral("a"));
    wb.undo();
    EXPECT_EQ(wb.cellType(1, 1), CellType::Empty);
    EXPECT_FALSE(wb.canUndo());

    // Six redos replay every edit in order, so the text and italic format end up at A3 again.
    for (int i = 0; i < 6; ++i)
        wb.redo();
    EXPECT_FALSE(wb.canRedo());
    EXPECT_EQ(wb.sheetCount(), 2);
    EXPECT_TRUE(wb.isMerged(1, 1));
    EXPECT_EQ(wb.cellText(1, 3), QStringLiteral("b"));
    EXPECT_EQ(wb.format(1, 3).fontStyle, StyleItalic);

    // A new edit drops the redo branch.
    wb.undo();
    wb.setCellText(5, 5, 0, QStringLiteral("x"));
    EXPECT_FALSE(wb.canRedo());
}

TEST(Undo, MacrosLimitsAndSwitchingOff)
{
    Workbook wb;
    // The ten edits inside the macro are recorded as a single step.
    wb.beginMacro(QStringLiteral("fill"));
    for (int r = 1; r <= 10; ++r)
        wb.setCellDouble(1, r, 0, r);
    wb.endMacro();
    wb.undo();
    EXPECT_EQ(wb.sheet(0).storedCellCount(), 0);

    // With room for three steps, only the last three of the five edits below stay undoable;
    // undoing them brings back the value 1 written by the second edit.
    wb.setUndoLimit(3);
    for (int i = 0; i < 5; ++i)
        wb.setCellDouble(1, 1, 0, i);
    int steps = 0;
    while (wb.canUndo()) {
        wb.undo();
        ++steps;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(wb.cellDouble(1, 1), 1);

    wb.clearUndo();
    // With recording off, the edit below changes the cell but leaves no history entry.
    wb.setUndoEnabled(false);
    wb.setCellDouble(1, 1, 0, 99);
    EXPECT_FALSE(wb.canUndo());

    // Opening a file clears the history.
    wb.setUndoEnabled(true);
    wb.setCellDouble(1, 1, 0, 100);
    // Loading the bytes of a fresh workbook replaces the content and drops the entry for the edit
    // to 100.
    ASSERT_TRUE(wb.fromBytes(Workbook().toBytes()));
    EXPECT_FALSE(wb.canUndo());
}

namespace {

// Everything visible of a workbook as one text, for comparing states.
QString dump(const Workbook &wb)
{
    // Colours are resolved to RGB values so that two states compare equal even when palette
    // indices differ; a negative textColor is written as 0.
    QString out;
    for (int s = 0; s < wb.sheetCount(); ++s) {
        const Sheet &sh = wb.sheet(s);
        out += QStringLiteral("[%1 %2x%3]").arg(sh.label()).arg(sh.colCount()).arg(sh.rowCount());
        // Only cells the sheet actually stores are visited, together with type, text, formula or
        // else number, note, font style and colour.
        sh.forEachCell([&](int c, int r, const Cell &cell) {
            const CellFormat &f = wb.formats().at(cell.format);
            out += QStringLiteral("(%1,%2:%3|%4|%5|%6|%7|%8)")
                       .arg(c).arg(r).arg(int(cell.type)).arg(cell.text).arg(cell.formula.isEmpty() ? QString::number(cell.number) : cell.formula)
                       .arg(cell.note).arg(f.fontStyle).arg(f.textColor < 0 ? 0 : wb.color(f.textColor));
        });
        for (const QRect &m : sh.merges())
            out += QStringLiteral("M%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
        for (auto it = sh.controls().cbegin(); it != sh.controls().cend(); ++it)
            out += QStringLiteral("C%1").arg(it.key());
        for (int r = 0; r < sh.rowCount(); ++r)
            if (sh.rowHeight(r) != Sheet::DefaultRowHeight)
                out += QStringLiteral("H%1=%2").arg(r).arg(sh.rowHeight(r));
    }
    for (int i = 0; i < wb.nameCount(); ++i)
        out += QStringLiteral("N%1@%2").arg(wb.nameAt(i).name).arg(wb.nameAt(i).sheet);
    return out;
}

} // namespace

TEST(Undo, RandomEditsUndoToTheStartAndRedoToTheEnd)
{
    for (quint32 seed : {5u, 1234u, 80808u}) {
        // A linear congruential generator gives each seed a fixed, repeatable edit sequence;
        // shifting by 8 drops the low bits, which repeat with short periods, before taking the
        // remainder. rnd(n) yields 0 to n - 1.
        auto rnd = [&](int n) { seed = seed * 1664525u + 1013904223u; return int((seed >> 8) % quint32(n)); };
        Workbook wb;
        // The limit is far above the at most 600 recorded edits (300 steps, case 13 making two),
        // so no history is trimmed and undo can reach the start.
        wb.setUndoLimit(10000);
        wb.setCellText(1, 1, 0, QStringLiteral("start"));
        // Clearing after the first edit makes the state with "start" the point that undoing
        // everything must return to.
        wb.clearUndo();
        const QString start = dump(wb);
        int steps = 0;
        for (int step = 0; step < 300; ++step) {
            const int s = rnd(wb.sheetCount());
            const int c = rnd(wb.colCount(s)), r = rnd(wb.rowCount(s));
            // The area spans one to three columns and rows from the chosen cell.
            const QRect area = cellRect(c, r, c + rnd(3), r + rnd(3));
            const QString before = dump(wb);
            switch (rnd(14)) {
            case 0: wb.setCellText(c, r, s, QStringLiteral("t%1").arg(step)); break;
            case 1: wb.setFormula(c, r, s, QStringLiteral("A1+%1").arg(step)); break;
            case 2: wb.setNote(c, r, s, QStringLiteral("n%1").arg(step)); break;
            case 3: wb.modifyFormat(s, area, [&](CellFormat &f) { f.fontStyle ^= StyleBold; }); break;
            case 4: wb.insertRows(r, 1 + rnd(2), s); break;
            case 5: wb.deleteRows(r, 1, s); break;
            case 6: wb.insertCols(c, 1, s); break;
            case 7: wb.deleteCols(c, 1, s); break;
            case 8: wb.mergeCells(s, area); break;
            case 9: wb.setCellControl(c, r, s, QStringLiteral("x"), 2); break;
            case 10: wb.insertSheets(rnd(wb.sheetCount() + 1), 1); break;
            case 11: wb.deleteSheets(s, 1); break;
            case 12: wb.swapRows(r, rnd(wb.rowCount(s)), s); break;
            case 13: wb.setRowHeight(r, s, 5 + rnd(30)); wb.setName(QStringLiteral("N"), s, area); break;
            }
            // Count the steps that changed something.
            if (dump(wb) != before)
                ++steps;
        }
        const QString end = dump(wb);
        int undone = 0;
        while (wb.canUndo()) {
            wb.undo();
            ++undone;
        }
        EXPECT_EQ(dump(wb), start) << "seed run " << seed;
        // An edit that changed nothing may still be recorded, and case 13 makes two edits, so the
        // undo count can exceed the counted changes but never fall below them.
        EXPECT_GE(undone, steps);
        while (wb.canRedo())
            wb.redo();
        EXPECT_EQ(dump(wb), end) << "seed run " << seed;
    }
}
