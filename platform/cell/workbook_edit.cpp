// Editing commands (clear, fill, sort, find, copy) and files of Workbook.

#include "cell/workbook.h"

#include "cell/celfile.h"
#include "cell/clipboard.h"
#include "cell/formulabridge.h"
#include "cell/undostack.h"
#include "text/savefile.h"

#include <QFile>

#include <cmath>

namespace cell {

// Builds the cell written at a fill target that lies dCols and dRows away from source. The value,
// type and format are copied as they are, the note is dropped, and a formula is parsed and
// relocated by the offset so that its relative references follow. For example, filling down three
// rows gives dRows 3, and filling up gives a negative offset.
Cell Workbook::fillCell(const Cell &source, int dCols, int dRows) const
{
    Cell c = source;
    c.note.clear();
    if (!c.formula.isEmpty()) {
        const formula::Formula moved = formula::relocate(m_formulas->parsed(c.formula), dCols, dRows);
        c.formula = moved.toString();
    }
    return c;
}

void Workbook::clearRange(int sheet, const QRect &range, int what)
{
    // The range is clipped to the sheet first; a range wholly outside the sheet gives an empty
    // clip and changes nothing.
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return;
    ensureCalculated();
    // Every cell and sheet recorded until this scope ends at return joins one undo step named
    // "Clear".
    UndoScope scope(*m_undo, tr("Clear"));
    recordLargeRange(sheet, r);
    // ClearAll records the whole sheet and removes the entries outright instead of blanking them
    // one by one.
    if (what & ClearAll) {
        recordSheet(sheet);
        for (int row = r.top(); row <= r.bottom(); ++row) {
            Sheet::Row *rowData = s.rowPtr(row);
            if (!rowData)
                continue;
            auto &cells = rowData->cells;
            // Each row keeps its cells as (column, cell) pairs; only the pairs with a column
            // between left and right, inclusive, are erased.
            cells.erase(std::remove_if(cells.begin(), cells.end(),
                                       [&](const auto &e) { return e.first >= r.left() && e.first <= r.right(); }),
                        cells.end());
            s.pruneRow(row);
        }
        for (auto it = s.m_controls.begin(); it != s.m_controls.end();) {
            // A control key packs the column into its low 32 bits and the row into its high 32
            // bits. For example, (5 << 32) | 3 is column 3, row 5.
            if (r.contains(int(quint32(it.key())), int(it.key() >> 32)))
                it = s.m_controls.erase(it);
            else
                ++it;
        }
        // Merges, pictures and charts are removed only when they lie wholly inside r; any that
        // reach past its edge stay.
        s.m_merges.erase(std::remove_if(s.m_merges.begin(), s.m_merges.end(),
                                        [&](const QRect &m) { return r.contains(m); }),
                         s.m_merges.end());
        s.m_pictures.erase(std::remove_if(s.m_pictures.begin(), s.m_pictures.end(),
                                          [&](const PicturePlacement &p) { return r.contains(p.range); }),
                           s.m_pictures.end());
        s.m_charts.erase(std::remove_if(s.m_charts.begin(), s.m_charts.end(),
                                        [&](const ChartObject &c) { return r.contains(c.range); }),
                         s.m_charts.end());
        formulasChanged();
        layoutTouched(sheet);
        contentChanged(sheet, r);
        return;
    }
    // The other flags touch only cells that already exist, and each is recorded for undo before it
    // changes.
    bool formulas = false;
    for (int row = r.top(); row <= r.bottom(); ++row) {
        std::vector<int> cols;
        // The columns are collected first, so that cellRef and dropIfBlank do not change the row
        // while forEachInRow is walking it.
        s.forEachInRow(row, r.left(), r.right(), [&](int col, const Cell &) { cols.push_back(col); });
        for (int col : cols) {
            recordCell(sheet, col, row);
            Cell &c = s.cellRef(col, row);
            if (what & ClearContents) {
                // The flag is set only when a formula is really removed, so formulasChanged fires
                // only in that case.
                formulas = formulas || !c.formula.isEmpty();
                c.type = CellType::Empty;
                c.text.clear();
                c.number = 0;
                c.error = false;
                c.formula.clear();
            }
            if ((what & ClearFormulas) && !c.formula.isEmpty()) {
                c.formula.clear();
                formulas = true;
            }
            if (what & ClearNotes)
                c.note.clear();
            if (what & ClearFormats)
                c.format = 0;
            // Once the chosen parts are cleared, the sheet is given the chance to drop an entry
            // that has become blank.
            s.dropIfBlank(col, row);
        }
    }
    if (formulas)
        formulasChanged();
    contentChanged(sheet, r);
}

void Workbook::fill(int sheet, const QRect &range, int kind)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return;
    // One undo step named "Fill" covers every target cell.
    UndoScope scope(*m_undo, tr("Fill"));
    recordLargeRange(sheet, r);
    // An empty position reads as a default Cell, so filling from a blank source blanks the
    // targets.
    auto get = [&](int col, int row) { return s.cellAt(col, row) ? *s.cellAt(col, row) : Cell(); };
    // fillCell drops the note, so this puts back the target's own note; fill never moves notes.
    auto put = [&](int col, int row, Cell c) {
        recordCell(sheet, col, row);
        const Cell *old = s.cellAt(col, row);
        c.note = old ? old->note : QString();
        s.putCell(col, row, c);
    };
    switch (kind) {
    case FillDown:
        for (int col = r.left(); col <= r.right(); ++col) {
            const Cell src = get(col, r.top());
            for (int row = r.top() + 1; row <= r.bottom(); ++row)
                put(col, row, fillCell(src, 0, row - r.top()));
        }
        break;
    case FillUp:
        for (int col = r.left(); col <= r.right(); ++col) {
            const Cell src = get(col, r.bottom());
            // Up and left fills take their source from the far edge, so the offsets are negative.
            // For example, rows 2..5 filled up give row 3 the offset 3 − 5 = −2.
            for (int row = r.top(); row < r.bottom(); ++row)
                put(col, row, fillCell(src, 0, row - r.bottom()));
        }
        break;
    case FillRight:
        for (int row = r.top(); row <= r.bottom(); ++row) {
            const Cell src = get(r.left(), row);
            for (int col = r.left() + 1; col <= r.right(); ++col)
                put(col, row, fillCell(src, col - r.left(), 0));
        }
        break;
    case FillLeft:
        for (int row = r.top(); row <= r.bottom(); ++row) {
            const Cell src = get(r.right(), row);
            for (int col = r.left(); col < r.right(); ++col)
                put(col, row, fillCell(src, col - r.right(), 0));
        }
        break;
    case FillRepeat:
    case FillArithmetic:
    case FillGeometric: {
        // Along each column, or along the row when the range is one row.
        const bool alongRow = r.height() == 1;
        const int lines = alongRow ? 1 : r.width();
        const int length = alongRow ? r.width() : r.height();
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) {
                return alongRow ? QPoint(r.left() + i, r.top()) : QPoint(r.left() + line, r.top() + i);
            };
            if (kind == FillRepeat) {
                // n counts the leading cells of the line that have content, and those cells form
                // the pattern. For example, with length 7 and n 3, cell 5 copies cell 5 % 3 = 2,
                // shifted by 3.
                int n = 0;
                while (n < length && get(at(n).x(), at(n).y()).hasContent())
                    ++n;
                // A line with no seed, or one already full, is left alone.
                if (n == 0 || n == length)
                    continue;
                for (int i = n; i < length; ++i) {
                    const QPoint src = at(i % n), dst = at(i);
                    put(dst.x(), dst.y(), fillCell(get(src.x(), src.y()), dst.x() - src.x(), dst.y() - src.y()));
                }
                continue;
            }
            const Cell first = get(at(0).x(), at(0).y());
            // A series needs a plain number in the first cell; a formula or a non-number there
            // skips the whole line.
            if (first.type != CellType::Number || !first.formula.isEmpty())
                continue;
            const Cell second = length > 1 ? get(at(1).x(), at(1).y()) : Cell();
            // A second plain number sets the step. Without one, arithmetic steps by 1 and
            // geometric multiplies by 2, as geometric also does when the first value is 0. For
            // example, seeds 2 and 6 give 2 + 4·3 = 14 at i = 3 for arithmetic, and 2·3³ = 54 for
            // geometric.
            const bool two = second.type == CellType::Number && second.formula.isEmpty();
            double step;
            if (kind == FillArithmetic)
                step = two ? second.number - first.number : 1.0;
            else
                step = two && first.number != 0 ? second.number / first.number : 2.0;
            // When two seeds are present both are kept, and writing starts at index 2.
            for (int i = two ? 2 : 1; i < length; ++i) {
                Cell c = get(at(i).x(), at(i).y());
                c.type = CellType::Number;
                c.text.clear();
                c.formula.clear();
                c.error = false;
                // Each value comes straight from the first cell and its index rather than from the
                // cell before it.
                c.number = kind == FillArithmetic ? first.number + step * i : first.number * std::pow(step, i);
                c.format = first.format;
                put(at(i).x(), at(i).y(), c);
            }
        }
        break;
    }
    default:
        // Unknown kinds return here, before any change notification is sent.
        return;
    }
    formulasChanged();
    contentChanged(sheet, r);
}

