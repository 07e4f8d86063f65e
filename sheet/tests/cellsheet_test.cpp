// Tests of the sheet interface over the control: structural operations,
// events, references, files and printing.

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/celluibackend.h"
#include "sheet/sheetguard.h"

#include "cell/workbook.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh control, a sheet that drives it, a scripted prompter that fails the test
// on any prompt it was not told to expect, and a temporary directory for files.
class CellSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before the sheet is touched, so a message shown by any operation of the test
        // lands in the scripted prompter rather than on screen.
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
        // The fixture's sheet is default-constructed and drives nothing until this assignment;
        // Cell5.OperationsWithoutAControlRaise shows that such a sheet throws instead.
        sheet.CellControl = &control;
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // Every scripted answer must have been used. The prompter and the guard are then
        // uninstalled, so the next test starts with the login guard and no leftover answers.
        EXPECT_TRUE(prompter.verifyAllUsed());
        ui::Prompter::setInstance(nullptr);
        SheetOperationGuard::setInstance(nullptr);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    cell::Workbook &wb() { return *control.workbook(); }

    ui::ScriptedPrompter prompter;
    TCell5 control;
    TCellSheet sheet;
    QTemporaryDir dir;
};

// Records every sheet event as a line, checking the sender on the way.
struct EventLog
{
    // One line per event received, in the order they fired.
    QStringList lines;
    // When true, each before-handler attached here sets Allow to false, vetoing its operation.
    bool veto = false;

    // Replaces every structural and label handler of the sheet with one that appends to this log,
    // so only the latest attached log records anything. Each handler first checks that the sender
    // is the control, not the sheet.
    void attach(TCellSheet &s, QObject *expectedSender)
    {
        auto check = [expectedSender](QObject *sender) { EXPECT_EQ(sender, expectedSender); };
        // Makes a before-handler that logs "name start". It checks that Allow arrives true, so a
        // veto can only come from this handler.
        auto before = [this, check](const char *name) {
            return [this, check, name](QObject *sender, int start, bool &allow) {
                check(sender);
                EXPECT_TRUE(allow);
                lines << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(start);
                if (veto)
                    allow = false;
            };
        };
        s.OnInsertRowBefore = before("InsertRowBefore");
        s.OnDeleteRowBefore = before("DeleteRowBefore");
        s.OnInsertColBefore = before("InsertColBefore");
        s.OnDeleteColBefore = before("DeleteColBefore");
        s.OnInsertSheetBefore = before("InsertSheetBefore");
        s.OnDeleteSheetBefore = before("DeleteSheetBefore");
        // For after-events that carry a start, a sheet and a count, such as InsertRowAfter, logged
        // as "name start sheet count".
        auto after3 = [this, check](const char *name) {
            return [this, check, name](QObject *sender, int start, int sheetNo, int count) {
                check(sender);
                lines << QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(name)).arg(start).arg(sheetNo).arg(count);
            };
        };
        s.OnInsertRowAfter = after3("InsertRowAfter");
        s.OnDeleteRowAfter = after3("DeleteRowAfter");
        s.OnInsertColAfter = after3("InsertColAfter");
        // DeleteColAfter and the sheet after-events carry no sheet number, only start and count.
        auto after2 = [this, check](const char *name) {
            return [this, check, name](QObject *sender, int start, int count) {
                check(sender);
                lines << QStringLiteral("%1 %2 %3").arg(QLatin1String(name)).arg(start).arg(count);
            };
        };
        s.OnDeleteColAfter = after2("DeleteColAfter");
        s.OnInsertSheetAfter = after2("InsertSheetAfter");
        s.OnDeleteSheetAfter = after2("DeleteSheetAfter");
        s.SetOnSheetLabelChangeBefore([this, check](QObject *sender, const QString &label, int sheetNo, bool &allow) {
            check(sender);
            lines << QStringLiteral("LabelBefore %1 %2").arg(label).arg(sheetNo);
            if (veto)
                allow = false;
        });
        s.SetOnSheetLabelChangeAfter([this, check](QObject *sender, const QString &label, int sheetNo) {
            check(sender);
            lines << QStringLiteral("LabelAfter %1 %2").arg(label).arg(sheetNo);
        });
    }
};

// Each case's measure takes the sheet, row or column count before and after the run. A vetoed run
// must log only its before-event and leave the measure unchanged; an allowed one must log both
// events and change it.
TEST_F(CellSheetTest, StructuralOperationsFireTheirEventsInOrderAndRespectAVeto)
{
    struct Case {
        const char *name;
        std::function<void(TCellSheet &)> run;
        QStringList expected;                      // events when allowed
        std::function<int(TCellSheet &)> measure;  // what the operation changes
    };
    const auto rows = [](TCellSheet &s) { return s.GetRowCount(0); };
    const auto cols = [](TCellSheet &s) { return s.GetColCount(0); };
    const auto sheets = [](TCellSheet &s) { return s.GetSheetCount(); };
    const std::vector<Case> cases = {
        {"InsertRow", [](TCellSheet &s) { s.InsertRow(3, 2, 0, false); },
         {"InsertRowBefore 3", "InsertRowAfter 3 0 2"}, rows},
        {"DeleteRow", [](TCellSheet &s) { s.DeleteRow(3, 2, 0); },
         {"DeleteRowBefore 3", "DeleteRowAfter 3 0 2"}, rows},
        {"InsertCol", [](TCellSheet &s) { s.InsertCol(2, 1, 0); },
         {"InsertColBefore 2", "InsertColAfter 2 0 1"}, cols},
        {"DeleteCol", [](TCellSheet &s) { s.DeleteCol(2, 3, 0); },
         {"DeleteColBefore 2", "DeleteColAfter 2 3"}, cols},
        {"InsertSheet", [](TCellSheet &s) { s.InsertSheet(1, 2); },
         {"InsertSheetBefore 1", "InsertSheetAfter 1 2"}, sheets},
        {"DeleteSheet", [](TCellSheet &s) { s.DeleteSheet(1, 1); },
         {"DeleteSheetBefore 1", "DeleteSheetAfter 1 1"}, sheets},
    };
    // With sheets 0 to 2 in place, the DeleteSheet case can remove sheet 1 and the row and column
    // cases work on sheet 0 without touching the others.
    sheet.InsertSheet(1, 2); // three sheets to work on
    for (const Case &k : cases) {
        // The vetoed attempt runs first, so the allowed run of each case starts from the same
        // state the veto left untouched.
        for (bool veto : {true, false}) {
            EventLog log;
            log.veto = veto;
            log.attach(sheet, &control);
            const int before = k.measure(sheet);
            k.run(sheet);
            if (veto) {
                EXPECT_EQ(log.lines, QStringList{k.expected.first()}) << k.name;
                EXPECT_EQ(k.measure(sheet), before) << k.name;
            } else {
                EXPECT_EQ(log.lines, k.expected) << k.name;
                EXPECT_NE(k.measure(sheet), before) << k.name;
            }
        }
    }

    // A change the workbook refuses reports nothing done.
    {
        EventLog refused;
        refused.attach(sheet, &control);
        const int sheets = sheet.GetSheetCount();
        // Out-of-range starts still fire their before-event, which allows them, but the workbook
        // refuses, so no after-event follows. The row count on the next line is read after the
        // refused delete and is therefore the same value.
        sheet.DeleteSheet(sheets + 3, 1);
        sheet.DeleteRow(sheet.GetRowCount(0) + 5, 1, 0);
        EXPECT_EQ(refused.lines, (QStringList{QStringLiteral("DeleteSheetBefore %1").arg(sheets + 3),
                                              QStringLiteral("DeleteRowBefore %1").arg(sheet.GetRowCount(0) + 5)}));
        EXPECT_EQ(sheet.GetSheetCount(), sheets);
    }

    // Renaming, vetoed and allowed.
    EventLog log;
    log.attach(sheet, &control);
    log.veto = true;
    const QString old = sheet.GetSheetLabel(1);
    // The first rename is vetoed: one before-event and the old label kept. The second is allowed
    // and adds a before and an after, which gives the three lines checked below.
    sheet.RenameSheet(1, QStringLiteral("基本情况"));
    EXPECT_EQ(sheet.GetSheetLabel(1), old);
    log.veto = false;
    sheet.RenameSheet(1, QStringLiteral("基本情况"));
    EXPECT_EQ(sheet.GetSheetLabel(1), QStringLiteral("基本情况"));
    EXPECT_EQ(sheet.FindSheet(QStringLiteral("基本情况")), 1);
    EXPECT_EQ(log.lines, (QStringList{"LabelBefore 基本情况 1", "LabelBefore 基本情况 1",
                                      "LabelAfter 基本情况 1"}));
}

