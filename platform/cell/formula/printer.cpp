// Syntax tree back to canonical formula text.

#include "formula.h"
#include "program.h"

#include <charconv>
#include <cmath>

namespace cell::formula {

namespace {

// Shortest text that reads back as the same double.
QString literalText(double v)
{
    // Both 0 and -0 compare equal here, so a negative zero prints as plain 0.
    if (v == 0)
        return QStringLiteral("0");
    char buf[64];
    // std::to_chars without a precision gives the shortest form that reads back exactly, so 0.1
    // prints as 0.1 rather than its full binary expansion.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    // "1e+20" -> "1E20", "1e-07" -> "1E-7"
    qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // toInt reads the sign as well: "+20" gives 20 and "-07" gives -7, which drops the plus
        // sign and the leading zeros.
        int exponent = s.mid(e + 1).toInt();
        s = s.left(e) + QLatin1Char('E') + QString::number(exponent);
    }
    return s;
}

// A function name in capitals, letter by letter: a letter whose capital is
// not one letter (ß -> SS, ΰ -> Ϋ́ with combining marks) stays as written,
// so the text reads back as the same name.
QString upperName(const QString &name)
{
    QString out = name;
    for (QChar &c : out) {
        const QChar upper = c.toUpper();
        if (upper.isLetter())
            c = upper;
    }
    return out;
}

// True when the name can be printed without quotes. It must be letters or digits of any script and
// underscores, and must not start with an ASCII digit: Sheet1 is plain, while 1Q and My Sheet get
// quoted.
bool plainSheetName(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        bool ok = (c.unicode() >= 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('_')
                  || (c.unicode() < 0x80 && c.isLetterOrNumber());
        if (!ok)
            return false;
    }
    if (s[0].unicode() < 0x80 && s[0].isDigit())
        return false;
    return true;
}

const char *opText(int op)
{
    switch (op) {
    case OpAdd: return "+";
    case OpSub: return "-";
    case OpMul: return "*";
    case OpDiv: return "/";
    case OpPow: return "^";
    case OpConcat: return "&";
    case OpEq: return "=";
    case OpNe: return "<>";
    case OpLt: return "<";
    case OpGt: return ">";
    case OpLe: return "<=";
    case OpGe: return ">=";
    }
    // An op outside BinOp prints as "?" rather than as nothing.
    return "?";
}

// Walks the flat tree depth first from a node index, appending to one string. Paren nodes stand
// for the parentheses as written, so printing applies no precedence rules of its own.
class Printer
{
public:
    explicit Printer(const Program &p) : m_p(p) {}

    void print(int idx)
    {
        const Node &n = m_p.nodes[size_t(idx)];
        switch (n.kind) {
        case NodeKind::Number:
            m_out += literalText(m_p.numbers[size_t(n.a)]);
            break;
        case NodeKind::Bool:
            m_out += n.a ? QLatin1String("TRUE") : QLatin1String("FALSE");
            break;
        case NodeKind::String: {
            // Quotes inside a text are doubled: a text holding a"b prints as "a""b".
            QString s = m_p.strings()[size_t(n.a)];
            s.replace(QLatin1String("\""), QLatin1String("\"\""));
            m_out += QLatin1Char('"') + s + QLatin1Char('"');
            break;
        }
        case NodeKind::Ref:
            printSheet(m_p.refs[size_t(n.a)]);
            printRef(m_p.refs[size_t(n.a)]);
            break;
        case NodeKind::Range:
            // A range names its sheet once, taken from the first of its two reference entries.
            printSheet(m_p.refs[size_t(n.a)]);
            printRef(m_p.refs[size_t(n.a)]);
            m_out += QLatin1Char(':');
            printRef(m_p.refs[size_t(n.a) + 1]);
            break;
        case NodeKind::ErrorRef:
            m_out += QLatin1String("#REF!");
            break;
        case NodeKind::Name:
            m_out += m_p.strings()[size_t(n.a)];
            break;
        case NodeKind::Missing:
            // An empty argument prints nothing, so IF(A1,,2) comes back with two commas in a row.
            break;
        case NodeKind::Unary:
            // op holds the sign character itself, '-' or '+'.
            m_out += QChar(char16_t(n.op));
            print(n.a);
            break;
        case NodeKind::Percent:
            print(n.a);
            m_out += QLatin1Char('%');
            break;
        case NodeKind::Binary:
            print(n.a);
            m_out += QLatin1String(opText(n.op));
            print(n.b);
            break;
        case NodeKind::Paren:
            m_out += QLatin1Char('(');
            print(n.a);
            m_out += QLatin1Char(')');
            break;
        case NodeKind::Call:
            // Built-in calls take their name from the builtin table. Custom calls print the name
            // as written, uppercased letter by letter.
            if (n.op != FnCustom)
                m_out += QLatin1String(builtinInfo(n.op).name);
            else
                m_out += upperName(m_p.strings()[size_t(n.b)]);
            m_out += QLatin1Char('(');
            for (int i = 0; i < n.argc; ++i) {
                if (i)
                    m_out += QLatin1Char(',');
                // A call's arguments are argc consecutive entries of args starting at index a, and
                // each entry is a node index.
                print(m_p.args[size_t(n.a + i)]);
            }
            m_out += QLatin1Char(')');
            break;
        }
    }

    QString result() const { return m_out; }

private:
    void printSheet(const RefData &r)
    {
        // -1 means the formula's own sheet, which gets no prefix.
        if (r.sheetName < 0)
            return;
        const QString &s = m_p.strings()[size_t(r.sheetName)];
        if (plainSheetName(s)) {
            m_out += s;
        } else {
            QString q = s;
            // Quotes inside a quoted name are doubled: Bob's prints as 'Bob''s'!.
            q.replace(QLatin1String("'"), QLatin1String("''"));
            m_out += QLatin1Char('\'') + q + QLatin1Char('\'');
        }
        m_out += QLatin1Char('!');
    }
    void printRef(const RefData &r)
    {
        if (r.absCol) m_out += QLatin1Char('$');
        m_out += columnName(r.col);
        if (r.absRow) m_out += QLatin1Char('$');
        m_out += QString::number(r.row);
    }

    const Program &m_p;
    QString m_out;
};

} // namespace

QString Formula::toString() const
{
    if (!m_program)
        return {};
    // A text that did not parse prints as its source, trimmed and without one leading '='.
    if (!m_program->valid()) {
        QString s = m_program->cold->source.trimmed();
        if (s.startsWith(QLatin1Char('=')))
            s.remove(0, 1);
        return s;
    }
    // A formula sharing a program at an offset first becomes a program of its own with moved
    // references. That program has offset zero and is printed directly.
    if (m_dCol != 0 || m_dRow != 0)
        return ownProgram(*this).toString();
    Printer pr(*m_program);
    pr.print(m_program->root);
    return pr.result();
}

} // namespace cell::formula
