// Tests of writing datasets into Excel worksheets.

#include "workbook/exceloutput.h"

#include "ado/recordset.h"
#include "office/xlsxbook.h"
#include "testsupport.h"
#include "ui/scriptedprompter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace workbook;

namespace {

// Only name and type are set; every other FieldDef member keeps its default.
ado::FieldDef column(const QString &name, ado::DataType type)
{
    ado::FieldDef def;
    def.name = name;
    def.type = type;
    return def;
}

// Builds four columns (two strings, a float, an integer) and count records, where the record at
// zero-based index i gets code "00"+(i+1), a name, 1.5*(i+1) and i*10. For count 3 this gives X001
// values 1.5, 3, 4.5 and X002 values 0, NULL, 20.
ado::Recordset projectionRows(int count)
{
    ado::Recordset rs({column(QStringLiteral("UnitCode"), ado::DataType::String),
                       column(QStringLiteral("UnitJC"), ado::DataType::String),
                       column(QStringLiteral("X001"), ado::DataType::Float),
                       column(QStringLiteral("X002"), ado::DataType::Integer)});
    for (int i = 0; i < count; ++i) {
        rs.append();
        rs.setValue(0, QStringLiteral("00%1").arg(i + 1));
        rs.setValue(1, QStringLiteral("单位%1").arg(i + 1));
        rs.setValue(2, 1.5 * (i + 1));
        // The second record's X002 is never set, so the tests can check that a NULL field leaves
        // its cell empty.
        if (i != 1)
            rs.setValue(3, i * 10);
        rs.post();
    }
    return rs;
}

} // namespace

TEST(ExcelOutput, ColumnLetters)
{
    // Inputs below 1 give "A" and inputs above 702 give "ZZ". In between, 27 rolls over to "AA"
    // and 53 to "BA".
    const std::pair<int, const char *> cases[] = {{-3, "A"}, {0, "A"}, {1, "A"}, {26, "Z"}, {27, "AA"},
                                                  {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "ZZ"}, {5000, "ZZ"}};
    for (const auto &[n, letters] : cases)
        EXPECT_EQ(ExcelColumnLetters(n), QString::fromLatin1(letters)) << n;
}

TEST(ExcelOutput, NewWorkbookAtOffsetsOpensInSpreadsheetProgram)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.xlsx"));
    const ado::Recordset rs = projectionRows(3);
    // An empty template path writes a new workbook. Record r goes to row 1+r with its fields from
    // column 2 on, so record 3's name lands at (3,3) and record 2's NULL X002 at (2,5).
    WriteDataSetToXlsx(QString(), rs, 1, 2, target);

    const office::XlsxBook book = office::XlsxBook::read(target);
    ASSERT_EQ(book.sheets.size(), 1);
    const office::XlsxSheet &s = book.sheets[0];
    EXPECT_EQ(s.value(1, 2).toString(), QStringLiteral("001"));
    EXPECT_EQ(s.value(3, 3).toString(), QStringLiteral("单位3"));
    EXPECT_FALSE(s.value(2, 5).isValid());   // NULL stays empty

    bool available = false;
    // The in-process checks above have already run when the test skips for a missing converter;
    // the skip message names libreoffice.
    const QStringList csv = testsupport::spreadsheetCsv(target, &available);
    if (!available)
        GTEST_SKIP() << "libreoffice is not installed";
    // There is one line for row 0 plus one per record. The two leading commas are the empty
    // columns before offset 2, the float 3.0 prints as "3", and the NULL gives an empty last
    // field.
    ASSERT_EQ(csv.size(), 4) << csv.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(csv[1], QStringLiteral(",,001,单位1,1.5,0"));
    EXPECT_EQ(csv[2], QStringLiteral(",,002,单位2,3,"));
    EXPECT_EQ(csv[3], QStringLiteral(",,003,单位3,4.5,20"));
}

// An existing file: the template's data row takes the last record, the rows
// below move down, the file itself is left as it was.
TEST(ExcelOutput, ExistingFileGetsRoomForTheRecords)
{
    // The template has a header in row 0, a data row in row 1 with an extra cell in column 6, and
    // a total row in row 2.
    QTemporaryDir dir;
    const QString templ = dir.filePath(QStringLiteral("模板.xlsx"));
    office::XlsxBook book;
    office::XlsxSheet s;
    s.name = QStringLiteral("表");
    s.setValue(0, 0, QStringLiteral("编码"));
    s.setValue(1, 0, QStringLiteral("数据行"));
    s.setValue(1, 6, QStringLiteral("保留"));
    s.setValue(2, 0, QStringLiteral("合计"));
    book.sheets << s;
    book.write(templ);
    // The template's bytes are captured here so the test can later show that exporting never
    // rewrites the file.
    const QByteArray before = [&] { QFile f(templ); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    // The prompter expects exactly one shell-open request for a .xlsx file and answers it with
    // true; verifyAllUsed confirms the export made that request.
    ui::ScriptedPrompter prompter;
    prompter.expectShellOpen(true, QStringLiteral(".xlsx"));
    ui::ScopedPrompter scope(prompter);
    // Offsets row 1, column 0 point at the template's data row.
    const QString out = ExportDataSetToExcel(templ, projectionRows(3), 1, 0);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_NE(QFileInfo(out).absoluteFilePath(), QFileInfo(templ).absoluteFilePath());
    // The output is a separate file whose name starts with the template's base name and a dash.
    EXPECT_TRUE(QFileInfo(out).fileName().startsWith(QStringLiteral("模板-")));

    const office::XlsxSheet got = office::XlsxBook::read(out).sheets.value(0);
    EXPECT_EQ(got.name, QStringLiteral("表"));
    EXPECT_EQ(got.value(0, 0).toString(), QStringLiteral("编码"));
    EXPECT_EQ(got.value(1, 0).toString(), QStringLiteral("001"));
    EXPECT_EQ(got.value(3, 0).toString(), QStringLiteral("003"));
    // With three records the data row ends up at row 3, and row 2's total moves to row 4. Rows
    // below shift by count-1 = 2.
    EXPECT_EQ(got.value(3, 6).toString(), QStringLiteral("保留"));   // the data row, moved down
    EXPECT_EQ(got.value(4, 0).toString(), QStringLiteral("合计"));
    const QByteArray after = [&] { QFile f(templ); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_EQ(before, after);
    // The output is removed so the next write creates it again.
    QFile::remove(out);

    // No records: the file's rows stay where they are.
    WriteDataSetToXlsx(templ, projectionRows(0), 1, 0, out);
    const office::XlsxSheet empty = office::XlsxBook::read(out).sheets.value(0);
    EXPECT_EQ(empty.value(1, 0).toString(), QStringLiteral("数据行"));
    EXPECT_EQ(empty.value(2, 0).toString(), QStringLiteral("合计"));
}

// A file that isn't an xlsx package must raise office::Error and leave no output file behind.
TEST(ExcelOutput, NotAnXlsxFileRaises)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("old.xls"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xD0\xCF\x11\xE0 legacy");
    f.close();
    EXPECT_THROW(WriteDataSetToXlsx(bad, projectionRows(1), 0, 0, dir.filePath(QStringLiteral("o.xlsx"))),
                 office::Error);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("o.xlsx"))));
}
