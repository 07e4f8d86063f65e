// The client-side recordset: navigation, fields, editing written back to the
// base table, sort, filter, locate.

#include "ado/recordset.h"

#include "ado/connection.h"
#include "ado/persist.h"
#include "ado/private.h"
#include "filter.h"
#include "text/delphinum.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <numeric>
#include <thread>

namespace ado {

using detail::RowStore;

namespace detail {

// Takes over a fetched result as the store's whole content. The per-row vectors deleted and states
// get exactly one cleared entry per row, because rebuildView and the change tracking index them by
// stored row. Every cached sort rank is dropped because the values are new.
void RowStore::adopt(ResultData &&result)
{
    fields = std::move(result.fields);
    columnCount = int(fields.size());
    values = std::move(result.values);
    rowCount = result.rowCount;
    rowIds = std::move(result.rowIds);
    hasRowIds = result.hasRowIds;
    deleted.assign(size_t(rowCount), 0);
    states.assign(size_t(rowCount), RowState::Unchanged);
    valuesChanged();
}

// Appends one row to the row-major values and returns its stored index: with 3 rows it returns 3
// and rowCount becomes 4. The row is expected to hold columnCount values, since cells are found at
// row * columnCount + column. rowIds grows only when the store keeps row ids, so it stays parallel
// to the rows.
qint64 RowStore::addRow(std::vector<QVariant> &&row, qint64 rowId)
{
    for (QVariant &v : row)
        values.append(std::move(v));
    if (hasRowIds)
        rowIds.push_back(rowId);
    deleted.push_back(0);
    // In a store that tracks changes a row added after loading is a pending insert; otherwise the
    // state stays Unchanged.
    states.push_back(tracksChanges ? RowState::Inserted : RowState::Unchanged);
    valuesChanged();
    return rowCount++;
}

} // namespace detail

// Each Recordset has its own cursor, while the rows live in the RowStore it may share with clones.
// view lists stored row indexes in visible order, and pos indexes view. buffer and modified hold
// the record being edited or inserted, and post writes them back.
struct Recordset::Cursor
{
    std::vector<qint64> view;
    qint64 pos = -1;          // index into view
    bool bof = true;
    bool eof = true;
    EditState state = EditState::Browse;
    // One value per column while in Edit or Insert state; modified flags the columns writeValue
    // has set.
    std::vector<QVariant> buffer;
    std::vector<char> modified;
    // The place in view where post puts a newly inserted row.
    qint64 insertAt = 0;
    QString sortText;
    std::vector<detail::SortKey> sortKeys;
    QString filterText;
    std::shared_ptr<detail::Filter> filter;
    bool filtered = false;
    RecordFilter recordFilter;
    bool readOnly = false;
    qint64 probeRow = -1;     // row shown to the record-filter callback
    ScrollHandler beforeScroll;
    ScrollHandler afterScroll;
    // The number of Scroll guards now alive on this cursor; handlers fire only when it is zero on
    // entry.
    int scrollDepth = 0;
};

// Fires the scroll handlers around the outermost navigation call.
class Recordset::Scroll
{
public:
    // Only the outermost guard (depth 0 on entry) fires beforeScroll. It fires before the depth
    // rises, so a navigation method that throws afterwards has still fired beforeScroll but never
    // afterScroll.
    explicit Scroll(Recordset &rs) : m_rs(rs), m_outer(rs.m_cursor->scrollDepth == 0)
    {
        if (m_outer && m_rs.m_cursor->beforeScroll)
            m_rs.m_cursor->beforeScroll(m_rs);
        ++m_rs.m_cursor->scrollDepth;
    }
    // The depth falls again on every exit, including an exception, so a failed navigation does not
    // leave the handlers switched off.
    ~Scroll() { --m_rs.m_cursor->scrollDepth; }
    Scroll(const Scroll &) = delete;
    Scroll &operator=(const Scroll &) = delete;
    // Called by a navigation method after it has moved successfully; the outermost guard then
    // fires afterScroll.
    void done()
    {
        if (m_outer && m_rs.m_cursor->afterScroll) {
            // While afterScroll runs, the depth is lowered so that navigation done inside the
            // handler counts as outermost and fires handlers of its own. Restore raises the depth
            // back even if the handler throws, so the destructor's decrement balances: 1, then 0
            // during the handler, then 1, then 0.
            --m_rs.m_cursor->scrollDepth;
            struct Restore { int &depth; ~Restore() { ++depth; } } restore{m_rs.m_cursor->scrollDepth};
            m_rs.m_cursor->afterScroll(m_rs);
        }
    }

private:
    Recordset &m_rs;
    bool m_outer;
};

namespace {

// Sorts on several threads: parts sorted side by side, then merged.
template <typename Less>
void parallelSort(std::vector<qint64> &items, Less less)
{
    const size_t n = items.size();
    // Below 20000 items a single std::sort is used; above that, one slice per thread, capped at 4
    // threads.
    const size_t threads = n < 20000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    if (threads == 1) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    // Slice boundaries: with 100000 items and 4 threads they are 0, 25000, 50000, 75000, 100000.
    std::vector<size_t> bounds;
    for (size_t t = 0; t <= threads; ++t)
        bounds.push_back(n * t / threads);
    std::vector<std::thread> workers;
    // The workers capture by reference and are joined before anything else reads items, so less
    // must be callable from several threads at once.
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { std::sort(items.begin() + bounds[t], items.begin() + bounds[t + 1], less); });
    for (std::thread &w : workers)
        w.join();
    // Merges neighbouring sorted slices in rounds of doubling width. With 3 slices, width 1 merges
    // slices 0 and 1 (slice 2 has no partner), then width 2 merges that run with slice 2. The
    // std::min keeps the last run's end within bounds.
    for (size_t width = 1; width < threads; width *= 2)
        for (size_t t = 0; t + width < threads; t += 2 * width)
            std::inplace_merge(items.begin() + bounds[t], items.begin() + bounds[t + width],
                               items.begin() + bounds[std::min(threads, t + 2 * width)], less);
}

// The order of texts on Chinese Windows: letters, digits and signs first,
// Chinese characters after them in pinyin order, without regard to case or
// width (a, A and ａ are equal).  ICU's Chinese collation gives pinyin order
// but moves Chinese before every other script; with that move undone,
// Chinese follows the other scripts.  Secondary strength leaves case and
// width out.  The whole rule is in each text's sort key, so that keys
// compared byte by byte give one order.
class TextCollator
{
public:
    // Opens the zh_CN collation, clears its script reordering and sets secondary strength. Each
    // step is checked, and a failure throws Error.
    TextCollator()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open("zh_CN", &status);
        check(status);
        const int32_t noReordering = UCOL_REORDER_CODE_NONE;
        // UCOL_REORDER_CODE_NONE removes the locale's default reordering, so Chinese falls back to
        // following the other scripts.
        ucol_setReorderCodes(m_collator, &noReordering, 1, &status);
        check(status);
        ucol_setStrength(m_collator, UCOL_SECONDARY);
    }
    // Clones the collator, so each worker thread in TextKeys sorts with a collator of its own.
    TextCollator(const TextCollator &other)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_clone(other.m_collator, &status);
        check(status);
    }
    TextCollator &operator=(const TextCollator &) = delete;
    ~TextCollator() { ucol_close(m_collator); }

    // Appends the sort key of the text (without its closing zero byte).
    void appendKey(const QString &text, std::vector<uint8_t> &keys) const
    {
        // ucol_getSortKey returns the full key size including its terminating zero, even when the
        // buffer is too small. The first try allows 4 bytes per UTF-16 unit plus 16: a 5-unit text
        // gets 36 bytes. If the key needs more, the buffer is enlarged to the reported size and
        // the key is made again.
        const size_t at = keys.size();
        const auto source = reinterpret_cast<const UChar *>(text.utf16());
        const auto length = int32_t(text.size());
        size_t room = size_t(length) * 4 + 16;
        keys.resize(at + room);
        auto size = size_t(ucol_getSortKey(m_collator, source, length, keys.data() + at, int32_t(room)));
        if (size > room) {
            keys.resize(at + size);
            ucol_getSortKey(m_collator, source, length, keys.data() + at, int32_t(size));
        }
        // The terminating zero is cut off, since keys are stored back to back and compared by
        // their recorded lengths. A size of 0 leaves nothing appended.
        keys.resize(at + (size > 0 ? size - 1 : 0));
    }

