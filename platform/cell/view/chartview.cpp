// Draws the charts of a sheet with Qt Charts, on screen and on paper alike.

#include "cell/view/chartview.h"

#include "cell/workbook.h"
#include "text/systemlibrary.h"

#include <QChart>
#include <QPainter>

namespace cell {

namespace {

// The chart module beside the program (found through the program's run
// path), opened when the first chart is built or drawn.
struct ChartModule
{
    QChart *(*quillonBuildChart)(const ChartObject *, const ChartData *) = nullptr;
    void (*quillonDrawChart)(QPainter *, const QRectF *, const ChartObject *, const ChartData *) = nullptr;
};

const text::SystemLibrary<ChartModule> &chartModule()
{
    static const text::SystemLibrary<ChartModule> lib(
        "libQuillonCharts.so", QStringLiteral("显示图表"), [](text::SymbolResolver &r, ChartModule &api) {
            r(api.quillonBuildChart, "quillonBuildChart");
            r(api.quillonDrawChart, "quillonDrawChart");
        });
    return lib;
}

} // namespace

std::unique_ptr<QChart> createChart(const Workbook &workbook, int sheet, const ChartObject &object)
{
    if (!chartModule().available())
        return nullptr;
    const ChartData data = chartData(workbook, sheet, object);
    return std::unique_ptr<QChart>(chartModule().api().quillonBuildChart(&object, &data));
}

void paintChart(QPainter &painter, const QRectF &rect, const Workbook &workbook, int sheet, const ChartObject &object)
{
    if (rect.width() < 4 || rect.height() < 4)
        return;
    if (!chartModule().available()) {
        // The frame with the reason in place of the chart.
        painter.save();
        painter.fillRect(rect, Qt::white);
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
        painter.drawRect(rect);
        painter.drawText(rect.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromStdString(chartModule().error()));
        painter.restore();
        return;
    }
    const ChartData data = chartData(workbook, sheet, object);
    chartModule().api().quillonDrawChart(&painter, &rect, &object, &data);
}

} // namespace cell
