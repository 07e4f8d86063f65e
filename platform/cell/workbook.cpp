// The workbook model: sheets, cells, formats, merges, pictures, names and
// every edit with its undo record.

#include "cell/workbook.h"

#include <atomic>

#include "cell/celfile.h"
#include "cell/clipboard.h"
#include "cell/formulabridge.h"
#include "cell/undostack.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cmath>

namespace cell {

namespace {

// Above this many cells an edit keeps one snapshot of the sheet for undo
// instead of one record per cell.
constexpr qint64 BulkUndoCells = 4096;

// Default sheet name for number n. reset uses 1, and insertSheets counts up from the sheet count
// until a name is free.
QString defaultLabel(int n)
{
    return QStringLiteral("Sheet%1").arg(n);
}

// Index adjustment for a structure change along one axis.
// count > 0: inserted at start; count < 0: -count deleted from start.
// Returns false when the index itself was deleted.
bool shiftIndex(int &v, int start, int count)
{
    // Insert: an index at or after start moves by count. With start 5 and count 2, index 7 becomes
    // 9 and index 4 stays.
    if (count > 0) {
        if (v >= start)
            v += count;
        return true;
    }
    // Delete n = -count lines from start. With start 5 and count -3, index 4 stays, indexes 5 to 7
    // are gone, and index 9 becomes 6.
    const int n = -count;
    if (v < start)
        return true;
    if (v < start + n)
        return false;
    v -= n;
    return true;
}

// Span adjustment: inserted lines inside a span widen it; deleted lines
// shrink it.  Returns false when the whole span was deleted.
bool shiftSpan(int &first, int &last, int start, int count)
{
    // Insert: each end at or after start moves. Inserting 2 at 5 turns span 3..8 into 3..10, while
    // inserting at 3 shifts the whole span to 5..10.
    if (count > 0) {
        if (first >= start)
            first += count;
        if (last >= start)
            last += count;
        return true;
    }
    const int n = -count;
    const int end = start + n - 1;
    // The deleted block lies wholly after the span, so nothing changes.
    if (last < start)
        return true;
    // The deleted block lies wholly before the span, so the span slides up by n.
    if (first > end) {
        first -= n;
        last -= n;
        return true;
    }
    // The span lies fully inside the deleted block, so it is gone.
    if (first >= start && last <= end)
        return false;
    // A partial overlap keeps the surviving lines. Deleting 5..6 turns 3..8 into 3..6, 6..10 into
    // 5..8, and 3..5 into 3..4.
    const int newFirst = first < start ? first : start;
    const int newLast = last > end ? last - n : start - 1;
    first = newFirst;
    last = newLast;
    return last >= first;
}

// Applies shiftSpan to either the rect's rows or its columns. When shiftSpan returns false the
// rect is left as it was, and the caller drops it.
bool shiftRect(QRect &r, bool rows, int start, int count)
{
    int a = rows ? r.top() : r.left();
    int b = rows ? r.bottom() : r.right();
    if (!shiftSpan(a, b, start, count))
        return false;
    if (rows) {
        r.setTop(a);
        r.setBottom(b);
    } else {
        r.setLeft(a);
        r.setRight(b);
    }
    return true;
}

} // namespace

namespace {
// Gives each Workbook a process-wide serial starting at 1. The counter is atomic so workbooks made
// on different threads still get distinct numbers; relaxed order suffices because only uniqueness
// matters.
quint64 nextWorkbookSerial()
{
    static std::atomic<quint64> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

// The undo stack and the formula bridge both get a reference to this workbook. They are created
// before reset(), which already calls m_undo->clear() and m_formulas->invalidatePlan().
Workbook::Workbook(QObject *parent)
    : QObject(parent)
    , m_undo(std::make_unique<UndoStack>(*this))
    , m_formulas(std::make_unique<FormulaBridge>(*this))
    , m_serial(nextWorkbookSerial())
{
    reset();
}

Workbook::~Workbook() = default;

// ---------------------------------------------------------------- workbook

void Workbook::reset()
{
    // Puts the workbook back to one sheet of default size named defaultLabel(1). The tables and
    // the undo stack are emptied, a single default font is set, and the file name is cleared.
    m_sheets.clear();
    auto s = std::make_unique<Sheet>();
    s->m_label = defaultLabel(1);
    s->resizeRows(DefaultRowCount);
    s->resizeCols(DefaultColCount);
    m_sheets.push_back(std::move(s));
    m_currentSheet = 0;
    m_formats.clear();
    m_palette.clear();
    m_fonts = QStringList{QStringLiteral("宋体")};
    m_images.clear();
    m_names.clear();
    m_definedValues.clear();
    m_pageBreaksVisible = false;
    m_fileName.clear();
    m_undo->clear();
    m_formulas->invalidatePlan();
    m_dirty = false;
    m_onlyCellsChanged = false;   // the values read in are taken as they are
    m_changedCells.clear();
    m_afterCalc.clear();   // changes meant for the content replaced
    // modifiedChanged comes after workbookReset, and only when the flag actually turned from true
    // to false.
    const bool wasModified = m_modified;
    m_modified = false;
    emit workbookReset();
    if (wasModified)
        emit modifiedChanged(false);
}

void Workbook::setModified(bool modified)
{
    // Signals only on a real change, so a run of edits emits modifiedChanged once.
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

void Workbook::markModified()
{
    // Anything but new cell contents may change what formulas read (labels,
    // names, structure): the next calculation is a full one.
    m_onlyCellsChanged = false;
    m_changedCells.clear();
    setModified(true);
}

namespace {
// More changed ranges than this are recalculated in full.
constexpr size_t kMaxChangedRanges = 256;
}

// Any negative sheet index, such as -1, means the current sheet.
int Workbook::resolveSheet(int sheet) const
{
    return sheet < 0 ? m_currentSheet : sheet;
}

bool Workbook::validCell(int sheet, int col, int row) const
{
    if (!validSheet(sheet))
        return false;
    const Sheet &s = *m_sheets[size_t(sheet)];
    // The upper bounds exclude the counts, so a sheet of 10 rows accepts rows 0 to 9.
    return col >= 0 && row >= 0 && col < s.colCount() && row < s.rowCount();
}

Sheet &Workbook::sheetRef(int sheet)
{
    // at() throws std::out_of_range for a bad index, so callers check validSheet first.
    return *m_sheets.at(size_t(resolveSheet(sheet)));
}

const Sheet &Workbook::sheet(int sheet) const
{
    // Invalid indexes read a shared empty Sheet, so readers such as rowCount get that sheet's
    // values instead of failing.
    static const Sheet empty;
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return empty;
    return *m_sheets[size_t(sheet)];
}

void Workbook::recordCell(int sheet, int col, int row)
{
    m_undo->recordCell(sheet, col, row);
}

void Workbook::recordLargeRange(int sheet, const QRect &range)
{
    // Only ranges above BulkUndoCells get a sheet snapshot: 100 x 50 = 5000 cells does, 64 x 64 =
    // 4096 does not. The product is taken in qint64 so huge ranges cannot overflow int.
    if (qint64(range.width()) * range.height() > BulkUndoCells)
        recordSheet(sheet);
}

void Workbook::recordSheet(int sheet)
{
    m_undo->recordSheet(sheet);
}

void Workbook::recordWorkbook()
{
    m_undo->recordWorkbook();
}

// Every content edit ends here. The bridge is told, the book becomes dirty, and while only cell
// contents have changed the range is kept for a partial recalculation. The 257th range gives that
// up, and the next calculation is a full one.
void Workbook::contentChanged(int sheet, const QRect &range)
{
    m_formulas->cellsChanged(sheet, range);
    m_dirty = true;
    if (m_onlyCellsChanged) {
        if (m_changedCells.size() < kMaxChangedRanges) {
            m_changedCells.emplace_back(sheet, range);
        } else {
            m_onlyCellsChanged = false;
            m_changedCells.clear();
        }
    }
    setModified(true);
    emit cellsChanged(sheet, range);
}

void Workbook::layoutTouched(int sheet)
{
    // Size, merge and structure edits all pass through here, so the sheet's cached offsets are
    // dropped before views are told.
    if (validSheet(sheet))
        m_sheets[size_t(sheet)]->invalidateOffsets();
    markModified();
    emit layoutChanged(sheet);
}

void Workbook::formulasChanged()
{
    // Formula text, or what references resolve to, has changed. The bridge must rebuild its plan,
    // and the next calculation is a full one.
    m_formulas->invalidatePlan();
    m_dirty = true;
    m_onlyCellsChanged = false;
    m_changedCells.clear();
}

// Called after a complete calculation; from then on, plain cell edits are collected for a partial
// recalculation. The members it sets must be mutable, since the method is const.
void Workbook::calculated() const
{
    m_dirty = false;
    m_onlyCellsChanged = true;
    m_changedCells.clear();
}

// ---------------------------------------------------------------- sheets

void Workbook::setCurrentSheet(int sheet)
{
    // Out-of-range indexes and the current sheet itself are ignored, so currentSheetChanged fires
    // only on a real switch.
    if (!validSheet(sheet) || sheet == m_currentSheet)
        return;
    const int old = m_currentSheet;
    m_currentSheet = sheet;
    emit currentSheetChanged(old, sheet);
}

QString Workbook::sheetLabel(int sheet) const
{
    sheet = resolveSheet(sheet);
    return validSheet(sheet) ? m_sheets[size_t(sheet)]->label() : QString();
}

void Workbook::setSheetLabel(int sheet, const QString &label)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || m_sheets[size_t(sheet)]->m_label == label)
        return;
    UndoScope scope(*m_undo, tr("Rename sheet"));
    m_undo->recordSheet(sheet);
    m_sheets[size_t(sheet)]->m_label = label;
    // Formulas may refer to sheets by label, so the plan is rebuilt.
    formulasChanged();
    markModified();
    emit sheetLabelChanged(sheet, label);
}

int Workbook::findSheet(const QString &label) const
{
    for (int i = 0; i < sheetCount(); ++i)
        if (m_sheets[size_t(i)]->label() == label)
            return i;
    return -1;
}

bool Workbook::insertSheets(int start, int count)
{
    // start may equal sheetCount, which appends the new sheets.
    if (count <= 0 || start < 0 || start > sheetCount())
        return false;
    UndoScope scope(*m_undo, tr("Insert sheets"));
    recordWorkbook();
    int n = sheetCount();
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<Sheet>();
        QString label;
        // Numbers count up from the sheet count until a label is free. With one sheet named
        // Sheet1, inserting two sheets gives Sheet2 and Sheet3.
        do {
            label = defaultLabel(++n);
        } while (findSheet(label) >= 0);
        s->m_label = label;
        s->resizeRows(DefaultRowCount);
        s->resizeCols(DefaultColCount);
        m_sheets.insert(m_sheets.begin() + start + i, std::move(s));
    }
    // Names on sheets at or after start move along with their sheets.
    for (DefinedName &name : m_names)
        if (name.sheet >= start)
            name.sheet += count;
    // The current index keeps pointing at the same sheet: with current sheet 1 and two sheets
    // inserted at 0, it becomes 3.
    if (m_currentSheet >= start && sheetCount() > count)
        m_currentSheet += count;
    formulasChanged();
    markModified();
    emit sheetsInserted(start, count);
    return true;
}

bool Workbook::deleteSheets(int start, int count)
{
    if (start < 0 || start >= sheetCount() || count <= 0)
        return false;
    // count is cut down to the sheets that exist and so that one sheet remains. With three sheets,
    // deleteSheets(0, 5) removes two.
    count = std::min(count, sheetCount() - start);
    if (count >= sheetCount())
        count = sheetCount() - 1; // one sheet always stays
    if (count <= 0)
        return false;
    UndoScope scope(*m_undo, tr("Delete sheets"));
    recordWorkbook();
    m_sheets.erase(m_sheets.begin() + start, m_sheets.begin() + start + count);
    // Walked backwards so removeAt does not skip the next name. Names on deleted sheets are
    // removed, and names on later sheets shift down.
    for (int i = m_names.size() - 1; i >= 0; --i) {
        DefinedName &name = m_names[i];
        if (name.sheet >= start + count)
            name.sheet -= count;
        else if (name.sheet >= start)
            m_names.removeAt(i);
    }
    // A current sheet after the block shifts down. A current sheet inside the block moves to
    // start, or to the last remaining sheet when start is past the end.
    const int old = m_currentSheet;
    if (m_currentSheet >= start + count)
        m_currentSheet -= count;
    else if (m_currentSheet >= start)
        m_currentSheet = std::min(start, sheetCount() - 1);
    formulasChanged();
    markModified();
    emit sheetsRemoved(start, count);
    // currentSheetChanged is emitted after sheetsRemoved, and only when the index changed.
    if (old != m_currentSheet)
        emit currentSheetChanged(old, m_currentSheet);
    return true;
}

bool Workbook::moveSheet(int from, int to)
{
    if (!validSheet(from) || !validSheet(to) || from == to)
        return false;
    UndoScope scope(*m_undo, tr("Move sheet"));
    recordWorkbook();
    auto s = std::move(m_sheets[size_t(from)]);
    m_sheets.erase(m_sheets.begin() + from);
    m_sheets.insert(m_sheets.begin() + to, std::move(s));
    // Maps an old index to its new one. Moving 0 to 2 of three sheets sends 0 to 2, 1 to 0 and 2
    // to 1.
    auto remap = [&](int i) {
        if (i == from)
            return to;
        if (from < to && i > from && i <= to)
            return i - 1;
        if (from > to && i >= to && i < from)
            return i + 1;
        return i;
    };
    for (DefinedName &name : m_names)
        name.sheet = remap(name.sheet);
    m_currentSheet = remap(m_currentSheet);
    formulasChanged();
    markModified();
    emit sheetsMoved();
    return true;
}

bool Workbook::copySheetContent(int target, int source)
{
    if (!validSheet(target) || !validSheet(source) || target == source)
        return false;
    UndoScope scope(*m_undo, tr("Copy sheet"));
    recordSheet(target);
    // The whole Sheet is copied, selection and print settings included; only the target's label is
    // kept.
    const QString label = m_sheets[size_t(target)]->m_label;
    *m_sheets[size_t(target)] = *m_sheets[size_t(source)];
    m_sheets[size_t(target)]->m_label = label;
    formulasChanged();
    layoutTouched(target);
    // QRect(x, y, width, height) here covers the whole target sheet.
    contentChanged(target, QRect(0, 0, colCount(target), rowCount(target)));
    return true;
}

int Workbook::rowCount(int sheet) const
{
    return this->sheet(sheet).rowCount();
}

int Workbook::colCount(int sheet) const
{
    return this->sheet(sheet).colCount();
}

void Workbook::setRowCount(int sheet, int count)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    // Clamped to 1..MaxRowCount, so a sheet never loses its last row.
    count = std::clamp(count, 1, MaxRowCount);
    const int old = rowCount(sheet);
    if (count > old) {
        // Growing a sheet adds plain rows (inserting copies the row above).
        m_plainInsert = true;
        // Growth goes through insertRows, so it is recorded for undo and shifts structure like any
        // other insert.
        insertRows(old, count - old, sheet);
        m_plainInsert = false;
    } else if (count < old) {
        // Shrinking deletes the trailing rows together with their cells, merges and names.
        deleteRows(count, old - count, sheet);
    }
}

