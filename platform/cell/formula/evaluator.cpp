// Evaluation of a parsed formula against an EvalContext.

#include "formula.h"
#include "program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cell::formula {

// These defaults allow every column up to kMaxColumns and every row up to kMaxRows. Callers clip a
// range's far corner to count - 1, so a context that does not override them clips at those limits,
// and CELL accepts indices up to the same limits.
int EvalContext::columnCount(int) const { return kMaxColumns + 1; }
int EvalContext::rowCount(int) const { return kMaxRows + 1; }

// The default reads each cell through cellValue and converts it, one Value per cell. A context
// with direct storage can override it, and NumericEvaluator calls it whenever no grid holds the
// cell.
CellKind EvalContext::numberAt(int sheet, int col, int row, double *number) const
{
    const Value v = cellValue(sheet, col, row);
    *number = v.numberValue();
    return cellKind(v.type());
}

// One numberAt call per column writes kind and number into consecutive entries of out, so out must
// hold col2 - col1 + 1 entries. Nothing is written when col2 < col1.
void EvalContext::rowNumbers(int sheet, int row, int col1, int col2, NumberCell *out) const
{
    for (int col = col1; col <= col2; ++col, ++out)
        out->kind = numberAt(sheet, col, row, &out->number);
}

// With no grid, NumericEvaluator, gridSum and evaluateRun fall back to rowNumbers and numberAt. A
// sheet outside the context may also give null in an override.
const NumberGrid *EvalContext::numberGrid(int) const { return nullptr; }

namespace {

// Round half away from zero to `digits` decimals, after reading the scaled
// value to 15 significant digits so 2.675 rounds to 2.68 as users expect.
double roundDecimal(double x, int digits)
{
    // More than 15 decimals cannot change a double's shown value, so x comes back as it is.
    // Negative digits round to the left of the point: ROUND(1234, -2) makes scaled 12.34, which
    // rounds to 12 and is multiplied back to 1200.
    if (digits > 15)
        return x;
    double scale = std::pow(10.0, std::abs(digits));
    double scaled = digits >= 0 ? x * scale : x / scale;
    // At or above 2^53 every double is already an integer, so rounding would change nothing. The
    // isfinite test also catches a scale that overflowed or an x * scale that did.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9007199254740992.0)   // 2^53: nothing to round
        return x;
    char buf[64];
    // Tracing 2.675 with 2 digits: scaled is 267.49999999999997, "%.15g" prints "267.5", and
    // std::round takes that half away from zero to 268, which divided by 100 gives 2.68.
    std::snprintf(buf, sizeof buf, "%.15g", scaled);
    double cleaned = std::strtod(buf, nullptr);
    double r = std::round(cleaned);
    return digits >= 0 ? r / scale : r * scale;
}

// A range read cell by cell beyond this size would freeze the program.
constexpr double kMaxRangeCells = 16.0 * 1024 * 1024;

// The tolerance is relative to the larger magnitude. For example, 0.1 + 0.2 and 0.3 differ by
// about 5.6e-17, which is below 0.3 * 1e-13, so they compare equal. A nonzero value never equals
// 0, because the difference is then the whole magnitude.
bool approxEqual(double a, double b)
{
    if (a == b)
        return true;
    double m = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= m * 1e-13;
}

// Arithmetic reading of a value: empty 0, numeric or blank text.
bool arithmetic(const Value &v, double *out, ErrorKind *err)
{
    // err is written only when the reading fails, so a caller's earlier kind survives a success.
    // Text goes through Value::toNumber: "12" gives 12 and "abc" gives BadArgument. An error value
    // passes its own kind on.
    switch (v.type()) {
    case Value::Type::Number: *out = v.numberValue(); return true;
    case Value::Type::Empty: *out = 0; return true;
    case Value::Type::Error: *err = v.errorKind(); return false;
    case Value::Type::Text: {
        bool ok = false;
        *out = v.toNumber(&ok);
        if (!ok) *err = ErrorKind::BadArgument;
        return ok;
    }
    }
    return false;
}

// Condition reading of a value.
bool condition(const Value &v, bool *out, ErrorKind *err)
{
    // Text TRUE or FALSE is accepted in any letter case before the numeric reading. Anything else
    // is read as arithmetic and is true when nonzero: "1" is true, empty is false, and "abc" fails
    // with BadArgument.
    if (v.isText()) {
        const QString &t = v.textValue();
        if (t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) { *out = true; return true; }
        if (t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) { *out = false; return true; }
    }
    double d = 0;
    if (!arithmetic(v, &d, err))
        return false;
    *out = d != 0;
    return true;
}

// This reports no error kind. Errors, and text that textToNumber cannot read, simply are not
// numeric, so compare() then orders them as text.
bool numericLike(const Value &v, double *out)
{
    switch (v.type()) {
    case Value::Type::Number: *out = v.numberValue(); return true;
    case Value::Type::Empty: *out = 0; return true;
    case Value::Type::Text: return textToNumber(v.textValue(), out);
    default: return false;
    }
}

// x + y or x - y, a result below the operands' rounding read as 0.
double addOrSubtract(bool add, double x, double y)
{
    // Both evaluators use this one helper, so their sums agree bit for bit. Example: 0.3 - (0.1 +
    // 0.2) gives about -5.6e-17, below 0.3 * 1e-15, and is returned as exactly 0.
    const double r = add ? x + y : x - y;
    return r != 0 && std::fabs(r) < std::max(std::fabs(x), std::fabs(y)) * 1e-15 ? 0 : r;
}

// A finite number given as it is stored (no negative zero); false otherwise.
bool finiteOut(double v, double *out)
{
    // A comparison of -0.0 with 0 is true, so a negative zero is stored as +0.0. On infinity or
    // NaN, out is left untouched and the caller gives up.
    if (!std::isfinite(v)) return false;
    *out = v == 0 ? 0.0 : v;
    return true;
}

// An overflow such as 1e308 * 10 becomes a BadArgument error instead of an infinite number. A
// negative zero is stored as +0.0, as in finiteOut.
Value finite(double v)
{
    if (!std::isfinite(v))
        return Value::error(ErrorKind::BadArgument);
    return Value::number(v == 0 ? 0.0 : v);
}

// Evaluator walks the parse tree recursively by node index. It keeps the host cell for sheet-less
// references and the copy's offsets dCol and dRow, which movedRef adds to relative references, so
// one shared program serves every copy of a formula.
class Evaluator
{
public:
    Evaluator(const Program &p, const EvalContext &ctx, const CellRef &host, int dCol, int dRow)
        : m_p(p), m_ctx(ctx), m_host(host), m_dCol(dCol), m_dRow(dRow) {}

    // Bool nodes become the numbers 0 and 1, and a Missing argument becomes an empty value. A
    // range standing alone, outside a function argument, is BadArgument. A defined name gives a
    // value only when it resolves to exactly one cell.
    Value eval(int idx)
    {
        const Node &n = m_p.nodes[size_t(idx)];
        switch (n.kind) {
        case NodeKind::Number: return Value::number(m_p.numbers[size_t(n.a)]);
        case NodeKind::Bool: return Value::number(n.a);
        case NodeKind::String: return Value::text(m_p.strings()[size_t(n.a)]);
        case NodeKind::Missing: return Value();
        case NodeKind::ErrorRef: return Value::error(ErrorKind::BadReference);
        case NodeKind::Paren: return eval(n.a);
        case NodeKind::Ref: return refValue(ref(n.a));
        case NodeKind::Range: return Value::error(ErrorKind::BadArgument);
        case NodeKind::Name: {
            RangeRef r;
            if (!m_ctx.resolveName(m_p.strings()[size_t(n.a)], &r))
                return Value::error(ErrorKind::UnknownName);
            if (r.col1 == r.col2 && r.row1 == r.row2)
                return m_ctx.cellValue(r.sheet, r.col1, r.row1);
            return Value::error(ErrorKind::BadArgument);
        }
        case NodeKind::Unary: {
            Value v = eval(n.a);
            double d;
            ErrorKind e = ErrorKind::None;
            if (!arithmetic(v, &d, &e)) return Value::error(e);
            return Value::number(n.op == '-' ? -d : d);
        }
        case NodeKind::Percent: {
            Value v = eval(n.a);
            double d;
            ErrorKind e = ErrorKind::None;
            if (!arithmetic(v, &d, &e)) return Value::error(e);
            return Value::number(d / 100);
        }
        case NodeKind::Binary: return binary(n);
        case NodeKind::Call: return call(n);
        }
        // This is reached only for a node kind the switch does not list.
        return Value::error(ErrorKind::Syntax);
    }

private:
    const Program &m_p;
    const EvalContext &m_ctx;
    CellRef m_host;
    int m_dCol, m_dRow;