private:
    // A collator that failed is closed (ucol_close takes a null one too)
    // and never used.
    void check(UErrorCode status)
    {
        // The constructor throws from here, so its destructor never runs; the collator is closed
        // here instead.
        if (U_FAILURE(status)) {
            ucol_close(m_collator);
            m_collator = nullptr;
            throw Error(QStringLiteral("The text collation cannot be opened: %1.").arg(QLatin1String(u_errorName(status))));
        }
    }

    UCollator *m_collator = nullptr;
};

// The sort keys of many texts side by side in one block, made on several
// threads (a collator each) when there are many.
class TextKeys
{
public:
    explicit TextKeys(const std::vector<QString> &texts)
    {
        // A function-local static, made once on first use and thereafter only cloned or read.
        static const TextCollator collator;
        const size_t n = texts.size();
        const size_t threads = n < 20000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
        // Each part collects its texts' keys back to back, and ends records the offset where each
        // key stops within that part.
        std::vector<Part> parts(threads);
        auto make = [&](const TextCollator &c, size_t t) {
            Part &part = parts[t];
            const size_t begin = n * t / threads, end = n * (t + 1) / threads;
            part.ends.reserve(end - begin);
            for (size_t i = begin; i < end; ++i) {
                c.appendKey(texts[i], part.keys);
                part.ends.push_back(part.keys.size());
            }
        };
        if (threads == 1) {
            make(collator, 0);
        } else {
            // A deque keeps every clone at a fixed address as more are added, so the references
            // the workers hold stay valid.
            std::deque<TextCollator> clones;
            for (size_t t = 0; t < threads; ++t)
                clones.emplace_back(collator);
            // An exception escaping a thread function would end the program, so each worker stores
            // its own. After all threads are joined, the first failure in part order is rethrown
            // here.
            std::vector<std::exception_ptr> failures(threads);
            std::vector<std::thread> workers;
            for (size_t t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    try {
                        make(clones[t], t);
                    } catch (...) {
                        failures[t] = std::current_exception();
                    }
                });
            for (std::thread &w : workers)
                w.join();
            for (const std::exception_ptr &f : failures)
                if (f)
                    std::rethrow_exception(f);
        }
        // m_start gets n + 1 offsets: text i's key spans m_start[i] to m_start[i + 1] in m_keys.
        m_start.reserve(n + 1);
        m_start.push_back(0);
        // Part offsets are made relative to the joined block by adding the bytes of earlier parts.
        // Each part is emptied once copied, to free its memory early.
        for (Part &part : parts) {
            const size_t base = m_keys.size();
            m_keys.insert(m_keys.end(), part.keys.begin(), part.keys.end());
            for (size_t e : part.ends)
                m_start.push_back(base + e);
            part = {};
        }
    }

    // Orders keys as strcmp would: memcmp over the common length, then the shorter key first. Keys
    // of 3 and 5 bytes with equal first 3 bytes give -1.
    int compare(size_t a, size_t b) const
    {
        const size_t na = m_start[a + 1] - m_start[a], nb = m_start[b + 1] - m_start[b];
        const int c = std::memcmp(m_keys.data() + m_start[a], m_keys.data() + m_start[b], std::min(na, nb));
        return c != 0 ? c : (na < nb ? -1 : (na > nb ? 1 : 0));
    }

private:
    struct Part
    {
        std::vector<uint8_t> keys;
        std::vector<size_t> ends;
    };
    std::vector<uint8_t> m_keys;
    std::vector<size_t> m_start;
};

[[noreturn]] void notUpdatable()
{
    throw Error(QStringLiteral("Insufficient base table information for updating or refreshing."));
}

} // namespace

// A closed recordset: it has no store, and its state is Inactive.
Recordset::Recordset() : m_cursor(std::make_unique<Cursor>())
{
    m_cursor->state = EditState::Inactive;
}

// A standalone recordset with the given columns and no rows. The delegated constructor builds an
// empty view and leaves bof and eof raised.
Recordset::Recordset(const QList<FieldDef> &fields) : Recordset(std::make_shared<RowStore>())
{
    m_store->fields = fields;
    m_store->columnCount = int(fields.size());
    m_store->standalone = true;
}

// Builds the view and moves to the first record. No scroll handlers are set yet, so none fire.
Recordset::Recordset(std::shared_ptr<detail::RowStore> store)
    : m_store(std::move(store)), m_cursor(std::make_unique<Cursor>())
{
    rebuildView();
    first();
}

Recordset::~Recordset() = default;
Recordset::Recordset(Recordset &&other) noexcept = default;
Recordset &Recordset::operator=(Recordset &&other) noexcept = default;

// The copy shares the row store, so rows posted through either are stored for both. Its cursor is
// new: unsorted, unfiltered, at the first record. Only the read-only flag is carried over.
Recordset Recordset::clone() const
{
    requireOpen();
    Recordset copy(m_store);
    copy.m_cursor->readOnly = m_cursor->readOnly;
    return copy;
}

bool Recordset::isOpen() const { return m_store != nullptr; }

// Drops only this recordset's reference; clones still holding the store keep the rows alive.
void Recordset::close()
{
    m_store.reset();
    m_cursor = std::make_unique<Cursor>();
    m_cursor->state = EditState::Inactive;
}

QString Recordset::sql() const { return m_store ? m_store->sql : QString(); }
// A closed recordset counts as standalone.
bool Recordset::isStandalone() const { return !m_store || m_store->standalone; }

void Recordset::requireOpen() const
{
    if (!m_store)
        throw Error(QStringLiteral("Operation is not allowed when the object is closed."));
}

void Recordset::requireRecord() const
{
    requireOpen();
    // A record exists only while pos points into view; on bof or eof past the ends, pos is -1 or
    // otherwise out of range.
    if (m_cursor->pos < 0 || m_cursor->pos >= qint64(m_cursor->view.size()))
        throw Error(QStringLiteral("Either BOF or EOF is True, or the current record has been deleted."));
}

