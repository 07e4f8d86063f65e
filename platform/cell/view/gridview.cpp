// The spreadsheet grid widget: painting, scrolling, selection, the in-cell
// editor, sheet tabs and the context menu.

#include "cell/view/gridview.h"

#include "cell/workbook.h"
#include "ui/prompter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace cell {

namespace {

// How many pixels either side of a label edge still count as a hit on that edge for resizing.
constexpr int ResizeMargin = 3;
const QColor LabelFill(0xf1, 0xf3, 0xf4);
const QColor LabelSelectedFill(0xd3, 0xe3, 0xfd);
const QColor LabelLine(0xc0, 0xc0, 0xc0);
const QColor SelectionLine(0x1a, 0x73, 0xe8);
const QColor SelectionFill(0x1a, 0x73, 0xe8, 0x24);

// Up to 15 significant digits in 'g' form, so 0.1 shows as "0.1" and 1e20 as "1e+20".
QString numberText(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace

GridView::GridView(Workbook *workbook, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_workbook(workbook)
    , m_painter(*workbook)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    // paintGrid fills every pixel of the area it paints, so Qt need not clear the background
    // first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The scroll bars are always shown, so the viewport size does not change with the sheet's
    // extent.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);

    m_sheetList = new QToolButton(this);
    m_sheetList->setText(QStringLiteral("≡"));
    m_sheetList->setAutoRaise(true);
    m_sheetList->setToolTip(QStringLiteral("工作表"));
    // The sheet list's context menu is handled in eventFilter.
    m_sheetList->installEventFilter(this);
    // The sheet list and the tabs' menu choose another sheet: the entry in
    // the editor is entered first, and a refused one keeps the sheet.
    connect(m_sheetList, &QToolButton::clicked, this, [this] {
        // The menu opens at the button's top-left corner in screen coordinates.
        if (commitEdit())
            showMenu(SheetListSection, -1, -1, m_sheetList->mapToGlobal(QPoint(0, 0)));
    });
    m_tabs = new QTabBar(this);
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->installEventFilter(this);
    m_tabs->setFont(QFont(QStringList{QStringLiteral("Noto Sans CJK SC")}, 9));
    // m_syncing blocks this handler while rebuildTabs or the code below sets the index. Choosing
    // the sheet already current does nothing.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_syncing || index < 0 || index == m_workbook->currentSheet())
            return;
        // A refused entry keeps its sheet, the text left in the editor.
        if (!commitEdit()) {
            // The tab goes back to the current sheet under m_syncing, so this handler does not run
            // a second time.
            m_syncing = true;
            m_tabs->setCurrentIndex(m_workbook->currentSheet());
            m_syncing = false;
            return;
        }
        // The workbook's currentSheetChanged signal then cancels any edit and rebuilds the tabs
        // and scroll bars through connectWorkbook.
        m_workbook->setCurrentSheet(index);
    });

    // The editor is a child of the viewport, so its geometry uses the same viewport coordinates as
    // cellViewportRect.
    m_editor = new QLineEdit(viewport());
    m_editor->hide();
    m_editor->setFrame(false);
    m_editor->installEventFilter(this);
    connect(m_editor, &QLineEdit::textEdited, this, &GridView::editTextChanged);

    // Scroll bar values are row and column indices, not pixels. A user scroll writes the new
    // top-left into the sheet. updateScrollBars sets values under m_syncing, so its changes are
    // not written back.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (m_syncing)
            return;
        m_workbook->setTopLeft(currentSheet(), v, leftCol());
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (m_syncing)
            return;
        m_workbook->setTopLeft(currentSheet(), topRow(), v);
    });

    connectWorkbook();
    rebuildTabs();
    updateScrollBars();
}

GridView::~GridView() = default;

void GridView::connectWorkbook()
{
    Workbook *wb = m_workbook;
    // A plain update of the viewport; nothing else needs refreshing.
    auto repaint = [this] { viewport()->update(); };
    // What a recalculation at the start of a paint changes is drawn by that
    // paint; another paint is needed only for the part it does not cover.
    auto repaintCalculated = [this] {
        // paintEvent reads this flag after its calculation to decide whether to queue another
        // paint.
        if (m_calculatingForPaint)
            m_repaintWhileCalculating = true;
        else
            viewport()->update();
    };
    // Cell changes and recalculations use the calculation-aware repaint; selection and cursor
    // changes repaint directly.
    connect(wb, &Workbook::cellsChanged, this, repaintCalculated);
    connect(wb, &Workbook::recalculated, this, repaintCalculated);
    connect(wb, &Workbook::selectionChanged, this, repaint);
    connect(wb, &Workbook::currentCellChanged, this, repaint);
    // Size and structure changes need new scroll ranges and a new editor position as well as a
    // repaint.
    auto relayout = [this] {
        updateScrollBars();
        positionEditor();
        viewport()->update();
    };
    connect(wb, &Workbook::layoutChanged, this, relayout);
    connect(wb, &Workbook::rowsInserted, this, relayout);
    connect(wb, &Workbook::rowsRemoved, this, relayout);
    connect(wb, &Workbook::columnsInserted, this, relayout);
    connect(wb, &Workbook::columnsRemoved, this, relayout);
    auto tabs = [this] {
        rebuildTabs();
        updateScrollBars();
        viewport()->update();
    };
    connect(wb, &Workbook::sheetsInserted, this, tabs);
    connect(wb, &Workbook::sheetsRemoved, this, tabs);
    connect(wb, &Workbook::sheetsMoved, this, tabs);
    connect(wb, &Workbook::sheetLabelChanged, this, tabs);
    // Switching sheets drops any open edit without committing it.
    connect(wb, &Workbook::currentSheetChanged, this, [this] {
        cancelEdit();
        rebuildTabs();
        updateScrollBars();
        viewport()->update();
    });
    // A reset, such as a whole-workbook undo, also drops the format brush and invalidates the cell
    // painter.
    connect(wb, &Workbook::workbookReset, this, [this] {
        cancelEdit();
        m_brushActive = false;
        m_painter.invalidate();
        rebuildTabs();
        updateScrollBars();
        viewport()->update();
    });
}

int GridView::currentSheet() const
{
    return m_workbook->currentSheet();
}

void GridView::rebuildTabs()
{
    // m_syncing keeps the tab bar's currentChanged handler from switching sheets while tabs are
    // added, removed or reselected.
    m_syncing = true;
    const int n = m_workbook->sheetCount();
    // Extra tabs are removed from the end.
    while (m_tabs->count() > n)
        m_tabs->removeTab(m_tabs->count() - 1);
    // A new tab gets its label at once: each change of a shown tab bar
    // measures all its tabs again.
    while (m_tabs->count() < n)
        m_tabs->addTab(m_workbook->sheetLabel(m_tabs->count()));
    // Text and visibility are changed only where they differ from the workbook.
    for (int i = 0; i < n; ++i) {
        if (m_tabs->tabText(i) != m_workbook->sheetLabel(i))
            m_tabs->setTabText(i, m_workbook->sheetLabel(i));
        // The first m_hiddenLeadingTabs sheets keep their tabs but hide them; a count of 2 hides
        // tabs 0 and 1.
        const bool visible = i >= m_hiddenLeadingTabs;
        if (m_tabs->isTabVisible(i) != visible)
            m_tabs->setTabVisible(i, visible);
    }
    m_tabs->setCurrentIndex(m_workbook->currentSheet());
    m_syncing = false;
}

void GridView::setLeadingTabsHidden(int count)
{
    // Negative counts hide nothing.
    m_hiddenLeadingTabs = std::max(0, count);
    rebuildTabs();
}

void GridView::setReadOnlyCellColor(const QColor &color)
{
    // The same colour causes no repaint.
    if (m_options.readOnlyColor == color)
        return;
    m_options.readOnlyColor = color;
    viewport()->update();
}

// Re-syncs tabs, scroll bars, the editor position and the painting with the workbook after changes
// made without signals, such as the benchmark moving the top-left.
void GridView::refresh()
{
    rebuildTabs();
    updateScrollBars();
    positionEditor();
    viewport()->update();
}

