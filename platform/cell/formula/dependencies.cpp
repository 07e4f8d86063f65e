// What a formula reads, and the recalculation order of many formulas.

#include "formula.h"
#include "program.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cell::formula {

namespace {

// Walks a program's references; calls cell(CellRef) and range(RangeRef);
// returns whether the formula is volatile.
template <class CellFn, class RangeFn>
bool collect(const Formula &f, int hostSheet, const EvalContext *ctx, CellFn &&cell, RangeFn &&range)
{
    const Program &p = *f.program();
    if (!p.valid())
        return false;
    const int dCol = f.colOffset(), dRow = f.rowOffset();
    bool isVolatile = p.isVolatile;
    auto sheetOf = [&](const RefData &r) -> int {
        if (r.sheetName < 0)
            return hostSheet;
        return ctx ? ctx->findSheet(p.strings()[size_t(r.sheetName)]) : -1;
    };
    for (const Node &n : p.nodes) {
        switch (n.kind) {
        case NodeKind::Ref: {
            const RefData r = movedRef(p.refs[size_t(n.a)], dCol, dRow);
            int s = sheetOf(r);
            if (s < 0) { isVolatile = true; break; }
            cell(CellRef{s, r.col, r.row});
            break;
        }
        case NodeKind::Range: {
            const RefData a = movedRef(p.refs[size_t(n.a)], dCol, dRow);
            const RefData b = movedRef(p.refs[size_t(n.a) + 1], dCol, dRow);
            int s = sheetOf(a);
            if (s < 0) { isVolatile = true; break; }
            range(RangeRef{s, std::min(a.col, b.col), std::min(a.row, b.row), std::max(a.col, b.col),
                           std::max(a.row, b.row)});
            break;
        }
        case NodeKind::Name: {
            RangeRef r;
            if (ctx && ctx->resolveName(p.strings()[size_t(n.a)], &r))
                range(r);
            else
                isVolatile = true;
            break;
        }
        case NodeKind::Call:
            if (n.op == FnCell && n.argc >= 2 && n.argc <= 3) {
                double v[3] = {0, 0, double(hostSheet + 1)};
                bool constant = true;
                for (int i = 0; i < n.argc; ++i)
                    constant = constant && constantNumber(p, p.args[size_t(n.a + i)], &v[i]);
                if (constant) {
                    int col = int(std::floor(v[0])), row = int(std::floor(v[1])), sheet = int(std::floor(v[2])) - 1;
                    if (col >= 1 && row >= 1 && sheet >= 0 && col <= kMaxColumns && row <= kMaxRows)
                        cell(CellRef{sheet, col, row});
                }
            }
            break;
        default:
            break;
        }
    }
    return isVolatile;
}

} // namespace

Dependencies dependencies(const Formula &f, int hostSheet, const EvalContext *ctx)
{
    Dependencies d;
    if (!f.program())
        return d;
    d.isVolatile = collect(
        f, hostSheet, ctx, [&](const CellRef &c) { d.cells.push_back(c); },
        [&](const RangeRef &r) { d.ranges.push_back(r); });
    return d;
}

// ---- RecalcScheduler ----------------------------------------------------

void RecalcScheduler::reserve(std::size_t formulas, std::size_t refs)
{
    m_keys.reserve(formulas);
    m_items.reserve(formulas);
    m_deps.reserve(refs);
}

void RecalcScheduler::clear()
{
    m_keys.clear();
    m_items.clear();
    m_deps.clear();
}

void RecalcScheduler::addDep(int sheet, int col1, int row1, int col2, int row2)
{
    // Cells that cannot be formula cells (outside the grid) are dropped;
    // the rest is clamped into the packed form.
    if (sheet < 0 || sheet > 0xFFFF || col2 < 1 || row2 < 1 || col1 > kMaxColumns || row1 > kMaxRows)
        return;
    Dep d;
    d.sheet = std::uint16_t(sheet);
    d.col1 = std::uint16_t(std::max(col1, 1));
    d.col2 = std::uint16_t(std::min(col2, kMaxColumns));
    d.row1 = std::uint32_t(std::max(row1, 1));
    d.row2 = std::uint32_t(std::min(row2, kMaxRows));
    d.unused = 0;
    if (d.col1 <= d.col2 && d.row1 <= d.row2)
        m_deps.push_back(d);
}

