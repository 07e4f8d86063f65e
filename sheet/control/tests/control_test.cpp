// Tests of the spreadsheet control and its widget: modification, formulas,
// sheet labels and events.

#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"

#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "eventloopprompter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QPrinterInfo>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QFile>
#include <QProcess>
#include "sheet/control/dialogs.h"
#include "sheet/control/cellcontrolwidget.h"
#include "cell/view/pagesetupdialog.h"
#include <QRadioButton>
#include "ui/scriptedprompter.h"
#include <QStatusBar>
#include <QToolBar>
#include "sheet/celluibackend.h"
#include "strictprompter.h"

namespace {

struct ControlFixture : ::testing::Test {
    TCell5Control control;
    cell::Workbook &book() { return *control.FrameCell->Cell5->workbook(); }
    void SetUp() override
    {
        // Each test gets a fresh control, shown at a fixed size; book() reaches the workbook
        // through FrameCell->Cell5, so the fixture depends on both of those members being set.
        control.resize(1000, 640);
        control.show();
        // Processing events after show() lets the widget lay out, so cell rectangles taken from
        // the grid viewport later are real positions.
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(ControlFixture, SelectionAndSheetChangesMarkTheWorkbookModified)
{
    // The flag is cleared first, so a true IsModified afterwards can only come from the click.
    control.Sheet->SetModified(false);
    QList<QList<int>> sel;
    // The handler records each selection as {c1, r1, c2, r2}; a single click is expected to give
    // the one-cell range {3, 4, 3, 4}.
    control.OnSelChanged = [&](QObject *, int c1, int r1, int c2, int r2) { sel.append({c1, r1, c2, r2}); };
    cell::GridView *grid = control.FrameCell->Grid;
    // Clicking the centre of the cell's viewport rectangle lands inside cell (3, 4) whatever the
    // column widths and row heights are.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(3, 4).center());
    EXPECT_TRUE(control.Sheet->IsModified());
    ASSERT_FALSE(sel.isEmpty());
    EXPECT_EQ(sel.last(), (QList<int>{3, 4, 3, 4}));

    control.Sheet->SetModified(false);
    int changedTo = -1;
    // Only the third argument, the new sheet index, is kept.
    control.OnSheetChanged = [&](QObject *, int, int n) { changedTo = n; };
    book().insertSheets(1, 1);
    // Inserting a sheet may set the flag itself, so it is cleared again after the insert; only the
    // switch to sheet 1 is left to set it.
    control.Sheet->SetModified(false);
    book().setCurrentSheet(1);
    EXPECT_EQ(changedTo, 1);
    EXPECT_TRUE(control.Sheet->IsModified());
}

TEST_F(ControlFixture, NoNumbersRunsOfTheSameFormula)
{
    // Three identical NO(1,1) formulas in rows 2 to 4 of column 2 are expected to read 1, 2, 3,
    // with the count running down the run.
    control.Sheet->SetFormula(2, 2, 0, "NO(1,1)");
    control.Sheet->SetFormula(2, 3, 0, "NO(1,1)");
    control.Sheet->SetFormula(2, 4, 0, "NO(1,1)");
    control.Sheet->RecalcAll();
    EXPECT_EQ(control.Sheet->GetCellDouble(2, 2, 0), 1);
    EXPECT_EQ(control.Sheet->GetCellDouble(2, 3, 0), 2);
    EXPECT_EQ(control.Sheet->GetCellDouble(2, 4, 0), 3);
    // The middle formula now differs, so the expected values become 1, 5, 1: the cell takes its
    // own start, and the last cell no longer continues a run of the same text.
    control.Sheet->SetFormula(2, 3, 0, "NO(5,1)");
    control.Sheet->RecalcAll();
    EXPECT_EQ(control.Sheet->GetCellDouble(2, 2, 0), 1);
    EXPECT_EQ(control.Sheet->GetCellDouble(2, 3, 0), 5);
    EXPECT_EQ(control.Sheet->GetCellDouble(2, 4, 0), 1);
}

TEST_F(ControlFixture, SetSheetLabelRenamesWithoutLabelEventsAndCalcFuncFires)
{
    // A second sheet must exist because the formula addresses sheet 2, which is index 1 here: the
    // formula counts from 1, while sheetLabel and FindSheet count from 0.
    book().insertSheets(1, 1);
    int labelEvents = 0;
    // Both label-change events add to one counter, and the test expects it to stay at zero. A
    // rename made by a formula must raise neither event.
    control.Sheet->OnSheetLabelChangeBefore = [&](QObject *, const QString &, int, bool &) { ++labelEvents; };
    control.Sheet->OnSheetLabelChangeAfter = [&](QObject *, const QString &, int) { ++labelEvents; };
    QStringList calls;
    // OnCalcFunc collects function names. The check below ignores case, so the spelling the
    // handler receives is not pinned.
    control.OnCalcFunc = [&](QObject *, int, int, int, const QString &name, int, int) { calls << name; };
    control.Sheet->SetFormula(1, 1, 0, "SetSheetLabel(\"汇总表\",2)");
    control.Sheet->RecalcAll();
    // Applied within the recalculation: no event loop needed to find the
    // sheet by its new label.
    EXPECT_EQ(book().sheetLabel(1), QStringLiteral("汇总表"));
    EXPECT_EQ(control.Sheet->FindSheet(QStringLiteral("汇总表")), 1);
    // Running the event loop afterwards must leave the label as it was. It is read a second time
    // after the loop.
    QApplication::processEvents();
    EXPECT_EQ(book().sheetLabel(1), QStringLiteral("汇总表"));
    EXPECT_EQ(labelEvents, 0);
    EXPECT_TRUE(calls.contains("SetSheetLabel", Qt::CaseInsensitive));
}

// Every way a formula gets evaluated applies the label before it returns:
// the recalculation of one sheet, the one before a read in automatic mode,
// an expression evaluated through the sheet, the sheet's own pass.
TEST_F(ControlFixture, SetSheetLabelAppliesWithinEveryRecalculation)
{
    // Inserting two sheets at index 1 gives three sheets, so the targets 2 and 3 used below exist.
    book().insertSheets(1, 2);
    // Manual calculation is on, so the rename is expected from the explicit RecalcSheet(0) call.
    control.Sheet->SetManualCalc(true);
    control.Sheet->SetFormula(1, 1, 0, "SetSheetLabel(\"甲\",2)");
    control.Sheet->RecalcSheet(0);
    EXPECT_EQ(control.Sheet->FindSheet(QStringLiteral("甲")), 1);

    // In automatic mode the test relies on GetCellText recalculating before it returns the text.
    control.Sheet->SetManualCalc(false);
    control.Sheet->SetFormula(2, 1, 0, "SetSheetLabel(\"乙\",3)");
    (void)control.Sheet->GetCellText(2, 1, 0);   // the read recalculates
    EXPECT_EQ(control.Sheet->FindSheet(QStringLiteral("乙")), 2);

    int type = -1;
    // EvalNumber evaluates the expression as if it stood at (1, 1) of sheet 0; type is an out
    // parameter and is not checked. Sheet index 2 goes from 乙 to 丙.
    control.Sheet->EvalNumber(QStringLiteral("SetSheetLabel(\"丙\",3)"), 1, 1, 0, type);
    EXPECT_EQ(control.Sheet->FindSheet(QStringLiteral("丙")), 2);

    control.Sheet->SetFormula(3, 1, 0, "SetSheetLabel(\"丁\",1)");
    // The formula just set on sheet 0 must run in this pass; it renames sheet 1 of the formula,
    // which is index 0.
    control.Sheet->EvaluateAllFormulas(1);
    EXPECT_EQ(control.Sheet->FindSheet(QStringLiteral("丁")), 0);

    // A reference by the new label resolves in the same workbook afterwards.
    control.Sheet->SetCellDouble(1, 1, 1, 42, false);
    control.Sheet->SetFormula(1, 2, 0, QStringLiteral("甲!A1+1"));
    EXPECT_EQ(control.Sheet->GetCellDouble(1, 2, 0), 43);
}

TEST_F(ControlFixture, PdfExportAndPreviewThroughTheSheet)
{
    control.Sheet->SetCellText(1, 1, 0, QStringLiteral("导出测试"), false, false);
    control.Sheet->SetCellDouble(2, 1, 0, 1234.5, false);
    const QString path = QDir(testsupport::artefactDir()).filePath(QStringLiteral("sheet_export.pdf"));
    // Any earlier file is removed, so the existence check proves that this export wrote it.
    QFile::remove(path);
    // The signature check below shows that export kind 5 writes PDF.
    control.Sheet->ExportFile(path, 5);
    ASSERT_TRUE(QFile::exists(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(5).startsWith("%PDF"));

    // The preview opens modally over the real renderer; closing it returns.
    // Without a printer its print button saves a PDF file.
    bool seen = false;
    bool toPdf = false;
    // PrintPreview is modal and does not return until it is closed. The closer is therefore queued
    // on a 50 ms timer, which fires inside the dialog's own event loop.
    QTimer::singleShot(50, [&] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            seen = true;
            if (auto *preview = qobject_cast<QPrintPreviewDialog *>(w))
                toPdf = preview->printer()->outputFormat() == QPrinter::PdfFormat;
            w->close();
        }
    });
    control.Sheet->PrintPreview();
    EXPECT_TRUE(seen);
    // PDF output is expected exactly when the system lists no printers.
    EXPECT_EQ(toPdf, QPrinterInfo::availablePrinters().isEmpty());
}

TEST_F(ControlFixture, DocumentTemplateRoundTrip)
{
    // QTemporaryDir deletes the directory and the saved file when it goes out of scope.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("模板.cel"));
    control.Sheet->SetCellText(1, 1, 0, "t", false, false);
    ASSERT_TRUE(book().save(file));
    // Saving and then reopening gives the sheet a file name. That name appears in the dialog title
    // checked below.
    ASSERT_TRUE(control.Sheet->OpenFile(file, QString()));
    control.FrameCell->SetTemplateMenuVisible(true);
    bool found = false;
    // Menu id 9904 is looked for only after the template menu has been turned on.
    for (const auto &item : control.FrameCell->Grid->collectMenu(1, 1, 1))
        found |= item.id == 9904;
    EXPECT_TRUE(found);

    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("文档模板保存成功"));
    QString caption;
    // The hook receives the dialog in place of a user. It inspects and drives the window and
    // returns Accepted, so the command goes on as if the dialog was confirmed.
    control.FrameCell->ExecDialog = [&](QDialog &d) {
        // The command is expected to pass a TfrmHeigthSet, whose Cell51 holds the document being
        // adjusted.
        auto &window = static_cast<TfrmHeigthSet &>(d);
        caption = window.windowTitle();
        EXPECT_EQ(window.Cell51->workbook()->cellText(1, 1), "t");
        // The row height is changed in the dialog's workbook. After SaveTemplate the main book
        // must show 55, so saving carries the change back.
        window.Cell51->workbook()->setRowHeight(3, 0, 55);
        window.SaveTemplate();
        return int(QDialog::Accepted);
    };
    control.FrameCell->Cell5MenuCommand(9904, 1);
    // The expected title is the file path in square brackets followed by 文档模板调整.
    EXPECT_EQ(caption, QLatin1Char('[') + file + QStringLiteral("]文档模板调整"));
    EXPECT_EQ(book().rowHeight(3, 0), 55);
    // verifyAllUsed fails if the scripted success message was never shown.
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(ControlFixture, PropertiesBehaveAsPublished)
{
    // The property is set to 0xff and is expected to read back 0.
    control.SetRdOnlyCellColor(0xff);
    EXPECT_EQ(control.RdOnlyCellColor(), 0);
    EXPECT_TRUE(control.ToolBarVisible());
    EXPECT_TRUE(control.FrameCell->TopDockVisible());
    // Setting the current value does nothing, even when the dock was changed meanwhile.
    control.FrameCell->SetTopDockVisible(false);
    control.SetToolBarVisible(true);
    EXPECT_FALSE(control.FrameCell->TopDockVisible());
    control.SetToolBarVisible(false);
    control.SetToolBarVisible(true);
    EXPECT_TRUE(control.FrameCell->TopDockVisible());
    // The status bar is applied every time.
    EXPECT_FALSE(control.StatusBarVisible());
    // Unlike the toolbar property, the status bar property is expected to take effect on each
    // call, including one that repeats the current value.
    control.FrameCell->SetStatusBarShown(false);
    control.SetStatusBarVisible(false);
    EXPECT_TRUE(control.FrameCell->StatusBar->isHidden());
    control.SetStatusBarVisible(true);
    EXPECT_FALSE(control.FrameCell->StatusBar->isHidden());
}

TEST_F(ControlFixture, ScreenshotOfAFormattedWorkbook)
{
    cell::Workbook &wb = book();
    TCellSheet *S = control.Sheet;
    wb.setSheetLabel(0, QStringLiteral("工资汇总"));
    wb.insertSheets(1, 2);
    wb.setSheetLabel(1, QStringLiteral("人员名册"));
    S->SetCellText(1, 1, 0, QStringLiteral("2026年度职工工资汇总表"), false, false);
    // cellRect takes (left column, top row, right column, bottom row). This call merges columns 1
    // to 7 of row 1 for the title.
    wb.mergeCells(0, cell::cellRect(1, 1, 7, 1));
    const int title = wb.fontIndex(QStringLiteral("黑体"));
    wb.modifyFormat(0, cell::cellRect(1, 1, 7, 1), [&](cell::CellFormat &f) {
        f.fontIndex = title;
        f.fontSize = 16;
        f.fontStyle = cell::StyleBold;
        f.align = cell::AlignHCenter | cell::AlignVCenter;
    });
    wb.setRowHeight(1, 0, 36);
    const QStringList heads = {QStringLiteral("单位"), QStringLiteral("姓名"), QStringLiteral("基本工资"),
                               QStringLiteral("津贴"), QStringLiteral("奖金"), QStringLiteral("合计"),
                               QStringLiteral("已发")};
    for (int c = 0; c < heads.size(); ++c)
        S->SetCellText(c + 1, 2, 0, heads.at(c), false, false);
    const int headFill = wb.colorIndex(qRgb(0xdd, 0xe8, 0xf5));
    wb.modifyFormat(0, cell::cellRect(1, 2, 7, 2), [&](cell::CellFormat &f) {
        f.backColor = headFill;
        f.fontStyle = cell::StyleBold;
        f.align = cell::AlignHCenter | cell::AlignVCenter;
    });
    const QStringList units = {QStringLiteral("财务处"), QStringLiteral("人事处"), QStringLiteral("教务处")};
    const QStringList names = {QStringLiteral("张伟"), QStringLiteral("王芳"), QStringLiteral("李娜"),
                               QStringLiteral("刘洋"), QStringLiteral("陈静"), QStringLiteral("杨磊")};
    // There are 18 data rows, rows 3 to 20. i / 6 picks the unit for each block of six rows and i
    // % 6 cycles the names. For example, i = 7 gives row 10, unit 1, name 1 and a base of 4200 +
    // 137.5 × 7 = 5162.5.
    for (int i = 0; i < 18; ++i) {
        const int r = 3 + i;
        S->SetCellText(1, r, 0, units.at(i / 6), false, false);
        S->SetCellText(2, r, 0, names.at(i % 6), false, false);
        S->SetCellDouble(3, r, 0, 4200 + 137.5 * i, false);
        S->SetCellDouble(4, r, 0, 800 + 25 * (i % 5), false);
        S->SetCellDouble(5, r, 0, 1200 + 50 * (i % 4), false);
        // Column 6 sums columns C to E of its own row; row 3, for example, gets SUM(C3:E3).
        S->SetFormula(6, r, 0, QStringLiteral("SUM(C%1:E%1)").arg(r));
        // Column 7 gets a cell control of kind 2. Rows with i divisible by 3 (i = 0, 3, …, 15) are
        // given the value 1.
        wb.setCellControl(7, r, 0, QString(), 2);
        if (i % 3 == 0)
            S->SetCellDouble(7, r, 0, 1, false);
    }
    // Column 1 is merged in blocks of six rows (3–8, 9–14, 15–20), one block per unit.
    for (int u = 0; u < 3; ++u)
        wb.mergeCells(0, cell::cellRect(1, 3 + 6 * u, 1, 8 + 6 * u));
    wb.modifyFormat(0, cell::cellRect(1, 3, 1, 20), [](cell::CellFormat &f) {
        f.align = cell::AlignHCenter | cell::AlignVCenter;
    });
    wb.modifyFormat(0, cell::cellRect(3, 3, 6, 20), [](cell::CellFormat &f) {
        f.formatType = cell::FormatFixed;
        f.decimals = 2;
    });
    const int totalColor = wb.colorIndex(qRgb(0xb0, 0x1e, 0x1e));
    wb.modifyFormat(0, cell::cellRect(6, 3, 6, 20), [&](cell::CellFormat &f) {
        f.textColor = totalColor;
        // The total column is made read-only; the pixel check on (6, 10) depends on this.
        f.protection = cell::ProtectionReadOnly;
    });
    wb.setBorders(0, cell::cellRect(1, 2, 7, 20), 15, cell::LineThin);
    wb.drawLines(0, cell::cellRect(1, 2, 7, 20), cell::LineKindFrame, cell::LineMedium);
    wb.setColWidth(1, 0, 80);
    wb.setColWidth(3, 0, 90);
    // A picture over a block of cells: a small seal drawn here.
    {
        // The seal is drawn in memory and encoded to PNG bytes through a QBuffer, so addImageData
        // receives file contents. It is then placed over columns 8–9, rows 3–7.
        QImage seal(120, 120, QImage::Format_ARGB32);
        seal.fill(Qt::transparent);
        QPainter p(&seal);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xc0, 0x10, 0x10), 6));
        p.drawEllipse(QRect(6, 6, 108, 108));
        p.setFont(QFont(QStringList{QStringLiteral("Noto Sans CJK SC")}, 22, QFont::Bold));
        p.setPen(QColor(0xc0, 0x10, 0x10));
        p.drawText(seal.rect(), Qt::AlignCenter, QStringLiteral("审核\n通过"));
        p.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        seal.save(&buffer, "PNG");
        const int index = wb.addImageData(png, QStringLiteral("seal.png"));
        wb.setRangeImage(0, cell::cellRect(8, 3, 9, 7), index);
    }
    S->FreezeRows(1, 2);
    // The read-only colour is given as 0xE6F4FF. The pixel check expects qRgb(0xff, 0xf4, 0xe6),
    // the same three bytes in reverse order.
    control.FrameCell->Cell5->RdonlyCellColor = 0xE6F4FF;
    S->Refresh();
    control.SetStatusBarVisible(true);
    control.FrameCell->Grid->moveTo(3, 5);
    QApplication::processEvents();

    const QImage shot = control.grab().toImage();
    const QString path = QDir(testsupport::artefactDir()).filePath(QStringLiteral("cell5control.png"));
    ASSERT_TRUE(shot.save(path));
    EXPECT_GT(shot.width(), 600);
    // Fills land where their cells are: the header fill, and the read-only
    // colour on the protected total column.
    cell::GridView *grid = control.FrameCell->Grid;
    // The helper samples a point 3 px inside the top-left corner of a cell, to stay off grid
    // lines. The point is mapped from the viewport to control coordinates and scaled by the
    // image's device pixel ratio; alpha is masked off.
    auto pixelAt = [&](int col, int row) {
        const QRect r = grid->cellViewportRect(col, row);
        const QPoint p = grid->viewport()->mapTo(&control, QPoint(r.left() + 3, r.top() + 3));
        return shot.pixelColor(p * shot.devicePixelRatio()).rgb() & 0xffffff;
    };
    // The header fill shows at (2, 2). The protected total column at (6, 10) shows the read-only
    // colour, while the unprotected (4, 10) stays white.
    EXPECT_EQ(pixelAt(2, 2), qRgb(0xdd, 0xe8, 0xf5) & 0xffffff);
    EXPECT_EQ(pixelAt(6, 10), qRgb(0xff, 0xf4, 0xe6) & 0xffffff);
    EXPECT_EQ(pixelAt(4, 10), qRgb(0xff, 0xff, 0xff) & 0xffffff);
}

