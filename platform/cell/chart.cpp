// The series, categories and names a chart reads from its data range.

#include "cell/chart.h"

#include "cell/workbook.h"

namespace cell {

namespace {

// Only a cell whose type is Number counts, so a text that merely reads like a number still lets
// its row or column be taken as labels.
bool holdsNumber(const Workbook &wb, int sheet, int col, int row)
{
    return wb.cellType(col, row, sheet) == CellType::Number;
}

} // namespace

ChartData chartData(const Workbook &wb, int sheet, const ChartObject &chart)
{
    ChartData out;
    // The data range goes through the sheet's clip and is then cut to the sheet's current columns
    // and rows, counted from 1, so a range reaching past the last used row reads only the cells
    // that exist.
    const QRect r = wb.sheet(sheet).clip(chart.data).intersected(QRect(1, 1, wb.colCount(sheet), wb.rowCount(sheet)));
    if (r.isEmpty())
        return out;
    const bool cornerEmpty = wb.cellType(r.left(), r.top(), sheet) == CellType::Empty;
    auto rowWithoutNumbers = [&] {
        for (int c = r.left(); c <= r.right(); ++c)
            if (holdsNumber(wb, sheet, c, r.top()))
                return false;
        return true;
    };
    auto colWithoutNumbers = [&] {
        for (int row = r.top(); row <= r.bottom(); ++row)
            if (holdsNumber(wb, sheet, r.left(), row))
                return false;
        return true;
    };
    // A label row needs at least two rows, so that one row is left for values. Example: data A1:C4
    // with A1 empty gives labels in row 1 and in column A, a body of B2:C4 and, with series in
    // columns, 3 categories and 2 series.
    const bool labelRow = r.height() > 1 && (cornerEmpty || rowWithoutNumbers());
    const bool labelCol = r.width() > 1 && (cornerEmpty || colWithoutNumbers());
    const QRect body(r.left() + (labelCol ? 1 : 0), r.top() + (labelRow ? 1 : 0), r.width() - (labelCol ? 1 : 0),
                     r.height() - (labelRow ? 1 : 0));
    if (body.isEmpty())
        return out;
    // Along a series: categories; across: series.
    const int categoryCount = chart.seriesInRows ? body.width() : body.height();
    const int seriesCount = chart.seriesInRows ? body.height() : body.width();
    const bool categoryLabels = chart.seriesInRows ? labelRow : labelCol;
    const bool seriesLabels = chart.seriesInRows ? labelCol : labelRow;
    // Without labels the categories are simply numbered 1, 2, 3 and so on.
    for (int i = 0; i < categoryCount; ++i) {
        const int col = chart.seriesInRows ? body.left() + i : r.left();
        const int row = chart.seriesInRows ? r.top() : body.top() + i;
        out.categories << (categoryLabels ? wb.cellText(col, row, sheet) : QString::number(i + 1));
    }
    // categoriesRef stays a null rectangle when no cell names the categories.
    if (categoryLabels)
        out.categoriesRef = chart.seriesInRows ? QRect(body.left(), r.top(), body.width(), 1)
                                               : QRect(r.left(), body.top(), 1, body.height());
    for (int k = 0; k < seriesCount; ++k) {
        ChartSeries s;
        if (chart.seriesInRows) {
            const int row = body.top() + k;
            s.valuesRef = QRect(body.left(), row, body.width(), 1);
            if (seriesLabels)
                s.nameRef = QRect(r.left(), row, 1, 1);
        } else {
            const int col = body.left() + k;
            s.valuesRef = QRect(col, body.top(), 1, body.height());
            if (seriesLabels)
                s.nameRef = QRect(col, r.top(), 1, 1);
        }
        // Without a label cell, a series gets a default name numbered from 1.
        s.name = seriesLabels ? wb.cellText(s.nameRef.left(), s.nameRef.top(), sheet)
                              : QStringLiteral("系列%1").arg(k + 1);
        // Values are read at the same positions, along the category direction, that the categories
        // were taken from.
        for (int i = 0; i < categoryCount; ++i) {
            const int col = chart.seriesInRows ? body.left() + i : s.valuesRef.left();
            const int row = chart.seriesInRows ? s.valuesRef.top() : body.top() + i;
            s.values << (holdsNumber(wb, sheet, col, row) ? wb.cellDouble(col, row, sheet) : 0.0);
        }
        out.series << s;
    }
    return out;
}

QString chartKindName(ChartKind kind)
{
    switch (kind) {
    case ChartKind::Line: return QStringLiteral("折线图");
    case ChartKind::Pie: return QStringLiteral("饼图");
    case ChartKind::Bar: break;
    }
    // Bar, and any value outside the three named kinds, gets the bar chart's name.
    return QStringLiteral("柱形图");
}

} // namespace cell
