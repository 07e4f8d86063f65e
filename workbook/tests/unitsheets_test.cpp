// Tests of loading and saving a unit's figures between the set database and
// the workbook.

#include "workbook/paramsheet.h"
#include "workbook/unitsheets.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbook;

namespace {

// A workbook with the parameter sheet and two data sheets: a heading of two
// rows and a data area of 3 rows x 2 columns starting at (2, 3).
class UnitSheetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        sheet.CellControl = &control;
        sheet.InsertSheet(1, 2);
        for (int s = 0; s < 3; ++s) {
            sheet.SetColCount(s, 16);
            sheet.SetRowCount(s, 10);
        }
        sheet.RenameSheet(1, QStringLiteral("表一"));
        sheet.RenameSheet(2, QStringLiteral("表二"));
        for (int s = 1; s <= 2; ++s) {
            sheet.SetCellDouble(2, s + 1, 0, 1, true);   // column offset
            sheet.SetCellDouble(3, s + 1, 0, 2, true);   // row offset
            sheet.SetCellDouble(4, s + 1, 0, 2, true);   // columns
            sheet.SetCellDouble(5, s + 1, 0, 3, true);   // rows
            sheet.SetCellText(1, 1, s, QStringLiteral("\\\\填报单位"), true, true);
            sheet.SetCellText(2, 1, s, QStringLiteral("\\\\截止时间"), true, true);
            sheet.SetCellNote(s, 3, 1, QStringLiteral("  --field=备注"));
        }
        ado::Connection::createDatabase(dir.filePath("d.mdf"));
        db.open(ado::Connection::jetConnectionString(dir.filePath("d.mdf")));
        for (const char *t : {"T001", "T002"})
            db.execute(QStringLiteral("create table %1 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,X002 FLOAT)")
                           .arg(QLatin1String(t)));
        NotesStore::EnsureNoteTable(db);
        db.execute(QStringLiteral("insert into T001 values (5,'2024',1,10,20)"));
        db.execute(QStringLiteral("insert into T001 values (5,'2024',2,0,4.5)"));
        db.execute(QStringLiteral("insert into T001 values (5,'2023',1,99,99)"));
        db.execute(QStringLiteral("insert into NOTETB (Sheet,Col,Row,statUnit,stattime,valueStr) values (1,3,1,5,'2024','O''Brien ')"));

        unit.sheet = &sheet;
        unit.connection = &db;
        unit.objid = 5;
        unit.unitName = QStringLiteral("第一中学");
        unit.year = QStringLiteral("2024");
        unit.yearCellText = unit.year;
        unit.colours.DataBackColor = 0xffffff;
    }
    double stored(const char *table, int rowno, const char *column, const char *year = "2024")
    {
        return db.queryValue(QStringLiteral("select %1 from %2 where statunit=5 and stattime=? and rowno=?")
                                 .arg(QLatin1String(column), QLatin1String(table)),
                             {QString::fromLatin1(year), rowno})
            .toDouble();
    }

    QTemporaryDir dir;
    TCell5 control;
    TCellSheet sheet;
    ado::Connection db;
    UnitContext unit;
    NotesStore notes;
};

} // namespace