void RecalcScheduler::addFormula(CellKey key, const Dependencies &deps)
{
    Item it{std::uint32_t(m_deps.size()), 0, deps.isVolatile ? 1u : 0u};
    for (const CellRef &c : deps.cells)
        addDep(c.sheet, c.col, c.row, c.col, c.row);
    for (const RangeRef &r : deps.ranges)
        addDep(r.sheet, std::min(r.col1, r.col2), std::min(r.row1, r.row2), std::max(r.col1, r.col2),
               std::max(r.row1, r.row2));
    it.count = std::uint32_t(m_deps.size()) - it.first;
    m_keys.push_back(key);
    m_items.push_back(it);
}

void RecalcScheduler::addFormula(CellKey key, const Formula &f, const EvalContext *ctx)
{
    Item it{std::uint32_t(m_deps.size()), 0, 0};
    if (f.program())
        it.isVolatile = collect(
            f, keySheet(key), ctx, [&](const CellRef &c) { addDep(c.sheet, c.col, c.row, c.col, c.row); },
            [&](const RangeRef &r) { addDep(r.sheet, r.col1, r.row1, r.col2, r.row2); }) ? 1u : 0u;
    it.count = std::uint32_t(m_deps.size()) - it.first;
    m_keys.push_back(key);
    m_items.push_back(it);
}

// Working storage of schedule(), and its steps over one scheduler's
// formulas.
struct RecalcScheduler::Scratch
{
    PlanVector<std::uint32_t> perm;
    PlanVector<CellKey> sortedKeys;
    std::vector<std::vector<std::uint32_t>> rowBegin;
    PlanVector<std::uint32_t> index, low;
    PlanVector<std::uint8_t> flags;
    PlanVector<std::uint32_t> sccStack, done;
    struct Frame
    {
        std::uint32_t v;
        std::uint32_t dep, depEnd;
        std::int32_t sheet, row, lastRow, col1, col2;
        std::uint32_t p, e;
        CellKey hi;
    };
    std::vector<Frame> frames;

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    enum : std::uint8_t { OnStack = 1, Tainted = 2, Cyclic = 4, SelfLoop = 8 };

    // The scheduler being planned, its formula cells in key order (sheet,
    // row, column) and the number of sheets they stand on.
    const RecalcScheduler *owner = nullptr;
    const CellKey *keys = nullptr;
    std::uint32_t n = 0;
    bool sorted = true;
    int sheets = 0;

    void prepare(const RecalcScheduler &s);
    // The item added for position v of the key order.
    const Item &itemOf(std::uint32_t v) const { return owner->m_items[sorted ? v : perm[v]]; }
    void sortKeys();
    void indexRows();
    Frame makeFrame(std::uint32_t v) const;
    void setSegment(Frame &f, int sheet, int row, int col1, int col2) const;
    std::uint32_t nextPred(Frame &f) const;
    bool keyOrderWorks();
    void tarjan();
    void visit(std::uint32_t v, std::uint32_t &counter);
    void closeFrame();
    template <class Order>
    void appendOrder(Order &order, const PlanVector<std::uint32_t> *among) const;
    template <class Order>
    static void scheduleInto(const RecalcScheduler &s, Order &order, std::vector<CellKey> &cyclic);
};

RecalcScheduler::RecalcScheduler() = default;
RecalcScheduler::~RecalcScheduler() = default;
RecalcScheduler::RecalcScheduler(RecalcScheduler &&) noexcept = default;
RecalcScheduler &RecalcScheduler::operator=(RecalcScheduler &&) noexcept = default;

RecalcScheduler::Plan RecalcScheduler::schedule() const
{
    Plan plan;
    schedule(plan);
    return plan;
}

void RecalcScheduler::schedule(Plan &plan) const
{
    Scratch::scheduleInto(*this, plan.order, plan.cyclic);
}

void RecalcScheduler::schedule(PlanVector<CellKey> &order, std::vector<CellKey> &cyclic) const
{
    Scratch::scheduleInto(*this, order, cyclic);
}

template <class Order>
void RecalcScheduler::Scratch::scheduleInto(const RecalcScheduler &s, Order &order, std::vector<CellKey> &cyclic)
{
    order.clear();
    cyclic.clear();
    if (s.m_keys.empty())
        return;
    if (!s.m_scratch)
        s.m_scratch = std::make_unique<Scratch>();
    Scratch &sc = *s.m_scratch;
    sc.prepare(s);
    // Fast path: in most sheets every formula reads only cells before it
    // in key order (above, or to the left); key order is then the
    // evaluation order and there is no cycle.
    if (sc.keyOrderWorks()) {
        sc.appendOrder(order, nullptr);
        return;
    }
    sc.tarjan();
    sc.appendOrder(order, &sc.done);
    for (std::uint32_t v = 0; v < sc.n; ++v)
        if (sc.flags[v] & Cyclic)
            cyclic.push_back(sc.keys[v]);
}