void Workbook::setColCount(int sheet, int count)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    count = std::clamp(count, 1, MaxColCount);
    const int old = colCount(sheet);
    if (count > old) {
        m_plainInsert = true;
        insertCols(old, count - old, sheet);
        m_plainInsert = false;
    } else if (count < old) {
        deleteCols(count, old - count, sheet);
    }
}

// ---------------------------------------------------------------- cells

// Counts a recalculation or evaluation in progress (also when it throws).
// A recalculation also sets m_calculating for its length.
struct Workbook::EvalScope
{
    // The depth counts nested evaluations. The destructor undoes both changes, even when the
    // evaluation throws.
    EvalScope(const Workbook &wb, bool recalculation) : wb(wb), recalculation(recalculation)
    {
        ++wb.m_evalDepth;
        if (recalculation)
            wb.m_calculating = true;
    }
    ~EvalScope()
    {
        --wb.m_evalDepth;
        if (recalculation)
            wb.m_calculating = false;
    }
    const Workbook &wb;
    const bool recalculation;
};

// Runs change at once, unless an evaluation or the deferred list is running; in that case it waits
// for runAfterCalculation. An empty function is ignored.
void Workbook::afterCalculation(std::function<void()> change)
{
    if (!change)
        return;
    if (m_evalDepth > 0 || m_runningAfterCalc) {
        m_afterCalc.push_back(std::move(change));
        return;
    }
    change();
}

void Workbook::runAfterCalculation() const
{
    if (m_evalDepth > 0 || m_runningAfterCalc || m_afterCalc.empty())
        return;
    // Once: a change that leads to another calculation (a label read by
    // Label!A1 references) queues its own changes for the next one, so two
    // formulas that disagree can never loop here.
    std::vector<std::function<void()>> changes = std::move(m_afterCalc);
    // The moved-from vector is cleared so it is in a known empty state for changes queued while
    // these run.
    m_afterCalc.clear();
    m_runningAfterCalc = true;
    // Resets the flag both when the loop ends and when a change throws.
    struct Reset { bool &flag; ~Reset() { flag = false; } } reset{m_runningAfterCalc};
    for (auto &change : changes)
        change();
}

void Workbook::ensureCalculated() const
{
    // Calculates only when something changed, in automatic mode, and not from inside a running
    // recalculation.
    if (m_dirty && !m_manualCalc && !m_calculating) {
        // Readers are const yet bring values up to date, hence the cast.
        auto *self = const_cast<Workbook *>(this);
        {
            EvalScope scope(*this, true);
            // A partial recalculation of the collected ranges is tried first. When more than cells
            // changed, or the bridge reports false, all sheets are recalculated (-1).
            if (!m_onlyCellsChanged || !self->m_formulas->recalcChanged(m_changedCells))
                self->m_formulas->recalc(-1);
        }
        // calculated() runs after the scope has closed, before recalculated is emitted and before
        // the deferred changes run.
        calculated();
        emit self->recalculated();
        runAfterCalculation();
    }
}

