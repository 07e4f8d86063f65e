// Commands on the data grid: copying the selection, one-record view, printing
// and title descriptions.

#include "preview/gridutils.h"

#include "preview/dbgrid.h"

#include "cell/formula/formula.h"
#include "cell/xlsxwriterlib.h"
#include "text/delphinum.h"
#include "text/savefile.h"
#include "ui/prompter.h"

#include <QComboBox>
#include <QFile>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>


#include <algorithm>
#include <cmath>

namespace preview {

// Reads the grid's selection as 1-based record numbers in `rows` and model column indices in
// `columns`, ordered by visible position. The kind is Empty when there is no grid, no active data
// or no real selection.
GridSelection selectionOf(const DBGridEh *grid)
{
    GridSelection s;
    const QItemSelectionModel *sm = grid ? grid->selectionModel() : nullptr;
    // Without a selection model or active data, the default selection (kind Empty) is returned.
    if (!sm || !grid->hasActiveData())
        return s;
    // Read range by range: a whole grid selected is one range, however many
    // cells it covers.
    const QItemSelection selection = sm->selection();
    const int rowCount = grid->model()->rowCount();
    const int columnCount = grid->model()->columnCount();
    // One flag per model row and per model column. Every range marks these flags, so overlapping
    // ranges count a row or column once.
    std::vector<char> rowSelected(size_t(std::max(0, rowCount)), 0);
    std::vector<char> columnSelected(size_t(std::max(0, columnCount)), 0);
    qint64 cells = 0;
    QModelIndex single;
    bool anyRow = false;
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid())
            continue;
        // Counted before hidden columns are checked, so the single-cell test below also sees
        // ranges made only of hidden columns.
        cells += qint64(range.height()) * range.width();
        // After the loop this holds the corner of the last range. It only matters when exactly one
        // cell is selected.
        single = range.topLeft();
        bool visibleColumn = false;
        for (int c = range.left(); c <= range.right(); ++c)
            if (!grid->isColumnHidden(c))
                columnSelected[size_t(c)] = visibleColumn = true;
        // A range lying wholly in hidden columns adds no rows, so hidden data never selects a row.
        if (!visibleColumn)
            continue;
        anyRow = true;
        // range.bottom() is inclusive, hence the +1 on the end iterator.
        std::fill(rowSelected.begin() + range.top(), rowSelected.begin() + range.bottom() + 1, 1);
    }
    // The current cell alone is where the user stands, not a selection.
    if (cells == 0 || !anyRow || (cells == 1 && single == sm->currentIndex()))
        return s;
    // Rows become record numbers by adding 1: model row 0 is record 1.
    for (int r = 0; r < rowCount; ++r)
        if (rowSelected[size_t(r)])
            s.rows << r + 1;
    const QList<int> visible = grid->visibleColumns();
    // Columns are taken in visible order, not model order, so moved columns come out as the user
    // sees them.
    for (int c : visible)
        if (columnSelected[size_t(c)])
            s.columns << c;
    // Every row and every visible column gives All; every row alone gives Columns; every visible
    // column alone gives Rows. For example, 5 of 10 rows across all visible columns gives Rows.
    const bool allRows = s.rows.size() == rowCount;
    const bool allCols = s.columns.size() == visible.size();
    if (allRows && allCols)
        s.kind = GridSelection::All;
    else if (allRows)
        s.kind = GridSelection::Columns;
    else if (allCols)
        s.kind = GridSelection::Rows;
    else
        s.kind = GridSelection::Rect;
    // Ctrl-clicked cells such as rows 2 and 6 in columns B and D become the block from rows 2 to 6
    // and columns B to D.
    if (s.kind == GridSelection::Rect) {
        // A rectangle covers every row and column between its corners.
        QList<int> r;
        for (int i = s.rows.first(); i <= s.rows.last(); ++i)
            r << i;
        s.rows = r;
        const int first = visible.indexOf(s.columns.first()), last = visible.indexOf(s.columns.last());
        // Visible positions are used so that hidden columns between the corners stay out.
        s.columns = visible.mid(first, last - first + 1);
    }
    return s;
}