// ---------------------------------------------------------------- geometry

double GridView::zoom() const
{
    // Zoom is stored per sheet and read from the current one.
    return m_workbook->sheet(currentSheet()).zoom();
}

int GridView::labelWidth() const
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    const int stored = s.colWidth(0);
    // A stored width of zero or less (labels hidden) is returned unchanged, without widening.
    if (stored <= 0)
        return stored;
    // The label column widens with the row count so the largest row
    // number (32768 and beyond) shows in full.
    const int digits = int(QString::number(std::max(1, s.rowCount() - 1)).size());
    // The width is measured only when the digit count changes and is cached in members that a
    // const method may update.
    if (digits != m_labelDigits) {
        CellFormat labelFormat;
        // The width of the digits written as 8s in the label font, plus 10 pixels of padding.
        m_labelDigitsWidth = QFontMetrics(m_painter.font(labelFormat)).horizontalAdvance(QString(digits, QLatin1Char('8'))) + 10;
        m_labelDigits = digits;
    }
    // Never narrower than the stored width.
    return std::max(stored, m_labelDigitsWidth);
}

int GridView::labelHeight() const
{
    return m_workbook->sheet(currentSheet()).rowHeight(0);
}

// Serves either rows or columns of the current sheet, so band layout and hit testing are written
// once for both axes.
struct GridView::Axis
{
    const Sheet &s;
    bool rows;

    int count() const { return rows ? s.rowCount() : s.colCount(); }
    int rawFrozenFirst() const { return rows ? s.frozenRowFirst() : s.frozenColFirst(); }
    int rawFrozenLast() const { return rows ? s.frozenRowLast() : s.frozenColLast(); }
    // The frozen lines that exist (never the label line 0).
    int frozenFirst() const { return std::max(1, rawFrozenFirst()); }
    // The last frozen index is clipped to the last line of the sheet.
    int frozenLast() const { return std::min(rawFrozenLast(), count() - 1); }
    qint64 offset(int i) const { return rows ? s.rowTop(i) : s.colLeft(i); }
    int size(int i) const { return rows ? s.rowHeight(i) : s.colWidth(i); }
    int at(qint64 offset) const { return rows ? s.rowAtOffset(offset) : s.colAtOffset(offset); }

    // Logical extent from the top of the first frozen line to the bottom of the last, or 0 when
    // there are none.
    int frozenExtent() const
    {
        const int first = frozenFirst(), last = frozenLast();
        if (last < first)
            return 0;
        // For example, frozen rows 1 to 2, each 20 high, give offset(2) + 20 - offset(1) = 40.
        return int(offset(last) + size(last) - offset(first));
    }
    // The first scrolled line: after the frozen ones, within the sheet.
    int firstScrolled() const
    {
        // min is the line after the frozen ones, or 1 with none. The sheet's stored top is clamped
        // between min and count - 1, so frozen rows 1 to 3 with a stored top of 2 give 4.
        const int min = std::max(1, rawFrozenLast() >= rawFrozenFirst() ? rawFrozenLast() + 1 : 1);
        return std::clamp(rows ? s.topRow() : s.leftCol(), min, std::max(min, count() - 1));
    }
};

// The Axis refers to the sheet and is valid only while that sheet exists.
GridView::Axis GridView::axis(bool rows) const { return Axis{m_workbook->sheet(currentSheet()), rows}; }

int GridView::frozenWidth() const { return axis(false).frozenExtent(); }

int GridView::frozenHeight() const { return axis(true).frozenExtent(); }

int GridView::topRow() const { return axis(true).firstScrolled(); }

int GridView::leftCol() const { return axis(false).firstScrolled(); }

// The label band, the frozen band when there is one, and the scrolled band
// up to the viewport's end.
QList<GridView::Band> GridView::bands(const Axis &a, int label, int viewportExtent) const
{
    // A band holds first, last, origin, start and end. origin is added to a line's sheet offset to
    // give its logical position, and start to end is its logical span. The label band has first 0
    // and spans 0 to label.
    QList<Band> bands;
    bands.append({0, 0, 0, 0, label});
    int pos = label;
    const int ff = a.frozenFirst(), fl = a.frozenLast();
    if (fl >= ff) {
        const int frozen = a.frozenExtent();
        bands.append({ff, fl, pos - a.offset(ff), pos, pos + frozen});
        pos += frozen;
    }
    // end is the viewport extent in logical units, rounded up; 1000 pixels at zoom 1.5 give 667.
    const int end = int(std::ceil(viewportExtent / zoom()));
    const int first = a.firstScrolled();
    // There is no scrolled band when the frozen lines already fill the viewport or no line is left
    // after them.
    if (first < a.count() && pos < end) {
        // last is the line at the viewport's logical end, clamped to the sheet and to at least
        // first.
        const int last = a.at(a.offset(first) + (end - pos));
        bands.append({first, std::max(first, std::min(last, a.count() - 1)), pos - a.offset(first), pos, end});
    }
    return bands;
}

QList<GridView::Band> GridView::rowBands() const
{
    return bands(axis(true), labelHeight(), viewport()->height());
}

QList<GridView::Band> GridView::colBands() const
{
    return bands(axis(false), labelWidth(), viewport()->width());
}

// Returns the line at logical position pos: 0 in the label band, -1 outside every band. In other
// bands pos - origin is the sheet offset looked up.
int GridView::atLogical(const Axis &a, const QList<Band> &bands, int pos)
{
    for (const Band &b : bands) {
        if (pos >= b.start && pos < b.end) {
            if (b.first == 0)
                return 0;
            // Positions past the sheet's end clamp to the last line; cellAt rejects those
            // afterwards.
            return std::min(a.at(pos - b.origin), a.count() - 1);
        }
    }
    return -1;
}

int GridView::rowAtLogical(int y) const { return atLogical(axis(true), rowBands(), y); }

int GridView::colAtLogical(int x) const { return atLogical(axis(false), colBands(), x); }

// Viewport pixels are divided by the zoom to get logical positions.
QPoint GridView::cellAt(const QPoint &pos) const
{
    const double z = zoom();
    const int col = colAtLogical(int(pos.x() / z));
    const int row = rowAtLogical(int(pos.y() / z));
    if (col < 0 || row < 0)
        return QPoint(-1, -1);
    // Beyond the last row or column there is no cell.
    const Sheet &s = m_workbook->sheet(currentSheet());
    // A hit clamped to the last column but lying past its right edge falls in the grey area, where
    // there is no cell.
    if (int(pos.x() / z) >= colBands().last().origin + s.colLeft(s.colCount() - 1) + s.colWidth(s.colCount() - 1)
        && col == s.colCount() - 1)
        return QPoint(-1, -1);
    if (int(pos.y() / z) >= rowBands().last().origin + s.rowTop(s.rowCount() - 1) + s.rowHeight(s.rowCount() - 1)
        && row == s.rowCount() - 1)
        return QPoint(-1, -1);
    return QPoint(col, row);
}

QRect GridView::logicalCellRect(int col, int row) const
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    if (col < 0 || row < 0 || col >= s.colCount() || row >= s.rowCount())
        return QRect();
    // Label cells are never merged; any other cell takes the merged block that contains it.
    const QRect m = (col > 0 && row > 0) ? s.mergeAt(col, row) : QRect(col, row, 1, 1);
    const QList<Band> cols = colBands(), rows = rowBands();
    auto bandOf = [](const QList<Band> &bands, int index) -> const Band * {
        for (const Band &b : bands)
            if (index >= b.first && index <= b.last)
                return &b;
        return nullptr;
    };
    // A merged block may start in a scrolled-out part and still show its end. The band of its left
    // or top edge is tried first, then that of its right or bottom, and that band's origin places
    // the whole block.
    const Band *cb = bandOf(cols, m.left());
    const Band *rb = bandOf(rows, m.top());
    if (!cb)
        cb = bandOf(cols, m.right());
    if (!rb)
        rb = bandOf(rows, m.bottom());
    // With neither edge in a band the rectangle is null, which callers treat as not shown.
    if (!cb || !rb)
        return QRect();
    const qint64 x = cb->origin + s.colLeft(m.left());
    const qint64 y = rb->origin + s.rowTop(m.top());
    // Width and height span the whole block, so the rectangle can extend past its band.
    const qint64 w = s.colLeft(m.right()) + s.colWidth(m.right()) - s.colLeft(m.left());
    const qint64 h = s.rowTop(m.bottom()) + s.rowHeight(m.bottom()) - s.rowTop(m.top());
    return QRect(int(x), int(y), int(w), int(h));
}

