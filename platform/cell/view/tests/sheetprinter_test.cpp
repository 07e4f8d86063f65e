// Tests of printing a sheet: page breaks, titles, scale, PDF output and the
// page set-up dialog.

#include "cell/view/sheetprinter.h"
#include "cell/view/pagesetupdialog.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include "cell/workbook.h"
#include "smallfilesystem.h"
#include "testsupport.h"
#include "textrecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Runs pdftotext on the file with -layout and '-' as output, so the text comes back on standard
// output, waiting at most 20 s. When the tool cannot run the result is empty, and the containment
// checks then fail.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads the page count from pdfinfo's 'Pages:' line, skipping that label's 6 characters. Returns
// -1 when no such line comes back, for instance when the tool is missing or the file is not a PDF.
int pdfPages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(20000);
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QStringLiteral("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

} // namespace

TEST(SheetPrinter, PageBreaksTitlesAndScale)
{
    cell::Workbook book;
    // Rows 1 to 200 hold data, and column 1 of each row holds its row number.
    book.setRowCount(0, 201);
    for (int r = 1; r <= 200; ++r)
        book.setCellDouble(1, r, 0, r);
    cell::PrintSettings ps = book.sheet(0).printSettings();
    // Writing the sheet's own settings back does nothing, because setPrintSettings returns when
    // the settings compare equal. The layout therefore uses the defaults.
    book.setPrintSettings(0, ps);
    const cell::SheetPrintLayout plain(book, 0);
    ASSERT_GT(plain.pageCount(), 1);
    const QRect first = plain.pageCells(0);
    EXPECT_EQ(first.top(), 1);
    // Pages follow one another with no row skipped or repeated.
    EXPECT_EQ(plain.pageCells(1).top(), first.bottom() + 1);

    // A forced break starts a page; title rows take room on later pages.
    book.setHorzPageBreak(0, 10, true);
    ps.titleRowFirst = 1;
    ps.titleRowLast = 2;
    book.setPrintSettings(0, ps);
    const cell::SheetPrintLayout broken(book, 0);
    // The break ends page 1 at row 9 even though more rows would fit. On page 1, rows 1 and 2 are
    // ordinary data rows.
    EXPECT_EQ(broken.pageCells(0), cell::cellRect(1, 1, 1, 9));
    EXPECT_EQ(broken.pageCells(1).top(), 10);
    // Each later page repeats the two title rows, so it holds two data rows fewer than an unbroken
    // page.
    EXPECT_EQ(broken.pageCells(1).height(), first.height() - 2);

    // Half scale: twice as many rows on a page.
    book.setHorzPageBreak(0, 10, false);
    ps.titleRowFirst = ps.titleRowLast = -1;
    ps.scale = 0.5;
    book.setPrintSettings(0, ps);
    const cell::SheetPrintLayout half(book, 0);
    // A tolerance of 2 rows allows for rounding of the scaled row heights.
    EXPECT_NEAR(half.pageCells(0).height(), first.height() * 2, 2);
}

