// The export writers, their files read back: the text byte for byte, the
// HTML through Qt's HTML reader, the dBase file through shapelib.

#include "previewfixture.h"

#include "preview/dataset.h"
#include "preview/exporters.h"
#include "preview/dbgrid.h"
#include "preview/formdataview.h"
#include "preview/framedbgrideh.h"
#include "preview/gridutils.h"

#include "testsupport.h"
#include "text/gbk.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTextDocument>
#include <QTextTable>

#include <shapefil.h>

using namespace preview;

namespace {

// Fixture for the export tests: the base fixture supplies db, path() and the scripted prompter;
// this adds one data set over A01 that several tests export.
class Exporters : public PreviewFixture
{
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        // Opened only after the base SetUp has prepared db; ordering by id fixes the record order
        // that the byte-for-byte expectations depend on.
        ds.open(&db, QStringLiteral("select id, A0101, A0107, A0108 from A01 order by id"));
    }
    // Fields in the order id, A0101, A0107, A0108; the column numbers given to setVisible and
    // setDisplayLabel index this order.
    DataSet ds;
};

} // namespace

// Every value is quoted, embedded quotes are doubled, fields are tab separated and records end in
// CRLF; a null is written as an empty quoted value.
TEST_F(Exporters, TextQuotesEveryValueAndAddsTheExtension)
{
    TKDatasetToText w;
    w.Dataset = &ds;
    ds.setVisible(0, false);   // hidden fields are written too
    // The name has no extension, so the writer appends .txt; the expectation reads out.txt.
    w.SaveToFile(path(QStringLiteral("out")));
    EXPECT_EQ(readFile(path(QStringLiteral("out.txt"))),
              QByteArray("\"1\"\t\"中文大学\"\t\"120\"\t\"1500.5\"\r\n"
                         "\"2\"\t\"银行分行\"\t\"30\"\t\"800\"\r\n"
                         "\"3\"\t\"ABC \"\"Co\"\"\"\t\"\"\t\"\"\r\n"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.mem"))));   // no BLOB fields
}

// Text and BLOB fields are written as their byte length in the main file, and their bytes go one
// after another into a side file named after it with .mem.
TEST_F(Exporters, TextWritesBlobsIntoTheSideFile)
{
    db.execute(QStringLiteral("CREATE TABLE B (n integer, m text, b blob)"));
    db.execute(QStringLiteral("INSERT INTO B VALUES (1, 'ab', x'0001')"));
    db.execute(QStringLiteral("INSERT INTO B VALUES (2, '中', NULL)"));
    DataSet blobs;
    blobs.open(&db, QStringLiteral("select n, m, b from B order by n"));
    TKDatasetToText w;
    w.Dataset = &blobs;
    w.Delimiter = u',';
    // A name that already has an extension keeps it; the side file replaces .dat with .mem.
    w.SaveToFile(path(QStringLiteral("b.dat")));
    // Worked through: 'ab' is 2 bytes and x'0001' is 2 bytes, giving "1","2","2"; '中' is 3 UTF-8
    // bytes and the null blob is 0, giving "2","3","0".
    EXPECT_EQ(readFile(path(QStringLiteral("b.dat"))), QByteArray("\"1\",\"2\",\"2\"\r\n\"2\",\"3\",\"0\"\r\n"));
    // Seven bytes in record order: 'ab', the blob bytes 00 01, then the three bytes of 中; the
    // explicit length keeps the embedded zero byte in the comparison.
    EXPECT_EQ(readFile(path(QStringLiteral("b.mem"))), QByteArray("ab\x00\x01中", 7));
}

// Both checks throw before any file is opened, so nothing is left on disk, which the last
// expectation confirms.
TEST_F(Exporters, TextRefusesAMissingOrClosedDataSet)
{
    TKDatasetToText w;
    try {
        w.SaveToFile(path(QStringLiteral("x.txt")));
        FAIL();
    } catch (const TKDBToTextError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Dataset is not specified"));
    }
    DataSet closed;
    // A DataSet that was never opened counts as not active.
    w.Dataset = &closed;
    try {
        w.SaveToFile(path(QStringLiteral("x.txt")));
        FAIL();
    } catch (const TKDBToTextError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Dataset is not active"));
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("x.txt"))));
}

