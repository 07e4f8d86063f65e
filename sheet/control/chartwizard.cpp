// The chart wizard of the spreadsheet control.

#include "sheet/control/chartwizard.h"

#include "cell/formula/formula.h"
#include "cell/workbook.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Item data of the kind combo holds the int of each ChartKind; SetChart looks it up and GetChart
// reads it back.
TFormChartWizard::TFormChartWizard(QWidget *parent, bool editing)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("图表向导"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    KindBox = new QComboBox(this);
    for (cell::ChartKind k : {cell::ChartKind::Bar, cell::ChartKind::Line, cell::ChartKind::Pie})
        KindBox->addItem(cell::chartKindName(k), int(k));
    form->addRow(QStringLiteral("图表类型："), KindBox);
    RangeEdit = new QLineEdit(this);
    RangeEdit->setPlaceholderText(QStringLiteral("例如 A1:D5"));
    form->addRow(QStringLiteral("数据区域："), RangeEdit);
    auto *orientation = new QHBoxLayout;
    SeriesInColumns = new QRadioButton(QStringLiteral("列"), this);
    SeriesInRows = new QRadioButton(QStringLiteral("行"), this);
    SeriesInColumns->setChecked(true);
    orientation->addWidget(SeriesInColumns);
    orientation->addWidget(SeriesInRows);
    orientation->addStretch();
    form->addRow(QStringLiteral("系列产生在："), orientation);
    TitleEdit = new QLineEdit(this);
    form->addRow(QStringLiteral("图表标题："), TitleEdit);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only in editing mode, the delete button ends exec() with DeleteResult (2), which is distinct
    // from the Accepted (1) and Rejected (0) results.
    if (editing) {
        DeleteButton = buttons->addButton(QStringLiteral("删除图表"), QDialogButtonBox::DestructiveRole);
        connect(DeleteButton, &QPushButton::clicked, this, [this] { done(DeleteResult); });
    }
    layout->addWidget(buttons);
    setMinimumWidth(340);
}

void TFormChartWizard::SetChart(const cell::ChartObject &chart)
{
    // findData returns -1 for a kind not in the list, and that is clamped to the first entry.
    KindBox->setCurrentIndex(std::max(0, KindBox->findData(int(chart.kind))));
    const QRect d = chart.data;
    // An invalid data rectangle leaves the range field empty.
    RangeEdit->setText(d.isValid() ? cell::formula::rangeText(d.left(), d.top(), d.right(), d.bottom()) : QString());
    (chart.seriesInRows ? SeriesInRows : SeriesInColumns)->setChecked(true);
    TitleEdit->setText(chart.title);
}

// Parses the text as a formula and accepts exactly one range, or exactly one cell, on this sheet;
// anything else leaves data null, and the null rectangle fails the emptiness test below.
bool TFormChartWizard::GetChart(const cell::Workbook &workbook, int sheet, cell::ChartObject *chart,
                                QString *error) const
{
    const QString text = RangeEdit->text().trimmed();
    const cell::formula::Formula f = cell::formula::Formula::parse(text);
    QRect data;
    if (f.isValid() && !text.isEmpty()) {
        const cell::formula::Dependencies deps = cell::formula::dependencies(f, sheet);
        // Requires that there are no single cells besides the range, so a mix of a range and a
        // cell is rejected.
        if (deps.ranges.size() == 1 && deps.cells.empty()) {
            const auto &r = deps.ranges.front();
            // A range on another sheet leaves data null.
            if (r.sheet == sheet)
                data = QRect(QPoint(r.col1, r.row1), QPoint(r.col2, r.row2));
        } else if (deps.cells.size() == 1 && deps.ranges.empty() && deps.cells.front().sheet == sheet) {
            data = QRect(deps.cells.front().col, deps.cells.front().row, 1, 1);
        }
    }
    // Clips to columns 1 to colCount-1 and rows 1 to rowCount-1; with colCount 10 the bounds are
    // QRect(1, 1, 9, …), which covers columns 1 to 9. A range lying wholly outside these bounds
    // becomes empty and is rejected.
    data = data.intersected(QRect(1, 1, workbook.colCount(sheet) - 1, workbook.rowCount(sheet) - 1));
    // *chart is written only on success; on failure it is left untouched.
    if (data.isEmpty()) {
        if (error)
            *error = QStringLiteral("数据区域“%1”不是本表中的单元格区域").arg(text);
        return false;
    }
    chart->kind = cell::ChartKind(KindBox->currentData().toInt());
    chart->data = data;
    chart->seriesInRows = SeriesInRows->isChecked();
    chart->title = TitleEdit->text().trimmed();
    return true;
}

QRect chartPlacement(const cell::Workbook &wb, int sheet, const QRect &data)
{
    const cell::Sheet &s = wb.sheet(sheet);
    // Cells from (col, row) on that span about w x h pixels.
    auto span = [&](int col, int row) {
        // Extends right until the summed width reaches 480 or the last column is reached, and
        // likewise down to 300; with columns 100 px wide from column 5, w runs 100 to 500 and c2
        // stops at 9.
        int c2 = col, r2 = row;
        for (qint64 w = s.colWidth(c2); w < 480 && c2 + 1 < s.colCount(); w += s.colWidth(++c2)) {}
        for (qint64 h = s.rowHeight(r2); h < 300 && r2 + 1 < s.rowCount(); h += s.rowHeight(++r2)) {}
        return QRect(QPoint(col, row), QPoint(c2, r2));
    };
    // The +2 leaves one empty column between the data and the chart.
    const int right = data.right() + 2;
    // Goes beside the data only when columns right to right+3 exist; otherwise it goes two rows
    // under the data, capped at the last row, starting at the data's left column or at 1.
    QRect place = right + 3 < s.colCount() ? span(right, data.top())
                                           : span(std::max(1, data.left()), std::min(data.bottom() + 2, s.rowCount() - 1));
    // Below the charts already there rather than over them.
    for (bool moved = true; moved;) {
        moved = false;
        for (const cell::ChartObject &other : s.charts())
            if (other.range.intersects(place) && other.range.bottom() + 2 < s.rowCount()) {
                place = span(place.left(), other.range.bottom() + 2);
                moved = true;
            }
    }
    return place;
}