namespace {

// Sort order: numbers, then texts (without regard to case), blanks last.
int compareForSort(const Cell &a, const Cell &b)
{
    auto rank = [](const Cell &c) {
        if (c.type == CellType::Number)
            return 0;
        if (c.type == CellType::Text)
            return 1;
        return 2;
    };
    // Cells of different ranks compare by rank alone; a number is before any text, whatever their
    // values. Types other than Number and Text share rank 2 and compare as equal.
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (ra == 1)
        return a.text.compare(b.text, Qt::CaseInsensitive);
    return 0;
}

} // namespace

// Reorders whole lines of the range by the cell at position key. With byColumns, each column is a
// line and key is a row; otherwise each row is a line and key is a column. A key outside the range
// does nothing.
void Workbook::sortRange(int sheet, const QRect &range, bool ascending, int key, bool byColumns)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return;
    ensureCalculated();
    const int lines = byColumns ? r.width() : r.height();
    const int length = byColumns ? r.height() : r.width();
    auto pos = [&](int line, int i) {
        return byColumns ? QPoint(r.left() + line, r.top() + i) : QPoint(r.left() + i, r.top() + line);
    };
    const int keyIndex = byColumns ? key - r.top() : key - r.left();
    if (keyIndex < 0 || keyIndex >= length)
        return;
    // Every cell is copied out before any write, so moving a line never reads a cell that has
    // already been overwritten.
    std::vector<std::vector<Cell>> data(static_cast<size_t>(lines));
    for (int line = 0; line < lines; ++line)
        for (int i = 0; i < length; ++i) {
            const QPoint p = pos(line, i);
            const Cell *c = s.cellAt(p.x(), p.y());
            data[size_t(line)].push_back(c ? *c : Cell());
        }
    std::vector<int> order(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i)
        order[size_t(i)] = i;
    // Empty keys go last in both directions, and the stable sort keeps ties in their old order.
    // For example, 3, blank, 5 sorted descending gives 5, 3, blank.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const Cell &a = data[size_t(x)][size_t(keyIndex)];
        const Cell &b = data[size_t(y)][size_t(keyIndex)];
        const bool ea = a.type == CellType::Empty, eb = b.type == CellType::Empty;
        if (ea || eb)
            return !ea && eb;
        const int cmp = compareForSort(a, b);
        return ascending ? cmp < 0 : cmp > 0;
    });
    UndoScope scope(*m_undo, tr("Sort"));
    recordLargeRange(sheet, r);
    // Lines that stay in place are neither recorded nor rewritten. Moved cells keep their formula
    // text as it is.
    for (int line = 0; line < lines; ++line) {
        if (order[size_t(line)] == line)
            continue;
        for (int i = 0; i < length; ++i) {
            const QPoint p = pos(line, i);
            recordCell(sheet, p.x(), p.y());
            s.putCell(p.x(), p.y(), data[size_t(order[size_t(line)])][size_t(i)]);
        }
    }
    formulasChanged();
    contentChanged(sheet, r);
}

