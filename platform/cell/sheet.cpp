// One sheet of a workbook: its cells, sizes, merges, pictures, charts and
// print settings.

#include "cell/sheet.h"

#include <cstring>

#include <atomic>

namespace cell {

Sheet::Sheet() = default;

// Members start at their defaults and the assignment below then fills them, so assignRows starts
// from an empty row map and inserts every entry of other.
Sheet::Sheet(const Sheet &other)
{
    *this = other;
}

Sheet &Sheet::operator=(const Sheet &other)
{
    // Self-assignment returns at once, leaving the last-row cache and the rows generation as they
    // are.
    if (this == &other)
        return *this;
    m_label = other.m_label;
    m_rowCount = other.m_rowCount;
    m_colCount = other.m_colCount;
    assignRows(other.m_rows);
    // assignRows may erase row entries and does not reset the cached row pointer, so the cache is
    // cleared after it; this also gives the sheet a new rows generation.
    forgetLastRow();
    m_colWidths = other.m_colWidths;
    m_merges = other.m_merges;
    m_pictures = other.m_pictures;
    m_charts = other.m_charts;
    m_controls = other.m_controls;
    m_frozenRowFirst = other.m_frozenRowFirst;
    m_frozenRowLast = other.m_frozenRowLast;
    m_frozenColFirst = other.m_frozenColFirst;
    m_frozenColLast = other.m_frozenColLast;
    m_horzBreaks = other.m_horzBreaks;
    m_vertBreaks = other.m_vertBreaks;
    m_gridLines = other.m_gridLines;
    m_zoom = other.m_zoom;
    m_flags = other.m_flags;
    m_print = other.m_print;
    m_rowOutlines = other.m_rowOutlines;
    m_colOutlines = other.m_colOutlines;
    m_selection = other.m_selection;
    m_current = other.m_current;
    m_topRow = other.m_topRow;
    m_leftCol = other.m_leftCol;
    invalidateOffsets(); // offset caches are rebuilt on demand
    return *this;
}

Sheet::~Sheet() = default;

namespace {

// The same cell: the same values, and texts that are the same strings (not
// merely equal ones), so that assigning one to the other changes nothing.
bool sameCell(const std::pair<int, Cell> &a, const std::pair<int, Cell> &b)
{
    // Equal contents in two separately allocated strings count as different here, and so does a
    // null string against an empty one; such cells are simply assigned again.
    auto sameString = [](const QString &x, const QString &y) {
        return x.constData() == y.constData() && x.size() == y.size() && x.isNull() == y.isNull();
    };
    const Cell &x = a.second, &y = b.second;
    // The number is compared bytewise, so 0.0 and -0.0 differ (and are reassigned) while two NaNs
    // with the same bits count as the same.
    return a.first == b.first && x.type == y.type && x.error == y.error && x.format == y.format
           && std::memcmp(&x.number, &y.number, sizeof x.number) == 0 && sameString(x.text, y.text)
           && sameString(x.formula, y.formula) && sameString(x.note, y.note);
}

// Cells already the same are left untouched: copying a shared text costs
// two atomic counts on memory that is seldom in the cache.
void assignCells(std::vector<std::pair<int, Cell>> &to, const std::vector<std::pair<int, Cell>> &from)
{
    // Example: with 5 cells here and 3 in from, the first 3 are compared and entries 3 and 4 are
    // erased; with 2 here and 4 in from, 2 are compared and from's last 2 are appended.
    const size_t common = std::min(to.size(), from.size());
    for (size_t i = 0; i < common; ++i)
        if (!sameCell(to[i], from[i]))
            to[i] = from[i];
    if (to.size() > from.size())
        to.erase(to.begin() + qsizetype(from.size()), to.end());
    else
        to.insert(to.end(), from.begin() + qsizetype(common), from.end());
}

} // namespace

// Both maps are walked together in key order, and the caller must reset the last-row cache
// afterwards. Example: rows {1,3,5} here and {3,4} in rows: 1 is erased, 3 is reused in place, 4
// is inserted before 5, and 5 is erased at the end.
void Sheet::assignRows(const std::map<int, Row> &rows)
{
    // Row entries and cell lists already here take the other sheet's in
    // place: a sheet given again the content it was copied from (a workbook
    // image loaded anew) allocates and frees next to nothing.
    auto to = m_rows.begin();
    auto from = rows.begin();
    while (from != rows.end()) {
        while (to != m_rows.end() && to->first < from->first)
            to = m_rows.erase(to);
        if (to != m_rows.end() && to->first == from->first) {
            to->second.height = from->second.height;
            assignCells(to->second.cells, from->second.cells);
            ++to;
        } else {
            // to still points at the next entry here, so the hint keeps insertion constant-time
            // and the walk continues from the same place.
            m_rows.emplace_hint(to, *from);
        }
        ++from;
    }
    m_rows.erase(to, m_rows.end());
}

Sheet::Row *Sheet::rowPtr(int row)
{
    return const_cast<Row *>(std::as_const(*this).rowPtr(row));
}

const Sheet::Row *Sheet::rowPtr(int row) const
{
    // Map nodes stay put when other keys are inserted, so only erasures need to clear this cache.
    // While it is empty (row -1, null pointer) a lookup of row -1 returns nullptr. Misses are not
    // cached.
    if (row == m_lastRow)
        return m_lastRowData;
    auto it = m_rows.find(row);
    if (it == m_rows.end())
        return nullptr;
    m_lastRow = row;
    m_lastRowData = const_cast<Row *>(&it->second);
    return &it->second;
}

quint64 Sheet::nextRowsGeneration()
{
    // One counter serves all sheets on all threads; relaxed order is enough because only distinct
    // values matter, and starting at 1 keeps 0 unused.
    static std::atomic<quint64> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

Sheet::Row &Sheet::rowRef(int row)
{
    // Only a new entry changes the generation; the last-row cache stays valid because inserting
    // into the map moves no existing node.
    auto [it, added] = m_rows.try_emplace(row);
    if (added)
        m_rowsGeneration = nextRowsGeneration();
    return it->second;
}

void Sheet::pruneRow(int row)
{
    auto it = m_rows.find(row);
    // An entry is kept while it has cells or an explicit height (0 or more).
    if (it != m_rows.end() && it->second.cells.empty() && it->second.height < 0) {
        forgetLastRow();
        m_rows.erase(it);
    }
}

void Sheet::insertRowEntries(int start, int count, const Row &tmpl)
{
    forgetLastRow();
    // Move the entries at and below start down, last first.
    std::vector<std::pair<int, Row>> moved;
    // Entries are collected in ascending key order; after the shift every key lies above all
    // remaining keys, so appending with an end hint keeps the map sorted. Example: rows {2,5,8},
    // start 5, count 2 become {2,7,10}, and rows 5 and 6 get copies of tmpl.
    for (auto it = m_rows.lower_bound(start); it != m_rows.end();)
    {
        moved.emplace_back(it->first + count, std::move(it->second));
        it = m_rows.erase(it);
    }
    for (auto &entry : moved)
        m_rows.emplace_hint(m_rows.end(), entry.first, std::move(entry.second));
    // A template with no cells and default height adds no entries, keeping the map sparse.
    if (!tmpl.cells.empty() || tmpl.height >= 0)
        for (int r = start; r < start + count; ++r)
            m_rows.emplace(r, tmpl);
    m_rowCount += count;
    invalidateOffsets();
}

void Sheet::eraseRowEntries(int start, int count)
{
    forgetLastRow();
    // Example: rows {2,5,8}, start 4, count 3: row 5 (inside 4..6) is dropped and row 8 becomes
    // row 5.
    m_rows.erase(m_rows.lower_bound(start), m_rows.lower_bound(start + count));
    std::vector<std::pair<int, Row>> moved;
    for (auto it = m_rows.lower_bound(start + count); it != m_rows.end();) {
        moved.emplace_back(it->first - count, std::move(it->second));
        it = m_rows.erase(it);
    }
    for (auto &entry : moved)
        m_rows.emplace_hint(m_rows.end(), entry.first, std::move(entry.second));
    m_rowCount -= count;
    invalidateOffsets();
}

const Cell *Sheet::cellAt(int col, int row) const
{
    const Row *r = rowPtr(row);
    if (!r)
        return nullptr;
    const auto &cells = r->cells;
    auto it = findCol(cells, col);
    // findCol returns the insertion position when the column is absent, so the column must be
    // checked.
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
    auto &cells = rowRef(row).cells;
    auto it = findCol(cells, col);
    if (it == cells.end() || it->first != col)
        it = cells.insert(it, {col, Cell()});
    return it->second;
}

std::pair<int, int> Sheet::putRowNumbers(int row, int col1, const double *values, int count)
{
    // Example: col1 3 and count 4 start first at 7 and last at 2 (nothing changed); if only
    // columns 4 and 5 change, the result is {4, 5}.
    int first = col1 + count, last = col1 - 1;
    if (count <= 0)
        return {first, last};
    auto &cells = rowRef(row).cells;
    // Columns rise with i, so one search followed by a forward walk covers the whole run.
    auto it = findCol(cells, col1);
    for (int i = 0; i < count; ++i) {
        const int col = col1 + i;
        while (it != cells.end() && it->first < col)
            ++it;
        if (it != cells.end() && it->first == col) {
            // A cell already holding the value is left as is and does not widen the returned
            // range.
            if (it->second.holdsNumber(values[i])) {
                ++it;
                continue;
            }
        } else {
            it = cells.insert(it, {col, Cell()});
        }
        it->second.setNumber(values[i]);
        first = std::min(first, col);
        last = col;
        ++it;
    }
    return {first, last};
}

void Sheet::putCell(int col, int row, const Cell &cell)
{
    if (row < 0 || row >= m_rowCount)
        return;
    // Storing a blank cell removes any stored cell there and then the row entry if it has become
    // empty, so blank cells never take storage.
    if (cell.isBlank()) {
        Row *r = rowPtr(row);
        if (!r)
            return;
        auto it = findCol(r->cells, col);
        if (it != r->cells.end() && it->first == col)
            r->cells.erase(it);
        pruneRow(row);
        return;
    }
    cellRef(col, row) = cell;
}

void Sheet::dropIfBlank(int col, int row)
{
    Row *r = rowPtr(row);
    if (!r)
        return;
    auto it = findCol(r->cells, col);
    // Only a stored cell that has become blank is removed; a cell with content stays.
    if (it != r->cells.end() && it->first == col && it->second.isBlank()) {
        r->cells.erase(it);
        pruneRow(row);
    }
}

void Sheet::forEachInRow(int row, int col1, int col2, const std::function<void(int, const Cell &)> &fn) const
{
    const Row *r = rowPtr(row);
    if (!r)
        return;
    const auto &cells = r->cells;
    // The callback must not add or remove cells in this row, since the walk holds iterators into
    // its vector.
    for (auto it = findCol(cells, col1); it != cells.end() && it->first <= col2; ++it)
        fn(it->first, it->second);
}

void Sheet::forEachCell(const std::function<void(int, int, const Cell &)> &fn) const
{
    for (const auto &[r, row] : m_rows)
        for (const auto &entry : row.cells)
            fn(entry.first, r, entry.second);
}

qsizetype Sheet::storedCellCount() const
{
    qsizetype n = 0;
    for (const auto &entry : m_rows)
        n += qsizetype(entry.second.cells.size());
    return n;
}

int Sheet::usedRowCount() const
{
    // Height-only entries are skipped; the result is a row index, so 0 means both "no cells" and
    // "cells only in row 0".
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        if (!it->second.cells.empty())
            return it->first;
    return 0;
}

int Sheet::usedColCount() const
{
    int last = 0;
    for (const auto &entry : m_rows)
        if (!entry.second.cells.empty())
            last = std::max(last, entry.second.cells.back().first);
    return last;
}

int Sheet::rowHeight(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return 0;
    const Row *r = rowPtr(row);
    // An explicit height, including 0, is returned as is; only -1 or no entry gives the default.
    return !r || r->height < 0 ? DefaultRowHeight : r->height;
}

int Sheet::colWidth(int col) const
{
    if (col < 0 || col >= int(m_colWidths.size()))
        return 0;
    const int w = m_colWidths[size_t(col)];
    if (w >= 0)
        return w;
    // Column 0 is the label column and has its own default width.
    return col == 0 ? LabelColWidth : DefaultColWidth;
}

void Sheet::buildRowOffsets() const
{
    // Prefix sums over m_rowCount + 1 slots, the last one being the total height. Example: 3 rows
    // with row 1 at 44 give 0, 20, 64, 84.
    m_rowOffsets.resize(size_t(m_rowCount) + 1);
    qint64 y = 0;
    auto it = m_rows.begin();
    for (int r = 0; r < m_rowCount; ++r) {
        m_rowOffsets[size_t(r)] = y;
        while (it != m_rows.end() && it->first < r)
            ++it;
        y += (it != m_rows.end() && it->first == r && it->second.height >= 0) ? it->second.height : DefaultRowHeight;
    }
    m_rowOffsets[size_t(m_rowCount)] = y;
    m_rowOffsetsValid = true;
}

void Sheet::buildColOffsets() const
{
    m_colOffsets.resize(m_colWidths.size() + 1);
    qint64 x = 0;
    for (size_t c = 0; c < m_colWidths.size(); ++c) {
        m_colOffsets[c] = x;
        // Example: 3 default columns give 0, 36, 108, 180.
        x += colWidth(int(c));
    }
    m_colOffsets[m_colWidths.size()] = x;
    m_colOffsetsValid = true;
}

qint64 Sheet::rowTop(int row) const
{
    if (!m_rowOffsetsValid)
        buildRowOffsets();
    // Row m_rowCount is allowed and gives the total height.
    row = std::clamp(row, 0, m_rowCount);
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
    // Example: offsets 0, 20, 64, 84 and y 30 find 64 at index 2, so row 1; y 100 gives row 2,
    // negative y clamps to 0. A zero-height row shares its offset with the next one, so
    // upper_bound passes over it.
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

bool Sheet::selectCurrentCell()
{
    if (m_selection.contains(m_current))
        return false;
    // The selection becomes the merged block holding the current cell, or that cell alone.
    m_selection = mergeAt(m_current.x(), m_current.y());
    return true;
}

QRect Sheet::mergeAt(int col, int row) const
{
    // Fewer than 16 merges are scanned directly.
    if (m_merges.size() < 16) {
        for (const QRect &m : m_merges)
            if (m.contains(col, row))
                return m;
        return QRect(col, row, 1, 1);
    }
    // QVector shares data on copy and detaches on write, so a pointer or size mismatch means
    // m_merges changed since the index was built. Indices refer to the kept copy, which is what
    // lookups return.
    if (m_mergeIndexSource.constData() != m_merges.constData() || m_mergeIndexSource.size() != m_merges.size()) {
        m_mergeIndex.clear();
        m_mergeIndexSource = m_merges;
        for (int i = 0; i < m_merges.size(); ++i)
            for (int r = m_merges.at(i).top(); r <= m_merges.at(i).bottom(); ++r)
                m_mergeIndex[r].append(i);
    }
    const auto it = m_mergeIndex.constFind(row);
    if (it != m_mergeIndex.constEnd())
        for (int i : it.value())
            if (m_mergeIndexSource.at(i).contains(col, row))
                return m_mergeIndexSource.at(i);
    return QRect(col, row, 1, 1);
}

CellControl Sheet::control(int col, int row) const
{
    // A position without a control yields a default CellControl, kind 0.
    return m_controls.value(key(col, row));
}

void Sheet::resizeRows(int count)
{
    m_rowCount = count;
    forgetLastRow();
    // Entries at or past the new count are dropped; growing drops nothing.
    m_rows.erase(m_rows.lower_bound(count), m_rows.end());
    invalidateOffsets();
}

void Sheet::resizeCols(int count)
{
    m_colCount = count;
    m_colWidths.resize(size_t(count), -1);
    for (auto &entry : m_rows) {
        // Each row loses its cells at columns count and beyond; new columns get width -1.
        auto it = findCol(entry.second.cells, count);
        entry.second.cells.erase(it, entry.second.cells.end());
    }
    invalidateOffsets();
}

std::array<QString, 3> headerFooterParts(const QString &text)
{
    std::array<QString, 3> parts;
    size_t part = 0;
    // Example: "a\|b|c" gives "a|b", "c" and "". A backslash before any other character is kept as
    // it stands.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()
            && (text.at(i + 1) == QLatin1Char('|') || text.at(i + 1) == QLatin1Char('\\'))) {
            parts[part] += text.at(++i);
        } else if (c == QLatin1Char('|')) {
            if (++part == parts.size())
                break; // anything after a third "|" is dropped
        } else {
            parts[part] += c;
        }
    }
    return parts;
}

QString shownText(const Cell &cell, const CellFormat &format)
{
    if (cell.error)
        return QStringLiteral("#Error");
    switch (cell.type) {
    case CellType::Text:
        return cell.text;
    case CellType::Number:
        // An error shows "#Error" even on a number cell; with hideZero, -0.0 is blank too because
        // it compares equal to 0.
        return format.hideZero && cell.number == 0 ? QString() : formatNumber(cell.number, format);
    default:
        return QString();
    }
}

QString headerFooterText(const std::array<QString, 3> &parts)
{
    // All three parts empty give a null string rather than "||".
    if (parts[0].isEmpty() && parts[1].isEmpty() && parts[2].isEmpty())
        return QString();
    QStringList escaped;
    // part is a copy, so replace leaves parts as it was; backslashes are doubled before bars are
    // escaped so the added backslashes are not doubled. Example: "a|b", "c", "" give "a\|b|c|",
    // which headerFooterParts reads back as those three parts.
    for (QString part : parts)
        escaped.append(part.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('|'), QLatin1String("\\|")));
    return escaped.join(QLatin1Char('|'));
}

} // namespace cell
