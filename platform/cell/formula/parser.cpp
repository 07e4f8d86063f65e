// Formula text to syntax tree: a recursive-descent parser over the text
// directly (no separate token list).

#include "formula.h"
#include "program.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace cell::formula {

namespace {

// Turns formula text into a flat Program and answers questions about it. A recursive-descent
// Parser reads the characters directly and appends nodes, numbers, strings, references and
// argument lists to a ProgramBuilder, where children are referred to by index. Formula::parse runs
// the parser, copies the builder into one allocation through Program::allocate and
// Program::create, and then derives the volatile and numeric flags from the finished nodes.
// RelocationPattern records where references sit in a formula's text, so that a second text
// differing only by shifted references can reuse the parsed program with an offset. Helpers for
// builtin lookup and A1 cell names share the same character rules.
constexpr std::array<BuiltinInfo, FnCount_> kBuiltins = {{
    {"", 0, -1},
    {"SUM", 1, -1},
    {"VALUE", 1, 1},
    {"CELL", 2, 3},
    {"IF", 1, 3},
    {"AND", 1, -1},
    {"OR", 1, -1},
    {"NOT", 1, 1},
    {"ABS", 1, 1},
    {"ROUND", 1, 2},
    {"INT", 1, 1},
    {"MOD", 2, 2},
    {"MAX", 1, -1},
    {"MIN", 1, -1},
    {"AVERAGE", 1, -1},
    {"COUNT", 1, -1},
    {"LEN", 1, 1},
    {"LEFT", 1, 2},
    {"RIGHT", 1, 2},
    {"MID", 3, 3},
    {"TRIM", 1, 1},
    {"CONCATENATE", 1, -1},
    {"ISBLANK", 1, 1},
}};

// Deepest tree accepted (long operator chains); keeps evaluation recursion
// bounded.
constexpr int kMaxDepth = 2000;
// Deepest nesting of parentheses, calls and signs accepted; keeps the
// parser's own recursion bounded.
constexpr int kMaxNesting = 256;

// Only A-Z and a-z count, so non-ASCII letters can never become column letters.
bool isAsciiLetter(QChar c)
{
    ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
bool isAsciiDigit(QChar c)
{
    ushort u = c.unicode();
    return u >= '0' && u <= '9';
}
// Digits cannot start an identifier, so text beginning with a digit always goes to parseNumber.
// Non-ASCII letters may start names.
inline bool isIdentStart(QChar c)
{
    return isAsciiLetter(c) || c == QLatin1Char('_') || c == QLatin1Char('$') || (c.unicode() >= 0x80 && c.isLetter());
}
// '.' and '$' are identifier characters, so "my.name" or "$A$1" is read as one run; a run
// containing '$' must then be a valid reference or the parse fails.
inline bool isIdentChar(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x80)
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$'
               || u == '.';
    return c.isLetter();
}

// Reads "[$]LETTERS[$]DIGITS" exactly; false when the text is not a cell
// reference within the limits.
bool parseA1(QStringView s, RefData *ref)
{
    qsizetype i = 0, n = s.size();
    RefData r;
    if (i < n && s[i] == QLatin1Char('$')) { r.absCol = true; ++i; }
    int col = 0, letters = 0;
    while (i < n && isAsciiLetter(s[i])) {
        // Stopping at the fourth letter caps col at 3 letters (at most 18278) before it is
        // compared with kMaxColumns.
        if (++letters > 3)
            return false;
        // Clearing bit 0x20 folds lowercase to uppercase. For example, "AB" gives 1*26 + 2 = 28.
        col = col * 26 + ((s[i].unicode() & ~0x20) - 'A' + 1);   // ASCII letter, either case
        ++i;
    }
    if (letters == 0 || letters > 3)
        return false;
    if (i < n && s[i] == QLatin1Char('$')) { r.absRow = true; ++i; }
    qint64 row = 0;
    int digits = 0;
    while (i < n && isAsciiDigit(s[i])) {
        row = row * 10 + (s[i].unicode() - '0');
        // Checked after every digit, so row cannot grow far past kMaxRows or overflow.
        if (row > kMaxRows)
            return false;
        ++digits;
        ++i;
    }
    // i != n rejects trailing characters such as "A1B", and row 0 is rejected. For example,
    // "$B$12" gives absCol, col 2, absRow, row 12.
    if (digits == 0 || i != n || row < 1 || col > kMaxColumns)
        return false;
    r.col = col;
    r.row = int(row);
    *ref = r;
    return true;
}

// Each parse method returns the index of the node it added, or -1 after a failure. Failure is
// sticky: once m_failed is set, every loop stops and the first message is kept.
class Parser
{
public:
    Parser(const QString &text, ProgramBuilder &p) : m_s(text), m_p(p) {}