QRect GridView::cellViewportRect(int col, int row) const
{
    const QRect r = logicalCellRect(col, row);
    if (r.isNull())
        return r;
    const double z = zoom();
    // Left and top round down and right and bottom round up, so the rectangle covers every pixel
    // the cell touches. The -1 is there because a QRect built from corners includes its
    // bottom-right.
    return QRect(QPoint(int(std::floor(r.left() * z)), int(std::floor(r.top() * z))),
                 QPoint(int(std::ceil((r.left() + r.width()) * z)) - 1,
                        int(std::ceil((r.top() + r.height()) * z)) - 1));
}

// Returns -1 when the column is in no band.
int GridView::columnRightEdge(int col) const
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    for (const Band &b : colBands())
        if (col >= b.first && col <= b.last)
            return int((b.origin + s.colLeft(col) + s.colWidth(col)) * zoom());
    return -1;
}

int GridView::rowBottomEdge(int row) const
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    for (const Band &b : rowBands())
        if (row >= b.first && row <= b.last)
            return int((b.origin + s.rowTop(row) + s.rowHeight(row)) * zoom());
    return -1;
}

void GridView::updateScrollBars()
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    m_syncing = true;
    // The same minimum as Axis::firstScrolled, so the range starts at the first line after the
    // frozen ones.
    const int minRow = std::max(1, s.frozenRowLast() >= s.frozenRowFirst() ? s.frozenRowLast() + 1 : 1);
    const int minCol = std::max(1, s.frozenColLast() >= s.frozenColFirst() ? s.frozenColLast() + 1 : 1);
    const double z = zoom();
    // The page step is estimated from the default row and column sizes, less two rows or one
    // column of margin.
    const int pageRows = std::max(1, int(viewport()->height() / z / Sheet::DefaultRowHeight) - 2);
    const int pageCols = std::max(1, int(viewport()->width() / z / Sheet::DefaultColWidth) - 1);
    verticalScrollBar()->setRange(minRow, std::max(minRow, s.rowCount() - 1));
    verticalScrollBar()->setPageStep(pageRows);
    // The values come from the clamped top-left, so a stored top inside the frozen lines shows as
    // the first scrolled row.
    verticalScrollBar()->setValue(topRow());
    horizontalScrollBar()->setRange(minCol, std::max(minCol, s.colCount() - 1));
    horizontalScrollBar()->setPageStep(pageCols);
    horizontalScrollBar()->setValue(leftCol());
    m_syncing = false;
}

void GridView::scrollToCell(int col, int row)
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    const double z = zoom();
    int top = topRow(), left = leftCol();
    // The scrolled extent left in logical units after the labels and frozen lines.
    const int height = int(viewport()->height() / z) - labelHeight() - frozenHeight();
    const int width = int(viewport()->width() / z) - labelWidth() - frozenWidth();
    // Frozen lines are always shown, so they never cause a scroll on their axis.
    const bool frozenRow = row >= s.frozenRowFirst() && row <= s.frozenRowLast();
    const bool frozenCol = col >= s.frozenColFirst() && col <= s.frozenColLast();
    if (row > 0 && !frozenRow) {
        // A row above the view becomes the top row.
        if (row < top) {
            top = row;
        } else if (s.rowTop(row) + s.rowHeight(row) - s.rowTop(top) > height) {
            // wanted is the top offset at which the row's bottom meets the view's bottom. The line
            // there, moved down one if it starts above wanted, is the first top that shows the row
            // whole. The top is capped at the row itself, so a row taller than the view shows its
            // top.
            const qint64 wanted = s.rowTop(row) + s.rowHeight(row) - height;
            int t = s.rowAtOffset(wanted);
            if (s.rowTop(t) < wanted)
                ++t;
            top = std::min(row, std::max(top, t));
        }
    }
    if (col > 0 && !frozenCol) {
        if (col < left) {
            left = col;
        } else if (s.colLeft(col) + s.colWidth(col) - s.colLeft(left) > width) {
            const qint64 wanted = s.colLeft(col) + s.colWidth(col) - width;
            int l = s.colAtOffset(wanted);
            if (s.colLeft(l) < wanted)
                ++l;
            left = std::min(col, std::max(left, l));
        }
    }
    // The workbook is written only on a real change, which avoids needless signals.
    if (top != topRow() || left != leftCol())
        m_workbook->setTopLeft(currentSheet(), top, left);
}

// ---------------------------------------------------------------- painting

void GridView::paintEvent(QPaintEvent *event)
{
    // Reset before the calculation; the repaintCalculated handler sets it during the calculation.
    m_repaintWhileCalculating = false;
    {
        m_calculatingForPaint = true;
        // The guard clears the flag even if the calculation leaves by an exception.
        const auto done = qScopeGuard([this] { m_calculatingForPaint = false; });
        m_workbook->calculateIfNeeded();
    }
    // Changes made by the calculation outside this paint's region need another paint. One is
    // queued only when the region leaves part of the viewport uncovered.
    if (m_repaintWhileCalculating && !(QRegion(viewport()->rect()) - event->region()).isEmpty())
        viewport()->update();
    QPainter p(viewport());
    paintGrid(p, viewport()->rect());
}

void GridView::paintGrid(QPainter &p, const QRect &area)
{
    // Calculates again for callers such as the benchmark that paint without a paint event.
    m_workbook->calculateIfNeeded();
    const int sheet = currentSheet();
    const Sheet &s = m_workbook->sheet(sheet);
    const QColor grey(0xf4, 0xf5, 0xf7);
    const double z = zoom();
    const QList<Band> rows = rowBands(), cols = colBands();
    // White up to the sheet's last row and column; the rest stays grey.
    const Band &lastRows = rows.last(), &lastCols = cols.last();
    // The white page ends where the last band ends, or earlier at the bottom-right of the sheet's
    // last line when the sheet runs out first.
    const qint64 right = lastCols.first == 0
                             ? lastCols.end
                             : std::min<qint64>(lastCols.end, lastCols.origin + s.colLeft(lastCols.last) + s.colWidth(lastCols.last));
    const qint64 bottom = lastRows.first == 0
                              ? lastRows.end
                              : std::min<qint64>(lastRows.end, lastRows.origin + s.rowTop(lastRows.last) + s.rowHeight(lastRows.last));
    const QRect page(0, 0, int(right), int(bottom));
    // At zoom 1 only the part outside the page turns grey. At other zooms the page is in logical
    // units, so the whole area turns grey and the scaled page is painted white over it.
    if (z == 1.0) {
        // Grey only where the page does not cover it.
        for (const QRect &r : QRegion(area) - QRegion(page))
            p.fillRect(r, grey);
    } else {
        p.fillRect(area, grey);
    }
    p.save();
    p.scale(z, z);
    p.fillRect(page, Qt::white);
    // Options set on every paint: a white background and the sheet's grid-line setting.
    m_options.background = QColor(Qt::white);
    m_options.gridLines = s.gridLinesVisible();
    // Each pair of row and column bands, labels excepted, forms one pane painted with its own
    // origins. Frozen and scrolled panes therefore show different parts of the sheet.
    for (const Band &rb : rows) {
        if (rb.first == 0)
            continue;
        for (const Band &cb : cols) {
            if (cb.first == 0)
                continue;
            const QRect pane(cb.start, rb.start, cb.end - cb.start, rb.end - rb.start);
            m_painter.paintCells(p, sheet, pane, rb.first, rb.last, cb.first, cb.last, cb.origin,
                                 rb.origin, m_options);
        }
    }
    // Page breaks.
    if (m_workbook->pageBreaksVisible()) {
        QPen pen(QColor(0x30, 0x30, 0xc0), 1, Qt::DashLine);
        p.setPen(pen);
        for (const Band &rb : rows) {
            if (rb.first == 0)
                continue;
            for (int r : s.horzPageBreaks())
                if (r >= rb.first && r <= rb.last) {
                    const qreal y = rb.origin + s.rowTop(r);
                    // Break lines run from the row labels' edge to the area's logical edge.
                    p.drawLine(QPointF(labelWidth(), y), QPointF(area.width() / z, y));
                }
        }
        for (const Band &cb : cols) {
            if (cb.first == 0)
                continue;
            for (int c : s.vertPageBreaks())
                if (c >= cb.first && c <= cb.last) {
                    const qreal x = cb.origin + s.colLeft(c);
                    p.drawLine(QPointF(x, labelHeight()), QPointF(x, area.height() / z));
                }
        }
    }
    // Selection and labels come after the cells so they are drawn on top, and the frozen
    // separators come last.
    paintSelection(p, rows, cols);
    paintLabels(p, rows, cols);
    // Frozen separators.
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5));
    if (frozenHeight() > 0) {
        const qreal y = labelHeight() + frozenHeight();
        p.drawLine(QPointF(0, y), QPointF(area.width() / z, y));
    }
    if (frozenWidth() > 0) {
        const qreal x = labelWidth() + frozenWidth();
        p.drawLine(QPointF(x, 0), QPointF(x, area.height() / z));
    }
    p.restore();
    // The resize guide is in viewport pixels, so it is drawn after the zoom scaling is undone.
    if (m_resizeGuide >= 0) {
        p.setPen(QPen(SelectionLine, 1, Qt::DashLine));
        if (m_drag == Drag::ColResize)
            p.drawLine(m_resizeGuide, 0, m_resizeGuide, area.height());
        else if (m_drag == Drag::RowResize)
            p.drawLine(0, m_resizeGuide, area.width(), m_resizeGuide);
    }
}