// A count of 0 returns before any event. The row count includes the label row, so with, for
// example, 10 rows the last one is 9. Inserting at 10 appends rows 10 and 11, and both take the
// height 33 set on row 9.
TEST_F(CellSheetTest, InsertRowWithoutCountFiresNothingAndAppendedRowsKeepTheLastHeight)
{
    EventLog log;
    log.attach(sheet, &control);
    const int rows = sheet.GetRowCount(0);
    sheet.InsertRow(2, 0, 0, false);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(sheet.GetRowCount(0), rows);

    sheet.SetRowHeight(rows - 1, 0, 33, 1);
    sheet.InsertRow(rows, 2, 0, false);
    EXPECT_EQ(sheet.GetRowCount(0), rows + 2);
    EXPECT_EQ(sheet.GetRowHeight(rows, 0), 33);
    EXPECT_EQ(sheet.GetRowHeight(rows + 1, 0), 33);
}

// Rows 5 and 6 are inserted below row 4 and copy its bold style and back colour. With ClearNotes
// set they do not copy its notes, while row 4 itself keeps them.
TEST_F(CellSheetTest, InsertedRowsInheritFormatsAndClearNotesOnRequest)
{
    const int bold = 2;
    for (int c = 1; c <= 3; ++c) {
        TCellInfo info;
        info.FontStyle = bold;
        info.BackColor = sheet.GetColorIndex(0xFF0000);
        info.Note = QStringLiteral("--FIELD=X");
        // Note that SetCellInfo takes the sheet first: (0, c, 4) is column c of row 4 on sheet 0.
        sheet.SetCellInfo(0, c, 4, info, CellInfoAttr::FontStyle | CellInfoAttr::BackColor | CellInfoAttr::Note);
    }
    sheet.InsertRow(5, 2, 0, true);
    for (int r : {5, 6}) {
        TCellInfo info;
        sheet.ReadCellInfo(0, 2, r, CellInfoAttr::All, info);
        EXPECT_EQ(info.FontStyle, bold) << r;
        EXPECT_EQ(sheet.GetColorByIndex(info.BackColor), 0xFF0000) << r;
        EXPECT_TRUE(info.Note.isEmpty()) << r;
    }
    // The row the new rows were copied from keeps its notes.
    EXPECT_EQ(sheet.GetCellNote(0, 2, 4), QStringLiteral("--FIELD=X"));
}

// A1..A3 hold 1, 2 and 3, so SUM gives 6. Inserting one row at 2 moves the formulas from row 5 to
// row 6 and widens A1:A3 to A1:A4. The new A2 = 10 gives 1 + 10 + 2 + 3 = 16. Deleting rows 1 and
// 2 brings the formulas to row 4 with A1:A2, and inserting column 1 turns A into B.
TEST_F(CellSheetTest, ReferencesShiftOnInsertAndDelete)
{
    for (int r = 1; r <= 3; ++r)
        sheet.SetCellDouble(1, r, 0, r, false);
    ASSERT_EQ(sheet.SetFormula(1, 5, 0, QStringLiteral("SUM(A1:A3)")), 1);
    ASSERT_EQ(sheet.SetFormula(2, 5, 0, QStringLiteral("A3*2")), 1);
    sheet.RecalcAll();
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(1, 5, 0), 6);

    sheet.InsertRow(2, 1, 0, false);
    EXPECT_EQ(sheet.GetFormula(1, 6, 0), QStringLiteral("SUM(A1:A4)"));
    EXPECT_EQ(sheet.GetFormula(2, 6, 0), QStringLiteral("A4*2"));
    sheet.SetCellDouble(1, 2, 0, 10, false);
    sheet.RecalcAll();
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(1, 6, 0), 16);

    sheet.DeleteRow(1, 2, 0);
    EXPECT_EQ(sheet.GetFormula(1, 4, 0), QStringLiteral("SUM(A1:A2)"));
    EXPECT_EQ(sheet.GetFormula(2, 4, 0), QStringLiteral("A2*2"));

    sheet.InsertCol(1, 1, 0);
    EXPECT_EQ(sheet.GetFormula(2, 4, 0), QStringLiteral("SUM(B1:B2)"));
    EXPECT_EQ(sheet.GetFormula(3, 4, 0), QStringLiteral("B2*2"));
}

TEST_F(CellSheetTest, CellsReadAndWrittenByKind)
{
    sheet.SetCellText(1, 1, 0, QStringLiteral("填报单位：某单位"), false, false);
    sheet.SetCellDouble(2, 1, 0, 12.5, false);
    // Direct = true and false store the same number here; both read back as number cells.
    sheet.SetCellDouble(3, 1, 0, 7, true);
    sheet.SetFormula(4, 1, 0, QStringLiteral("B1+C1"));
    sheet.SetCellNote(0, 5, 1, QStringLiteral("备注"));
    // AsText keeps "0012" as text of format type 7 rather than the number 12.
    sheet.SetCellText(6, 1, 0, QStringLiteral("0012"), false, true);
    sheet.RecalcAll();

    // Column 5 holds only a note and reads as empty, type 0. Column 7 is never written and also
    // reads as empty. The formula in column 4 reads 12.5 + 7 = 19.5 after RecalcAll.
    struct Case { int col; int type; const char *text; double value; bool formula; };
    const Case cases[] = {
        {1, 1, "填报单位：某单位", 0, false},
        {2, 2, "12.5", 12.5, false},
        {3, 2, "7", 7, false},
        {4, 2, "19.5", 19.5, true},
        {5, 0, "", 0, false},
        {6, 1, "0012", 0, false},
        {7, 0, "", 0, false},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(sheet.GetCellType(0, k.col, 1), k.type) << k.col;
        EXPECT_EQ(sheet.GetCellText(k.col, 1, 0), QString::fromUtf8(k.text)) << k.col;
        if (k.type == 2) {
            EXPECT_DOUBLE_EQ(sheet.GetCellDouble(k.col, 1, 0), k.value) << k.col;
        }
        EXPECT_EQ(sheet.HasFormula(k.col, 1, 0), k.formula) << k.col;
    }
    EXPECT_EQ(sheet.GetFormula(4, 1, 0), QStringLiteral("B1+C1"));
    EXPECT_EQ(sheet.GetCellNote(0, 5, 1), QStringLiteral("备注"));
    EXPECT_EQ(sheet.GetCellFormatType(0, 6, 1), 7);

    // An empty formula removes it; an empty note removes the note.
    sheet.SetFormula(4, 1, 0, QString());
    EXPECT_FALSE(sheet.HasFormula(4, 1, 0));
    sheet.SetCellNote(0, 5, 1, QString());
    EXPECT_TRUE(sheet.GetCellNote(0, 5, 1).isEmpty());

    // A number format makes a number cell holding 0 with its decimals.
    sheet.SetCellNumberFormat(2, 2, 0, QStringLiteral("0.00"), false);
    EXPECT_EQ(sheet.GetCellType(0, 2, 2), 2);
    EXPECT_EQ(sheet.GetCellFormatType(0, 2, 2), 1);
    EXPECT_EQ(sheet.GetCellText(2, 2, 0), QStringLiteral("0.00"));
}