    // A leading '=' is optional. m_p.root is set only when the whole text was consumed without
    // error, so a failed builder keeps its default root.
    void run()
    {
        skipSpace();
        if (m_pos < m_s.size() && m_s[m_pos] == QLatin1Char('='))
            ++m_pos;
        skipSpace();
        if (atEnd()) {
            fail(QStringLiteral("empty formula"));
            return;
        }
        int depth = 0;
        // depth is filled with the height of the resulting tree, counting leaves as 1.
        int root = parseComparison(depth);
        if (m_failed)
            return;
        skipSpace();
        if (!atEnd()) {
            fail(QStringLiteral("unexpected character '%1'").arg(m_s[m_pos]));
            return;
        }
        m_p.root = root;
    }

private:
    // Only a reference is held, so the text must outlive the Parser. Formula::parse keeps it alive
    // for the whole run.
    const QString &m_s;
    ProgramBuilder &m_p;
    qsizetype m_pos = 0;
    bool m_failed = false;
    // Counts open parentheses, calls and sign prefixes, each of which recurses in the parser.
    int m_nesting = 0;

    bool atEnd() const { return m_pos >= m_s.size(); }
    // Past the end this returns a null QChar, which matches none of the characters tested, so
    // scanning loops stop there.
    QChar peek(qsizetype k = 0) const { return m_pos + k < m_s.size() ? m_s[m_pos + k] : QChar(); }
    void skipSpace()
    {
        while (!atEnd() && (m_s[m_pos] == QLatin1Char(' ') || m_s[m_pos] == QLatin1Char('\t')
                            || m_s[m_pos] == QLatin1Char('\r') || m_s[m_pos] == QLatin1Char('\n')))
            ++m_pos;
    }
    // Only the first failure is recorded, together with the position reached at that moment.
    // Returning -1 lets callers write "return fail(...)".
    int fail(const QString &msg)
    {
        if (!m_failed) {
            m_failed = true;
            m_p.error = msg;
            m_p.errorPos = int(m_pos);
        }
        return -1;
    }
    // Nodes are added after their children, so a child index is always lower than its parent's.
    int add(Node n)
    {
        m_p.nodes.push_back(n);
        return int(m_p.nodes.size()) - 1;
    }
    // Always stores d in depth, even when it fails.
    int checkDepth(int &depth, int d)
    {
        depth = d;
        if (d > kMaxDepth)
            return fail(QStringLiteral("formula too deeply nested"));
        return 0;
    }

    // Lowest precedence. Operators are left-associative, so "1<2=3" is (1<2)=3. The two-character
    // operators are tested before the bare '<' and '>' so that "<=" is not read as '<' followed by
    // '='.
    int parseComparison(int &depth)
    {
        int left = parseConcat(depth);
        while (!m_failed) {
            skipSpace();
            QChar c = peek();
            BinOp op;
            int len = 1;
            if (c == QLatin1Char('=')) op = OpEq;
            else if (c == QLatin1Char('<') && peek(1) == QLatin1Char('>')) { op = OpNe; len = 2; }
            else if (c == QLatin1Char('<') && peek(1) == QLatin1Char('=')) { op = OpLe; len = 2; }
            else if (c == QLatin1Char('>') && peek(1) == QLatin1Char('=')) { op = OpGe; len = 2; }
            else if (c == QLatin1Char('<')) op = OpLt;
            else if (c == QLatin1Char('>')) op = OpGt;
            else break;
            m_pos += len;
            int rd = 0;
            int right = parseConcat(rd);
            if (m_failed) break;
            // Node fields are kind, op, argc, a and b. For Binary, a and b are the left and right
            // child indices.
            left = add({NodeKind::Binary, op, 0, left, right});
            // The new node is one taller than its deeper child. For "1+2+3", depth goes 1, then 2,
            // then 3.
            checkDepth(depth, std::max(depth, rd) + 1);
        }
        return m_failed ? -1 : left;
    }

    // '&' binds tighter than comparison and looser than '+'/'-', so "1+2&3" is (1+2)&3.
    int parseConcat(int &depth)
    {
        int left = parseAdditive(depth);
        while (!m_failed) {
            skipSpace();
            if (peek() != QLatin1Char('&'))
                break;
            ++m_pos;
            int rd = 0;
            int right = parseAdditive(rd);
            if (m_failed) break;
            left = add({NodeKind::Binary, OpConcat, 0, left, right});
            checkDepth(depth, std::max(depth, rd) + 1);
        }
        return m_failed ? -1 : left;
    }

