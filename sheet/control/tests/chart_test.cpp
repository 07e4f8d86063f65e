// The chart wizard and the charts it places: the dialog driven offscreen,
// the chart kept in the workbook file, redrawn from its data, printed and
// exported to xlsx as a native chart.

#include "sheet/control/cell5control.h"
#include "sheet/control/cellcontrolwidget.h"
#include "sheet/control/chartwizard.h"
#include "sheet/control/framecell5.h"

#include "cell/celfile.h"
#include "cell/exports.h"
#include "cell/view/chartview.h"
#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "testsupport.h"
#include "ui/scriptedprompter.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

namespace {

// Every test gets its own visible control holding a small two-series table, and runWizard places
// charts on it by answering the wizard's dialog in code instead of showing it.
struct ChartFixture : ::testing::Test {
    TCell5Control control;
    // Members initialise in declaration order, so control must be declared before frame and S,
    // which read its FrameCell and Sheet.
    TFrameCell5 *frame = control.FrameCell;
    TCellSheet *S = control.Sheet;
    cell::Workbook &book() { return *frame->Cell5->workbook(); }
    QTemporaryDir dir;

    void SetUp() override
    {
        // The control is shown and events are processed so the grid has a real viewport, which the
        // redraw and double-click tests need for cell rectangles.
        control.resize(1100, 640);
        control.show();
        QApplication::processEvents();
        // Months down, two series across, labels in the first row and column.
        const QStringList months = {QStringLiteral("一月"), QStringLiteral("二月"), QStringLiteral("三月")};
        // Arguments are (col, row, sheet): the two series labels go in B1 and C1, the month labels
        // in A2:A4.
        S->SetCellText(2, 1, 0, QStringLiteral("甲单位"), false, false);
        S->SetCellText(3, 1, 0, QStringLiteral("乙单位"), false, false);
        for (int i = 0; i < 3; ++i) {
            S->SetCellText(1, 2 + i, 0, months.at(i), false, false);
            // For i = 1 (row 3) this gives B3 = 20 and C3 = 10, so the columns hold 10,20,30 and
            // 5,10,15.
            S->SetCellDouble(2, 2 + i, 0, 10 * (i + 1), false);
            S->SetCellDouble(3, 2 + i, 0, 5 * (i + 1), false);
        }
    }

    // Runs the wizard (tag 6001) on A1:C4 with the given kind and title.
    void runWizard(int kind, const QString &title, bool rows = false)
    {
        S->MoveToCell(1, 1);
        S->SelectRange(1, 1, 3, 4);
        QString shownRange;
        // The dialog runs synchronously inside RunCommand, so capturing shownRange by reference is
        // enough to read what the wizard proposed.
        frame->CellWidget->backend()->execDialog = [&](QDialog &d) {
            auto &w = dynamic_cast<TFormChartWizard &>(d);
            shownRange = w.RangeEdit->text();
            // The index picks the chart kind: the tests expect 0 to give a bar chart and 1 a line
            // chart.
            w.KindBox->setCurrentIndex(kind);
            w.TitleEdit->setText(title);
            (rows ? w.SeriesInRows : w.SeriesInColumns)->setChecked(true);
            return int(QDialog::Accepted);
        };
        frame->RunCommand(6001);
        EXPECT_EQ(shownRange, QStringLiteral("A1:C4"));   // the selection
    }
};

// Renders one "label:v1,v2,…" string per bar set; series that are not QBarSeries add nothing, and
// a failed chart yields an empty list, so a later value(0) gives an empty string.
QStringList barValues(const cell::Workbook &wb, const cell::ChartObject &c)
{
    std::unique_ptr<QChart> chart = cell::createChart(wb, 0, c);
    QStringList out;
    if (!chart) {
        ADD_FAILURE() << "no chart made (the Qt Charts module did not load)";
        return out;
    }
    for (QAbstractSeries *s : chart->series())
        if (auto *bars = qobject_cast<QBarSeries *>(s))
            for (QBarSet *set : bars->barSets()) {
                QStringList v;
                for (int i = 0; i < set->count(); ++i)
                    v << QString::number(set->at(i));
                out << set->label() + QLatin1Char(':') + v.join(QLatin1Char(','));
            }
    return out;
}

QStringList zipNames(const QString &path)
{
    int err = 0;
    QStringList out;
    // A file that cannot be opened gives an empty list, which makes every later contains check
    // fail instead of crashing.
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        out << QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0));
    zip_close(z);
    return out;
}

} // namespace