// Returns the first matching cell after `after`, in forEachCell order. An empty search text never
// matches.
std::optional<CellPos> Workbook::find(const QString &text, const CellPos &after, const FindOptions &options) const
{
    if (text.isEmpty())
        return std::nullopt;
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // In formula mode the formula text is searched, otherwise the shown text; a cell whose
    // searched text is empty never matches.
    auto matches = [&](int col, int row, int sheet) {
        const QString hay = options.inFormulas ? formula(col, row, sheet) : cellText(col, row, sheet);
        if (hay.isEmpty())
            return false;
        return options.wholeCell ? hay.compare(text, cs) == 0 : hay.contains(text, cs);
    };
    const int first = validSheet(after.sheet) ? after.sheet : m_currentSheet;
    const int sheets = options.allSheets ? sheetCount() : 1;
    // There are sheets + 1 passes. Pass 0 looks only past `after` on the start sheet; the last
    // pass covers the start sheet again, but only up to `after`. For example, three sheets
    // starting at 1 are visited as 1, 2, 0, 1.
    for (int n = 0; n <= sheets; ++n) {
        const int sh = (first + n) % sheetCount();
        const Sheet &s = *m_sheets[size_t(sh)];
        std::optional<CellPos> found;
        s.forEachCell([&](int col, int row, const Cell &) {
            if (found)
                return;
            if (n == 0 && (row < after.row || (row == after.row && col <= after.col)))
                return;
            if (n == sheets && (row > after.row || (row == after.row && col > after.col)))
                return;
            if (matches(col, row, sh))
                found = CellPos{col, row, sh};
        });
        if (found)
            return found;
        // In single-sheet mode the loop stops after pass 0, and the wrap below takes over.
        if (n == sheets - 1 && !options.allSheets)
            break;
    }
    // Wrap around within a single sheet.
    if (!options.allSheets) {
        std::optional<CellPos> found;
        m_sheets[size_t(first)]->forEachCell([&](int col, int row, const Cell &) {
            if (!found && (row < after.row || (row == after.row && col <= after.col)) && matches(col, row, first))
                found = CellPos{col, row, first};
        });
        return found;
    }
    return std::nullopt;
}