void Workbook::calculateIfNeeded() const
{
    ensureCalculated();
}

Cell Workbook::cell(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    if (!c)
        return Cell();
    // Only a formula cell in a dirty book needs calculating. The cell is looked up again
    // afterwards, since the calculation may have written to the sheet.
    if (!c->formula.isEmpty() && m_dirty) {
        ensureCalculated();
        c = this->sheet(sheet).cellAt(col, row);
    }
    return *c;
}

CellType Workbook::cellType(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    if (!c)
        return CellType::Empty;
    if (!c->formula.isEmpty() && m_dirty) {
        ensureCalculated();
        c = this->sheet(sheet).cellAt(col, row);
    }
    return c->type;
}

QString Workbook::cellText(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    if (!c)
        return QString();
    if (!c->formula.isEmpty() && m_dirty) {
        ensureCalculated();
        c = this->sheet(sheet).cellAt(col, row);
    }
    // Returns the text shown for the cell under its format.
    return shownText(*c, m_formats.at(c->format));
}

double Workbook::cellDouble(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    if (!c)
        return 0;
    if (!c->formula.isEmpty() && m_dirty) {
        ensureCalculated();
        c = this->sheet(sheet).cellAt(col, row);
    }
    // A number is returned as it is. A text without error that readEnteredNumber accepts gives
    // that number; anything else, including an empty cell, gives 0.
    if (c->type == CellType::Number)
        return c->number;
    if (c->type == CellType::Text && !c->error) {
        double v = 0;
        if (formula::readEnteredNumber(c->text, &v))
            return v;
    }
    return 0;
}

void Workbook::setCellText(int col, int row, int sheet, const QString &text, bool direct)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return;
    Sheet &s = sheetRef(sheet);
    const Cell *old = s.cellAt(col, row);
    const CellType type = text.isEmpty() ? CellType::Empty : CellType::Text;
    // Same type and text and no error, so there is nothing to do and no undo step.
    if (old && old->type == type && old->text == text && !old->error)
        return;
    // Clearing a cell that has no entry does nothing.
    if (!old && type == CellType::Empty)
        return;
    UndoScope scope(*m_undo, tr("Edit cell"));
    // direct skips the undo record, although the change still happens inside the scope.
    if (!direct)
        recordCell(sheet, col, row);
    // Formula, note and format are left as they are; only type, text, number and error change.
    Cell &c = s.cellRef(col, row);
    c.type = type;
    c.text = text;
    c.number = 0;
    c.error = false;
    // Lets the sheet drop the entry once nothing is left in it, for example after the text is
    // cleared.
    s.dropIfBlank(col, row);
    contentChanged(sheet, QRect(col, row, 1, 1));
}

// Callers have already checked the cell and opened an UndoScope.
void Workbook::putNumber(int sheet, int col, int row, double value, bool direct)
{
    if (!direct)
        recordCell(sheet, col, row);
    Sheet &s = sheetRef(sheet);
    // A stored cell is found through the sheet's last-row cache.
    Cell *stored = s.cellPtr(col, row);
    (stored ? *stored : s.cellRef(col, row)).setNumber(value);
}

void Workbook::setCellDouble(int col, int row, int sheet, double value, bool direct)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return;
    // holdsNumber avoids rewriting an unchanged number, so there is no undo step and no signal.
    if (const Cell *old = sheetRef(sheet).cellAt(col, row); old && old->holdsNumber(value))
        return;
    UndoScope scope(*m_undo, tr("Edit cell"));
    putNumber(sheet, col, row, value, direct);
    contentChanged(sheet, QRect(col, row, 1, 1));
}

void Workbook::setRangeDoubles(int sheet, const QRect &range, const double *values, bool direct)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || range.isEmpty())
        return;
    const Sheet &s = sheetRef(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return;
    UndoScope scope(*m_undo, tr("Edit cell"));
    QRect changed;
    for (int row = r.top(); row <= r.bottom(); ++row) {
        // values is laid out row by row over the unclipped range. With the range starting at
        // (2,3), 4 wide, and the clip starting at column 4, row 5 starts at values + (5-3)*4 +
        // (4-2) = values + 10.
        const double *line = values + qsizetype(row - range.top()) * range.width() + (r.left() - range.left());
        if (direct) {
            // Nothing to record first: the row is written in one pass.
            const auto [first, last] = sheetRef(sheet).putRowNumbers(row, r.left(), line, r.width());
            // putRowNumbers returns the first and last columns it changed; first > last means the
            // row already held these values.
            if (first <= last)
                changed |= QRect(first, row, last - first + 1, 1);
            continue;
        }
        for (int col = r.left(); col <= r.right(); ++col) {
            const double value = line[col - r.left()];
            if (const Cell *old = s.cellAt(col, row); old && old->holdsNumber(value))
                continue;
            putNumber(sheet, col, row, value, direct);
            // Changed cells are united into one bounding rect, which is reported with a single
            // contentChanged.
            changed |= QRect(col, row, 1, 1);
        }
    }
    if (!changed.isEmpty())
        contentChanged(sheet, changed);
}

// Stores a formula's result. When the cell has a formula, m_dirty is left as it was, so storing
// the result does not itself ask for another calculation. A cell without a formula is marked dirty
// like any other edit.
void Workbook::setCalculatedText(int col, int row, int sheet, const QString &text, bool direct)
{
    const bool wasDirty = m_dirty;
    const bool isFormula = hasFormula(col, row, sheet);
    setCellText(col, row, sheet, text, direct);
    if (isFormula)
        m_dirty = wasDirty;
}

void Workbook::setCalculatedDouble(int col, int row, int sheet, double value, bool direct)
{
    const bool wasDirty = m_dirty;
    const bool isFormula = hasFormula(col, row, sheet);
    setCellDouble(col, row, sheet, value, direct);
    if (isFormula)
        m_dirty = wasDirty;
}

QString Workbook::refusedText(int col, int row, int sheet, const QString &text) const
{
    // m_textEntryCheck, when set, returns a non-empty reason to refuse a text. Empty text is never
    // refused.
    if (!m_textEntryCheck || text.isEmpty())
        return QString();
    return m_textEntryCheck(col, row, resolveSheet(sheet), text);
}

QString Workbook::refusedInput(int col, int row, int sheet, const QString &input) const
{
    sheet = resolveSheet(sheet);
    // Invalid cells, blank input and formulas ('=' followed by something) are not checked here.
    if (!validCell(sheet, col, row) || input.trimmed().isEmpty()
        || (input.startsWith(QLatin1Char('=')) && input.size() > 1))
        return QString();
    double v = 0;
    // A number is accepted, unless the cell is formatted as Text; then it is checked as text.
    if (format(col, row, sheet).formatType != FormatText && formula::readEnteredNumber(input, &v))
        return QString();
    return refusedText(col, row, sheet, input);
}

bool Workbook::inputCell(int col, int row, int sheet, const QString &input)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return false;
    // '=' on its own is not a formula and goes down the text path.
    if (input.startsWith(QLatin1Char('=')) && input.size() > 1) {
        return setFormula(col, row, sheet, input);
    }
    // A refused input changes nothing and returns false; refusedInput gives the reason.
    if (!refusedInput(col, row, sheet, input).isEmpty())
        return false;
    UndoScope scope(*m_undo, tr("Edit cell"));
    recordCell(sheet, col, row);
    Sheet &s = sheetRef(sheet);
    // Replacing a formula with a value changes the dependency plan, so this is noted before the
    // cell is rewritten.
    const bool hadFormula = s.cellAt(col, row) && !s.cellAt(col, row)->formula.isEmpty();
    Cell &c = s.cellRef(col, row);
    c.formula.clear();
    c.error = false;
    double v = 0;
    // Whitespace-only input empties the cell.
    if (input.trimmed().isEmpty()) {
        c.type = CellType::Empty;
        c.text.clear();
        c.number = 0;
    } else if (m_formats.at(c.format).formatType != FormatText && formula::readEnteredNumber(input, &v)) {
        c.type = CellType::Number;
        c.number = v;
        c.text.clear();
    } else {
        c.type = CellType::Text;
        c.text = input;
        c.number = 0;
    }
    s.dropIfBlank(col, row);
    if (hadFormula)
        formulasChanged();
    contentChanged(sheet, QRect(col, row, 1, 1));
    return true;
}

void Workbook::setCell(int col, int row, int sheet, const Cell &cell)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return;
    UndoScope scope(*m_undo, tr("Edit cell"));
    recordCell(sheet, col, row);
    Sheet &s = sheetRef(sheet);
    const Cell *old = s.cellAt(col, row);
    // Only a change of formula text rebuilds the plan.
    const bool formulaChange = (old ? old->formula : QString()) != cell.formula;
    Cell c = cell;
    // A format id outside the table falls back to format 0.
    if (qsizetype(c.format) >= m_formats.size())
        c.format = 0;
    s.putCell(col, row, c);
    if (formulaChange)
        formulasChanged();
    contentChanged(sheet, QRect(col, row, 1, 1));
}