TEST_F(ChartFixture, WizardPlacesABarChartBesideItsData)
{
    runWizard(0, QStringLiteral("工资统计"));
    const auto &charts = book().sheet(0).charts();
    ASSERT_EQ(charts.size(), 1);
    const cell::ChartObject &c = charts.first();
    EXPECT_EQ(c.kind, cell::ChartKind::Bar);
    EXPECT_EQ(c.data, QRect(QPoint(1, 1), QPoint(3, 4)));
    EXPECT_FALSE(c.seriesInRows);
    EXPECT_EQ(c.title, QStringLiteral("工资统计"));
    // The data ends in column 3, column 4 is left empty, and the chart starts at column 5.
    EXPECT_EQ(c.range.left(), 5);   // one column apart from the data
    EXPECT_EQ(c.range.top(), 1);
    EXPECT_GE(c.range.width(), 4);

    const cell::ChartData d = cell::chartData(book(), 0, c);
    EXPECT_EQ(d.categories, (QStringList{QStringLiteral("一月"), QStringLiteral("二月"), QStringLiteral("三月")}));
    EXPECT_EQ(barValues(book(), c), (QStringList{QStringLiteral("甲单位:10,20,30"), QStringLiteral("乙单位:5,10,15")}));

    // Series in rows: one series per month.
    cell::ChartObject byRows = c;
    byRows.seriesInRows = true;
    // In rows, each month row becomes a series: row 2 gives 一月 with B2 = 10 and C2 = 5.
    EXPECT_EQ(barValues(book(), byRows).value(0), QStringLiteral("一月:10,5"));

    // A cancelled wizard and an invalid range place nothing.
    frame->CellWidget->backend()->execDialog = [](QDialog &) { return int(QDialog::Rejected); };
    frame->RunCommand(6001);
    // The scoped prompter answers the error message that an out-of-sheet range raises;
    // verifyAllUsed then proves the message was actually shown.
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据区域“Sheet9!A1”不是本表中的单元格区域"));
    frame->CellWidget->backend()->execDialog = [](QDialog &d) {
        dynamic_cast<TFormChartWizard &>(d).RangeEdit->setText(QStringLiteral("Sheet9!A1"));
        return int(QDialog::Accepted);
    };
    frame->RunCommand(6001);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(book().sheet(0).charts().size(), 1);
}

TEST_F(ChartFixture, ChartFollowsItsDataAndIsRedrawn)
{
    runWizard(0, QStringLiteral("工资统计"));
    const cell::ChartObject c = book().sheet(0).charts().first();
    QApplication::processEvents();
    cell::GridView *grid = frame->Grid;
    // The chart's corner cells are joined and clipped to the visible viewport; the assert ensures
    // some of the chart is on screen before comparing pixels.
    const QRect area = grid->cellViewportRect(c.range.left(), c.range.top())
                           .united(grid->cellViewportRect(c.range.right(), c.range.bottom()))
                           .intersected(grid->viewport()->rect());
    ASSERT_FALSE(area.isEmpty());
    const QImage before = grid->viewport()->grab(area).toImage();

    // Cell B3 is the second value of the first series, so the bars read 10,95,30.
    S->SetCellDouble(2, 3, 0, 95, false);   // 甲单位, 二月
    EXPECT_EQ(barValues(book(), c).value(0), QStringLiteral("甲单位:10,95,30"));
    QApplication::processEvents();
    const QImage after = grid->viewport()->grab(area).toImage();
    EXPECT_NE(before, after);   // the bars were drawn again from the new value

    // A formula feeding the chart counts with its result.
    S->SetFormula(3, 4, 0, QStringLiteral("B4*2"));
    EXPECT_EQ(barValues(book(), c).value(1), QStringLiteral("乙单位:5,10,60"));

    // Rows inserted above the data move the chart and its data with them.
    book().insertRows(1, 2, 0);
    const cell::ChartObject moved = book().sheet(0).charts().first();
    EXPECT_EQ(moved.data, c.data.translated(0, 2));
    EXPECT_EQ(moved.range, c.range.translated(0, 2));

    const QString png = QDir(testsupport::artefactDir()).filePath(QStringLiteral("sheet_chart.png"));
    // The screenshot is only saved for inspection; nothing is asserted on it.
    control.grab().save(png);
}

// A double click on a chart opens the wizard over it: OK changes the chart,
// "删除图表" removes it; the cell under the chart is not edited.
TEST_F(ChartFixture, DoubleClickOnAChartEditsOrRemovesIt)
{
    runWizard(0, QStringLiteral("工资统计"));
    const cell::ChartObject c = book().sheet(0).charts().first();
    cell::GridView *grid = frame->Grid;
    // The centre of the cell one step in from the chart's top-left corner lands well inside the
    // chart, clear of its edges.
    const QPoint inside = grid->cellViewportRect(c.range.left() + 1, c.range.top() + 1).center();
    bool offered = false;
    frame->CellWidget->backend()->execDialog = [&](QDialog &d) {
        auto &w = dynamic_cast<TFormChartWizard &>(d);
        // A delete button is expected only when the wizard opens over an existing chart.
        offered = w.DeleteButton != nullptr;
        EXPECT_EQ(w.TitleEdit->text(), QStringLiteral("工资统计"));
        EXPECT_EQ(w.RangeEdit->text(), QStringLiteral("A1:C4"));
        w.KindBox->setCurrentIndex(1);
        w.TitleEdit->setText(QStringLiteral("走势"));
        return int(QDialog::Accepted);
    };
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(offered);
    ASSERT_EQ(book().sheet(0).charts().size(), 1);
    EXPECT_EQ(book().sheet(0).charts().first().kind, cell::ChartKind::Line);
    EXPECT_EQ(book().sheet(0).charts().first().title, QStringLiteral("走势"));
    // Editing changes the kind and title but keeps the chart's place on the sheet.
    EXPECT_EQ(book().sheet(0).charts().first().range, c.range);
    // The double click must be taken by the chart, so no cell editor opens underneath it.
    EXPECT_FALSE(grid->isEditing());

    frame->CellWidget->backend()->execDialog = [](QDialog &) { return TFormChartWizard::DeleteResult; };
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(book().sheet(0).charts().isEmpty());
}

