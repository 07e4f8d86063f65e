// How the main window's sheet shows the figures typed into it: a figure
// wider than its column reads as the same number, shorter, or as "#".

#include "quillon/tests/demo_fixture.h"

#include "cell/view/gridview.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"
#include "textrecorder.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kHospital = 4; // a unit without children

class FigureDisplayTest : public demotest::DemoWindowTest
{
};

} // namespace

TEST_F(FigureDisplayTest, AFigureWiderThanItsColumnIsShownAsTheSameNumber)
{
    start();
    ASSERT_TRUE(window->SelectUnit(kHospital));
    TCellSheet &sheet = window->sheet();
    cell::GridView *grid = window->Cell->FrameCell->Grid;
    sheet.SetCurSheet(1);
    sheet.SetColWidth(3, 1, 92, 1);
    const struct {
        int row;
        QString typed;
        const char *shown; // pattern of the painted text
    } cases[] = {
        {8, QStringLiteral("1234567890123"), "^1\\.2\\d*E\\+12$"},
        {9, QStringLiteral("123456789012345678901234567890"), "^1\\.2\\d*E\\+29$"},
        {10, QStringLiteral("86420"), "^86420$"},
    };
    for (const auto &c : cases) {
        sheet.MoveToCell(3, c.row);
        grid->setFocus();
        QTest::keyClicks(grid, c.typed.left(1));
        ASSERT_TRUE(grid->isEditing());
        QTest::keyClicks(grid->editor(), c.typed.mid(1));
        QTest::keyClick(grid->editor(), Qt::Key_Return);
    }
    sheet.MoveToCell(1, 1);
    QApplication::processEvents();

    TextRecorder screen(grid->viewport()->size());
    grid->viewport()->render(&screen);
    const QStringList texts = screen.texts();
    for (const auto &c : cases)
        EXPECT_EQ(texts.filter(QRegularExpression(QString::fromLatin1(c.shown))).size(), 1)
            << c.typed.toStdString() << " among " << texts.join(QLatin1Char(' ')).toStdString();
    // Never a part of the number, nor digits it does not hold.
    EXPECT_TRUE(texts.filter(QRegularExpression(QStringLiteral("234567890123|877719597056"))).isEmpty())
        << texts.join(QLatin1Char(' ')).toStdString();
}