// Replaces in every matching cell of one sheet, or of all sheets, and returns how many inputCell
// accepted; all of it forms one "Replace" undo step.
int Workbook::replaceAll(const QString &text, const QString &replacement, int sheet, const FindOptions &options)
{
    if (text.isEmpty())
        return 0;
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    UndoScope scope(*m_undo, tr("Replace"));
    int count = 0;
    // In all-sheets mode the sheet argument is ignored; validSheet also ends the loop when the
    // resolved sheet does not exist.
    const int firstSheet = options.allSheets ? 0 : resolveSheet(sheet);
    const int lastSheet = options.allSheets ? sheetCount() - 1 : firstSheet;
    for (int sh = firstSheet; sh <= lastSheet && validSheet(sh); ++sh) {
        std::vector<std::pair<QPoint, QString>> changes;
        // The changes are gathered first and applied after the walk, so the sheet is not edited
        // while forEachCell runs.
        m_sheets[size_t(sh)]->forEachCell([&](int col, int row, const Cell &c) {
            if (options.inFormulas) {
                if (c.formula.isEmpty() || !c.formula.contains(text, cs))
                    return;
                if (options.wholeCell && c.formula.compare(text, cs) != 0)
                    return;
                QString f = c.formula;
                f.replace(text, replacement, cs);
                // The stored formula is re-entered as input text with a leading '='.
                changes.push_back({QPoint(col, row), QLatin1Char('=') + f});
                return;
            }
            // Text mode skips formula cells and blanks. It edits the shown text, so a number's
            // displayed form is re-entered as new input.
            if (!c.formula.isEmpty() || c.type == CellType::Empty)
                return;
            const QString shown = cellText(col, row, sh);
            if (options.wholeCell ? shown.compare(text, cs) != 0 : !shown.contains(text, cs))
                return;
            QString now = shown;
            now.replace(text, replacement, cs);
            changes.push_back({QPoint(col, row), now});
        });
        for (const auto &[p, input] : changes)
            if (inputCell(p.x(), p.y(), sh, input))
                ++count;
    }
    return count;
}

// ---------------------------------------------------------------- files

void Workbook::adoptContent(Workbook &other, bool keepPlan)
{
    // The contents are swapped, not copied; `other` is left holding this workbook's old content.
    std::swap(m_sheets, other.m_sheets);
    std::swap(m_formats, other.m_formats);
    std::swap(m_palette, other.m_palette);
    std::swap(m_fonts, other.m_fonts);
    std::swap(m_images, other.m_images);
    std::swap(m_names, other.m_names);
    std::swap(m_definedValues, other.m_definedValues);
    std::swap(m_pageBreaksVisible, other.m_pageBreaksVisible);
    std::swap(m_currentSheet, other.m_currentSheet);
    // A sheet index carried over that does not exist falls back to the first sheet.
    if (!validSheet(m_currentSheet))
        m_currentSheet = 0;
    // Undo history refers to the replaced content, so it is cleared.
    m_undo->clear();
    if (!keepPlan)
        m_formulas->invalidatePlan();
    m_dirty = false;
    m_onlyCellsChanged = false;   // the values read in are taken as they are
    m_changedCells.clear();
    m_afterCalc.clear();   // changes meant for the content replaced
    emit workbookReset();
}