TEST_F(UnitSheetsTest, ParameterSheetGettersRoundAndFloor)
{
    sheet.SetCellDouble(4, 2, 0, 2.5, true);
    EXPECT_EQ(GetSheetDataColCount(sheet, 1), 2);
    sheet.SetCellDouble(4, 2, 0, 3.5, true);
    EXPECT_EQ(GetSheetDataColCount(sheet, 1), 4);
    struct Case { const char *text; int expected; } cases[] = {
        {"12.6", 12}, {"-1.5", -2}, {"abc", 0}, {"", 0}, {" 7 ", 7}};
    for (const Case &c : cases)
        EXPECT_EQ(TextToInt(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Data areas are checked when a workbook is taken into use: each value of
// a bad one is named in the refusal; the fixture's areas and the largest
// allowed one pass.
TEST_F(UnitSheetsTest, AbsurdDataAreasAreRefused)
{
    EXPECT_NO_THROW(ValidateDataAreas(sheet, QStringLiteral("/x/Reports.cel")));
    const struct { int col; double value; const char *named; } cases[] = {
        {4, 1e9, "1000000000"},                 // columns
        {5, 1e9, "1000000000"},                 // rows
        {3, 2147483647, "2147483647"},          // row offset beyond the sheet
        {5, 2147483647, "2147483647"},
        {5, 1e6, "1000000"},
        {2, -1, "-1"},
        {4, 1e300, "1E300"},
        {5, 8, "第10行"},                        // 2 + 8 rows: past the sheet's 9
        {4, 15, "第16列"},                       // 1 + 15 columns: past the sheet's 15
    };
    for (const auto &c : cases) {
        const double kept = sheet.GetCellDouble(c.col, 3, 0);
        sheet.SetCellDouble(c.col, 3, 0, c.value, true);
        try {
            ValidateDataAreas(sheet, QStringLiteral("/x/Reports.cel"));
            ADD_FAILURE() << "accepted " << c.value << " in column " << c.col;
        } catch (const std::runtime_error &e) {
            const QString message = QString::fromUtf8(e.what());
            for (const char *part : {"Reports.cel", "表二", c.named})
                EXPECT_TRUE(message.contains(QString::fromUtf8(part))) << message.toStdString();
        }
        sheet.SetCellDouble(c.col, 3, 0, kept, true);
    }

    // The largest areas pass while all sheets together stay within the
    // cell limit (sheet 1 has 6 data cells).
    sheet.SetRowCount(2, kMaxDataRows + 3);
    sheet.SetColCount(2, kMaxDataColumns + 2);
    sheet.SetCellDouble(4, 3, 0, kMaxDataCells / kMaxDataRows, true);
    sheet.SetCellDouble(5, 3, 0, kMaxDataRows - 1, true);
    EXPECT_NO_THROW(ValidateDataAreas(sheet, QStringLiteral("/x/Reports.cel")));
    sheet.SetCellDouble(4, 3, 0, kMaxDataColumns, true);
    sheet.SetCellDouble(5, 3, 0, kMaxDataCells / kMaxDataColumns - 1, true);
    EXPECT_NO_THROW(ValidateDataAreas(sheet, QStringLiteral("/x/Reports.cel")));
    for (const auto &[cols, rows] : {std::pair{1, kMaxDataRows + 1}, std::pair{kMaxDataColumns + 1, 1},
                                     std::pair{kMaxDataColumns, kMaxDataRows}}) {
        sheet.SetCellDouble(4, 3, 0, cols, true);
        sheet.SetCellDouble(5, 3, 0, rows, true);
        EXPECT_THROW(ValidateDataAreas(sheet, QStringLiteral("/x/Reports.cel")), std::runtime_error) << cols << rows;
    }
}

TEST_F(UnitSheetsTest, LoadFillsDataHeadingsAndTexts)
{
    notes.open(db, NotesStore::tableName(false), unit.year);
    LoadUnitSheets(unit, notes);
    EXPECT_EQ(sheet.GetCellDouble(2, 3, 1), 10);
    EXPECT_EQ(sheet.GetCellDouble(3, 3, 1), 20);
    EXPECT_EQ(sheet.GetCellDouble(3, 4, 1), 4.5);
    EXPECT_EQ(sheet.GetCellHideZero(2, 4, 1), 1);
    // rowno 3 has no row: zeros.
    EXPECT_EQ(sheet.GetCellDouble(2, 5, 1), 0);
    EXPECT_EQ(sheet.GetCellText(1, 1, 1), QStringLiteral("填报单位：第一中学"));
    EXPECT_EQ(sheet.GetCellText(2, 1, 1), QStringLiteral("2024年12月31日"));
    EXPECT_EQ(sheet.GetCellText(3, 1, 1), QStringLiteral("O'Brien"));
    EXPECT_FALSE(sheet.IsModified());

    // A refresh after a unit change rewrites the name heading by its prefix.
    unit.unitName = QStringLiteral("第二中学");
    LoadUnitSheets(unit, notes);
    EXPECT_EQ(sheet.GetCellText(1, 1, 1), QStringLiteral("填报单位：第二中学"));
}

// A load reads the stored figures as a recordset over the same query
// would give them, whatever the tables' column types and stored values:
// integers and NULLs in number columns, rows numbered twice, out of range
// or without a number, texts, fractions and other types.
TEST_F(UnitSheetsTest, LoadReadsFiguresAsTheRecordsetGivesThem)
{
    struct Case { const char *name, *columns; QList<const char *> rows; };
    const Case cases[] = {
        {"plain numbers", "rowno int, X001 FLOAT, X002 FLOAT",
         {"2, 1.5, 7", "1, NULL, -3", "2, 99, 99", "0, 5, 5", "4, 6, 6", "NULL, 8, 8", "3, 9007199254740993, 0.1"}},
        {"integer columns", "rowno smallint, X001 int, X002 bigint", {"1, 4, 5000000000", "3, NULL, -2"}},
        {"text in a number column", "rowno int, X001 FLOAT, X002 FLOAT", {"1, 'abc', 2", "2, '12', 3"}},
        {"fraction as row number", "rowno int, X001 FLOAT, X002 FLOAT", {"1.5, 1, 1", "2, 2, 2"}},
        {"row number beyond int", "rowno int, X001 FLOAT, X002 FLOAT", {"4294967297, 1, 1", "3, 3, 3"}},
        {"decimal and yes/no columns", "rowno int, X001 NUMERIC(10,2), X002 BIT", {"1, 2.345, 5", "2, 7, 0"}},
        {"row number as float", "rowno FLOAT, X001 FLOAT, X002 FLOAT", {"1.0, 1, 1", "3.7, 3, 3"}},
    };
    const DataArea area = GetSheetDataArea(sheet, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.execute(QStringLiteral("drop table T001"));
        db.execute(QStringLiteral("create table T001 (statunit int, StatTime CHAR(4), %1)").arg(QLatin1String(c.columns)));
        for (const char *row : c.rows)
            db.execute(QStringLiteral("insert into T001 values (5, '2024', %1)").arg(QLatin1String(row)));
        db.execute(QStringLiteral("insert into T001 values (6, '2024', 1, 77, 77)"));
        ado::Recordset rs = db.query(QStringLiteral("select * from T001 where StatUnit=? and stattime=?"), {5, unit.year});
        const SheetFigures expected = ReadSheetFigures(rs, area);
        LoadUnitSheets(unit, notes);
        for (int u = 1; u <= area.rowCount; ++u)
            for (int a = 1; a <= area.colCount; ++a)
                EXPECT_EQ(sheet.GetCellDouble(area.colOffset + a, area.rowOffset + u, 1),
                          expected.values[(u - 1) * area.colCount + (a - 1)])
                    << "row " << u << " column " << a;
    }
}

TEST_F(UnitSheetsTest, SaveUpdatesAppendsAndKeepsOtherYears)
{
    notes.open(db, NotesStore::tableName(false), unit.year);
    LoadUnitSheets(unit, notes);
    sheet.SetCellDouble(2, 3, 1, 11, true);
    sheet.SetCellDouble(3, 5, 1, 7, true);
    sheet.SetCellDouble(2, 4, 2, 3, true);
    sheet.SetCellText(3, 1, 1, QStringLiteral("新的说明"), true, true);
    SaveUnitSheets(unit);

    EXPECT_EQ(stored("T001", 1, "X001"), 11);
    EXPECT_EQ(stored("T001", 3, "X002"), 7);
    EXPECT_EQ(stored("T001", 1, "X001", "2023"), 99);
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T002 where statunit=5")).toInt(), 3);
    EXPECT_EQ(stored("T002", 2, "X001"), 3);
    EXPECT_EQ(db.queryValue(QStringLiteral("select valueStr from NOTETB where Sheet=1 and statUnit=5")).toString(),
              QStringLiteral("新的说明"));
    // Sheet 2's text cell was empty: stored as an empty text.
    EXPECT_EQ(db.queryValue(QStringLiteral("select valueStr from NOTETB where Sheet=2 and statUnit=5")).toString(),
              QString());
}

// After a unit's save only that unit's notes are read again: its new and
// removed texts show, another unit's stay as the store read them, and the
// store closes when the notes table is gone.
TEST_F(UnitSheetsTest, RereadingOneUnitsNotesKeepsTheOthers)
{
    db.execute(QStringLiteral("insert into NOTETB (Sheet,Col,Row,statUnit,stattime,valueStr) values "
                              "(1,3,1,6,'2024',' 六 '),(2,3,1,5,'2024','旧'),(1,3,1,5,'2023','去年')"));
    notes.open(db, NotesStore::tableName(false), unit.year);
    EXPECT_EQ(notes.FindNote(1, 3, 1, 5), QStringLiteral("O'Brien"));
    EXPECT_EQ(notes.FindNote(1, 3, 1, 6), QStringLiteral("六"));
    EXPECT_EQ(notes.FindNote(2, 3, 1, 5), QStringLiteral("旧"));

    db.execute(QStringLiteral("update NOTETB set valueStr='新 ' where statUnit=5 and Sheet=1 and stattime='2024'"));
    db.execute(QStringLiteral("delete from NOTETB where statUnit=5 and Sheet=2"));
    db.execute(QStringLiteral("update NOTETB set valueStr='改' where statUnit=6"));
    notes.rereadUnit(db, 5);
    EXPECT_EQ(notes.FindNote(1, 3, 1, 5), QStringLiteral("新"));
    EXPECT_EQ(notes.FindNote(2, 3, 1, 5), QString());
    EXPECT_EQ(notes.FindNote(1, 3, 1, 6), QStringLiteral("六"));
    notes.reread(db);
    EXPECT_EQ(notes.FindNote(1, 3, 1, 6), QStringLiteral("改"));

    db.execute(QStringLiteral("drop table NOTETB"));
    notes.rereadUnit(db, 5);
    EXPECT_FALSE(notes.isOpen());
    EXPECT_EQ(notes.FindNote(1, 3, 1, 6), QString());
}

TEST_F(UnitSheetsTest, FailedSaveLeavesStoredFiguresAsTheyWere)
{
    notes.open(db, NotesStore::tableName(false), unit.year);
    LoadUnitSheets(unit, notes);
    sheet.SetCellDouble(2, 3, 1, 555, true);

    // A text cell longer than the column refuses the save before anything.
    sheet.SetCellText(3, 1, 2, QString(201, QLatin1Char('x')), true, true);
    EXPECT_THROW(SaveUnitSheets(unit), SaveRefused);
    EXPECT_EQ(stored("T001", 1, "X001"), 10);
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from NOTETB")).toInt(), 1);

    // A missing data table fails the save; sheet 1's rows are rolled back.
    sheet.SetCellText(3, 1, 2, QString(), true, true);
    db.execute(QStringLiteral("drop table T002"));
    EXPECT_ANY_THROW(SaveUnitSheets(unit));
    EXPECT_EQ(stored("T001", 1, "X001"), 10);
    EXPECT_EQ(db.queryValue(QStringLiteral("select valueStr from NOTETB where Sheet=1")).toString(),
              QStringLiteral("O'Brien "));
}

// The data area's attributes: zero shown blank only where the table has
// the value column, read-only colours on protected cells, data colours on
// the others; a column the table lacks keeps what the cell held.
TEST_F(UnitSheetsTest, LoadPaintsReadOnlyCellsAndSkipsMissingColumns)
{
    db.execute(QStringLiteral("drop table T002"));
    db.execute(QStringLiteral("create table T002 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT)"));
    db.execute(QStringLiteral("insert into T002 values (5,'2024',2,7)"));
    unit.colours.ReadOnlyFontColor = 0x0000ff;
    unit.colours.ReadOnlyBackColor = 0x00ffff;
    unit.colours.DataFontColor = 0x000000;
    unit.colours.DataBackColor = 0xffffff;
    sheet.SetCellText(3, 4, 2, QStringLiteral("留着"), true, true);
    sheet.SetCellProtection(2, 2, 5, 5);   // X001 of row 3
    sheet.SetCellProtection(2, 3, 3, 5);   // X002 of row 1
    LoadUnitSheets(unit, notes);

    EXPECT_EQ(sheet.GetCellDouble(2, 4, 2), 7);
    EXPECT_EQ(sheet.GetCellText(3, 4, 2), QStringLiteral("留着"));
    const int roFont = sheet.GetColorIndex(unit.colours.ReadOnlyFontColor);
    const int roBack = sheet.GetColorIndex(unit.colours.ReadOnlyBackColor);
    const int dataBack = sheet.GetColorIndex(unit.colours.DataBackColor);
    for (int r = 3; r <= 5; ++r) {
        for (int c = 2; c <= 3; ++c) {
            const bool readOnly = (c == 2 && r == 5) || (c == 3 && r == 3);
            EXPECT_EQ(sheet.GetCellBackColor(c, r, 2), readOnly ? roBack : dataBack) << c << "," << r;
            if (readOnly)
                EXPECT_EQ(sheet.GetCellTextColor(c, r, 2), roFont) << c << "," << r;
            EXPECT_EQ(sheet.GetCellHideZero(c, r, 2), c == 2 ? 1 : 0) << c << "," << r;
        }
    }
    EXPECT_FALSE(sheet.IsModified());
}
