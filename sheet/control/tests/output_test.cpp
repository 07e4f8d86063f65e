// Printed and exported output of the demo workbooks: every sheet printed to
// PDF through the printer and through the export reads back, with
// pdftotext, as the text the sheet shows.
#include "cell/view/sheetprinter.h"
#include "cell/workbook.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include "cell/exports.h"

#include <algorithm>

namespace {

// Runs pdftotext with "-" as the output, so the text arrives on standard output instead of in a
// file. It waits up to 60 seconds and returns whatever was read; if the tool fails, that can be an
// empty string, which makes the later contains checks fail rather than skip.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Strips every whitespace character so that line breaks and column padding added by pdftotext do
// not affect the comparison; for example "Total  1 200\n" becomes "Total1200".
QString withoutSpace(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Matches the Unicode CJK Radicals Supplement, Kangxi Radicals and Ideographic Description blocks
// (U+2E80–U+2FDF) and the CJK Strokes block (U+31C0–U+31EF). The first test expects none of these
// characters in the extracted text.
bool isRadicalOrStroke(QChar ch)
{
    const ushort c = ch.unicode();
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x31C0 && c <= 0x31EF);
}

// Returns only those of the three named workbooks that exist, in this fixed order, so an empty
// list lets both tests skip.
QStringList demoWorkbooks()
{
    QDir set(testsupport::programDir() + QStringLiteral("/报表/2024年度工资统计"));
    QStringList out;
    for (const QString &name : {QStringLiteral("Reports.cel"), QStringLiteral("SumReports.cel"),
                                QStringLiteral("Cover.cel")})
        if (set.exists(name))
            out << set.filePath(name);
    return out;
}

} // namespace

// Each sheet of each demo workbook is written twice, once by the export and once through a PDF
// printer. Both files are read back as text, and every cell on every laid-out page that has
// visible text must appear in that text.
TEST(Output, EveryDemoSheetPrintsAndExportsAsSearchableText)
{
    const QStringList files = demoWorkbooks();
    if (files.isEmpty())
        GTEST_SKIP() << "the demo installation is not built";
    // Counts sheets over all workbooks; the final check needs at least four sheets to have been
    // written and read back.
    int checked = 0;
    for (const QString &file : files) {
        cell::Workbook book;
        QString error;
        ASSERT_TRUE(book.open(file, QStringLiteral("kilbent"), &error)) << error.toStdString();
        for (int sheet = 0; sheet < book.sheetCount(); ++sheet) {
            // Base name plus sheet index, for example "Reports0", gives each sheet its own pair of
            // artefact files.
            const QString name = QFileInfo(file).baseName() + QString::number(sheet);
            const QString exported = QDir(testsupport::artefactDir()).filePath(name + QStringLiteral("_export.pdf"));
            const QString printed = QDir(testsupport::artefactDir()).filePath(name + QStringLiteral("_print.pdf"));
            ASSERT_TRUE(cell::exportSheetPdf(book, sheet, exported, &error)) << error.toStdString();
            {
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(printed);
                ASSERT_TRUE(cell::printSheet(book, sheet, printer, &error)) << error.toStdString();
            }
            // A single layout supplies the page count and the cell rectangle of each page, and
            // both PDFs are checked against it.
            const cell::SheetPrintLayout layout(book, sheet);
            ++checked;
            for (const QString &pdf : {exported, printed}) {
                const QString text = pdfText(pdf);
                const QString flat = withoutSpace(text);
                // Applied to the raw text of the whole document, so a single radical or stroke
                // character anywhere fails the check for that file.
                EXPECT_FALSE(std::any_of(text.begin(), text.end(), isRadicalOrStroke))
                    << pdf.toStdString() << "\n" << text.toStdString();
                for (int page = 0; page < layout.pageCount(); ++page) {
                    const QRect cells = layout.pageCells(page);
                    for (int row = cells.top(); row <= cells.bottom(); ++row)
                        for (int col = cells.left(); col <= cells.right(); ++col) {
                            const QString shown = withoutSpace(book.cellText(col, row, sheet));
                            // Cells whose text is empty after whitespace removal, or that lie in a
                            // zero-width column or a zero-height row, are not looked for in the
                            // output.
                            if (!shown.isEmpty() && book.sheet(sheet).colWidth(col) > 0 && book.sheet(sheet).rowHeight(row) > 0)
                                EXPECT_TRUE(flat.contains(shown))
                                    << pdf.toStdString() << " " << col << "," << row << " " << shown.toStdString();
                        }
                }
            }
        }
    }
    EXPECT_GT(checked, 3);
}

// Each workbook is exported to xlsx and converted to PDF by the spreadsheet program; its page
// count must equal the sum of our layouts' page counts.
TEST(Output, ASpreadsheetProgramPrintsTheExportedDemoWorkbooksOnAsManyPages)
{
    const QStringList files = demoWorkbooks();
    if (files.isEmpty())
        GTEST_SKIP() << "the demo installation is not built";
    QDir dir(testsupport::artefactDir());
    for (const QString &file : files) {
        cell::Workbook book;
        QString error;
        ASSERT_TRUE(book.open(file, QStringLiteral("kilbent"), &error)) << error.toStdString();
        const QString base = QFileInfo(file).completeBaseName();
        const QString xlsx = dir.filePath(base + QStringLiteral(".xlsx"));
        ASSERT_TRUE(cell::exportXlsx(book, xlsx, &error)) << error.toStdString();
        bool office = false;
        const QString pdf = testsupport::spreadsheetPdf(xlsx, dir.path(), &office);
        // The skip happens inside the loop, after the first workbook has been exported, because
        // only spreadsheetPdf reports whether the office program is present.
        if (!office)
            GTEST_SKIP() << "libreoffice is not installed";
        ASSERT_FALSE(pdf.isEmpty()) << xlsx.toStdString();
        // The converted PDF covers the whole workbook, so the page counts of all sheets are
        // summed; for example, sheets with 2, 1 and 3 pages give 6.
        int ours = 0;
        for (int sheet = 0; sheet < book.sheetCount(); ++sheet)
            ours += cell::SheetPrintLayout(book, sheet).pageCount();
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        info.waitForFinished(20000);
        const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
        // Captures the number on pdfinfo's "Pages:" line; for example "Pages:          6" yields
        // 6.
        const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(infoText);
        ASSERT_TRUE(pages.hasMatch()) << infoText.toStdString();
        EXPECT_EQ(pages.captured(1).toInt(), ours) << base.toStdString();
    }
}
