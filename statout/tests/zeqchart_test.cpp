// Tests of the grade charts drawn into cells.

#include "statout_fixture.h"

#include "statout/namevaluelist.h"
#include "statout/zeqchart.h"

#include "testsupport.h"

#include "cell/workbook.h"
#include "dblib/qorlogindlg.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>

namespace {

// Fixture: a source page labelled 图表页 with a text in cell (1,1), a K02 table of bars for three
// devices over units 01a, 01b and 02, and settings that start the chart at row 2, column 2 and
// colour grades 1 to 3 red, blue and green ($00FF00 reads as green because numbers are taken in
// BGR order).
class ZeqChartTest : public StatoutFixture
{
protected:
    void SetUp() override
    {
        StatoutFixture::SetUp();
        // The chart form's query takes the login connection when it is built, so the connection
        // must point at the fixture database before any form exists.
        dblib::LoginADOConnection = db.get();
        source = std::make_unique<TCell5Control>();
        TCellSheet *s = source->Sheet;
        s->SetColCount(0, 20);
        s->SetRowCount(0, 6);
        s->RenameSheet(0, "图表页");
        s->SetCellText(1, 1, 0, "设备", false, false);
        db->execute("CREATE TABLE K02 (k0101 varchar(10), K0108 FLOAT, K0109 FLOAT, A5001 INTEGER, "
                    "A0102 varchar(10))");
        db->execute("INSERT INTO K02 VALUES ('E1', 3.5, 5.0, 1, '01a'), ('E1', 5.0, 5.3, 2, '01a'), "
                    "('E1', 5.3, 7.6, 3, '01a'), ('E2', 1, 41, 9, '01b'), ('E3', 1, 2, 1, '02')");
        // #13#10 in the stored SQL becomes a line break and #qors_单位代码# is replaced from the
        // form's variables, so 单位代码=01 selects E1 and E2 but not E3.
        writeSettings("SELECT k0101 AS K0101, K0108, K0109, A5001 FROM K02#13#10"
                      "WHERE A0102 like '#qors_单位代码#%' ORDER BY K0101, K0108");
        workbookFile = dir.filePath("Reports.cel");
    }
    void TearDown() override { dblib::LoginADOConnection = nullptr; }

    // Writes the page's entries of Zeq_Chart.ini into the test directory, where the form finds
    // them through ChartDir; each call replaces the whole file.
    void writeSettings(const QString &sql)
    {
        QFile f(dir.filePath("Zeq_Chart.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Page]\n图表页=1\n[BeginRow]\n图表页=2\n[BeginCol]\n图表页=2\n"
                               "[SQL]\n图表页=%1\n[Color]\n图表页=clRed,clBlue,$00FF00\n").arg(sql).toUtf8());
    }

    // The colour of a cell's picture at x in the middle of the bar.
    QColor barColour(TFormZeq_Chart &form, int col, int row, int x)
    {
        // A cell without a picture gives an invalid colour; y 28 lies inside the bar band of every
        // cell picture.
        const int index = form.GetSheet()->GetCellImage(col, row, 0);
        if (index < 0)
            return QColor();
        const QImage img = QImage::fromData(form.GetSheet()->CellControl->workbook()->image(index).data);
        return img.pixelColor(x, 28);
    }