    // Each read of a reference applies this copy's offsets, so references are never stored moved.
    RefData ref(int i) const { return movedRef(m_p.refs[size_t(i)], m_dCol, m_dRow); }

    // A reference without a sheet name reads the host sheet. A named sheet is looked up each time,
    // and an unknown name gives a negative index, which callers turn into BadReference.
    int sheetOf(const RefData &r)
    {
        if (r.sheetName < 0)
            return m_host.sheet;
        return m_ctx.findSheet(m_p.strings()[size_t(r.sheetName)]);
    }

    Value refValue(const RefData &r)
    {
        int sheet = sheetOf(r);
        if (sheet < 0)
            return Value::error(ErrorKind::BadReference);
        return m_ctx.cellValue(sheet, r.col, r.row);
    }

    // The rectangle a range or defined name reads, clipped to the sheet.
    bool rangeOf(const Node &n, RangeRef *out, ErrorKind *err)
    {
        // The corners of a range are normalised, so B3:A1 reads A1:B3. Callers pass only reference
        // nodes: a kind other than Range or Name is read as a single cell, which is neither
        // clipped nor size-checked. After clipping, a rectangle may come out empty (col2 < col1);
        // it still passes, and the loops then read nothing.
        if (n.kind == NodeKind::Range) {
            const RefData a = ref(n.a);
            const RefData b = ref(n.a + 1);
            int sheet = sheetOf(a);
            if (sheet < 0) { *err = ErrorKind::BadReference; return false; }
            *out = {sheet, std::min(a.col, b.col), std::min(a.row, b.row), std::max(a.col, b.col),
                    std::max(a.row, b.row)};
        } else if (n.kind == NodeKind::Name) {
            if (!m_ctx.resolveName(m_p.strings()[size_t(n.a)], out)) { *err = ErrorKind::UnknownName; return false; }
        } else {
            const RefData a = ref(n.a);
            int sheet = sheetOf(a);
            if (sheet < 0) { *err = ErrorKind::BadReference; return false; }
            *out = {sheet, a.col, a.row, a.col, a.row};
            return true;
        }
        out->col2 = std::min(out->col2, m_ctx.columnCount(out->sheet) - 1);
        out->row2 = std::min(out->row2, m_ctx.rowCount(out->sheet) - 1);
        // The product is taken in doubles so that it cannot overflow an int. For example, a 5000
        // by 5000 range has 25,000,000 cells, which is above the limit of 16,777,216, and gives
        // BadArgument.
        if (out->col2 >= out->col1 && out->row2 >= out->row1
            && double(out->col2 - out->col1 + 1) * double(out->row2 - out->row1 + 1) > kMaxRangeCells) {
            *err = ErrorKind::BadArgument;
            return false;
        }
        return true;
    }

    // These are the node kinds that aggregates and AND/OR read cell by cell instead of evaluating
    // as one value.
    static bool isReference(const Node &n)
    {
        return n.kind == NodeKind::Ref || n.kind == NodeKind::Range || n.kind == NodeKind::Name;
    }

    // The left operand is evaluated and checked before the right, so when both are errors the left
    // one wins, and the right side is not evaluated at all after a left error.
    Value binary(const Node &n)
    {
        Value a = eval(n.a);
        if (a.isError()) return a;
        Value b = eval(n.b);
        if (b.isError()) return b;
        if (n.op == OpConcat)
            return Value::text(a.toText() + b.toText());
        // This relies on the comparison operators being numbered from OpEq upward, after the
        // arithmetic ones and concatenation. A comparison gives the number 1 or 0.
        if (n.op >= OpEq) {
            int c = compare(a, b);
            bool r = false;
            switch (n.op) {
            case OpEq: r = c == 0; break;
            case OpNe: r = c != 0; break;
            case OpLt: r = c < 0; break;
            case OpGt: r = c > 0; break;
            case OpLe: r = c <= 0; break;
            case OpGe: r = c >= 0; break;
            }
            return Value::number(r ? 1 : 0);
        }
        double x, y;
        ErrorKind e = ErrorKind::None;
        // The || short-circuits, so e holds the kind from whichever operand failed first.
        if (!arithmetic(a, &x, &e) || !arithmetic(b, &y, &e))
            return Value::error(e);
        switch (n.op) {
        case OpAdd:
        case OpSub: return finite(addOrSubtract(n.op == OpAdd, x, y));
        case OpMul: return finite(x * y);
        case OpDiv:
            if (y == 0) return Value::error(ErrorKind::DivByZero);
            return finite(x / y);
        case OpPow:
            // 0^0 is BadArgument and 0 to a negative power is DivByZero. Other results that are
            // not finite, such as (-8)^0.5 giving NaN, become BadArgument through finite().
            if (x == 0 && y <= 0) return Value::error(y == 0 ? ErrorKind::BadArgument : ErrorKind::DivByZero);
            return finite(std::pow(x, y));
        }
        return Value::error(ErrorKind::Syntax);
    }