TEST_F(CellSheetTest, OpenAndSaveWithPassword)
{
    QStringList events;
    sheet.SetOnOpenFileBefore([&](QObject *s, const QString &f) { EXPECT_EQ(s, &control); events << "before " + f; });
    sheet.SetOnOpenFileAfter([&](QObject *, const QString &f) { events << "after " + f; });

    const QString file = path(QStringLiteral("Reports.cel"));
    sheet.SetCellText(1, 1, 0, QStringLiteral("工资总额"), false, false);
    sheet.SetCellDouble(2, 1, 0, 3.25, false);
    // The password is the control's. SaveFile writes it into the file, and OpenFile must be given
    // it again.
    control.setDocumentPassword(QStringLiteral("kilbent"));
    EXPECT_TRUE(sheet.IsModified());
    ASSERT_TRUE(sheet.SaveFile(file, 0));
    EXPECT_FALSE(sheet.IsModified());

    sheet.SetCellText(1, 1, 0, QStringLiteral("changed"), false, false);
    // A wrong password fails the open but still fires both open events. The cell changed before it
    // keeps the unsaved value rather than the file's.
    EXPECT_FALSE(sheet.OpenFile(file, QStringLiteral("wrong")));
    EXPECT_EQ(events, (QStringList{"before " + file, "after " + file}));

    events.clear();
    ASSERT_TRUE(sheet.OpenFile(file, QStringLiteral("kilbent")));
    EXPECT_EQ(events, (QStringList{"before " + file, "after " + file}));
    EXPECT_FALSE(sheet.IsModified());
    EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("工资总额"));
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 3.25);

    // Saving again keeps the password it was opened with.
    sheet.SetCellDouble(2, 1, 0, 4, false);
    ASSERT_TRUE(sheet.SaveFile(file, 0));
    EXPECT_FALSE(sheet.OpenFile(file, QString()));
    EXPECT_TRUE(sheet.OpenFile(file, QStringLiteral("kilbent")));
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 4);
}

// The save fails on a directory that does not exist. Exactly one message is shown, its caption
// checked below, and the workbook stays modified with its content unchanged.
TEST_F(CellSheetTest, AFailedSaveSaysSoAndKeepsTheWorkbookModified)
{
    sheet.SetCellText(1, 1, 0, QStringLiteral("x"), false, false);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("文件保存未成功"));
    EXPECT_FALSE(sheet.SaveFile(path(QStringLiteral("no/such/dir/a.cel")), 0));
    ASSERT_EQ(prompter.calls().size(), 1);
    EXPECT_EQ(prompter.calls().first().caption, QStringLiteral("信息"));
    EXPECT_TRUE(sheet.IsModified());
    EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("x"));
}

// SaveToVariant leaves the modified flag as it found it, whether false or true. LoadFromVariant
// clears the flag and replaces the content; an empty QVariant fails and leaves the flag cleared.
TEST_F(CellSheetTest, MemoryImagesRoundTripAndKeepTheModifiedFlag)
{
    sheet.SetCellText(1, 1, 0, QStringLiteral("甲"), false, false);
    sheet.SetModified(false);
    QVariant image;
    ASSERT_TRUE(sheet.SaveToVariant(image));
    EXPECT_FALSE(sheet.IsModified());
    sheet.SetModified(true);
    ASSERT_TRUE(sheet.SaveToVariant(image));
    EXPECT_TRUE(sheet.IsModified());

    sheet.SetCellText(1, 1, 0, QStringLiteral("乙"), false, false);
    ASSERT_TRUE(sheet.LoadFromVariant(image));
    EXPECT_FALSE(sheet.IsModified());
    EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("甲"));

    EXPECT_FALSE(sheet.LoadFromVariant(QVariant()));
    EXPECT_FALSE(sheet.IsModified());

    // Images loaded again and again, alternating with another one: each
    // load gives the image as it was, whatever was changed in between.
    sheet.InsertSheet(1, 1);
    sheet.SetCellDouble(2, 2, 1, 7, true);
    sheet.SetCellBackColor(2, 2, 1, sheet.GetColorIndex(0x00ff00));
    QVariant second;
    ASSERT_TRUE(sheet.SaveToVariant(second));
    // Three rounds alternate a one-sheet image and a two-sheet image. Each load must restore its
    // image's sheet count, text, number and colour, whatever the previous round changed in
    // between.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(sheet.LoadFromVariant(image));
        EXPECT_EQ(sheet.GetSheetCount(), 1);
        EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("甲"));
        sheet.SetCellText(1, 1, 0, QStringLiteral("丙"), false, false);
        ASSERT_TRUE(sheet.LoadFromVariant(second));
        EXPECT_EQ(sheet.GetSheetCount(), 2);
        EXPECT_EQ(sheet.GetCellDouble(2, 2, 1), 7);
        EXPECT_EQ(sheet.GetCellBackColor(2, 2, 1), sheet.GetColorIndex(0x00ff00));
        sheet.SetCellDouble(2, 2, 1, 8, true);
    }
    // An image made after a change holds the change.
    ASSERT_TRUE(sheet.SaveToVariant(second));
    ASSERT_TRUE(sheet.LoadFromVariant(image));
    ASSERT_TRUE(sheet.LoadFromVariant(second));
    EXPECT_EQ(sheet.GetCellDouble(2, 2, 1), 8);
}