QString Workbook::formula(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    return c ? c->formula : QString();
}

bool Workbook::hasFormula(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    return c && !c->formula.isEmpty();
}

bool Workbook::setFormula(int col, int row, int sheet, const QString &text)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return false;
    QString t = text.trimmed();
    // One leading '=' is dropped after trimming, so '=B2*2' and 'B2*2' store the same formula.
    if (t.startsWith(QLatin1Char('=')))
        t.remove(0, 1);
    Sheet &s = sheetRef(sheet);
    const Cell *old = s.cellAt(col, row);
    // An empty formula removes the existing one and keeps the cell's last value. When there is no
    // formula to remove, the call does nothing and returns true.
    if (t.isEmpty()) {
        if (!old || old->formula.isEmpty())
            return true;
        UndoScope scope(*m_undo, tr("Remove formula"));
        recordCell(sheet, col, row);
        s.cellRef(col, row).formula.clear();
        s.dropIfBlank(col, row);
        formulasChanged();
        contentChanged(sheet, QRect(col, row, 1, 1));
        return true;
    }
    const formula::Formula &f = m_formulas->parsed(t);
    // A text that does not parse returns false and changes nothing, as with '=SUM('.
    if (!f.isValid())
        return false;
    // Formulas are stored as the parser's canonical text, so two spellings of the same formula
    // compare equal here and nothing is set.
    const QString canonical = f.toString();
    if (old && old->formula == canonical)
        return true;
    UndoScope scope(*m_undo, tr("Set formula"));
    recordCell(sheet, col, row);
    Cell &c = s.cellRef(col, row);
    c.formula = canonical;
    // An empty cell holds the number 0 until the calculation stores the real result.
    if (c.type == CellType::Empty) {
        c.type = CellType::Number;
        c.number = 0;
    }
    formulasChanged();
    contentChanged(sheet, QRect(col, row, 1, 1));
    return true;
}

QString Workbook::note(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    return c ? c->note : QString();
}

void Workbook::setNote(int col, int row, int sheet, const QString &note)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return;
    Sheet &s = sheetRef(sheet);
    const Cell *old = s.cellAt(col, row);
    if ((old ? old->note : QString()) == note)
        return;
    UndoScope scope(*m_undo, tr("Edit note"));
    recordCell(sheet, col, row);
    s.cellRef(col, row).note = note;
    s.dropIfBlank(col, row);
    // Notes go through markModified and cellsChanged rather than contentChanged, so the bridge is
    // not told and m_dirty is not set.
    markModified();
    emit cellsChanged(sheet, QRect(col, row, 1, 1));
}

// ---------------------------------------------------------------- formats

const CellFormat &Workbook::format(int col, int row, int sheet) const
{
    const Cell *c = this->sheet(sheet).cellAt(col, row);
    // A cell with no entry uses format 0.
    return m_formats.at(c ? c->format : 0);
}

void Workbook::setFormat(int col, int row, int sheet, const CellFormat &format)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return;
    // intern returns the id of an equal format already in the table, so equal formats are compared
    // by id.
    const FormatId id = m_formats.intern(format);
    Sheet &s = sheetRef(sheet);
    const Cell *old = s.cellAt(col, row);
    if ((old ? old->format : 0) == id)
        return;
    UndoScope scope(*m_undo, tr("Format cell"));
    recordCell(sheet, col, row);
    s.cellRef(col, row).format = id;
    s.dropIfBlank(col, row);
    markModified();
    emit cellsChanged(sheet, QRect(col, row, 1, 1));
}

void Workbook::modifyFormat(int sheet, const QRect &range, const std::function<void(CellFormat &)> &fn)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return;
    UndoScope scope(*m_undo, tr("Format cells"));
    // Large ranges get a snapshot of the sheet before the per-cell records.
    recordLargeRange(sheet, r);
    QHash<FormatId, FormatId> mapped;
    // Neighbouring cells mostly share a format: the last mapping is tried first.
    FormatId lastFrom = 0;
    FormatId lastTo = 0;
    bool haveLast = false;
    bool any = false;
    for (int row = r.top(); row <= r.bottom(); ++row) {
        for (int col = r.left(); col <= r.right(); ++col) {
            const Cell *old = s.cellAt(col, row);
            const FormatId from = old ? old->format : 0;
            FormatId to;
            // Each distinct source format is passed to fn only once: 1000 cells that all use
            // format 0 call fn a single time.
            if (haveLast && from == lastFrom) {
                to = lastTo;
            } else {
                auto it = mapped.constFind(from);
                if (it != mapped.constEnd()) {
                    to = it.value();
                } else {
                    CellFormat f = m_formats.at(from);
                    fn(f);
                    to = m_formats.intern(f);
                    mapped.insert(from, to);
                }
                lastFrom = from;
                lastTo = to;
                haveLast = true;
            }
            // Cells whose format does not change get no undo record.
            if (to == from)
                continue;
            recordCell(sheet, col, row);
            // cellRef creates an entry for an empty cell so it can carry the format; dropIfBlank
            // follows for entries that end up blank.
            s.cellRef(col, row).format = to;
            s.dropIfBlank(col, row);
            any = true;
        }
    }
    if (any) {
        markModified();
        emit cellsChanged(sheet, r);
    }
}

int Workbook::colorIndex(QRgb rgb)
{
    // Alpha is forced to opaque, so colours that differ only in alpha share one entry.
    rgb |= 0xFF000000u;
    // A linear search; a new colour is appended and its index returned.
    const int i = int(m_palette.indexOf(rgb));
    if (i >= 0)
        return i;
    m_palette.append(rgb);
    return int(m_palette.size()) - 1;
}

QRgb Workbook::color(int index) const
{
    // Out-of-range indexes read as black.
    if (index < 0 || index >= m_palette.size())
        return qRgb(0, 0, 0);
    return m_palette.at(index);
}

int Workbook::fontIndex(const QString &name)
{
    // Names match case-insensitively, so differently cased spellings share the first matching
    // entry.
    for (int i = 0; i < m_fonts.size(); ++i)
        if (m_fonts.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    m_fonts.append(name);
    return int(m_fonts.size()) - 1;
}

QString Workbook::fontName(int index) const
{
    // Out-of-range indexes read the first font.
    if (index < 0 || index >= m_fonts.size())
        return m_fonts.value(0);
    return m_fonts.at(index);
}

void Workbook::setBorders(int sheet, const QRect &range, int sides, int style, int color)
{
    modifyFormat(sheet, range, [&](CellFormat &f) {
        for (int side = 0; side < BorderSideCount; ++side) {
            // Bit i of sides selects border side i. drawLines uses 1, 2, 4 and 8 for left, top,
            // right and bottom, and 16 and 32 for the diagonals.
            if (sides & (1 << side)) {
                f.borders[size_t(side)].style = style;
                // A colour of -1 or more is written, and anything lower keeps each side's colour.
                // clearBorderLines passes -1, which is written.
                if (color >= -1)
                    f.borders[size_t(side)].color = color;
            }
        }
    });
}

void Workbook::drawLines(int sheet, const QRect &range, int kind, int style, int color)
{
    sheet = resolveSheet(sheet);
    const QRect r = range.normalized();
    // All setBorders calls for one kind run inside this one UndoScope.
    UndoScope scope(*m_undo, tr("Draw lines"));
    switch (kind) {
    case LineKindGrid:
        setBorders(sheet, r, 15, style, color);
        break;
    case LineKindFrame:
        // A frame touches only the outer cells: the top of the first row, the bottom of the last
        // row, the left of the first column and the right of the last column.
        setBorders(sheet, QRect(r.left(), r.top(), r.width(), 1), 2, style, color);
        setBorders(sheet, QRect(r.left(), r.bottom(), r.width(), 1), 8, style, color);
        setBorders(sheet, QRect(r.left(), r.top(), 1, r.height()), 1, style, color);
        setBorders(sheet, QRect(r.right(), r.top(), 1, r.height()), 4, style, color);
        break;
    case LineKindLeft:
        setBorders(sheet, r, 1, style, color);
        break;
    case LineKindRight:
        setBorders(sheet, r, 4, style, color);
        break;
    case LineKindTop:
        setBorders(sheet, r, 2, style, color);
        break;
    case LineKindBottom:
        setBorders(sheet, r, 8, style, color);
        break;
    case LineKindDiagonalUp:
        setBorders(sheet, r, 16, style, color);
        break;
    case LineKindDiagonalDown:
        setBorders(sheet, r, 32, style, color);
        break;
    // An unknown kind draws nothing.
    default:
        break;
    }
}

void Workbook::clearBorderLines(int sheet, const QRect &range, int kind)
{
    drawLines(sheet, range, kind, LineNone, -1);
}

// ---------------------------------------------------------------- merges

bool Workbook::mergeCells(int sheet, const QRect &range)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return false;
    Sheet &s = sheetRef(sheet);
    // The range is clipped to the sheet; when nothing is left, the call returns false.
    const QRect r = s.clip(range);
    if (r.isEmpty())
        return false;
    UndoScope scope(*m_undo, tr("Merge cells"));
    recordSheet(sheet);
    // Every merge that touches the new range is removed first, so merges never overlap.
    s.m_merges.erase(std::remove_if(s.m_merges.begin(), s.m_merges.end(),
                                    [&](const QRect &m) { return m.intersects(r); }),
                     s.m_merges.end());
    // A one-cell range adds no merge, so merging a single cell only removes the merges over it.
    if (r.width() > 1 || r.height() > 1)
        s.m_merges.append(r);
    layoutTouched(sheet);
    emit cellsChanged(sheet, r);
    return true;
}