// The selection is drawn once per pane and clipped to it, so its outline is cut at frozen edges.
void GridView::paintSelection(QPainter &p, const QList<Band> &rows, const QList<Band> &cols)
{
    const Sheet &s = m_workbook->sheet(currentSheet());
    const QRect sel = s.selection();
    const QPoint cur = s.currentCell();
    for (const Band &rb : rows) {
        if (rb.first == 0)
            continue;
        for (const Band &cb : cols) {
            if (cb.first == 0)
                continue;
            // Panes that hold none of the selection are skipped.
            const QRect visible = cellRect(cb.first, rb.first, cb.last, rb.last);
            const QRect part = sel.intersected(visible);
            if (part.isEmpty())
                continue;
            const QRect pane(cb.start, rb.start, cb.end - cb.start, rb.end - rb.start);
            p.save();
            p.setClipRect(pane);
            // The rectangle spans the whole selection through this pane's origins, and the clip
            // keeps the visible part.
            const QRect r(int(cb.origin + s.colLeft(sel.left())), int(rb.origin + s.rowTop(sel.top())),
                          int(s.colLeft(sel.right()) + s.colWidth(sel.right()) - s.colLeft(sel.left())),
                          int(s.rowTop(sel.bottom()) + s.rowHeight(sel.bottom()) - s.rowTop(sel.top())));
            // Only selections of more than one cell get the translucent fill.
            if (sel.width() > 1 || sel.height() > 1) {
                p.fillRect(r, SelectionFill);
                const QRect current = logicalCellRect(cur.x(), cur.y());
                if (!current.isNull())
                    p.fillRect(current.adjusted(1, 1, -1, -1), Qt::transparent);
            }
            p.setPen(QPen(SelectionLine, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
            // A 5 by 5 handle is centred on the selection's bottom-right corner.
            p.fillRect(QRect(r.right() - 2, r.bottom() - 2, 5, 5), SelectionLine);
            p.restore();
        }
    }
}

void GridView::paintLabels(QPainter &p, const QList<Band> &rows, const QList<Band> &cols)
{
    const int sheet = currentSheet();
    const Sheet &s = m_workbook->sheet(sheet);
    const QRect sel = s.selection();
    const int lw = labelWidth(), lh = labelHeight();
    CellFormat labelFormat;
    labelFormat.align = AlignHCenter | AlignVCenter;
    p.setFont(m_painter.font(labelFormat));
    // Fills the label, draws its right and bottom lines, and centres the text with 2 pixels of
    // padding. Selected labels get a bluer fill and a darker blue text.
    auto drawLabel = [&](const QRect &r, const QString &text, bool selected) {
        p.fillRect(r, selected ? LabelSelectedFill : LabelFill);
        p.setPen(LabelLine);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.setPen(selected ? QColor(0x1a, 0x4f, 0xa0) : QColor(0x40, 0x40, 0x40));
        p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextSingleLine, text);
    };
    // Column labels (row 0).
    if (lh > 0) {
        for (const Band &cb : cols) {
            if (cb.first == 0)
                continue;
            p.save();
            p.setClipRect(QRect(cb.start, 0, cb.end - cb.start, lh));
            // Hidden columns, with a width of zero or less, get no label.
            for (int c = cb.first; c <= cb.last; ++c) {
                if (s.colWidth(c) <= 0)
                    continue;
                const QRect r(int(cb.origin + s.colLeft(c)), 0, s.colWidth(c), lh);
                // A cell in row 0 with displayable text replaces the column name. Empty text falls
                // back to the name.
                const Cell *cell = s.cellAt(c, 0);
                QString text = cell ? m_painter.displayText(*cell, m_workbook->formats().at(cell->format))
                                    : QString();
                if (text.isEmpty())
                    text = Workbook::columnName(c);
                drawLabel(r, text, c >= sel.left() && c <= sel.right());
            }
            p.restore();
        }
    }
    // Row labels (column 0).
    if (lw > 0) {
        for (const Band &rb : rows) {
            if (rb.first == 0)
                continue;
            p.save();
            p.setClipRect(QRect(0, rb.start, lw, rb.end - rb.start));
            for (int r = rb.first; r <= rb.last; ++r) {
                if (s.rowHeight(r) <= 0)
                    continue;
                const QRect rect(0, int(rb.origin + s.rowTop(r)), lw, s.rowHeight(r));
                const Cell *cell = s.cellAt(0, r);
                QString text = cell ? m_painter.displayText(*cell, m_workbook->formats().at(cell->format))
                                    : QString();
                // Without text from column 0, the label is the row number.
                if (text.isEmpty())
                    text = QString::number(r);
                drawLabel(rect, text, r >= sel.top() && r <= sel.bottom());
            }
            p.restore();
        }
    }
    // The corner shows the text of cell 0,0 and is never marked selected.
    if (lw > 0 && lh > 0) {
        const Cell *corner = s.cellAt(0, 0);
        drawLabel(QRect(0, 0, lw, lh),
                  corner ? m_painter.displayText(*corner, m_workbook->formats().at(corner->format)) : QString(),
                  false);
    }
}

// ---------------------------------------------------------------- editing

bool GridView::isEditing() const
{
    // Editing means the editor is shown.
    return m_editor->isVisible();
}

// Returns false, opening nothing, when the cursor is on a label, the cell is read-only, or it
// holds a control of kind 2 (toggled, not typed into).
bool GridView::beginEdit(const QString &initialText, bool replace)
{
    const int sheet = currentSheet();
    const Sheet &s = m_workbook->sheet(sheet);
    QPoint cur = s.currentCell();
    if (cur.x() <= 0 || cur.y() <= 0)
        return false;
    const QRect m = s.mergeAt(cur.x(), cur.y());
    // Editing a merged block edits its top-left cell.
    cur = m.topLeft();
    if (m_workbook->format(cur.x(), cur.y(), sheet).protection == ProtectionReadOnly)
        return false;
    if (s.control(cur.x(), cur.y()).kind == 2)
        return false;
    scrollToCell(cur.x(), cur.y());
    m_editCell = cur;
    m_editSheet = sheet;
    QString text;
    // With replace the typed text starts the entry. Otherwise the entry is the formula with a
    // leading '=', or the number or the text.
    if (replace) {
        text = initialText;
    } else if (m_workbook->hasFormula(cur.x(), cur.y(), sheet)) {
        text = QLatin1Char('=') + m_workbook->formula(cur.x(), cur.y(), sheet);
    } else {
        const Cell c = m_workbook->cell(cur.x(), cur.y(), sheet);
        text = c.type == CellType::Number ? numberText(c.number) : c.text;
    }
    const CellFormat &f = m_workbook->format(cur.x(), cur.y(), sheet);
    QFont font = m_painter.font(f);
    // The font's pixel size is scaled by the zoom, to at least 1, so the editor matches the
    // painted cell.
    font.setPixelSize(std::max(1, int(font.pixelSize() * zoom())));
    m_editor->setFont(font);
    m_editor->setText(text);
    positionEditor();
    m_editor->show();
    m_editor->setFocus();
    // Editing an existing value selects it all; a typed start leaves the cursor after it.
    if (!replace)
        m_editor->selectAll();
    else
        m_editor->end(false);
    return true;
}

void GridView::positionEditor()
{
    // Nothing to place when the editor is hidden and no edit is open.
    if (!m_editor->isVisible() && m_editCell.x() < 0)
        return;
    // An edit opened on another sheet is hidden while that sheet is not shown.
    if (m_editSheet != currentSheet()) {
        m_editor->hide();
        return;
    }
    const QRect r = cellViewportRect(m_editCell.x(), m_editCell.y());
    if (r.isNull()) {
        // A cell scrolled out of view moves the editor off screen rather than hiding it, so the
        // edit stays open.
        m_editor->move(-10000, -10000);
        return;
    }
    // The 1-pixel inset leaves the cell's grid lines visible.
    m_editor->setGeometry(r.adjusted(1, 1, -1, -1));
}

// Returns true when nothing is being edited or the entry was accepted. On false the editor stays
// open with its text.
bool GridView::commitEdit()
{
    if (!isEditing())
        return true;
    // Each attempt is counted, so the queued focus-out commit in eventFilter can tell that a
    // commit already ran.
    ++m_commitAttempts;
    const QPoint cell = m_editCell;
    const int sheet = m_editSheet;
    const QString text = m_editor->text();
    // before is built the same way as the editor's starting text, so leaving the text unchanged
    // writes nothing and emits no signal.
    QString before;
    if (m_workbook->hasFormula(cell.x(), cell.y(), sheet)) {
        before = QLatin1Char('=') + m_workbook->formula(cell.x(), cell.y(), sheet);
    } else {
        const Cell c = m_workbook->cell(cell.x(), cell.y(), sheet);
        before = c.type == CellType::Number ? numberText(c.number) : c.text;
    }
    if (text != before) {
        // A refused text stays in the editor to be corrected; the cell
        // keeps what it held.
        const QString refusal = m_workbook->refusedInput(cell.x(), cell.y(), sheet, text);
        if (!refusal.isEmpty()) {
            ui::prompter().warning(refusal, QStringLiteral("信息"));
            m_editor->setFocus();
            return false;
        }
        // A false return is reported as a formula error, and the editor keeps the text.
        if (!m_workbook->inputCell(cell.x(), cell.y(), sheet, text)) {
            ui::prompter().warning(tr("公式有误，请检查公式：%1").arg(text), QStringLiteral("信息"));
            m_editor->setFocus();
            return false;
        }
    }
    m_editor->hide();
    m_editCell = QPoint(-1, -1);
    m_editSheet = -1;
    setFocus();
    // The signal comes after the editor closes and carries the cell's resulting text.
    if (text != before)
        emit cellChanged(cell.x(), cell.y(), m_workbook->cellText(cell.x(), cell.y(), sheet));
    return true;
}

void GridView::cancelEdit()
{
    // Does nothing before the editor exists.
    if (!m_editor)
        return;
    const bool had = m_editor->isVisible();
    m_editor->hide();
    m_editCell = QPoint(-1, -1);
    m_editSheet = -1;
    // Focus returns to the grid only if the editor was showing.
    if (had)
        setFocus();
}

// The brush remembers the source selection and its sheet. It is applied when the next selection
// drag ends.
void GridView::startFormatBrush()
{
    m_brushActive = true;
    m_brushSheet = currentSheet();
    m_brushSource = m_workbook->selection(m_brushSheet);
    viewport()->setCursor(Qt::PointingHandCursor);
}

// Drops any edit, the brush, a drag in progress and the resize guide.
void GridView::clearTransientState()
{
    cancelEdit();
    m_brushActive = false;
    m_drag = Drag::None;
    m_resizeGuide = -1;
    viewport()->unsetCursor();
}

void GridView::applyFormatBrush()
{
    if (!m_brushActive)
        return;
    m_brushActive = false;
    viewport()->unsetCursor();
    const int sheet = currentSheet();
    const QRect target = m_workbook->selection(sheet);
    const QRect source = m_brushSource;
    if (source.isEmpty() || target.isEmpty())
        return;
    // The source's formats repeat over the target.
    QVector<CellFormat> formats;
    for (int r = source.top(); r <= source.bottom(); ++r)
        for (int c = source.left(); c <= source.right(); ++c)
            formats.append(m_workbook->format(c, r, m_brushSheet));
    // All formats are set between beginMacro and endMacro.
    m_workbook->beginMacro(tr("Format painter"));
    for (int r = target.top(); r <= target.bottom(); ++r)
        for (int c = target.left(); c <= target.right(); ++c) {
            // The source pattern repeats over the target. With a 2 by 2 source, the target cell 3
            // columns right and 1 row down uses index (1 % 2) * 2 + 3 % 2 = 3. The source may be
            // on another sheet than the target.
            const int i = ((r - target.top()) % source.height()) * source.width()
                          + (c - target.left()) % source.width();
            m_workbook->setFormat(c, r, sheet, formats.at(i));
        }
    m_workbook->endMacro();
}

// ---------------------------------------------------------------- selection

void GridView::moveTo(int col, int row, bool extend)
{
    const int sheet = currentSheet();
    const Sheet &s = m_workbook->sheet(sheet);
    // Clamped to 1 through count - 1, so a label line never becomes current.
    col = std::clamp(col, 1, std::max(1, s.colCount() - 1));
    row = std::clamp(row, 1, std::max(1, s.rowCount() - 1));
    // The allowMove hook can refuse the move by setting approve to 0.
    if (allowMove) {
        int approve = 1;
        allowMove(col, row, approve);
        if (!approve)
            return;
    }
    QRect range;
    if (extend) {
        // Extending spans the rectangle from the anchor to the target, and the current cell stays
        // at the anchor.
        range = cellRect(std::min(m_anchor.x(), col), std::min(m_anchor.y(), row),
                         std::max(m_anchor.x(), col), std::max(m_anchor.y(), row));
        // A selection holds merged blocks whole.
        bool grown = true;
        // Repeated until no merged block sticks out, since one union can reach a further block.
        while (grown) {
            grown = false;
            for (const QRect &m : s.merges())
                if (m.intersects(range) && !range.contains(m)) {
                    range = range.united(m);
                    grown = true;
                }
        }
        m_workbook->setCurrentCell(sheet, m_anchor.x(), m_anchor.y());
    } else {
        // Without extending, the merged block holding the cell is selected and becomes the new
        // anchor.
        range = s.mergeAt(col, row);
        // The cursor of a merged block is its first cell.
        col = range.left();
        row = range.top();
        m_anchor = QPoint(col, row);
        m_workbook->setCurrentCell(sheet, col, row);
    }
    m_workbook->setSelection(sheet, range);
    // Scrolls to the moved end, which is the far corner when extending.
    scrollToCell(col, row);
    viewport()->update();
}

// ---------------------------------------------------------------- mouse

int GridView::resizeHit(const QPoint &pos, bool *isColumn) const
{
    const double z = zoom();
    const Sheet &s = m_workbook->sheet(currentSheet());
    // Column edges are hit only in the label row, to the right of the row labels.
    if (pos.y() < labelHeight() * z && pos.x() > labelWidth() * z) {
        // Right edge of a column in the label row.
        const int col = colAtLogical(int((pos.x() - ResizeMargin) / z));
        for (int c : {col, col + 1}) {
            if (c < 1 || c >= s.colCount())
                continue;
            const int edge = columnRightEdge(c);
            if (std::abs(pos.x() - edge) <= ResizeMargin) {
                *isColumn = true;
                // Returns the column whose right edge was hit; the row case below does the same
                // with bottom edges.
                return c;
            }
        }
    }
    if (pos.x() < labelWidth() * z && pos.y() > labelHeight() * z) {
        const int row = rowAtLogical(int((pos.y() - ResizeMargin) / z));
        for (int r : {row, row + 1}) {
            if (r < 1 || r >= s.rowCount())
                continue;
            const int edge = rowBottomEdge(r);
            if (std::abs(pos.y() - edge) <= ResizeMargin) {
                *isColumn = false;
                return r;
            }
        }
    }
    return -1;
}

bool GridView::viewportEvent(QEvent *event)
{
    return QAbstractScrollArea::viewportEvent(event);
}

void GridView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint cell = cellAt(pos);
    // A right press reports its cell with 1, and mouseReleaseEvent reports the release with 0; the
    // menu comes from contextMenuEvent.
    if (event->button() == Qt::RightButton) {
        if (cell.x() >= 0)
            emit mouseRClick(cell.x(), cell.y(), 1);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // An entry that is refused blocks the click, and the editor keeps its text.
    if (!commitEdit())
        return;
    setFocus();
    const int sheet = currentSheet();
    const Sheet &s = m_workbook->sheet(sheet);

    bool isColumn = false;
    const int edge = resizeHit(pos, &isColumn);
    if (edge > 0) {
        int approve = 1;
        if (isColumn) {
            // allowSizeColInGrid turns resizing on at all, and the allowSizeCol callback can still
            // refuse it.
            if (allowSizeColInGrid && allowSizeCol)
                allowSizeCol(edge, 0, approve);
            if (approve && allowSizeColInGrid) {
                m_drag = Drag::ColResize;
                m_resizeIndex = edge;
                m_resizeOriginal = s.colWidth(edge);
                m_resizeStart = pos.x();
                m_resizeGuide = pos.x();
            }
        } else {
            if (allowSizeRowInGrid && allowSizeRow)
                allowSizeRow(0, edge, approve);
            if (approve && allowSizeRowInGrid) {
                m_drag = Drag::RowResize;
                m_resizeIndex = edge;
                m_resizeOriginal = s.rowHeight(edge);
                m_resizeStart = pos.y();
                m_resizeGuide = pos.y();
            }
        }
        // Only an approved resize takes the press. Otherwise the press falls through as a cell
        // click.
        if (m_drag != Drag::None)
            return;
    }
    if (cell.x() < 0)
        return;
    emit mouseLClick(cell.x(), cell.y(), 1);
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // The corner selects every cell and puts the anchor and cursor at 1,1.
    if (cell.x() == 0 && cell.y() == 0) {
        m_anchor = QPoint(1, 1);
        m_workbook->setCurrentCell(sheet, 1, 1);
        m_workbook->setSelection(sheet, cellRect(1, 1, s.colCount() - 1, s.rowCount() - 1));
        return;
    }
    if (cell.y() == 0) {
        // A whole column.
        const int from = extend ? m_anchor.x() : cell.x();
        if (!extend)
            m_anchor = QPoint(cell.x(), 1);
        // The current cell goes to the view's top row in the starting column.
        m_workbook->setCurrentCell(sheet, from, topRow());
        m_workbook->setSelection(sheet, cellRect(std::min(from, cell.x()), 1, std::max(from, cell.x()),
                                                 s.rowCount() - 1));
        m_drag = Drag::ColSelect;
        return;
    }
    if (cell.x() == 0) {
        const int from = extend ? m_anchor.y() : cell.y();
        if (!extend)
            m_anchor = QPoint(1, cell.y());
        m_workbook->setCurrentCell(sheet, leftCol(), from);
        m_workbook->setSelection(sheet, cellRect(1, std::min(from, cell.y()), s.colCount() - 1,
                                                 std::max(from, cell.y())));
        m_drag = Drag::RowSelect;
        return;
    }
    // A click on a check box toggles it (unless the cell is read-only).
    if (!extend && s.control(cell.x(), cell.y()).kind == 2
        && m_workbook->format(cell.x(), cell.y(), sheet).protection != ProtectionReadOnly) {
        // The hit area is the check box rectangle grown by 3 on each side, compared in logical
        // coordinates.
        const QRect box = SheetPainter::checkBoxRect(logicalCellRect(cell.x(), cell.y()));
        const QPointF logical = QPointF(pos) / zoom();
        if (box.adjusted(-3, -3, 3, 3).contains(logical.toPoint())) {
            moveTo(cell.x(), cell.y());
            // Ticked means exactly 1. The click stores 0 or 1 and reports it as "0" or "1".
            const bool ticked = m_workbook->cellDouble(cell.x(), cell.y(), sheet) == 1;
            m_workbook->setCellDouble(cell.x(), cell.y(), sheet, ticked ? 0 : 1);
            emit cellChanged(cell.x(), cell.y(), ticked ? QStringLiteral("0") : QStringLiteral("1"));
            return;
        }
    }
    moveTo(cell.x(), cell.y(), extend);
    m_drag = Drag::Select;
}

void GridView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Sheet &s = m_workbook->sheet(currentSheet());
    switch (m_drag) {
    // Without a drag, the pointer only changes cursor: the brush, a resize arrow where allowed, or
    // the default.
    case Drag::None: {
        bool isColumn = false;
        const int edge = resizeHit(pos, &isColumn);
        if (m_brushActive)
            viewport()->setCursor(Qt::PointingHandCursor);
        else if (edge > 0 && (isColumn ? allowSizeColInGrid : allowSizeRowInGrid))
            viewport()->setCursor(isColumn ? Qt::SplitHCursor : Qt::SplitVCursor);
        else
            viewport()->unsetCursor();
        return;
    }
    case Drag::ColResize:
    case Drag::RowResize:
        // The guide follows the pointer, and the size is applied only on release.
        m_resizeGuide = m_drag == Drag::ColResize ? pos.x() : pos.y();
        viewport()->update();
        return;
    case Drag::Select: {
        // Dragging past an edge scrolls that way.
        const QRect vp = viewport()->rect();
        // Each move event beyond an edge scrolls one line that way.
        if (pos.y() >= vp.height())
            verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
        else if (pos.y() < 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
        if (pos.x() >= vp.width())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 1);
        else if (pos.x() < 0)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 1);
        // The pointer is clamped into the viewport before the cell lookup, so a drag outside it
        // still selects.
        const QPoint clamped(std::clamp(pos.x(), 0, vp.width() - 1), std::clamp(pos.y(), 0, vp.height() - 1));
        QPoint cell = cellAt(clamped);
        if (cell.x() < 0 || cell.y() < 0) {
            // Beyond the last row or column: the last one.
            const Sheet &sh = m_workbook->sheet(currentSheet());
            if (cell.x() < 0)
                cell.setX(sh.colCount() - 1);
            if (cell.y() < 0)
                cell.setY(sh.rowCount() - 1);
        }
        // A drag onto a label line selects nothing.
        if (cell.x() > 0 && cell.y() > 0)
            moveTo(cell.x(), cell.y(), true);
        return;
    }
    case Drag::ColSelect: {
        const QPoint cell = cellAt(pos);
        // A column drag always spans rows 1 through the last.
        if (cell.x() > 0)
            m_workbook->setSelection(currentSheet(),
                                     cellRect(std::min(m_anchor.x(), cell.x()), 1,
                                              std::max(m_anchor.x(), cell.x()), s.rowCount() - 1));
        return;
    }
    case Drag::RowSelect: {
        const QPoint cell = cellAt(pos);
        if (cell.y() > 0)
            m_workbook->setSelection(currentSheet(),
                                     cellRect(1, std::min(m_anchor.y(), cell.y()), s.colCount() - 1,
                                              std::max(m_anchor.y(), cell.y())));
        return;
    }
    }
}