    // Left-associative: "5-2-1" is (5-2)-1.
    int parseAdditive(int &depth)
    {
        int left = parseTerm(depth);
        while (!m_failed) {
            skipSpace();
            QChar c = peek();
            if (c != QLatin1Char('+') && c != QLatin1Char('-'))
                break;
            ++m_pos;
            int rd = 0;
            int right = parseTerm(rd);
            if (m_failed) break;
            left = add({NodeKind::Binary, c == QLatin1Char('+') ? OpAdd : OpSub, 0, left, right});
            checkDepth(depth, std::max(depth, rd) + 1);
        }
        return m_failed ? -1 : left;
    }

    // Left-associative: "8/4/2" is (8/4)/2.
    int parseTerm(int &depth)
    {
        int left = parsePower(depth);
        while (!m_failed) {
            skipSpace();
            QChar c = peek();
            if (c != QLatin1Char('*') && c != QLatin1Char('/'))
                break;
            ++m_pos;
            int rd = 0;
            int right = parsePower(rd);
            if (m_failed) break;
            left = add({NodeKind::Binary, c == QLatin1Char('*') ? OpMul : OpDiv, 0, left, right});
            checkDepth(depth, std::max(depth, rd) + 1);
        }
        return m_failed ? -1 : left;
    }

    // '^' is left-associative here, so "2^3^2" is (2^3)^2. Signs are parsed below this level, so
    // "-2^2" is (-2)^2.
    int parsePower(int &depth)
    {
        int left = parseUnary(depth);
        while (!m_failed) {
            skipSpace();
            if (peek() != QLatin1Char('^'))
                break;
            ++m_pos;
            int rd = 0;
            int right = parseUnary(rd);
            if (m_failed) break;
            left = add({NodeKind::Binary, OpPow, 0, left, right});
            checkDepth(depth, std::max(depth, rd) + 1);
        }
        return m_failed ? -1 : left;
    }

    // Prefix signs apply to everything that follows, including postfix '%'. So "-5%" is -(5%), and
    // "50%%" stacks two Percent nodes.
    int parseUnary(int &depth)
    {
        skipSpace();
        QChar c = peek();
        if (c == QLatin1Char('-') || c == QLatin1Char('+')) {
            ++m_pos;
            // Every sign in a chain such as "----1" recurses once and counts toward kMaxNesting.
            if (++m_nesting > kMaxNesting)
                return fail(QStringLiteral("formula too deeply nested"));
            int d = 0;
            int operand = parseUnary(d);
            --m_nesting;
            if (m_failed) return -1;
            // op stores the sign character itself, which constantNumber later compares against
            // '-'.
            int n = add({NodeKind::Unary, std::uint8_t(c.unicode()), 0, operand, 0});
            checkDepth(depth, d + 1);
            return m_failed ? -1 : n;
        }
        int node = parsePrimary(depth);
        while (!m_failed) {
            skipSpace();
            if (peek() != QLatin1Char('%'))
                break;
            ++m_pos;
            node = add({NodeKind::Percent, 0, 0, node, 0});
            checkDepth(depth, depth + 1);
        }
        return m_failed ? -1 : node;
    }

    // Scans digits, an optional fraction, and an exponent only when a digit follows the 'e' or its
    // sign. So "1e" stops before the 'e', which then fails as an unexpected character.
    int parseNumber()
    {
        qsizetype start = m_pos;
        while (isAsciiDigit(peek())) ++m_pos;
        if (peek() == QLatin1Char('.')) {
            ++m_pos;
            while (isAsciiDigit(peek())) ++m_pos;
        }
        if ((peek() == QLatin1Char('e') || peek() == QLatin1Char('E'))
            && (isAsciiDigit(peek(1))
                || ((peek(1) == QLatin1Char('+') || peek(1) == QLatin1Char('-')) && isAsciiDigit(peek(2))))) {
            // Skips the 'e' plus either the sign or the first exponent digit. For "2E+3", the 'E'
            // and '+' are skipped and the loop reads "3".
            m_pos += 2;
            while (isAsciiDigit(peek())) ++m_pos;
        }
        double v = 0;
        if (!textToNumber(QStringView(m_s).mid(start, m_pos - start), &v)) {
            // On a conversion failure, the error position points at the start of the number.
            m_pos = start;
            return fail(QStringLiteral("bad number"));
        }
        m_p.numbers.push_back(v);
        return add({NodeKind::Number, 0, 0, int(m_p.numbers.size()) - 1, 0});
    }

