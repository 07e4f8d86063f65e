// Values, number/text conversion, the context defaults and the registry of
// custom functions.

#include "formula.h"
#include "program.h"

#include "text/delphinum.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace cell::formula {

// ---- number <-> text ------------------------------------------------------

// The one place where numbers become text: FloatToStr's rules, shared with
// the rest of the system.
QString numberToText(double v)
{
    return text::floatToStr(v);
}

bool textToNumber(QStringView text, double *out)
{
    // Only spaces and tabs are trimmed. The sign, digits, fraction and exponent are copied into an
    // ASCII buffer for strtod. For example, " -12.5e3 " becomes "-12.5e3", which gives -12500.
    // ".5" and "5." are accepted because digits on either side of the point count, while "e5" and
    // "1e" are rejected.
    qsizetype i = 0, n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    while (n > i && (text[n - 1] == QLatin1Char(' ') || text[n - 1] == QLatin1Char('\t')))
        --n;
    if (i >= n)
        return false;
    QByteArray latin;
    latin.reserve(n - i);
    qsizetype p = i;
    if (text[p] == QLatin1Char('+') || text[p] == QLatin1Char('-'))
        latin.append(char(text[p++].unicode()));
    int digits = 0;
    // The < 128 check limits the integer part to ASCII digits; any other digit stops the scan, and
    // the p != n test then rejects the text.
    while (p < n && text[p].isDigit() && text[p].unicode() < 128) {
        latin.append(char(text[p++].unicode()));
        ++digits;
    }
    if (p < n && text[p] == QLatin1Char('.')) {
        latin.append('.');
        ++p;
        while (p < n && text[p].unicode() >= '0' && text[p].unicode() <= '9') {
            latin.append(char(text[p++].unicode()));
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (p < n && (text[p] == QLatin1Char('e') || text[p] == QLatin1Char('E'))) {
        latin.append('e');
        ++p;
        if (p < n && (text[p] == QLatin1Char('+') || text[p] == QLatin1Char('-')))
            latin.append(char(text[p++].unicode()));
        int expDigits = 0;
        while (p < n && text[p].unicode() >= '0' && text[p].unicode() <= '9') {
            latin.append(char(text[p++].unicode()));
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (p != n)
        return false;
    double v = std::strtod(latin.constData(), nullptr);
    // Overflow such as "1e999" yields infinity and is rejected rather than stored.
    if (!std::isfinite(v))
        return false;
    if (out)
        *out = v;
    return true;
}

bool readEnteredNumber(QStringView text, double *out)
{
    QString t;
    t.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // Full-width forms U+FF01..FF5E map to ASCII 0x21..0x7E by subtracting 0xFEE0, so a
        // full-width "１２" reads as "12".
        if (u >= 0xFF01 && u <= 0xFF5E)   // full-width forms of ASCII
            t.append(QChar(char16_t(u - 0xFEE0)));
        else if (u == 0x3000)              // ideographic blank
            t.append(QLatin1Char(' '));
        else if (u == 0x2212)              // minus sign
            t.append(QLatin1Char('-'));
        else
            t.append(ch);
    }
    t = t.trimmed();
    // Commas are accepted only as thousands grouping: "1,234,567.5" becomes 1234567.5, while
    // "12,34" and "1,2345" fail.
    if (t.contains(QLatin1Char(','))) {
        static const QRegularExpression grouped(QStringLiteral("^[+-]?[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]*)?$"));
        if (!grouped.match(t).hasMatch())
            return false;
        t.remove(QLatin1Char(','));
    }
    return textToNumber(t, out);
}

bool readEnteredInteger(QStringView text, int *out)
{
    double v = 0;
    // Whole values inside int range only: "3.0" gives 3, while "2.5" and "3e10" fail.
    if (!readEnteredNumber(text, &v) || v != std::floor(v) || v < INT_MIN || v > INT_MAX)
        return false;
    if (out)
        *out = int(v);
    return true;
}

QString columnName(int col)
{
    // Columns are numbered in bijective base 26. For example, 28 gives rem 1, which is 'B', then
    // col (27)/26 = 1 gives 'A', so the result is "AB".
    if (col < 1 || col > kMaxColumns)
        return {};
    QString s;
    while (col > 0) {
        int rem = (col - 1) % 26;
        s.prepend(QChar(u'A' + rem));
        col = (col - 1) / 26;
    }
    return s;
}

QString cellName(int col, int row)
{
    if (row < 1 || row > kMaxRows)
        return {};
    QString letters = columnName(col);
    return letters.isEmpty() ? QString() : letters + QString::number(row);
}

QString rangeText(int col1, int row1, int col2, int row2)
{
    // The result is empty when either corner lies outside the grid.
    QString a = cellName(col1, row1), b = cellName(col2, row2);
    if (a.isEmpty() || b.isEmpty())
        return {};
    return a + QLatin1Char(':') + b;
}

// ---- Value ----------------------------------------------------------------

double Value::toNumber(bool *ok) const
{
    switch (m_type) {
    case Type::Empty:
        if (ok) *ok = true;
        return 0;
    case Type::Number:
        if (ok) *ok = true;
        return m_number;
    case Type::Text: {
        double v = 0;
        if (textToNumber(m_text, &v)) {
            if (ok) *ok = true;
            return v;
        }
        // Non-numeric text converts to 0; it counts as a valid number only when it is blank, so
        // whitespace behaves like an empty cell.
        bool blank = m_text.trimmed().isEmpty();
        if (ok) *ok = blank;
        return 0;
    }
    case Type::Error:
        break;
    }
    // Errors give 0 with ok false.
    if (ok) *ok = false;
    return 0;
}

QString Value::toText() const
{
    switch (m_type) {
    case Type::Empty: return QString();
    case Type::Number: return numberToText(m_number);
    case Type::Text: return m_text;
    case Type::Error: break;
    }
    return errorText();
}

int Value::resultType() const
{
    // Codes match returnTypeOf: 1 for text and 2 for everything else except errors, so an empty
    // value reports 2.
    switch (m_type) {
    case Type::Error: return 0;
    case Type::Text: return 1;
    default: return 2;
    }
}

bool Value::operator==(const Value &o) const
{
    // Values of different types are never equal, so Number 5 differs from Text "5"; numbers
    // compare with ==, so NaN never equals itself.
    if (m_type != o.m_type)
        return false;
    switch (m_type) {
    case Type::Empty: return true;
    case Type::Number: return m_number == o.m_number;
    case Type::Text: return m_text == o.m_text;
    case Type::Error: return m_error == o.m_error;
    }
    return false;
}

// ---- EvalContext defaults -------------------------------------------------

EvalContext::~EvalContext() = default;
// Defaults for contexts without labels, formula text, names or custom functions.
int EvalContext::findSheet(const QString &) const { return -1; }
QString EvalContext::cellFormula(int, int, int) const { return {}; }
bool EvalContext::resolveName(const QString &, RangeRef *) const { return false; }
const FunctionRegistry *EvalContext::functions() const { return nullptr; }

// ---- FunctionCall ---------------------------------------------------------

FunctionCall::FunctionCall(const QString &name, int returnType, std::vector<Value> params,
                           const EvalContext &ctx, const CellRef &cell)
    : m_name(name), m_returnType(returnType), m_params(std::move(params)), m_ctx(ctx), m_cell(cell)
{
}

const Value &FunctionCall::param(int i) const
{
    // An index out of range returns a shared empty Value, so an omitted optional parameter reads
    // as Empty, which converts to 0 or "".
    static const Value none;
    if (i < 0 || i >= int(m_params.size()))
        return none;
    return m_params[size_t(i)];
}

QString FunctionCall::paramText(int i) const
{
    const Value &v = param(i);
    // Error parameters read as empty text rather than as their error string.
    return v.isError() ? QString() : v.toText();
}

double FunctionCall::paramNumber(int i) const
{
    return param(i).toNumber();
}

// ---- FunctionRegistry -----------------------------------------------------

static int returnTypeOf(const QString &declaration)
{
    // Only the first word of the declaration counts: "String" in any case gives 1, anything else
    // gives 2.
    QString first = declaration.trimmed().section(QLatin1Char(' '), 0, 0);
    return first.compare(QLatin1String("String"), Qt::CaseInsensitive) == 0 ? 1 : 2;
}

bool FunctionRegistry::registerFunction(const QString &name, const QString &declaration,
                                        const QString &help, CustomFunction callback)
{
    QString n = name.trimmed();
    if (n.isEmpty())
        return false;
    Entry e;
    e.name = n;
    e.declaration = declaration.trimmed();
    e.help = help;
    e.returnType = returnTypeOf(e.declaration);
    e.callback = std::move(callback);
    // Registering a name again, in any case, replaces the entry in place, keeping its position and
    // its displayName.
    for (Entry &old : m_entries) {
        if (old.name.compare(n, Qt::CaseInsensitive) == 0) {
            e.displayName = old.displayName;
            old = std::move(e);
            return true;
        }
    }
    m_entries.push_back(std::move(e));
    return true;
}

bool FunctionRegistry::registerDefinition(const QString &definition, CustomFunction callback)
{
    // The first line may begin with a quoted display name. The function name is the last
    // identifier before '('. For example, "\"Tax\" Double RATE(x)" gives displayName "Tax",
    // declaration "Double RATE(x)" and name "RATE". Lines between BEGIN_HELP and END_HELP become
    // the help, untrimmed.
    QString text = definition;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty())
        return false;
    QString first = lines.first().trimmed();
    QString displayName;
    QString declaration = first;
    if (first.startsWith(QLatin1Char('"'))) {
        int close = first.indexOf(QLatin1Char('"'), 1);
        if (close < 0)
            return false;
        displayName = first.mid(1, close - 1);
        declaration = first.mid(close + 1).trimmed();
    }
    int paren = declaration.indexOf(QLatin1Char('('));
    if (paren < 0)
        return false;
    static const QRegularExpression lastIdent(QStringLiteral("([A-Za-z_][A-Za-z0-9_]*)\\s*$"));
    QRegularExpressionMatch m = lastIdent.match(declaration.left(paren));
    if (!m.hasMatch())
        return false;
    QString name = m.captured(1);

    QStringList helpLines;
    bool inHelp = false;
    for (int i = 1; i < lines.size(); ++i) {
        QString l = lines[i].trimmed();
        if (l == QLatin1String("BEGIN_HELP")) { inHelp = true; continue; }
        if (l == QLatin1String("END_HELP")) { inHelp = false; continue; }
        if (inHelp)
            helpLines << lines[i];
    }
    if (!registerFunction(name, declaration, helpLines.join(QLatin1Char('\n')), std::move(callback)))
        return false;
    // Set after registration because registerFunction keeps an old displayName on replace; this
    // overwrites it, with empty when no quoted name was given.
    for (Entry &e : m_entries)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            e.displayName = displayName;
    return true;
}

bool FunctionRegistry::unregisterFunction(const QString &name)
{
    // Names are unique without regard to case, because registerFunction replaces matches, so
    // removing the first match removes the entry.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

const FunctionRegistry::Entry *FunctionRegistry::find(QStringView name) const
{
    // A linear, case-insensitive scan; it returns null when nothing matches.
    for (const Entry &e : m_entries)
        if (QStringView(e.name).compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

QStringList FunctionRegistry::names() const
{
    QStringList r;
    for (const Entry &e : m_entries)
        r << e.name;
    return r;
}

} // namespace cell::formula
