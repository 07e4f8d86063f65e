// Tests of the workbook exports: Excel files as a spreadsheet program reads
// them, text, CSV and HTML.

#include "cell/exports.h"
#include "cell/formula/formula.h"
#include "cell/workbook.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <zip.h>

using namespace cell;

namespace {

// Returns the whole file decoded as UTF-8, or an empty string when it cannot be opened, so a
// missing export fails the comparison instead of the test.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = f.readAll();
    // The UTF-8 byte order mark is stripped so exact comparisons hold whether or not the writer
    // (ours or LibreOffice) puts one first.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// Two sheets with labels Excel would refuse, texts, numbers, a formula
// Excel knows, a formula it does not, a merge and formats.
void exportFixture(Workbook &wb)
{
    // Adds one sheet at index 1, giving two sheets. Calls below take (column, row, sheet): sheet 0
    // row 2 becomes A2=1.5, B2=2.25, C2=SUM=3.75, D2=TWICE=3.
    wb.insertSheets(1, 1);
    // The colon and slash are not allowed in xlsx sheet names, and the next label is 33
    // characters, over the 31 allowed, so both must be rewritten on export.
    wb.setSheetLabel(0, QStringLiteral("基本:情况/2024"));
    wb.setSheetLabel(1, QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三"));
    wb.setCellText(1, 1, 0, QStringLiteral("单位"));
    wb.setCellText(2, 1, 0, QStringLiteral("a,\"b\""));
    wb.setCellDouble(1, 2, 0, 1.5);
    wb.setCellDouble(2, 2, 0, 2.25);
    wb.setFormula(3, 2, 0, QStringLiteral("SUM(A2:B2)"));
    wb.functionRegistry().registerFunction(QStringLiteral("TWICE"), QStringLiteral("Double TWICE(Double x)"),
                                           QString(), [](auto &call) { call.setResultNumber(2 * call.paramNumber(0)); });
    wb.setFormula(4, 2, 0, QStringLiteral("TWICE(A2)"));
    CellFormat f;
    f.formatType = FormatFixed;
    f.decimals = 2;
    f.fontStyle = StyleBold;
    // The background is stored as a palette index from colorIndex; the HTML export must turn it
    // back into #ffff00.
    f.backColor = wb.colorIndex(qRgb(255, 255, 0));
    f.borders[BorderBottom] = BorderLine{LineThick, -1};
    wb.setFormat(2, 2, 0, f);
    wb.mergeCells(0, cellRect(1, 3, 2, 3));
    wb.setCellText(1, 3, 0, QStringLiteral("合并"));
    // Column A is widened to 150 and row 1 set to 30 on sheet 0; the HTML then expects 150px for A
    // and 72px for the untouched column B.
    wb.setColWidth(1, 0, 150);
    wb.setRowHeight(1, 0, 30);
    wb.setCellDouble(2, 2, 1, 42);
    PrintSettings print;
    // The '|' separators split the header into left, centre and right parts, written as &L, &C and
    // &R in the sheet XML.
    print.header = QStringLiteral("左|中|右");
    // Making row 1 a title row is what produces the _xlnm.Print_Titles defined name in
    // workbook.xml.
    print.titleRowFirst = 1;
    print.titleRowLast = 1;
    wb.setPrintSettings(0, print);
    // A reference to the first sheet, whose label is not a valid sheet name.
    wb.setFormula(3, 2, 1, QStringLiteral("'基本:情况/2024'!C2*2"));
}

// One member of a zip file (the xlsx container).
QByteArray zipMember(const QString &zipPath, const char *member)
{
    // Returns an empty array when the archive cannot be opened or has no such member. The buffer
    // is sized from zip_stat, then shrunk to the bytes actually read; a negative read count
    // becomes 0.
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &err);
    if (!z)
        return QByteArray();
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, member, 0, &st) == 0) {
        if (zip_file_t *f = zip_fopen(z, member, 0)) {
            out.resize(qsizetype(st.size));
            out.resize(qsizetype(std::max<zip_int64_t>(0, zip_fread(f, out.data(), st.size))));
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

} // namespace

TEST(Exports, XlsxSheetNamesAreMadeValid)
{
    const QStringList got = xlsxSheetNames({QStringLiteral("a[1]:b*?/\\"), QString(), QStringLiteral("Data"),
                                            QStringLiteral("DATA"), QString(40, QLatin1Char('x')),
                                            QString(40, QLatin1Char('x')), QStringLiteral("'quoted'")});
    EXPECT_EQ(got.at(0), QStringLiteral("a_1__b____"));
    EXPECT_EQ(got.at(1), QStringLiteral("Sheet2"));
    EXPECT_EQ(got.at(2), QStringLiteral("Data"));
    EXPECT_EQ(got.at(3), QStringLiteral("DATA(2)"));
    EXPECT_EQ(got.at(4), QString(31, QLatin1Char('x')));
    EXPECT_EQ(got.at(5).size(), 31);
    EXPECT_NE(got.at(5), got.at(4));
    EXPECT_EQ(got.at(6), QStringLiteral("quoted"));
}

TEST(Exports, TextCsvAndHtml)
{
    Workbook wb;
    exportFixture(wb);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("a.csv"));
    ASSERT_TRUE(exportCsv(wb, csv, 0));
    // Fields holding a comma or quote are quoted, with the quotes doubled. Lines end in CRLF, and
    // every row carries four fields (A to D), so empty cells leave trailing commas.
    EXPECT_EQ(readText(csv), QStringLiteral("单位,\"a,\"\"b\"\"\",,\r\n1.5,2.25,3.75,3\r\n合并,,,\r\n"));

    const QString txt = dir.filePath(QStringLiteral("a.txt"));
    ASSERT_TRUE(exportText(wb, txt, 0));
    // Text export separates fields with one space and quotes nothing; the 3 in D2 is TWICE(1.5).
    EXPECT_EQ(readText(txt), QStringLiteral("单位 a,\"b\"  \r\n1.5 2.25 3.75 3\r\n合并   \r\n"));
    // With no sheet index every sheet is written. The tail is sheet 1: a row of three empty cells,
    // then B2=42 and C2=7.5, which is sheet 0's C2 (3.75) doubled.
    ASSERT_TRUE(exportText(wb, txt));
    EXPECT_TRUE(readText(txt).endsWith(QStringLiteral("\r\n\r\n  \r\n 42 7.5\r\n")));

    const QString html = dir.filePath(QStringLiteral("a.html"));
    ASSERT_TRUE(exportHtml(wb, html));
    const QString page = readText(html);
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>基本:情况/2024</h2>")));
    EXPECT_TRUE(page.contains(QStringLiteral("colspan=\"2\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("a,&quot;b&quot;")));
    EXPECT_TRUE(page.contains(QStringLiteral("background:#ffff00")));
    EXPECT_TRUE(page.contains(QStringLiteral(">42<")));
    // Fonts and the columns' widths: the merged cell spans both columns' width.
    EXPECT_TRUE(page.contains(QStringLiteral("<col style=\"width:150px\"><col style=\"width:72px\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("table-layout:fixed")));
    EXPECT_TRUE(page.contains(QStringLiteral("font-family:'%1'").arg(wb.fontName(0))));
    EXPECT_TRUE(page.contains(QStringLiteral("font-size:10pt")));

    // A path inside a directory that does not exist makes the export return false instead of
    // succeeding silently.
    EXPECT_FALSE(exportCsv(wb, QStringLiteral("/nonexistent/dir/a.csv"), 0));
}

TEST(Exports, XlsxOpensInASpreadsheetProgram)
{
    const QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    // The round trip needs a real spreadsheet program, so the test is skipped rather than failed
    // on machines without one.
    if (office.isEmpty())
        GTEST_SKIP() << "libreoffice is not installed";
    Workbook wb;
    exportFixture(wb);
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("book.xlsx"));
    QString error;
    ASSERT_TRUE(exportXlsx(wb, xlsx, &error)) << error.toStdString();
    // Formulas Excel knows stay formulas; the others are written as values.
    const QByteArray sheetXml = zipMember(xlsx, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(sheetXml.contains("<f>SUM(A2:B2)</f>"));
    EXPECT_FALSE(sheetXml.contains("TWICE"));
    EXPECT_TRUE(sheetXml.contains("<mergeCell ref=\"A3:B3\"/>"));
    EXPECT_TRUE(sheetXml.contains(QStringLiteral("<oddHeader>&amp;L左&amp;C中&amp;R右</oddHeader>").toUtf8()));
    EXPECT_TRUE(zipMember(xlsx, "xl/workbook.xml").contains("_xlnm.Print_Titles"));
    // References to another sheet use its name in the file.
    const QStringList sheetNames = xlsxSheetNames({wb.sheetLabel(0), wb.sheetLabel(1)});
    EXPECT_TRUE(zipMember(xlsx, "xl/worksheets/sheet2.xml")
                    .contains(QStringLiteral("<f>'%1'!C2*2</f>").arg(sheetNames.at(0)).toUtf8()));

    QTemporaryDir profile;
    QProcess lo;
    // The -env:UserInstallation option points LibreOffice at a throwaway profile directory, so
    // each run starts from an empty profile.
    lo.setWorkingDirectory(dir.path());
    // Every sheet to its own CSV file (sheet number -1), UTF-8, values as shown.
    lo.start(office, {QStringLiteral("--headless"),
                      QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                      QStringLiteral("--convert-to"),
                      QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1"),
                      QStringLiteral("--outdir"), dir.path(), xlsx});
    // The conversion can be slow on first start; three minutes is allowed before failing.
    ASSERT_TRUE(lo.waitForFinished(180000)) << "libreoffice did not finish";
    const QStringList csvs = QDir(dir.path()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    const QStringList names = xlsxSheetNames({wb.sheetLabel(0), wb.sheetLabel(1)});
    ASSERT_EQ(csvs.size(), 2) << lo.readAllStandardError().toStdString();
    // Per-sheet CSV files are expected as book-<name>.csv, using the rewritten sheet names, so the
    // names stored in workbook.xml are checked too.
    const QString first = dir.filePath(QStringLiteral("book-") + names.at(0) + QStringLiteral(".csv"));
    const QString second = dir.filePath(QStringLiteral("book-") + names.at(1) + QStringLiteral(".csv"));
    ASSERT_TRUE(QFile::exists(first)) << csvs.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(QFile::exists(second)) << csvs.join(QLatin1Char(' ')).toStdString();
    // Lines are split on '\n' only; trimmed() below drops the '\r' and any padding.
    const QStringList lines = readText(first).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.at(0).trimmed(), QStringLiteral("单位,\"a,\"\"b\"\"\",,"));
    EXPECT_EQ(lines.at(1).trimmed(), QStringLiteral("1.5,2.25,3.75,3"));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("合并,")));
    // 7.5 here is computed by LibreOffice itself from the rewritten cross-sheet reference, proving
    // the reference resolves.
    EXPECT_EQ(readText(second).remove(QLatin1Char('\r')).trimmed(), QStringLiteral(",,\n,42,7.5"));
}

TEST(Exports, XlsxKeepsPrintSettingsHiddenSheetsAndErrors)
{
    Workbook wb;
    // Inserting two sheets at index 0 gives three. Sheet 1 gets A1..A59 equal to their row numbers
    // and B1=1/0.
    wb.insertSheets(0, 2);
    wb.setSheetLabel(0, QStringLiteral("参数"));
    wb.setSheetLabel(1, QStringLiteral("表一"));
    wb.setSheetLabel(2, QStringLiteral("A&B"));
    wb.setCurrentSheet(0);
    wb.setRowCount(1, 60);
    for (int row = 1; row < 60; ++row)
        wb.setCellDouble(1, row, 1, row);
    wb.setFormula(2, 1, 1, QStringLiteral("1/0"));
    // A break before row 20 is written as brk id="19"; the column break at 2 yields a colBreaks
    // element.
    wb.setHorzPageBreak(1, 20, true);
    wb.setVertPageBreak(1, 2, true);
    PrintSettings print;
    print.header = QStringLiteral("&A|第 &P 页 共 &N 页|A&B &D");
    print.footer = QStringLiteral("&F");
    print.paperSize = 8;
    // Margins are written in inches: 25.4 mm becomes header="1".
    print.headerMargin = 25.4;
    print.printGridLines = true;
    wb.setPrintSettings(1, print);
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("print.xlsx"));
    QString error;
    // The fourth argument lists sheets to hide; {0} hides sheet 0, which workbook.xml must mark
    // state="hidden".
    ASSERT_TRUE(exportXlsx(wb, xlsx, &error, {0})) << error.toStdString();

    const QByteArray sheetXml = zipMember(xlsx, "xl/worksheets/sheet2.xml");
    // Page fields stay fields; a lone "&" prints as itself.
    EXPECT_TRUE(sheetXml.contains(QStringLiteral("<oddHeader>&amp;L&amp;A&amp;C第 &amp;P 页 共 &amp;N 页"
                                                 "&amp;RA&amp;&amp;B &amp;D</oddHeader>").toUtf8()))
        << sheetXml.toStdString();
    EXPECT_TRUE(sheetXml.contains("<oddFooter>&amp;L&amp;F</oddFooter>"));
    EXPECT_TRUE(sheetXml.contains("paperSize=\"8\""));
    EXPECT_TRUE(sheetXml.contains("header=\"1\""));
    EXPECT_TRUE(sheetXml.contains("gridLines=\"1\""));
    EXPECT_TRUE(sheetXml.contains("<brk id=\"19\""));
    EXPECT_TRUE(sheetXml.contains("<colBreaks"));
    // The error cell is an error value of the spreadsheet's own.
    EXPECT_TRUE(sheetXml.contains("<f>1/0</f>"));
    const QByteArray book = zipMember(xlsx, "xl/workbook.xml");
    EXPECT_TRUE(book.contains("name=\"参数\" sheetId=\"1\" state=\"hidden\"")) << book.toStdString();
    EXPECT_FALSE(book.contains("name=\"表一\" sheetId=\"2\" state=\"hidden\""));

    // A spreadsheet program prints it as we do: A3, the fields expanded.
    bool office = false;
    const QString pdf = testsupport::spreadsheetPdf(xlsx, dir.path(), &office);
    if (!office)
        GTEST_SKIP() << "libreoffice is not installed";
    ASSERT_FALSE(pdf.isEmpty());
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    // The wait results are ignored; if pdfinfo or pdftotext is missing, the output is empty and
    // the expectations below fail.
    info.waitForFinished(20000);
    const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(infoText.contains(QStringLiteral("841.89 x 1190.55"))) << infoText.toStdString();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished(20000);
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    // Spaces are removed because the PDF text may space out the characters. "1" and "3" show that
    // the page fields were expanded.
    EXPECT_TRUE(QString(printed).remove(QLatin1Char(' ')).contains(QStringLiteral("第1页共3页"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("A&B")));
    EXPECT_TRUE(printed.contains(QStringLiteral("表一")));
    EXPECT_FALSE(printed.contains(QStringLiteral("&P")));
    EXPECT_TRUE(printed.contains(QStringLiteral("#VALUE!")) || printed.contains(QStringLiteral("#DIV/0!")));
    EXPECT_FALSE(printed.contains(QStringLiteral("#Error")));
    // The break before row 20 starts the second page; the hidden sheet is not printed.
    const QStringList pages = printed.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 2);
    // Row 20 starts page two, so its value 20 must not appear alone on a line of the first page.
    EXPECT_FALSE(pages.at(0).contains(QStringLiteral("\n20\n")));
}

// Charts read their cells by sheet name; a name with an apostrophe is quoted
// with the apostrophe doubled, and the values are found on that sheet.
TEST(Exports, XlsxChartOnASheetWithAnApostrophe)
{
    Workbook wb;
    wb.insertSheets(1, 1);
    wb.setSheetLabel(0, QStringLiteral("表一"));
    // The apostrophe in this label must be doubled inside the quoted sheet name in every chart
    // reference.
    wb.setSheetLabel(1, QStringLiteral("表'二"));
    wb.setCellText(2, 1, 1, QStringLiteral("人数"));
    const double counts[] = {3, 5, 7, 11};
    for (int row = 2; row <= 5; ++row) {
        wb.setCellText(1, row, 1, QStringLiteral("单位%1").arg(row - 1));
        wb.setCellDouble(2, row, 1, counts[row - 2]);
    }
    ChartObject chart;
    // The chart reads A1:B5 of sheet 1: B1 is the title cell, A2:A5 are the categories and B2:B5
    // are the values 3, 5, 7 and 11.
    chart.data = cellRect(1, 1, 2, 5);
    chart.range = cellRect(4, 1, 8, 12);
    chart.title = QStringLiteral("人数");
    // addChart returns the new chart's index, 0 for the first on the sheet.
    ASSERT_EQ(wb.addChart(1, chart), 0);
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("chart.xlsx"));
    QString error;
    ASSERT_TRUE(exportXlsx(wb, xlsx, &error)) << error.toStdString();

    const QString xml = QString::fromUtf8(zipMember(xlsx, "xl/charts/chart1.xml"));
    for (const char *ref : {"$B$1", "$A$2:$A$5", "$B$2:$B$5"})
        EXPECT_TRUE(xml.contains(QStringLiteral("<c:f>'表''二'!%1</c:f>").arg(QLatin1String(ref)))) << ref << "\n"
                                                                                                 << xml.toStdString();
    // The values stored with the chart are the sheet's: the sheet was found.
    EXPECT_TRUE(xml.contains(QStringLiteral("<c:v>人数</c:v>"))) << xml.toStdString();
    // Cached category and value texts such as 单位4 and 11 appear only if the writer found the sheet
    // behind the quoted name.
    EXPECT_TRUE(xml.contains(QStringLiteral("<c:v>单位4</c:v>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<c:v>11</c:v>")));
}