int Recordset::fieldCount() const { return m_store ? m_store->columnCount : 0; }

QList<FieldDef> Recordset::fieldDefs() const { return m_store ? m_store->fields : QList<FieldDef>(); }

const FieldDef &Recordset::fieldDef(int index) const
{
    requireOpen();
    if (index < 0 || index >= m_store->columnCount)
        throw Error(QStringLiteral("Field index %1 is out of range.").arg(index));
    return m_store->fields[index];
}

Field Recordset::field(int index)
{
    // Called only for its range check, which throws on a bad index.
    fieldDef(index);
    return Field(this, index);
}

int Recordset::fieldIndex(const QString &name) const
{
    if (!m_store)
        return -1;
    // An exact name is tried first; then the same name with surrounding blanks removed.
    const int i = detail::findColumn(m_store->fields, name);
    return i >= 0 ? i : detail::findColumn(m_store->fields, name.trimmed());
}

Field Recordset::fieldByName(const QString &name)
{
    requireOpen();
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Field '%1' not found.").arg(name));
    return Field(this, i);
}

std::optional<Field> Recordset::findField(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        return std::nullopt;
    return Field(this, i);
}

QVariant Recordset::value(int index) const
{
    fieldDef(index);
    return currentValue(index);
}

QVariant Recordset::value(const QString &name) const
{
    requireOpen();
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Field '%1' not found.").arg(name));
    return currentValue(i);
}

void Recordset::setValue(int index, const QVariant &value)
{
    fieldDef(index);
    writeValue(index, value);
}

void Recordset::setValue(const QString &name, const QVariant &value) { fieldByName(name).setValue(value); }

qint64 Recordset::currentRow() const
{
    // While a record-filter callback runs, rebuildView sets probeRow, so every value read inside
    // the callback comes from the row being tested.
    if (m_cursor->probeRow >= 0)
        return m_cursor->probeRow;
    if (!m_store || m_cursor->pos < 0 || m_cursor->pos >= qint64(m_cursor->view.size()))
        return -1;
    return m_cursor->view[size_t(m_cursor->pos)];
}

const QVariant &Recordset::cell(qint64 row, int column) const
{
    // No checks are made: row is a stored row index, not a view position, and callers ensure both
    // indexes are in range.
    return m_store->values.constData()[row * m_store->columnCount + column];
}

QVariant Recordset::currentValue(int column) const
{
    // In Edit or Insert state values come from the edit buffer. The exception is a filter probe,
    // which must see stored rows.
    if (m_cursor->probeRow < 0 && (m_cursor->state == EditState::Edit || m_cursor->state == EditState::Insert))
        return m_cursor->buffer[size_t(column)];
    const qint64 row = currentRow();
    return row < 0 ? QVariant() : cell(row, column);
}

void Recordset::writeValue(int column, const QVariant &value)
{
    // Checks, in order: the state; read-only fields (enforced only when the recordset is connected
    // to a database); conversion to the field's type; for loaded files, the declared size. Only
    // then is the buffer changed and the column flagged for post.
    requireOpen();
    if (m_cursor->state != EditState::Edit && m_cursor->state != EditState::Insert)
        throw Error(QStringLiteral("The recordset is not in edit or insert mode."));
    const FieldDef &f = m_store->fields[column];
    if (f.readOnly && !m_store->standalone)
        throw Error(QStringLiteral("字段“%1”不能修改。").arg(f.name));
    bool ok = false;
    QVariant converted = detail::convertToType(value, f.type, &ok);
    if (!ok)
        throw Error(QStringLiteral("“%1”不是字段“%2”的有效值。").arg(value.toString(), f.name));
    // A recordset loaded from a file holds its columns' sizes as the file
    // declared them: a longer text or binary value would not load again.
    if (m_store->tracksChanges && f.size > 0 && f.size != std::numeric_limits<int>::max()
        && (size_t(column) >= m_store->persist.size() || !detail::isUuid(m_store->persist[size_t(column)]))) {
        // Length counts bytes for Blob fields and UTF-16 units for text; other types give 0 and
        // always pass. With a size of 10, an 11-character text throws. A size of INT_MAX marks an
        // unbounded column and is not checked.
        const qsizetype length = f.type == DataType::Blob ? converted.toByteArray().size()
                                 : isStringType(f.type)   ? converted.toString().size()
                                                          : 0;
        if (length > f.size)
            throw Error(QStringLiteral("字段“%1”的值长%2，超过了字段的长度%3。")
                            .arg(f.name).arg(length).arg(f.size));
    }
    m_cursor->buffer[size_t(column)] = converted;
    m_cursor->modified[size_t(column)] = 1;
}

// ---- navigation -----------------------------------------------------------

void Recordset::rebuildView()
{
    // Walks the stored rows in storage order and skips deleted ones. When filtering is on, a row
    // must first pass the filter expression and then the record callback, so the callback runs
    // only on rows the expression kept. Sorting follows.
    Cursor &c = *m_cursor;
    c.view.clear();
    if (!m_store)
        return;
    c.view.reserve(size_t(m_store->rowCount));
    const int columns = m_store->columnCount;
    const bool filtering = c.filtered && (c.filter || c.recordFilter);
    for (qint64 r = 0; r < m_store->rowCount; ++r) {
        if (m_store->deleted[size_t(r)])
            continue;
        if (filtering) {
            if (c.filter) {
                const QVariant *row = m_store->values.constData() + r * columns;
                if (!c.filter->matches([row](int col) -> const QVariant & { return row[col]; }))
                    continue;
            }
            if (c.recordFilter) {
                // probeRow is reset on both paths; a callback that throws must not leave
                // currentRow reporting the probed row.
                c.probeRow = r;
                bool keep = false;
                try {
                    keep = c.recordFilter(*this);
                } catch (...) {
                    c.probeRow = -1;
                    throw;
                }
                c.probeRow = -1;
                if (!keep)
                    continue;
            }
        }
        c.view.push_back(r);
    }
    // std::stable_sort keeps storage order among rows that are equal on every key. The comparison
    // uses integer ranks, one array per key. Example: ranks 2, 0, 2 for rows 0, 1, 2 sort
    // ascending as 1, 0, 2 and descending as 0, 2, 1.
    if (!c.sortKeys.empty()) {
        const auto &keys = c.sortKeys;
        std::vector<const int *> ranks;
        for (const detail::SortKey &k : keys)
            ranks.push_back(sortRanks(k.column).data());
        std::stable_sort(c.view.begin(), c.view.end(), [&](qint64 a, qint64 b) {
            for (size_t k = 0; k < keys.size(); ++k) {
                const int ra = ranks[k][a], rb = ranks[k][b];
                if (ra != rb)
                    return keys[k].descending ? ra > rb : ra < rb;
            }
            return false;
        });
    }
}

const std::vector<int> &Recordset::sortRanks(int column) const
{
    // The rank cache lives in the shared store, so clones reuse it. It is const here but is still
    // filled in lazily.
    detail::RowStore &store = *m_store;
    if (store.sortRanks.size() != size_t(store.columnCount))
        store.sortRanks.resize(size_t(store.columnCount));
    auto &cached = store.sortRanks[size_t(column)];
    // A missing cache is built. So is one whose length no longer matches rowCount, as after
    // addRow: ranks made for 10 rows are remade once an 11th exists.
    if (!cached || qint64(cached->size()) != store.rowCount)
        cached = std::make_shared<const std::vector<int>>(columnRanks(column));
    return *cached;
}