// Values and captions holding markup characters must be escaped; the raw text is checked first,
// then what Qt's HTML reader makes of it.
TEST_F(Exporters, HtmlTableEscapesValuesAndCaptions)
{
    db.execute(QStringLiteral("UPDATE A01 SET A0101 = '<b>&甲' WHERE id = 2"));
    // requery reloads the updated row; without it the data set would still hold the old A0101.
    ds.requery();
    ds.setDisplayLabel(1, QStringLiteral("名称<1>"));
    ds.setVisible(0, false);
    TKDataSetToHTML w;
    w.DataSet_ = &ds;
    int calls = 0;
    // Rows and columns reach the callback counted from 1, with the title row as row 1 and the
    // hidden id skipped: row 2, column 1 is the first record's A0101, which is why the red
    // background lands on 中文大学.
    w.OnFormatCell = [&calls](TKDataSetToHTML *, int row, int column, const QString &field, QString &attrs, QString &) {
        ++calls;
        if (row == 2 && column == 1 && field == QStringLiteral("A0101"))
            attrs = QStringLiteral("bgcolor=\"#FF0000\"");
    };
    ASSERT_TRUE(w.SaveToFile(path(QStringLiteral("t.html"))));
    // Four table rows (title plus three records) times three visible columns.
    EXPECT_EQ(calls, 3 * 4);
    const QString html = QString::fromUtf8(readFile(path(QStringLiteral("t.html"))));
    // The rows attribute counts records only, not the title row.
    EXPECT_TRUE(html.contains(QStringLiteral("<table border = \"1\" rows = \"3\" bordercolor=\"#000000\" cellspacing=\"0\" cellpadding=\"2\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<td nowrap bgcolor=\"#FF0000\" >中文大学 </td>")));
    // A null cell is written as &nbsp so it is not empty; the two spaces surround the empty
    // attribute string.
    EXPECT_TRUE(html.contains(QStringLiteral("<td nowrap  >&nbsp </td>")));

    QTextDocument doc;
    doc.setHtml(html);
    QTextTable *table = nullptr;
    // The table is a child frame of the document's root frame; the loop stops at the first frame
    // that is a table.
    for (QTextFrame *f : doc.rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable *>(f)))
            break;
    ASSERT_NE(table, nullptr);
    // Four rows here because the reader counts the title row, unlike the rows attribute.
    ASSERT_EQ(table->rows(), 4);
    ASSERT_EQ(table->columns(), 3);
    // Selects from the cell's first to its last cursor position to get its text, trimmed of the
    // space the writer puts after each value.
    auto cellText = [table](int r, int c) {
        const QTextTableCell cell = table->cellAt(r, c);
        QTextCursor cur = cell.firstCursorPosition();
        cur.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return cur.selectedText().trimmed();
    };
    // The caption from setDisplayLabel replaces the field name and reads back with its angle
    // brackets intact.
    EXPECT_EQ(cellText(0, 0), QStringLiteral("名称<1>"));
    // Parsed row 2 is the second record, whose A0101 was updated; it reads back as literal text,
    // not as bold markup.
    EXPECT_EQ(cellText(2, 0), QStringLiteral("<b>&甲"));
    EXPECT_EQ(cellText(3, 0), QStringLiteral("ABC \"Co\""));
}

// An empty result still produces a complete table with its title row, wrapped by the Header and
// Footer lines.
TEST_F(Exporters, HtmlOfAnEmptyResultHasTheTitleRowOnly)
{
    DataSet empty;
    empty.open(&db, QStringLiteral("select A0101 from A01 where 0"));
    TKDataSetToHTML w;
    w.DataSet_ = &empty;
    w.Header = QStringList{QStringLiteral("<html><body>")};
    w.Footer = QStringList{QStringLiteral("</body></html>")};
    ASSERT_TRUE(w.SaveToFile(path(QStringLiteral("e.html"))));
    const QByteArray bytes = readFile(path(QStringLiteral("e.html")));
    // The file is UTF-8 with a byte order mark, each Header line is followed by CRLF, and rows="0"
    // for no records.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF<html><body>\r\n<table border = \"1\" rows = \"0\""));
    const QString html = QString::fromUtf8(bytes);
    // Only the title row's <tr> is present.
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 1);
    EXPECT_TRUE(html.endsWith(QStringLiteral("</table>\r\n</body></html>\r\n")));
}

