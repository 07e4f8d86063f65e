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

struct RecalcScheduler::Scratch
{
    std::vector<std::uint32_t> perm;
    std::vector<CellKey> sortedKeys;
    std::vector<std::vector<std::uint32_t>> rowBegin;
    std::vector<std::uint32_t> index, low;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint32_t> sccStack, done;
    struct Frame
    {
        std::uint32_t v;
        std::uint32_t dep, depEnd;
        std::int32_t sheet, row, lastRow, col1, col2;
        std::uint32_t p, e;
        CellKey hi;
    };
    std::vector<Frame> frames;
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
    plan.order.clear();
    plan.cyclic.clear();
    const std::uint32_t n = std::uint32_t(m_keys.size());
    if (n == 0)
        return;
    if (!m_scratch)
        m_scratch = std::make_unique<Scratch>();
    Scratch &sc = *m_scratch;
    using Frame = Scratch::Frame;

    // Formula cells in key order (sheet, row, column); perm maps a position
    // in that order to the item added.
    const bool sorted = std::is_sorted(m_keys.begin(), m_keys.end());
    const CellKey *keys = m_keys.data();
    if (!sorted) {
        sc.perm.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            sc.perm[i] = i;
        std::sort(sc.perm.begin(), sc.perm.end(), [&](std::uint32_t a, std::uint32_t b) { return m_keys[a] < m_keys[b]; });
        sc.sortedKeys.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            sc.sortedKeys[i] = m_keys[sc.perm[i]];
        keys = sc.sortedKeys.data();
    }
    auto itemOf = [&](std::uint32_t v) -> const Item & { return m_items[sorted ? v : sc.perm[v]]; };