// Every stored row's place in the order of one column.  Text orders as on
// Chinese Windows (TextCollator), through sort keys made once per row.  A
// column holding only integers, or only floating-point numbers and decimals
// that a double holds exactly (and NULLs), is read once into plain numbers,
// which order as compareValues orders them; anything else is compared value
// by value.
std::vector<int> Recordset::columnRanks(int column) const
{
    // n counts every stored row, deleted ones included, so ranks can be indexed directly by stored
    // row.
    const qint64 n = m_store->rowCount;
    std::vector<qint64> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), qint64(0));
    std::vector<int> ranks(static_cast<size_t>(n));
    // Sorts the rows and numbers them; equal rows share a number.
    auto rank = [&](auto less) {
        parallelSort(order, less);
        int r = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && less(order[i - 1], order[i]))
                ++r;
            ranks[size_t(order[i])] = r;
        }
    };
    auto byValue = [&](qint64 a, qint64 b) { return detail::compareValues(cell(a, column), cell(b, column)) < 0; };
    std::vector<char> nulls(static_cast<size_t>(n));
    // Text columns compare text cells through collation keys. Any pair involving a cell that is
    // not a QString (a NULL or another type) falls back to compareValues.
    if (isStringType(m_store->fields[column].type)) {
        std::vector<QString> texts(static_cast<size_t>(n));
        for (qint64 r = 0; r < n; ++r) {
            const QVariant &v = cell(r, column);
            const bool isText = v.typeId() == QMetaType::QString;
            nulls[size_t(r)] = !isText;   // here: not a text, compared value by value
            if (isText)
                texts[size_t(r)] = v.toString();
        }
        const TextKeys keys(texts);
        // The copied texts are freed as soon as their keys exist.
        texts = {};
        rank([&](qint64 a, qint64 b) {
            if (!nulls[size_t(a)] && !nulls[size_t(b)])
                return keys.compare(size_t(a), size_t(b)) < 0;
            return byValue(a, b);
        });
        return ranks;
    }
    // Decides whether one fast numeric path fits the whole column. NULLs do not count against
    // either path, and the scan stops once both are ruled out. A column of only NULLs takes the
    // integer path, where all ranks are 0.
    bool allInts = true, allReals = true;
    for (qint64 r = 0; r < n && (allInts || allReals); ++r) {
        const QVariant &v = cell(r, column);
        if (!v.isValid())
            continue;
        const int id = v.typeId();
        allInts = allInts && (id == QMetaType::Int || id == QMetaType::LongLong);
        allReals = allReals && (id == QMetaType::Double || (detail::isDecimal(v) && v.value<Decimal>().fitsDouble()));
    }
    if (allInts) {
        std::vector<qint64> ints(static_cast<size_t>(n));
        for (qint64 r = 0; r < n; ++r) {
            const QVariant &v = cell(r, column);
            nulls[size_t(r)] = !v.isValid();
            ints[size_t(r)] = v.isValid() ? v.toLongLong() : 0;
        }
        rank([&](qint64 a, qint64 b) {
            // When exactly one side is NULL, that side is the smaller, so NULLs rank before every
            // number.
            return nulls[size_t(a)] != nulls[size_t(b)] ? bool(nulls[size_t(a)]) : ints[size_t(a)] < ints[size_t(b)];
        });
    } else if (allReals) {
        std::vector<double> reals(static_cast<size_t>(n));
        for (qint64 r = 0; r < n; ++r) {
            const QVariant &v = cell(r, column);
            nulls[size_t(r)] = !v.isValid();
            reals[size_t(r)] = v.isValid() ? v.toDouble() : 0.0;
        }
        rank([&](qint64 a, qint64 b) {
            return nulls[size_t(a)] != nulls[size_t(b)] ? bool(nulls[size_t(a)]) : reals[size_t(a)] < reals[size_t(b)];
        });
    } else {
        // Mixed types, or decimals a double cannot hold exactly, are compared value by value.
        rank(byValue);
    }
    return ranks;
}

namespace {

void checkBrowse(Recordset &rs)
{
    // Leaving a record that is being edited posts it (or cancels an
    // untouched new record), as dataset navigation did.
    if (rs.state() == EditState::Edit || rs.state() == EditState::Insert)
        rs.post();
}

} // namespace

// Counts visible records only (filtered and not deleted), as an int.
int Recordset::recordCount() const { return m_store ? int(m_cursor->view.size()) : 0; }
bool Recordset::bof() const { return m_cursor->bof; }
bool Recordset::eof() const { return m_cursor->eof; }

void Recordset::first()
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    Cursor &c = *m_cursor;
    // first raises bof even when there are records; eof is raised only when the view is empty.
    c.pos = c.view.empty() ? -1 : 0;
    c.bof = true;
    c.eof = c.view.empty();
    scroll.done();
}

void Recordset::last()
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    Cursor &c = *m_cursor;
    // With an empty view pos becomes -1. Otherwise the last record is current and eof is raised,
    // with bof raised only when there are no records.
    c.pos = qint64(c.view.size()) - 1;
    c.eof = true;
    c.bof = c.view.empty();
    scroll.done();
}

void Recordset::next()
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    Cursor &c = *m_cursor;
    // At the last record pos stays where it is and only eof is raised.
    if (c.pos + 1 < qint64(c.view.size())) {
        ++c.pos;
        c.bof = c.eof = false;
    } else {
        c.eof = true;
        if (c.view.empty())
            c.bof = true;
    }
    scroll.done();
}

void Recordset::prior()
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    Cursor &c = *m_cursor;
    // At the first record pos stays and only bof is raised.
    if (c.pos > 0) {
        --c.pos;
        c.bof = c.eof = false;
    } else {
        c.bof = true;
        if (c.view.empty())
            c.eof = true;
    }
    scroll.done();
}

int Recordset::moveBy(int distance)
{
    requireOpen();
    // This guard is the outermost one, so the next() and prior() calls below fire no handlers of
    // their own; the handlers fire once for the whole move.
    Scroll scroll(*this);
    int moved = 0;
    // Counts only the steps that actually moved. With 3 records at the second, moveBy(5) moves
    // once to the last record; the next step only raises eof, which ends the loop, so it returns
    // 1.
    while (distance > 0 && !eof()) {
        const qint64 before = m_cursor->pos;
        next();
        if (m_cursor->pos != before)
            ++moved;
        --distance;
    }
    while (distance < 0 && !bof()) {
        const qint64 before = m_cursor->pos;
        prior();
        if (m_cursor->pos != before)
            --moved;
        ++distance;
    }
    scroll.done();
    return moved;
}

int Recordset::recNo() const
{
    // A 1-based position in the view; 0 while inserting or when no record is current.
    if (!m_store || m_cursor->state == EditState::Insert)
        return 0;
    return m_cursor->pos < 0 ? 0 : int(m_cursor->pos + 1);
}