bool Workbook::fromBytes(const QByteArray &bytes, const QString &password, QString *error)
{
    // The file is parsed into a separate workbook, so a failed read leaves this one untouched.
    Workbook loaded;
    if (!celfile::read(loaded, bytes, password, error))
        return false;
    adoptContent(loaded);
    setModified(false);
    return true;
}

void Workbook::loadCopyOf(const Workbook &source)
{
    // A new Workbook starts with sheets of its own, which are cleared so that only copied sheets
    // remain.
    Workbook copy;
    copy.m_sheets.clear();
    // The sheets here take the copy in place (their rows and cell lists
    // reused) rather than being freed while new ones are allocated.
    if (&source != this)
        std::swap(copy.m_sheets, m_sheets);
    try {
        // Reused sheets beyond the source's count are dropped, and any missing ones are appended
        // as fresh copies.
        copy.m_sheets.resize(std::min(copy.m_sheets.size(), source.m_sheets.size()));
        for (size_t i = 0; i < source.m_sheets.size(); ++i) {
            if (i < copy.m_sheets.size())
                *copy.m_sheets[i] = *source.m_sheets[i];
            else
                copy.m_sheets.push_back(std::make_unique<Sheet>(*source.m_sheets[i]));
        }
    } catch (...) {
        // If the sheets were taken from this workbook, they are handed back before the exception
        // propagates.
        if (m_sheets.empty())
            std::swap(copy.m_sheets, m_sheets);
        throw;
    }
    copy.m_formats = source.m_formats;
    copy.m_palette = source.m_palette;
    copy.m_fonts = source.m_fonts;
    copy.m_images = source.m_images;
    copy.m_names = source.m_names;
    copy.m_definedValues = source.m_definedValues;
    copy.m_pageBreaksVisible = source.m_pageBreaksVisible;
    copy.m_currentSheet = source.m_currentSheet;
    // The plan made for an earlier copy of this source holds for this one
    // while neither its formulas nor the source's have changed since.
    const bool keepPlan = &source != this && m_copySource == source.m_serial
                          && m_copySourceEpoch == source.m_formulas->planEpoch()
                          && m_copyEpoch == m_formulas->planEpoch();
    adoptContent(copy, keepPlan);
    // The identity and epochs recorded here are what the next call's keepPlan test compares
    // against.
    m_copySource = &source != this ? source.m_serial : 0;
    m_copySourceEpoch = source.m_formulas->planEpoch();
    m_copyEpoch = m_formulas->planEpoch();
    setModified(false);
}

QByteArray Workbook::toBytes(const QString &password) const
{
    // Memory images favour speed over size: the body is not compressed.
    return celfile::write(*this, password, false);
}

bool Workbook::open(const QString &path, const QString &password, QString *error)
{
    // The file name and the modified flag change only once the file has opened and parsed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = tr("Cannot open \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (!fromBytes(bytes, password, error))
        return false;
    m_fileName = path;
    return true;
}

bool Workbook::save(const QString &path, const QString &password, QString *error)
{
    // Unlike toBytes, this passes no third argument, so celfile::write's default applies. On
    // failure the file name and the modified flag stay unchanged.
    if (!text::writeFileWhole(path, celfile::write(*this, password), error))
        return false;
    m_fileName = path;
    setModified(false);
    return true;
}

// This writes the same bytes as save but leaves the file name and the modified flag alone.
bool Workbook::saveCopy(const QString &path, const QString &password, QString *error) const
{
    return text::writeFileWhole(path, celfile::write(*this, password), error);
}

bool Workbook::saveSheetAs(const QString &path, int sheet, const QString &password, QString *error) const
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet)) {
        if (error)
            *error = tr("No such sheet");
        return false;
    }
    // A throwaway workbook holds a copy of the one sheet, together with the shared formats,
    // palette, fonts, images and defined values.
    Workbook single;
    single.m_sheets.clear();
    single.m_sheets.push_back(std::make_unique<Sheet>(*m_sheets[size_t(sheet)]));
    single.m_formats = m_formats;
    single.m_palette = m_palette;
    single.m_fonts = m_fonts;
    single.m_images = m_images;
    // Names scoped to the saved sheet are re-pointed to index 0; names with any other sheet value
    // are left out.
    for (DefinedName n : m_names) {
        if (n.sheet == sheet) {
            n.sheet = 0;
            single.m_names.append(n);
        }
    }
    single.m_definedValues = m_definedValues;
    return text::writeFileWhole(path, celfile::write(single, password), error);
}

} // namespace cell