// Covers each type mapping (character, integer, numeric, float, logical, date) and the naming of
// fields longer than a dBase name.
TEST_F(Exporters, DbfReadsBackThroughShapelib)
{
    db.execute(QStringLiteral("CREATE TABLE D (name varchar(4), n integer, x numeric(10,2), f float, ok bit, "
                              "d datetime, long_field_name_1 varchar(2), long_field_name_2 varchar(2))"));
    // Four Chinese characters in a varchar(4): the dBase field must be sized in GBK bytes, not
    // characters.
    db.execute(QStringLiteral("INSERT INTO D VALUES ('中文字符', 7, 12.5, 0.25, 1, '2024-03-01 00:00:00', 'a', 'b')"));
    db.execute(QStringLiteral("INSERT INTO D VALUES (NULL, NULL, -3, NULL, 0, NULL, NULL, NULL)"));
    DataSet d;
    d.open(&db, QStringLiteral("select * from D"));
    QString error;
    const QString file = path(QStringLiteral("d.dbf"));
    ASSERT_TRUE(ExportToDBF(d, file, &error)) << error.toStdString();
    QFile::remove(QDir(testsupport::artefactDir()).filePath(QStringLiteral("dorvix_export.dbf")));
    // The copy in the artefact directory is kept for inspection; the remove comes first because
    // QFile::copy does not overwrite an existing file.
    QFile::copy(file, QDir(testsupport::artefactDir()).filePath(QStringLiteral("dorvix_export.dbf")));
    DBFHandle h = DBFOpen(QFile::encodeName(file).constData(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DBFGetRecordCount(h), 2);
    ASSERT_EQ(DBFGetFieldCount(h), 8);
    char name[12];
    int width = 0, decimals = 0;
    QStringList names;
    for (int i = 0; i < 8; ++i) {
        DBFGetFieldInfo(h, i, name, &width, &decimals);
        names << QString::fromLatin1(name);
    }
    // Names are cut to ten characters; the second long name would clash with the first, so its
    // tenth character becomes a digit: long_field and long_fiel1.
    EXPECT_EQ(names, (QStringList{QStringLiteral("name"), QStringLiteral("n"), QStringLiteral("x"), QStringLiteral("f"),
                                  QStringLiteral("ok"), QStringLiteral("d"), QStringLiteral("long_field"),
                                  QStringLiteral("long_fiel1")}));
    EXPECT_EQ(DBFGetNativeFieldType(h, 0), 'C');
    DBFGetFieldInfo(h, 0, name, &width, &decimals);
    EXPECT_GE(width, 8);   // four Chinese characters take eight bytes
    // Character fields hold GBK bytes, so they are decoded with fromGbk before comparing.
    EXPECT_EQ(text::fromGbk(QByteArray(DBFReadStringAttribute(h, 0, 0))), QStringLiteral("中文字符"));
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 1), 7);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 2), 12.5);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 1, 2), -3);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 3), 0.25);
    EXPECT_EQ(DBFGetNativeFieldType(h, 4), 'L');
    // Logical fields store T or F.
    EXPECT_EQ(QByteArray(DBFReadLogicalAttribute(h, 0, 4)), QByteArray("T"));
    EXPECT_EQ(DBFGetNativeFieldType(h, 5), 'D');
    // Dates are stored as YYYYMMDD text, without the time part.
    EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 0, 5)), QByteArray("20240301"));
    // The null text and null integer of record 1 read back as NULL, not as empty or zero.
    EXPECT_TRUE(DBFIsAttributeNULL(h, 1, 0));
    EXPECT_TRUE(DBFIsAttributeNULL(h, 1, 1));
    // The language driver byte marks the file's code page; shapelib reports it as LDID/ followed
    // by its decimal value.
    EXPECT_EQ(QByteArray(DBFGetCodePage(h)), QByteArray("LDID/122"));
    DBFClose(h);
}

