#pragma once

// One sheet of a workbook: cells, row and column sizes, merges, pictures,
// charts, controls and print settings.

#include "cell/cellformat.h"
#include "cell/chart.h"

#include <QMarginsF>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace cell {

class Workbook;

// Ranges are QRect in cell coordinates: left() = first column, top() = first
// row, right() = last column, bottom() = last row (inclusive).
inline QRect cellRect(int col1, int row1, int col2, int row2)
{
    return QRect(QPoint(col1, row1), QPoint(col2, row2));
}

enum class CellType : int { Empty = 0, Text = 1, Number = 2 };

// One cell.  Formula texts are kept without a leading "=".  A formula
// cell's value is the result of its last calculation; error is true when
// that calculation failed (the cell then shows "#Error").
struct Cell {
    // What a recalculation reads and writes comes first, in one cache line.
    CellType type = CellType::Empty;
    bool error = false;
    double number = 0.0;
    QString formula;
    QString text;
    FormatId format = 0;
    QString note;

    bool hasContent() const { return type != CellType::Empty || !formula.isEmpty(); }
    // Holds this number already (writing it would change nothing).
    bool holdsNumber(double value) const { return type == CellType::Number && number == value && !error; }
    void setNumber(double value)
    {
        type = CellType::Number;
        number = value;
        text.clear();
        error = false;
    }
    // Nothing but the default: the cell can be dropped from storage.
    bool isBlank() const { return type == CellType::Empty && formula.isEmpty() && note.isEmpty() && format == 0; }
    bool operator==(const Cell &) const = default;
};

// The text a cell shows with its format: numbers formatted (a hidden zero
// blank), "#Error" for a failed formula.
QString shownText(const Cell &cell, const CellFormat &format);

// In-cell control; kind 2 is a check box whose state is the cell's value (1 ticked).
struct CellControl {
    int kind = 0;    // 0 none
    QString text;    // caption
    bool operator==(const CellControl &) const = default;
};

// A picture of the workbook's picture list shown over a cell or range.
struct PicturePlacement {
    int imageIndex = -1;
    QRect range;           // cells covered (a single cell for SetCellImage)
    int p5 = 0, p6 = 0, p7 = 0; // placement options passed through (fit, alignment...)
    bool operator==(const PicturePlacement &) const = default;
};

// One sheet's page and print settings.  Margins are millimetres.  Header and
// footer are "left|centre|right" texts (headerFooterParts).  engineValues
// carry settings that the sheet layer only copies between sheets (see docs/cel-format.md).
struct PrintSettings {
    int orientation = 0;       // 0 portrait, 1 landscape
    int paperSize = 9;         // Windows and Excel paper codes (9 A4, 8 A3)
    QMarginsF margins{20, 25, 20, 25};
    double headerMargin = 13;
    double footerMargin = 13;
    double scale = 1.0;        // 1.0 = 100%
    int fitPagesWide = 0;      // 0 = no fit-to-page
    int fitPagesTall = 0;
    bool centerHorizontally = false;
    bool centerVertically = false;
    bool printGridLines = false;
    bool printRowColLabels = false;
    int pageOrder = 0;         // 0 down then over, 1 over then down
    int firstPageNumber = 1;
    QString header;
    QString footer;
    QString printText;
    int titleRowFirst = -1, titleRowLast = -1;   // -1 none
    int titleColFirst = -1, titleColLast = -1;
    QRect printArea;           // null = the used area
    std::array<int, 32> engineValues{};
    bool operator==(const PrintSettings &) const = default;
};

// The three parts of a header or footer text ("left|centre|right"); a "|"
// or "\" typed inside a part is kept as "\|" or "\\", so every part reads
// back as it was typed.
std::array<QString, 3> headerFooterParts(const QString &text);
QString headerFooterText(const std::array<QString, 3> &parts);

// One outline group over rows or columns first..last.
struct Outline {
    int first = 0;
    int last = 0;
    bool operator==(const Outline &) const = default;
};