void Recordset::setRecNo(int recNo)
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    // Any pending edit is posted before the range check, so a bad number still posts it.
    if (recNo < 1 || recNo > recordCount())
        throw Error(QStringLiteral("Record number %1 is out of range.").arg(recNo));
    m_cursor->pos = recNo - 1;
    m_cursor->bof = m_cursor->eof = false;
    scroll.done();
}

QVariant Recordset::valueAt(int recNo, int index) const
{
    // Reads a visible record by its number without moving. Out-of-range arguments give NULL. The
    // record being edited shows its buffer; an insert buffer is never shown.
    if (!m_store || index < 0 || index >= m_store->columnCount || recNo < 1
        || recNo > recordCount())
        return QVariant();
    const Cursor &c = *m_cursor;
    if (c.state == EditState::Edit && c.pos == recNo - 1)
        return c.buffer[size_t(index)];
    return cell(c.view[size_t(recNo - 1)], index);
}

Bookmark Recordset::bookmark() const
{
    // A bookmark is a stored row index plus the identity of the store. It survives sorting and
    // filtering, but requery replaces the store and so invalidates it.
    const qint64 row = currentRow();
    if (row < 0 || m_cursor->state == EditState::Insert)
        return {};
    return Bookmark(row, m_store.get());
}

bool Recordset::bookmarkValid(const Bookmark &bookmark) const
{
    // Valid only while the row is in this cursor's view, found by a linear search.
    if (!m_store || bookmark.m_store != m_store.get() || bookmark.m_row < 0 || bookmark.m_row >= m_store->rowCount)
        return false;
    return std::find(m_cursor->view.begin(), m_cursor->view.end(), bookmark.m_row) != m_cursor->view.end();
}

void Recordset::gotoBookmark(const Bookmark &bookmark)
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    // A bookmark from another store, or for a row filtered out or deleted, throws below without
    // moving.
    if (bookmark.m_store == m_store.get()) {
        const auto it = std::find(m_cursor->view.begin(), m_cursor->view.end(), bookmark.m_row);
        if (it != m_cursor->view.end()) {
            m_cursor->pos = it - m_cursor->view.begin();
            m_cursor->bof = m_cursor->eof = false;
            scroll.done();
            return;
        }
    }
    throw Error(QStringLiteral("Record not found: the bookmark is not valid."));
}

// ---- editing --------------------------------------------------------------

EditState Recordset::state() const { return m_cursor->state; }
bool Recordset::isReadOnly() const { return m_cursor->readOnly; }
void Recordset::setReadOnly(bool readOnly) { m_cursor->readOnly = readOnly; }

void Recordset::edit()
{
    requireOpen();
    // Calling edit while already editing or inserting does nothing, and the buffer is kept.
    if (m_cursor->state == EditState::Edit || m_cursor->state == EditState::Insert)
        return;
    if (m_cursor->readOnly)
        throw Error(QStringLiteral("The recordset is read-only."));
    requireRecord();
    const qint64 row = currentRow();
    const int n = m_store->columnCount;
    // The buffer starts as a copy of the stored row, so unset columns post their old values
    // unchanged.
    m_cursor->buffer.assign(m_store->values.constBegin() + row * n, m_store->values.constBegin() + (row + 1) * n);
    m_cursor->modified.assign(size_t(n), 0);
    m_cursor->state = EditState::Edit;
}

void Recordset::append()
{
    requireOpen();
    // A pending edit is posted first. Then the buffer becomes all NULLs, and the new row will go
    // at the end of the view.
    checkBrowse(*this);
    if (m_cursor->readOnly)
        throw Error(QStringLiteral("The recordset is read-only."));
    m_cursor->buffer.assign(size_t(m_store->columnCount), QVariant());
    m_cursor->modified.assign(size_t(m_store->columnCount), 0);
    m_cursor->insertAt = qint64(m_cursor->view.size());
    m_cursor->state = EditState::Insert;
}

void Recordset::insert()
{
    requireOpen();
    checkBrowse(*this);
    append();
    // Same as append, but the new row goes before the current record, or first when there is none.
    m_cursor->insertAt = m_cursor->pos < 0 ? 0 : m_cursor->pos;
}

void Recordset::cancel()
{
    // Discards the buffer without writing anything; an unposted insert leaves no row behind.
    requireOpen();
    m_cursor->state = EditState::Browse;
    m_cursor->buffer.clear();
    m_cursor->modified.clear();
}

namespace {

QString quoteFor(const detail::ConnectionPrivate &c, const QString &name)
{
    // Oracle keeps a name written without quotes (a letter first) in capitals.
    if (c.dialect == Dialect::Oracle && isPlainIdentifier(name) && name.front().isLetter())
        return quoteIdentifier(name.toUpper());
    return quoteIdentifier(name);
}

} // namespace

// Builds the WHERE clause that finds the current row in its base table.
static QString rowCriteria(const RowStore &store, const detail::ConnectionPrivate &conn, qint64 row,
                           QVariantList &params, bool *unique)
{
    // Three strategies are tried in order. With row ids, a rowid match. Otherwise the full primary
    // key, when every key column is a writable field. Otherwise every writable column except Memo
    // and Blob, marked non-unique. Values come from the stored row, the values as last read, not
    // from the edit buffer. Its parameters are appended after any that the caller's SET has added,
    // matching the order of the "?" marks. Example: key id with stored 7 gives "id = ?" and params
    // [7].
    const int n = store.columnCount;
    *unique = true;
    if (store.hasRowIds) {
        params << store.rowIds[size_t(row)];
        return QStringLiteral("_rowid_ = ?");
    }
    QStringList parts;
    // Primary key, when every key column is part of the recordset.
    QStringList key = const_cast<detail::ConnectionPrivate &>(conn).tableKey(store.baseTable);
    bool haveKey = !key.isEmpty();
    QList<int> keyColumns;
    for (const QString &k : key) {
        int found = -1;
        // Only writable fields can stand for a key column; if several match, the last one wins.
        for (int c = 0; c < n; ++c)
            if (!store.fields[c].readOnly && store.fields[c].baseColumn.compare(k, Qt::CaseInsensitive) == 0)
                found = c;
        if (found < 0)
            haveKey = false;
        keyColumns << found;
    }
    QList<int> columns;
    if (haveKey) {
        columns = keyColumns;
    } else {
        *unique = false;
        for (int c = 0; c < n; ++c) {
            const FieldDef &f = store.fields[c];
            if (!f.readOnly && f.type != DataType::Memo && f.type != DataType::Blob)
                columns << c;
        }
    }
    if (columns.isEmpty())
        notUpdatable();
    for (int c : columns) {
        const QVariant &v = store.values.at(row * n + c);
        const QString col = quoteFor(conn, store.fields[c].baseColumn);
        // A NULL value is matched with IS NULL, because "= NULL" matches no row.
        if (!v.isValid()) {
            parts << col + QStringLiteral(" IS NULL");
        } else {
            parts << col + QStringLiteral(" = ?");
            params << v;
        }
    }
    return parts.join(QStringLiteral(" AND "));
}

static std::shared_ptr<detail::ConnectionPrivate> writableConnection(const RowStore &store)
{
    // Changes need a live connection and a single base table; otherwise Error is thrown before any
    // SQL runs.
    auto conn = store.connection.lock();
    if (!conn || !conn->backend)
        throw Error(QStringLiteral("The connection of this recordset is closed."));
    if (store.baseTable.isEmpty())
        notUpdatable();
    return conn;
}