void RecalcScheduler::Scratch::prepare(const RecalcScheduler &s)
{
    owner = &s;
    n = std::uint32_t(s.m_keys.size());
    sorted = std::is_sorted(s.m_keys.begin(), s.m_keys.end());
    keys = s.m_keys.data();
    if (!sorted)
        sortKeys();
    indexRows();
}

// perm maps a position in key order to the item added.
void RecalcScheduler::Scratch::sortKeys()
{
    const PlanVector<CellKey> &k = owner->m_keys;
    perm.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        perm[i] = i;
    std::sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) { return k[a] < k[b]; });
    sortedKeys.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        sortedKeys[i] = k[perm[i]];
    keys = sortedKeys.data();
}

// Per sheet, per row r: the first position whose row is >= r; a row's
// cells are [rb[r], rb[r + 1]).
void RecalcScheduler::Scratch::indexRows()
{
    sheets = keySheet(keys[n - 1]) + 1;
    if (rowBegin.size() < size_t(sheets))
        rowBegin.resize(size_t(sheets));
    std::uint32_t i = 0;
    for (int s = 0; s < sheets; ++s) {
        std::vector<std::uint32_t> &rb = rowBegin[size_t(s)];
        std::uint32_t first = i;
        while (i < n && keySheet(keys[i]) == s)
            ++i;
        if (first == i) {
            rb.clear();
            continue;
        }
        int maxRow = keyRow(keys[i - 1]);
        rb.assign(size_t(maxRow) + 2, i);
        for (std::uint32_t k = i; k-- > first;)
            rb[size_t(keyRow(keys[k]))] = k;
        for (int r = maxRow; r >= 0; --r)
            rb[size_t(r)] = std::min(rb[size_t(r)], rb[size_t(r) + 1]);
    }
}

// A frame walks the formula cells its formula reads, one at a time,
// straight from the dependencies (no edge list is built).
RecalcScheduler::Scratch::Frame RecalcScheduler::Scratch::makeFrame(std::uint32_t v) const
{
    const Item &it = itemOf(v);
    Frame f{};
    f.v = v;
    f.dep = it.first;
    f.depEnd = it.first + it.count;
    f.row = 1;
    f.lastRow = 0;
    return f;
}

// The frame's next cells: columns col1 .. col2 of one row.
void RecalcScheduler::Scratch::setSegment(Frame &f, int sheet, int row, int col1, int col2) const
{
    f.p = f.e = 0;
    if (sheet < 0 || sheet >= sheets || row < 0 || col2 < col1)
        return;
    const std::vector<std::uint32_t> &rb = rowBegin[size_t(sheet)];
    if (size_t(row) + 1 >= rb.size())
        return;
    std::uint32_t b = rb[size_t(row)], e = rb[size_t(row) + 1];
    if (b == e)
        return;
    const int first = keyCol(keys[b]), last = keyCol(keys[e - 1]);
    if (col1 > last || col2 < first)
        return;
    if (std::uint32_t(last - first) == e - b - 1) {
        // Formula cells fill the row's span: index directly.
        f.p = b + std::uint32_t(std::max(col1 - first, 0));
    } else {
        // Branch-free binary search.
        const CellKey target = cellKey(sheet, std::max(col1, 0), row);
        const CellKey *base = keys + b;
        std::uint32_t len = e - b;
        while (len > 1) {
            std::uint32_t half = len / 2;
            base = base[half] < target ? base + half : base;
            len -= half;
        }
        f.p = std::uint32_t(base - keys) + (*base < target ? 1 : 0);
    }
    f.e = e;
    f.hi = cellKey(sheet, col2, row);
}

// The next formula cell the frame's formula reads, or kNone.
std::uint32_t RecalcScheduler::Scratch::nextPred(Frame &f) const
{
    for (;;) {
        if (f.p < f.e) {
            if (keys[f.p] <= f.hi)
                return f.p++;
            f.p = f.e;
        }
        if (f.row <= f.lastRow) {
            const std::vector<std::uint32_t> &rb = rowBegin[size_t(f.sheet)];
            std::uint32_t b = rb[size_t(f.row)];
            if (b == rb[size_t(f.lastRow) + 1]) {   // no formula rows left in the range
                f.row = f.lastRow + 1;
                continue;
            }
            f.row = std::max(f.row, keyRow(keys[b]));
            setSegment(f, f.sheet, f.row, f.col1, f.col2);
            ++f.row;
            continue;
        }
        if (f.dep < f.depEnd) {
            const Dep &d = owner->m_deps[f.dep++];
            if (d.sheet >= sheets)
                continue;
            const std::vector<std::uint32_t> &rb = rowBegin[size_t(d.sheet)];
            if (rb.empty())
                continue;
            f.sheet = d.sheet;
            f.row = int(d.row1);
            f.lastRow = std::min(int(d.row2), int(rb.size()) - 2);
            f.col1 = d.col1;
            f.col2 = d.col2;
            continue;
        }
        return kNone;
    }
}