TEST_F(CellSheetTest, CellInfoIsReadAndCopiedThroughTheMask)
{
    sheet.SetCellDouble(1, 1, 0, 42, false);
    TCellInfo src;
    src.CellAlign = 4 | 32;
    src.TextLayout = 2;
    src.FormatType = 1;
    src.Decimals = 2;
    src.HideZero = 1;
    src.ExtraAttr3 = 9;   // written only with format type 2
    src.ExtraAttr4 = 4;
    src.TextColor = sheet.GetColorIndex(0x0000FF);
    src.BackColor = sheet.GetColorIndex(0xFFFF00);
    src.FontIndex = sheet.GetFontIndex(QStringLiteral("宋体"));
    src.FontStyle = 2 | 4;
    src.FontSize = QVariant::fromValue(12.0f);
    src.Protection = 5;
    src.Note = QStringLiteral("说明");
    src.Borders[SideLeft] = {3, 7};
    src.Borders[SideBottom] = {2, 7};
    src.Value = 99;            // never written
    src.CellType = 1;          // never written
    // 0x3FFFFE covers the bits 0x2 to 0x200000; clearing Formula leaves CellAlign through
    // ExtraAttr9. That excludes CellType, Text, Value, Borders and Note, which are added
    // explicitly where wanted.
    const int formatMask = 0x3FFFFE & ~CellInfoAttr::Formula;
    sheet.SetCellInfo(0, 1, 1, src, formatMask | CellInfoAttr::Note | CellInfoAttr::Borders);

    TCellInfo all;
    sheet.ReadCellInfo(0, 1, 1, CellInfoAttr::All, all);
    EXPECT_EQ(all.CellType, 2);
    EXPECT_DOUBLE_EQ(all.Value, 42);
    // With format type 1 and 2 decimals, the number 42 shows as "42.00". CellAlign 4 | 32 reads
    // back as 36 and FontStyle 2 | 4 as 6.
    EXPECT_EQ(all.Text, QStringLiteral("42.00"));
    EXPECT_EQ(all.CellAlign, 36);
    EXPECT_EQ(all.TextLayout, 2);
    EXPECT_EQ(all.Decimals, 2);
    EXPECT_EQ(all.HideZero, 1);
    // ExtraAttr3 was set to 9, but the format type written was 1, so the attribute stays 0.
    EXPECT_EQ(all.ExtraAttr3, 0);
    EXPECT_EQ(all.ExtraAttr4, 4);
    EXPECT_EQ(sheet.GetFontName(all.FontIndex), QStringLiteral("宋体"));
    EXPECT_EQ(all.FontStyle, 6);
    EXPECT_FLOAT_EQ(all.FontSize.toFloat(), 12.0f);
    EXPECT_EQ(all.Protection, 5);
    EXPECT_EQ(sheet.GetCellProtection(0, 1, 1), 5);
    EXPECT_EQ(all.Note, QStringLiteral("说明"));
    EXPECT_EQ(all.Borders[SideLeft][0], 3);
    EXPECT_EQ(all.Borders[SideBottom][0], 2);
    // Only the line styles are written, not their colours.
    EXPECT_NE(all.Borders[SideLeft][1], 7);
    EXPECT_TRUE(all.Formula.isEmpty());

    // One bit alone fills only its field.
    TCellInfo one;
    // Sentinel values: reading with the FontSize bit alone must leave every other field exactly as
    // the caller set it.
    one.CellAlign = -5;
    one.Text = QStringLiteral("keep");
    sheet.ReadCellInfo(0, 1, 1, CellInfoAttr::FontSize, one);
    EXPECT_FLOAT_EQ(one.FontSize.toFloat(), 12.0f);
    EXPECT_EQ(one.CellAlign, -5);
    EXPECT_EQ(one.Text, QStringLiteral("keep"));

    // Copying with the same mask gives the same format elsewhere.
    sheet.SetCellInfo(0, 2, 2, all, formatMask);
    TCellInfo copy;
    sheet.ReadCellInfo(0, 2, 2, formatMask, copy);
    EXPECT_EQ(copy.TextColor, all.TextColor);
    EXPECT_EQ(copy.BackColor, all.BackColor);
    EXPECT_EQ(copy.FontStyle, all.FontStyle);
    EXPECT_EQ(copy.Decimals, all.Decimals);
    // The format mask excludes Value and Text, so the target cell gets the format but stays empty,
    // type 0.
    EXPECT_EQ(sheet.GetCellType(0, 2, 2), 0);

    // Writing everything never writes the value; the text bit replaces the text.
    sheet.SetCellText(3, 3, 0, QStringLiteral("old"), false, false);
    TCellInfo text;
    text.Text = QStringLiteral("new");
    text.Value = 5;
    // CellType and Value are read-only bits and are skipped, so only the text bit changes the
    // cell.
    sheet.SetCellInfo(0, 3, 3, text, CellInfoAttr::Text | CellInfoAttr::Value | CellInfoAttr::CellType);
    EXPECT_EQ(sheet.GetCellText(3, 3, 0), QStringLiteral("new"));
    TCellInfo value;
    value.Value = 7;
    // The Value bit alone changes nothing: the cell still holds the 42 written at the start.
    sheet.SetCellInfo(0, 1, 1, value, CellInfoAttr::Value);
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(1, 1, 0), 42);

    // An empty formula in the record never removes the cell's formula; the
    // format type 2 lets the third extra attribute through.
    sheet.SetFormula(4, 4, 0, QStringLiteral("1+1"));
    TCellInfo f;
    f.FormatType = 2;
    f.ExtraAttr3 = 9;
    // With the Formula bit set and an empty Formula field, the formula "1+1" stays in place.
    // Format type 2 written in the same call lets ExtraAttr3 = 9 through.
    sheet.SetCellInfo(0, 4, 4, f, CellInfoAttr::Formula | CellInfoAttr::ExtraAttr3 | CellInfoAttr::FormatType);
    EXPECT_TRUE(sheet.HasFormula(4, 4, 0));
    TCellInfo back;
    sheet.ReadCellInfo(0, 4, 4, CellInfoAttr::All, back);
    EXPECT_EQ(back.ExtraAttr3, 9);
    EXPECT_EQ(back.Formula, QStringLiteral("1+1"));

    // Range writes visit the rectangle; a reversed one writes nothing.
    TCellInfo color;
    color.BackColor = sheet.GetColorIndex(0x00FF00);
    // The range (5,5)-(6,6) covers four cells; the far corner (6,6) is checked.
    sheet.SetRangeCellInfo(0, 5, 5, 6, 6, color, CellInfoAttr::BackColor);
    EXPECT_EQ(sheet.GetCellBackColor(6, 6, 0), color.BackColor);
    // The rectangle (7,7)-(6,6) has its first corner after its last, so no cell is visited and
    // (7,7) keeps its colour.
    sheet.SetRangeCellInfo(0, 7, 7, 6, 6, color, CellInfoAttr::BackColor);
    EXPECT_NE(sheet.GetCellBackColor(7, 7, 0), color.BackColor);
}

// The counts are set per sheet. Then -1, and also -7, read the current sheet's counts, while an
// explicit sheet number reads that sheet whatever is current.
TEST_F(CellSheetTest, CountsOfMinusOneMeanTheCurrentSheet)
{
    sheet.InsertSheet(1, 1);
    sheet.SetColCount(1, 8);
    sheet.SetRowCount(1, 15);
    sheet.SetColCount(0, 5);
    sheet.SetRowCount(0, 6);
    sheet.SetCurSheet(1);
    EXPECT_EQ(sheet.GetColCount(-1), 8);
    EXPECT_EQ(sheet.GetRowCount(-1), 15);
    EXPECT_EQ(sheet.GetRowCount(-7), 15);
    sheet.SetCurSheet(0);
    EXPECT_EQ(sheet.GetColCount(-1), 5);
    EXPECT_EQ(sheet.GetRowCount(-1), 6);
    EXPECT_EQ(sheet.GetColCount(1), 8);
}