// Runs an UPDATE/DELETE that must hit exactly one row; with a non-unique
// criterion it runs inside a savepoint so that a second matching row is
// never changed.
static void runSingleRow(detail::ConnectionPrivate &conn, const QString &sql, const QVariantList &params, bool unique,
                         const char *what)
{
    // A unique criterion matches at most one row, so only zero matches is an error. A non-unique
    // one runs inside begin/commit and is rolled back unless exactly one row changed. Two
    // identical rows give n = 2, a rollback, and an error saying 2 rows hold the same values.
    if (unique) {
        const qint64 n = conn.engine().exec(sql, Params(params));
        if (n == 0)
            throw Error(QStringLiteral("Row cannot be located for %1. Some values may have been changed since it was last read.")
                            .arg(QLatin1String(what)), sql);
        return;
    }
    conn.begin();
    qint64 n = 0;
    try {
        n = conn.engine().exec(sql, Params(params));
    } catch (...) {
        conn.rollback();
        throw;
    }
    if (n != 1) {
        conn.rollback();
        if (n == 0)
            throw Error(QStringLiteral("Row cannot be located for %1. Some values may have been changed since it was last read.")
                            .arg(QLatin1String(what)), sql);
        throw Error(QStringLiteral("The row for %1 is not unique: %2 rows of the table hold the same values.")
                        .arg(QLatin1String(what)).arg(n), sql);
    }
    conn.commit();
}

// A changed primary key may have changed the rowid too (an INTEGER PRIMARY
// KEY is the rowid): it is read again through the new key.
static void refreshRowId(RowStore &store, detail::ConnectionPrivate &conn, qint64 row, const std::vector<QVariant> &buffer,
                         const std::vector<char> &modified)
{
    // Runs after the UPDATE and before the buffer is moved into the store. It returns early when
    // the table has no key, a key column is not a writable field, or no key column was changed.
    // The new rowid is read through the new key values in the buffer and is stored only when
    // exactly one row answers.
    const QStringList key = conn.tableKey(store.baseTable);
    if (key.isEmpty())
        return;
    bool keyChanged = false;
    QStringList parts;
    QVariantList params;
    for (const QString &k : key) {
        int column = -1;
        for (int c = 0; c < store.columnCount; ++c)
            if (!store.fields[c].readOnly && store.fields[c].baseColumn.compare(k, Qt::CaseInsensitive) == 0)
                column = c;
        if (column < 0)
            return;
        keyChanged = keyChanged || modified[size_t(column)];
        parts << quoteFor(conn, k) + QStringLiteral(" = ?");
        params << buffer[size_t(column)];
    }
    if (!keyChanged)
        return;
    const auto results = conn.engine().run(QStringLiteral("SELECT _rowid_ FROM ") + quoteFor(conn, store.baseTable)
                                               + QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND ")),
                                           Params(params), false);
    if (!results.empty() && results.front().rowCount == 1)
        store.rowIds[size_t(row)] = results.front().values.at(0).toLongLong();
}

void Recordset::post()
{
    requireOpen();
    Cursor &c = *m_cursor;
    if (c.state != EditState::Edit && c.state != EditState::Insert)
        throw Error(QStringLiteral("The recordset is not in edit or insert mode."));
    RowStore &store = *m_store;
    const int n = store.columnCount;

    // Edit path. A connected recordset first updates the base table, setting only the flagged
    // writable columns, and finds the row by its old stored values. Only after that succeeds does
    // the local row change, so a failed UPDATE leaves the record in Edit state with its buffer
    // intact.
    if (c.state == EditState::Edit) {
        const qint64 row = currentRow();
        const bool changed = std::any_of(c.modified.begin(), c.modified.end(), [](char m) { return m != 0; });
        if (changed && !store.standalone) {
            auto conn = writableConnection(store);
            QStringList sets;
            QVariantList params;
            for (int i = 0; i < n; ++i) {
                if (!c.modified[size_t(i)] || store.fields[i].readOnly)
                    continue;
                sets << quoteFor(*conn, store.fields[i].baseColumn) + QStringLiteral(" = ?");
                params << c.buffer[size_t(i)];
            }
            if (!sets.isEmpty()) {
                bool unique = true;
                const QString where = rowCriteria(store, *conn, row, params, &unique);
                const QString sql = QStringLiteral("UPDATE ") + quoteFor(*conn, store.baseTable) + QStringLiteral(" SET ")
                                    + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + where;
                runSingleRow(*conn, sql, params, unique, "updating");
                if (store.hasRowIds)
                    refreshRowId(store, *conn, row, c.buffer, c.modified);
            }
        }
        // Only the first change of an Unchanged row saves its loaded values. Inserted rows stay
        // Inserted, and Modified rows keep their first originals.
        if (changed && store.tracksChanges && store.states[size_t(row)] == detail::RowState::Unchanged) {
            store.originals[row].assign(store.values.constBegin() + row * n, store.values.constBegin() + (row + 1) * n);
            store.states[size_t(row)] = detail::RowState::Modified;
        }
        // The edited values replace the stored row in place. The view is not rebuilt, so the row
        // keeps its place even if a sort or filter column changed.
        std::move(c.buffer.begin(), c.buffer.end(), store.values.begin() + row * n);
        store.valuesChanged();
        cancel();
        return;
    }

    // Insert
    qint64 rowId = 0;
    // Insert path. Only flagged writable columns are inserted, and params follow column order,
    // matching the marks built below.
    if (!store.standalone) {
        auto conn = writableConnection(store);
        QVariantList params;
        params.reserve(n);
        std::vector<char> inserted(size_t(n), 0);
        for (int i = 0; i < n; ++i) {
            if (!c.modified[size_t(i)] || store.fields[i].readOnly)
                continue;
            inserted[size_t(i)] = 1;
            params << c.buffer[size_t(i)];
        }
        const QString table = quoteFor(*conn, store.baseTable);
        // Records appended one after another set the same columns: the
        // statement is built once for them.
        if (inserted != store.insertColumns || store.insertSql.isEmpty()) {
            QStringList columns, marks;
            for (int i = 0; i < n; ++i) {
                if (inserted[size_t(i)]) {
                    columns << quoteFor(*conn, store.fields[i].baseColumn);
                    marks << QStringLiteral("?");
                }
            }
            // With no column set, DEFAULT VALUES lets the table fill every column.
            store.insertSql = columns.isEmpty()
                                  ? QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES")
                                  : QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
                                        + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
            store.insertColumns = std::move(inserted);
        }
        conn->engine().exec(store.insertSql, Params(params));
        // Only SQLite with row ids learns the new rowid; otherwise rowId stays 0, and addRow
        // ignores it when the store keeps no row ids.
        if (conn->dialect == Dialect::SQLite && store.hasRowIds) {
            rowId = conn->engine().lastInsertRowId();
            // Columns left unset took the table's defaults (an INTEGER
            // PRIMARY KEY the new rowid): the record shows what was stored.
            QStringList unset;
            QList<int> unsetColumns;
            for (int i = 0; i < n; ++i) {
                if (!c.modified[size_t(i)] && !store.fields[i].readOnly) {
                    unset << quoteFor(*conn, store.fields[i].baseColumn);
                    unsetColumns << i;
                }
            }
            if (!unset.isEmpty()) {
                const auto stored = conn->engine().run(QStringLiteral("SELECT ") + unset.join(QStringLiteral(", "))
                                                           + QStringLiteral(" FROM ") + table
                                                           + QStringLiteral(" WHERE _rowid_ = ?"),
                                                       Params{rowId}, false);
                if (!stored.empty() && stored.front().rowCount == 1) {
                    for (int k = 0; k < unsetColumns.size(); ++k) {
                        const int i = unsetColumns[k];
                        // Stored values are converted to each field's type before they go into the
                        // buffer.
                        c.buffer[size_t(i)] = detail::sqliteToVariant(stored.front().values.at(k), store.fields[i].type);
                    }
                }
            }
        }
    }
    const qint64 row = store.addRow(std::move(c.buffer), rowId);
    // The insert position is clamped to the view's current size and the new row goes there,
    // whatever the sort or filter; it becomes the current record.
    const qint64 at = std::min<qint64>(c.insertAt, qint64(c.view.size()));
    c.view.insert(c.view.begin() + at, row);
    c.pos = at;
    c.bof = c.eof = false;
    cancel();
}

