// Qt Charts, kept out of the program's start: the program loads this module
// (chartview.cpp) when it first draws a chart.  Its entry points take the
// chart object and the data its range holds, and build or draw the chart.

#include "cell/chart.h"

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
namespace {

// Builds a new QChart that the caller owns. A pie uses the first series; other kinds draw lines or
// bars over a shared category axis and value axis.
QChart *buildChart(const ChartObject &object, const ChartData &data)
{
    auto *chart = new QChart;
    // Animation is off, so the chart is already in its final state when it is rendered straight
    // away.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setTitle(object.title);
    QFont titleFont = chart->titleFont();
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);

    if (object.kind == ChartKind::Pie) {
        // A pie shows one series: the first.
        auto *pie = new QPieSeries;
        if (!data.series.isEmpty()) {
            const ChartSeries &s = data.series.first();
            for (int i = 0; i < s.values.size(); ++i) {
                // Negative values become zero-sized slices. A value without a category gets an
                // empty label, because value() returns a default QString.
                QPieSlice *slice = pie->append(data.categories.value(i), std::max(0.0, s.values.at(i)));
                // Slice labels are shown only for 12 slices or fewer.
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
    // low and high start at 0, so the value axis always includes zero. For example, values 3 to 8
    // give a range of 0 to 8.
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
    // high equals low only when every value is 0. The range then becomes low to low + 1, so the
    // axis is never empty.
    axisY->setRange(low, high > low ? high : low + 1);
    axisY->applyNiceNumbers();
    axisY->setLabelFormat(QStringLiteral("%g"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    // The legend shows for more than one series, or for a single series with a name reference.
    // With no series, value(0) returns a default series whose reference is null, so the legend is
    // hidden.
    chart->legend()->setVisible(data.series.size() > 1 || !data.series.value(0).nameRef.isNull());
    return chart;
}

// Builds a new chart for each call, lays it out in a temporary scene at rect's size, and renders
// it into rect on a white ground with a grey frame.
void drawChart(QPainter &painter, const QRectF &rect, const ChartObject &object, const ChartData &data)
{
    // Areas smaller than 4 pixels in either direction draw nothing.
    if (rect.width() < 4 || rect.height() < 4)
        return;
    QGraphicsScene scene;
    QChart *chart = buildChart(object, data);
    scene.addItem(chart);   // the scene owns it from here
    // The chart is laid out from the origin at rect's size; render then maps that area onto rect.
    const QRectF area(0, 0, rect.width(), rect.height());
    chart->setGeometry(area);
    scene.setSceneRect(area);
    // save and restore return the caller's painter state unchanged after the hints, pen and brush
    // set here.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(rect, Qt::white);
    scene.render(&painter, rect, area);
    // A pen width of 0 draws one device pixel at any scale.
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    painter.restore();
}

} // namespace
} // namespace cell

extern "C" {

// A new chart the caller owns.
__attribute__((visibility("default"))) QChart *quillonBuildChart(const cell::ChartObject *object,
                                                                 const cell::ChartData *data)
{
    // C linkage and default visibility let the loader find these entry points by name. Every
    // pointer argument is dereferenced, so none may be null.
    return cell::buildChart(*object, *data);
}

__attribute__((visibility("default"))) void quillonDrawChart(QPainter *painter, const QRectF *rect,
                                                             const cell::ChartObject *object,
                                                             const cell::ChartData *data)
{
    // The chart is built and drawn on each call; nothing is kept between calls.
    cell::drawChart(*painter, *rect, *object, *data);
}

} // extern "C"