// One sheet of a workbook.  Read access is public and cheap (a grid widget
// paints straight from it); every change goes through Workbook so that
// undo, recalculation and change notifications follow.
class Sheet
{
public:
    static constexpr int DefaultRowHeight = 20;
    static constexpr int DefaultColWidth = 72;
    static constexpr int LabelColWidth = 36;
    static constexpr int FlagCount = 5;

    Sheet();
    Sheet(const Sheet &other);
    Sheet &operator=(const Sheet &other);
    ~Sheet();

    const QString &label() const { return m_label; }
    int rowCount() const { return m_rowCount; }
    int colCount() const { return m_colCount; }
    // A range normalised and cut to the sheet's cells (label row and column included).
    QRect clip(const QRect &range) const
    {
        return range.normalized().intersected(QRect(0, 0, m_colCount, m_rowCount));
    }

    // The cell at (col, row), or nullptr when nothing is stored there.
    const Cell *cellAt(int col, int row) const;
    // Visits the stored cells of one row in column order within col1..col2.
    void forEachInRow(int row, int col1, int col2, const std::function<void(int col, const Cell &)> &fn) const;
    // Visits every stored cell (rows outer, columns inner).
    void forEachCell(const std::function<void(int col, int row, const Cell &)> &fn) const;
    // Count of stored cells.
    qsizetype storedCellCount() const;
    // Last row / column holding a stored cell (0 when none).
    int usedRowCount() const;
    int usedColCount() const;

    int rowHeight(int row) const;
    int colWidth(int col) const;
    // Pixel offset of the top of a row / left of a column, from row 0 / column 0.
    qint64 rowTop(int row) const;
    qint64 colLeft(int col) const;
    // Row / column at a pixel offset (clamped to the sheet).
    int rowAtOffset(qint64 y) const;
    int colAtOffset(qint64 x) const;

    const QVector<QRect> &merges() const { return m_merges; }
    // The merged rectangle holding (col, row), or the cell itself.
    QRect mergeAt(int col, int row) const;

    const QVector<PicturePlacement> &pictures() const { return m_pictures; }
    // Charts drawn over the cells, in the order they were placed.
    const QVector<ChartObject> &charts() const { return m_charts; }
    // Check boxes and other in-cell controls by position.
    CellControl control(int col, int row) const;
    const QHash<quint64, CellControl> &controls() const { return m_controls; }

    int frozenRowFirst() const { return m_frozenRowFirst; }
    int frozenRowLast() const { return m_frozenRowLast; }
    int frozenColFirst() const { return m_frozenColFirst; }
    int frozenColLast() const { return m_frozenColLast; }
    bool hasHorzPageBreak(int row) const { return m_horzBreaks.contains(row); }
    bool hasVertPageBreak(int col) const { return m_vertBreaks.contains(col); }
    const QSet<int> &horzPageBreaks() const { return m_horzBreaks; }
    const QSet<int> &vertPageBreaks() const { return m_vertBreaks; }
    bool gridLinesVisible() const { return m_gridLines; }
    double zoom() const { return m_zoom; }
    bool flag(int index) const { return index >= 0 && index < FlagCount && m_flags[index]; }
    const PrintSettings &printSettings() const { return m_print; }
    const QVector<Outline> &rowOutlines() const { return m_rowOutlines; }
    const QVector<Outline> &colOutlines() const { return m_colOutlines; }

    // The selection always holds the current cell (the cursor the grid
    // draws, where typing goes).
    QRect selection() const { return m_selection; }
    QPoint currentCell() const { return m_current; }
    int topRow() const { return m_topRow; }
    int leftCol() const { return m_leftCol; }

    static quint64 key(int col, int row) { return (quint64(quint32(row)) << 32) | quint32(col); }

private:
    // A current cell outside the selection takes the selection to its cell
    // (its merged block), as a move in the grid does; true when it did.
    bool selectCurrentCell();

    friend class Workbook;
    friend class CelReader;
    friend class CelWriter;
    friend class UndoStack;
    friend class FormulaBridge;
    friend class Clipboard;