void Recordset::deleteRecord()
{
    requireOpen();
    Cursor &c = *m_cursor;
    // Deleting during an insert only abandons the new record; during an edit the edit is dropped
    // first and then the stored record is deleted.
    if (c.state == EditState::Insert) {
        cancel();
        return;
    }
    if (c.state == EditState::Edit)
        cancel();
    if (c.readOnly)
        throw Error(QStringLiteral("The recordset is read-only."));
    requireRecord();
    RowStore &store = *m_store;
    const qint64 row = currentRow();
    const int n = store.columnCount;
    // A connected recordset deletes the base-table row first; only when that succeeds is the local
    // row marked.
    if (!store.standalone) {
        auto conn = writableConnection(store);
        QVariantList params;
        bool unique = true;
        const QString where = rowCriteria(store, *conn, row, params, &unique);
        const QString sql = QStringLiteral("DELETE FROM ") + quoteFor(*conn, store.baseTable) + QStringLiteral(" WHERE ") + where;
        runSingleRow(*conn, sql, params, unique, "deleting");
    }
    // Deleted rows stay in the store, only marked, so stored indexes of other rows, their
    // bookmarks and their rank positions stay valid.
    store.deleted[size_t(row)] = 1;
    if (store.tracksChanges) {
        // A pending insert simply goes; any other row is saved as a pending
        // delete holding the values it was loaded with.
        detail::RowState &state = store.states[size_t(row)];
        // A Modified row gets its loaded values back, so a pending delete describes the row as it
        // was read.
        if (state == detail::RowState::Modified) {
            auto &original = store.originals[row];
            std::move(original.begin(), original.end(), store.values.begin() + row * n);
            store.originals.erase(row);
            store.valuesChanged();
        }
        state = state == detail::RowState::Inserted ? detail::RowState::Unchanged : detail::RowState::Deleted;
    }
    // The following record becomes current at the same position; removing the last record makes
    // the new last one current, and an emptied view raises bof and eof.
    c.view.erase(c.view.begin() + c.pos);
    if (c.view.empty()) {
        c.pos = -1;
        c.bof = c.eof = true;
    } else {
        if (c.pos >= qint64(c.view.size()))
            c.pos = qint64(c.view.size()) - 1;
        c.bof = c.eof = false;
    }
}

// ---- locate, sort, filter -----------------------------------------------

bool Recordset::locate(const QString &fields, const QVariantList &values, LocateOptions options)
{
    // Field names are separated by ";". Each value is prepared once. Values for non-text fields
    // are converted to the field's type, and a failed conversion returns false at once. Values for
    // text fields are compared as text, a double in the form asString gives. A NULL value matches
    // only NULL cells. The search starts at the first visible record, not the current one.
    // Example: "Name;Age" with {"li", 30}, PartialKey and CaseInsensitive finds a "Lin" aged 30.
    requireOpen();
    checkBrowse(*this);
    const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.size() != values.size())
        throw Error(QStringLiteral("Locate needs one value per field (%1 fields, %2 values).")
                        .arg(names.size()).arg(values.size()));
    struct Key { int column; QVariant value; bool text; };
    std::vector<Key> keys;
    for (int i = 0; i < names.size(); ++i) {
        const int column = fieldIndex(names[i].trimmed());
        if (column < 0)
            throw Error(QStringLiteral("Field '%1' not found.").arg(names[i].trimmed()));
        const DataType type = m_store->fields[column].type;
        const bool text = isStringType(type);
        QVariant v = values[i];
        if (v.isValid() && !v.isNull() && !text) {
            bool ok = false;
            v = detail::convertToType(v, type, &ok);
            if (!ok)
                return false;   // no record can hold such a value
        } else if (v.isValid() && !v.isNull()) {
            v = v.typeId() == QMetaType::Double ? text::floatToStr(v.toDouble())
                                                : v.toString();
        } else {
            v = QVariant();
        }
        keys.push_back({column, v, text});
    }
    const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = options.testFlag(LocateOption::PartialKey);
    const auto &view = m_cursor->view;
    for (size_t i = 0; i < view.size(); ++i) {
        const qint64 row = view[i];
        bool match = true;
        for (const Key &k : keys) {
            const QVariant &v = cell(row, k.column);
            if (!k.value.isValid()) {
                match = !v.isValid();
            } else if (!v.isValid()) {
                match = false;
            } else if (k.text) {
                const QString s = v.toString();
                const QString want = k.value.toString();
                // PartialKey applies only to text keys, as a prefix match; other keys must compare
                // equal.
                match = partial ? s.startsWith(want, cs) : s.compare(want, cs) == 0;
            } else {
                match = detail::compareValues(v, k.value) == 0;
            }
            if (!match)
                break;
        }
        if (match) {
            // The scroll handlers fire only when a match is found; a failed locate leaves the
            // position and handlers untouched.
            Scroll scroll(*this);
            m_cursor->pos = qint64(i);
            m_cursor->bof = m_cursor->eof = false;
            scroll.done();
            return true;
        }
    }
    return false;
}

bool Recordset::locate(const QString &field, const QVariant &value, LocateOptions options)
{
    return locate(field, QVariantList{value}, options);
}

void Recordset::setSort(const QString &sortText)
{
    requireOpen();
    Scroll scroll(*this);
    checkBrowse(*this);
    // A sort text that cannot be parsed throws here, before the sort keys or the view change.
    m_cursor->sortKeys = detail::parseSort(sortText, m_store->fields);
    m_cursor->sortText = sortText;
    rebuildView();
    first();
    scroll.done();
}

QString Recordset::sort() const { return m_cursor->sortText; }