void Workbook::unmergeCells(int sheet, const QRect &range)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    const QRect r = range.normalized();
    if (std::none_of(s.m_merges.begin(), s.m_merges.end(), [&](const QRect &m) { return m.intersects(r); }))
        return;
    UndoScope scope(*m_undo, tr("Unmerge cells"));
    recordSheet(sheet);
    // The reported range grows to cover each whole block removed, so all of each block repaints.
    QRect touched = r;
    for (const QRect &m : std::as_const(s.m_merges))
        if (m.intersects(r))
            touched = touched.united(m);
    s.m_merges.erase(std::remove_if(s.m_merges.begin(), s.m_merges.end(),
                                    [&](const QRect &m) { return m.intersects(r); }),
                     s.m_merges.end());
    layoutTouched(sheet);
    emit cellsChanged(sheet, touched);
}

QRect Workbook::mergeRange(int col, int row, int sheet) const
{
    return this->sheet(sheet).mergeAt(col, row);
}

bool Workbook::isMerged(int col, int row, int sheet) const
{
    const QRect m = mergeRange(col, row, sheet);
    // A cell counts as merged only when its block is larger than one cell.
    return m.width() > 1 || m.height() > 1;
}

// ---------------------------------------------------------------- pictures, controls

int Workbook::addImage(const QString &filePath)
{
    QFile f(filePath);
    // An unreadable or empty file gives -1.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = f.readAll();
    if (data.isEmpty())
        return -1;
    // The image is stored under the file name without its directory.
    return addImageData(data, QFileInfo(filePath).fileName());
}

int Workbook::addImageData(const QByteArray &data, const QString &name)
{
    // Identical bytes return the existing index, so the same picture is stored only once.
    for (size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i].data == data)
            return int(i);
    m_images.push_back(Image{name, data});
    // Adding image data marks the book modified but opens no undo scope.
    markModified();
    return int(m_images.size()) - 1;
}

bool Workbook::setCellImage(int col, int row, int sheet, int imageIndex, int p5, int p6, int p7)
{
    return setRangeImage(sheet, QRect(col, row, 1, 1), imageIndex, p5, p6, p7);
}

bool Workbook::setRangeImage(int sheet, const QRect &range, int imageIndex, int p5, int p6, int p7)
{
    sheet = resolveSheet(sheet);
    // An imageIndex below 0 removes the picture; an index at or past imageCount fails.
    if (!validSheet(sheet) || imageIndex >= imageCount())
        return false;
    Sheet &s = sheetRef(sheet);
    const QRect r = range.normalized();
    UndoScope scope(*m_undo, tr("Picture"));
    recordSheet(sheet);
    // A placement is identified by its top-left cell, so any picture anchored there is replaced.
    s.m_pictures.erase(std::remove_if(s.m_pictures.begin(), s.m_pictures.end(),
                                      [&](const PicturePlacement &p) { return p.range.topLeft() == r.topLeft(); }),
                       s.m_pictures.end());
    if (imageIndex >= 0)
        s.m_pictures.append(PicturePlacement{imageIndex, r, p5, p6, p7});
    layoutTouched(sheet);
    emit cellsChanged(sheet, r);
    return true;
}

int Workbook::addChart(int sheet, const ChartObject &chart)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return -1;
    Sheet &s = sheetRef(sheet);
    UndoScope scope(*m_undo, tr("Chart"));
    recordSheet(sheet);
    ChartObject c = chart;
    // Both rects are normalized so that later contains and intersects tests hold.
    c.data = c.data.normalized();
    c.range = c.range.normalized();
    s.m_charts.append(c);
    layoutTouched(sheet);
    emit cellsChanged(sheet, c.range);
    return int(s.m_charts.size()) - 1;
}

bool Workbook::setChart(int sheet, int index, const ChartObject &chart)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || index < 0 || index >= sheetRef(sheet).m_charts.size())
        return false;
    Sheet &s = sheetRef(sheet);
    UndoScope scope(*m_undo, tr("Chart"));
    recordSheet(sheet);
    const QRect old = s.m_charts[index].range;
    ChartObject c = chart;
    c.data = c.data.normalized();
    c.range = c.range.normalized();
    s.m_charts[index] = c;
    layoutTouched(sheet);
    // Both the old and the new area are reported, so the chart is erased where it was and drawn
    // where it is now.
    emit cellsChanged(sheet, old.united(c.range));
    return true;
}

bool Workbook::removeChart(int sheet, int index)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || index < 0 || index >= sheetRef(sheet).m_charts.size())
        return false;
    Sheet &s = sheetRef(sheet);
    UndoScope scope(*m_undo, tr("Chart"));
    recordSheet(sheet);
    const QRect old = s.m_charts[index].range;
    s.m_charts.removeAt(index);
    layoutTouched(sheet);
    emit cellsChanged(sheet, old);
    return true;
}

int Workbook::cellImage(int col, int row, int sheet) const
{
    // The first placement that covers the cell wins.
    for (const PicturePlacement &p : this->sheet(sheet).pictures())
        if (p.range.contains(col, row))
            return p.imageIndex;
    return -1;
}

void Workbook::setCellControl(int col, int row, int sheet, const QString &text, int kind)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, row))
        return;
    Sheet &s = sheetRef(sheet);
    // kind 0 means no control. The comparison keeps an unchanged control from adding an undo step.
    const CellControl now = kind == 0 ? CellControl() : CellControl{kind, text};
    if (s.control(col, row) == now)
        return;
    UndoScope scope(*m_undo, tr("Cell control"));
    recordCell(sheet, col, row);
    // Controls are keyed by Sheet::key; shiftStructure reads the column back from the low 32 bits
    // and the row from the high 32 bits.
    if (kind == 0)
        s.m_controls.remove(Sheet::key(col, row));
    else
        s.m_controls.insert(Sheet::key(col, row), now);
    markModified();
    emit cellsChanged(sheet, QRect(col, row, 1, 1));
}

CellControl Workbook::cellControl(int col, int row, int sheet) const
{
    return this->sheet(sheet).control(col, row);
}

// ---------------------------------------------------------------- rows and columns

int Workbook::rowHeight(int row, int sheet) const
{
    return this->sheet(sheet).rowHeight(row);
}

int Workbook::colWidth(int col, int sheet) const
{
    return this->sheet(sheet).colWidth(col);
}

void Workbook::setRowHeight(int row, int sheet, int pixels)
{
    sheet = resolveSheet(sheet);
    // Row validity is checked through column 0.
    if (!validCell(sheet, 0, row))
        return;
    // Heights are clamped to 0..4096, and 0 is kept as a valid height.
    pixels = std::clamp(pixels, 0, 4096);
    Sheet &s = sheetRef(sheet);
    if (s.rowPtr(row) && s.rowPtr(row)->height == pixels)
        return;
    UndoScope scope(*m_undo, tr("Row height"));
    recordSheet(sheet);
    s.rowRef(row).height = pixels;
    s.invalidateOffsets();
    layoutTouched(sheet);
}

void Workbook::setColWidth(int col, int sheet, int pixels)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col, 0))
        return;
    pixels = std::clamp(pixels, 0, 4096);
    Sheet &s = sheetRef(sheet);
    // A stored width below 0 is replaced even when colWidth already reports pixels, so the width
    // becomes explicit.
    if (s.colWidth(col) == pixels && s.m_colWidths[size_t(col)] >= 0)
        return;
    UndoScope scope(*m_undo, tr("Column width"));
    recordSheet(sheet);
    s.m_colWidths[size_t(col)] = pixels;
    layoutTouched(sheet);
}

int Workbook::measureText(const QString &text, const CellFormat &format, bool height) const
{
    // With a GUI application, real font metrics are used; the font falls back to 10 points when
    // the format has no size.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont font(fontName(format.fontIndex));
        font.setPointSizeF(format.fontSize > 0 ? format.fontSize : 10.0);
        font.setBold(format.fontStyle & StyleBold);
        font.setItalic(format.fontStyle & StyleItalic);
        const QFontMetrics fm(font);
        if (height) {
            // Only wrapped text counts its lines for the height; the width takes the widest line.
            const int lines = format.textLayout == LayoutWrap ? int(text.count(QLatin1Char('\n'))) + 1 : 1;
            return fm.height() * lines;
        }
        int w = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            w = std::max(w, fm.horizontalAdvance(line));
        return w;
    }
    // Without a GUI: an estimate from the point size (CJK characters are square).
    const double px = (format.fontSize > 0 ? format.fontSize : 10.0) * 96.0 / 72.0;
    if (height)
        return int(std::ceil(px * 1.3));
    double w = 0;
    for (QChar c : text)
        w += c.unicode() >= 0x2E80 ? px : px * 0.55;
    return int(std::ceil(w));
}

