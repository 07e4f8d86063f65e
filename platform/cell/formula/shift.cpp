// Rewriting references: rows and columns inserted or deleted, formulas
// copied to another cell.

#include "formula.h"
#include "program.h"

#include <algorithm>
#include <cstring>

namespace cell::formula {

namespace {

// One coordinate after an insert (count > 0) or delete (count < 0) at
// start; false when the coordinate was deleted or pushed past the limit.
bool shiftCoord(int &v, int start, int count, int limit)
{
    // Insert: only coordinates at or after start move. With start 5 and count 2, 5 becomes 7 while
    // 4 stays.
    if (count > 0) {
        if (v >= start) {
            v += count;
            if (v > limit)
                return false;
        }
        return true;
    }
    // Delete: with start 5 and count -3, rows 5 to 7 go and end is 7. Row 4 stays, 8 becomes 5,
    // and 5 to 7 report deleted.
    int end = start - count - 1;   // last deleted
    if (v < start)
        return true;
    if (v > end) {
        v += count;
        return true;
    }
    return false;
}

// A range's span [a, b] (a <= b) after the change; false when all of it
// was deleted or it was pushed past the limit.
bool shiftSpan(int &a, int &b, int start, int count, int limit)
{
    // Insert: each end moves on its own. A range whose far end passes the limit is cut back to the
    // limit, and is lost only when its near end passes too.
    if (count > 0) {
        if (a >= start) a += count;
        if (b >= start) b += count;
        if (b > limit) {
            if (a > limit)
                return false;
            b = limit;
        }
        return true;
    }
    int n = -count;
    int end = start + n - 1;
    // An end inside the deleted band snaps to its edge: a to start, b to start - 1. Deleting 5 to
    // 7 turns 3..6 into 3..4 and 6..10 into 5..7, while 5..7 becomes 5..4, which fails below.
    int na = a < start ? a : (a > end ? a - n : start);
    int nb = b < start ? b : (b > end ? b - n : start - 1);
    if (nb < na)
        return false;
    a = na;
    b = nb;
    return true;
}

} // namespace

// Bakes the offset into a clone, so the result has offset zero and its own reference table.
Formula ownProgram(const Formula &f)
{
    const Program *src = f.program();
    if (!src || (f.colOffset() == 0 && f.rowOffset() == 0))
        return f;
    std::shared_ptr<Program> p = Program::clone(*src);
    for (RefData &r : p->refs)
        r = movedRef(r, f.colOffset(), f.rowOffset());
    return FormulaAccess::make(std::move(p));
}

// Returns a formula sharing source's program at source's offset plus (dCols, dRows) when f reads
// exactly like that copy. Otherwise f comes back unchanged; the cheap size checks run first.
Formula shareProgram(const Formula &f, const Formula &source, int dCols, int dRows)
{
    const Program *a = source.program();
    const Program *b = f.program();
    if (!a || !b || a == b || !a->valid() || !b->valid() || a->root != b->root
        || a->nodes.size() != b->nodes.size() || a->refs.size() != b->refs.size()
        || a->args.size() != b->args.size() || a->numbers.size() != b->numbers.size())
        return f;
    // References first: neighbours that are no copies differ there most.
    const int dCol = source.colOffset() + dCols, dRow = source.rowOffset() + dRows;
    for (size_t i = 0; i < a->refs.size(); ++i) {
        // Both sides are compared as they read at their own cells. A relative reference therefore
        // matches only when it moved by exactly the combined offset.
        const RefData x = movedRef(a->refs[i], dCol, dRow);
        const RefData y = movedRef(b->refs[i], f.colOffset(), f.rowOffset());
        if (x.col != y.col || x.row != y.row || x.sheetName != y.sheetName || x.absCol != y.absCol
            || x.absRow != y.absRow)
            return f;
    }
    for (size_t i = 0; i < a->nodes.size(); ++i) {
        const Node &x = a->nodes[i], &y = b->nodes[i];
        if (x.kind != y.kind || x.op != y.op || x.argc != y.argc || x.a != y.a || x.b != y.b)
            return f;
    }
    // Numbers are compared bit for bit, so 0 and -0 count as different constants.
    if (!std::equal(a->args.begin(), a->args.end(), b->args.begin())
        || std::memcmp(a->numbers.data(), b->numbers.data(), a->numbers.size() * sizeof(double)) != 0
        || a->strings() != b->strings())
        return f;
    return FormulaAccess::make(FormulaAccess::shared(source), dCol, dRow);
}

Formula shiftReferences(const Formula &shared, int hostSheet, const StructureChange &change,
                        const EvalContext *ctx, bool *changed)
{
    if (changed)
        *changed = false;
    // Rewriting works on a program with the offset already applied, because an inserted row moves
    // each copy's references differently.
    const Formula f = ownProgram(shared);
    const Program *src = f.program();
    if (!src || !src->valid() || change.count == 0)
        return f;
    std::shared_ptr<Program> p = Program::clone(*src);
    bool any = false;
    const bool rows = change.axis == Axis::Rows;
    const int limit = rows ? kMaxRows : kMaxColumns;
    // References without a sheet name follow the host sheet. Named ones are looked up through ctx,
    // and without ctx they are never shifted.
    auto affected = [&](const RefData &r) {
        if (r.sheetName < 0)
            return hostSheet == change.changedSheet;
        return ctx && ctx->findSheet(p->strings()[size_t(r.sheetName)]) == change.changedSheet;
    };
    for (Node &n : p->nodes) {
        if (n.kind == NodeKind::Ref) {
            RefData &r = p->refs[size_t(n.a)];
            if (!affected(r))
                continue;
            int &v = rows ? r.row : r.col;
            int before = v;
            if (!shiftCoord(v, change.start, change.count, limit)) {
                // Only the node kind changes; its refs entry stays in place, so the indexes other
                // nodes hold into refs keep their meaning.
                n.kind = NodeKind::ErrorRef;
                any = true;
            } else if (v != before) {
                any = true;
            }
        } else if (n.kind == NodeKind::Range) {
            RefData &r1 = p->refs[size_t(n.a)];
            RefData &r2 = p->refs[size_t(n.a) + 1];
            // Only the first entry's sheet is checked, since a range names its sheet once.
            if (!affected(r1))
                continue;
            int &v1 = rows ? r1.row : r1.col;
            int &v2 = rows ? r2.row : r2.col;
            // A range written backwards, such as B5:B2, is shifted as a sorted span and then
            // written back in its original order.
            bool swapped = v1 > v2;
            int a = std::min(v1, v2), b = std::max(v1, v2);
            if (!shiftSpan(a, b, change.start, change.count, limit)) {
                n.kind = NodeKind::ErrorRef;
                any = true;
                continue;
            }
            int na = swapped ? b : a, nb = swapped ? a : b;
            if (na != v1 || nb != v2) {
                v1 = na;
                v2 = nb;
                any = true;
            }
        }
    }
    // Nothing moved, so the original, possibly shared formula is returned instead of the clone.
    if (!any)
        return shared;
    // Nodes that became ErrorRef change what the program is made of, so both flags are computed
    // again.
    p->isVolatile = computeVolatile(*p);
    p->numeric = computeNumeric(*p);
    if (changed)
        *changed = true;
    return FormulaAccess::make(std::move(p));
}

Formula relocate(const Formula &f, int dCols, int dRows)
{
    const Program *src = f.program();
    if (!src || !src->valid() || (dCols == 0 && dRows == 0))
        return f;
    // A copy whose references all stay on the grid shares the program.
    const int dCol = f.colOffset() + dCols, dRow = f.rowOffset() + dRows;
    // Offsets accumulate against the shared program. Absolute parts never move, but they are still
    // checked against the grid.
    const bool inside = std::all_of(src->refs.begin(), src->refs.end(), [&](const RefData &r) {
        const RefData m = movedRef(r, dCol, dRow);
        return m.col >= 1 && m.col <= kMaxColumns && m.row >= 1 && m.row <= kMaxRows;
    });
    if (inside)
        return FormulaAccess::make(FormulaAccess::shared(f), dCol, dRow);
    // A copy that leaves the grid gets its own program with the old offset baked in, so only the
    // new (dCols, dRows) is added below.
    std::shared_ptr<Program> p = Program::clone(*ownProgram(f).program());
    auto move = [&](RefData &r) {
        if (!r.absCol) r.col += dCols;
        if (!r.absRow) r.row += dRows;
        return r.col >= 1 && r.col <= kMaxColumns && r.row >= 1 && r.row <= kMaxRows;
    };
    for (Node &n : p->nodes) {
        if (n.kind == NodeKind::Ref) {
            if (!move(p->refs[size_t(n.a)]))
                n.kind = NodeKind::ErrorRef;
        } else if (n.kind == NodeKind::Range) {
            // Both ends are moved before the test, so a range with one end off the grid has both
            // entries updated before it turns into #REF!.
            bool ok1 = move(p->refs[size_t(n.a)]);
            bool ok2 = move(p->refs[size_t(n.a) + 1]);
            if (!ok1 || !ok2)
                n.kind = NodeKind::ErrorRef;
        }
    }
    // A reference that turned into #REF! can change whether numeric evaluation handles the
    // program.
    p->numeric = computeNumeric(*p);
    return FormulaAccess::make(std::move(p));
}

} // namespace cell::formula