void Recordset::setFilter(const QString &filterText)
{
    // A blank text clears the filter, even on a closed recordset. A text that cannot be parsed
    // throws before the old filter is replaced. The view is rebuilt only while filtering is
    // switched on.
    std::shared_ptr<detail::Filter> parsed;
    if (!filterText.trimmed().isEmpty()) {
        requireOpen();
        parsed = std::make_shared<detail::Filter>(filterText, m_store->fields);
    }
    m_cursor->filter = parsed;
    m_cursor->filterText = filterText;
    if (m_store && m_cursor->filtered)
        rebuildViewAtFirst();
}

void Recordset::rebuildViewAtFirst()
{
    Scroll scroll(*this);
    checkBrowse(*this);
    rebuildView();
    first();
    scroll.done();
}

QString Recordset::filter() const { return m_cursor->filterText; }

void Recordset::setFiltered(bool filtered)
{
    // Setting the current value again does nothing; a real change rebuilds the view and moves to
    // the first record.
    if (m_cursor->filtered == filtered)
        return;
    m_cursor->filtered = filtered;
    if (m_store)
        rebuildViewAtFirst();
}

bool Recordset::isFiltered() const { return m_cursor->filtered; }

void Recordset::setRecordFilter(RecordFilter filter)
{
    m_cursor->recordFilter = std::move(filter);
    if (m_store && m_cursor->filtered)
        rebuildViewAtFirst();
}

void Recordset::setBeforeScroll(ScrollHandler handler) { m_cursor->beforeScroll = std::move(handler); }
void Recordset::setAfterScroll(ScrollHandler handler) { m_cursor->afterScroll = std::move(handler); }

// ---- requery, further results, persistence ------------------------------

void Recordset::requery()
{
    // Open edits are cancelled, not posted. The store is replaced by a fresh run of the same SQL
    // and parameters, so clones keep the old rows and earlier bookmarks no longer match. Sort and
    // filter are parsed again against the new fields; the record callback is kept as it is.
    requireOpen();
    if (m_store->standalone)
        throw Error(QStringLiteral("A recordset without a connection cannot be queried again."));
    if (m_cursor->state == EditState::Edit || m_cursor->state == EditState::Insert)
        cancel();
    auto conn = m_store->connection.lock();
    if (!conn || !conn->backend)
        throw Error(QStringLiteral("The connection of this recordset is closed."));
    Scroll scroll(*this);
    m_store = detail::openQuery(conn, m_store->sql, m_store->params);
    if (!m_cursor->sortText.isEmpty())
        m_cursor->sortKeys = detail::parseSort(m_cursor->sortText, m_store->fields);
    if (m_cursor->filter)
        m_cursor->filter = std::make_shared<detail::Filter>(m_cursor->filterText, m_store->fields);
    rebuildView();
    first();
    scroll.done();
}

bool Recordset::hasNextRecordset() const
{
    if (!m_store)
        return false;
    // Results that return no rows are skipped when deciding whether another rowset follows.
    for (const auto &r : m_store->pending)
        if (r.isRowset)
            return true;
    return false;
}

Recordset Recordset::nextRecordset()
{
    requireOpen();
    auto &pending = m_store->pending;
    // Results without rows are discarded on the way. The rest of the queue moves to the new
    // recordset, so a further call on that one goes on from there and this one has no results
    // left.
    while (!pending.empty()) {
        detail::ResultData result = std::move(pending.front());
        pending.erase(pending.begin());
        if (!result.isRowset)
            continue;
        auto store = std::make_shared<RowStore>();
        store->connection = m_store->connection;
        store->standalone = m_store->standalone;
        store->sql = m_store->sql;
        store->adopt(std::move(result));
        store->pending = std::move(pending);
        // A moved-from vector has an unspecified state, so it is cleared to leave this queue
        // empty.
        pending.clear();
        return Recordset(store);
    }
    // With no rowset left, a closed recordset is returned.
    return Recordset();
}

void Recordset::saveToFile(const QString &filePath) const { saveRecordset(*this, filePath); }
Recordset Recordset::loadFromFile(const QString &filePath) { return loadRecordset(filePath); }

const std::vector<qint64> &RecordsetAccess::view(const Recordset &rs) { return rs.m_cursor->view; }

// ---- Field ------------------------------------------------------------------

const FieldDef &Field::def() const { return m_recordset->fieldDef(m_index); }
QVariant Field::value() const { return m_recordset->currentValue(m_index); }
bool Field::isNull() const { return !value().isValid(); }

// NULL gives an empty string. A double uses floatToStr. A boolean gives True or False. A date-time
// at midnight gives only its date. Bytes are read as UTF-8. Other types use QVariant's own text.
QString Field::asString() const
{
    const QVariant v = value();
    switch (v.typeId()) {
    case QMetaType::UnknownType: return {};
    case QMetaType::Double: return text::floatToStr(v.toDouble());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::QByteArray: return QString::fromUtf8(v.toByteArray());
    default: return v.toString();
    }
}

double Field::asFloat() const
{
    const QVariant v = value();
    // NULL reads as 0. Text is trimmed before parsing, and anything that does not parse throws.
    if (!v.isValid())
        return 0.0;
    if (detail::isDecimal(v))
        return v.value<Decimal>().toDouble();
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    if (!ok)
        throw Error(QStringLiteral("“%1”不是有效的数值。").arg(v.toString()));
    return d;
}

int Field::asInteger() const
{
    const qint64 x = asLargeInt();
    // The value is read as a 64-bit integer first, then checked against the int range.
    if (x > INT_MAX || x < INT_MIN)
        throw Error(QStringLiteral("“%1”不是有效的整数。").arg(x));
    return int(x);
}

qint64 Field::asLargeInt() const
{
    const QVariant v = value();
    if (!v.isValid())
        return 0;
    // A whole decimal converts exactly. Fractional decimals and doubles are rounded half away from
    // zero: 2.5 gives 3, and -2.5 gives -3.
    if (detail::isDecimal(v)) {
        const Decimal d = v.value<Decimal>();
        if (const std::optional<qint64> whole = d.toInteger())
            return *whole;
        return qint64(std::llround(d.toDouble()));
    }
    if (v.typeId() == QMetaType::Double)
        return qint64(std::llround(v.toDouble()));
    bool ok = false;
    const qint64 x = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("“%1”不是有效的整数。").arg(v.toString()));
    return x;
}

bool Field::asBoolean() const
{
    bool ok = false;
    // Uses the same conversion as writeValue, so a value that would be accepted as a Boolean field
    // value reads as one here.
    const QVariant v = detail::convertToType(value(), DataType::Boolean, &ok);
    if (!ok)
        throw Error(QStringLiteral("“%1”不是有效的逻辑值。").arg(value().toString()));
    return v.toBool();
}

QDateTime Field::asDateTime() const
{
    bool ok = false;
    const QVariant v = detail::convertToType(value(), DataType::DateTime, &ok);
    if (!ok)
        throw Error(QStringLiteral("“%1”不是有效的日期时间。").arg(value().toString()));
    return v.toDateTime();
}

QByteArray Field::asBytes() const
{
    const QVariant v = value();
    // Binary values are returned as they are; anything else gives its asString text in UTF-8.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return asString().toUtf8();
}

void Field::setValue(const QVariant &value) const { m_recordset->writeValue(m_index, value); }
// Writes NULL through writeValue, so the same state and read-only checks apply.
void Field::clear() const { m_recordset->writeValue(m_index, QVariant()); }

} // namespace ado