int Workbook::bestRowHeight(int row, int sheet) const
{
    const Sheet &s = this->sheet(sheet);
    int best = 0;
    s.forEachInRow(row, 0, s.colCount() - 1, [&](int col, const Cell &c) {
        // Empty cells and cells inside vertically merged blocks do not count.
        if (c.type == CellType::Empty || s.mergeAt(col, row).height() > 1)
            return;
        // The shown text is measured, so measuring a formula cell may trigger a calculation.
        best = std::max(best, measureText(cellText(col, row, resolveSheet(sheet)), m_formats.at(c.format), true));
    });
    // Adds 6 pixels of padding; a row with nothing measured gets the default height.
    return best == 0 ? Sheet::DefaultRowHeight : best + 6;
}

int Workbook::bestColWidth(int col, int sheet) const
{
    const Sheet &s = this->sheet(sheet);
    const int sh = resolveSheet(sheet);
    int best = 0;
    for (int row = 0; row < s.rowCount(); ++row) {
        const Cell *c = s.cellAt(col, row);
        if (!c || c->type == CellType::Empty || s.mergeAt(col, row).width() > 1)
            continue;
        best = std::max(best, measureText(cellText(col, row, sh), m_formats.at(c->format), false));
    }
    // Adds 8 pixels of padding; a column with nothing measured gets the default width.
    return best == 0 ? Sheet::DefaultColWidth : best + 8;
}

void Workbook::recordStructureEdit(int sheet)
{
    recordSheet(sheet);
    // Structure edits can move or delete names, so the name list is recorded whenever it is not
    // empty.
    if (!m_names.isEmpty())
        m_undo->recordNames();
}

// How many of count lines from start may be deleted out of total: those
// that exist, keeping at least one; 0 when none may.
static int deletableCount(int start, int count, int total)
{
    // With total 10, start 8 and count 5 this gives min(5, 2, 9) = 2. With total 1 it gives 0, so
    // the last line can never be deleted.
    if (start < 0 || start >= total)
        return 0;
    return std::min({count, total - start, total - 1});
}

void Workbook::shiftStructure(int sheet, bool rows, int start, int count)
{
    Sheet &s = sheetRef(sheet);
    // Merges, pictures, names, breaks, frozen panes, print ranges, outlines.
    QVector<QRect> merges;
    // Merges shrunk to a single cell are dropped.
    for (QRect m : std::as_const(s.m_merges))
        if (shiftRect(m, rows, start, count) && (m.width() > 1 || m.height() > 1))
            merges.append(m);
    s.m_merges = merges;
    QVector<PicturePlacement> pictures;
    for (PicturePlacement p : std::as_const(s.m_pictures))
        if (shiftRect(p.range, rows, start, count))
            pictures.append(p);
    s.m_pictures = pictures;
    // A chart whose cells or data are deleted whole goes with them.
    QVector<ChartObject> charts;
    // The chart's placement and its data range each shift; the chart is dropped when either is
    // deleted whole.
    for (ChartObject c : std::as_const(s.m_charts))
        if (shiftRect(c.range, rows, start, count) && shiftRect(c.data, rows, start, count))
            charts.append(c);
    s.m_charts = charts;
    QHash<quint64, CellControl> controls;
    for (auto it = s.m_controls.cbegin(); it != s.m_controls.cend(); ++it) {
        // The key holds the column in its low 32 bits and the row in its high 32 bits.
        int col = int(quint32(it.key()));
        int row = int(it.key() >> 32);
        if (shiftIndex(rows ? row : col, start, count))
            controls.insert(Sheet::key(col, row), it.value());
    }
    s.m_controls = controls;
    QSet<int> &breaks = rows ? s.m_horzBreaks : s.m_vertBreaks;
    QSet<int> newBreaks;
    for (int b : std::as_const(breaks))
        if (shiftIndex(b, start, count))
            newBreaks.insert(b);
    breaks = newBreaks;
    int &ff = rows ? s.m_frozenRowFirst : s.m_frozenColFirst;
    int &fl = rows ? s.m_frozenRowLast : s.m_frozenColLast;
    // Only a frozen span that exists (last >= first) is shifted. If it is deleted whole it becomes
    // first 0, last -1, the same values setFrozenRows stores when unfreezing.
    if (fl >= ff && !shiftSpan(ff, fl, start, count)) {
        ff = 0;
        fl = -1;
    }
    PrintSettings &ps = s.m_print;
    int &tf = rows ? ps.titleRowFirst : ps.titleColFirst;
    int &tl = rows ? ps.titleRowLast : ps.titleColLast;
    // Title lines use -1 for none, and printArea uses a null rect for none.
    if (tf >= 0 && tl >= tf && !shiftSpan(tf, tl, start, count))
        tf = tl = -1;
    if (!ps.printArea.isNull() && !shiftRect(ps.printArea, rows, start, count))
        ps.printArea = QRect();
    QVector<Outline> &outlines = rows ? s.m_rowOutlines : s.m_colOutlines;
    QVector<Outline> newOutlines;
    for (Outline o : std::as_const(outlines))
        if (shiftSpan(o.first, o.last, start, count))
            newOutlines.append(o);
    outlines = newOutlines;
    // Walked backwards so removeAt does not skip a name. Only names on this sheet are shifted or
    // dropped.
    for (int i = m_names.size() - 1; i >= 0; --i) {
        if (m_names[i].sheet != sheet)
            continue;
        if (!shiftRect(m_names[i].range, rows, start, count))
            m_names.removeAt(i);
    }
    // References in every formula are adjusted for this structure change.
    m_formulas->shiftAll(formula::StructureChange{sheet, rows ? formula::Axis::Rows : formula::Axis::Columns, start, count},
                         sheet);
    formulasChanged();
    markModified();
}

bool Workbook::insertRows(int start, int count, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || count <= 0)
        return false;
    Sheet &s = sheetRef(sheet);
    // start may equal rowCount, which appends; the new total may not exceed MaxRowCount.
    if (start < 0 || start > s.rowCount() || s.rowCount() + count > MaxRowCount)
        return false;
    UndoScope scope(*m_undo, tr("Insert rows"));
    recordStructureEdit(sheet);
    // The template row: the one above, or the one below when inserting at the top.
    const int tmplIndex = m_plainInsert ? -1 : (start > 0 ? start - 1 : (s.rowCount() > 0 ? 0 : -1));
    // The template carries only the row height and formats. Each cell of the source row with a
    // non-zero format becomes a format-only cell, and contents are not copied. Growth through
    // setRowCount uses no template.
    Sheet::Row tmpl;
    if (tmplIndex >= 0) {
        static const Sheet::Row none;
        // A source row with no entry is read as a default Row.
        const Sheet::Row &src = s.rowPtr(tmplIndex) ? *s.rowPtr(tmplIndex) : none;
        tmpl.height = src.height;
        for (const auto &[col, c] : src.cells) {
            if (c.format != 0) {
                Cell f;
                f.format = c.format;
                tmpl.cells.emplace_back(col, f);
            }
        }
    }
    s.insertRowEntries(start, count, tmpl);
    shiftStructure(sheet, true, start, count);
    emit rowsInserted(sheet, start, count);
    emit layoutChanged(sheet);
    return true;
}

bool Workbook::deleteRows(int start, int count, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || count <= 0)
        return false;
    Sheet &s = sheetRef(sheet);
    count = deletableCount(start, count, s.rowCount());
    if (count <= 0)
        return false;
    UndoScope scope(*m_undo, tr("Delete rows"));
    recordStructureEdit(sheet);
    s.eraseRowEntries(start, count);
    shiftStructure(sheet, true, start, -count);
    emit rowsRemoved(sheet, start, count);
    emit layoutChanged(sheet);
    return true;
}