TEST(SheetPrinter, PdfOfTwoPagesHoldsCellsHeaderAndFooter)
{
    cell::Workbook book;
    // Row 1 is a bold title merged across columns 1 and 2. Rows 2 to 80 hold a text in column 1
    // and r * 100.5 in column 2, and row 80's text is then replaced.
    book.setRowCount(0, 81);
    book.setCellText(1, 1, 0, QStringLiteral("工资汇总表"));
    for (int r = 2; r <= 80; ++r) {
        book.setCellText(1, r, 0, QStringLiteral("人员%1").arg(r));
        book.setCellDouble(2, r, 0, r * 100.5);
    }
    book.setCellText(1, 80, 0, QStringLiteral("最后一行"));
    book.mergeCells(0, cell::cellRect(1, 1, 2, 1));
    book.modifyFormat(0, cell::cellRect(1, 1, 2, 1), [](cell::CellFormat &f) {
        f.align = cell::AlignHCenter | cell::AlignVCenter;
        f.fontSize = 14;
        f.fontStyle = cell::StyleBold;
    });
    // A sides mask of 15 sets left, top, right and bottom, the bits 1, 2, 4 and 8 that drawLines
    // uses for those sides.
    book.setBorders(0, cell::cellRect(1, 2, 2, 80), 15, cell::LineThin);
    cell::PrintSettings ps;
    // Header and footer are each three parts split at '|'. The &P and &N in the footer are
    // expected to come out as 1 and 2 on page 1, and as 2 and 2 on page 2.
    ps.header = QStringLiteral("左上|中间标题|右上");
    ps.footer = QStringLiteral("|第&P页 共&N页|");
    book.setPrintSettings(0, ps);
    const cell::SheetPrintLayout layout(book, 0);
    // On failure, the extents of both pages are printed to show where the rows were split.
    ASSERT_EQ(layout.pageCount(), 2) << layout.pageCells(0).right() << "," << layout.pageCells(0).bottom()
                                     << " " << layout.pageCells(1).right() << "," << layout.pageCells(1).bottom();

    // The first page as an image, for a look at the renderer's output.
    {
        // Takes the page's full size in millimetres and turns it into pixels at 96 dpi as mm /
        // 25.4 * 96; for example, 210 mm gives 793 pixels.
        const QSizeF mm = layout.pageLayout().fullRect(QPageLayout::Millimeter).size();
        QImage page(int(mm.width() / 25.4 * 96), int(mm.height() / 25.4 * 96), QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        layout.paintPage(p, 0, 96);
        p.end();
        // Saved for inspection only; nothing checks this image.
        page.save(QDir(testsupport::artefactDir()).filePath(QStringLiteral("page1.png")));
    }
    const QString path = QDir(testsupport::artefactDir()).filePath(QStringLiteral("two_pages.pdf"));
    QString error;
    ASSERT_TRUE(cell::exportSheetPdf(book, 0, path, &error)) << error.toStdString();
    EXPECT_EQ(pdfPages(path), 2);
    const QString text = pdfText(path);
    // '201' is row 2's value, 2 * 100.5.
    for (const QString &needle : {QStringLiteral("工资汇总表"), QStringLiteral("人员2"),
                                  QStringLiteral("最后一行"), QStringLiteral("201"),
                                  QStringLiteral("中间标题"), QStringLiteral("右上"),
                                  QStringLiteral("第1页 共2页"), QStringLiteral("第2页 共2页")})
        EXPECT_TRUE(text.contains(needle)) << needle.toStdString();
}

// On paper as on screen a number too wide for its column is printed shorter,
// never cut.
TEST(SheetPrinter, ANumberTooWideForItsColumnIsPrintedShorter)
{
    cell::Workbook book;
    book.setColWidth(1, 0, 92);
    book.setCellDouble(1, 1, 0, 1234567890123);
    book.setCellDouble(1, 2, 0, 42);
    const cell::SheetPrintLayout layout(book, 0);
    TextRecorder page(QSize(800, 1100));
    QPainter p(&page);
    layout.paintPage(p, 0, 96);
    p.end();
    const QStringList texts = page.texts();
    EXPECT_FALSE(texts.filter(QRegularExpression(QStringLiteral("^1\\.2\\d*E\\+12$"))).isEmpty())
        << texts.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("234567890123")).isEmpty());
    EXPECT_TRUE(texts.contains(QStringLiteral("42")));
}