// The data window picks the writer from the extension of the name the save dialog returns: .dbf,
// then .html, then .txt.
TEST_F(Exporters, DataWindowExportsByTheChosenFileType)
{
    TFormDataView w;
    w.QueryDataView->open(&db, QStringLiteral("select A0101, A0107 from A01 order by id"));
    // The first expectation also checks the save dialog's title.
    prompter.expectSaveFile(path(QStringLiteral("r.dbf")), QStringLiteral("导出数据"));
    w.ExportData();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("r.dbf"))));
    prompter.expectSaveFile(path(QStringLiteral("r.html")));
    w.ExportData();
    // The HTML title cell holds the field name and a trailing space, with no attributes.
    EXPECT_TRUE(readFile(path(QStringLiteral("r.html"))).contains("<th  >A0101 </th>"));
    prompter.expectSaveFile(path(QStringLiteral("r.txt")));
    w.ExportData();
    // The query has no id column, so the first value is A0101.
    EXPECT_TRUE(readFile(path(QStringLiteral("r.txt"))).startsWith("\"中文大学\"\t\"120\"\r\n"));
    // A memo longer than a dBase field is cut, and the user is told.
    db.execute(QStringLiteral("CREATE TABLE L (m text)"));
    // 300 characters bound as a parameter, far longer than a dBase character field holds.
    db.execute(QStringLiteral("INSERT INTO L VALUES (?)"), {QString(300, u'长')});
    w.QueryDataView->open(&db, QStringLiteral("select m from L"));
    prompter.expectSaveFile(path(QStringLiteral("long.dbf")));
    // Expectations are queued before ExportData, in the order the prompts appear.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("超出部分未能导出"));
    w.ExportData();
    DBFHandle h = DBFOpen(QFile::encodeName(path(QStringLiteral("long.dbf"))).constData(), "rb");
    ASSERT_NE(h, nullptr);
    // Only 127 characters are stored, two GBK bytes each, 254 bytes in all; the rest is dropped.
    EXPECT_EQ(text::fromGbk(QByteArray(DBFReadStringAttribute(h, 0, 0))), QString(127, u'长'));
    DBFClose(h);
    // A file that cannot be written is reported.
    prompter.expectSaveFile(path(QStringLiteral("no/such/dir/r.txt")));
    // The path lies under a directory that does not exist, so writing fails and the failure is
    // shown in a message box.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("导出数据失败："));
    w.ExportData();
}