TEST_F(ControlFixture, SheetsTheViewHidesAreExportedHidden)
{
    book().insertSheets(1, 1);
    // One leading tab is hidden in the view, and the exported workbook.xml must mark exactly one
    // sheet hidden.
    control.FrameCell->Grid->setLeadingTabsHidden(1);
    const QString xlsx = QDir(testsupport::artefactDir()).filePath(QStringLiteral("hidden_sheet.xlsx"));
    QFile::remove(xlsx);
    control.Sheet->ExportFile(xlsx, 0);
    QProcess unzip;
    // unzip -p writes the workbook part to standard output. The test needs an unzip tool on the
    // path and allows 20 s.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/workbook.xml")});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    const QByteArray workbookXml = unzip.readAllStandardOutput();
    EXPECT_EQ(workbookXml.count("state=\"hidden\""), 1) << workbookXml.toStdString();
}

namespace {
// The helper runs pdftotext with -layout, writing to standard output ("-"). When pages is given it
// also runs pdfinfo and keeps the text after "Pages:" up to the end of that line, or an empty
// string if that label is absent. Exit codes are not checked, so a missing tool shows up as empty
// output.
QString pdfText(const QString &pdf, QString *pages = nullptr)
{
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    text.waitForFinished(30000);
    if (pages) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        info.waitForFinished(30000);
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        // at + 6 skips the six characters of "Pages:".
        const qsizetype at = out.indexOf(QStringLiteral("Pages:"));
        *pages = at < 0 ? QString() : out.mid(at + 6).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return QString::fromUtf8(text.readAllStandardOutput());
}
} // namespace