// Text gets one line per selected record, with cells joined by tabs and lines ended by CR LF, the
// last one included. An empty selection leaves Text empty.
void SelectionToText(const DBGridEh *grid, bool WithTitles, QString &Text)
{
    Text.clear();
    const GridSelection s = selectionOf(grid);
    if (s.kind == GridSelection::Empty)
        return;
    DataSet *ds = grid->dataSet();
    QStringList lines;
    if (WithTitles) {
        QStringList t;
        for (int c : s.columns)
            t << grid->recordModel()->title(c);
        lines << t.join(u'\t');
    }
    for (int r : s.rows) {
        QStringList cells;
        for (int c : s.columns)
            cells << ds->textAt(r, c);
        lines << cells.join(u'\t');
    }
    Text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Adds the numeric values of the selected cells in visible fields. It returns false only for an
// empty selection; a selection with no numeric field gives true and 0.
bool SumSelection(DBGridEh *grid, double &Sum)
{
    Sum = 0;
    const GridSelection s = selectionOf(grid);
    if (s.kind == GridSelection::Empty)
        return false;
    DataSet *ds = grid->dataSet();
    // The guard is held for the whole scan of the data set and released when the function returns.
    ControlsDisabled guard(ds);
    double sum = 0;
    for (int c : s.columns) {
        if (!DataSet::isNumeric(ds->fieldType(c)) || !ds->isVisible(c))
            continue;
        // The values themselves: what their texts would read back as, without
        // making millions of texts for a whole grid.
        for (int r : s.rows) {
            const QVariant v = ds->valueAt(r, c);
            // Null and invalid values are skipped, so empty cells add nothing rather than failing
            // a conversion.
            if (v.isValid() && !v.isNull())
                sum += v.toDouble();
        }
    }
    // Rounds to four decimals through text, so 0.1 + 0.2 (0.30000000000000004) becomes "0.3000"
    // and reads back as 0.3. If the text does not parse, the unrounded sum is kept.
    Sum = text::strToFloatDef(text::formatFloat(u"0.0000", sum), sum);
    return true;
}

// Sets each column's width to the widest of its current width (when KeepWidths is set), its
// trimmed cell texts plus 8 and its last title level plus 10.
void BestFitGridColumns(DBGridEh *grid, bool ScanRecords, bool KeepWidths, int MaxRows)
{
    if (!grid || !grid->hasActiveData())
        return;
    DataSet *ds = grid->dataSet();
    const int n = grid->columnCountAll();
    // The begin and end calls bracket every width change, so the grid can apply them as one
    // update.
    grid->beginColumnsUpdate();
    {
        // The inner block releases the guard before endColumnsUpdate runs.
        ControlsDisabled guard(ds);
        QVector<int> widths(n);
        for (int c = 0; c < n; ++c)
            widths[c] = KeepWidths ? grid->columnWidth(c) : 0;
        if (ScanRecords) {
            const int records = ds->recordCount();
            // A MaxRows below 1 scans every record. Otherwise the scan stops at MaxRows or the
            // record count, whichever is smaller.
            const int rows = MaxRows < 1 ? records : std::min(MaxRows, records);
            for (int r = 1; r <= rows; ++r)
                for (int c = 0; c < n; ++c)
                    widths[c] = std::max(widths[c], grid->textWidth(ds->textAt(r, c).trimmed()) + 8);
        }
        for (int c = 0; c < n; ++c) {
            const QString title = grid->recordModel()->title(c);
            // Only the caption after the last "|" sets the width, since upper levels span several
            // columns. For "Sales|Q1" this measures "Q1"; a title with no "|" gives lastIndexOf
            // -1, so the whole title is measured.
            const QString last = title.mid(title.lastIndexOf(u'|') + 1).trimmed();
            widths[c] = std::max(widths[c], grid->textWidth(last) + 10);
            grid->setColumnWidth(c, widths[c]);
        }
    }
    grid->endColumnsUpdate();
}

namespace {

// A one-record editing dialog: one column per field, used by the column
// chooser (check boxes) and the footer setup (drop-downs).
class OneRecordDialog : public QDialog
{
public:
    // Builds a one-row table with no columns; callers add one column per field and put their own
    // editor in each cell.
    OneRecordDialog(QWidget *parent, const QString &caption) : QDialog(parent)
    {
        setWindowTitle(caption);
        setFont(QFont(QStringLiteral("宋体"), 9));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(7, 7, 7, 7);
        // One row, zero columns: the column count is set by the caller once it knows the fields.
        table = new QTableWidget(1, 0, this);
        table->setObjectName(QStringLiteral("DBGridEh1"));
        table->verticalHeader()->hide();
        layout->addWidget(table);
        // The stretch is added first, so widgets a caller inserts at index 0 sit left of it, while
        // OK and Cancel go to the right.
        buttons = new QHBoxLayout;
        layout->addLayout(buttons);
        buttons->addStretch();
        ok = new QPushButton(QStringLiteral("确定"), this);
        ok->setObjectName(QStringLiteral("btnOK"));
        ok->setDefault(true);
        cancel = new QPushButton(QStringLiteral("取消"), this);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        resize(520, 150);
    }
    // Public so that callers fill the table and add buttons directly.
    QTableWidget *table;
    QHBoxLayout *buttons;
    QPushButton *ok;
    QPushButton *cancel;
};

// Matches whole comma-separated entries by wrapping both sides in commas. With the list "ID,Code",
// the list ",ID,Code," contains ",Code," but not ",Cod,".
bool excludedName(const QString &excludedList, const QString &name, bool ignoreCase)
{
    // With ignoreCase, both the list and the name are upper-cased before the match.
    const QString list = u',' + (ignoreCase ? excludedList.toUpper() : excludedList) + u',';
    return list.contains(u',' + (ignoreCase ? name.toUpper() : name) + u',');
}

} // namespace

// Shows a check box per non-excluded column and applies the checks on OK. It returns false when
// there is no grid, no active data or the user cancels.
bool ChooseVisibleColumns(DBGridEh *grid, const QString &Excluded, const QString &Caption)
{
    if (!grid || !grid->hasActiveData())
        return false;
    // An empty Caption falls back to the dialog's built-in title.
    OneRecordDialog dlg(grid->window(), Caption.isEmpty() ? QStringLiteral("显示/隐藏字段") : Caption);
    dlg.setObjectName(QStringLiteral("FormVGridCol"));
    auto *all = new QPushButton(QStringLiteral("全选"), &dlg);
    all->setObjectName(QStringLiteral("btnAll"));
    all->setToolTip(QStringLiteral("选择所有信息项"));
    auto *none = new QPushButton(QStringLiteral("全不选"), &dlg);
    none->setObjectName(QStringLiteral("btnNone"));
    none->setToolTip(QStringLiteral("不选择所有信息项"));
    // Inserting "none" and then "all" at index 0 leaves the order all, none, stretch, OK, Cancel.
    dlg.buttons->insertWidget(0, none);
    dlg.buttons->insertWidget(0, all);
    QList<int> columns;
    for (int c = 0; c < grid->columnCountAll(); ++c)
        if (!excludedName(Excluded, grid->columnFieldName(c), false))
            columns << c;
    // `columns` maps each dialog column i to its grid column, and the same mapping is used when
    // reading the checks back.
    dlg.table->setColumnCount(int(columns.size()));
    for (int i = 0; i < columns.size(); ++i) {
        const int c = columns[i];
        dlg.table->setHorizontalHeaderItem(i, new QTableWidgetItem(grid->dataSet()->displayLabel(c)));
        auto *item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(grid->isColumnVisible(c) ? Qt::Checked : Qt::Unchecked);
        dlg.table->setItem(0, i, item);
    }
    // The lambdas capture the dialog by reference. That holds because they are only called while
    // exec() runs in this scope.
    auto setAll = [&dlg](bool on) {
        for (int i = 0; i < dlg.table->columnCount(); ++i)
            dlg.table->item(0, i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    QObject::connect(all, &QPushButton::clicked, &dlg, [&] { setAll(true); });
    QObject::connect(none, &QPushButton::clicked, &dlg, [&] { setAll(false); });
    if (dlg.exec() != QDialog::Accepted)
        return false;
    grid->beginColumnsUpdate();
    // Every column is made visible first, so excluded columns, which the dialog does not show, end
    // up visible after OK.
    for (int c = 0; c < grid->columnCountAll(); ++c)
        grid->setColumnVisible(c, true);
    for (int i = 0; i < columns.size(); ++i)
        grid->setColumnVisible(columns[i], dlg.table->item(0, i)->checkState() == Qt::Checked);
    grid->endColumnsUpdate();
    return true;
}

// The position of each entry is its index into the types table of applyFooterChoice. Adding or
// reordering entries must change both lists together.
QStringList footerChoices()
{
    return {QStringLiteral("无"), QStringLiteral("合计"), QStringLiteral("平均值"), QStringLiteral("计数"),
            QStringLiteral("信息项值")};
}

// Any text that is not one of the choices becomes a static-text footer.
void applyFooterChoice(DBGridEh *grid, int column, const QString &choice)
{
    static const FooterType types[] = {FooterType::None, FooterType::Sum, FooterType::Average,
                                       FooterType::Count, FooterType::FieldValue};
    ColumnFooter f;
    f.fieldName = grid->columnFieldName(column);
    const int k = int(footerChoices().indexOf(choice));
    if (k >= 0) {
        f.type = types[k];
    } else {
        f.type = FooterType::StaticText;
        f.text = choice;
        // Strips a pair of enclosing single quotes, so 'Total' is stored as Total. A bare '' (two
        // characters) is kept as it is.
        if (f.text.size() > 2 && f.text.startsWith(u'\'') && f.text.endsWith(u'\''))
            f.text = f.text.mid(1, f.text.size() - 2);
    }
    grid->setFooter(column, f);
}

// Offers one editable drop-down per non-excluded field, preset from the current footer, and
// applies every box's text on OK.
void SetupFooters(DBGridEh *grid, const QString &Excluded)
{
    if (!grid || !grid->hasActiveData())
        return;
    DataSet *ds = grid->dataSet();
    OneRecordDialog dlg(grid->window(), QStringLiteral("设置合计行"));
    dlg.setObjectName(QStringLiteral("FormSetupFooters"));
    QList<int> fields;
    for (int i = 0; i < ds->fieldCount(); ++i)
        if (!excludedName(Excluded, ds->fieldName(i), true))
            fields << i;
    dlg.table->setColumnCount(int(fields.size()));
    QList<QComboBox *> boxes;
    for (int k = 0; k < fields.size(); ++k) {
        const int i = fields[k];
        dlg.table->setHorizontalHeaderItem(k, new QTableWidgetItem(ds->displayLabel(i)));
        const int column = grid->findColumn(ds->fieldName(i));
        // Each dialog column copies the grid column's width when the field has a grid column.
        if (column >= 0)
            dlg.table->setColumnWidth(k, grid->columnWidth(column));
        auto *box = new QComboBox;
        box->setEditable(true);
        box->addItems(footerChoices());
        const ColumnFooter f = grid->footer(column);
        // Maps the footer type's numeric value to its drop-down row, the same order as
        // footerChoices.
        static const int index[] = {0, 1, 2, 3, 4};
        // A static footer shows its text in the edit line rather than choosing a row.
        if (f.type == FooterType::StaticText)
            box->setEditText(f.text);
        else
            box->setCurrentIndex(index[int(f.type)]);
        dlg.table->setCellWidget(0, k, box);
        boxes << box;
    }
    if (dlg.exec() != QDialog::Accepted)
        return;
    for (int k = 0; k < fields.size(); ++k) {
        // Columns are looked up again by field name after the dialog closes. Fields with no grid
        // column are skipped.
        const int column = grid->findColumn(ds->fieldName(fields[k]));
        if (column >= 0)
            applyFooterChoice(grid, column, boxes[k]->currentText());
    }
}

// Prints the visible columns of every record and returns the number of pages started. Zero means
// nothing was printed: no grid, no data, no printer or no visible column.
int PrintGrid(DBGridEh *grid, QPagedPaintDevice *printer, const QFont &font)
{
    if (!grid || !grid->hasActiveData() || !printer)
        return 0;
    DataSet *ds = grid->dataSet();
    const QList<int> columns = grid->visibleColumns();
    if (columns.isEmpty())
        return 0;
    QPainter p(printer);
    p.setFont(font);
    const QFontMetrics fm(font, printer);
    // Each row and title level is one and a half font heights tall.
    const int line = fm.height() + fm.height() / 2;
    const int depth = TitleLevelCount(grid);
    // Column widths as on screen, in the printer's units, scaled to fit the page.
    const double unit = double(printer->logicalDpiX()) / std::max(1, grid->logicalDpiX());
    QList<int> widths;
    int total = 0;
    for (int c : columns) {
        widths << std::max(1, int(grid->columnWidth(c) * unit));
        total += widths.last();
    }
    const QRect page(0, 0, printer->width(), printer->height());
    // Only wide grids shrink. A total of 2000 units on a 1000-unit page gives scale 0.5, and the
    // usable height in scaled units doubles to match.
    const double scale = total > page.width() ? double(page.width()) / total : 1.0;
    p.scale(scale, scale);
    const int pageHeight = int(page.height() / scale);
    // The title block takes depth lines at the top of each page. At least one row per page is kept
    // even if the titles fill it.
    const int rowsPerPage = std::max(1, (pageHeight - depth * line) / line);
    const int records = ds->recordCount();
    int pages = 0;
    // max(1, records) makes an empty data set still print one page with its titles.
    for (int first = 1; first <= std::max(1, records); first += rowsPerPage) {
        if (pages++ > 0)
            printer->newPage();
        // Titles: each level spans the neighbours that share it.
        int x = 0;
        for (int k = 0; k < columns.size(); ++k) {
            TTitleDescript t;
            t.Assign(grid, k);
            for (int i = 0; i < t.LevelCount(); ++i) {
                // A shared upper level is drawn once, by its span's first column. Later columns
                // skip it, but every column draws its own last level.
                if (k > 0 && t.ContinuesLeft(i) && !t.IsLastLevel(i))
                    continue;
                int w = widths[k];
                if (!t.IsLastLevel(i))
                    for (int j = k + 1; j < columns.size() && j < k + t.Span(i); ++j)
                        w += widths[j];
                // The last level stretches down to the bottom of the title block, so a column with
                // fewer levels fills the rows under it.
                const int h = t.IsLastLevel(i) ? (depth - i) * line : line;
                const QRect r(x, i * line, w, h);
                p.drawRect(r);
                p.drawText(r, Qt::AlignCenter, t.Level(i));
            }
            x += widths[k];
        }
        int y = depth * line;
        for (int r = first; r < first + rowsPerPage && r <= records; ++r, y += line) {
            x = 0;
            for (int k = 0; k < columns.size(); ++k) {
                const QRect cell(x, y, widths[k], line);
                p.drawRect(cell);
                // Numeric fields align right, all others left.
                const Qt::Alignment align = DataSet::isNumeric(ds->fieldType(columns[k])) ? Qt::AlignRight : Qt::AlignLeft;
                p.drawText(cell.adjusted(3, 0, -3, 0), align | Qt::AlignVCenter,
                           fm.elidedText(ds->textAt(r, columns[k]), Qt::ElideRight, std::max(0, widths[k] - 6)));
                x += widths[k];
            }
        }
    }
    return pages;
}

int FindColumn(const DBGridEh *grid, const QString &FieldName) { return grid ? grid->findColumn(FieldName) : -1; }

int VisiblePosition(const DBGridEh *grid, int column) { return grid ? grid->visiblePosition(column) : -1; }

// Gives the deepest title among visible columns, counted as the number of "|" separators plus one,
// and at least 1. It is 1 for a null grid.
int TitleLevelCount(const DBGridEh *grid)
{
    int levels = 1;
    if (!grid)
        return levels;
    for (int c : grid->visibleColumns())
        levels = std::max(levels, int(grid->recordModel()->title(c).count(u'|')) + 1);
    return levels;
}

QString ColumnLetters(int N)
{
    return cell::formula::columnName(N);
}

// The column letters come first, then the row number as written.
QString CellName(int Row, int Col) { return ColumnLetters(Col) + QString::number(Row); }

// ---- titles ----------------------------------------------------------------

QString TTitleDescript::titleAt(int position) const
{
    // Positions index visible columns. Out-of-range positions give an empty title.
    const QList<int> visible = m_grid->visibleColumns();
    if (position < 0 || position >= visible.size())
        return QString();
    return m_grid->recordModel()->title(visible[position]);
}

// Sets up the descriptor for the visible column at Position. Out of range, it keeps no levels, so
// LevelCount is zero for it.
void TTitleDescript::Assign(const DBGridEh *grid, int Position)
{
    m_grid = grid;
    m_position = Position;
    m_levels.clear();
    if (!grid || Position < 0 || Position >= grid->visibleColumns().size())
        return;
    m_title = titleAt(Position);
    // Levels are separated by "|" only; a blank belongs to the caption.
    m_levels = m_title.split(u'|');
}

// Joins levels 0..i. For "Sales|Q1|Jan", Prefix(1) is "Sales|Q1".
QString TTitleDescript::Prefix(int i) const { return m_levels.mid(0, i + 1).join(u'|'); }

int TTitleDescript::Span(int i) const
{
    // Both sides get a trailing "|" so that "Sales" does not match "SalesTax|...", while a title
    // that is exactly the prefix still matches.
    const QString prefix = Prefix(i) + u'|';
    const int count = int(m_grid->visibleColumns().size());
    int span = 0;
    // Counts only consecutive columns from this one rightward that share the prefix. With titles
    // "A|x", "A|y" and "B" at positions 0 to 2, Span(0) at position 0 is 2.
    for (int p = m_position; p < count && (titleAt(p) + u'|').startsWith(prefix); ++p)
        ++span;
    return span;
}

bool TTitleDescript::ContinuesLeft(int i) const
{
    // True when the column to the left shares the first i+1 levels, which means this column is not
    // where the span begins.
    return m_position > 0 && (titleAt(m_position - 1) + u'|').startsWith(Prefix(i) + u'|');
}

bool TTitleDescript::ContinuesRight(int i) const
{
    // The same test against the next visible column. It is false at the last visible column.
    return m_position + 1 < m_grid->visibleColumns().size()
           && (titleAt(m_position + 1) + u'|').startsWith(Prefix(i) + u'|');
}

void TDBGridEhTitleIterator::Init(const DBGridEh *grid, int First, int Last)
{
    m_grid = grid;
    m_first = First;
    // A negative Last runs to the final visible column.
    m_last = Last < 0 ? int(grid->visibleColumns().size()) - 1 : Last;
    m_current = First;
}

// Each call returns a fresh descriptor assigned to the iterator's current visible position.
std::unique_ptr<TTitleDescript> TDBGridEhTitleIteratorDefault::CurrentTitle()
{
    auto t = std::make_unique<TTitleDescript>();
    t->Assign(m_grid, m_current);
    return t;
}

// ---- Excel -----------------------------------------------------------------

bool ExportSelectionToExcel(DBGridEh *grid, int StartRow, int StartCol, const QString &path, QString *error)
{
    // Writes the selection, or with the user's consent the whole grid, to an xlsx file at 1-based
    // StartRow/StartCol. Titles are merged across their spans and the data goes below them.
    if (!grid || !grid->hasActiveData())
        return false;
    // libxlsxwriter is opened on first use, so the library loads without it.
    if (!cell::xlsxWriterAvailable(error))
        return false;
    const cell::XlsxWriterApi &x = cell::xlsxWriter();
    GridSelection s = selectionOf(grid);
    // With nothing selected, the user is asked whether to export everything. On OK the whole grid
    // is selected and read again.
    if (s.kind == GridSelection::Empty) {
        if (ui::prompter().message(QStringLiteral("当前操作将输出全部数据，确认继续吗？"), QStringLiteral("信息"),
                                   ui::Icon::Question, ui::Button::Ok | ui::Button::Cancel)
            != ui::Button::Ok)
            return false;
        grid->selectAll();
        s = selectionOf(grid);
    }
    DataSet *ds = grid->dataSet();
    const QList<int> visible = grid->visibleColumns();
    // The positions of the first and last exported columns bound the title iterator and cap how
    // far a merge may reach.
    const int firstPos = int(visible.indexOf(s.columns.first()));
    const int lastPos = int(visible.indexOf(s.columns.last()));
    const int depth = TitleLevelCount(grid);

    // Written beside the target and installed over it when complete.
    text::SaveFilePath target(path);
    if (target.path().isEmpty()) {
        if (error)
            *error = target.errorString();
        return false;
    }
    lxw_workbook *wb = x.workbook_new(QFile::encodeName(target.path()).constData());
    if (!wb) {
        if (error)
            *error = text::writeFailureText(path, QStringLiteral("无法创建Excel文件"));
        return false;
    }
    lxw_worksheet *ws = x.workbook_add_worksheet(wb, nullptr);
    lxw_format *title = x.workbook_add_format(wb);
    x.format_set_align(title, LXW_ALIGN_CENTER);
    x.format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);
    x.format_set_border(title, LXW_BORDER_THIN);
    lxw_format *cell = x.workbook_add_format(wb);
    x.format_set_border(cell, LXW_BORDER_THIN);
    lxw_format *date = x.workbook_add_format(wb);
    x.format_set_border(date, LXW_BORDER_THIN);
    // Separate date and date-time formats let midnight values show without a time.
    x.format_set_num_format(date, "yyyy-mm-dd");
    lxw_format *dateTime = x.workbook_add_format(wb);
    x.format_set_border(dateTime, LXW_BORDER_THIN);
    x.format_set_num_format(dateTime, "yyyy-mm-dd hh:mm:ss");
    // StartRow 1 and StartCol 1 map to cell A1, index (0, 0).
    const int r0 = StartRow - 1, c0 = StartCol - 1;   // zero-based

    TDBGridEhTitleIteratorDefault it;
    it.Init(grid, firstPos, lastPos);
    // k counts exported columns from 0, so it gives the sheet column offset and tells whether a
    // span was cut at the left edge.
    int k = 0;
    for (it.First(); !it.Eof(); it.Next(), ++k) {
        const auto t = it.CurrentTitle();
        for (int i = 0; i < t->LevelCount(); ++i) {
            // The first exported column starts its spans even when the
            // grid's span began further left.
            const bool continuesLeft = k > 0 && t->ContinuesLeft(i);
            if (continuesLeft && !t->IsLastLevel(i))
                continue;   // merged into the cell of its span's first column
            const int row = r0 + i, col = c0 + k;
            int lastRow = row, lastCol = col;
            // A merge never runs past the last exported column. A span of 3 starting at the
            // second-to-last exported column merges only 2 cells.
            if (t->ContinuesRight(i) && !continuesLeft && !t->IsLastLevel(i))
                lastCol = col + std::min(t->Span(i), lastPos - (firstPos + k) + 1) - 1;
            if (t->IsLastLevel(i))
                lastRow = r0 + depth - 1;
            const QByteArray text = t->Level(i).toUtf8();
            if (lastRow == row && lastCol == col)
                x.worksheet_write_string(ws, row, lxw_col_t(col), text.constData(), title);
            else
                x.worksheet_merge_range(ws, row, lxw_col_t(col), lastRow, lxw_col_t(lastCol), text.constData(), title);
        }
    }
    // Data starts on the row after the title block.
    int row = r0 + depth;
    // Each selected record fills one sheet row, with cells in the same column order as the titles.
    for (int r : s.rows) {
        int col = c0;
        for (int c : s.columns) {
            const QVariant v = ds->valueAt(r, c);
            const ado::DataType type = ds->fieldType(c);
            const bool value = v.isValid() && !v.isNull();
            // Numbers, dates and Booleans are written as values; a decimal
            // with more digits than a spreadsheet number holds keeps its
            // digits as text.
            if (value && DataSet::isNumeric(type)
                && (v.typeId() != qMetaTypeId<ado::Decimal>() || v.value<ado::Decimal>().fitsDouble())) {
                x.worksheet_write_number(ws, row, lxw_col_t(col), v.toDouble(), cell);
            } else if (value && DataSet::isNumeric(type)) {
                x.worksheet_write_string(ws, row, lxw_col_t(col), v.value<ado::Decimal>().text().constData(), cell);
            } else if (value && type == ado::DataType::DateTime && v.toDateTime().isValid()
                       && v.toDateTime().date().year() >= 1900) {   // the spreadsheet's dates start in 1900
                const QDateTime dt = v.toDateTime();
                // Milliseconds are kept as a fraction of the seconds.
                lxw_datetime when{dt.date().year(), dt.date().month(), dt.date().day(), dt.time().hour(),
                                  dt.time().minute(), dt.time().second() + dt.time().msec() / 1000.0};
                x.worksheet_write_datetime(ws, row, lxw_col_t(col), &when,
                                         dt.time() == QTime(0, 0) ? date : dateTime);
            } else if (value && type == ado::DataType::Boolean) {
                x.worksheet_write_boolean(ws, row, lxw_col_t(col), v.toBool(), cell);
            } else {
                x.worksheet_write_string(ws, row, lxw_col_t(col), ds->textAt(r, c).toUtf8().constData(), cell);
            }
            ++col;
        }
        ++row;
    }
    // Pixel widths are divided by 7 for the sheet's width units, with a floor of 8.
    for (int i = 0; i < s.columns.size(); ++i)
        x.worksheet_set_column(ws, lxw_col_t(c0 + i), lxw_col_t(c0 + i),
                             std::max(8.0, grid->columnWidth(s.columns[i]) / 7.0), nullptr);
    // Closing the workbook is what writes the file, so write errors only show up here.
    const lxw_error rc = x.workbook_close(wb);
    if (rc != LXW_NO_ERROR) {
        if (error)
            *error = QString::fromUtf8(x.lxw_strerror(rc));
        return false;
    }
    // Saved with only the folder's sync failed: true, with the warning.
    const bool installed = target.install() || target.installed();
    if (error)
        *error = target.errorString();
    return installed;
}

} // namespace preview