    std::unique_ptr<TCell5Control> source;
    QString workbookFile;
};

// E1 traced: the first record starts at 3.5, so cell 2 is white up to half and red after it, cell
// 3 is fully red, cell 4 ends grade 2 at 0.3 and carries grade 3 after it, cell 6 ends grade 3 at
// 0.6, and cells 7 to 17 get the empty grid picture.
TEST_F(ZeqChartTest, BarsAreDrawnIntoTheCellsOfACopyOfThePage)
{
    TFormZeq_Chart form;
    form.CopySourceSheet(*source->Sheet);
    form.ChartDir = dir.path() + "/";
    form.Variables = QStringList{"单位代码=01"};
    ASSERT_TRUE(form.DrawChart());
    TSheetBase &s = *form.GetSheet();
    EXPECT_EQ(s.GetSheetLabel(0), "图表页");
    EXPECT_EQ(s.GetCellText(1, 1, 0), "设备");

    // E1: 3.5-5.0 (grade 1), 5.0-5.3 (grade 2), 5.3-7.6 (grade 3) in row 3.
    const QStringList texts{"3", "4", "5", "6", "7"};
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(s.GetCellText(2 + i, 3, 0), texts[i]) << i;
    EXPECT_EQ(barColour(form, 2, 3, 5), QColor(Qt::white));
    EXPECT_EQ(barColour(form, 2, 3, 20), QColor(Qt::red));
    EXPECT_EQ(barColour(form, 3, 3, 15), QColor(Qt::red));
    // One cell shared by the end of grade 2 and the start of grade 3.
    EXPECT_EQ(barColour(form, 4, 3, 4), QColor(Qt::blue));
    EXPECT_EQ(barColour(form, 4, 3, 20), QColor(Qt::green));
    EXPECT_EQ(barColour(form, 6, 3, 10), QColor(Qt::green));
    // Past 0.6 of the width the last piece is unpainted, so the pixel stays transparent.
    EXPECT_EQ(barColour(form, 6, 3, 25).alpha(), 0);
    EXPECT_EQ(s.GetCellImage(7, 3, 0), form.EmptyImage);
    EXPECT_EQ(s.GetCellImage(17, 3, 0), form.EmptyImage);

    // E2: 40 units from the first time column, grade 9 (not in the legend):
    // a full row, one more full row and 8 cells, drawn in a neutral colour.
    EXPECT_EQ(s.GetCellText(17, 4, 0), "16");
    // Grade 9 has no legend colour, so its cells share the neutral picture, compared with each
    // other rather than with a fixed colour.
    const QColor neutral = barColour(form, 2, 4, 15);
    EXPECT_TRUE(neutral.isValid());
    EXPECT_NE(neutral, QColor(Qt::white));
    EXPECT_EQ(barColour(form, 17, 5, 15), neutral);
    EXPECT_EQ(barColour(form, 9, 6, 15), neutral);
    EXPECT_EQ(s.GetCellText(2, 6, 0), "");
    EXPECT_EQ(s.GetCellImage(10, 6, 0), form.EmptyImage);
    // E3 is another unit: not selected.
    EXPECT_EQ(s.GetRowCount(0), 7 + 2);
    // Rows 2 to 6, from the start row through the last chart row, take the picture height.
    for (int r = 2; r <= 6; ++r)
        EXPECT_EQ(s.GetRowHeight(r, 0), 39);

    // The user resizes neither rows nor the time columns.
    int approve = 1;
    // The handlers are called directly with a null sender; a column left of BeginCol leaves
    // approve as it was.
    form.Cell5Control->OnAllowSizeRow()(nullptr, 1, 3, approve);
    EXPECT_EQ(approve, 0);
    approve = 1;
    form.Cell5Control->OnAllowSizeCol()(nullptr, 1, 0, approve);
    EXPECT_EQ(approve, 1);
    form.Cell5Control->OnAllowSizeCol()(nullptr, 2, 0, approve);
    EXPECT_EQ(approve, 0);

    // Nothing was written beside the workbook.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList({"data.mdf", "Zeq_Chart.ini"}));

    // The picture is kept as an artefact to look at; nothing is checked on it.
    form.resize(1000, 420);
    form.grab().save(QDir(testsupport::artefactDir()).filePath("zeqchart.png"));
}

// ShowStatChart blocks in the modal exec, so the check runs from a zero timer inside that event
// loop and then closes the window.
TEST_F(ZeqChartTest, ShowStatChartShowsTheWindowOnlyWhenTheQueryOpens)
{
    bool shown = false;
    QTimer::singleShot(0, [&] {
        TFormZeq_Chart *form = TFormZeq_Chart::instance();
        shown = form->isVisible();
        form->reject();
    });
    ShowStatChart(*source->Sheet, {"单位代码=02"}, workbookFile);
    EXPECT_TRUE(shown);
    // The single form keeps the last chart after it closes; E3 starts at unit 1.
    EXPECT_EQ(TFormZeq_Chart::instance()->GetSheet()->GetCellText(2, 3, 0), "1");

    // A query that cannot open makes DrawChart fail, so ShowStatChart must return before exec; the
    // guard can only fire if an event loop runs, which would mark the window as shown.
    writeSettings("SELECT nothing FROM nowhere");
    shown = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        shown = true;
        TFormZeq_Chart::instance()->reject();
    });
    guard.start(0);
    ShowStatChart(*source->Sheet, {}, workbookFile);
    // Stopped before control returns to an event loop, so a timer that did not fire during
    // ShowStatChart never fires.
    guard.stop();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(TFormZeq_Chart::instance()->isVisible());
}

TEST(StringToColorTest, NamesAndNumbers)
{
    EXPECT_EQ(StringToColor("clRed"), QColor(Qt::red));
    EXPECT_EQ(StringToColor(" clfuchsia "), QColor(Qt::magenta));
    // Numbers are BGR: $0000FF puts 0xFF in the red byte, and 16711680 (0xFF0000) puts it in the
    // blue one.
    EXPECT_EQ(StringToColor("$0000FF"), QColor(Qt::red));
    EXPECT_EQ(StringToColor("16711680"), QColor(Qt::blue));
    // Neither a known name nor a number, so the number parser throws.
    EXPECT_THROW(StringToColor("rot"), EConvertError);
}

} // namespace