void GridView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The drag is cleared first, so handlers of the signals below see no drag.
    const Drag drag = m_drag;
    m_drag = Drag::None;
    m_resizeGuide = -1;
    const int sheet = currentSheet();
    if (drag == Drag::ColResize || drag == Drag::RowResize) {
        const double z = zoom();
        // The change is in logical units: 30 pixels at zoom 1.5 give 20.
        const int delta = int(std::lround(((drag == Drag::ColResize ? pos.x() : pos.y()) - m_resizeStart) / z));
        // Sizes never go below 0, so dragging past the start hides the line.
        const int size = std::max(0, m_resizeOriginal + delta);
        // A press and release without movement changes nothing.
        if (delta != 0) {
            if (drag == Drag::ColResize)
                m_workbook->setColWidth(m_resizeIndex, sheet, size);
            else
                m_workbook->setRowHeight(m_resizeIndex, sheet, size);
        }
        viewport()->update();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const QPoint cell = cellAt(pos);
        if (cell.x() >= 0)
            emit mouseLClick(cell.x(), cell.y(), 0);
        // A pending format brush applies when any selection drag ends.
        if (drag == Drag::Select || drag == Drag::ColSelect || drag == Drag::RowSelect)
            applyFormatBrush();
    } else if (event->button() == Qt::RightButton) {
        const QPoint cell = cellAt(pos);
        if (cell.x() >= 0)
            emit mouseRClick(cell.x(), cell.y(), 0);
    }
}

void GridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    bool isColumn = false;
    const int edge = resizeHit(pos, &isColumn);
    // A double click on an edge sets the best-fitting size, subject to the same permissions as
    // dragging.
    if (edge > 0) {
        // Double click on an edge: best fit.
        int approve = 1;
        if (isColumn && allowSizeColInGrid) {
            if (allowSizeCol)
                allowSizeCol(edge, 0, approve);
            if (approve)
                m_workbook->setColWidth(edge, currentSheet(), m_workbook->bestColWidth(edge, currentSheet()));
        } else if (!isColumn && allowSizeRowInGrid) {
            if (allowSizeRow)
                allowSizeRow(0, edge, approve);
            if (approve)
                m_workbook->setRowHeight(edge, currentSheet(), m_workbook->bestRowHeight(edge, currentSheet()));
        }
        return;
    }
    const QPoint cell = cellAt(pos);
    if (cell.x() < 0)
        return;
    // Label double clicks are reported only when allowed, and never start an edit.
    if (cell.y() == 0 && cell.x() > 0) {
        if (allowDblClickTopLabel)
            emit mouseDClick(cell.x(), cell.y());
        return;
    }
    if (cell.x() == 0 && cell.y() > 0) {
        if (allowDblClickSideLabel)
            emit mouseDClick(cell.x(), cell.y());
        return;
    }
    if (cell.x() == 0 || cell.y() == 0)
        return;
    // The chart last in the list that contains the cell is checked first and takes the double
    // click.
    const QVector<ChartObject> &charts = m_workbook->sheet(currentSheet()).charts();
    for (qsizetype i = charts.size() - 1; i >= 0; --i)
        if (charts.at(i).range.contains(cell) && chartDoubleClicked) {
            chartDoubleClicked(currentSheet(), int(i));
            return;
        }
    emit mouseDClick(cell.x(), cell.y());
    // Check boxes are toggled by a click, not edited.
    if (m_workbook->sheet(currentSheet()).control(cell.x(), cell.y()).kind == 2)
        return;
    beginEdit();
}