// Printing all sheets is one job: without a printer one file dialog and one
// PDF with the sheets in order; a cancelled dialog ends it without a word.
// Neither the walk over the sheets nor the dialog's event loop marks the
// workbook modified or brings back a message per sheet.
TEST_F(ControlFixture, PrintingAllSheetsIsOneJobIntoOnePdf)
{
    // With a printer installed the jobs would not go through the PDF save dialog, so the test is
    // skipped.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "a printer is installed";
    book().insertSheets(1, 2);
    for (int s = 0; s < 3; ++s) {
        book().setSheetLabel(s, QStringLiteral("表%1").arg(s));
        book().setCellText(1, 1, s, QStringLiteral("第%1表内容").arg(s));
    }
    // Sheet 1 is made current, so the checks can confirm that printing leaves the current sheet
    // where it was.
    book().setCurrentSheet(1);
    control.Sheet->SetModified(false);
    testsupport::EventLoopPrompter prompter;
    // Any prompt not scripted fails the test. Together with calls().size() == 1, this allows
    // exactly one dialog per job.
    testsupport::failOnUnexpectedCalls(prompter);
    ui::ScopedPrompter scope(prompter);

    // An empty file name is the scripted answer, which acts as the cancel case. No message may
    // follow it.
    prompter.expectSaveFile(QString(), QStringLiteral("打印到PDF文件"));
    control.Sheet->PrintAllSheets();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().size(), 1) << prompter.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(control.Sheet->GetCurSheet(), 1);
    EXPECT_FALSE(control.Sheet->IsModified());

    const QString pdf = QDir(testsupport::artefactDir()).filePath(QStringLiteral("all_sheets.pdf"));
    QFile::remove(pdf);
    prompter.clear();
    prompter.expectSaveFile(pdf, QStringLiteral("打印到PDF文件"));
    // Sheets 1 and 2 go into one PDF of two pages. Sheet 1's text must come before sheet 2's, and
    // sheet 0's text must be absent.
    control.Sheet->PrintAllSheetsExcept(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().size(), 1);
    EXPECT_FALSE(control.Sheet->IsModified());
    EXPECT_EQ(control.Sheet->GetCurSheet(), 1);
    QString pages;
    const QString text = pdfText(pdf, &pages);
    EXPECT_EQ(pages, QStringLiteral("2"));
    EXPECT_FALSE(text.contains(QStringLiteral("第0表内容")));
    const qsizetype one = text.indexOf(QStringLiteral("第1表内容"));
    const qsizetype two = text.indexOf(QStringLiteral("第2表内容"));
    EXPECT_GE(one, 0);
    EXPECT_GT(two, one) << "the sheets in their order";

    // A single sheet afterwards is its own job with its own dialog.
    const QString single = QDir(testsupport::artefactDir()).filePath(QStringLiteral("no_printer.pdf"));
    QFile::remove(single);
    prompter.expectSaveFile(single, QStringLiteral("打印到PDF文件"));
    // A new expectation is scripted without clearing, so this job must ask once more; the file
    // must hold sheet 0's text.
    control.Sheet->PrintSheet(true, 0);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(pdfText(single).contains(QStringLiteral("第0表内容")));
    EXPECT_FALSE(control.Sheet->IsModified());
}