// A numeric or decimal column declared without a scale reaches the data
// layer with scale 0; its dBase field takes its decimals from the values
// (at least the declared scale), so no digit the grid shows is lost.  Read
// back through shapelib's reader, header and raw field text.
TEST_F(Exporters, DbfKeepsTheDecimalsOfTheValues)
{
    // a and b have no declared scale, so their decimals must come from the values; c and big have
    // a declared scale, f is a float.
    db.execute(QStringLiteral("CREATE TABLE N (a numeric, b decimal, c numeric(10,3), f float, big numeric(20,4))"));
    db.execute(QStringLiteral("INSERT INTO N VALUES (1234.56, 98765.4321, 1.5, 0.125, 1234567890.1234)"));
    db.execute(QStringLiteral("INSERT INTO N VALUES (-7, 0.1, NULL, -2, -0.0001)"));
    DataSet d;
    d.open(&db, QStringLiteral("select * from N"));
    // Confirms the premise: the scale reaches the data layer as 0.
    ASSERT_EQ(d.rs().fieldDef(0).scale, 0);
    QString error;
    DbfLosses losses;
    const QString file = path(QStringLiteral("n.dbf"));
    ASSERT_TRUE(ExportToDBF(d, file, &error, &losses)) << error.toStdString();
    // No value here needs more decimals than a dBase number holds.
    EXPECT_FALSE(losses.numbersRounded);
    DBFHandle h = DBFOpen(QFile::encodeName(file).constData(), "rb");
    ASSERT_NE(h, nullptr);
    // a gets 2 decimals from 1234.56, so -7 becomes -7.00; b gets 4 from 98765.4321, so 0.1
    // becomes 0.1000; c keeps its declared 3 although 1.5 has one; f gets 3 from 0.125; big keeps
    // 4.
    const struct { int field, decimals; const char *row0, *row1; } cases[] = {
        {0, 2, "1234.56", "-7.00"},
        {1, 4, "98765.4321", "0.1000"},
        {2, 3, "1.500", nullptr},
        {3, 3, "0.125", "-2.000"},
        {4, 4, "1234567890.1234", "-0.0001"},
    };
    for (const auto &c : cases) {
        char name[12];
        int width = 0, decimals = 0;
        // Every numeric column, the float included, is written as shapelib's double type.
        EXPECT_EQ(DBFGetFieldInfo(h, c.field, name, &width, &decimals), FTDouble) << c.field;
        EXPECT_EQ(decimals, c.decimals) << name;
        // 1234.56 needs 7 characters and 1234567890.1234 needs 15, both within the bound asserted
        // here.
        EXPECT_LE(width, 20) << name;
        // Trimmed so the comparison does not depend on how the field is padded.
        EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 0, c.field)).trimmed(), QByteArray(c.row0)) << name;
        if (c.row1)
            EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 1, c.field)).trimmed(), QByteArray(c.row1)) << name;
        else
            EXPECT_TRUE(DBFIsAttributeNULL(h, 1, c.field)) << name;
    }
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 0), 1234.56);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 1), 98765.4321);
    DBFClose(h);

    // More decimals than a dBase number holds are rounded, and the user is told.
    db.execute(QStringLiteral("CREATE TABLE R (x numeric)"));
    // Inserted as text so the value keeps all 17 decimals.
    db.execute(QStringLiteral("INSERT INTO R VALUES ('0.12345678901234567')"));
    TFormDataView w;
    w.QueryDataView->open(&db, QStringLiteral("select x from R"));
    // The same losses object is reused; numbersRounded must now be set.
    ASSERT_TRUE(ExportToDBF(*w.QueryDataView, path(QStringLiteral("r.dbf")), &error, &losses));
    EXPECT_TRUE(losses.numbersRounded);
    h = DBFOpen(QFile::encodeName(path(QStringLiteral("r.dbf"))).constData(), "rb");
    ASSERT_NE(h, nullptr);
    // Rounded to 15 decimals: the 16th digit is 6, so the last kept digit 5 becomes 6.
    EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 0, 0)).trimmed(), QByteArray("0.123456789012346"));
    DBFClose(h);
    prompter.expectSaveFile(path(QStringLiteral("r2.dbf")));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已四舍五入导出"));
    // Exported through the data window, the same rounding is reported to the user.
    w.ExportData();
}

