#pragma once

// Charts of a sheet drawn with Qt Charts, on screen and on paper alike.

#include "cell/chart.h"

#include <QRectF>

#include <memory>

class QPainter;
class QChart;

namespace cell {

class Workbook;

// A chart of the chart object with the data its range holds now (bars,
// lines or a pie; series, categories, title, legend).
std::unique_ptr<QChart> createChart(const Workbook &workbook, int sheet, const ChartObject &chart);

// Draws the chart into rect (logical pixels of the painter).
void paintChart(QPainter &painter, const QRectF &rect, const Workbook &workbook, int sheet,
                const ChartObject &chart);

} // namespace cell