// The evaluation pass's edge case, in manual and in automatic mode: the values the
// pass writes are what the cells show afterwards, and the formulas stay.
TEST_F(CellSheetTest, EvaluateAllFormulasWritesRoundedValuesTextsAndErrors)
{
    // Each mode starts from a reset workbook, so formulas from the first pass cannot leak into the
    // second.
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        wb().reset();
        sheet.SetManualCalc(manual);
        sheet.SetFormula(1, 1, 0, QStringLiteral("2.00000000004"));
        sheet.SetFormula(2, 1, 0, QStringLiteral("2.0004"));
        sheet.SetFormula(3, 1, 0, QStringLiteral("1/0"));
        sheet.SetFormula(4, 1, 0, QStringLiteral("\"甲\"&\"乙\""));
        // After the pass A1 holds exactly 2, so A1*3 must give exactly 6; the exact comparisons on
        // A1 and E1 check that nothing like 2.00000000004 survives. 2.0004, by contrast, is kept
        // as it is.
        sheet.SetFormula(5, 1, 0, QStringLiteral("A1*3"));   // reads a rounded result
        sheet.EvaluateAllFormulas(1);
        EXPECT_EQ(sheet.GetCellDouble(1, 1, 0), 2.0);
        EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("2"));
        EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 2.0004);
        EXPECT_EQ(sheet.GetCellText(3, 1, 0), QStringLiteral("错误"));
        EXPECT_EQ(sheet.GetCellText(4, 1, 0), QStringLiteral("甲乙"));
        EXPECT_EQ(sheet.GetCellDouble(5, 1, 0), 6.0);
        // Read again: still there (automatic mode recalculates nothing away).
        EXPECT_EQ(sheet.GetCellText(3, 1, 0), QStringLiteral("错误"));
        EXPECT_EQ(sheet.GetCellDouble(1, 1, 0), 2.0);
        // The formulas are kept.
        EXPECT_TRUE(sheet.HasFormula(1, 1, 0));
        EXPECT_TRUE(sheet.HasFormula(3, 1, 0));
        EXPECT_EQ(wb().formula(3, 1, 0), QStringLiteral("1/0"));
        EXPECT_EQ(wb().formula(2, 1, 0), QStringLiteral("2.0004"));
        if (!manual) {
            // A later change recalculates as ever.
            sheet.SetCellDouble(1, 2, 0, 1, false);
            sheet.SetFormula(1, 3, 0, QStringLiteral("A2+1"));
            EXPECT_EQ(sheet.GetCellDouble(1, 3, 0), 2.0);
            EXPECT_EQ(sheet.GetCellText(3, 1, 0), QStringLiteral("#Error"));
        }
    }
    sheet.SetManualCalc(false);
}

// Both sheets start with A1 = 1 and B1 = A1*10 = 10. In manual mode A1 becomes 2 and 3, but B1
// stays 10 until asked. RecalcSheet(1) gives 30 on sheet 1 only; RecalcAll then gives 20 on sheet
// 0. Back in automatic mode, A1 = 4 gives 40 at once.
TEST_F(CellSheetTest, ManualCalculationWaitsForItsSheetOrTheWholeWorkbook)
{
    wb().insertSheets(1, 1);
    ASSERT_EQ(sheet.GetSheetCount(), 2);
    for (int s : {0, 1}) {
        sheet.SetCellDouble(1, 1, s, 1, false);
        sheet.SetFormula(2, 1, s, QStringLiteral("A1*10"));
    }
    sheet.SetManualCalc(true);
    sheet.SetCellDouble(1, 1, 0, 2, false);
    sheet.SetCellDouble(1, 1, 1, 3, false);
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 10);   // stale until asked
    sheet.RecalcSheet(1);
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 1), 30);
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 10);   // the other sheet still waits
    sheet.RecalcAll();
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 20);
    sheet.SetManualCalc(false);
    sheet.SetCellDouble(1, 1, 0, 4, false);
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 1, 0), 40);
}

TEST_F(CellSheetTest, SumFormulasAlongASelection)
{
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("请选择两列以上的矩形区域"));
    // A selection one column wide, with a last argument of 1, is refused with a warning and writes
    // no formula.
    sheet.InsertSumFormulas(2, 1, 2, 3, 1);
    EXPECT_FALSE(sheet.HasFormula(2, 1, 0));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Warning);

    // A one-row selection with 4 writes no formula and shows no message.
    sheet.InsertSumFormulas(1, 2, 3, 2, 4);  // one row: nothing
    EXPECT_FALSE(sheet.HasFormula(1, 2, 0));
    EXPECT_FALSE(sheet.HasFormula(3, 2, 0));

    // With 2, column 3, the last of the selection, gets a SUM of columns 1 and 2 on each row.
    sheet.InsertSumFormulas(1, 1, 3, 2, 2);
    EXPECT_EQ(sheet.GetFormula(3, 1, 0), QStringLiteral("SUM(A1:B1)"));
    EXPECT_EQ(sheet.GetFormula(3, 2, 0), QStringLiteral("SUM(A2:B2)"));

    // With 5 over rows 5 to 7, the last column gets row sums, the last row gets column sums, and
    // the corner (3,7) sums the whole A5:B6 block.
    sheet.InsertSumFormulas(1, 5, 3, 7, 5);
    EXPECT_EQ(sheet.GetFormula(3, 5, 0), QStringLiteral("SUM(A5:B5)"));
    EXPECT_EQ(sheet.GetFormula(1, 7, 0), QStringLiteral("SUM(A5:A6)"));
    EXPECT_EQ(sheet.GetFormula(3, 7, 0), QStringLiteral("SUM(A5:B6)"));

    prompter.expectMessage(ui::Button::Ok, QStringLiteral("请选择两行两列以上的矩形区域"));
    // A one-row selection with 5 shows this message instead of writing.
    sheet.InsertSumFormulas(1, 9, 3, 9, 5);
    EXPECT_FALSE(sheet.HasFormula(3, 9, 0));
}

// Only (3,4) holds text, and after the merge the top-left cell (1,1) shows it. Unmerging from the
// inner cell (2,2) undoes the whole merged area.
TEST_F(CellSheetTest, MergeKeepsTheFirstText)
{
    sheet.SetCellText(3, 4, 0, QStringLiteral("末"), false, false);
    sheet.MergeRange(1, 1, 3, 4);
    EXPECT_TRUE(sheet.IsMergedCell(2, 2));
    EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("末"));
    int c1, r1, c2, r2;
    sheet.GetMergeRange(2, 3, c1, r1, c2, r2);
    EXPECT_EQ(QRect(QPoint(c1, r1), QPoint(c2, r2)), QRect(QPoint(1, 1), QPoint(3, 4)));
    sheet.UnmergeRange(2, 2, 2, 2);
    EXPECT_FALSE(sheet.IsMergedCell(2, 2));

    sheet.SetCellText(6, 1, 0, QStringLiteral("右"), false, false);
    sheet.SetCellText(5, 2, 0, QStringLiteral("下"), false, false);
    // Both (6,1) and (5,2) hold text. The top-left cell keeps "右" from (6,1), which comes first in
    // row order.
    sheet.MergeRange(5, 1, 6, 2);
    EXPECT_EQ(sheet.GetCellText(5, 1, 0), QStringLiteral("右"));
}