bool Workbook::insertCols(int start, int count, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || count <= 0)
        return false;
    Sheet &s = sheetRef(sheet);
    if (start < 0 || start > s.colCount() || s.colCount() + count > MaxColCount)
        return false;
    UndoScope scope(*m_undo, tr("Insert columns"));
    recordStructureEdit(sheet);
    // The new columns take the width of column start - 1. At start 0, or for plain growth, they
    // get -1 instead.
    const int tmplCol = start > 0 ? start - 1 : 0;
    const int tmplWidth = s.colCount() > 0 && !m_plainInsert ? s.m_colWidths[size_t(tmplCol)] : -1;
    for (auto &[rowIndex, row] : s.m_rows) {
        // Each row's cells are sorted by column. A binary search finds the first cell at or after
        // start, and that cell and every later one move right by count.
        auto it = std::lower_bound(row.cells.begin(), row.cells.end(), start,
                                   [](const auto &e, int c) { return e.first < c; });
        FormatId fmt = 0;
        // The format comes from the cell just left of start, or from the cell at column 0 when
        // inserting there; plain growth takes no format.
        if (m_plainInsert)
            fmt = 0;
        else if (start > 0 && it != row.cells.begin() && std::prev(it)->first == start - 1)
            fmt = std::prev(it)->second.format;
        else if (start == 0 && it != row.cells.end() && it->first == 0)
            fmt = it->second.format;
        for (auto j = it; j != row.cells.end(); ++j)
            j->first += count;
        if (fmt != 0) {
            Cell f;
            f.format = fmt;
            std::vector<std::pair<int, Cell>> added;
            for (int i = 0; i < count; ++i)
                added.emplace_back(start + i, f);
            // count format-only cells are inserted at that position, which keeps the row sorted.
            row.cells.insert(it, added.begin(), added.end());
        }
    }
    s.m_colWidths.insert(s.m_colWidths.begin() + start, size_t(count), start > 0 ? tmplWidth : -1);
    s.m_colCount += count;
    s.invalidateOffsets();
    shiftStructure(sheet, false, start, count);
    emit columnsInserted(sheet, start, count);
    emit layoutChanged(sheet);
    return true;
}

bool Workbook::deleteCols(int start, int count, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || count <= 0)
        return false;
    Sheet &s = sheetRef(sheet);
    count = deletableCount(start, count, s.colCount());
    if (count <= 0)
        return false;
    UndoScope scope(*m_undo, tr("Delete columns"));
    recordStructureEdit(sheet);
    for (auto &[rowIndex, row] : s.m_rows) {
        // The cells in [start, start + count) are erased, and the ones after them move left by
        // count.
        auto first = std::lower_bound(row.cells.begin(), row.cells.end(), start,
                                      [](const auto &e, int c) { return e.first < c; });
        auto last = std::lower_bound(first, row.cells.end(), start + count,
                                     [](const auto &e, int c) { return e.first < c; });
        for (auto j = last; j != row.cells.end(); ++j)
            j->first -= count;
        row.cells.erase(first, last);
    }
    s.m_colWidths.erase(s.m_colWidths.begin() + start, s.m_colWidths.begin() + start + count);
    s.m_colCount -= count;
    s.invalidateOffsets();
    shiftStructure(sheet, false, start, -count);
    emit columnsRemoved(sheet, start, count);
    emit layoutChanged(sheet);
    return true;
}

bool Workbook::swapRows(int row1, int row2, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, 0, row1) || !validCell(sheet, 0, row2))
        return false;
    if (row1 == row2)
        return true;
    // Formula values are brought up to date first, so the cells carry current results when they
    // move.
    ensureCalculated();
    Sheet &s = sheetRef(sheet);
    UndoScope scope(*m_undo, tr("Move row"));
    // Column 0 is not swapped, because the loop starts at column 1.
    for (int col = 1; col < s.colCount(); ++col) {
        recordCell(sheet, col, row1);
        recordCell(sheet, col, row2);
        const Cell a = s.cellAt(col, row1) ? *s.cellAt(col, row1) : Cell();
        const Cell b = s.cellAt(col, row2) ? *s.cellAt(col, row2) : Cell();
        s.putCell(col, row1, b);
        s.putCell(col, row2, a);
        // Controls travel with their cells.
        const CellControl ca = s.control(col, row1), cb = s.control(col, row2);
        s.m_controls.remove(Sheet::key(col, row1));
        s.m_controls.remove(Sheet::key(col, row2));
        if (cb.kind)
            s.m_controls.insert(Sheet::key(col, row1), cb);
        if (ca.kind)
            s.m_controls.insert(Sheet::key(col, row2), ca);
    }
    formulasChanged();
    // The reported range covers every row between the two, inclusive, across the full width.
    contentChanged(sheet, QRect(0, std::min(row1, row2), s.colCount(), std::abs(row1 - row2) + 1));
    return true;
}

bool Workbook::swapCols(int col1, int col2, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, col1, 0) || !validCell(sheet, col2, 0))
        return false;
    if (col1 == col2)
        return true;
    ensureCalculated();
    Sheet &s = sheetRef(sheet);
    UndoScope scope(*m_undo, tr("Move column"));
    // Row 0 stays in place, and rows where neither column has a cell or a control are skipped.
    for (int row = 1; row < s.rowCount(); ++row) {
        if (!s.cellAt(col1, row) && !s.cellAt(col2, row) && !s.m_controls.contains(Sheet::key(col1, row))
            && !s.m_controls.contains(Sheet::key(col2, row)))
            continue;
        recordCell(sheet, col1, row);
        recordCell(sheet, col2, row);
        const Cell a = s.cellAt(col1, row) ? *s.cellAt(col1, row) : Cell();
        const Cell b = s.cellAt(col2, row) ? *s.cellAt(col2, row) : Cell();
        s.putCell(col1, row, b);
        s.putCell(col2, row, a);
        const CellControl ca = s.control(col1, row), cb = s.control(col2, row);
        s.m_controls.remove(Sheet::key(col1, row));
        s.m_controls.remove(Sheet::key(col2, row));
        if (cb.kind)
            s.m_controls.insert(Sheet::key(col1, row), cb);
        if (ca.kind)
            s.m_controls.insert(Sheet::key(col2, row), ca);
    }
    formulasChanged();
    contentChanged(sheet, QRect(std::min(col1, col2), 0, std::abs(col1 - col2) + 1, s.rowCount()));
    return true;
}

bool Workbook::moveRow(int from, int to, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, 0, from) || !validCell(sheet, 0, to))
        return false;
    UndoScope scope(*m_undo, tr("Move row"));
    // Moves by swapping adjacent rows. From 2 to 5 it swaps 2-3, 3-4 and 4-5, so row 2 ends up at
    // 5 and rows 3 to 5 move up one.
    const int step = to > from ? 1 : -1;
    for (int r = from; r != to; r += step)
        swapRows(r, r + step, sheet);
    return true;
}

bool Workbook::moveCol(int from, int to, int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validCell(sheet, from, 0) || !validCell(sheet, to, 0))
        return false;
    UndoScope scope(*m_undo, tr("Move column"));
    const int step = to > from ? 1 : -1;
    for (int c = from; c != to; c += step)
        swapCols(c, c + step, sheet);
    return true;
}

// ---------------------------------------------------------------- display and layout

void Workbook::setFrozenRows(int sheet, int first, int last)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    UndoScope scope(*m_undo, tr("Freeze rows"));
    recordSheet(sheet);
    Sheet &s = sheetRef(sheet);
    // A negative last unfreezes, which is stored as first 0, last -1.
    s.m_frozenRowFirst = last < 0 ? 0 : first;
    s.m_frozenRowLast = last < 0 ? -1 : last;
    layoutTouched(sheet);
}

void Workbook::setFrozenCols(int sheet, int first, int last)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    UndoScope scope(*m_undo, tr("Freeze columns"));
    recordSheet(sheet);
    Sheet &s = sheetRef(sheet);
    s.m_frozenColFirst = last < 0 ? 0 : first;
    s.m_frozenColLast = last < 0 ? -1 : last;
    layoutTouched(sheet);
}

void Workbook::setHorzPageBreak(int sheet, int row, bool on)
{
    sheet = resolveSheet(sheet);
    // Setting a break to the state it already has does nothing.
    if (!validSheet(sheet) || sheetRef(sheet).hasHorzPageBreak(row) == on)
        return;
    UndoScope scope(*m_undo, tr("Page break"));
    recordSheet(sheet);
    if (on)
        sheetRef(sheet).m_horzBreaks.insert(row);
    else
        sheetRef(sheet).m_horzBreaks.remove(row);
    layoutTouched(sheet);
}

void Workbook::setVertPageBreak(int sheet, int col, bool on)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || sheetRef(sheet).hasVertPageBreak(col) == on)
        return;
    UndoScope scope(*m_undo, tr("Page break"));
    recordSheet(sheet);
    if (on)
        sheetRef(sheet).m_vertBreaks.insert(col);
    else
        sheetRef(sheet).m_vertBreaks.remove(col);
    layoutTouched(sheet);
}

void Workbook::setPageBreaksVisible(bool visible)
{
    // View state only: there is no undo record and no modified flag.
    if (m_pageBreaksVisible == visible)
        return;
    m_pageBreaksVisible = visible;
    emit layoutChanged(m_currentSheet);
}

void Workbook::setGridLinesVisible(int sheet, bool visible)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || sheetRef(sheet).m_gridLines == visible)
        return;
    UndoScope scope(*m_undo, tr("Grid lines"));
    recordSheet(sheet);
    sheetRef(sheet).m_gridLines = visible;
    layoutTouched(sheet);
}

void Workbook::setZoom(int sheet, double scale)
{
    sheet = resolveSheet(sheet);
    // !(scale > 0) also rejects NaN; any other value is clamped to 0.03..4.0.
    if (!validSheet(sheet) || !(scale > 0))
        return;
    scale = std::clamp(scale, 0.03, 4.0);
    if (sheetRef(sheet).m_zoom == scale)
        return;
    // Zoom is not recorded for undo, but it marks the book modified.
    sheetRef(sheet).m_zoom = scale;
    markModified();
    emit layoutChanged(sheet);
}