TEST_F(ChartFixture, ChartsAreKeptInTheWorkbookFileAndOldFilesStillOpen)
{
    // Kind 1 with series in rows gives both saved fields non-default values, so the round trip can
    // show that they survive.
    runWizard(1, QStringLiteral("走势"), true);
    ASSERT_EQ(book().sheet(0).charts().size(), 1);
    const QString path = dir.filePath(QStringLiteral("图表.cel"));
    QString error;
    ASSERT_TRUE(book().save(path, QStringLiteral("kilbent"), &error)) << error.toStdString();
    cell::Workbook back;
    ASSERT_TRUE(back.open(path, QStringLiteral("kilbent"), &error)) << error.toStdString();
    EXPECT_EQ(back.sheet(0).charts(), book().sheet(0).charts());
    EXPECT_EQ(back.sheet(0).charts().first().kind, cell::ChartKind::Line);
    EXPECT_TRUE(back.sheet(0).charts().first().seriesInRows);
    // The memory image keeps them too; undo takes the chart away.
    cell::Workbook image;
    ASSERT_TRUE(image.fromBytes(book().toBytes()));
    EXPECT_EQ(image.sheet(0).charts().size(), 1);
    // Placing a chart is an undo step of its own, so a single undo removes it.
    book().undo();
    EXPECT_TRUE(book().sheet(0).charts().isEmpty());

    // A file of the first format version (no charts in it) still opens.
    cell::Workbook plain;
    plain.setCellText(1, 1, 0, QStringLiteral("旧文件"));
    // The file is built from the current format and then cut back, so the test does not depend on
    // a stored sample file.
    QByteArray bytes = cell::celfile::write(plain, QString(), false);
    const int header = 84;
    bytes.chop(4);   // the chart count at the end of the only sheet
    // Writes v as four little-endian bytes at offset at, overwriting the header field there.
    auto put = [&bytes](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(v >> (8 * i));
    };
    auto crc = [](const char *p, qsizetype n) {
        return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(p), uInt(n)));
    };
    // The body length is everything after the fixed header, measured after the chop so it matches
    // the shortened file.
    const quint32 size = quint32(bytes.size() - header);
    put(8, 1);
    put(68, size);
    put(72, size);
    // The checksum at 76 covers the body from the header on.
    put(76, crc(bytes.constData() + header, size));
    // This checksum covers header bytes 0 to 79, including the fields just written, so it must be
    // computed and written last.
    put(80, crc(bytes.constData(), 80));
    cell::Workbook old;
    ASSERT_TRUE(old.fromBytes(bytes, QString(), &error)) << error.toStdString();
    EXPECT_EQ(old.cellText(1, 1, 0), QStringLiteral("旧文件"));
    EXPECT_TRUE(old.sheet(0).charts().isEmpty());
}

TEST_F(ChartFixture, ChartsArePrintedAndExportedAsNativeXlsxCharts)
{
    // Two charts on the same data show where the second placement goes and give the xlsx export
    // two charts to write.
    runWizard(2, QStringLiteral("构成"));
    runWizard(0, QStringLiteral("工资统计"));
    // The second chart stands below the first, not over it.
    const auto &charts = book().sheet(0).charts();
    ASSERT_EQ(charts.size(), 2);
    // The second chart keeps the first chart's left column but must not overlap its cell range.
    EXPECT_FALSE(charts.at(0).range.intersects(charts.at(1).range));
    EXPECT_EQ(charts.at(1).range.left(), charts.at(0).range.left());
    // Printing: the PDF output goes through the printing path.
    const QString pdf = QDir(testsupport::artefactDir()).filePath(QStringLiteral("sheet_chart.pdf"));
    QFile::remove(pdf);
    S->ExportFile(pdf, 5);
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess text;
    // The test needs pdftotext on the PATH; finding the titles in its output shows the charts went
    // through printing as text, not only as an image.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QStringLiteral("工资统计"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("构成")));

    const QString xlsx = QDir(testsupport::artefactDir()).filePath(QStringLiteral("sheet_chart.xlsx"));
    QFile::remove(xlsx);
    QString error;
    ASSERT_TRUE(cell::exportXlsx(book(), xlsx, &error)) << error.toStdString();
    const QStringList names = zipNames(xlsx);
    // A native chart gets its own chart part in the package, so two charts must produce chart1.xml
    // and chart2.xml, drawn through the sheet's drawing part.
    EXPECT_TRUE(names.contains(QStringLiteral("xl/charts/chart1.xml"))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("xl/charts/chart2.xml")));
    EXPECT_TRUE(names.contains(QStringLiteral("xl/drawings/drawing1.xml")));
}