// The rectangle is cut to the data cells. The label cell (0,0) keeps its note, and the far corner
// 1000,1000 reaches past the sheet's 10 columns and 20 rows without error.
TEST_F(CellSheetTest, ClearNotesIsLimitedToTheDataCells)
{
    sheet.SetColCount(0, 10);
    sheet.SetRowCount(0, 20);
    sheet.SetCellNote(0, 0, 0, QStringLiteral("label"));
    sheet.SetCellNote(0, 1, 1, QStringLiteral("a"));
    sheet.SetCellNote(0, 9, 19, QStringLiteral("b"));
    sheet.ClearNotes(0, 0, 0, 1000, 1000);
    EXPECT_EQ(sheet.GetCellNote(0, 0, 0), QStringLiteral("label"));
    EXPECT_TRUE(sheet.GetCellNote(0, 1, 1).isEmpty());
    EXPECT_TRUE(sheet.GetCellNote(0, 9, 19).isEmpty());
}

// CopyRange records the copied rectangle in PasteSource, which the before-event receives along
// with source sheet 0. The vetoed paste writes nothing. The allowed one copies the text to (4,4),
// and the control's ExtendPaste reads 1 afterwards.
TEST_F(CellSheetTest, PasteFiresItsEventsWithTheCopiedRectangle)
{
    sheet.SetCellText(1, 1, 0, QStringLiteral("源"), false, false);
    sheet.CopyRange(1, 1, 2, 2);
    EXPECT_EQ(sheet.PasteSource, QRect(QPoint(1, 1), QPoint(2, 2)));

    QStringList log;
    bool veto = true;
    sheet.SetOnPasteBefore([&](QObject *s, const QRect &r, int src, bool &allow) {
        EXPECT_EQ(s, &control);
        log << QStringLiteral("before %1,%2-%3,%4 %5").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom()).arg(src);
        allow = !veto;
    });
    sheet.SetOnPasteAfter([&](QObject *, int c, int r, int s) { log << QStringLiteral("after %1 %2 %3").arg(c).arg(r).arg(s); });
    sheet.PasteCells(4, 4, 0, 1, 0);
    EXPECT_TRUE(sheet.GetCellText(4, 4, 0).isEmpty());
    veto = false;
    sheet.PasteCells(4, 4, 0, 1, 0);
    EXPECT_EQ(sheet.GetCellText(4, 4, 0), QStringLiteral("源"));
    EXPECT_EQ(control.ExtendPaste, 1);
    EXPECT_EQ(log, (QStringList{"before 1,1-2,2 0", "before 1,1-2,2 0", "after 4 4 0"}));

    // A cleared handler is no longer called.
    sheet.SetOnPasteBefore(nullptr);
    log.clear();
    sheet.PasteCells(6, 6, 0, 1, 0);
    EXPECT_EQ(log, QStringList{"after 6 6 0"});
}

// Printing goes to the control's backend; the guard decides whether it runs.
struct RecordingBackend : CellUiBackend
{
    QStringList calls;
    void beginPrintJob(TCell5 &, int v, const QString &t) override { calls << QStringLiteral("job %1 %2").arg(v).arg(t); }
    bool printSheet(TCell5 &c, int s, bool dlg) override
    {
        calls << QStringLiteral("print %1 %2 cur %3").arg(s).arg(dlg).arg(c.workbook()->currentSheet());
        return true;
    }
    bool printPreview(TCell5 &, int s) override { calls << QStringLiteral("preview %1").arg(s); return true; }
};

struct RecordingGuard : SheetOperationGuard
{
    bool login = true;
    // The operator-check answers are taken in order; once the list is empty, every check passes.
    QList<bool> answers;  // operator check answers, in order
    QList<int> logged;
    int asked = 0;
    bool loginPresent() const override { return login; }
    bool confirmOperatorPassword(TCellSheet &) override { ++asked; return answers.isEmpty() ? true : answers.takeFirst(); }
    void logFileOperation(TCellSheet &, int kind) override { logged << kind; }
};

// Three sheets with sheet 1 current. The answers true, false, true refuse sheet 1, so only sheets
// 0 and 2 print and each writes one print record (kind 4). One print job is begun with value 1 and
// an empty title, and afterwards sheet 1 is current again.
TEST_F(CellSheetTest, PrintingAllSheetsAsksPerSheetAndRestoresTheCurrentSheet)
{
    RecordingBackend backend;
    control.setUiBackend(&backend);
    sheet.InsertSheet(1, 2);
    sheet.SetCurSheet(1);

    RecordingGuard guard;
    guard.answers = {true, false, true};
    SheetOperationGuard::setInstance(&guard);
    sheet.PrintAllSheets();
    EXPECT_EQ(backend.calls, (QStringList{"job 1 ", "print 0 0 cur 0", "print 2 0 cur 2"}));
    EXPECT_EQ(guard.asked, 3);
    EXPECT_EQ(guard.logged, (QList<int>{4, 4}));
    EXPECT_EQ(sheet.GetCurSheet(), 1);

    backend.calls.clear();
    // Without a login, PrintAllSheetsExcept(0) prints sheets 1 and 2, but the asked and logged
    // counts stay at 3 and 2.
    guard.login = false;  // nobody logged in: nothing asked, nothing logged
    sheet.PrintAllSheetsExcept(0);
    EXPECT_EQ(backend.calls, (QStringList{"job 1 ", "print 1 0 cur 1", "print 2 0 cur 2"}));
    EXPECT_EQ(guard.asked, 3);
    EXPECT_EQ(guard.logged.size(), 2);
    control.setUiBackend(nullptr);
}

// The refused check writes no file and no record. The next save finds the answer list empty, so it
// passes, writes the file and records one output (kind 5).
TEST_F(CellSheetTest, ARefusedOperatorCheckSavesNothing)
{
    RecordingGuard guard;
    guard.answers = {false};
    SheetOperationGuard::setInstance(&guard);
    const QString file = path(QStringLiteral("refused.cel"));
    EXPECT_FALSE(sheet.SaveFile(file, 0));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(guard.logged.isEmpty());

    EXPECT_TRUE(sheet.SaveFile(file, 0));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(guard.logged, QList<int>{5});
}