    struct Row {
        int height = -1; // -1 = default
        std::vector<std::pair<int, Cell>> cells; // sorted by column
    };

    // The entry of a column in a row's cells, or where it would go.
    template <typename Cells>
    static auto findCol(Cells &cells, int col)
    {
        // Dense rows: the column's own slot.
        if (!cells.empty()) {
            const qsizetype i = qsizetype(col) - cells.front().first;
            if (i >= 0 && i < qsizetype(cells.size()) && cells[size_t(i)].first == col)
                return cells.begin() + i;
        }
        return std::lower_bound(cells.begin(), cells.end(), col,
                                [](const auto &entry, int c) { return entry.first < c; });
    }

    Row *rowPtr(int row);
    const Row *rowPtr(int row) const;
    // The row entries become a copy of rows, reusing the entries here.
    void assignRows(const std::map<int, Row> &rows);
    Row &rowRef(int row); // creates the row entry
    void pruneRow(int row); // drops an entry holding nothing
    // Row entries from start move down by count; the new rows are copies of tmpl.
    void insertRowEntries(int start, int count, const Row &tmpl);
    void eraseRowEntries(int start, int count);
    Cell *cellPtr(int col, int row);
    Cell &cellRef(int col, int row); // creates the cell
    // Writes count numbers into the row's cells from col1 on, as the number
    // setters do (cells created where none is stored), in one pass over the
    // row; cells holding their number already are left alone.  Returns the
    // first and last column changed (first > last: none).
    std::pair<int, int> putRowNumbers(int row, int col1, const double *values, int count);
    void putCell(int col, int row, const Cell &cell); // blank cells are dropped
    void dropIfBlank(int col, int row);
    void resizeRows(int count);
    void resizeCols(int count);
    void invalidateOffsets() const { m_rowOffsetsValid = m_colOffsetsValid = false; }
    void buildRowOffsets() const;
    void buildColOffsets() const;

    QString m_label;
    int m_rowCount = 0;
    int m_colCount = 0;
    std::map<int, Row> m_rows; // stored rows only (cells or a height)
    std::vector<int> m_colWidths; // -1 = default
    QVector<QRect> m_merges;
    QVector<PicturePlacement> m_pictures;
    QVector<ChartObject> m_charts;
    QHash<quint64, CellControl> m_controls;
    int m_frozenRowFirst = 0, m_frozenRowLast = -1;
    int m_frozenColFirst = 0, m_frozenColLast = -1;
    QSet<int> m_horzBreaks, m_vertBreaks;
    bool m_gridLines = true;
    double m_zoom = 1.0;
    std::array<bool, FlagCount> m_flags{true, true, false, false, false};
    PrintSettings m_print;
    QVector<Outline> m_rowOutlines, m_colOutlines;
    QRect m_selection{1, 1, 1, 1};
    QPoint m_current{1, 1};
    int m_topRow = 1, m_leftCol = 1;

    // The row entry found last (lookups come in runs on one row).
    mutable int m_lastRow = -1;
    mutable Row *m_lastRowData = nullptr;
    // Called whenever row entries are added or removed.
    void forgetLastRow() const
    {
        m_lastRow = -1;
        m_lastRowData = nullptr;
        m_rowsGeneration = nextRowsGeneration();
    }
    // Unique among all sheets; a new value whenever row entries are added
    // or removed (the formula engine keeps rows by number while it stays).
    static quint64 nextRowsGeneration();
    mutable quint64 m_rowsGeneration = nextRowsGeneration();

    // Merges by row, built from the merge list it was made from: that list
    // is shared with the index, so any change to m_merges detaches it and
    // the index is rebuilt on the next lookup.
    mutable QVector<QRect> m_mergeIndexSource;
    mutable QHash<int, QVector<int>> m_mergeIndex;

    mutable std::vector<qint64> m_rowOffsets, m_colOffsets;
    mutable bool m_rowOffsetsValid = false, m_colOffsetsValid = false;
};

} // namespace cell