void GridView::wheelEvent(QWheelEvent *event)
{
    // A standard notch of 120 units gives 3 lines; smaller deltas that round to 0 are ignored.
    const int steps = event->angleDelta().y() / 40;
    if (steps == 0)
        return;
    // Turning the wheel away from the user (a positive delta) scrolls up.
    verticalScrollBar()->setValue(verticalScrollBar()->value() - steps);
    event->accept();
}

// Scroll values are line indices, so nothing is scrolled by pixels; the editor is moved and the
// viewport repainted.
void GridView::scrollContentsBy(int, int)
{
    positionEditor();
    viewport()->update();
}

void GridView::resizeEvent(QResizeEvent *event)
{
    // The sheet tabs sit in a strip between the cells and the horizontal scroll bar.
    const int tabHeight = std::max(22, m_tabs->sizeHint().height());
    // The bottom margin leaves a strip for the tabs above the horizontal scroll bar.
    setViewportMargins(0, 0, 0, tabHeight);
    QAbstractScrollArea::resizeEvent(event);
    const QRect vp = viewport()->geometry();
    const int button = tabHeight;
    // A square sheet list button sits at the left, and the tabs fill the rest of the strip.
    m_sheetList->setGeometry(vp.left(), vp.bottom() + 1, button, tabHeight);
    m_tabs->setGeometry(vp.left() + button, vp.bottom() + 1, std::max(0, vp.width() - button), tabHeight);
    updateScrollBars();
    positionEditor();
}

// ---------------------------------------------------------------- keyboard

