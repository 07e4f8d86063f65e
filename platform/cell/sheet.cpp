#include "cell/sheet.h"

namespace cell {

Sheet::Sheet() = default;
Sheet::Sheet(const Sheet &other) = default;
Sheet &Sheet::operator=(const Sheet &other) = default;
Sheet::~Sheet() = default;

namespace {
template <typename Cells>
auto findCol(Cells &cells, int col)
{
    return std::lower_bound(cells.begin(), cells.end(), col,
                            [](const auto &entry, int c) { return entry.first < c; });
}
} // namespace

const Cell *Sheet::cellAt(int col, int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    const auto &cells = m_rows[size_t(row)].cells;
    auto it = findCol(cells, col);
    if (it == cells.end() || it->first != col)
        return nullptr;
    return &it->second;
}

Cell *Sheet::cellPtr(int col, int row)
{
    return const_cast<Cell *>(std::as_const(*this).cellAt(col, row));
}

Cell &Sheet::cellRef(int col, int row)
{
    auto &cells = m_rows[size_t(row)].cells;
    auto it = findCol(cells, col);
    if (it == cells.end() || it->first != col)
        it = cells.insert(it, {col, Cell()});
    return it->second;
}

void Sheet::putCell(int col, int row, const Cell &cell)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    if (cell.isBlank()) {
        auto &cells = m_rows[size_t(row)].cells;
        auto it = findCol(cells, col);
        if (it != cells.end() && it->first == col)
            cells.erase(it);
        return;
    }
    cellRef(col, row) = cell;
}

void Sheet::dropIfBlank(int col, int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    auto &cells = m_rows[size_t(row)].cells;
    auto it = findCol(cells, col);
    if (it != cells.end() && it->first == col && it->second.isBlank())
        cells.erase(it);
}

void Sheet::forEachInRow(int row, int col1, int col2, const std::function<void(int, const Cell &)> &fn) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const auto &cells = m_rows[size_t(row)].cells;
    for (auto it = findCol(cells, col1); it != cells.end() && it->first <= col2; ++it)
        fn(it->first, it->second);
}

void Sheet::forEachCell(const std::function<void(int, int, const Cell &)> &fn) const
{
    for (size_t r = 0; r < m_rows.size(); ++r)
        for (const auto &entry : m_rows[r].cells)
            fn(entry.first, int(r), entry.second);
}

qsizetype Sheet::storedCellCount() const
{
    qsizetype n = 0;
    for (const Row &row : m_rows)
        n += qsizetype(row.cells.size());
    return n;
}

int Sheet::usedRowCount() const
{
    for (int r = int(m_rows.size()) - 1; r > 0; --r)
        if (!m_rows[size_t(r)].cells.empty())
            return r;
    return 0;
}

int Sheet::usedColCount() const
{
    int last = 0;
    for (const Row &row : m_rows)
        if (!row.cells.empty())
            last = std::max(last, row.cells.back().first);
    return last;
}

int Sheet::rowHeight(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return 0;
    const int h = m_rows[size_t(row)].height;
    return h < 0 ? DefaultRowHeight : h;
}

int Sheet::colWidth(int col) const
{
    if (col < 0 || col >= int(m_colWidths.size()))
        return 0;
    const int w = m_colWidths[size_t(col)];
    if (w >= 0)
        return w;
    return col == 0 ? LabelColWidth : DefaultColWidth;
}

void Sheet::buildRowOffsets() const
{
    m_rowOffsets.resize(m_rows.size() + 1);
    qint64 y = 0;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        m_rowOffsets[r] = y;
        y += rowHeight(int(r));
    }
    m_rowOffsets[m_rows.size()] = y;
    m_rowOffsetsValid = true;
}

void Sheet::buildColOffsets() const
{
    m_colOffsets.resize(m_colWidths.size() + 1);
    qint64 x = 0;
    for (size_t c = 0; c < m_colWidths.size(); ++c) {
        m_colOffsets[c] = x;
        x += colWidth(int(c));
    }
    m_colOffsets[m_colWidths.size()] = x;
    m_colOffsetsValid = true;
}

qint64 Sheet::rowTop(int row) const
{
    if (!m_rowOffsetsValid)
        buildRowOffsets();
    row = std::clamp(row, 0, int(m_rows.size()));
    return m_rowOffsets[size_t(row)];
}

qint64 Sheet::colLeft(int col) const
{
    if (!m_colOffsetsValid)
        buildColOffsets();
    col = std::clamp(col, 0, int(m_colWidths.size()));
    return m_colOffsets[size_t(col)];
}

int Sheet::rowAtOffset(qint64 y) const
{
    if (!m_rowOffsetsValid)
        buildRowOffsets();
    auto it = std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end() - 1, y);
    return std::clamp(int(it - m_rowOffsets.begin()) - 1, 0, std::max(0, m_rowCount - 1));
}

int Sheet::colAtOffset(qint64 x) const
{
    if (!m_colOffsetsValid)
        buildColOffsets();
    auto it = std::upper_bound(m_colOffsets.begin(), m_colOffsets.end() - 1, x);
    return std::clamp(int(it - m_colOffsets.begin()) - 1, 0, std::max(0, m_colCount - 1));
}

QRect Sheet::mergeAt(int col, int row) const
{
    for (const QRect &m : m_merges)
        if (m.contains(col, row))
            return m;
    return QRect(col, row, 1, 1);
}

CellControl Sheet::control(int col, int row) const
{
    return m_controls.value(key(col, row));
}

void Sheet::resizeRows(int count)
{
    m_rowCount = count;
    m_rows.resize(size_t(count));
    invalidateOffsets();
}

void Sheet::resizeCols(int count)
{
    m_colCount = count;
    m_colWidths.resize(size_t(count), -1);
    for (Row &row : m_rows) {
        auto it = findCol(row.cells, count);
        row.cells.erase(it, row.cells.end());
    }
    invalidateOffsets();
}

} // namespace cell