// A modified workbook stays modified; preview and page set-up leave the
// flag as it was either way.
TEST_F(ControlFixture, PrintPreviewAndPageSetupKeepTheModifiedFlag)
{
    // Both starting values are tried, so a call that sets or clears the flag fails one of the two
    // passes.
    for (const bool modified : {false, true}) {
        control.Sheet->SetModified(modified);
        // A zero-delay timer fires once the preview's modal loop is running and closes it.
        QTimer::singleShot(0, [] {
            if (QWidget *w = QApplication::activeModalWidget())
                w->close();
        });
        control.Sheet->PrintPreview();
        EXPECT_EQ(control.Sheet->IsModified(), modified);
        // The page set-up changes the sheet's orientation.
        QTimer::singleShot(0, [] {
            if (auto *d = qobject_cast<cell::PageSetupDialog *>(QApplication::activeModalWidget())) {
                (d->Landscape->isChecked() ? d->Portrait : d->Landscape)->setChecked(true);
                d->accept();
            }
        });
        const int orientation = book().sheet(0).printSettings().orientation;
        control.Sheet->PageSetup();
        EXPECT_NE(book().sheet(0).printSettings().orientation, orientation);
        EXPECT_EQ(control.Sheet->IsModified(), modified);
    }
}

TEST_F(ControlFixture, AllowSizeColVetoStopsAResizeThroughTheControl)
{
    cell::GridView *grid = control.FrameCell->Grid;
    int approve = 0;
    int asked = 0;
    // approve = 0 refuses the resize and 1 allows it. The sender must be the inner Cell5, not the
    // control itself.
    control.SetOnAllowSizeCol([&](QObject *sender, int col, int, int &a) {
        EXPECT_EQ(sender, control.FrameCell->Cell5);
        asked = col;
        a = approve;
    });
    const int before = book().colWidth(3);
    // The drag starts on column 3's right edge, at the vertical centre of row 0's rectangle, and
    // moves 25 px right. An approved drag must widen the column by exactly 25.
    const int edge = grid->columnRightEdge(3);
    const int y = grid->cellViewportRect(3, 0).center().y();
    auto drag = [&] {
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
        QTest::mouseMove(grid->viewport(), QPoint(edge + 25, y));
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, QPoint(edge + 25, y));
    };
    drag();
    // The handler is asked about column 3 even when it refuses, and the width stays unchanged.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(book().colWidth(3), before);
    approve = 1;
    drag();
    EXPECT_EQ(book().colWidth(3), before + 25);
}