// The HTML and Excel writers keep those digits too; the Excel writer writes
// dates and Booleans as values (a date serial under a date format, a Boolean
// cell), not as text.
TEST_F(Exporters, HtmlAndExcelKeepDigitsDatesAndBooleans)
{
    // d holds a whole date, t a date with a time, ok a Boolean; the second record has both dates
    // null.
    db.execute(QStringLiteral("CREATE TABLE N (a numeric, b decimal, d datetime, t datetime, ok bit)"));
    db.execute(QStringLiteral("INSERT INTO N VALUES (1234.56, 98765.4321, '2024-03-01 00:00:00', "
                              "'2024-03-01 12:30:00', 1)"));
    db.execute(QStringLiteral("INSERT INTO N VALUES (1, 2, NULL, NULL, 0)"));
    TFormDataView w;
    w.QueryDataView->open(&db, QStringLiteral("select * from N"));
    TKDataSetToHTML html;
    html.DataSet_ = w.QueryDataView;
    // The HTML writer must print the numbers with their own decimals despite the unset scale.
    ASSERT_TRUE(html.SaveToFile(path(QStringLiteral("n.html"))));
    const QString page = QString::fromUtf8(readFile(path(QStringLiteral("n.html"))));
    EXPECT_TRUE(page.contains(QStringLiteral(">1234.56 </td>"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral(">98765.4321 </td>"))) << page.toStdString();

    DBGridEh *grid = w.FrameDBGridEh->DBGridData;
    // Everything is selected so the whole result goes to the sheet.
    grid->selectAll();
    const QString file = path(QStringLiteral("n.xlsx"));
    ASSERT_TRUE(ExportSelectionToExcel(grid, 1, 1, file));
    const QString sheet = QString::fromUtf8(zipEntry(file, "xl/worksheets/sheet1.xml"));
    // Row 2 is the first record under the title row: the cell element of a column.
    auto cellOf = [&sheet](const QString &ref) {
        // Matches the cell element with reference ref, with content or self-closing; captured(0)
        // is the whole element, or empty if there is none.
        const QRegularExpression re(QStringLiteral("<c r=\"%1\"[^>]*>(.*?)</c>|<c r=\"%1\"[^>]*/>").arg(ref));
        return re.match(sheet).captured(0);
    };
    // A number cell's value reads back as the number the grid shows.
    auto numberOf = [&cellOf](const QString &ref) {
        // Takes the text of the <v> element; when there is none, the empty capture converts to 0.
        return QRegularExpression(QStringLiteral("<v>([-0-9.E+]+)</v>")).match(cellOf(ref)).captured(1).toDouble();
    };
    EXPECT_EQ(numberOf(QStringLiteral("A2")), 1234.56) << sheet.toStdString();
    EXPECT_EQ(numberOf(QStringLiteral("B2")), 98765.4321) << sheet.toStdString();
    // t="s" would make the cell a shared string, that is text; numbers, dates and Booleans must
    // not carry it.
    for (const QString &ref : {QStringLiteral("A2"), QStringLiteral("C2"), QStringLiteral("D2"), QStringLiteral("E2")})
        EXPECT_FALSE(cellOf(ref).contains(QStringLiteral("t=\"s\""))) << ref.toStdString() << ": " << cellOf(ref).toStdString();
    // A day serial with no fraction, since 2024-03-01 here is at midnight.
    EXPECT_TRUE(cellOf(QStringLiteral("C2")).contains(QStringLiteral("<v>45352</v>"))) << cellOf(QStringLiteral("C2")).toStdString();
    // 12:30 is 12.5/24 = 0.520833 of a day, hence the .52083 after the same day serial.
    EXPECT_TRUE(cellOf(QStringLiteral("D2")).contains(QStringLiteral("<v>45352.52083"))) << cellOf(QStringLiteral("D2")).toStdString();
    // A Boolean cell: 1 for true here, 0 for false in E3.
    EXPECT_TRUE(cellOf(QStringLiteral("E2")).contains(QStringLiteral("t=\"b\""))) << cellOf(QStringLiteral("E2")).toStdString();
    EXPECT_TRUE(cellOf(QStringLiteral("E2")).contains(QStringLiteral("<v>1</v>")));
    EXPECT_TRUE(cellOf(QStringLiteral("E3")).contains(QStringLiteral("<v>0</v>")));
    // The date cells carry date formats.
    const QString styles = QString::fromUtf8(zipEntry(file, "xl/styles.xml"));
    // One format for the whole date and one with the time, matching the two datetime columns.
    EXPECT_TRUE(styles.contains(QStringLiteral("formatCode=\"yyyy-mm-dd\""))) << styles.toStdString();
    EXPECT_TRUE(styles.contains(QStringLiteral("formatCode=\"yyyy-mm-dd hh:mm:ss\""))) << styles.toStdString();
}

// What a dBase file cannot hold as it stands is written as near as it can be
// and the user is told where; each case is exported through the data
// window's 导出数据 and read back through shapelib.
namespace {

// Opens a data window on sql, queues the save-file answer and each expected message in order, runs
// 导出数据 and opens the result; the caller closes the handle, which is null if no file was written.
DBFHandle exportThroughDataWindow(ado::Connection &db, ui::ScriptedPrompter &prompter, const QString &sql,
                                  const QString &file, const QStringList &expectedMessages)
{
    TFormDataView w;
    w.QueryDataView->open(&db, sql);
    prompter.expectSaveFile(file, QStringLiteral("导出数据"));
    for (const QString &m : expectedMessages)
        prompter.expectMessage(ui::Button::Ok, m);
    w.ExportData();
    return DBFOpen(QFile::encodeName(file).constData(), "rb");
}

} // namespace

// Characters code page 936 lacks become "?", every other character is kept.
TEST_F(Exporters, DbfTellsWhichTextsLostCharacters)
{
    // varchar(10) fits every value, so only the encoding, not the length, can lose characters.
    db.execute(QStringLiteral("CREATE TABLE W (name varchar(10))"));
    // The umlauts have no GBK code; the emoji is one character outside the basic plane.
    for (const QString &t : {QStringLiteral("ÄÖÜ"), QString::fromUtf8("😀表情"), QStringLiteral("中文")})
        db.execute(QStringLiteral("INSERT INTO W VALUES (?)"), {t});
    DBFHandle h = exportThroughDataWindow(db, prompter, QStringLiteral("select * from W"), path(QStringLiteral("w.dbf")),
                                          {QStringLiteral("已写为“?”")});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text::fromGbk(QByteArray(DBFReadStringAttribute(h, 0, 0))), QStringLiteral("???"));
    // The emoji, two UTF-16 units, becomes a single "?".
    EXPECT_EQ(text::fromGbk(QByteArray(DBFReadStringAttribute(h, 1, 0))), QStringLiteral("?表情"));
    EXPECT_EQ(text::fromGbk(QByteArray(DBFReadStringAttribute(h, 2, 0))), QStringLiteral("中文"));
    DBFClose(h);
    const QString told = prompter.messages().value(0);
    // Records are numbered from 1, and each line shows the text as written.
    EXPECT_TRUE(told.contains(QStringLiteral("第1条记录，信息项[name]：???"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("第2条记录，信息项[name]：?表情"))) << told.toStdString();
    // A text that encodes fully is not listed.
    EXPECT_FALSE(told.contains(QStringLiteral("第3条记录"))) << told.toStdString();
}

// A number too wide for a dBase field is written in exponent form; the file
// is written and the column's other values keep their digits.
TEST_F(Exporters, DbfWritesANumberTooWideAndTellsWhich)
{
    db.execute(QStringLiteral("CREATE TABLE W (x real, n integer)"));
    db.execute(QStringLiteral("INSERT INTO W VALUES (1.5, 1)"));
    db.execute(QStringLiteral("INSERT INTO W VALUES (1e20, 2)"));
    db.execute(QStringLiteral("INSERT INTO W VALUES (-2.25, 3)"));
    DBFHandle h = exportThroughDataWindow(db, prompter, QStringLiteral("select * from W"), path(QStringLiteral("w.dbf")),
                                          {QStringLiteral("科学计数法")});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DBFGetRecordCount(h), 3);
    // The column's decimals come from -2.25, so 1.5 is written 1.50.
    EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 0, 0)), QByteArray("1.50"));
    // Read back as a double, the exponent form still gives 1e20.
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 1, 0), 1e20);
    EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 2, 0)), QByteArray("-2.25"));
    EXPECT_EQ(DBFReadIntegerAttribute(h, 2, 1), 3);
    DBFClose(h);
    const QString told = prompter.messages().value(0);
    // 1e20 written out is 21 digits, too wide for the field, so it goes in exponent form with 14
    // decimals.
    EXPECT_TRUE(told.contains(QStringLiteral("第2条记录，信息项[x]：100000000000000000000 写为 1.00000000000000E+20")))
        << told.toStdString();
}