TEST(SheetPrinter, UnwritablePdfReportsAnErrorAndLeavesNothing)
{
    cell::Workbook book;
    book.setCellText(1, 1, 0, "x");
    QString error;
    // The directory does not exist, so the write fails and must explain why.
    EXPECT_FALSE(cell::exportSheetPdf(book, 0, QStringLiteral("/nonexistent-dir/out.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// A PDF file printed or exported on a disk with 0 to 16 kB free is either
// whole or not written: the old file stays and the error names the full
// disk and the file; with space again the same output succeeds.
TEST(SheetPrinter, PdfOnAFullDiskKeepsTheOldFile)
{
    QTemporaryDir dir;
    // Mounts a small 4m file system under the temporary directory. When it cannot be mounted the
    // test is skipped, and the reason is printed to standard output as well.
    testsupport::SmallFileSystem fs(dir.filePath(QStringLiteral("small")), "4m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] full disk: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    cell::Workbook book;
    for (int row = 1; row <= 60; ++row)
        book.setCellText(1, row, 0, QStringLiteral("第%1行 工资统计").arg(row));
    const QString path = fs.path() + QStringLiteral("/输出.pdf");
    // One way of writing the PDF: either through QPrinter with PDF output and printSheets, or
    // through exportSheetPdf.
    struct Way
    {
        const char *name;
        std::function<bool(QString *)> write;
    };
    const Way ways[] = {
        {"printer", [&](QString *error) {
             QPrinter printer(QPrinter::HighResolution);
             printer.setOutputFormat(QPrinter::PdfFormat);
             printer.setOutputFileName(path);
             return cell::printSheets(book, {0}, printer, error);
         }},
        {"export", [&](QString *error) { return cell::exportSheetPdf(book, 0, path, error); }},
    };
    // The content of the file present before each attempt. A failed write must leave these bytes
    // untouched.
    const QByteArray old = "%PDF-1.4 the old file\n%%EOF\n";
    for (const Way &way : ways) {
        // Counts, for each way, the attempts that failed for lack of space.
        int failed = 0;
        for (const int kb : {0, 4, 8, 16}) {
            SCOPED_TRACE(testing::Message() << way.name << ", " << kb << " kB free");
            // Space is released first so that writing the old file cannot fail.
            fs.releaseSpace();
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(old);
            }
            // Fills the disk until only kb kilobytes remain free.
            ASSERT_TRUE(fs.leaveFree(qint64(kb) * 1024));
            QString error;
            if (way.write(&error)) {
                EXPECT_GE(pdfPages(path), 1);
            } else {
                ++failed;
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), old);
                // The error must contain both the full-disk message and the file's path.
                EXPECT_TRUE(error.contains(QStringLiteral("磁盘空间不足")) && error.contains(path)) << error.toStdString();
            }
            // With the space back, the same write must now succeed.
            fs.releaseSpace();
            ASSERT_TRUE(way.write(&error)) << error.toStdString();
            EXPECT_GE(pdfPages(path), 1);
            // Hidden files are listed too, so a temporary file left behind by either attempt would
            // make the list differ.
            EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("输出.pdf")));
        }
        // With at most 16 kB free, at least one attempt must fail; otherwise the full-disk path
        // was never exercised.
        EXPECT_GT(failed, 0);
    }
}

TEST(SheetPrinter, PageSetupDialogWritesTheSheetsPrintSettings)
{
    cell::Workbook book;
    book.setCellText(1, 1, 0, "x");
    book.setModified(false);
    // The callback takes the place of running the dialog: it fills in the widgets and returns the
    // result code.
    const bool ok = cell::pageSetupDialog(book, 0, nullptr, [](QDialog &d) {
        // The callback receives a QDialog and casts it to reach the page set-up widgets.
        auto &dialog = static_cast<cell::PageSetupDialog &>(d);
        dialog.Landscape->setChecked(true);
        dialog.Header[1]->setText(QStringLiteral("标题"));
        dialog.Footer[1]->setText(QStringLiteral("A|B"));
        dialog.Footer[2]->setText(QStringLiteral("第&P页 &D"));
        dialog.Scale->setValue(80);
        dialog.TitleFirst->setValue(1);
        dialog.TitleLast->setValue(2);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(ok);
    const cell::PrintSettings &ps = book.sheet(0).printSettings();
    // Landscape is stored as orientation 1.
    EXPECT_EQ(ps.orientation, 1);
    // Only the middle header part was filled, so the left and right parts are empty around it.
    EXPECT_EQ(ps.header, QStringLiteral("|标题|"));
    // A "|" typed into a part stays in it; the right part keeps its date.
    const std::array<QString, 3> footer = cell::headerFooterParts(ps.footer);
    EXPECT_EQ(footer[0], QString());
    EXPECT_EQ(footer[1], QStringLiteral("A|B"));
    EXPECT_EQ(footer[2], QStringLiteral("第&P页 &D"));
    // In the parsed text, a backslash makes the next character literal. An escaped bar therefore
    // stays inside the part, a doubled backslash becomes one backslash, and the first unescaped
    // bar ends part 0.
    EXPECT_EQ(cell::headerFooterParts(QStringLiteral("a\\|b\\\\c|x|y|z"))[0], QStringLiteral("a|b\\c"));
    // The spin box value 80 is stored as 0.8.
    EXPECT_DOUBLE_EQ(ps.scale, 0.8);
    EXPECT_EQ(ps.titleRowFirst, 1);
    EXPECT_EQ(ps.titleRowLast, 2);
    // The paper size keeps its default value, 9.
    EXPECT_EQ(ps.paperSize, 9);
    // Accepting the dialog marks the workbook modified, even though it was set unmodified above.
    EXPECT_TRUE(book.isModified());

    // Cancelled: nothing changes.
    EXPECT_FALSE(cell::pageSetupDialog(book, 0, nullptr, [](QDialog &) { return int(QDialog::Rejected); }));
    // A rejected dialog returns false and leaves the orientation at 1 from the first run.
    EXPECT_EQ(book.sheet(0).printSettings().orientation, 1);
}