    // A doubled quote inside text is one literal quote, so "a""b" yields a"b. A missing closing
    // quote reports the position of the opening quote.
    int parseString()
    {
        qsizetype start = m_pos;
        ++m_pos;   // opening quote
        QString value;
        for (;;) {
            if (atEnd()) {
                m_pos = start;
                return fail(QStringLiteral("unterminated text"));
            }
            QChar c = m_s[m_pos++];
            if (c == QLatin1Char('"')) {
                if (peek() == QLatin1Char('"')) {
                    value += QLatin1Char('"');
                    ++m_pos;
                    continue;
                }
                break;
            }
            value += c;
        }
        m_p.strings.push_back(value);
        return add({NodeKind::String, 0, 0, int(m_p.strings.size()) - 1, 0});
    }

    // Returns the index into the builder's strings. Names, call names and sheet names are all
    // stored here.
    int addString(const QString &s)
    {
        m_p.strings.push_back(s);
        return int(m_p.strings.size()) - 1;
    }

    // After "sheet!" or at a plain identifier: a reference or a range.
    int parseRefAfter(RefData first, int sheetName)
    {
        // sheetName is the index of the sheet string, or -1 when unqualified. Both ends of a range
        // get the same sheet.
        first.sheetName = sheetName;
        skipSpace();
        if (peek() == QLatin1Char(':')) {
            qsizetype save = m_pos;
            ++m_pos;
            skipSpace();
            qsizetype st = m_pos;
            while (!atEnd() && isIdentChar(m_s[m_pos])) ++m_pos;
            RefData second;
            if (!parseA1(QStringView(m_s).mid(st, m_pos - st), &second)) {
                // The error position lands just after the ':'.
                m_pos = save + 1;
                return fail(QStringLiteral("bad range"));
            }
            second.sheetName = sheetName;
            m_p.refs.push_back(first);
            m_p.refs.push_back(second);
            // A range stores its two ends as consecutive refs; a is the index of the first.
            return add({NodeKind::Range, 0, 0, int(m_p.refs.size()) - 2, 0});
        }
        m_p.refs.push_back(first);
        return add({NodeKind::Ref, 0, 0, int(m_p.refs.size()) - 1, 0});
    }

    // The cell name must come right after '!' (blanks allowed). Anything else fails, with the
    // position at the start of the name.
    int parseSheetQualified(const QString &sheet)
    {
        ++m_pos;   // '!'
        skipSpace();
        qsizetype st = m_pos;
        while (!atEnd() && isIdentChar(m_s[m_pos])) ++m_pos;
        RefData ref;
        if (!parseA1(QStringView(m_s).mid(st, m_pos - st), &ref)) {
            m_pos = st;
            return fail(QStringLiteral("bad reference after sheet name"));
        }
        return parseRefAfter(ref, addString(sheet));
    }

    // "()" gives zero arguments. An empty slot becomes a Missing node, so "SUM(1,,2)" has three
    // arguments with a Missing one in the middle.
    int parseCall(const QString &name, int &depth)
    {
        ++m_pos;   // '('
        if (++m_nesting > kMaxNesting)
            return fail(QStringLiteral("formula too deeply nested"));
        // Arguments are gathered locally because nested calls append their own lists to m_p.args
        // while being parsed. Inserting only after the closing ')' keeps this call's list
        // contiguous from index first.
        std::vector<std::int32_t> argNodes;
        int maxDepth = 0;
        skipSpace();
        if (peek() == QLatin1Char(')')) {
            ++m_pos;
        } else {
            for (;;) {
                skipSpace();
                int arg;
                int d = 0;
                if (peek() == QLatin1Char(',') || peek() == QLatin1Char(')'))
                    arg = add({NodeKind::Missing, 0, 0, 0, 0});
                else
                    arg = parseComparison(d);
                if (m_failed) return -1;
                maxDepth = std::max(maxDepth, d);
                argNodes.push_back(arg);
                skipSpace();
                if (peek() == QLatin1Char(',')) { ++m_pos; continue; }
                if (peek() == QLatin1Char(')')) { ++m_pos; break; }
                return fail(atEnd() ? QStringLiteral("missing ')'") : QStringLiteral("expected ',' or ')'"));
            }
        }
        --m_nesting;
        // argc is stored in 16 bits.
        if (argNodes.size() > 0xFFFF)
            return fail(QStringLiteral("too many arguments"));
        // A wrong argument count still parses; it is an evaluation error.
        int id = findBuiltin(name.toUpper());
        int first = int(m_p.args.size());
        m_p.args.insert(m_p.args.end(), argNodes.begin(), argNodes.end());
        int n = add({NodeKind::Call, std::uint8_t(id), std::uint16_t(argNodes.size()), first, addString(name)});
        checkDepth(depth, maxDepth + 1);
        return m_failed ? -1 : n;
    }

