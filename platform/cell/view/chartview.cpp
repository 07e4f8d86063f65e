// Draws the charts of a sheet with Qt Charts, on screen and on paper alike.

#include "cell/view/chartview.h"

#include "cell/workbook.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QValueAxis>

#include <algorithm>

namespace cell {

std::unique_ptr<QChart> createChart(const Workbook &workbook, int sheet, const ChartObject &object)
{
    auto chart = std::make_unique<QChart>();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setTitle(object.title);
    QFont titleFont = chart->titleFont();
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    const ChartData data = chartData(workbook, sheet, object);

    if (object.kind == ChartKind::Pie) {
        // A pie shows one series: the first.
        auto *pie = new QPieSeries;
        if (!data.series.isEmpty()) {
            const ChartSeries &s = data.series.first();
            for (int i = 0; i < s.values.size(); ++i) {
                QPieSlice *slice = pie->append(data.categories.value(i), std::max(0.0, s.values.at(i)));
                slice->setLabelVisible(s.values.size() <= 12);
            }
        }
        chart->addSeries(pie);
        chart->legend()->setAlignment(Qt::AlignRight);
        return chart;
    }

    auto *axisX = new QBarCategoryAxis;
    axisX->append(data.categories);
    auto *axisY = new QValueAxis;
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    double low = 0, high = 0;
    for (const ChartSeries &s : data.series)
        for (double v : s.values) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    if (object.kind == ChartKind::Line) {
        for (const ChartSeries &s : data.series) {
            auto *line = new QLineSeries;
            line->setName(s.name);
            line->setPointsVisible(true);
            for (int i = 0; i < s.values.size(); ++i)
                line->append(i, s.values.at(i));
            chart->addSeries(line);
            line->attachAxis(axisX);
            line->attachAxis(axisY);
        }
    } else {
        auto *bars = new QBarSeries;
        for (const ChartSeries &s : data.series) {
            auto *set = new QBarSet(s.name);
            for (double v : s.values)
                set->append(v);
            bars->append(set);
        }
        chart->addSeries(bars);
        bars->attachAxis(axisX);
        bars->attachAxis(axisY);
    }
    axisY->setRange(low, high > low ? high : low + 1);
    axisY->applyNiceNumbers();
    axisY->setLabelFormat(QStringLiteral("%g"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setVisible(data.series.size() > 1 || !data.series.value(0).nameRef.isNull());
    return chart;
}

void paintChart(QPainter &painter, const QRectF &rect, const Workbook &workbook, int sheet, const ChartObject &object)
{
    if (rect.width() < 4 || rect.height() < 4)
        return;
    QGraphicsScene scene;
    QChart *chart = createChart(workbook, sheet, object).release();
    scene.addItem(chart);   // the scene owns it from here
    const QRectF area(0, 0, rect.width(), rect.height());
    chart->setGeometry(area);
    scene.setSceneRect(area);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(rect, Qt::white);
    scene.render(&painter, rect, area);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    painter.restore();
}

} // namespace cell