void GridView::keyPressEvent(QKeyEvent *event)
{
    const int sheet = currentSheet();
    const Sheet &s = m_workbook->sheet(sheet);
    const QPoint cur = s.currentCell();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // With shift the far corner of the selection moves.
    QPoint from = cur;
    // With Shift, the moving end is the selection corner opposite the anchor.
    if (shift) {
        const QRect sel = s.selection();
        from = QPoint(sel.left() == m_anchor.x() ? sel.right() : sel.left(),
                      sel.top() == m_anchor.y() ? sel.bottom() : sel.top());
    } else {
        // Without Shift, Right, Tab, Down, Return and Enter step from the merged block's far edge,
        // so the move leaves the block.
        const QRect m = s.mergeAt(cur.x(), cur.y());
        from = cur;
        if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Tab)
            from.setX(m.right());
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            from.setY(m.bottom());
    }
    // Page keys move by the vertical scroll bar's page step.
    const int pageRows = std::max(1, verticalScrollBar()->pageStep());
    // Arrow moves pass over hidden rows and columns.
    auto visibleCol = [&s](int c, int dir) {
        // Hidden lines are passed over in the direction of travel, stopping at 1 or count - 1.
        while (c > 1 && c < s.colCount() - 1 && s.colWidth(c) <= 0)
            c += dir;
        return c;
    };
    auto visibleRow = [&s](int r, int dir) {
        while (r > 1 && r < s.rowCount() - 1 && s.rowHeight(r) <= 0)
            r += dir;
        return r;
    };
    switch (event->key()) {
    case Qt::Key_Left:
        moveTo(visibleCol(from.x() - 1, -1), from.y(), shift);
        return;
    case Qt::Key_Right:
    case Qt::Key_Tab:
        // Tab never extends; Right extends with Shift.
        moveTo(visibleCol(from.x() + 1, 1), from.y(), shift && event->key() == Qt::Key_Right);
        return;
    case Qt::Key_Backtab:
        moveTo(visibleCol(from.x() - 1, -1), from.y());
        return;
    case Qt::Key_Up:
        moveTo(from.x(), visibleRow(from.y() - 1, -1), shift);
        return;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        moveTo(from.x(), visibleRow(from.y() + 1, 1), shift && event->key() == Qt::Key_Down);
        return;
    case Qt::Key_PageDown:
        moveTo(from.x(), from.y() + pageRows, shift);
        return;
    case Qt::Key_PageUp:
        moveTo(from.x(), from.y() - pageRows, shift);
        return;
    case Qt::Key_Home:
        // Home goes to column 1, and with Ctrl also to row 1.
        moveTo(1, ctrl ? 1 : from.y(), shift);
        return;
    case Qt::Key_End:
        if (ctrl)
            moveTo(std::max(1, s.usedColCount()), std::max(1, s.usedRowCount()), shift);
        else
            moveTo(std::max(1, s.usedColCount()), from.y(), shift);
        return;
    case Qt::Key_A:
        if (ctrl) {
            // Ctrl+A selects every cell and moves the anchor to 1,1, but leaves the current cell
            // where it was.
            m_anchor = QPoint(1, 1);
            m_workbook->setSelection(sheet, cellRect(1, 1, s.colCount() - 1, s.rowCount() - 1));
            return;
        }
        break;
    case Qt::Key_F2:
        beginEdit();
        return;
    case Qt::Key_Delete: {
        // Clears the unprotected cells of the selection.
        const QRect sel = s.selection();
        // The cells are cleared one at a time, all between beginMacro and endMacro, so read-only
        // cells keep their contents.
        m_workbook->beginMacro(tr("Clear"));
        for (int r = sel.top(); r <= sel.bottom(); ++r)
            s.forEachInRow(r, sel.left(), sel.right(), [&](int c, const Cell &) {
                if (m_workbook->format(c, r, sheet).protection != ProtectionReadOnly)
                    m_workbook->clearRange(sheet, QRect(c, r, 1, 1), ClearContents);
            });
        m_workbook->endMacro();
        return;
    }
    case Qt::Key_Space:
        // Space toggles a check box in the current cell unless it is read-only.
        if (s.control(cur.x(), cur.y()).kind == 2
            && m_workbook->format(cur.x(), cur.y(), sheet).protection != ProtectionReadOnly) {
            const bool ticked = m_workbook->cellDouble(cur.x(), cur.y(), sheet) == 1;
            m_workbook->setCellDouble(cur.x(), cur.y(), sheet, ticked ? 0 : 1);
            emit cellChanged(cur.x(), cur.y(), ticked ? QStringLiteral("0") : QStringLiteral("1"));
            return;
        }
        break;
    case Qt::Key_Escape:
        // Escape cancels a pending format brush and is taken even without one.
        if (m_brushActive) {
            m_brushActive = false;
            viewport()->unsetCursor();
        }
        return;
    default:
        break;
    }
    const QString text = event->text();
    // A printable key without Ctrl starts an edit that replaces the cell, with the typed text as
    // its start.
    if (!ctrl && !text.isEmpty() && text.at(0).isPrint()) {
        if (beginEdit(text, true))
            return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool GridView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            cancelEdit();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // The cell is copied first, because commitEdit resets m_editCell.
            const QPoint cell = m_editCell;
            if (!commitEdit())
                return true;
            const QRect m = m_workbook->sheet(currentSheet()).mergeAt(cell.x(), cell.y());
            // Tab moves right past the merged block, Up moves one row up from the cell, and
            // Return, Enter and Down move below the block.
            if (key->key() == Qt::Key_Tab)
                moveTo(m.right() + 1, cell.y());
            else if (key->key() == Qt::Key_Up)
                moveTo(cell.x(), cell.y() - 1);
            else
                moveTo(cell.x(), m.bottom() + 1);
            return true;
        }
        default:
            break;
        }
    }
    if (watched == m_editor && event->type() == QEvent::FocusOut) {
        // Leaving the editor for another window keeps the edit open; for
        // another widget of ours it commits.
        auto *focus = static_cast<QFocusEvent *>(event);
        // The commit waits for the focus to settle; when whatever took the
        // focus commits first (a unit change, a save), the entry has been
        // judged and any refusal shown, and it is not judged again.
        if (focus->reason() == Qt::MouseFocusReason || focus->reason() == Qt::TabFocusReason) {
            // The commit is queued until the focus settles. It runs only if no commit happened
            // meanwhile, the editor is still open and it has not taken the focus back.
            const quint64 attempts = m_commitAttempts;
            QMetaObject::invokeMethod(
                this,
                [this, attempts] {
                    if (attempts == m_commitAttempts && isEditing() && !m_editor->hasFocus())
                        commitEdit();
                },
                Qt::QueuedConnection);
        }
    }
    if (watched == m_tabs) {
        if (event->type() == QEvent::ContextMenu) {
            auto *menu = static_cast<QContextMenuEvent *>(event);
            if (!commitEdit())
                return true;
            const int index = m_tabs->tabAt(menu->pos());
            // Right-clicking another tab switches to it before its menu opens.
            if (index >= 0 && index != m_workbook->currentSheet())
                m_workbook->setCurrentSheet(index);
            showMenu(TabSection, -1, -1, menu->globalPos());
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const int index = m_tabs->tabAt(mouse->position().toPoint());
            if (index >= 0) {
                int approve = 1;
                if (allowEditSheetLabel)
                    allowEditSheetLabel(index, approve);
                if (approve) {
                    // A cancelled or empty label leaves the sheet's label unchanged.
                    const auto label = ui::prompter().input(QStringLiteral("设置页签"), QStringLiteral("设置当前页签"),
                                                            m_workbook->sheetLabel(index));
                    if (label && !label->isEmpty())
                        m_workbook->setSheetLabel(index, *label);
                }
            }
            return true;
        }
    }
    if (watched == m_sheetList && event->type() == QEvent::ContextMenu) {
        if (commitEdit())
            showMenu(SheetListSection, -1, -1, static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    // Other events go to the base class.
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ---------------------------------------------------------------- context menu

void GridView::contextMenuEvent(QContextMenuEvent *event)
{
    // The event position is in widget coordinates and is mapped into the viewport for the cell
    // lookup.
    const QPoint pos = viewport()->mapFrom(this, event->pos());
    QPoint cell = cellAt(pos);
    // A menu opened from the keyboard uses the current cell rather than the pointer.
    if (event->reason() == QContextMenuEvent::Keyboard)
        cell = m_workbook->currentCell(currentSheet());
    if (cell.x() < 0)
        return;
    commitEdit();
    int section = CellsSection;
    const int sheet = currentSheet();
    const QRect sel = m_workbook->selection(sheet);
    if (cell.x() == 0 && cell.y() > 0) {
        section = RowLabelSection;
        // A selection is kept only if it covers the clicked row across every column; otherwise
        // that row alone is selected.
        if (cell.y() < sel.top() || cell.y() > sel.bottom() || sel.width() < m_workbook->colCount(sheet) - 1) {
            m_anchor = QPoint(1, cell.y());
            m_workbook->setCurrentCell(sheet, leftCol(), cell.y());
            m_workbook->setSelection(sheet, cellRect(1, cell.y(), m_workbook->colCount(sheet) - 1, cell.y()));
        }
    } else if (cell.y() == 0 && cell.x() > 0) {
        section = ColLabelSection;
        if (cell.x() < sel.left() || cell.x() > sel.right() || sel.height() < m_workbook->rowCount(sheet) - 1) {
            m_anchor = QPoint(cell.x(), 1);
            m_workbook->setCurrentCell(sheet, cell.x(), topRow());
            m_workbook->setSelection(sheet, cellRect(cell.x(), 1, cell.x(), m_workbook->rowCount(sheet) - 1));
        }
    } else if (cell.x() > 0 && cell.y() > 0) {
        // A click inside the selection keeps it; outside, the cursor moves to the clicked cell.
        if (!sel.contains(cell))
            moveTo(cell.x(), cell.y());
    } else {
        return;
    }
    showMenu(section, cell.x(), cell.y(), event->globalPos());
}

void GridView::addMenuItem(int id, const QString &caption, int flags)
{
    // Items are taken only while collectMenu runs.
    if (m_collectingMenu)
        m_menuItems.append({id, caption, flags});
}

// Handlers of menuStart add their items through addMenuItem while the signal is emitted. exchange
// returns the list and leaves it empty.
QList<GridMenuItem> GridView::collectMenu(int section, int col, int row)
{
    m_menuItems.clear();
    m_collectingMenu = true;
    emit menuStart(section, col, row);
    m_collectingMenu = false;
    return std::exchange(m_menuItems, {});
}

void GridView::showMenu(int section, int col, int row, const QPoint &globalPos)
{
    m_menuPos = globalPos;
    const QList<GridMenuItem> items = collectMenu(section, col, row);
    if (items.isEmpty())
        return;
    QMenu menu(this);
    for (const GridMenuItem &item : items) {
        // An empty caption is a separator.
        if (item.caption.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(item.caption);
        action->setData(item.id);
        // Flag bit 8 shows the item checked.
        if (item.flags & 8) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    QAction *chosen = menu.exec(globalPos);
    // The chosen item's id is sent with its section; dismissing the menu sends nothing.
    if (chosen)
        emit menuCommand(chosen->data().toInt(), section);
}

} // namespace cell
