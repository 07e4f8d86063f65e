// Tests of the wage-summary export library: its statements, cell references
// and the export through the library.

#include "summaryexport/formloginrs.h"
#include "summaryexport/summaryexport.h"
#include "summaryexport/ulmark.h"

#include "ado/connection.h"
#include "dblib/qorlogindlg.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "text/gbk.h"
#include "ui/scriptedprompter.h"
#include "testsupport.h"
#include "strictprompter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <dlfcn.h>

namespace {

// The message the export shows after it has committed. Every test in which an export succeeds
// scripts it once, answered with Ok.
const QString kDone = QStringLiteral("数据转换完毕！");

// ------------------------------------------------------------- pure parts

TEST(UlmarkText, StatementsAsSentToSqlServer)
{
    using namespace ulmark::sql;
    // Each statement builder is compared with its exact text. Only table names are pasted into the
    // SQL; every value is passed through a ? placeholder.
    EXPECT_EQ(tableSet(), "select TypeNo,SetTableNo from R100");
    EXPECT_EQ(unitList(), "select UnitCode,UnitName from UnitInfo Order by UnitType,PUnitCode desc");
    // The type, table-set and table numbers are joined as T<type>_<set>_<table>. The "05" keeps
    // its leading zero, which matches the T1_2_05 table the fixture creates.
    EXPECT_EQ(dataTableName("1", "2", "05"), "T1_2_05");
    EXPECT_EQ(selectUnitRows("T1_2_05"), "select * from [T1_2_05] where Zb0110=?");
    EXPECT_EQ(deleteUnitRows("T1_2_05"), "delete from [T1_2_05] where Zb0110=?");
    // The column count sets how many C columns follow the four fixed ones. With 3 there are seven
    // placeholders; with 0 only the fixed four remain.
    EXPECT_EQ(insertDataRow("T1_2_05", 3),
              "insert into [T1_2_05] (zb0110,RowID,starttime,zc9993,C1,C2,C3) values (?,?,?,?,?,?,?)");
    EXPECT_EQ(insertDataRow("T1_2_05", 0),
              "insert into [T1_2_05] (zb0110,RowID,starttime,zc9993) values (?,?,?,?)");
    // The delete for each R table matches the key columns that its insert writes: type, table set,
    // unit and table number.
    EXPECT_EQ(deleteR230(), "delete from R230 where typeNo=? and SetTableNo=? and zb0110=? and TableNo=?");
    EXPECT_EQ(insertR230(), "insert into r230 (TypeNo,SetTableNo,TableNo,Zb0110,Row,Col,sValue,starttime,zc9993)"
                            " values (?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(deleteR220(), "delete from R220 where typeNo=? and SetTableNo=? and zb0110=? and TableNo=?");
    EXPECT_EQ(insertR220(), "insert into r220 (TypeNo,SetTableNo,TableNo,Zb0110,CheckPass,starttime,startdate,enddate,Zc9993)"
                            " values (?,?,?,?,?,?,?,?,?)");
    // Only digits make a table name: nothing from outside reaches the SQL.
    for (const auto &[t, s, n] : std::initializer_list<std::array<const char *, 3>>{
             {"1", "2", "5 or 1=1"}, {"1", "2", "-5"}, {"1]; drop table R230;--", "2", "5"},
             {"", "2", "5"}, {"1", "2", "$1F"}})
        EXPECT_TRUE(dataTableName(t, s, n).isEmpty()) << t << " " << s << " " << n;
}

TEST(UlmarkText, CellReferencesDataAreasAndValues)
{
    // One parse case: the text, whether it should parse, and the expected column and row.
    struct RefCase { const char *text; bool ok; int col; int row; };
    // The cases fix the accepted form. The column is the number that ends at the row marker, so
    // "AB3" gives 3 and "列x" fails. The two characters after the marker are read as the row:
    // "行123" gives row 12, while "行5" fails.
    for (const RefCase &c : {RefCase{"列12行08", true, 12, 8}, RefCase{"AB3行05", true, 3, 5},
                             RefCase{"列3行5", false, 0, 0}, RefCase{"列行05", false, 0, 0},
                             RefCase{"列12列08", false, 0, 0}, RefCase{"列x行05", false, 0, 0},
                             RefCase{"列2行123", true, 2, 12}, RefCase{"", false, 0, 0}}) {
        const auto ref = ulmark::parseCellRef(QString::fromUtf8(c.text));
        ASSERT_EQ(ref.has_value(), c.ok) << c.text;
        if (ref) {
            EXPECT_EQ(ref->col, c.col) << c.text;
            EXPECT_EQ(ref->row, c.row) << c.text;
        }
    }

    // A data area is exactly four comma-separated integers. Spaces around them and negative
    // numbers pass. Fractions, other separators and any other count give no value.
    EXPECT_EQ(ulmark::parseDataArea("3,5,4,2"), (std::array<int, 4>{3, 5, 4, 2}));
    EXPECT_EQ(ulmark::parseDataArea(" 0, 1 ,2,-1"), (std::array<int, 4>{0, 1, 2, -1}));
    for (const char *bad : {"", "3,5,4", "3,5,4,2,1", "3,5,x,2", "3;5;4;2", "3,5,4.5,2"})
        EXPECT_FALSE(ulmark::parseDataArea(bad)) << bad;

    // Empty text becomes integer 0, so an empty cell in a data area is exported as 0. Whole
    // numbers stay qlonglong; a point or an exponent gives a double.
    EXPECT_EQ(ulmark::numericValue(""), QVariant(qlonglong(0)));
    EXPECT_EQ(ulmark::numericValue("42"), QVariant(qlonglong(42)));
    EXPECT_EQ(ulmark::numericValue("-7"), QVariant(qlonglong(-7)));
    EXPECT_EQ(ulmark::numericValue("12.50"), QVariant(12.5));
    EXPECT_EQ(ulmark::numericValue(".5"), QVariant(0.5));
    EXPECT_EQ(ulmark::numericValue("1e3"), QVariant(1000.0));
    for (const char *bad : {"abc", "1,234.00", "12%", "1 2", "0); drop table R230;--", " ", "--1"})
        EXPECT_FALSE(ulmark::numericValue(QString::fromUtf8(bad))) << bad;
}

// -------------------------------------------------------------- fixtures

// The outside wage-summary database, standing in as an SQLite file: type 1,
// table set 2, data tables 05 (four value columns) and 7 (two).
QString createOutsideDatabase(const QString &file)
{
    // The library opens this same file later, through the connection string returned below.
    ado::Connection::createDatabase(file);
    ado::Connection db(ado::Connection::jetConnectionString(file));
    // R100's single row (1,2) makes the data tables T1_2_*. Within UnitType 2, unit 002 has
    // PUnitCode '002' and unit 003 has '001', so sorting PUnitCode descending puts 002 first. R230
    // and R220 start empty.
    for (const char *statement : {
             "create table R100 (TypeNo int, SetTableNo int)",
             "insert into R100 values (1, 2)",
             "create table UnitInfo (UnitCode varchar(20), UnitName varchar(50), UnitType int, PUnitCode varchar(20))",
             "insert into UnitInfo values ('001', '总局', 1, '')",
             "insert into UnitInfo values ('003', '二处', 2, '001')",
             "insert into UnitInfo values ('002', '一处', 2, '002')",
             "create table T1_2_05 (zb0110 varchar(20), RowID int, starttime varchar(10), zc9993 varchar(1),"
             " C1 numeric(18,2), C2 numeric(18,2), C3 numeric(18,2), C4 numeric(18,2))",
             "create table T1_2_7 (zb0110 varchar(20), RowID int, starttime varchar(10), zc9993 varchar(1),"
             " C1 numeric(18,2), C2 numeric(18,2))",
             "create table R230 (TypeNo int, SetTableNo int, TableNo int, Zb0110 varchar(20), Row int, Col int,"
             " sValue varchar(200), starttime varchar(10), zc9993 varchar(1))",
             "create table R220 (TypeNo int, SetTableNo int, TableNo int, Zb0110 varchar(20), CheckPass varchar(2),"
             " starttime varchar(10), startdate varchar(10), enddate varchar(10), Zc9993 varchar(1))"})
        db.execute(QString::fromUtf8(statement));
    return ado::Connection::jetConnectionString(file);
}

// Under [relation], a sheet label maps to its table number. Under [DataArea], it maps to its area.
// A section named after a sheet maps a sheet cell to the R230 Row and Col it is written to. Here
// 列12行08=列3行05 stores cell (12,8) as Row 5, Col 3, and 3,5,4,2 covers columns 4..7 of rows 6..7.
const char *kConfig =
    "[SystemConfig]\r\nShow=1\r\n关于标题=工资统计\r\n"
    "[relation]\r\n工资表=05\r\n津贴表=7\r\n"
    "[DataArea]\r\n工资表=3,5,4,2\r\n津贴表=1,1,2,1\r\n"
    "[工资表]\r\n列12行08=列3行05\r\nAB2行01=列1行01\r\n";

// Each test starts from its own temporary folder, database, settings file and three-sheet
// workbook. A scripted prompter answers the messages in the order they are expected.
class UlmarkExportTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Any message that was not scripted fails the test. Installing the prompter as the
        // instance routes the library's messages to it.
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
        build();
    }
    void TearDown() override
    {
        // Every message that was scripted must also have been shown.
        EXPECT_TRUE(prompter.verifyAllUsed());
        ui::Prompter::setInstance(nullptr);
    }