void Workbook::setSheetFlag(int sheet, int index, bool on)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || index < 0 || index >= Sheet::FlagCount)
        return;
    if (sheetRef(sheet).m_flags[size_t(index)] == on)
        return;
    sheetRef(sheet).m_flags[size_t(index)] = on;
    markModified();
    emit layoutChanged(sheet);
}

void Workbook::setPrintSettings(int sheet, const PrintSettings &settings)
{
    sheet = resolveSheet(sheet);
    // Unchanged settings add no undo step. A change marks the book modified but sends no layout
    // signal.
    if (!validSheet(sheet) || sheetRef(sheet).m_print == settings)
        return;
    UndoScope scope(*m_undo, tr("Page setup"));
    recordSheet(sheet);
    sheetRef(sheet).m_print = settings;
    markModified();
}

void Workbook::addRowOutline(int sheet, int first, int last)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || last < first)
        return;
    UndoScope scope(*m_undo, tr("Outline"));
    recordSheet(sheet);
    // The same outline may be added twice; removal takes away every equal outline.
    sheetRef(sheet).m_rowOutlines.append(Outline{first, last});
    layoutTouched(sheet);
}

void Workbook::removeRowOutline(int sheet, int first, int last)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || !sheetRef(sheet).m_rowOutlines.contains(Outline{first, last}))
        return;
    UndoScope scope(*m_undo, tr("Outline"));
    recordSheet(sheet);
    sheetRef(sheet).m_rowOutlines.removeAll(Outline{first, last});
    layoutTouched(sheet);
}

void Workbook::addColOutline(int sheet, int first, int last)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || last < first)
        return;
    UndoScope scope(*m_undo, tr("Outline"));
    recordSheet(sheet);
    sheetRef(sheet).m_colOutlines.append(Outline{first, last});
    layoutTouched(sheet);
}

void Workbook::removeColOutline(int sheet, int first, int last)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet) || !sheetRef(sheet).m_colOutlines.contains(Outline{first, last}))
        return;
    UndoScope scope(*m_undo, tr("Outline"));
    recordSheet(sheet);
    sheetRef(sheet).m_colOutlines.removeAll(Outline{first, last});
    layoutTouched(sheet);
}

void Workbook::clearOutlines(int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    if (s.m_rowOutlines.isEmpty() && s.m_colOutlines.isEmpty())
        return;
    UndoScope scope(*m_undo, tr("Outline"));
    recordSheet(sheet);
    s.m_rowOutlines.clear();
    s.m_colOutlines.clear();
    layoutTouched(sheet);
}

// ---------------------------------------------------------------- selection

QRect Workbook::selection(int sheet) const
{
    return this->sheet(sheet).selection();
}

void Workbook::setSelection(int sheet, const QRect &range)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    // Stored normalized, so the comparison below sees equal ranges however their corners were
    // given.
    const QRect r = range.normalized();
    if (sheetRef(sheet).m_selection == r)
        return;
    sheetRef(sheet).m_selection = r;
    emit selectionChanged(sheet, r);
}

QPoint Workbook::currentCell(int sheet) const
{
    return this->sheet(sheet).currentCell();
}

void Workbook::setCurrentCell(int sheet, int col, int row)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    // Clamped into the sheet; max(0, ...) keeps the upper bound valid for any count.
    col = std::clamp(col, 0, std::max(0, s.colCount() - 1));
    row = std::clamp(row, 0, std::max(0, s.rowCount() - 1));
    if (s.m_current == QPoint(col, row))
        return;
    s.m_current = QPoint(col, row);
    // selectCurrentCell reports whether the selection changed, and only then does selectionChanged
    // follow currentCellChanged.
    const bool selected = s.selectCurrentCell();
    emit currentCellChanged(sheet, col, row);
    if (selected)
        emit selectionChanged(sheet, s.m_selection);
}

void Workbook::setTopLeft(int sheet, int topRow, int leftCol)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    Sheet &s = sheetRef(sheet);
    // Clamped only below, at 0, and layoutChanged is emitted even when nothing changed.
    s.m_topRow = std::max(0, topRow);
    s.m_leftCol = std::max(0, leftCol);
    emit layoutChanged(sheet);
}

// ---------------------------------------------------------------- names

void Workbook::setName(const QString &name, int sheet, const QRect &range)
{
    // Blank names are ignored.
    if (name.trimmed().isEmpty())
        return;
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    UndoScope scope(*m_undo, tr("Define name"));
    m_undo->recordNames();
    const DefinedName n{name, sheet, range.normalized()};
    // An existing name, found case-insensitively, is replaced whole, including its spelling.
    const int i = findName(name);
    if (i >= 0)
        m_names[i] = n;
    else
        m_names.append(n);
    formulasChanged();
    markModified();
}

int Workbook::findName(const QString &name) const
{
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void Workbook::deleteName(int index)
{
    if (index < 0 || index >= m_names.size())
        return;
    UndoScope scope(*m_undo, tr("Delete name"));
    m_undo->recordNames();
    m_names.removeAt(index);
    formulasChanged();
    markModified();
}

bool Workbook::setDefinedValue(const QString &name, const QString &value)
{
    if (name.isEmpty())
        return false;
    // The names are recorded for undo before the value is set, whether the value is new or
    // replaced.
    UndoScope scope(*m_undo, tr("Defined value"));
    m_undo->recordNames();
    for (auto &entry : m_definedValues) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            // A case-insensitive match is updated in place. The plan is not invalidated; only the
            // modified flag is set.
            entry.second = value;
            markModified();
            return true;
        }
    }
    m_definedValues.append({name, value});
    markModified();
    return true;
}

std::optional<QString> Workbook::definedValue(const QString &name) const
{
    for (const auto &entry : m_definedValues)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return std::nullopt;
}

// ---------------------------------------------------------------- calculation

void Workbook::setManualCalc(bool manual)
{
    // Changes still pending from automatic mode are settled first, so the
    // switch never freezes values that were never calculated.
    if (manual && !m_manualCalc)
        ensureCalculated();
    m_manualCalc = manual;
}

// Always recalculates every sheet, whatever the dirty flag or manual mode.
void Workbook::recalcAll()
{
    {
        EvalScope scope(*this, true);
        m_formulas->recalc(-1);
    }
    calculated();
    emit recalculated();
    runAfterCalculation();
}

// Recalculates one sheet without calling calculated(), so the dirty flag and the collected ranges
// stay and a later read may still calculate.
void Workbook::recalcSheet(int sheet)
{
    sheet = resolveSheet(sheet);
    if (!validSheet(sheet))
        return;
    {
        EvalScope scope(*this, true);
        m_formulas->recalc(sheet);
    }
    emit recalculated();
    runAfterCalculation();
}

EvalResult Workbook::evaluate(const QString &expression, int col, int row, int sheet) const
{
    // The book is brought up to date before the expression is evaluated.
    ensureCalculated();
    formula::EvalResult r;
    {
        // A scope without recalculation: changes requested during the evaluation are deferred and
        // run right after it.
        EvalScope scope(*this, false);
        r = m_formulas->evaluateText(expression, col, row, resolveSheet(sheet));
    }
    runAfterCalculation();
    return EvalResult{r.resultType, r.number, r.text};
}

formula::FunctionRegistry &Workbook::functionRegistry()
{
    return m_formulas->registry();
}

// ---------------------------------------------------------------- undo

bool Workbook::canUndo() const
{
    return m_undo->canUndo();
}

bool Workbook::canRedo() const
{
    return m_undo->canRedo();
}

void Workbook::undo()
{
    // After a successful undo anything may differ, so the plan is rebuilt and the book is marked
    // modified.
    if (m_undo->undo()) {
        formulasChanged();
        markModified();
    }
}

void Workbook::redo()
{
    if (m_undo->redo()) {
        formulasChanged();
        markModified();
    }
}

void Workbook::beginMacro(const QString &text)
{
    m_undo->begin(text);
}

void Workbook::endMacro()
{
    m_undo->end();
}

void Workbook::clearUndo()
{
    m_undo->clear();
}

void Workbook::setUndoLimit(int steps)
{
    m_undo->setLimit(steps);
}

void Workbook::setUndoEnabled(bool enabled)
{
    // The flag is only stored here.
    m_undoEnabled = enabled;
}

// ---------------------------------------------------------------- references

QString Workbook::columnName(int col)
{
    return formula::columnName(col);
}

QString Workbook::cellReference(int col, int row)
{
    // Column name followed by row number with nothing between; for example, (2, 2) gives B2.
    return columnName(col) + QString::number(row);
}

QString Workbook::rangeReference(int col1, int row1, int col2, int row2)
{
    // Two cell references joined by ':', for example B2:D5.
    return cellReference(col1, row1) + QLatin1Char(':') + cellReference(col2, row2);
}

} // namespace cell