    // When both sides are numeric-like they compare as numbers within approxEqual, so "10" = 10
    // and empty = 0 are true. Otherwise a number sorts before text, and two texts compare without
    // regard to case, so 5 < "abc" and "a" = "A".
    static int compare(const Value &a, const Value &b)
    {
        double x, y;
        bool na = numericLike(a, &x), nb = numericLike(b, &y);
        if (na && nb) {
            if (approxEqual(x, y)) return 0;
            return x < y ? -1 : 1;
        }
        if (a.isNumber()) return -1;
        if (b.isNumber()) return 1;
        int c = a.toText().compare(b.toText(), Qt::CaseInsensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

    // A call's argument node indices sit consecutively in args, starting at call.a.
    int arg(const Node &call, int i) const { return m_p.args[size_t(call.a + i)]; }

    // Visits the numbers of aggregate arguments.  In references (cells,
    // ranges, defined names) only numbers count: empty cells and every text,
    // numeric or not, are skipped, as common spreadsheets do; direct
    // arguments are read as in arithmetic (numeric text converted).  With
    // `lenient` (COUNT) errors and non-numbers are skipped instead of
    // failing.
    template <class F>
    ErrorKind numbers(const Node &call, bool lenient, F &&f)
    {
        // Missing arguments are skipped, so SUM(1,,2) is 3. Reference cells are visited row by
        // row, left to right, and NumericEvaluator and gridSum keep this same order so their sums
        // are identical.
        for (int i = 0; i < call.argc; ++i) {
            const Node &an = m_p.nodes[size_t(arg(call, i))];
            if (an.kind == NodeKind::Missing)
                continue;
            if (isReference(an)) {
                RangeRef r;
                ErrorKind e = ErrorKind::None;
                // For COUNT, an unresolved sheet or name is skipped. Otherwise its error is
                // returned before any later argument is read.
                if (!rangeOf(an, &r, &e)) {
                    if (lenient) continue;
                    return e;
                }
                for (int row = r.row1; row <= r.row2; ++row) {
                    for (int col = r.col1; col <= r.col2; ++col) {
                        Value v = m_ctx.cellValue(r.sheet, col, row);
                        switch (v.type()) {
                        case Value::Type::Number: f(v.numberValue()); break;
                        case Value::Type::Text: break;   // text in a reference never counts
                        case Value::Type::Error:
                            if (!lenient) return v.errorKind();
                            break;
                        case Value::Type::Empty: break;
                        }
                    }
                }
                continue;
            }
            // A direct argument is an expression, including a reference in parentheses, which is
            // not a reference node. Non-lenient reading counts an empty result as 0, so SUM("3",
            // 2) is 5 and AVERAGE((A1)) with A1 empty counts one 0. Lenient reading skips that
            // empty value.
            Value v = eval(arg(call, i));
            double d;
            ErrorKind e = ErrorKind::None;
            if (lenient) {
                if (v.isNumber() || (v.isText() && textToNumber(v.textValue(), &d)))
                    f(v.isNumber() ? v.numberValue() : d);
                continue;
            }
            if (!arithmetic(v, &d, &e))
                return e;
            f(d);
        }
        return ErrorKind::None;
    }

    // Conditions of AND / OR: references skip empty cells and text (numeric
    // text too, as in the aggregates).
    ErrorKind conditions(const Node &call, int *trues, int *falses)
    {
        // A Missing argument counts as a false condition, so AND(1,) is 0. In references, the
        // first error cell aborts, numbers count by being nonzero, and empty and text cells count
        // neither way.
        for (int i = 0; i < call.argc; ++i) {
            const Node &an = m_p.nodes[size_t(arg(call, i))];
            if (an.kind == NodeKind::Missing) { ++*falses; continue; }
            if (isReference(an)) {
                RangeRef r;
                ErrorKind e = ErrorKind::None;
                if (!rangeOf(an, &r, &e)) return e;
                for (int row = r.row1; row <= r.row2; ++row)
                    for (int col = r.col1; col <= r.col2; ++col) {
                        Value v = m_ctx.cellValue(r.sheet, col, row);
                        if (v.isError()) return v.errorKind();
                        if (v.isNumber())
                            (v.numberValue() != 0 ? *trues : *falses) += 1;
                    }
                continue;
            }
            bool b = false;
            ErrorKind e = ErrorKind::None;
            if (!condition(eval(arg(call, i)), &b, &e)) return e;
            (b ? *trues : *falses) += 1;
        }
        return ErrorKind::None;
    }

    // The argument is read as in arithmetic: empty is 0 and numeric text is converted. On failure,
    // err receives the error value.
    bool numArg(const Node &call, int i, double *out, Value *err)
    {
        Value v = eval(arg(call, i));
        ErrorKind e = ErrorKind::None;
        if (!arithmetic(v, out, &e)) { *err = Value::error(e); return false; }
        return true;
    }
    // An error is passed on as it is. Any other value, numbers included, is taken as its text.
    bool textArg(const Node &call, int i, QString *out, Value *err)
    {
        Value v = eval(arg(call, i));
        if (v.isError()) { *err = v; return false; }
        *out = v.toText();
        return true;
    }

    // FnCustom goes to the registry before the counts are checked. A negative maxArgs means no
    // upper bound. Every built-in after this point can index args up to minArgs - 1 without
    // checking.
    Value call(const Node &n)
    {
        if (n.op == FnCustom)
            return custom(n);
        const BuiltinInfo &info = builtinInfo(n.op);
        if (n.argc < info.minArgs || (info.maxArgs >= 0 && n.argc > info.maxArgs))
            return Value::error(ErrorKind::BadArgument);
        return (this->*kBuiltinFns[n.op])(n);
    }

    // ---- Built-in functions, one member each (argument counts checked) ----
    using BuiltinFn = Value (Evaluator::*)(const Node &);
    // Indexed by the op id, so its order must match the Builtin ids exactly, with FnCount_
    // entries.
    static const BuiltinFn kBuiltinFns[FnCount_];

    // A sum that overflows to infinity becomes BadArgument through finite().
    Value fnSum(const Node &n)
    {
        double s = 0;
        ErrorKind e = numbers(n, false, [&](double d) { s += d; });
        return e != ErrorKind::None ? Value::error(e) : finite(s);
    }
    // When no number is found, for example when the range holds only text and empty cells, the
    // result is DivByZero.
    Value fnAverage(const Node &n)
    {
        double s = 0;
        int c = 0;
        ErrorKind e = numbers(n, false, [&](double d) { s += d; ++c; });
        if (e != ErrorKind::None) return Value::error(e);
        if (c == 0) return Value::error(ErrorKind::DivByZero);
        return finite(s / c);
    }
    // The first number is taken whatever its value, so MAX over negative numbers works. When there
    // are no numbers at all, the result is 0.
    Value fnMaxMin(const Node &n)
    {
        bool any = false;
        double m = 0;
        bool isMax = n.op == FnMax;
        ErrorKind e = numbers(n, false, [&](double d) {
            if (!any || (isMax ? d > m : d < m)) m = d;
            any = true;
        });
        if (e != ErrorKind::None) return Value::error(e);
        return Value::number(any ? m : 0);
    }
    // With lenient reading, numbers() never returns an error, so its result is not checked.
    Value fnCount(const Node &n)
    {
        int c = 0;
        numbers(n, true, [&](double) { ++c; });
        return Value::number(c);
    }
    // Empty reads as 0 and "12" as 12, while "abc" gives BadArgument.
    Value fnValue(const Node &n)
    {
        Value v = eval(arg(n, 0));
        if (v.isError()) return v;
        double d;
        ErrorKind e = ErrorKind::None;
        if (!arithmetic(v, &d, &e)) return Value::error(e);
        return Value::number(d);
    }
    // The column and row come first and an optional 1-based sheet third, which defaults to the
    // host's sheet. All three are floored, so CELL(2.9, 3) reads column 2, row 3. Any index
    // outside the context's sheet or size limits gives BadReference.
    Value fnCell(const Node &n)
    {
        Value err;
        double c, r, s = m_host.sheet + 1;
        if (!numArg(n, 0, &c, &err) || !numArg(n, 1, &r, &err)) return err;
        if (n.argc > 2 && !numArg(n, 2, &s, &err)) return err;
        int sheet = int(std::floor(s)) - 1, col = int(std::floor(c)), row = int(std::floor(r));
        if (sheet < 0 || sheet >= m_ctx.sheetCount() || col < 1 || row < 1
            || col >= std::min(m_ctx.columnCount(sheet), kMaxColumns + 1)
            || row >= std::min(m_ctx.rowCount(sheet), kMaxRows + 1))
            return Value::error(ErrorKind::BadReference);
        return m_ctx.cellValue(sheet, col, row);
    }
    // Only the chosen branch is evaluated, so an error in the other branch has no effect. A
    // missing branch gives 1 or 0.
    Value fnIf(const Node &n)
    {
        Value cv = eval(arg(n, 0));
        bool b = false;
        ErrorKind e = ErrorKind::None;
        if (!condition(cv, &b, &e)) return Value::error(e);
        if (b) return n.argc > 1 ? eval(arg(n, 1)) : Value::number(1);
        return n.argc > 2 ? eval(arg(n, 2)) : Value::number(0);
    }
    // AND holds when no condition is false, and OR when one is true. When no condition is found at
    // all, for example when only empty cells are referenced, the result is BadArgument.
    Value fnAndOr(const Node &n)
    {
        int t = 0, f = 0;
        ErrorKind e = conditions(n, &t, &f);
        if (e != ErrorKind::None) return Value::error(e);
        if (t + f == 0) return Value::error(ErrorKind::BadArgument);
        bool r = n.op == FnAnd ? f == 0 : t > 0;
        return Value::number(r ? 1 : 0);
    }
    Value fnNot(const Node &n)
    {
        bool b = false;
        ErrorKind e = ErrorKind::None;
        if (!condition(eval(arg(n, 0)), &b, &e)) return Value::error(e);
        return Value::number(b ? 0 : 1);
    }
    // An empty argument reads as 0, so ABS of an empty cell is 0.
    Value fnAbs(const Node &n)
    {
        Value err;
        double d;
        if (!numArg(n, 0, &d, &err)) return err;
        return Value::number(std::fabs(d));
    }
    // The floor rounds toward minus infinity, so INT(-2.5) is -3.
    Value fnInt(const Node &n)
    {
        Value err;
        double d;
        if (!numArg(n, 0, &d, &err)) return err;
        return finite(std::floor(d));
    }
    // digits is truncated toward zero, so 1.9 becomes 1 and -1.5 becomes -1. Beyond ±308, the
    // result is BadArgument.
    Value fnRound(const Node &n)
    {
        Value err;
        double d, digits = 0;
        if (!numArg(n, 0, &d, &err)) return err;
        if (n.argc > 1 && !numArg(n, 1, &digits, &err)) return err;
        if (std::fabs(digits) > 308) return Value::error(ErrorKind::BadArgument);
        return finite(roundDecimal(d, int(std::trunc(digits))));
    }
    // The result takes the sign of the divisor: MOD(-7, 3) = -7 - 3 * floor(-2.33) = 2, and MOD(7,
    // -3) = -2.
    Value fnMod(const Node &n)
    {
        Value err;
        double a, b;
        if (!numArg(n, 0, &a, &err) || !numArg(n, 1, &b, &err)) return err;
        if (b == 0) return Value::error(ErrorKind::DivByZero);
        double r = a - b * std::floor(a / b);
        return finite(r);
    }
    // QString::size counts UTF-16 code units, so a character outside the Basic Multilingual Plane
    // counts as 2.
    Value fnLen(const Node &n)
    {
        Value err;
        QString s;
        if (!textArg(n, 0, &s, &err)) return err;
        return Value::number(double(s.size()));
    }
    // The count defaults to 1, is floored and is capped at the length, so LEFT("abc", 2.7) is "ab"
    // and RIGHT("abc", 9) is "abc".
    Value fnLeftRight(const Node &n)
    {
        Value err;
        QString s;
        double cnt = 1;
        if (!textArg(n, 0, &s, &err)) return err;
        if (n.argc > 1 && !numArg(n, 1, &cnt, &err)) return err;
        if (cnt < 0) return Value::error(ErrorKind::BadArgument);
        qsizetype k = qsizetype(std::min<double>(std::floor(cnt), double(s.size())));
        return Value::text(n.op == FnLeft ? s.left(k) : s.right(k));
    }
    // start is 1-based and floored. MID("hello", 2, 3) starts from index 1 and gives "ell", and a
    // start past the end gives empty text.
    Value fnMid(const Node &n)
    {
        Value err;
        QString s;
        double start, cnt;
        if (!textArg(n, 0, &s, &err) || !numArg(n, 1, &start, &err) || !numArg(n, 2, &cnt, &err)) return err;
        if (start < 1 || cnt < 0) return Value::error(ErrorKind::BadArgument);
        double from = std::floor(start) - 1;
        if (from >= double(s.size())) return Value::text(QString());
        qsizetype k = qsizetype(std::min<double>(std::floor(cnt), double(s.size())));
        return Value::text(s.mid(qsizetype(from), k));
    }
    // Only U+0020 counts as a space, so tabs stay. A space is written only before a later
    // character and never first, so "  a   b  " becomes "a b".
    Value fnTrim(const Node &n)
    {
        Value err;
        QString s;
        if (!textArg(n, 0, &s, &err)) return err;
        QString r;
        r.reserve(s.size());
        bool pendingSpace = false;
        for (QChar c : s) {
            if (c == QLatin1Char(' ')) { pendingSpace = !r.isEmpty(); continue; }
            if (pendingSpace) { r += QLatin1Char(' '); pendingSpace = false; }
            r += c;
        }
        return Value::text(r);
    }
    // A range argument is refused, while a single reference or a name gives its value through
    // eval(). The first error stops the joining.
    Value fnConcatenate(const Node &n)
    {
        Value err;
        QString r;
        for (int i = 0; i < n.argc; ++i) {
            QString s;
            if (m_p.nodes[size_t(arg(n, i))].kind == NodeKind::Range) return Value::error(ErrorKind::BadArgument);
            if (!textArg(n, i, &s, &err)) return err;
            r += s;
        }
        return Value::text(r);
    }
    // A range argument is never blank. Any other argument counts as blank only when its value is
    // empty.
    Value fnIsBlank(const Node &n)
    {
        const Node &an = m_p.nodes[size_t(arg(n, 0))];
        if (an.kind == NodeKind::Range) return Value::number(0);
        return Value::number(eval(arg(n, 0)).isEmpty() ? 1 : 0);
    }
    // Fills the FnCustom slot of the table. call() handles FnCustom before the table, so this slot
    // is not reached from there.
    Value fnUnknown(const Node &) { return Value::error(ErrorKind::UnknownFunction); }

    // With no registry, or with no entry and no fallback, the result is UnknownFunction. A range
    // argument passes the value of its first corner cell. Every other argument is evaluated
    // beforehand, errors included, and handed to the callback as it is.
    Value custom(const Node &n)
    {
        const QString &name = m_p.strings()[size_t(n.b)];
        const FunctionRegistry *reg = m_ctx.functions();
        const FunctionRegistry::Entry *entry = reg ? reg->find(name) : nullptr;
        if (!entry && (!reg || !reg->fallback()))
            return Value::error(ErrorKind::UnknownFunction);
        std::vector<Value> params;
        params.reserve(n.argc);
        for (int i = 0; i < n.argc; ++i) {
            const Node &an = m_p.nodes[size_t(arg(n, i))];
            if (an.kind == NodeKind::Range) {
                params.push_back(refValue(ref(an.a)));
            } else {
                params.push_back(eval(arg(n, i)));
            }
        }
        if (entry) {
            FunctionCall fc(entry->name, entry->returnType, std::move(params), m_ctx, m_host);
            if (entry->callback)
                entry->callback(fc);
            if (fc.hasResult())
                return fc.result();
            // When an entry's callback sets no result, the call gives empty text if the entry's
            // returnType is 1, else 0.
            return entry->returnType == 1 ? Value::text(QString()) : Value::number(0);
        }
        // The fallback is given returnType 2. When it sets no result, the call gives
        // UnknownFunction.
        FunctionCall fc(name, 2, std::move(params), m_ctx, m_host);
        reg->fallback()(fc);
        if (fc.hasResult())
            return fc.result();
        return Value::error(ErrorKind::UnknownFunction);
    }
};

// The built-ins by id (the order of Builtin).
const Evaluator::BuiltinFn Evaluator::kBuiltinFns[FnCount_] = {
    &Evaluator::fnUnknown,     // FnCustom: handled before the table
    &Evaluator::fnSum,         &Evaluator::fnValue,   &Evaluator::fnCell,  &Evaluator::fnIf,
    &Evaluator::fnAndOr,       &Evaluator::fnAndOr,   &Evaluator::fnNot,   &Evaluator::fnAbs,
    &Evaluator::fnRound,       &Evaluator::fnInt,     &Evaluator::fnMod,   &Evaluator::fnMaxMin,
    &Evaluator::fnMaxMin,      &Evaluator::fnAverage, &Evaluator::fnCount, &Evaluator::fnLen,
    &Evaluator::fnLeftRight,   &Evaluator::fnLeftRight, &Evaluator::fnMid, &Evaluator::fnTrim,
    &Evaluator::fnConcatenate, &Evaluator::fnIsBlank,
};

// Evaluation over plain doubles for programs made of numbers
// (Program::numeric).  Each step does what Evaluator does with the same
// operands in the same order, so the results are bit-identical.  Whatever
// it does not reproduce exactly (a text or an error read, a non-finite or
// failing step, an oversized range, a wrong argument count) makes it give
// up, and the caller evaluates again with Evaluator, which has no side
// effects to repeat for such programs.
class NumericEvaluator
{
public:
    // Only the host's sheet is needed, since no function here reads the host cell. The caches
    // below start empty (-1 or null) and fill on first use.
    NumericEvaluator(const Program &p, const EvalContext &ctx, int hostSheet, int dCol, int dRow)
        : m_p(p), m_ctx(ctx), m_hostSheet(hostSheet), m_dCol(dCol), m_dRow(dRow) {}
    // For the next copy of a formula group.
    void setOffset(int dCol, int dRow) { m_dCol = dCol; m_dRow = dRow; }

    // An empty cell or argument reads as 0, as arithmetic reads it.
    bool eval(int idx, double *out)
    {
        // Text, error, name and range nodes, and any function outside call()'s list, give false.
        // The caller then takes the Evaluator path.
        const Node &n = m_p.nodes[size_t(idx)];
        switch (n.kind) {
        case NodeKind::Number: *out = m_p.numbers[size_t(n.a)]; return true;
        case NodeKind::Bool: *out = n.a; return true;
        case NodeKind::Missing: *out = 0; return true;
        case NodeKind::Paren: return eval(n.a, out);
        case NodeKind::Ref: return refNumber(n.a, out);
        case NodeKind::Unary: {
            double d;
            if (!eval(n.a, &d)) return false;
            *out = n.op == '-' ? -d : d;
            return true;
        }
        case NodeKind::Percent: {
            double d;
            if (!eval(n.a, &d)) return false;
            *out = d / 100;
            return true;
        }
        case NodeKind::Binary: return binary(n, out);
        case NodeKind::Call: return call(n, out);
        default: return false;
        }
    }

private:
    const Program &m_p;
    const EvalContext &m_ctx;
    int m_hostSheet;
    int m_dCol, m_dRow;
    // Sheet sizes and labels stay put while numeric formulas (which call
    // nothing that could change them) are evaluated: kept for the group.
    int m_sizeSheet = -1, m_sheetCols = 0, m_sheetRows = 0;
    // The sheet name index resolved last and its sheet, so copies that read one other sheet look
    // it up once.
    int m_labelIndex = -1, m_labelSheet = -1;
    // The context's grid of the sheet read last.
    int m_gridSheet = -1;
    const NumberGrid *m_grid = nullptr;

    // The null answer is cached too, so a sheet without a grid is asked about only once until
    // another sheet is read.
    const NumberGrid *gridOf(int sheet)
    {
        if (sheet != m_gridSheet) {
            m_grid = m_ctx.numberGrid(sheet);
            m_gridSheet = sheet;
        }
        return m_grid;
    }
    // Cells col1 .. col2 of a row: straight from the grid when it holds
    // them all, else read into buf.
    const NumberCell *rowCells(int sheet, int row, int col1, int col2, NumberCell *buf)
    {
        // buf must hold col2 - col1 + 1 entries, which callers keep to at most 64. span() gives
        // null when the grid does not hold the whole segment.
        if (const NumberGrid *g = gridOf(sheet))
            if (const NumberCell *p = g->span(row, col1, col2))
                return p;
        m_ctx.rowNumbers(sheet, row, col1, col2, buf);
        return buf;
    }

    RefData ref(int i) const { return movedRef(m_p.refs[size_t(i)], m_dCol, m_dRow); }

    // An unknown sheet is cached as negative as well, and the reference then gives up.
    int sheetOf(const RefData &r)
    {
        if (r.sheetName < 0)
            return m_hostSheet;
        if (r.sheetName != m_labelIndex) {
            m_labelSheet = m_ctx.findSheet(m_p.strings()[size_t(r.sheetName)]);
            m_labelIndex = r.sheetName;
        }
        return m_labelSheet;
    }
    void sheetSize(int sheet)
    {
        if (sheet == m_sizeSheet)
            return;
        m_sheetCols = m_ctx.columnCount(sheet);
        m_sheetRows = m_ctx.rowCount(sheet);
        m_sizeSheet = sheet;
    }

    // An operand: references and numbers read here (the common leaves),
    // the rest through eval().
    bool operand(int idx, double *out)
    {
        // Skips the recursive eval() dispatch for the two commonest operand kinds. The result is
        // the same as through eval().
        const Node &n = m_p.nodes[size_t(idx)];
        if (n.kind == NodeKind::Number) {
            *out = m_p.numbers[size_t(n.a)];
            return true;
        }
        return n.kind == NodeKind::Ref ? refNumber(n.a, out) : eval(idx, out);
    }

    // The number a reference reads; an empty cell reads as 0.
    bool refNumber(int refIndex, double *out)
    {
        // Outside the grid it falls back to numberAt. Text and error cells give false so that
        // Evaluator produces the value: numeric text is converted there, and the error kind is
        // passed on.
        const RefData r = ref(refIndex);
        const int sheet = sheetOf(r);
        if (sheet < 0)
            return false;
        if (const NumberGrid *g = gridOf(sheet)) {
            if (const NumberCell *c = g->at(r.col, r.row)) {
                switch (c->kind) {
                case CellKind::Number: *out = c->number; return true;
                case CellKind::Empty: *out = 0; return true;
                default: return false;
                }
            }
        }
        switch (m_ctx.numberAt(sheet, r.col, r.row, out)) {
        case CellKind::Number: return true;
        case CellKind::Empty: *out = 0; return true;
        default: return false;
        }
    }

    bool binary(const Node &n, double *out)
    {
        // Both operands must be numbers, so a comparison reduces to approxEqual and <, as
        // compare() does for two numbers.
        double x, y;
        if (n.op == OpConcat || !operand(n.a, &x) || !operand(n.b, &y))
            return false;
        if (n.op >= OpEq) {
            const int c = approxEqual(x, y) ? 0 : (x < y ? -1 : 1);
            bool r = false;
            switch (n.op) {
            case OpEq: r = c == 0; break;
            case OpNe: r = c != 0; break;
            case OpLt: r = c < 0; break;
            case OpGt: r = c > 0; break;
            case OpLe: r = c <= 0; break;
            case OpGe: r = c >= 0; break;
            }
            *out = r ? 1 : 0;
            return true;
        }
        switch (n.op) {
        case OpAdd:
        case OpSub: return finiteOut(addOrSubtract(n.op == OpAdd, x, y), out);
        case OpMul: return finiteOut(x * y, out);
        // A zero divisor and the 0^0 and 0-to-a-negative-power cases give false, leaving Evaluator
        // to produce the error kind.
        case OpDiv: return y != 0 && finiteOut(x / y, out);
        case OpPow: return !(x == 0 && y <= 0) && finiteOut(std::pow(x, y), out);
        }
        return false;
    }

    int arg(const Node &call, int i) const { return m_p.args[size_t(call.a + i)]; }

    // The rectangle of a range (clipped to the sheet) or a single cell.
    bool rangeOf(const Node &n, RangeRef *out)
    {
        // Only Ref and Range nodes come here. A single cell is not clipped, as in Evaluator. The
        // int64 product makes the same decision as Evaluator's double product for any int corners.
        const RefData a = ref(n.a);
        const int sheet = sheetOf(a);
        if (sheet < 0)
            return false;
        if (n.kind == NodeKind::Ref) {
            *out = {sheet, a.col, a.row, a.col, a.row};
            return true;
        }
        const RefData b = ref(n.a + 1);
        sheetSize(sheet);
        *out = {sheet, std::min(a.col, b.col), std::min(a.row, b.row), std::min(std::max(a.col, b.col), m_sheetCols - 1),
                std::min(std::max(a.row, b.row), m_sheetRows - 1)};
        return !(out->col2 >= out->col1 && out->row2 >= out->row1
                 && std::int64_t(out->col2 - out->col1 + 1) * std::int64_t(out->row2 - out->row1 + 1)
                        > std::int64_t(kMaxRangeCells));
    }

public:
    // SUM of one range, the whole formula: what eval() gives for it, with
    // less dispatching (the common total of a row or column copied along).
    bool sumOfRange(const Node &range, double *out)
    {
        // Columns are read 64 at a time per row: a 150-column row is read as 64, 64 and 22. Empty
        // and text cells are skipped, and an error cell gives up.
        RangeRef r;
        if (!rangeOf(range, &r))
            return false;
        constexpr int kChunk = 64;
        NumberCell buf[kChunk];
        double s = 0;
        for (int row = r.row1; row <= r.row2; ++row)
            for (int col = r.col1; col <= r.col2; col += kChunk) {
                const int last = std::min(col + kChunk - 1, r.col2);
                const NumberCell *cells = rowCells(r.sheet, row, col, last, buf);
                for (int k = 0; k <= last - col; ++k) {
                    if (cells[k].kind == CellKind::Number)
                        s += cells[k].number;
                    else if (cells[k].kind == CellKind::Error)
                        return false;
                }
            }
        return finiteOut(s, out);
    }

private:
    // The numbers of aggregate arguments, as Evaluator::numbers visits them:
    // in references numbers only, row by row, an error cell giving up
    // (COUNT skips it); direct arguments as numbers.
    template <class F>
    bool numbers(const Node &call, bool count, F &&f)
    {
        // A defined name is neither Ref nor Range here. It falls through to eval(), which gives
        // up, so names are summed only by Evaluator.
        constexpr int kChunk = 64;
        NumberCell buf[kChunk];
        for (int i = 0; i < call.argc; ++i) {
            const Node &an = m_p.nodes[size_t(arg(call, i))];
            if (an.kind == NodeKind::Missing)
                continue;
            if (an.kind == NodeKind::Ref || an.kind == NodeKind::Range) {
                RangeRef r;
                if (!rangeOf(an, &r))
                    return false;
                for (int row = r.row1; row <= r.row2; ++row)
                    for (int col = r.col1; col <= r.col2; col += kChunk) {
                        const int last = std::min(col + kChunk - 1, r.col2);
                        const NumberCell *cells = rowCells(r.sheet, row, col, last, buf);
                        for (int k = 0; k <= last - col; ++k) {
                            if (cells[k].kind == CellKind::Number)
                                f(cells[k].number);
                            else if (cells[k].kind == CellKind::Error && !count)
                                return false;
                        }
                    }
                continue;
            }
            // A bare reference was handled above. This refusal catches only a reference wrapped in
            // parentheses, such as COUNT((A1)), where Evaluator skips an empty cell but eval()
            // here would give 0.
            if (count) {
                // COUNT does not count a direct argument that reads an
                // empty cell: leave that to Evaluator.
                const Node *inner = &an;
                while (inner->kind == NodeKind::Paren)
                    inner = &m_p.nodes[size_t(inner->a)];
                if (inner->kind == NodeKind::Ref)
                    return false;
            }
            double d;
            // A direct argument that reads as a number is passed to f, for COUNT as well.
            if (!eval(arg(call, i), &d))
                return false;
            f(d);
        }
        return true;
    }

    // Argument counts were checked by computeNumeric.
    bool call(const Node &n, double *out)
    {
        // Functions without a case give false and are left to Evaluator.
        switch (n.op) {
        case FnSum: {
            double s = 0;
            return numbers(n, false, [&](double d) { s += d; }) && finiteOut(s, out);
        }
        case FnAverage: {
            double s = 0;
            int c = 0;
            // When c is 0, the result is false, so Evaluator produces DivByZero.
            return numbers(n, false, [&](double d) { s += d; ++c; }) && c != 0 && finiteOut(s / c, out);
        }
        case FnMax:
        case FnMin: {
            bool any = false;
            double m = 0;
            const bool isMax = n.op == FnMax;
            if (!numbers(n, false, [&](double d) {
                    if (!any || (isMax ? d > m : d < m)) m = d;
                    any = true;
                }))
                return false;
            *out = any ? m : 0;
            return true;
        }
        case FnCount: {
            int c = 0;
            if (!numbers(n, true, [&](double) { ++c; }))
                return false;
            *out = c;
            return true;
        }
        case FnAbs: {
            double d;
            if (!eval(arg(n, 0), &d)) return false;
            *out = std::fabs(d);
            return true;
        }
        case FnInt: {
            double d;
            return eval(arg(n, 0), &d) && finiteOut(std::floor(d), out);
        }
        case FnRound: {
            double d, digits = 0;
            if (!eval(arg(n, 0), &d) || (n.argc > 1 && !eval(arg(n, 1), &digits)) || std::fabs(digits) > 308)
                return false;
            return finiteOut(roundDecimal(d, int(std::trunc(digits))), out);
        }
        case FnMod: {
            double a, b;
            if (!eval(arg(n, 0), &a) || !eval(arg(n, 1), &b) || b == 0)
                return false;
            return finiteOut(a - b * std::floor(a / b), out);
        }
        }
        return false;
    }
};

// These are the postfix op codes of a GridProgram. The binary codes come last, from GopAdd, which
// compile() relies on when it classifies shapes. kGridStack bounds the stack depth of a compiled
// program.
enum GridOpCode : std::uint8_t { GopNumber, GopRef, GopSum, GopNeg, GopPercent, GopAdd, GopSub, GopMul, GopDiv };
constexpr int kGridStack = 32;

// + - * / as NumericEvaluator::binary takes them.
[[gnu::always_inline]] inline bool gridBinary(std::uint8_t code, double x, double y, double *out)
{
    // Only binary codes reach this, so every code other than add, subtract and multiply is taken
    // as division.
    switch (code) {
    case GopAdd:
    case GopSub: return finiteOut(addOrSubtract(code == GopAdd, x, y), out);
    case GopMul: return finiteOut(x * y, out);
    default: return y != 0 && finiteOut(x / y, out);
    }
}

// SUM of one range of a grid: what NumericEvaluator gives for it (row by
// row, numbers only, an error cell giving up), when the grid holds the
// whole range.
[[gnu::always_inline]] inline bool gridSum(const NumberGrid &grid, int colA, int rowA, int colB, int rowB, double *out)
{
    // The corners may come in either order, and they are not clipped to the sheet. A row that the
    // grid does not hold in full gives false, and the caller then reads through NumericEvaluator.
    const int col1 = std::min(colA, colB), col2 = std::max(colA, colB);
    const int row1 = std::min(rowA, rowB), row2 = std::max(rowA, rowB);
    if (double(col2 - col1 + 1) * double(row2 - row1 + 1) > kMaxRangeCells)
        return false;
    double s = 0;
    for (int row = row1; row <= row2; ++row) {
        const NumberCell *c = grid.span(row, col1, col2);
        if (!c)
            return false;
        for (int k = 0; k <= col2 - col1; ++k) {
            if (c[k].kind == CellKind::Number)
                s += c[k].number;
            else if (c[k].kind == CellKind::Error)
                return false;
        }
    }
    return finiteOut(s, out);
}

// An empty result becomes 0, so a formula that reads only an empty cell shows 0.
Value evaluateGeneral(const Program &p, const EvalContext &ctx, const CellRef &host, int dCol, int dRow)
{
    Evaluator ev(p, ctx, host, dCol, dRow);
    Value v = ev.eval(p.root);
    if (v.isEmpty())
        return Value::number(0);
    return v;
}

} // namespace

// A false result means the value was not found on the number path, not that the formula is in
// error. It is false for programs not marked numeric.
bool evaluateNumber(const Formula &f, const EvalContext &ctx, const CellRef &host, double *out)
{
    const Program *p = f.program();
    return p && p->numeric && NumericEvaluator(*p, ctx, host.sheet, f.colOffset(), f.rowOffset()).eval(p->root, out);
}

// A result from the number path is bit-identical to Evaluator's, so callers see the same value
// whichever path produced it.
Value evaluate(const Formula &f, const EvalContext &ctx, const CellRef &host)
{
    double d;
    if (evaluateNumber(f, ctx, host, &d))
        return Value::number(d);
    return evaluatePlain(f, ctx, host);
}

// A missing or invalid program evaluates to a Syntax error instead of being parsed again.
Value evaluatePlain(const Formula &f, const EvalContext &ctx, const CellRef &host)
{
    const Program *p = f.program();
    if (!p || !p->valid())
        return Value::error(ErrorKind::Syntax);
    return evaluateGeneral(*p, ctx, host, f.colOffset(), f.rowOffset());
}

ResultSink::~ResultSink() = default;

// Copy i stands at first + i * (dCol, dRow) and uses f's offsets plus the same steps. sink
// receives index i. For example, with first at column 11, dCol 1 and three copies, copy 2 is at
// column 13 with a column offset 2 above f's.
void evaluateRun(const Formula &f, const CellRef &first, int dCol, int dRow, int count, const EvalContext &ctx,
                 ResultSink &sink)
{
    const Program *p = f.program();
    // An invalid program fills every copy with a Syntax error, so the sink always receives count
    // results.
    if (!p || !p->valid()) {
        for (int i = 0; i < count; ++i)
            sink.setValue(i, Value::error(ErrorKind::Syntax));
        return;
    }
    // A program that is not numeric is evaluated copy by copy with Evaluator, each with its own
    // host cell.
    if (!p->numeric) {
        for (int i = 0; i < count; ++i)
            sink.setValue(i, evaluateGeneral(*p, ctx, {first.sheet, first.col + i * dCol, first.row + i * dRow},
                                             f.colOffset() + i * dCol, f.rowOffset() + i * dRow));
        return;
    }
    // One NumericEvaluator serves the whole run, so its grid, size and sheet-name caches persist
    // from copy to copy.
    NumericEvaluator numeric(*p, ctx, first.sheet, f.colOffset(), f.rowOffset());
    const Node &root = p->nodes[size_t(p->root)];
    // A formula that is a SUM of exactly one range takes a shorter path. Any other numeric formula
    // goes through eval().
    const Node *sumRange = root.kind == NodeKind::Call && root.op == FnSum && root.argc == 1
                                   && p->nodes[size_t(p->args[size_t(root.a)])].kind == NodeKind::Range
                               ? &p->nodes[size_t(p->args[size_t(root.a)])]
                               : nullptr;
    // A sum of a range of the formula's own sheet read straight from the
    // context's grid.
    const RefData *sumA = sumRange ? &p->refs[size_t(sumRange->a)] : nullptr;
    // The grid is used only when both corners name no sheet and the context gives a grid for the
    // host sheet.
    const NumberGrid *grid = sumA && sumA[0].sheetName < 0 && sumA[1].sheetName < 0 ? ctx.numberGrid(first.sheet) : nullptr;
    for (int i = 0; i < count; ++i) {
        const int offCol = f.colOffset() + i * dCol, offRow = f.rowOffset() + i * dRow;
        double d;
        if (grid) {
            const RefData a = movedRef(sumA[0], offCol, offRow), b = movedRef(sumA[1], offCol, offRow);
            // When the grid does not hold the moved range, or an error or overflow stops the sum,
            // the copy falls back to NumericEvaluator, and from there to Evaluator.
            if (gridSum(*grid, a.col, a.row, b.col, b.row, &d)) {
                sink.setNumber(i, d);
                continue;
            }
        }
        numeric.setOffset(offCol, offRow);
        if (sumRange ? numeric.sumOfRange(*sumRange, &d) : numeric.eval(p->root, &d))
            sink.setNumber(i, d);
        else
            sink.setValue(i, evaluateGeneral(*p, ctx, {first.sheet, first.col + i * dCol, first.row + i * dRow}, offCol,
                                             offRow));
    }
}


// Compiles a numeric program into postfix ops. depth counts the values the ops would leave on the
// stack, and maxDepth keeps its peak so that compile() can refuse programs deeper than kGridStack.
struct GridProgramBuilder
{
    const Program &p;
    std::vector<GridProgram::Op> &ops;
    int depth = 0, maxDepth = 0;