// A null number is a blank field (asterisks read as an overflow to dBase
// programs); shapelib reads it as null either way.
TEST_F(Exporters, DbfNullNumberIsABlankField)
{
    db.execute(QStringLiteral("CREATE TABLE W (x real, n integer)"));
    db.execute(QStringLiteral("INSERT INTO W VALUES (1.5, NULL)"));
    db.execute(QStringLiteral("INSERT INTO W VALUES (NULL, 2)"));
    DBFHandle h = exportThroughDataWindow(db, prompter, QStringLiteral("select * from W"), path(QStringLiteral("w.dbf")), {});
    ASSERT_NE(h, nullptr);
    // The nulls are record 0, field 1 and record 1, field 0.
    for (const auto &[record, field] : {std::pair{0, 1}, std::pair{1, 0}}) {
        // The raw text is empty rather than asterisks.
        EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, record, field)), QByteArray()) << record;
        EXPECT_TRUE(DBFIsAttributeNULL(h, record, field)) << record;
    }
    // The value in the column's other record is unaffected.
    EXPECT_EQ(DBFReadIntegerAttribute(h, 1, 1), 2);
    DBFClose(h);
}

// Past ten places of a kind the message counts the rest.
TEST_F(Exporters, DbfLossMessagesCountWhatTheyDoNotName)
{
    // Twelve identical texts, each with a character GBK lacks.
    db.execute(QStringLiteral("CREATE TABLE M (name varchar(10))"));
    for (int i = 0; i < 12; ++i)
        db.execute(QStringLiteral("INSERT INTO M VALUES (?)"), {QStringLiteral("Ä")});
    DataSet d;
    d.open(&db, QStringLiteral("select name from M"));
    DbfLosses losses;
    QString error;
    ASSERT_TRUE(ExportToDBF(d, path(QStringLiteral("m.dbf")), &error, &losses)) << error.toStdString();
    EXPECT_TRUE(losses.charactersReplaced);
    // One message for the one kind of loss, however many records it hits.
    const QStringList told = losses.messages();
    ASSERT_EQ(told.size(), 1);
    // Ten places are named, records 1 to 10, and the eleventh is not.
    EXPECT_TRUE(told[0].contains(QStringLiteral("第10条记录"))) << told[0].toStdString();
    EXPECT_FALSE(told[0].contains(QStringLiteral("第11条记录"))) << told[0].toStdString();
    // The closing count covers all 12 places, named or not.
    EXPECT_TRUE(told[0].endsWith(QStringLiteral("……共12处。"))) << told[0].toStdString();
}