    // Per sheet, per row r: the first position whose row is >= r; a row's
    // cells are [rb[r], rb[r + 1]).
    const int sheets = keySheet(keys[n - 1]) + 1;
    if (sc.rowBegin.size() < size_t(sheets))
        sc.rowBegin.resize(size_t(sheets));
    {
        std::uint32_t i = 0;
        for (int s = 0; s < sheets; ++s) {
            std::vector<std::uint32_t> &rb = sc.rowBegin[size_t(s)];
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
    auto setSegment = [&](Frame &f, int sheet, int row, int col1, int col2) {
        f.p = f.e = 0;
        if (sheet < 0 || sheet >= sheets || row < 0 || col2 < col1)
            return;
        const std::vector<std::uint32_t> &rb = sc.rowBegin[size_t(sheet)];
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
    };
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    auto nextPred = [&](Frame &f) -> std::uint32_t {
        for (;;) {
            if (f.p < f.e) {
                if (keys[f.p] <= f.hi)
                    return f.p++;
                f.p = f.e;
            }
            if (f.row <= f.lastRow) {
                const std::vector<std::uint32_t> &rb = sc.rowBegin[size_t(f.sheet)];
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
                const Dep &d = m_deps[f.dep++];
                if (d.sheet >= sheets)
                    continue;
                const std::vector<std::uint32_t> &rb = sc.rowBegin[size_t(d.sheet)];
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
    };
    auto makeFrame = [&](std::uint32_t v) {
        const Item &it = itemOf(v);
        Frame f{};
        f.v = v;
        f.dep = it.first;
        f.depEnd = it.first + it.count;
        f.row = 1;
        f.lastRow = 0;
        return f;
    };

    enum : std::uint8_t { OnStack = 1, Tainted = 2, Cyclic = 4, SelfLoop = 8 };
    sc.flags.assign(n, 0);

    // Fast path: in most sheets every formula reads only cells before it
    // in key order (above, or to the left); key order is then the
    // evaluation order and there is no cycle.
    bool keyOrderWorks = true;
    bool anyVolatile = false;
    for (const Item &it : m_items)
        anyVolatile = anyVolatile || it.isVolatile;
    for (std::uint32_t v = 0; v < n && keyOrderWorks; ++v) {
        const Item &item = itemOf(v);
        if (!anyVolatile) {
            // Nothing to taint: only whether every cell read comes before
            // v matters, which a rectangle ending before v's key settles.
            bool before = true;
            for (std::uint32_t d = item.first; d < item.first + item.count && before; ++d)
                before = cellKey(m_deps[d].sheet, m_deps[d].col2, int(m_deps[d].row2)) < keys[v];
            if (before)
                continue;
        }
        Frame f = makeFrame(v);
        std::uint8_t t = item.isVolatile ? Tainted : 0;
        for (std::uint32_t w = nextPred(f); w != kNone; w = nextPred(f)) {
            if (w >= v) {
                keyOrderWorks = false;
                break;
            }
            t |= sc.flags[w];
        }
        sc.flags[v] = t;
    }
    if (keyOrderWorks) {
        plan.order.reserve(n);
        for (std::uint32_t v = 0; v < n; ++v)
            if (!(sc.flags[v] & Tainted))
                plan.order.push_back(keys[v]);
        for (std::uint32_t v = 0; v < n; ++v)
            if (sc.flags[v] & Tainted)
                plan.order.push_back(keys[v]);
        return;
    }

    // Tarjan's strongly connected components over "reads" edges.  A
    // component completes after every component it reads, so completion
    // order is an evaluation order.
    constexpr std::uint32_t kUnvisited = std::numeric_limits<std::uint32_t>::max();
    sc.index.assign(n, kUnvisited);
    sc.low.resize(n);
    sc.flags.assign(n, 0);
    sc.sccStack.clear();
    sc.frames.clear();
    sc.done.clear();
    std::uint32_t counter = 0;
    auto visit = [&](std::uint32_t v) {
        sc.index[v] = sc.low[v] = counter++;
        sc.sccStack.push_back(v);
        sc.flags[v] = OnStack | (itemOf(v).isVolatile ? Tainted : 0);
        sc.frames.push_back(makeFrame(v));
    };

    for (std::uint32_t root = 0; root < n; ++root) {
        if (sc.index[root] != kUnvisited)
            continue;
        visit(root);
        while (!sc.frames.empty()) {
            Frame &f = sc.frames.back();
            const std::uint32_t v = f.v;
            std::uint32_t w = nextPred(f);
            if (w != kNone) {
                if (w == v) {
                    sc.flags[v] |= SelfLoop;
                } else if (sc.index[w] == kUnvisited) {
                    visit(w);   // invalidates f
                } else if (sc.flags[w] & OnStack) {
                    sc.low[v] = std::min(sc.low[v], sc.index[w]);
                } else {
                    sc.flags[v] |= sc.flags[w] & Tainted;
                }
                continue;
            }
            sc.frames.pop_back();
            if (!sc.frames.empty()) {
                std::uint32_t u = sc.frames.back().v;
                sc.low[u] = std::min(sc.low[u], sc.low[v]);
                sc.flags[u] |= sc.flags[v] & Tainted;
            }
            if (sc.low[v] != sc.index[v])
                continue;
            // v is the root of a component.
            if (sc.sccStack.back() == v) {
                sc.sccStack.pop_back();
                sc.flags[v] &= std::uint8_t(~OnStack);
                if (sc.flags[v] & SelfLoop)
                    sc.flags[v] |= Cyclic;
                else
                    sc.done.push_back(v);
            } else {
                std::uint32_t x;
                do {
                    x = sc.sccStack.back();
                    sc.sccStack.pop_back();
                    sc.flags[x] = std::uint8_t((sc.flags[x] & ~OnStack) | Cyclic);
                } while (x != v);
            }
        }
    }

    plan.order.reserve(sc.done.size());
    for (std::uint32_t v : sc.done)
        if (!(sc.flags[v] & Tainted))
            plan.order.push_back(keys[v]);
    for (std::uint32_t v : sc.done)
        if (sc.flags[v] & Tainted)
            plan.order.push_back(keys[v]);
    for (std::uint32_t v = 0; v < n; ++v)
        if (sc.flags[v] & Cyclic)
            plan.cyclic.push_back(keys[v]);
}

} // namespace cell::formula
