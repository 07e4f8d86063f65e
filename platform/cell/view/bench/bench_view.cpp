// Benchmarks of painting and printing a large formatted sheet.

#include "cell/view/gridview.h"
#include "cell/view/sheetprinter.h"
#include "cell/exports.h"
#include "cell/workbook.h"

#include "bench/benchgoal.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// A formatted 65,536-row sheet: borders, merges, fonts, colours, numbers.
void fill(cell::Workbook &book, int rows)
{
    // Undo is switched off so the fill records nothing and its time stays low.
    book.setUndoEnabled(false);
    book.setRowCount(0, rows + 1);
    book.setColCount(0, 31);
    // The font and colour indices are looked up once, before the format lambdas capture them.
    const int song = book.fontIndex(QStringLiteral("宋体"));
    const int hei = book.fontIndex(QStringLiteral("黑体"));
    const int blue = book.colorIndex(qRgb(0xdd, 0xeb, 0xf7));
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 30; ++c) {
            // Every third column holds text with the row number, and the rest hold numbers. For
            // example, row 2, column 4 gets 2 * 1.25 + 4 = 6.5.
            if (c % 3 == 0)
                book.setCellText(c, r, 0, QStringLiteral("文本%1").arg(r));
            else
                book.setCellDouble(c, r, 0, r * 1.25 + c);
        }
    // One call sets borders over the whole filled block, with 15 as the border selector and thin
    // lines.
    book.setBorders(0, cell::cellRect(1, 1, 30, rows), 15, cell::LineThin);
    book.modifyFormat(0, cell::cellRect(1, 1, 30, rows), [&](cell::CellFormat &f) {
        f.fontIndex = song;
        f.formatType = cell::FormatFixed;
        f.decimals = 2;
    });
    // Every tenth row from row 1 (1, 11, 21 and so on) merges its first three columns and gets a
    // bold, filled format in columns 4 to 30.
    for (int r = 1; r <= rows; r += 10) {
        book.mergeCells(0, cell::cellRect(1, r, 3, r));
        book.modifyFormat(0, cell::cellRect(4, r, 30, r), [&](cell::CellFormat &f) {
            f.fontIndex = hei;
            f.fontStyle = cell::StyleBold;
            f.backColor = blue;
        });
    }
    // Freezes rows on sheet 0, so painting also goes through a frozen band.
    book.setFrozenRows(0, 1, 1);
}

// Shared fixture. The offscreen platform is set before the QApplication exists, then a large and a
// 1,000-row workbook are filled.
struct Env {
    Env()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static, because QApplication requires argc and argv to stay valid for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "bench_view";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        fill(book, 65535);
        small.setUndoEnabled(false);
        fill(small, 1000);
    }
    QApplication *app;
    cell::Workbook book;
    cell::Workbook small;
};

Env &env()
{
    // Built on first use, so a run that skips the benchmarks using it never pays for the fills.
    static Env e;
    return e;
}

