// Tests of the Excel workbook reader and writer.

#include "office/xlsxbook.h"
#include "office/zipfile.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace office;

TEST(XlsxBook, WrittenValuesReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    XlsxBook book;
    XlsxSheet first;
    first.name = QStringLiteral("数据");
    // Quotes and XML special characters must survive a write and a read.
    first.setValue(0, 0, QStringLiteral("单位'名称\"<&>"));
    first.setValue(0, 1, 12.5);
    first.setValue(1, 0, true);
    // Integers are written as numbers and read back as doubles.
    first.setValue(1, 2, 7);
    // Column 27 is AB and row 2 is 3, so the text matches the cell's own name.
    first.setValue(2, 27, QStringLiteral("AB3"));
    // Covers rows 0 to 1 and columns 0 to 2, and adds only the lines between cells.
    first.setInsideBorders(0, 0, 1, 2);
    XlsxSheet second;
    second.name = QStringLiteral("Other");
    second.setValue(4, 1, QStringLiteral("x"));
    book.sheets << first << second;
    book.write(path);

    const XlsxBook back = XlsxBook::read(path);
    ASSERT_EQ(back.sheets.size(), 2);
    EXPECT_EQ(back.sheets[0].name, QStringLiteral("数据"));
    EXPECT_EQ(back.sheets[0].value(0, 0).toString(), QStringLiteral("单位'名称\"<&>"));
    EXPECT_DOUBLE_EQ(back.sheets[0].value(0, 1).toDouble(), 12.5);
    EXPECT_EQ(back.sheets[0].value(1, 0), QVariant(true));
    EXPECT_DOUBLE_EQ(back.sheets[0].value(1, 2).toDouble(), 7);
    EXPECT_EQ(back.sheets[0].value(2, 27).toString(), QStringLiteral("AB3"));
    EXPECT_EQ(back.sheets[1].value(4, 1).toString(), QStringLiteral("x"));
    // Lines between the cells, none on the outside.
    EXPECT_EQ(first.borders(0, 0), XlsxSheet::Right | XlsxSheet::Bottom);
    // Cell (1,1) is in the last row, so it has no bottom line, but it lies between columns 0 and
    // 2.
    EXPECT_EQ(first.borders(1, 1), XlsxSheet::Left | XlsxSheet::Right | XlsxSheet::Top);
    // Borders reach the file as thin lines in the styles part.
    EXPECT_TRUE(ZipReader(path).read(QStringLiteral("xl/styles.xml")).contains("thin"));
}

TEST(XlsxBook, InsertRowsMovesCellsBelow)
{
    XlsxSheet s;
    s.setValue(0, 0, QStringLiteral("head"));
    s.setValue(1, 0, QStringLiteral("row"));
    s.setValue(2, 3, QStringLiteral("foot"));
    // Rows from 1 on move down by 2: row 1 goes to 3, row 2 goes to 4, and row 0 stays.
    s.insertRows(1, 2);
    EXPECT_EQ(s.value(0, 0).toString(), QStringLiteral("head"));
    EXPECT_FALSE(s.value(1, 0).isValid());
    EXPECT_EQ(s.value(3, 0).toString(), QStringLiteral("row"));
    EXPECT_EQ(s.value(4, 3).toString(), QStringLiteral("foot"));
    // One past the highest row, 4. Likewise the column count is one past column 3.
    EXPECT_EQ(s.rowCount(), 5);
    EXPECT_EQ(s.columnCount(), 4);
}

// Files of other writers: inline strings, rich-text runs, formula results,
// an absolute relationship target.
TEST(XlsxBook, ReadsOtherWritersForms)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.xlsx"));
    const QByteArray workbook =
        R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
        R"(<sheet name="S" sheetId="1" r:id="rId7"/></sheets></workbook>)";
    // An absolute target, resolved by dropping the leading slash.
    const QByteArray rels = R"(<Relationships><Relationship Id="rId7" Target="/xl/worksheets/a.xml"/></Relationships>)";
    const QByteArray sst = R"(<sst><si><r><t>富</t></r><r><t>文本</t></r></si></sst>)";
    const QByteArray sheet =
        R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>内联</t></is></c>)"
        R"(<c r="C1"><f>1+1</f><v>2</v></c><c r="D1" t="str"><f>"a"</f><v>a</v></c><c r="bad"><v>1</v></c></row></sheetData></worksheet>)";
    writeZip(path, {{QStringLiteral("xl/workbook.xml"), workbook},
                    {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
                    {QStringLiteral("xl/sharedStrings.xml"), sst},
                    {QStringLiteral("xl/worksheets/a.xml"), sheet}});
    const XlsxBook book = XlsxBook::read(path);
    ASSERT_EQ(book.sheets.size(), 1);
    const XlsxSheet &s = book.sheets[0];
    // The rich-text runs of a shared string are joined.
    EXPECT_EQ(s.value(0, 0).toString(), QStringLiteral("富文本"));
    EXPECT_EQ(s.value(0, 1).toString(), QStringLiteral("内联"));
    // A formula cell reads its cached value.
    EXPECT_DOUBLE_EQ(s.value(0, 2).toDouble(), 2);
    EXPECT_EQ(s.value(0, 3).toString(), QStringLiteral("a"));
    EXPECT_EQ(s.cells().size(), 4u);
}

TEST(XlsxBook, NotAnXlsxFileIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.xlsx"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip");
    f.close();
    // Not a zip container.
    EXPECT_THROW(XlsxBook::read(path), Error);
    const QString zipOnly = dir.filePath(QStringLiteral("zip.xlsx"));
    writeZip(zipOnly, {{QStringLiteral("a.txt"), QByteArray("x")}});
    // A zip without xl/workbook.xml.
    EXPECT_THROW(XlsxBook::read(zipOnly), Error);
    // Writing into a folder that does not exist fails with an Error.
    EXPECT_THROW(XlsxBook().write(dir.filePath(QStringLiteral("missing/dir/x.xlsx"))), Error);
}