// Whether every formula reads only formula cells before it in key order;
// flags then mark the cells that depend on a volatile one.
bool RecalcScheduler::Scratch::keyOrderWorks()
{
    flags.assign(n, 0);
    bool anyVolatile = false;
    for (const Item &it : owner->m_items)
        anyVolatile = anyVolatile || it.isVolatile;
    const PlanVector<Dep> &deps = owner->m_deps;
    for (std::uint32_t v = 0; v < n; ++v) {
        const Item &item = itemOf(v);
        if (!anyVolatile) {
            // Nothing to taint: only whether every cell read comes before
            // v matters, which a rectangle ending before v's key settles.
            bool before = true;
            for (std::uint32_t d = item.first; d < item.first + item.count && before; ++d)
                before = cellKey(deps[d].sheet, deps[d].col2, int(deps[d].row2)) < keys[v];
            if (before)
                continue;
        }
        Frame f = makeFrame(v);
        std::uint8_t t = item.isVolatile ? Tainted : 0;
        for (std::uint32_t w = nextPred(f); w != kNone; w = nextPred(f)) {
            if (w >= v)
                return false;
            t |= flags[w];
        }
        flags[v] = t;
    }
    return true;
}

// Tarjan's strongly connected components over "reads" edges.  A component
// completes after every component it reads, so completion order (done) is
// an evaluation order; cells on a cycle are flagged Cyclic.
void RecalcScheduler::Scratch::tarjan()
{
    constexpr std::uint32_t kUnvisited = std::numeric_limits<std::uint32_t>::max();
    index.assign(n, kUnvisited);
    low.resize(n);
    flags.assign(n, 0);
    sccStack.clear();
    frames.clear();
    done.clear();
    std::uint32_t counter = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
        if (index[root] != kUnvisited)
            continue;
        visit(root, counter);
        while (!frames.empty()) {
            Frame &f = frames.back();
            const std::uint32_t v = f.v;
            std::uint32_t w = nextPred(f);
            if (w == kNone) {
                closeFrame();
            } else if (w == v) {
                flags[v] |= SelfLoop;
            } else if (index[w] == kUnvisited) {
                visit(w, counter);   // invalidates f
            } else if (flags[w] & OnStack) {
                low[v] = std::min(low[v], index[w]);
            } else {
                flags[v] |= flags[w] & Tainted;
            }
        }
    }
}

void RecalcScheduler::Scratch::visit(std::uint32_t v, std::uint32_t &counter)
{
    index[v] = low[v] = counter++;
    sccStack.push_back(v);
    flags[v] = OnStack | (itemOf(v).isVolatile ? Tainted : 0);
    frames.push_back(makeFrame(v));
}

// The top frame has read everything: pass its results up and, at the root
// of a component, complete the component.
void RecalcScheduler::Scratch::closeFrame()
{
    const std::uint32_t v = frames.back().v;
    frames.pop_back();
    if (!frames.empty()) {
        std::uint32_t u = frames.back().v;
        low[u] = std::min(low[u], low[v]);
        flags[u] |= flags[v] & Tainted;
    }
    if (low[v] != index[v])
        return;
    if (sccStack.back() == v) {
        sccStack.pop_back();
        flags[v] &= std::uint8_t(~OnStack);
        if (flags[v] & SelfLoop)
            flags[v] |= Cyclic;
        else
            done.push_back(v);
        return;
    }
    std::uint32_t x;
    do {
        x = sccStack.back();
        sccStack.pop_back();
        flags[x] = std::uint8_t((flags[x] & ~OnStack) | Cyclic);
    } while (x != v);
}

// The positions of `among` (every position when null) in order, those not
// depending on a volatile cell first.
template <class Order>
void RecalcScheduler::Scratch::appendOrder(Order &order, const PlanVector<std::uint32_t> *among) const
{
    const std::uint32_t count = among ? std::uint32_t(among->size()) : n;
    order.reserve(count);
    for (std::uint8_t pass : {std::uint8_t(0), std::uint8_t(Tainted)})
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t v = among ? (*among)[i] : i;
            if ((flags[v] & Tainted) == pass)
                order.push_back(keys[v]);
        }
}

} // namespace cell::formula