void BM_PaintViewport(benchmark::State &state)
{
    cell::GridView grid(&env().book);
    grid.resize(1920, 1080);
    QImage image(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // The argument is the top row: near the start, the middle and the end of the sheet, to show
    // whether painting cost depends on scroll position.
    const int top = int(state.range(0));
    env().book.setTopLeft(0, top, 1);
    // refresh brings the tabs, scroll bars and band layout up to the new top row before any
    // timing.
    grid.refresh();
    // Each iteration paints the whole viewport into the same image. Building the image and laying
    // out the grid stay outside the timed loop.
    for (auto _ : state) {
        QPainter p(&image);
        grid.paintGrid(p, image.rect());
    }
}
BENCHMARK(BM_PaintViewport)->Arg(2)->Arg(30000)->Arg(65400)->Unit(benchmark::kMillisecond);

void BM_Pdf1000Rows(benchmark::State &state)
{
    const QString path = QDir::temp().filePath(QStringLiteral("bench_view.pdf"));
    for (auto _ : state) {
        QString error;
        // Errors are not checked. Every iteration writes the same file, which is removed after the
        // loop.
        cell::exportSheetPdf(env().small, 0, path, &error);
    }
    QFile::remove(path);
}
BENCHMARK(BM_Pdf1000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The big sheet (65,536 rows by 50 columns) printed to PDF by us and, from
// its Excel export, by LibreOffice: times and file sizes side by side.
cell::Workbook &bigSheet()
{
    // Built once and never freed. env() runs first so the QApplication exists before any workbook.
    static cell::Workbook *book = [] {
        env();
        auto *b = new cell::Workbook;
        b->setUndoEnabled(false);
        const int rows = 65535, cols = 50;
        b->setRowCount(0, rows + 1);
        // cols + 1 leaves room for label column 0, as in fill.
        b->setColCount(0, cols + 1);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if (c % 3 == 0)
                    b->setCellText(c, r, 0, QStringLiteral("文本%1").arg(r));
                else
                    b->setCellDouble(c, r, 0, r * 1.25 + c);
            }
        b->setBorders(0, cell::cellRect(1, 1, cols, rows), 15, cell::LineThin);
        return b;
    }();
    return *book;
}

// Goals beside LibreOffice printing the same sheet from our Excel export:
// at most 1.2 times its time and 1.5 times its file size.
constexpr double kTimeGoalRatio = 1.2;
constexpr double kSizeGoalRatio = 1.5;

void BM_PdfBigSheetBesideLibreOffice(benchmark::State &state)
{
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty()) {
        state.SkipWithError("LibreOffice is not installed");
        return;
    }
    // The first call builds the sheet here, so its fill time is not counted in the timed loop
    // below.
    bigSheet();
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.pdf"));
    const QString xlsx = dir.filePath(QStringLiteral("big.xlsx"));
    QString error;
    cell::exportXlsx(bigSheet(), xlsx, &error);
    // A separate temporary profile, passed through -env:UserInstallation, lets LibreOffice run
    // headless without touching the user's own profile.
    QTemporaryDir profile;
    qint64 oursNs = 0, officeNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        cell::exportSheetPdf(bigSheet(), 0, ours, &error);
        oursNs += timer.nsecsElapsed();
        // The timer is restarted, so the LibreOffice time excludes the time spent on our export.
        timer.start();
        QProcess lo;
        lo.start(office, {QStringLiteral("--headless"),
                          QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                          QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), dir.path(),
                          xlsx});
        // Waits with no timeout, however long the conversion takes.
        lo.waitForFinished(-1);
        officeNs += timer.nsecsElapsed();
    }
    const double oursBytes = double(QFileInfo(ours).size());
    // LibreOffice names its output after the input's base name, so big.xlsx becomes big.pdf in the
    // same directory.
    const double officeBytes = double(QFileInfo(dir.filePath(QStringLiteral("big.pdf"))).size());
    // A ratio is 0 when there is nothing to divide by, for example when LibreOffice produced no
    // file and its size reads as 0.
    const double timeRatio = officeNs > 0 ? double(oursNs) / double(officeNs) : 0.0;
    const double sizeRatio = officeBytes > 0 ? oursBytes / officeBytes : 0.0;
    state.counters["pages"] = cell::SheetPrintLayout(bigSheet(), 0).pageCount();
    state.counters["ours_s"] = double(oursNs) / 1e9;
    state.counters["office_s"] = double(officeNs) / 1e9;
    state.counters["ours_bytes"] = oursBytes;
    state.counters["office_bytes"] = officeBytes;
    char time[64], size[64];
    std::snprintf(time, sizeof time, "time %.2fx, ", timeRatio);
    std::snprintf(size, sizeof size, "; size %.2fx, ", sizeRatio);
    // The label joins each ratio with benchgoal's verdict against its goal: the time first, then
    // the size.
    state.SetLabel(time + benchgoal::atMost(timeRatio, kTimeGoalRatio) + size
                   + benchgoal::atMost(sizeRatio, kSizeGoalRatio));
}
// One iteration only, since each one prints the whole sheet twice.
BENCHMARK(BM_PdfBigSheetBesideLibreOffice)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
