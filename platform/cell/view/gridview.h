#pragma once

// The spreadsheet grid widget over a workbook, with its sheet tabs, editor and
// context menu.

#include "cell/view/sheetpainter.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>

#include <functional>

class QLineEdit;
class QTabBar;
class QToolButton;

namespace cell {

class Workbook;

// One item of the grid's context menu: an empty caption is a separator,
// flag 8 shows the item ticked.
struct GridMenuItem {
    int id = 0;
    QString caption;
    int flags = 0;
};

// The spreadsheet grid over a workbook: the current sheet with its label
// row and column, frozen rows and columns, zoom, in-cell editing, mouse and
// keyboard selection, row and column resizing and sheet tabs.  Only the
// cells in view are painted (row and column offsets come from the sheet's
// prefix sums).  The workbook is not owned.
class GridView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // Context menu sections.
    enum Section { CellsSection = 1, RowLabelSection = 2, ColLabelSection = 3, TabSection = 5,
                   SheetListSection = 6 };

    explicit GridView(Workbook *workbook, QWidget *parent = nullptr);
    ~GridView() override;

    Workbook *workbook() const { return m_workbook; }

    // Fill of read-only cells (invalid: drawn like any other cell).
    void setReadOnlyCellColor(const QColor &color);
    QColor readOnlyCellColor() const { return m_options.readOnlyColor; }
    // Double click on the column (top) or row (side) labels is reported.
    bool allowDblClickTopLabel = true;
    bool allowDblClickSideLabel = true;
    bool allowSizeColInGrid = true;
    bool allowSizeRowInGrid = true;

    // Vetoable events: the handler sets approve to 0 to refuse.
    std::function<void(int col, int row, int &approve)> allowSizeCol;
    std::function<void(int col, int row, int &approve)> allowSizeRow;
    // Before the cell cursor moves to (col, row).
    std::function<void(int col, int row, int &approve)> allowMove;
    // Before a sheet label is edited in place.
    std::function<void(int sheet, int &approve)> allowEditSheetLabel;
    // A double click on a chart (index in the sheet's charts, the one drawn
    // on top); the cell under it is not edited.
    std::function<void(int sheet, int index)> chartDoubleClicked;

    // ---- geometry (viewport coordinates) ----
    // Rectangle of a cell (the whole merged block) on the viewport; empty
    // when the cell is not in view.
    QRect cellViewportRect(int col, int row) const;
    // Cell under a viewport point: (col, row), -1 for none; row 0 / column 0
    // for the labels.
    QPoint cellAt(const QPoint &viewportPos) const;
    // Viewport x of the right edge of column col in the label row (for resizing).
    int columnRightEdge(int col) const;
    int rowBottomEdge(int row) const;
    int topRow() const;   // first scrolled row
    int leftCol() const;  // first scrolled column
    void scrollToCell(int col, int row);
    QTabBar *tabBar() const { return m_tabs; }
    // Hides the tab of the first `count` sheets (a host keeps sheets that
    // hold its own parameters out of sight); 0 shows every tab.
    void setLeadingTabsHidden(int count);
    int leadingTabsHidden() const { return m_hiddenLeadingTabs; }
    QToolButton *sheetListButton() const { return m_sheetList; }

    // ---- editing ----
    bool isEditing() const;
    QLineEdit *editor() const { return m_editor; }
    // Starts editing the current cell; false for protected or label cells.
    bool beginEdit(const QString &initialText = QString(), bool replace = false);
    // Writes the editor's text into the cell; false when the text was refused.
    bool commitEdit();
    void cancelEdit();
    // The next selection takes the format of the current selection.
    void startFormatBrush();
    bool formatBrushActive() const { return m_brushActive; }
    void clearTransientState();

    // ---- context menu protocol ----
    // Runs the menu-start event for a section and answers the items added.
    QList<GridMenuItem> collectMenu(int section, int col, int row);
    // Called by menu-start handlers.
    void addMenuItem(int id, const QString &caption, int flags = 0);
    // Position of the last context menu (global).
    QPoint lastMenuPos() const { return m_menuPos; }

    // Moves the cursor (and a one-cell selection) to (col, row).
    void moveTo(int col, int row, bool extend = false);

    // Paints the visible part into a painter (also used by benchmarks).
    void paintGrid(QPainter &p, const QRect &area);
    void refresh();

signals:
    void cellChanged(int col, int row, const QString &text);
    void mouseLClick(int col, int row, int isDown);
    void mouseRClick(int col, int row, int isDown);
    void mouseDClick(int col, int row);
    // The handler fills the menu with addMenuItem().
    void menuStart(int section, int col, int row);
    void menuCommand(int id, int section);
    // The editor's text changed while a cell is edited.
    void editTextChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Band { int first; int last; qint64 origin; int start; int end; };
    void connectWorkbook();
    void rebuildTabs();
    void updateScrollBars();
    double zoom() const;
    int labelWidth() const;  // logical pixels
    int labelHeight() const;
    int frozenWidth() const;
    int frozenHeight() const;
    QList<Band> rowBands() const;
    QList<Band> colBands() const;
    int rowAtLogical(int y) const;
    int colAtLogical(int x) const;
    // The rows or the columns of the current sheet, whose geometry the
    // functions above share.
    struct Axis;
    Axis axis(bool rows) const;
    QList<Band> bands(const Axis &axis, int label, int viewportExtent) const;
    static int atLogical(const Axis &axis, const QList<Band> &bands, int pos);
    QRect logicalCellRect(int col, int row) const;
    void paintLabels(QPainter &p, const QList<Band> &rows, const QList<Band> &cols);
    void paintSelection(QPainter &p, const QList<Band> &rows, const QList<Band> &cols);
    void showMenu(int section, int col, int row, const QPoint &globalPos);
    int resizeHit(const QPoint &pos, bool *isColumn) const;
    void positionEditor();
    void applyFormatBrush();
    int currentSheet() const;

    Workbook *m_workbook;
    mutable SheetPainter m_painter; // mutable: its font cache fills while measuring
    PaintOptions m_options;
    QTabBar *m_tabs = nullptr;
    int m_hiddenLeadingTabs = 0;
    QToolButton *m_sheetList = nullptr;
    QLineEdit *m_editor = nullptr;
    QPoint m_editCell{-1, -1};
    int m_editSheet = -1;
    quint64 m_commitAttempts = 0;   // commits tried, so a queued one sees an earlier one
    bool m_syncing = false;

    // Mouse state.
    enum class Drag { None, Select, ColResize, RowResize, ColSelect, RowSelect };
    Drag m_drag = Drag::None;
    int m_resizeIndex = -1;
    int m_resizeStart = 0;  // viewport position of the edge when the drag began
    int m_resizeOriginal = 0;
    int m_resizeGuide = -1;
    QPoint m_anchor{1, 1};

    bool m_brushActive = false;
    // Set while a paint brings the workbook's formulas up to date: the
    // recalculation's own repaint request is then left to that paint.
    bool m_calculatingForPaint = false;
    bool m_repaintWhileCalculating = false;
    QRect m_brushSource;
    int m_brushSheet = -1;

    QList<GridMenuItem> m_menuItems;
    bool m_collectingMenu = false;
    QPoint m_menuPos;
    // Width the row numbers need, for a count of digits (labelWidth()).
    mutable int m_labelDigits = 0;
    mutable int m_labelDigitsWidth = 0;
};

} // namespace cell