TEST_F(CellSheetTest, ExportsWriteTheirFiles)
{
    sheet.SetCellText(1, 1, 0, QStringLiteral("单位"), false, false);
    sheet.SetCellDouble(2, 1, 0, 5, false);
    struct Case { quint8 type; const char *name; bool written; };
    // File types 0, 2, 3 and 4 write a file; 1 and 9 write none.
    const Case cases[] = {{0, "a.xlsx", true}, {2, "a.txt", true}, {3, "a.html", true},
                          {4, "a.csv", true}, {1, "b.xyz", false}, {9, "c.xyz", false}};
    for (const Case &k : cases) {
        const QString file = path(QString::fromUtf8(k.name));
        sheet.ExportFile(file, k.type);
        EXPECT_EQ(QFile::exists(file), k.written) << k.name;
    }
    // The dialog export asks for the file when the view offers no dialog.
    prompter.expectSaveFile(path(QStringLiteral("d.xlsx")));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("文件已输出到："));  // the user is told it is done
    sheet.ExportWithDialog(0);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("d.xlsx"))));
    // An empty file name cancels export 2 without a message; export 1 has no dialog at all, so no
    // prompt is scripted for it.
    prompter.expectSaveFile(QString());
    sheet.ExportWithDialog(2);
    sheet.ExportWithDialog(1);  // no such dialog: nothing asked

    // Writing into a directory that does not exist shows a failure message.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("文件输出未成功"));
    sheet.ExportFile(path(QStringLiteral("no/such/dir/a.csv")), 4);

    QFile csv(path(QStringLiteral("a.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("单位")));
}

// Settings are read from sheet 0, changed and written to sheet 1, then read back. Each nonzero
// entry of PrintFlags reads back as 1, so {3, 0, 0, 7} returns {1, 0, 0, 1}.
TEST_F(CellSheetTest, PrintSettingsCopyBetweenSheets)
{
    sheet.InsertSheet(1, 1);
    TCell5SheetPrintInfo info;
    sheet.GetPrintInfo(0, info);
    info.HeaderLeft = QStringLiteral("左");
    info.HeaderCentre = QStringLiteral("中");
    info.FooterRight = QStringLiteral("第&P页");
    info.FooterCentre = QStringLiteral("A|B");  // a "|" inside a part stays there
    info.PrintSetting2 = 1;
    info.PrintValue = 0.8;
    info.IndexedSettings = {150, 200, 250, 100};
    info.PrintFlags = {3, 0, 0, 7};
    info.PairedSettings[0] = {1, 3};
    ASSERT_TRUE(sheet.SetPrintInfo(1, info));

    TCell5SheetPrintInfo back;
    sheet.GetPrintInfo(1, back);
    EXPECT_EQ(back.HeaderLeft, QStringLiteral("左"));
    EXPECT_EQ(back.HeaderCentre, QStringLiteral("中"));
    EXPECT_TRUE(back.HeaderRight.isEmpty());
    EXPECT_EQ(back.FooterRight, QStringLiteral("第&P页"));
    EXPECT_EQ(back.FooterCentre, QStringLiteral("A|B"));
    EXPECT_EQ(back.PrintSetting2, 1);
    EXPECT_DOUBLE_EQ(back.PrintValue, 0.8);
    EXPECT_EQ(back.IndexedSettings, info.IndexedSettings);
    EXPECT_EQ(back.PrintFlags, (std::array<int, 4>{1, 0, 0, 1}));
    EXPECT_EQ(back.PairedSettings[0], (std::array<int, 2>{1, 3}));

    // A header kept without "|" is all left part.
    cell::PrintSettings p = wb().sheet(0).printSettings();
    p.header = QStringLiteral("只有左");
    wb().setPrintSettings(0, p);
    sheet.GetPrintInfo(0, back);
    EXPECT_EQ(back.HeaderLeft, QStringLiteral("只有左"));
    EXPECT_TRUE(back.HeaderCentre.isEmpty());
}

TEST_F(CellSheetTest, CurrentCellSelectionAndPermissions)
{
    // MoveToCell sets column and row together; SetCurCol changes the column and keeps row 4.
    sheet.MoveToCell(3, 4);
    EXPECT_EQ(sheet.GetCurCol(), 3);
    EXPECT_EQ(sheet.GetCurRow(), 4);
    sheet.SetCurCol(5);
    EXPECT_EQ(sheet.GetCurCol(), 5);
    EXPECT_EQ(sheet.GetCurRow(), 4);

    QList<QRect> seen;
    // SelectRange must emit the control's selChanged with the same corners that GetSelectRange
    // reports.
    QObject::connect(&control, &TCell5::selChanged, [&](int c1, int r1, int c2, int r2) {
        seen << QRect(QPoint(c1, r1), QPoint(c2, r2));
    });
    sheet.SelectRange(2, 3, 4, 6);
    int c1, r1, c2, r2;
    sheet.GetSelectRange(c1, r1, c2, r2);
    EXPECT_EQ(QRect(QPoint(c1, r1), QPoint(c2, r2)), QRect(QPoint(2, 3), QPoint(4, 6)));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), QRect(QPoint(2, 3), QPoint(4, 6)));

    // The sheet's permission setters write through to the control's own fields.
    sheet.SetAllowCut(false);
    EXPECT_FALSE(sheet.GetAllowCut());
    EXPECT_FALSE(control.AllowCut);
    sheet.SetManualCalc(true);
    EXPECT_TRUE(control.calcManaually());
    EXPECT_EQ(sheet.GetColorByIndex(sheet.GetColorIndex(0x123456)), 0x123456);
    // Colours are Windows colour numbers: 255 is pure red, 65536 * 255 pure blue.
    EXPECT_EQ(wb().color(sheet.GetColorIndex(0x0000FF)), qRgb(255, 0, 0));
    EXPECT_EQ(wb().color(sheet.GetColorIndex(0xFF0000)), qRgb(0, 0, 255));
}

// Three undo steps: the note, the nine-cell colour write and the two-row insert. The first Undo
// removes both rows and keeps the colour. The second Undo clears the colour of all nine cells in
// one step and leaves the earlier note. Redo brings the colour back.
TEST_F(CellSheetTest, MultiCellOperationsUndoInOneStep)
{
    sheet.SetCellNote(0, 2, 3, QStringLiteral("n"));
    TCellInfo info;
    info.BackColor = sheet.GetColorIndex(0x00FF00);
    sheet.SetRangeCellInfo(0, 1, 1, 3, 3, info, CellInfoAttr::BackColor);
    sheet.InsertRow(4, 2, 0, true);
    const int rows = sheet.GetRowCount(0);

    sheet.Undo();
    EXPECT_EQ(sheet.GetRowCount(0), rows - 2);
    EXPECT_EQ(sheet.GetCellBackColor(3, 3, 0), info.BackColor);
    sheet.Undo();
    EXPECT_NE(sheet.GetCellBackColor(1, 1, 0), info.BackColor);
    EXPECT_NE(sheet.GetCellBackColor(3, 3, 0), info.BackColor);
    EXPECT_EQ(sheet.GetCellNote(0, 2, 3), QStringLiteral("n"));
    sheet.Redo();
    EXPECT_EQ(sheet.GetCellBackColor(2, 2, 0), info.BackColor);
}