// Integers of any size are written with every digit (the field as wide as
// they need), and fields whose names a dBase file cannot hold are named in
// the message with the names they were written under.
TEST_F(Exporters, DbfKeepsBigIntegersAndTellsRenamedFields)
{
    // 单位名称 is a non-ASCII name; the two long names share their first ten characters.
    db.execute(QStringLiteral("CREATE TABLE B (big integer, VeryLongFieldName1 varchar(4), "
                              "VeryLongFieldName2 varchar(4), 单位名称 varchar(10), small integer)"));
    db.execute(QStringLiteral("INSERT INTO B VALUES (123456789012345, 'a', 'b', '财政局', 7)"));
    // -9223372036854775807 is 20 characters with its sign, which is why the field is 20 wide.
    db.execute(QStringLiteral("INSERT INTO B VALUES (-9223372036854775807, NULL, NULL, NULL, -12)"));
    DBFHandle h = exportThroughDataWindow(db, prompter, QStringLiteral("select * from B"), path(QStringLiteral("b.dbf")),
                                          {QStringLiteral("已改名导出")});
    ASSERT_NE(h, nullptr);
    char name[12];
    int width = 0, decimals = 0;
    EXPECT_EQ(DBFGetFieldInfo(h, 0, name, &width, &decimals), FTDouble);
    EXPECT_EQ(width, 20);
    EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 0, 0)).trimmed(), QByteArray("123456789012345"));
    EXPECT_EQ(QByteArray(DBFReadStringAttribute(h, 1, 0)).trimmed(), QByteArray("-9223372036854775807"));
    DBFGetFieldInfo(h, 4, name, &width, &decimals);
    // small keeps a narrower field; its width does not follow big's.
    EXPECT_EQ(width, 11);
    EXPECT_EQ(DBFReadIntegerAttribute(h, 1, 4), -12);
    QStringList names;
    for (int i = 0; i < DBFGetFieldCount(h); ++i) {
        DBFGetFieldInfo(h, i, name, &width, &decimals);
        names << QString::fromLatin1(name);
    }
    // The first long name is cut to ten characters, the second gets a digit in place of its tenth,
    // and the non-ASCII name becomes F with its 1-based column number, 4.
    EXPECT_EQ(names, (QStringList{QStringLiteral("big"), QStringLiteral("VeryLongFi"), QStringLiteral("VeryLongF1"),
                                  QStringLiteral("F4"), QStringLiteral("small")}));
    DBFClose(h);
    // All renames share one message.
    ASSERT_EQ(prompter.messages().size(), 1);
    const QString told = prompter.messages().value(0);
    for (const QString &line : {QStringLiteral("信息项[VeryLongFieldName1]：VeryLongFieldName1 写为 VeryLongFi"),
                                QStringLiteral("信息项[VeryLongFieldName2]：VeryLongFieldName2 写为 VeryLongF1"),
                                QStringLiteral("信息项[单位名称]：单位名称 写为 F4")})
        EXPECT_TRUE(told.contains(line)) << told.toStdString();
    // A column written under its own name is not mentioned.
    EXPECT_FALSE(told.contains(QStringLiteral("big"))) << told.toStdString();
}
