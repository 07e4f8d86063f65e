#pragma once

// Charts over the cells of a sheet: what a chart shows (kind, data range,
// series in rows or columns, title) and where it stands (the cells it
// covers), and the series read from the data range.

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

namespace cell {

class Workbook;

enum class ChartKind : int { Bar = 0, Line = 1, Pie = 2 };

// A chart object of a sheet.  Its series come from `data`, a range of the
// same sheet; it is drawn over the cells of `range`.
struct ChartObject {
    ChartKind kind = ChartKind::Bar;
    QRect data;                // cells read (first row / column may hold labels)
    bool seriesInRows = false; // each row of data a series (else each column)
    QString title;
    QRect range;               // cells the chart covers
    bool operator==(const ChartObject &) const = default;
};

// The series of a chart as its data range holds them now.
//  - The first row of the range holds the labels when its first cell is
//    empty or none of its cells holds a number; the first column likewise.
//  - Series in columns: each data column is a series named by its label
//    cell, its rows are the categories (named by the label column); series
//    in rows the other way round.  Cells that are no number count 0.
//  - The *Ref rectangles tell where names, categories and values stand
//    (null when there are none), for writers that refer to cells.
struct ChartSeries {
    QString name;
    QVector<double> values;
    QRect nameRef;
    QRect valuesRef;
};
struct ChartData {
    QStringList categories;
    QRect categoriesRef;
    QVector<ChartSeries> series;
};
ChartData chartData(const Workbook &workbook, int sheet, const ChartObject &chart);

// Display name of a kind ("柱形图", "折线图", "饼图").
QString chartKindName(ChartKind kind);

} // namespace cell