TEST_F(CellSheetTest, NamesSortFillAndLayout)
{
    // Named texts and areas; resetting the workbook drops every name.
    EXPECT_TRUE(sheet.SetDefinedValue(QStringLiteral("单位"), QStringLiteral("某局")));
    QString value;
    EXPECT_TRUE(sheet.GetDefinedValue(QStringLiteral("单位"), value));
    EXPECT_EQ(value, QStringLiteral("某局"));
    EXPECT_FALSE(sheet.GetDefinedValue(QStringLiteral("无"), value));
    wb().setName(QStringLiteral("Area"), 0, cell::cellRect(2, 3, 4, 5));
    wb().setName(QStringLiteral("Other"), 0, cell::cellRect(1, 1, 1, 1));
    int c1, r1, c2, r2;
    // The lookup finds "Area" by the lower-case "area", so name lookup ignores case.
    ASSERT_TRUE(sheet.GetNameRange(QStringLiteral("area"), c1, r1, c2, r2));
    EXPECT_EQ(QRect(QPoint(c1, r1), QPoint(c2, r2)), cell::cellRect(2, 3, 4, 5));
    EXPECT_EQ(sheet.GetNameCount(), 2);
    sheet.DeleteName(QStringLiteral("Other"));
    EXPECT_EQ(sheet.FindName(QStringLiteral("Other")), -1);
    sheet.DeleteName(QStringLiteral("Other"));  // a missing name is ignored
    sheet.ResetWorkbook();
    EXPECT_EQ(sheet.GetNameCount(), 0);
    EXPECT_FALSE(sheet.GetNameRange(QStringLiteral("Area"), c1, r1, c2, r2));

    // Sorting: one column over several rows, one row over several columns.
    const double column[] = {3, 1, 2};
    for (int r = 1; r <= 3; ++r)
        sheet.SetCellDouble(1, r, 0, column[r - 1], false);
    sheet.SelectRange(1, 1, 1, 3);
    // With 1 the column 3, 1, 2 sorts to 1, 2, 3; with 0 the row 3, 4, 5 sorts to 5, 4, 3.
    sheet.SortSelection(1);
    EXPECT_EQ(sheet.GetCellText(1, 1, 0) + sheet.GetCellText(1, 2, 0) + sheet.GetCellText(1, 3, 0), "123");
    for (int c = 3; c <= 5; ++c)
        sheet.SetCellDouble(c, 1, 0, c, false);
    sheet.SelectRange(3, 1, 5, 1);
    sheet.SortSelection(0);
    EXPECT_EQ(sheet.GetCellText(3, 1, 0) + sheet.GetCellText(4, 1, 0) + sheet.GetCellText(5, 1, 0), "543");

    // Filling down and clearing the selection.
    sheet.SetCellText(7, 1, 0, QStringLiteral("同"), false, false);
    sheet.SelectRange(7, 1, 7, 3);
    // FillSelection(1) copies the top text down to row 3. ClearSelectionContent(32) on the same
    // selection then leaves (7,3) empty.
    sheet.FillSelection(1);
    EXPECT_EQ(sheet.GetCellText(7, 3, 0), QStringLiteral("同"));
    sheet.ClearSelectionContent(32);
    EXPECT_EQ(sheet.GetCellType(0, 7, 3), 0);
    sheet.SetCellDouble(8, 2, 0, 5, false);
    // RangeCommand over the single cell (8,2), with these arguments, empties the number written
    // there.
    sheet.RangeCommand(8, 2, 8, 2, 0, 1);
    EXPECT_EQ(sheet.GetCellType(0, 8, 2), 0);

    // Frozen panes, page breaks, grid lines, zoom, check boxes.
    sheet.FreezeRows(1, 2);
    int first = 0, last = 0;
    // FreezeRows(1, 2) reports 1 with last = 2; a last of -1 removes the freeze, and the count
    // becomes 0.
    EXPECT_EQ(sheet.GetFrozenRows(first, last), 1);
    EXPECT_EQ(last, 2);
    sheet.FreezeRows(1, -1);
    EXPECT_EQ(sheet.GetFrozenRows(first, last), 0);
    sheet.SetHorzPageBreak(10, true);
    EXPECT_TRUE(sheet.HasHorzPageBreak(10));
    // Only the marked row 10 carries the break; row 11 reports none.
    EXPECT_EQ(sheet.GetHorzPageBreak(11), 0);
    sheet.SetGridLineVisible(0, false);
    EXPECT_EQ(sheet.IsGridLineVisible(0), 0);
    sheet.SetZoom(0, 1.5);
    // Zoom was set on sheet 0, the current one, so reading the factor with -1 returns it.
    EXPECT_DOUBLE_EQ(sheet.GetSheetFactor(-1), 1.5);
    sheet.SetCellControl(2, 2, 0, QStringLiteral("是"), 2);
    EXPECT_EQ(wb().cellControl(2, 2, 0).kind, 2);
    sheet.SetColWidth(3, 0, 120, 1);
    EXPECT_EQ(sheet.GetColWidth(3, 0), 120);
}

} // namespace

namespace {

// The control works on a workbook it is given. Control and sheet are destroyed at the end of the
// block, and the book still holds the text. Inserting a sheet emits no sheetChanged; only
// SetCurSheet does, with new sheet 1.
TEST(Cell5, AControlOverAWorkbookKeptElsewhere)
{
    cell::Workbook book;
    {
        TCell5 control(&book);
        TCellSheet sheet(&control);
        QList<int> sheets;
        QObject::connect(&control, &TCell5::sheetChanged, [&](int, int n) { sheets << n; });
        sheet.InsertSheet(1, 1);
        sheet.SetCurSheet(1);
        sheet.SetCellText(1, 1, 1, QStringLiteral("外部"), false, false);
        EXPECT_EQ(sheets, QList<int>{1});
    }
    EXPECT_EQ(book.cellText(1, 1, 1), QStringLiteral("外部"));
}

// The registered NO function is computed in the calcFunc handler as the sum of its two parameters,
// so NO(5,2) gives 7. An unknown function also raises calcFunc with its parameter count, but sets
// no result and shows "#Error"; its name may arrive in upper case.
TEST(Cell5, CustomFunctionsAreEvaluatedThroughTheControlsEvent)
{
    TCell5 control;
    TCellSheet sheet(&control);
    const QString definition = QStringLiteral(
        "\"序号填充函数\" Double NO(Double StartNO,Double StepLen])\r\nBEGIN_HELP\r\n"
        "Double NO(Double StartNO,Double StepLen)\r\n本函数用来序号填充\r\nEND_HELP");
    ASSERT_TRUE(control.registerFunction(definition));
    QStringList seen;
    QObject::connect(&control, &TCell5::calcFunc,
                     [&](int col, int row, int s, const QString &name, int rettype, int params) {
                         seen << QStringLiteral("%1 %2 %3 %4 %5 %6").arg(col).arg(row).arg(s).arg(name).arg(rettype).arg(params);
                         if (name.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0)
                             control.setFuncResultNumber(control.funcParamNumber(0) + control.funcParamNumber(1));
                     });
    sheet.SetFormula(2, 3, 0, QStringLiteral("NO(5,2)"));
    sheet.SetFormula(2, 4, 0, QStringLiteral("Unknown(1)"));
    sheet.RecalcAll();
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(2, 3, 0), 7);
    EXPECT_EQ(sheet.GetCellText(2, 4, 0), QStringLiteral("#Error"));
    EXPECT_TRUE(seen.contains(QStringLiteral("2 3 0 NO 2 2")));
    EXPECT_TRUE(seen.contains(QStringLiteral("2 4 0 Unknown 2 1")) || seen.contains(QStringLiteral("2 4 0 UNKNOWN 2 1")));

    // Registrations survive opening another workbook.
    sheet.ResetWorkbook();
    sheet.SetFormula(1, 1, 0, QStringLiteral("no(1,1)"));
    sheet.RecalcAll();
    EXPECT_DOUBLE_EQ(sheet.GetCellDouble(1, 1, 0), 2);
}

// With no control, operations throw std::logic_error, while the kept defaults such as Reserved1
// just return.
TEST(Cell5, OperationsWithoutAControlRaise)
{
    TCellSheet sheet;
    EXPECT_THROW(sheet.GetSheetCount(), std::logic_error);
    sheet.Reserved1(1, 2, 3);  // the kept defaults still do nothing
}

} // namespace