    // Leaves report depth 1. The first character chooses the branch: number, text, parenthesis,
    // #REF!, quoted sheet, identifier, or an error.
    int parsePrimary(int &depth)
    {
        depth = 1;
        skipSpace();
        if (atEnd())
            return fail(QStringLiteral("unexpected end of formula"));
        QChar c = peek();
        // A leading '.' counts as a number only when a digit follows, as in ".5".
        if (isAsciiDigit(c) || (c == QLatin1Char('.') && isAsciiDigit(peek(1))))
            return parseNumber();
        if (c == QLatin1Char('"'))
            return parseString();
        if (c == QLatin1Char('(')) {
            ++m_pos;
            if (++m_nesting > kMaxNesting)
                return fail(QStringLiteral("formula too deeply nested"));
            int d = 0;
            int inner = parseComparison(d);
            if (m_failed) return -1;
            skipSpace();
            if (peek() != QLatin1Char(')'))
                return fail(QStringLiteral("missing ')'"));
            ++m_pos;
            --m_nesting;
            int n = add({NodeKind::Paren, 0, 0, inner, 0});
            checkDepth(depth, d + 1);
            return m_failed ? -1 : n;
        }
        if (c == QLatin1Char('#')) {
            // Matched case-insensitively over exactly five characters.
            if (QStringView(m_s).mid(m_pos, 5).compare(QLatin1String("#REF!"), Qt::CaseInsensitive) == 0) {
                m_pos += 5;
                return add({NodeKind::ErrorRef, 0, 0, 0, 0});
            }
            return fail(QStringLiteral("unexpected '#'"));
        }
        if (c == QLatin1Char('\'')) {
            // 'sheet label'!A1
            qsizetype start = m_pos;
            ++m_pos;
            QString label;
            for (;;) {
                if (atEnd()) {
                    m_pos = start;
                    return fail(QStringLiteral("unterminated sheet name"));
                }
                QChar ch = m_s[m_pos++];
                if (ch == QLatin1Char('\'')) {
                    // A doubled apostrophe inside the label is one literal apostrophe.
                    if (peek() == QLatin1Char('\'')) { label += ch; ++m_pos; continue; }
                    break;
                }
                label += ch;
            }
            if (peek() != QLatin1Char('!'))
                return fail(QStringLiteral("expected '!' after sheet name"));
            return parseSheetQualified(label);
        }
        // Checked in this order: call, sheet prefix, cell reference, TRUE/FALSE, and otherwise a
        // Name. So "AB1" is a reference, never a name.
        if (isIdentStart(c)) {
            qsizetype start = m_pos;
            while (!atEnd() && isIdentChar(m_s[m_pos])) ++m_pos;
            QStringView ident = QStringView(m_s).mid(start, m_pos - start);
            // A function call: name directly followed by "(" (blanks allowed).
            qsizetype afterIdent = m_pos;
            skipSpace();
            if (peek() == QLatin1Char('(')) {
                if (ident.contains(QLatin1Char('$'))) {
                    m_pos = start;
                    return fail(QStringLiteral("bad function name"));
                }
                return parseCall(ident.toString(), depth);
            }
            // Blanks were skipped only to look for '('. A sheet '!' must follow the identifier
            // directly, so "A1 !" is not sheet-qualified.
            m_pos = afterIdent;
            if (peek() == QLatin1Char('!'))
                return parseSheetQualified(ident.toString());
            RefData ref;
            if (parseA1(ident, &ref))
                return parseRefAfter(ref, -1);
            // A '$' is allowed only in a valid reference. "$foo" fails rather than becoming a
            // name.
            if (ident.contains(QLatin1Char('$'))) {
                m_pos = start;
                return fail(QStringLiteral("bad reference"));
            }
            if (ident.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
                return add({NodeKind::Bool, 0, 0, 1, 0});
            if (ident.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
                return add({NodeKind::Bool, 0, 0, 0, 0});
            return add({NodeKind::Name, 0, 0, addString(ident.toString()), 0});
        }
        return fail(QStringLiteral("unexpected character '%1'").arg(c));
    }
};

} // namespace

// Accepts only plain names without '$'. For example, "B3" sets col 2 and row 3.
bool parseCellName(QStringView text, int *col, int *row)
{
    RefData ref;
    if (text.contains(QLatin1Char('$')) || !parseA1(text, &ref))
        return false;
    *col = ref.col;
    *row = ref.row;
    return true;
}

// Returns 0 for empty, non-letter, longer than three letters, or beyond kMaxColumns input; 0 is
// never a valid column. For example, "AA" gives 27.
int columnNumber(QStringView letters)
{
    if (letters.isEmpty() || letters.size() > 3)
        return 0;
    int col = 0;
    for (QChar c : letters) {
        if (!isAsciiLetter(c))
            return 0;
        col = col * 26 + ((c.unicode() & ~0x20) - 'A' + 1);
    }
    return col <= kMaxColumns ? col : 0;
}

// No range check is made; id must be below FnCount_.
const BuiltinInfo &builtinInfo(int id)
{
    return kBuiltins[size_t(id)];
}

// The caller must pass the name already uppercased. Slot 0 has an empty name and is skipped, so it
// never matches.
int findBuiltin(QStringView upperName)
{
    for (int i = 1; i < FnCount_; ++i)
        if (upperName == QLatin1String(kBuiltins[size_t(i)].name))
            return i;
    return FnCustom;
}

// Lists every name in kBuiltins after the empty slot 0, in table order.
QStringList builtinFunctionNames()
{
    QStringList r;
    for (int i = 1; i < FnCount_; ++i)
        r << QLatin1String(kBuiltins[size_t(i)].name);
    return r;
}

// Folds only numbers, parentheses, signs and + - * /. Powers, percents, references and calls are
// not constant. For example, "-(2*3)" gives -6, while "1/0" returns false.
bool constantNumber(const Program &p, int node, double *out)
{
    const Node &n = p.nodes[size_t(node)];
    switch (n.kind) {
    case NodeKind::Number:
        *out = p.numbers[size_t(n.a)];
        return true;
    case NodeKind::Paren:
        return constantNumber(p, n.a, out);
    case NodeKind::Unary: {
        double v;
        if (!constantNumber(p, n.a, &v)) return false;
        *out = n.op == '-' ? -v : v;
        return true;
    }
    case NodeKind::Binary: {
        double a, b;
        if (!constantNumber(p, n.a, &a) || !constantNumber(p, n.b, &b)) return false;
        switch (n.op) {
        case OpAdd: *out = a + b; return true;
        case OpSub: *out = a - b; return true;
        case OpMul: *out = a * b; return true;
        case OpDiv: if (b == 0) return false; *out = a / b; return true;
        default: return false;
        }
    }
    default:
        return false;
    }
}

// Scans every node. Any custom call makes the program volatile, and so does a CELL call with any
// argument that is not a constant number. So CELL(1,2) is not volatile, but CELL(A1,2) is.
bool computeVolatile(const Program &p)
{
    for (const Node &n : p.nodes) {
        if (n.kind != NodeKind::Call)
            continue;
        if (n.op == FnCustom)
            return true;
        if (n.op == FnCell) {
            for (int i = 0; i < n.argc; ++i) {
                double v;
                if (!constantNumber(p, p.args[size_t(n.a + i)], &v))
                    return true;
            }
        }
    }
    return false;
}

// True only when every node has a numeric-only kind. Text, names, #REF!, '&', calls outside the
// listed functions, or a wrong argument count make it false. Comparisons are Binary nodes and are
// accepted.
bool computeNumeric(const Program &p)
{
    if (!p.valid())
        return false;
    auto numericCall = [](int op) {
        switch (op) {
        case FnSum: case FnAverage: case FnMax: case FnMin: case FnCount:
        case FnAbs: case FnInt: case FnRound: case FnMod:
            return true;
        default:
            return false;
        }
    };
    for (const Node &n : p.nodes) {
        switch (n.kind) {
        case NodeKind::Number: case NodeKind::Bool: case NodeKind::Ref: case NodeKind::Range:
        case NodeKind::Missing: case NodeKind::Unary: case NodeKind::Percent: case NodeKind::Paren:
            break;
        case NodeKind::Binary:
            if (n.op == OpConcat)
                return false;
            break;
        case NodeKind::Call: {
            if (!numericCall(n.op))
                return false;
            const BuiltinInfo &info = builtinInfo(n.op);
            if (n.argc < info.minArgs || (info.maxArgs >= 0 && n.argc > info.maxArgs))
                return false;   // an argument count error: the general evaluator reports it
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// ---- Formula --------------------------------------------------------------

Formula::Formula() = default;

// On error the program holds no nodes, only the message, position and source text; the volatile
// and numeric flags keep their defaults.
Formula Formula::parse(const QString &text)
{
    ProgramBuilder b;
    Parser parser(text, b);
    parser.run();
    if (!b.error.isEmpty()) {
        ProgramBuilder failed;
        failed.error = b.error;
        failed.errorPos = b.errorPos;
        return Formula(Program::create(failed, text));
    }
    std::shared_ptr<Program> p = Program::create(b, text);
    p->isVolatile = computeVolatile(*p);
    p->numeric = computeNumeric(*p);
    return Formula(std::move(p));
}

// ---- Program storage --------------------------------------------------------

namespace {
constexpr std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
}

// Lays out one block in this order: Program header, nodes, refs, args, numbers, and the cold data.
// Each section's offset is rounded up to its alignment; for example, alignUp(13, 8) is 16. The
// deleter destroys the cold data and the Program by hand, then frees the whole block at once.
std::shared_ptr<Program> Program::allocate(std::size_t nodes, std::size_t numbers, std::size_t refs,
                                           std::size_t args)
{
    static_assert(alignof(Program) >= alignof(double) && alignof(Program) >= alignof(Node));
    const std::size_t offNodes = alignUp(sizeof(Program), alignof(Node));
    const std::size_t offRefs = alignUp(offNodes + nodes * sizeof(Node), alignof(RefData));
    const std::size_t offArgs = alignUp(offRefs + refs * sizeof(RefData), alignof(std::int32_t));
    const std::size_t offNumbers = alignUp(offArgs + args * sizeof(std::int32_t), alignof(double));
    const std::size_t offCold = alignUp(offNumbers + numbers * sizeof(double), alignof(ProgramCold));
    const std::size_t total = offCold + sizeof(ProgramCold);
    auto *raw = static_cast<std::byte *>(::operator new(total));
    Program *p = new (raw) Program();
    p->nodes = {reinterpret_cast<Node *>(raw + offNodes), nodes};
    p->refs = {reinterpret_cast<RefData *>(raw + offRefs), refs};
    p->args = {reinterpret_cast<std::int32_t *>(raw + offArgs), args};
    p->numbers = {reinterpret_cast<double *>(raw + offNumbers), numbers};
    p->cold = new (raw + offCold) ProgramCold();
    return std::shared_ptr<Program>(p, [](Program *q) {
        q->cold->~ProgramCold();
        q->~Program();
        ::operator delete(static_cast<void *>(q));
    });
}

// parsed is set only when there was no error and a root exists.
std::shared_ptr<Program> Program::create(const ProgramBuilder &b, const QString &source)
{
    std::shared_ptr<Program> p = allocate(b.nodes.size(), b.numbers.size(), b.refs.size(), b.args.size());
    std::copy(b.nodes.begin(), b.nodes.end(), p->nodes.begin());
    std::copy(b.numbers.begin(), b.numbers.end(), p->numbers.begin());
    std::copy(b.refs.begin(), b.refs.end(), p->refs.begin());
    std::copy(b.args.begin(), b.args.end(), p->args.begin());
    p->cold->strings = b.strings;
    p->cold->source = source;
    p->cold->error = b.error;
    p->cold->errorPos = b.errorPos;
    p->root = b.root;
    p->parsed = b.error.isEmpty() && b.root >= 0;
    return p;
}

// Copies into a fresh block, including the derived flags, so the clone never needs the flags
// recomputed.
std::shared_ptr<Program> Program::clone(const Program &src)
{
    std::shared_ptr<Program> p = allocate(src.nodes.size(), src.numbers.size(), src.refs.size(), src.args.size());
    std::copy(src.nodes.begin(), src.nodes.end(), p->nodes.begin());
    std::copy(src.numbers.begin(), src.numbers.end(), p->numbers.begin());
    std::copy(src.refs.begin(), src.refs.end(), p->refs.begin());
    std::copy(src.args.begin(), src.args.end(), p->args.begin());
    *p->cold = *src.cold;
    p->root = src.root;
    p->isVolatile = src.isVolatile;
    p->numeric = src.numeric;
    p->parsed = src.parsed;
    return p;
}

namespace {
// The same blank set that Parser::skipSpace skips.
bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// A run of identifier characters s[begin, end) is a reference where the
// parser reads one: a cell name not followed by "(" (a function) or "!" (a
// sheet).
bool isReferenceRun(QStringView s, qsizetype begin, qsizetype end, RefData *ref)
{
    // As in the parser, '!' must follow the run directly, while blanks may come before '('.
    if (end < s.size() && s[end] == QLatin1Char('!'))
        return false;
    qsizetype k = end;
    while (k < s.size() && isBlankChar(s[k]))
        ++k;
    return !(k < s.size() && s[k] == QLatin1Char('(')) && parseA1(s.mid(begin, end - begin), ref);
}
} // namespace

// Builds a single-use pattern. Callers that test many texts against one source can keep a
// RelocationPattern instead.
Formula shareRelocatedText(const Formula &source, QStringView sourceText, QStringView text, int dCols, int dRows)
{
    return RelocationPattern(source, sourceText).match(text, dCols, dRows);
}

// The pattern stays invalid (m_valid false) when the source has no valid program or contains an
// unclosed quote, and match then always returns an empty Formula.
RelocationPattern::RelocationPattern(const Formula &source, QStringView sourceText)
    : m_source(source), m_text(sourceText)
{
    const Program *p = source.program();
    if (!p || !p->valid())
        return;
    // Texts and quoted sheet labels are characters like any other; runs of
    // identifier characters that read as references are the references.
    const qsizetype n = sourceText.size();
    for (qsizetype i = 0; i < n;) {
        const QChar a = sourceText[i];
        if (a == QLatin1Char('"') || a == QLatin1Char('\'')) {
            // A doubled quote inside text looks like a close followed by a new open, so skipping
            // still lands after the whole quoted section.
            const qsizetype close = sourceText.indexOf(a, i + 1);
            if (close < 0)
                return;
            i = close + 1;
            continue;
        }
        if (!isIdentChar(a)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && isIdentChar(sourceText[end]))
            ++end;
        RefData r;
        if (isReferenceRun(sourceText, i, end, &r))
            m_refs.push_back(Ref{std::int32_t(i), std::int32_t(end), r.col, r.row, r.absCol, r.absRow});
        i = end;
    }
    m_valid = true;
}

Formula RelocationPattern::match(QStringView text, int dCols, int dRows) const
{
    if (!m_valid)
        return {};
    // The characters between references the same, each reference the
    // source's moved.  What follows a reference is compared with what
    // follows it in the source, so it too is no function name or label.
    const char16_t *t = text.utf16();
    const char16_t *source = m_text.utf16();
    const qsizetype m = text.size();
    qsizetype i = 0, j = 0;
    // Requires the source characters from i up to until to appear unchanged at j in the text, then
    // advances both cursors.
    auto sameCharacters = [&](qsizetype until) {
        const qsizetype len = until - i;
        if (j + len > m || std::memcmp(t + j, source + i, size_t(len) * sizeof(char16_t)) != 0)
            return false;
        i = until;
        j += len;
        return true;
    };
    // Worked example: source "=A1+$B2" with dCols 1 and dRows 2 matches only "=B3+$B4". A1 is
    // relative, giving col 2 and row 3; $B2 keeps column B and moves to row 4.
    for (const Ref &x : m_refs) {
        if (!sameCharacters(x.begin))
            return {};
        // The cell name read as parseA1 reads it, to the end of its run of
        // identifier characters.
        qsizetype k = j;
        const bool absCol = k < m && t[k] == u'$';
        k += absCol ? 1 : 0;
        int col = 0, letters = 0;
        // Reading up to a fourth letter lets the letters > 3 test reject long runs, just as
        // parseA1 does.
        for (; k < m && isAsciiLetter(QChar(t[k])) && letters < 4; ++k, ++letters)
            col = col * 26 + ((t[k] & ~0x20) - 'A' + 1);
        const bool absRow = k < m && t[k] == u'$';
        k += absRow ? 1 : 0;
        qint64 row = 0;
        int digits = 0;
        // Stops accumulating once row is past kMaxRows, so it cannot overflow. The row > kMaxRows
        // test then rejects it.
        for (; k < m && isAsciiDigit(QChar(t[k])) && row <= kMaxRows; ++k, ++digits)
            row = row * 10 + (t[k] - '0');
        // A following identifier character means the run is longer than a cell name, as in "A1B".
        // The dollar signs must match the source exactly, and each relative coordinate must move
        // by exactly the shift.
        if (letters == 0 || letters > 3 || digits == 0 || row < 1 || row > kMaxRows || col > kMaxColumns
            || (k < m && isIdentChar(QChar(t[k]))) || absCol != x.absCol || absRow != x.absRow
            || col != x.col + (x.absCol ? 0 : dCols) || row != x.row + (x.absRow ? 0 : dRows))
            return {};
        i = x.end;
        j = k;
    }
    // The text after the last reference must equal the source's tail and end exactly there.
    if (!sameCharacters(m_text.size()) || j != m)
        return {};
    // The result reuses the source formula's program, with its column and row offsets increased by
    // dCols and dRows.
    return FormulaAccess::make(FormulaAccess::shared(m_source), m_source.colOffset() + dCols,
                               m_source.rowOffset() + dRows);
}

bool Formula::isNull() const { return !m_program; }
bool Formula::isValid() const { return m_program && m_program->valid(); }
QString Formula::errorMessage() const
{
    // A null formula reports "empty formula"; otherwise the parse error stored with the program is
    // returned.
    if (!m_program) return QStringLiteral("empty formula");
    return m_program->cold->error;
}
int Formula::errorPosition() const { return m_program ? m_program->cold->errorPos : -1; }
bool Formula::isVolatile() const { return m_program && m_program->isVolatile; }

} // namespace cell::formula
