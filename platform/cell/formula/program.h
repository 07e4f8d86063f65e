#pragma once

// Internal representation of a parsed formula: a flat syntax tree.  Nodes
// live in one vector and point at each other by index; constants, texts
// and references live in side tables.  Only the engine's own sources see
// this header.

#include "formula.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace cell::formula {

enum class NodeKind : std::uint8_t {
    Number,    // a = index in numbers
    Bool,      // a = 0 or 1 (TRUE / FALSE)
    String,    // a = index in strings
    Ref,       // a = index in refs
    Range,     // a = index in refs (two consecutive entries)
    ErrorRef,  // a deleted reference, "#REF!"
    Name,      // a = index in strings (identifier as written)
    Missing,   // an empty argument: IF(A1,,2)
    Unary,     // op = '-' or '+'; a = operand node
    Percent,   // a = operand node
    Binary,    // op = BinOp; a, b = operand nodes
    Paren,     // a = inner node
    Call,      // op = Builtin id (0 = custom); a = first index in args; argc; b = name index in strings
};

enum BinOp : std::uint8_t {
    OpAdd, OpSub, OpMul, OpDiv, OpPow, OpConcat, OpEq, OpNe, OpLt, OpGt, OpLe, OpGe,
};

enum Builtin : std::uint8_t {
    FnCustom = 0,
    FnSum, FnValue, FnCell, FnIf, FnAnd, FnOr, FnNot, FnAbs, FnRound, FnInt, FnMod,
    FnMax, FnMin, FnAverage, FnCount, FnLen, FnLeft, FnRight, FnMid, FnTrim,
    FnConcatenate, FnIsBlank,
    FnCount_  // number of ids
};

struct Node
{
    NodeKind kind;
    std::uint8_t op = 0;
    std::uint16_t argc = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
};

struct RefData
{
    std::int32_t col = 0;
    std::int32_t row = 0;
    std::int32_t sheetName = -1;   // index in strings; -1 = the formula's own sheet
    bool absCol = false;
    bool absRow = false;
};

// What the parser fills; packed into a Program when done.
struct ProgramBuilder
{
    std::vector<Node> nodes;
    std::vector<double> numbers;
    std::vector<QString> strings;
    std::vector<RefData> refs;
    std::vector<std::int32_t> args;   // argument node indexes of calls
    std::int32_t root = -1;
    QString error;
    int errorPos = -1;
};

// A parsed formula.  Nodes, numbers, references and call arguments live in
// one block right behind the object, so reading a formula touches few
// cache lines.
// The parts of a program that evaluation of references and arithmetic
// never reads; kept behind the arrays so those stay close to the header.
struct ProgramCold
{
    std::vector<QString> strings;   // texts, names, sheet labels, function names as written
    QString source;                 // text as given (kept for formulas that do not parse)
    QString error;                  // empty when the text parsed
    int errorPos = -1;
};

class Program
{
public:
    std::int32_t root = -1;
    bool parsed = false;   // no syntax error
    bool isVolatile = false;
    // Made only of nodes the numeric evaluation handles (computeNumeric).
    bool numeric = false;
    std::span<Node> nodes;
    std::span<RefData> refs;
    std::span<std::int32_t> args;
    std::span<double> numbers;
    ProgramCold *cold = nullptr;   // in the same block

    bool valid() const { return parsed; }
    const std::vector<QString> &strings() const { return cold->strings; }

    static std::shared_ptr<Program> create(const ProgramBuilder &b, const QString &source);
    static std::shared_ptr<Program> clone(const Program &p);

    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program() = default;

private:
    Program() = default;
    static std::shared_ptr<Program> allocate(std::size_t nodes, std::size_t numbers, std::size_t refs,
                                             std::size_t args);
};

// Builtin names and argument counts.
struct BuiltinInfo
{
    const char *name;
    int minArgs;
    int maxArgs;   // -1 = any
};
const BuiltinInfo &builtinInfo(int id);
int findBuiltin(QStringView upperName);   // FnCustom when not built in

class FormulaAccess
{
public:
    static Formula make(std::shared_ptr<const Program> p, int dCol = 0, int dRow = 0)
    {
        return Formula(std::move(p), dCol, dRow);
    }
    static const std::shared_ptr<const Program> &shared(const Formula &f) { return f.m_program; }
};

// A reference of a program shared by relocated copies, as it reads in the
// copy (dCol, dRow) away: the relative parts move.
inline RefData movedRef(const RefData &r, int dCol, int dRow)
{
    RefData m = r;
    if (!r.absCol) m.col += dCol;
    if (!r.absRow) m.row += dRow;
    return m;
}

// A formula whose program is shared with an offset, as a program of its
// own with the references moved (for rewriting and printing); the formula
// itself when it has no offset.
Formula ownProgram(const Formula &f);

// Computes the volatile flag of a program (calls of custom functions, CELL
// with computed arguments).
bool computeVolatile(const Program &p);

// Computes the numeric flag of a program: numbers, references, arithmetic,
// comparisons and SUM / AVERAGE / MAX / MIN / COUNT / ABS / INT / ROUND /
// MOD, ranges only as aggregate arguments.
bool computeNumeric(const Program &p);

// Folds a node made of constants only (numbers, unary signs, parentheses,
// arithmetic); false otherwise.
bool constantNumber(const Program &p, int node, double *out);

} // namespace cell::formula