    // A fresh database, settings file and workbook.
    void build()
    {
        // The library is unloaded before its files are replaced. The sheet is reset before the
        // control because the sheet holds a raw pointer to the control. Loop tests call build()
        // once per case.
        lib.unload();
        sheetHolder.reset();
        controlHolder.reset();
        // Replacing the holder deletes the previous temporary folder along with its database and
        // settings.
        dirHolder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir().isValid());
        controlHolder = std::make_unique<TCell5>();
        sheetHolder = std::make_unique<TCellSheet>();
        connectionString = createOutsideDatabase(dir().filePath("klms.db"));
        // Spelled in another case than the library asks for.
        writeConfig(kConfig);

        TCellSheet &sheet = *sheetHolder;
        // The control is attached before any sheet is inserted. InsertSheet(1, 2) adds two sheets
        // after sheet 0, which is the parameter sheet and is not exported.
        sheet.CellControl = controlHolder.get();
        sheet.InsertSheet(1, 2);
        sheet.RenameSheet(0, "参数");
        sheet.RenameSheet(1, "工资表");
        sheet.RenameSheet(2, "津贴表");
        // Fourteen columns and ten rows are enough to hold cell (12,8) that the [工资表] section
        // reads.
        for (int s = 1; s <= 2; ++s) {
            sheet.SetColCount(s, 14);
            sheet.SetRowCount(s, 10);
        }
        // 工资表: data area columns 4..7, rows 6..7; (5,7) stays empty.
        const char *cells[2][4] = {{"10", "20.5", "-3", "4"}, {"5", nullptr, "7", "1e2"}};
        // SetCellText takes column, row and sheet index in that order. Sheet 1's two rows fill
        // columns 4..7 of rows 6 and 7.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 4; ++i)
                if (cells[k][i])
                    sheet.SetCellText(4 + i, 6 + k, 1, QString::fromUtf8(cells[k][i]), true, false);
        // The quote in this text checks that cell texts are bound as values.
        sheet.SetCellText(12, 8, 1, "张三's 备注", true, true);
        sheet.SetCellText(2, 1, 1, "表头", true, true);
        // 津贴表: one row, columns 2..3 of row 2.
        sheet.SetCellText(2, 2, 2, "8", true, false);
        sheet.SetCellText(3, 2, 2, "9", true, false);
    }

    // The text is written as the given UTF-8 bytes. Truncate replaces any earlier file, so a case
    // can swap the settings after build().
    void writeConfig(const char *text)
    {
        QDir(dir().path()).mkpath("system/kvqbtran");
        QFile file(dir().filePath("system/kvqbtran/tranconfig.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The library as the program loads it.
    QLibrary &library()
    {
        // The library is loaded once and kept. A test that unloads it makes the next call load it
        // again from the program directory.
        if (!lib.isLoaded()) {
            lib.setFileName(testsupport::programDir() + "/libUlmark.so");
            EXPECT_TRUE(lib.load()) << lib.errorString().toStdString();
        }
        return lib;
    }

    // The host window is null. The UTF-16 buffers belong to QStrings that live through the call.
    // -1 means the symbol was missing, apart from the library's 0, 1 and 2.
    int exportTo(const QString &unit)
    {
        auto fn = reinterpret_cast<UlmarkExportToUnitFunc>(library().resolve("UlmarkExportToUnit"));
        EXPECT_NE(fn, nullptr);
        if (!fn)
            return -1;
        return fn(nullptr, &sheet(), reinterpret_cast<const char16_t *>(connectionString.utf16()),
                  reinterpret_cast<const char16_t *>(unit.utf16()),
                  reinterpret_cast<const char16_t *>(dir().path().utf16()));
    }

    // Every row of a table as "v1|v2|...", in rowid order.
    QStringList rows(const QString &table, const QString &where = QString())
    {
        ado::Connection db(connectionString);
        ado::Recordset rs = db.query("select * from " + table + (where.isEmpty() ? QString() : " where " + where)
                                     + " order by rowid");
        QStringList out;
        for (rs.first(); !rs.eof(); rs.next()) {
            QStringList values;
            for (int i = 0; i < rs.fieldCount(); ++i)
                values << rs.field(i).asString();
            out << values.join('|');
        }
        return out;
    }

    // Each call opens its own connection, so nothing stays open between the test's statements and
    // the library's.
    void execute(const QString &statement)
    {
        ado::Connection db(connectionString);
        db.execute(statement);
    }

    // Expected dates are computed from today's date in the format the export writes.
    QString today(const char *format) const { return QDate::currentDate().toString(QString::fromLatin1(format)); }

    QTemporaryDir &dir() { return *dirHolder; }
    TCellSheet &sheet() { return *sheetHolder; }

    ui::ScriptedPrompter prompter;
    std::unique_ptr<QTemporaryDir> dirHolder;
    // Members are destroyed in reverse order, so sheetHolder goes before the control it points to.
    std::unique_ptr<TCell5> controlHolder;
    std::unique_ptr<TCellSheet> sheetHolder;
    QString connectionString;
    QLibrary lib;
};

TEST_F(UlmarkExportTest, LibraryExportsItsFunctionsByName)
{
    EXPECT_NE(library().resolve("ExportToKOLANSport"), nullptr);
    EXPECT_NE(library().resolve("UlmarkExportToUnit"), nullptr);
    // The library exports only the entry points named above, not this one.
    EXPECT_EQ(library().resolve("ExportToRVN2005"), nullptr);
    // The data-access code is the program's shared copy, not one of the library's own.
    for (const char *symbol : {"_ZN3ado10ConnectionC1Ev", "_ZN5paths7resolveERK7QStringS2_"}) {
        QFunctionPointer address = library().resolve(symbol);
        ASSERT_NE(address, nullptr) << symbol;
        Dl_info info{};
        ASSERT_NE(dladdr(reinterpret_cast<void *>(address), &info), 0);
        EXPECT_FALSE(QString::fromLocal8Bit(info.dli_fname).endsWith("libUlmark.so")) << info.dli_fname;
    }
}

TEST_F(UlmarkExportTest, WritesEveryDataSheetForTheUnit)
{
    // A row for unit 009 that the export for 002 must leave alone.
    execute("insert into T1_2_05 values ('009', 1, '2000-01-01', '1', 1, 1, 1, 1)");
    // 津贴表 has no section of its own: it loses its cells for the unit.
    execute("insert into R230 values (1, 2, 7, '002', 1, 1, 'old', '2000.01.01', '1')");
    // A row for another unit in a table the export clears; it must survive.
    execute("insert into R230 values (1, 2, 7, '009', 1, 1, 'other unit', '2000.01.01', '1')");
    prompter.expectMessage(ui::Button::Ok, kDone);
    ASSERT_EQ(exportTo("002"), 0);
    // Unit 002 has no data yet, so no delete question is asked; the completion message is the only
    // one.
    ASSERT_EQ(prompter.calls().size(), 1);
    EXPECT_EQ(prompter.calls()[0].caption, "信息");
    EXPECT_EQ(prompter.calls()[0].icon, ui::Icon::Information);

    // Data tables and R220 take dates as yyyy-MM-dd, and zc9993 is '1'. In the second row, cell
    // (5,7) is empty and gives 0, while "1e2" gives 100.
    const QString d = today("yyyy-MM-dd");
    // Data area 3,5,4,2: RowID 1 and 2 from columns 4..7 of rows 6 and 7; empty gives 0.
    EXPECT_EQ(rows("T1_2_05", "zb0110='002'"),
              QStringList({"002|1|" + d + "|1|10|20.5|-3|4", "002|2|" + d + "|1|5|0|7|100"}));
    EXPECT_EQ(rows("T1_2_05", "zb0110='009'").size(), 1);   // other units untouched
    EXPECT_EQ(rows("T1_2_7"), QStringList({"002|1|" + d + "|1|8|9"}));
    // One cell per key of the sheet's own section, in file order; 津贴表 has none.
    const QString dot = today("yyyy.MM.dd");
    // The other unit's old row comes first. Then come the two cells of [工资表] in file order: cell
    // (12,8) as Row 5, Col 3, and cell (2,1) as Row 1, Col 1.
    EXPECT_EQ(rows("R230"), QStringList({"1|2|7|009|1|1|other unit|2000.01.01|1",
                                         "1|2|5|002|5|3|张三's 备注|" + dot + "|1",
                                         "1|2|5|002|1|1|表头|" + dot + "|1"}));
    // One R220 row per data sheet, with CheckPass "00" and all three dates today. Table "05" is
    // stored as the number 5.
    EXPECT_EQ(rows("R220"), QStringList({"1|2|5|002|00|" + d + "|" + d + "|" + d + "|1",
                                         "1|2|7|002|00|" + d + "|" + d + "|" + d + "|1"}));

    // Exporting again replaces the unit's rows: one question, asked once.
    prompter.expectMessage(ui::Button::Ok, "您转换的表中有数据，要删除吗？");
    prompter.expectMessage(ui::Button::Ok, kDone);
    ASSERT_EQ(exportTo("002"), 0);
    EXPECT_EQ(prompter.calls()[1].buttons, ui::Button::Ok | ui::Button::Cancel);
    EXPECT_EQ(rows("T1_2_05", "zb0110='002'").size(), 2);
    EXPECT_EQ(rows("T1_2_7").size(), 1);
    EXPECT_EQ(rows("R230").size(), 3);
    EXPECT_EQ(rows("R220").size(), 2);
}

// Settings files written on Windows are in code page 936.
TEST_F(UlmarkExportTest, ReadsALegacyGbkSettingsFile)
{
    // The same settings, encoded as GBK. The conversion must succeed for the test to mean
    // anything.
    const auto gbk = text::toGbk(QString::fromUtf8(kConfig));
    ASSERT_TRUE(gbk);
    QFile file(dir().filePath("system/kvqbtran/tranconfig.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(*gbk);
    file.close();
    prompter.expectMessage(ui::Button::Ok, kDone);
    ASSERT_EQ(exportTo("002"), 0);
    EXPECT_EQ(rows("T1_2_05").size(), 2);
    // Field 6 is sValue. The text must survive being read through the GBK-decoded settings.
    EXPECT_EQ(rows("R230", "Row=5").value(0).section('|', 6, 6), "张三's 备注");
}

TEST_F(UlmarkExportTest, RefusingToDeleteExistingDataWritesNothing)
{
    execute("insert into T1_2_05 values ('002', 1, '2000-01-01', '1', 1, 1, 1, 1)");
    execute("insert into R230 values (1, 2, 5, '002', 9, 9, 'old', '2000.01.01', '1')");
    prompter.expectMessage(ui::Button::Cancel, "您转换的表中有数据，要删除吗？");
    // Cancel returns 1. The seeded rows stay as they were, and R220 gains nothing.
    EXPECT_EQ(exportTo("002"), 1);
    EXPECT_EQ(rows("T1_2_05"), QStringList({"002|1|2000-01-01|1|1|1|1|1"}));
    EXPECT_EQ(rows("R230").size(), 1);
    EXPECT_TRUE(rows("R220").isEmpty());
}

// A fault at the second sheet takes back the first sheet's work and leaves
// the unit's earlier data as it was.
TEST_F(UlmarkExportTest, AFailureRollsBackEverything)
{
    // A named case, the change it makes to a freshly built fixture, and the start of the message
    // expected after the delete question.
    struct Case {
        const char *name;
        std::function<void(UlmarkExportTest &)> arrange;
        const char *message;
    };
    // Cell (3,2) of 津贴表 lies inside its data area 1,1,2,1. The rename leaves sheet 2 without a
    // [relation] entry.
    const Case cases[] = {
        {"non-numeric value", [](UlmarkExportTest &t) { t.sheet().SetCellText(3, 2, 2, "九", true, true); },
         "转换错误！(津贴表)\r\n"},
        {"failing insert", [](UlmarkExportTest &t) { t.execute("drop table T1_2_7"); },
         "转换错误！(津贴表)\r\n"},
        {"no relation entry", [](UlmarkExportTest &t) { t.sheet().RenameSheet(2, "其他表"); },
         "配置文件错误或者找不到对应的配置文件！"},
        {"table number not an integer",
         [](UlmarkExportTest &t) {
             t.writeConfig("[relation]\r\n工资表=05\r\n津贴表=7a\r\n[DataArea]\r\n工资表=3,5,4,2\r\n");
         },
         "配置文件错误！"},
        {"bad data area",
         [](UlmarkExportTest &t) {
             t.writeConfig("[relation]\r\n工资表=05\r\n津贴表=7\r\n[DataArea]\r\n工资表=3,5,4,2\r\n津贴表=1,1\r\n");
         },
         "转换错误！(津贴表)\r\n"},
        {"bad cell reference",
         [](UlmarkExportTest &t) {
             t.writeConfig("[relation]\r\n工资表=05\r\n津贴表=7\r\n[DataArea]\r\n工资表=3,5,4,2\r\n津贴表=1,1,2,1\r\n"
                           "[津贴表]\r\n列2行02=列x行01\r\n");
         },
         "转换错误！(津贴表)\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds first. The seeded unit data makes the delete question come before the
        // fault.
        build();
        execute("insert into T1_2_05 values ('002', 1, '2000-01-01', '1', 1, 1, 1, 1)");
        execute("insert into R220 values (1, 2, 5, '002', '00', 'a', 'b', 'c', '1')");
        c.arrange(*this);
        prompter.expectMessage(ui::Button::Ok, "您转换的表中有数据，要删除吗？");
        prompter.expectMessage(ui::Button::Ok, QString::fromUtf8(c.message));
        // After the fault, the seeded T1_2_05 row is back, and R230 has none of the two cells 工资表
        // would have written.
        EXPECT_EQ(exportTo("002"), 2);
        // The message may carry more text after the expected start.
        EXPECT_TRUE(prompter.messages().last().startsWith(QString::fromUtf8(c.message)))
            << prompter.messages().last().toStdString();
        EXPECT_EQ(rows("T1_2_05"), QStringList({"002|1|2000-01-01|1|1|1|1|1"}));
        EXPECT_TRUE(rows("R230").isEmpty());
        EXPECT_EQ(rows("R220"), QStringList({"1|2|5|002|00|a|b|c|1"}));
        // The database is free again: no transaction was left open.
        execute("insert into R100 values (9, 9)");
        execute("delete from R100 where TypeNo=9");
    }
}

// Without a usable type and table-set number nothing can be named: the
// export stops before writing.
TEST_F(UlmarkExportTest, TableSetProblemsStopBeforeWriting)
{
    // Three ways R100 fails: no row, a non-numeric TypeNo, and no table.
    for (const char *arrange : {"delete from R100", "update R100 set TypeNo = '1; drop table R230'",
                                "drop table R100"}) {
        SCOPED_TRACE(arrange);
        build();
        execute(QString::fromUtf8(arrange));
        prompter.expectMessage(ui::Button::Ok, "转换错误！\r\n");
        // Result 2, and neither the data tables nor R230 received anything.
        EXPECT_EQ(exportTo("002"), 2);
        EXPECT_TRUE(rows("T1_2_05").isEmpty());
        EXPECT_TRUE(rows("R230").isEmpty());
    }
}

// The program loads the library afresh for every call and unloads it after.
TEST_F(UlmarkExportTest, LibraryCanBeLoadedForEachCall)
{
    // The second call finds the data the first call wrote, so it is asked about deleting it.
    for (int call = 0; call < 2; ++call) {
        if (call)
            prompter.expectMessage(ui::Button::Ok, "您转换的表中有数据，要删除吗？");
        prompter.expectMessage(ui::Button::Ok, kDone);
        EXPECT_EQ(exportTo("002"), 0);
        // The unload must succeed, so the next exportTo loads the library afresh.
        EXPECT_TRUE(lib.unload());
    }
    // Two rows after two exports: the second export replaced the first one's rows.
    EXPECT_EQ(rows("R220").size(), 2);
}

TEST_F(UlmarkExportTest, OnlyTheParameterSheetCommitsAnEmptyExport)
{
    // Only sheet 0, the parameter sheet, remains.
    sheet().DeleteSheet(1, 2);
    ASSERT_EQ(sheet().GetSheetCount(), 1);
    prompter.expectMessage(ui::Button::Ok, kDone);
    // The export reports completion and returns 0, but with no data sheet it writes no R220 row.
    EXPECT_EQ(exportTo("002"), 0);
    EXPECT_TRUE(rows("R220").isEmpty());
}

TEST_F(UlmarkExportTest, MissingSettingsFileStopsAtTheFirstDataSheet)
{
    // Without the settings folder, the first data sheet finds no configuration. The export returns
    // 2 and writes nothing.
    QDir(dir().filePath("system")).removeRecursively();
    prompter.expectMessage(ui::Button::Ok, "配置文件错误或者找不到对应的配置文件！");
    EXPECT_EQ(exportTo("002"), 2);
    EXPECT_TRUE(rows("R220").isEmpty());
}

TEST_F(UlmarkExportTest, QuotesInTextsAreStoredNotExecuted)
{
    // The quote in the unit code and the statement in the cell text must both be stored as data.
    const QString unit = "0'2";
    sheet().SetCellText(12, 8, 1, "x'); delete from R220;--", true, true);
    prompter.expectMessage(ui::Button::Ok, kDone);
    EXPECT_EQ(exportTo(unit), 0);
    EXPECT_EQ(rows("R220").size(), 2);
    // The doubled quote belongs to this test's own query. R220 keeping both rows shows the cell
    // text was never executed.
    EXPECT_EQ(rows("R230", "Zb0110='0''2' and Row=5").value(0).section('|', 6, 6), "x'); delete from R220;--");
}

TEST_F(UlmarkExportTest, RunsThroughOdbcOnTheSqliteDriver)
{
    // The same database file, reached through ODBC. The test skips when the driver cannot be
    // opened.
    const QString odbc = "Provider=MSDASQL.1;Driver=SQLite3;Database=" + dir().filePath("klms.db");
    try {
        ado::Connection probe(odbc);
    } catch (const ado::Error &e) {
        GTEST_SKIP() << "SQLite ODBC driver missing: " << e.message().toStdString();
    }
    connectionString = odbc;
    prompter.expectMessage(ui::Button::Ok, kDone);
    ASSERT_EQ(exportTo("002"), 0);
    // Rows are read back through the default connection string.
    connectionString = ado::Connection::jetConnectionString(dir().filePath("klms.db"));
    EXPECT_EQ(rows("T1_2_05").size(), 2);
    EXPECT_EQ(rows("R230").size(), 2);
}

// ---------------------------------------------------------- login window

class UlmarkLoginTest : public UlmarkExportTest
{
public:
    // The window's server connection opens the SQLite stand-in, after
    // recording the string it was given; `failWith` makes it fail instead.
    void prepare(ulmark::TFormLoginRs &form)
    {
        // Replaces how the window opens its connection: it records the string, then either throws
        // failWith or opens the fixture database.
        form.setConnectionOpener([this](ado::Connection &c, const QString &cs) {
            opened << cs;
            if (!failWith.isEmpty())
                throw ado::Error(failWith);
            c.open(connectionString);
        });
    }
    QStringList opened;
    QString failWith;
};

TEST_F(UlmarkLoginTest, WindowListsUnitsAndNeedsOne)
{
    ulmark::TFormLoginRs form;
    prepare(form);
    EXPECT_EQ(form.windowTitle(), "Ostrel登录");
    EXPECT_EQ(form.ComboServerName->currentText(), "(local)");
    EXPECT_EQ(form.ComboDataBaseName->currentText(), "KlmsReport");
    EXPECT_FALSE(form.ComboDataBaseName->isEnabled());
    EXPECT_EQ(form.ComboUserName->currentText(), "sa");
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.BtnOK->isDefault());

    // OK with no unit chosen shows this message, and the dialog is not accepted.
    prompter.expectMessage(ui::Button::Ok, "您必须选择一个数据转换单位");
    form.BtnOK->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);

    // A password containing ';' is quoted in the connection string below.
    form.EditPassword->setText("p;w");
    ASSERT_TRUE(form.CmbUnitDropDown());
    EXPECT_EQ(opened.value(0), "Provider=SQLOLEDB.1;Password=\"p;w\";Persist Security Info=True;"
                               "User ID=sa;Initial Catalog=KlmsReport;Data Source=(local)");
    // itemText holds UnitName and itemData holds UnitCode. With the fixture's order, 001 comes
    // first, then 002, then 003.
    ASSERT_EQ(form.CmbUnit->count(), 3);
    EXPECT_EQ(form.CmbUnit->itemText(0), "总局");
    EXPECT_EQ(form.CmbUnit->itemText(1), "一处");   // UnitType, then PUnitCode descending
    EXPECT_EQ(form.CmbUnit->itemData(2).toString(), "003");
    // Filling the list chooses no unit.
    EXPECT_TRUE(form.SelectedUnitCode().isEmpty());

    // A list that has items is not read again (but the connection is renewed).
    ASSERT_TRUE(form.CmbUnitDropDown());
    // The second drop-down opens a connection again, which makes two recorded strings, yet the
    // list keeps its three items.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(form.CmbUnit->count(), 3);

    form.CmbUnit->setCurrentIndex(1);
    EXPECT_EQ(form.SelectedUnitCode(), "002");
    form.BtnOK->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);

    // Another server empties the list and the choice.
    form.ComboServerName->setEditText("other");
    EXPECT_EQ(form.CmbUnit->count(), 0);
    EXPECT_TRUE(form.SelectedUnitCode().isEmpty());
    form.ComboUserName->setEditText("u2");
    ASSERT_TRUE(form.CmbUnitDropDown());
    form.EditPassword->setText("changed");
    EXPECT_EQ(form.CmbUnit->count(), 3);   // the password does not empty it
}

TEST_F(UlmarkLoginTest, ConnectionErrorsExplainThemselves)
{
    struct Case { const char *error; QStringList messages; };
    const QString server = "找不到对应的服务器，请确认您的数据库服务器！";
    const QString database = "不能连接到该数据库，请确认您的数据库服务器！";
    const QString login = "用户名/密码错，请确认您的数据库服务器！";
    // Error texts are sorted by their wording. A text naming both the database and a failed login
    // gets both messages, in that order. An unknown text is shown after a general prefix.
    const Case cases[] = {
        {"[DBNETLIB][ConnectionOpen (Connect()).]SQL Server 不存在或拒绝访问。", {server}},
        {"[FreeTDS][SQL Server]Unable to connect to data source", {server}},
        {"Cannot open database requested in login 'KlmsReport'. Login fails.", {database}},
        {"Cannot open database \"KlmsReport\" requested by the login. The login failed. "
         "Login failed for user 'sa'.", {database, login}},
        {"用户 'sa' 登录失败。", {login}},
        {"[unixODBC][Driver Manager]Can't open lib 'FreeTDS'",
         {"不能连接到数据库，提示信息如下：\r\n[unixODBC][Driver Manager]Can't open lib 'FreeTDS'"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        ulmark::TFormLoginRs form;
        prepare(form);
        failWith = QString::fromUtf8(c.error);
        for (const QString &m : c.messages)
            prompter.expectMessage(ui::Button::Ok, m);
        // Only the messages of this case are compared.
        const int before = int(prompter.calls().size());
        EXPECT_FALSE(form.CmbUnitDropDown());
        EXPECT_EQ(prompter.messages().mid(before), c.messages);
        // After a failed connection the list stays empty.
        EXPECT_EQ(form.CmbUnit->count(), 0);
    }
}

// The exported entry point with its window driven offscreen: cancelling the
// login changes nothing and shows nothing; OK without a unit keeps the window.
TEST_F(UlmarkLoginTest, EntryPointShowsTheLoginOverTheHost)
{
    // The exported entry point, called as the program calls it.
    auto fn = reinterpret_cast<ExportToKOLANSportFunc>(library().resolve("ExportToKOLANSport"));
    ASSERT_NE(fn, nullptr);
    QWidget host;
    host.show();
    QString title;
    QWidget *parentSeen = nullptr;
    prompter.expectMessage(ui::Button::Ok, "您必须选择一个数据转换单位");
    // The single shot runs once the modal login's event loop has started. It clicks OK with no
    // unit, which shows the message and keeps the window, then clicks Cancel.
    QTimer::singleShot(0, [&] {
        QWidget *w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        title = w->windowTitle();
        parentSeen = w->parentWidget();
        w->findChild<QPushButton *>("BtnOK")->click();
        w->findChild<QPushButton *>("BtnCancel")->click();
    });
    // Returns only after the login window has closed.
    fn(&host, &sheet());
    EXPECT_EQ(title, "Ostrel登录");
    EXPECT_EQ(parentSeen, &host);
    // Cancel adds no message beyond the one for OK without a unit.
    EXPECT_EQ(prompter.calls().size(), 1);
    EXPECT_TRUE(rows("R220").isEmpty());
}

// The whole command in-process: drop the unit list down, choose a unit, OK,
// and the export runs on the window's connection.
TEST_F(UlmarkLoginTest, LoginThenExportOnTheWindowsConnection)
{
    prompter.expectMessage(ui::Button::Ok, kDone);
    // Drives the window once it is modal: password, drop-down, unit 003, OK.
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<ulmark::TFormLoginRs *>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditPassword->setText("secret");
        form->CmbUnit->showPopup();          // connects and reads the units
        form->CmbUnit->hidePopup();
        // The unit is chosen by its UnitCode, not by its position in the list.
        form->CmbUnit->setCurrentIndex(form->CmbUnit->findData("003"));
        form->BtnOK->click();
    });
    // ExportWithLogin takes the same kind of connection opener as the window.
    EXPECT_EQ(ulmark::ExportWithLogin(nullptr, sheet(), dir().path(),
                                      [this](ado::Connection &c, const QString &cs) {
                                          opened << cs;
                                          c.open(connectionString);
                                      }),
              ulmark::ExportResult::Done);
    // One recorded string: the export ran on the connection the window opened.
    ASSERT_EQ(opened.size(), 1);
    // A password without ';' appears unquoted.
    EXPECT_TRUE(opened[0].contains("Password=secret;"));
    EXPECT_EQ(rows("T1_2_05", "zb0110='003'").size(), 2);
    EXPECT_EQ(rows("R220", "Zb0110='003'").size(), 2);
}

} // namespace