    void push()
    {
        maxDepth = std::max(maxDepth, ++depth);
    }
    // A reference (a == b) or a range from corner a to b, of the formula's
    // own sheet.
    bool addRef(std::uint8_t code, const RefData &a, const RefData &b)
    {
        // A reference to another sheet cannot be read from the host's grid, so it makes the whole
        // program uncompilable.
        if (a.sheetName >= 0 || b.sheetName >= 0)
            return false;
        GridProgram::Op op;
        op.code = code;
        op.col = a.col;
        op.row = a.row;
        op.absCol = a.absCol;
        op.absRow = a.absRow;
        op.col2 = b.col;
        op.row2 = b.row;
        op.absCol2 = b.absCol;
        op.absRow2 = b.absRow;
        ops.push_back(op);
        push();
        return true;
    }
    bool add(int idx)
    {
        const Node &n = p.nodes[size_t(idx)];
        GridProgram::Op op;
        switch (n.kind) {
        // A number is pushed as a constant.
        case NodeKind::Number:
            op.code = GopNumber;
            op.number = p.numbers[size_t(n.a)];
            ops.push_back(op);
            push();
            return true;
        case NodeKind::Ref: {
            const RefData &r = p.refs[size_t(n.a)];
            return addRef(GopRef, r, r);
        }
        // Only SUM of a single range compiles; any other function refuses the program.
        case NodeKind::Call: {
            // SUM of one range of the formula's own sheet.
            if (n.op != FnSum || n.argc != 1)
                return false;
            const Node &range = p.nodes[size_t(p.args[size_t(n.a)])];
            if (range.kind != NodeKind::Range)
                return false;
            return addRef(GopSum, p.refs[size_t(range.a)], p.refs[size_t(range.a) + 1]);
        }
        case NodeKind::Paren: return add(n.a);
        // Unary plus emits nothing; minus negates the top of the stack, which leaves depth
        // unchanged.
        case NodeKind::Unary:
            if (!add(n.a))
                return false;
            if (n.op == '-') {
                op.code = GopNeg;
                ops.push_back(op);
            }
            return true;
        case NodeKind::Percent:
            if (!add(n.a))
                return false;
            op.code = GopPercent;
            ops.push_back(op);
            return true;
        // Comparisons, power and concatenation refuse the program. The operands compile left then
        // right, so the left value lies below the right one, and the op pops two values and pushes
        // one, a net fall of one in depth.
        case NodeKind::Binary:
            switch (n.op) {
            case OpAdd: op.code = GopAdd; break;
            case OpSub: op.code = GopSub; break;
            case OpMul: op.code = GopMul; break;
            case OpDiv: op.code = GopDiv; break;
            default: return false;
            }
            if (!add(n.a) || !add(n.b))
                return false;
            ops.push_back(op);
            --depth;
            return true;
        // Bool, String, Missing, Name, Range, ErrorRef and any other kinds are not compiled.
        default: return false;
        }
    }
};

// A program that cannot be compiled comes back with no ops. Shapes pick out the commonest forms so
// that run() can skip the stack: A1*2 compiles to [Ref, Number, Mul] and becomes ShapeRefNumber,
// while [Number, Number, Add] matches no shape and runs on the stack.
GridProgram GridProgram::compile(const Formula &f)
{
    GridProgram g;
    const Program *p = f.program();
    if (!p || !p->numeric || p->root < 0)
        return g;
    GridProgramBuilder b{*p, g.m_ops};
    if (!b.add(p->root) || b.maxDepth > kGridStack) {
        g.m_ops.clear();
        return g;
    }
    const auto &ops = g.m_ops;
    if (ops.size() == 1 && ops[0].code == GopRef)
        g.m_shape = ShapeRef;
    else if (ops.size() == 1 && ops[0].code == GopSum)
        g.m_shape = ShapeSum;
    else if (ops.size() == 3 && ops[2].code >= GopAdd) {
        if (ops[0].code == GopRef && ops[1].code == GopRef)
            g.m_shape = ShapeRefRef;
        else if (ops[0].code == GopRef && ops[1].code == GopNumber)
            g.m_shape = ShapeRefNumber;
        else if (ops[0].code == GopNumber && ops[1].code == GopRef)
            g.m_shape = ShapeNumberRef;
    }
    return g;
}


// A reference of a grid program read: a number, or 0 for an empty cell.
[[gnu::always_inline]] inline bool GridProgram::opRead(const NumberGrid &grid, const Op &op, int dCol, int dRow,
                                                       double *out)
{
    // Absolute coordinates are kept and relative ones shifted by the copy's step. A cell outside
    // the grid, or a text or error cell, gives false so the caller can fall back. Empty reads as
    // 0.
    const NumberCell *c = grid.at(op.absCol ? op.col : op.col + dCol, op.absRow ? op.row : op.row + dRow);
    if (!c)
        return false;
    if (c->kind == CellKind::Number) {
        *out = c->number;
        return true;
    }
    *out = 0;
    return c->kind == CellKind::Empty;
}

// Each corner is moved by its own absolute flags, so for a range such as $A1:A1 only the second
// corner's column moves as the copies step right.
bool GridProgram::opSum(const NumberGrid &grid, const Op &op, int dCol, int dRow, double *out)
{
    return gridSum(grid, op.absCol ? op.col : op.col + dCol, op.absRow ? op.row : op.row + dRow,
                   op.absCol2 ? op.col2 : op.col2 + dCol, op.absRow2 ? op.row2 : op.row2 + dRow, out);
}

bool GridProgram::run(const NumberGrid &grid, int dCol, int dRow, double *out) const
{
    // The commonest forms without the stack.
    const Op *o = m_ops.data();
    double x, y;
    switch (m_shape) {
    case ShapeRef: return opRead(grid, o[0], dCol, dRow, out);
    case ShapeSum: return opSum(grid, o[0], dCol, dRow, out);
    case ShapeRefRef:
        return opRead(grid, o[0], dCol, dRow, &x) && opRead(grid, o[1], dCol, dRow, &y)
               && gridBinary(o[2].code, x, y, out);
    case ShapeRefNumber:
        return opRead(grid, o[0], dCol, dRow, &x) && gridBinary(o[2].code, x, o[1].number, out);
    case ShapeNumberRef:
        return opRead(grid, o[1], dCol, dRow, &y) && gridBinary(o[2].code, o[0].number, y, out);
    default: break;
    }
    // Each step as NumericEvaluator takes it, operands in the same order.
    double stack[kGridStack];
    int top = -1;
    for (const Op &op : m_ops) {
        switch (op.code) {
        case GopNumber: stack[++top] = op.number; break;
        case GopRef:
            if (!opRead(grid, op, dCol, dRow, &stack[++top]))
                return false;
            break;
        case GopSum:
            if (!opSum(grid, op, dCol, dRow, &stack[++top]))
                return false;
            break;
        case GopNeg: stack[top] = -stack[top]; break;
        case GopPercent: stack[top] = stack[top] / 100; break;
        // Pops the right operand and combines it with the value below it. Tracing A1+B1*2 as [A1,
        // B1, 2, Mul, Add]: the stack goes a, then a b, then a b 2, then a 2b, then a+2b.
        default:
            --top;
            if (!gridBinary(op.code, stack[top], stack[top + 1], &stack[top]))
                return false;
            break;
        }
    }
    *out = stack[0];
    return true;
}

// Groups consecutive positions whose formulas share one program, each one column right of or one
// row below the previous, with offsets stepping the same way. The step comes from the first two
// positions, and runs of one are dropped. For keys at columns 11, 12 and 13 of one row followed by
// one on the next row, the result is {0, 3, 1, 0}, and the scan resumes at position 3.
std::vector<FormulaRun> formulaRuns(std::span<const CellKey> order, std::span<const Formula> formulas)
{
    std::vector<FormulaRun> runs;
    // Only positions that have both a key and a formula take part.
    const std::uint32_t n = std::uint32_t(std::min(order.size(), formulas.size()));
    for (std::uint32_t i = 0; i + 1 < n;) {
        const Program *p = formulas[i].program();
        const int dc = keyCol(order[i + 1]) - keyCol(order[i]), dr = keyRow(order[i + 1]) - keyRow(order[i]);
        // A program that is not numeric, or a first step that is not a single column or row, never
        // starts a run. The scan moves on by one position.
        if (!p || !p->numeric || !((dc == 1 && dr == 0) || (dc == 0 && dr == 1))) {
            ++i;
            continue;
        }
        // Copies sharing formulas[i]'s program (shareProgram), one step apart.
        auto follows = [&](std::uint32_t k) {
            const Formula &g = formulas[k];
            return g.program() == p && keySheet(order[k]) == keySheet(order[i])
                   && keyCol(order[k]) == keyCol(order[k - 1]) + dc && keyRow(order[k]) == keyRow(order[k - 1]) + dr
                   && g.colOffset() == formulas[i].colOffset() + int(k - i) * dc
                   && g.rowOffset() == formulas[i].rowOffset() + int(k - i) * dr;
        };
        std::uint32_t k = i + 1;
        while (k < n && follows(k))
            ++k;
        if (k - i > 1)
            runs.push_back({i, k - i, std::int8_t(dc), std::int8_t(dr)});
        i = k;
    }
    return runs;
}

// Uses the context's current cell as the host, so sheet-less references read that cell's sheet.
Value evaluate(const Formula &f, const EvalContext &ctx)
{
    return evaluate(f, ctx, ctx.currentCell());
}

// The text is parsed and evaluated as a formula at the current cell. number is filled for a number
// result, and for a text result that textToNumber reads as a number. Any other result leaves
// number as EvalResult sets it.
EvalResult evaluateText(const QString &expression, const EvalContext &ctx)
{
    EvalResult r;
    r.value = evaluate(Formula::parse(expression), ctx);
    r.resultType = r.value.resultType();
    r.text = r.value.toText();
    if (r.value.isNumber())
        r.number = r.value.numberValue();
    else if (r.value.isText())
        textToNumber(r.value.textValue(), &r.number);
    return r;
}

} // namespace cell::formula
