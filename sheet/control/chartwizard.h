#pragma once

// The chart wizard of the spreadsheet control: chart kind, data range,
// series in rows or columns, title.  The control places the chart it
// describes over the cells beside its data.

#include "cell/chart.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QLineEdit;
class QRadioButton;

namespace cell { class Workbook; }

class TFormChartWizard : public QDialog
{
    Q_OBJECT
public:
    // Result of exec() when the user removes the chart being edited.
    static constexpr int DeleteResult = 2;

    // editing: the wizard edits a placed chart and offers "删除图表".
    explicit TFormChartWizard(QWidget *parent = nullptr, bool editing = false);
    QPushButton *DeleteButton = nullptr;

    QComboBox *KindBox = nullptr;        // 柱形图, 折线图, 饼图
    QLineEdit *RangeEdit = nullptr;      // "A1:D5"
    QRadioButton *SeriesInRows = nullptr;
    QRadioButton *SeriesInColumns = nullptr;
    QLineEdit *TitleEdit = nullptr;

    // Fills the fields from a chart (its kind, data, orientation, title).
    void SetChart(const cell::ChartObject &chart);
    // The chart the fields describe, with `data` read from the range text of
    // sheet `sheet`; false (and *error) when the text names no range of it.
    bool GetChart(const cell::Workbook &workbook, int sheet, cell::ChartObject *chart, QString *error) const;
};

// Where a new chart over data stands: beside the data on its right (one
// column apart), else below it, about 480 x 300 pixels, within the sheet.
QRect chartPlacement(const cell::Workbook &workbook, int sheet, const QRect &data);
