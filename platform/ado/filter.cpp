// ADO filter and sort texts.

#include "filter.h"

#include "ado/error.h"
#include "ado/private.h"
#include "text/delphinum.h"

#include <QDateTime>
#include <QRegularExpression>

namespace ado::detail {

// Tries an exact match first, then one that ignores case, so a name matching several columns picks
// the one spelled exactly as given; for fields "Name" and "NAME", "NAME" gives 1 and "name" gives
// 0. Returns -1 when nothing matches.
int findColumn(const QList<FieldDef> &fields, const QString &name)
{
    for (int i = 0; i < fields.size(); ++i)   // the usual case: the name as declared
        if (fields[i].name == name)
            return i;
    // Only reached when no column has exactly this spelling; the first column equal apart from
    // case wins.
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

namespace {

// Groups values for compareValues: 1 for numbers (bool and Decimal included), 2 for dates, 3 for
// byte arrays and 0 for the rest, text among them.
int kindOf(const QVariant &v)
{
    if (isDecimal(v))
        return 1;
    switch (v.typeId()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Double:
    case QMetaType::UInt: case QMetaType::ULongLong:
        return 1;
    case QMetaType::QDateTime: case QMetaType::QDate:
        return 2;
    case QMetaType::QByteArray:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// Three-way comparison returning only -1, 0 or 1; an invalid QVariant stands for NULL, sorts
// before every value, and two NULLs are equal.
int compareValues(const QVariant &a, const QVariant &b)
{
    const bool na = !a.isValid(), nb = !b.isValid();
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    const int ka = kindOf(a), kb = kindOf(b);
    if (ka == 1 && kb == 1) {
        // A Decimal on either side compares exactly when toDecimal gives a value for both, and
        // through doubles otherwise.
        if (isDecimal(a) || isDecimal(b)) {
            const auto x = toDecimal(a), y = toDecimal(b);
            if (x && y)
                return x->compare(*y);
            const double dx = a.toDouble(), dy = b.toDouble();
            return dx < dy ? -1 : (dx > dy ? 1 : 0);
        }
        // Without a double on either side the values compare as qlonglong, so integers above 2^53
        // stay exact: 9007199254740993 against 9007199254740992 gives 1, where as doubles they
        // would be equal.
        if (a.typeId() != QMetaType::Double && b.typeId() != QMetaType::Double) {
            const qlonglong x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ka == 2 && kb == 2) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ka == 3 && kb == 3) {
        const int c = a.toByteArray().compare(b.toByteArray());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Exactly one side is of kind 0 and the other is a number or a date, byte arrays excluded: 5
    // against "abc" gives -1.
    if (ka != kb && (ka == 0) != (kb == 0) && ka != 3 && kb != 3) {
        // A number or date stored as text in some rows: numbers before texts.
        return ka == 0 ? 1 : -1;
    }
    // Every other pairing, such as two texts, a number against a date or bytes against text,
    // compares by text without regard to case.
    const int c = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A node of a parsed filter; eval reads column values by index through the callback, which returns
// a reference so no value is copied per row.
class FilterExpr
{
public:
    virtual ~FilterExpr() = default;
    virtual bool eval(const std::function<const QVariant &(int)> &value) const = 0;
};

namespace {

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like, NotLike };

// LIKE: "*" and "%" stand for any run of characters, everything else for
// itself.  Matched by moving back to the last wildcard on a mismatch, which
// takes at most text times pattern steps whatever the pattern holds.
bool likeMatches(QStringView pattern, QStringView text)
{
    const auto wild = [](QChar c) { return c == u'*' || c == u'%'; };
    // star holds the pattern position just after the last wildcard and resume the text position it
    // was last tried from. Pattern "a*c" on "abc": 'a' matches, '*' sets star 2 and resume 1, 'c'
    // fails on 'b' so t moves to 2, 'c' matches, and the pattern is used up.
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && wild(pattern[p])) {
            star = ++p;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Wildcards left at the end of the pattern match the empty rest of the text.
    while (p < pattern.size() && wild(pattern[p]))
        ++p;
    return p == pattern.size();
}

// A run of terms joined by AND or by OR, kept side by side: a long chain
// costs no recursion to evaluate or to free.
class Logical final : public FilterExpr
{
public:
    Logical(bool isAnd, std::vector<std::shared_ptr<FilterExpr>> terms)
        : m_and(isAnd), m_terms(std::move(terms)) {}
    // Stops at the first term that decides the result: AND returns false at the first false term,
    // OR returns true at the first true one.
    bool eval(const std::function<const QVariant &(int)> &value) const override
    {
        for (const auto &t : m_terms)
            if (t->eval(value) != m_and)
                return !m_and;
        return m_and;
    }

private:
    bool m_and;
    std::vector<std::shared_ptr<FilterExpr>> m_terms;
};

class Not final : public FilterExpr
{
public:
    explicit Not(std::shared_ptr<FilterExpr> e) : m_e(std::move(e)) {}
    bool eval(const std::function<const QVariant &(int)> &value) const override { return !m_e->eval(value); }

private:
    std::shared_ptr<FilterExpr> m_e;
};

class Comparison final : public FilterExpr
{
public:
    // A LIKE pattern is case-folded once here rather than per row; any other non-NULL literal is
    // converted to the column's type when it converts, and kept as parsed otherwise.
    Comparison(int column, DataType type, Op op, const QVariant &literal)
        : m_column(column), m_op(op), m_literal(literal)
    {
        if (op == Op::Like || op == Op::NotLike) {
            m_like = literal.toString().toCaseFolded();
        } else if (literal.isValid()) {
            bool ok = false;
            QVariant converted = convertToType(literal, type, &ok);
            if (ok && converted.isValid())
                m_literal = converted;
        }
    }

    bool eval(const std::function<const QVariant &(int)> &value) const override
    {
        const QVariant &v = value(m_column);
        // A NULL value fails both LIKE and NOT LIKE. Doubles are turned to text through
        // text::floatToStr, not QVariant's own conversion.
        if (m_op == Op::Like || m_op == Op::NotLike) {
            if (!v.isValid())
                return false;
            const QString shown = v.typeId() == QMetaType::Double ? text::floatToStr(v.toDouble()) : v.toString();
            const bool hit = likeMatches(m_like, shown.toCaseFolded());
            return m_op == Op::Like ? hit : !hit;
        }
        // A NULL literal only answers = and <> (also IS NULL and IS NOT NULL); every other
        // operator against NULL is false.
        if (!m_literal.isValid()) {   // = null, <> null
            if (m_op == Op::Eq)
                return !v.isValid();
            if (m_op == Op::Ne)
                return v.isValid();
            return false;
        }
        // A NULL value against a non-NULL literal fails every operator, <> included.
        if (!v.isValid())
            return false;
        const int c = compareValues(v, m_literal);
        switch (m_op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Gt: return c > 0;
        case Op::Le: return c <= 0;
        case Op::Ge: return c >= 0;
        default: return false;
        }
    }

private:
    int m_column;
    Op m_op;
    QVariant m_literal;
    QString m_like;   // the LIKE pattern, case-folded
};

class Parser
{
public:
    // Keeps a reference to the field list, which must outlive the parser. OR is parsed above AND,
    // so AND binds tighter: "a=1 or b=2 and c=3" groups as a=1 or (b=2 and c=3).
    Parser(const QString &text, const QList<FieldDef> &fields) : m_text(text), m_fields(fields) {}

    std::shared_ptr<FilterExpr> parse()
    {
        auto e = parseOr();
        skipBlanks();
        // Text left over after a complete expression is an error, not ignored.
        if (m_pos < m_text.size())
            fail(QStringLiteral("unexpected text at \"%1\"").arg(m_text.mid(m_pos, 20)));
        return e;
    }

private:
    [[noreturn]] void fail(const QString &why) const
    {
        throw Error(QStringLiteral("The filter \"%1\" is not valid: %2.").arg(m_text, why));
    }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    // Matches without regard to case and only as a whole word: in "order" the "or" is refused
    // because 'd' follows. On a miss, m_pos stays past the skipped blanks.
    bool keyword(const char *word)
    {
        skipBlanks();
        const QLatin1String w(word);
        if (m_text.mid(m_pos, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        const int after = m_pos + int(w.size());
        if (after < m_text.size() && (m_text.at(after).isLetterOrNumber() || m_text.at(after) == u'_'))
            return false;
        m_pos = after;
        return true;
    }

    std::shared_ptr<FilterExpr> parseOr()
    {
        std::vector<std::shared_ptr<FilterExpr>> terms{parseAnd()};
        while (keyword("or"))
            terms.push_back(parseAnd());
        return terms.size() == 1 ? terms.front() : std::make_shared<Logical>(false, std::move(terms));
    }

    std::shared_ptr<FilterExpr> parseAnd()
    {
        std::vector<std::shared_ptr<FilterExpr>> terms{parseUnary()};
        while (keyword("and"))
            terms.push_back(parseUnary());
        return terms.size() == 1 ? terms.front() : std::make_shared<Logical>(true, std::move(terms));
    }

    // Parentheses and NOT nest by recursion, here and when the filter is
    // evaluated: a hostile text is stopped at a depth no real filter needs.
    void enter()
    {
        // Only NOT and parentheses add depth; each caller lowers m_depth again after its operand,
        // and AND or OR chains add none.
        if (++m_depth > kMaxFilterDepth)
            throw Error(QStringLiteral("筛选条件“%1…”嵌套过深：括号和 NOT 最多只能嵌套 %2 层。")
                            .arg(m_text.left(40), QString::number(kMaxFilterDepth)));
    }

    std::shared_ptr<FilterExpr> parseUnary()
    {
        if (keyword("not")) {
            enter();
            auto e = std::make_shared<Not>(parseUnary());
            --m_depth;
            return e;
        }
        skipBlanks();
        if (m_pos < m_text.size() && m_text.at(m_pos) == u'(') {
            ++m_pos;
            enter();
            auto e = parseOr();
            skipBlanks();
            if (m_pos >= m_text.size() || m_text.at(m_pos) != u')')
                fail(QStringLiteral("a closing parenthesis is missing"));
            ++m_pos;
            --m_depth;
            return e;
        }
        return parseComparison();
    }

    // A name in [], "" or `` is taken as written up to the first closing character, with no
    // escape; a bare name runs over letters, digits, '_' and any non-ASCII character.
    QString fieldName()
    {
        skipBlanks();
        if (m_pos >= m_text.size())
            fail(QStringLiteral("a field name is missing"));
        const QChar c = m_text.at(m_pos);
        if (c == u'[' || c == u'"' || c == u'`') {
            const QChar close = c == u'[' ? u']' : c;
            const int end = m_text.indexOf(close, m_pos + 1);
            if (end < 0)
                fail(QStringLiteral("a field name is not closed"));
            const QString name = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return name;
        }
        const int start = m_pos;
        while (m_pos < m_text.size()
               && (m_text.at(m_pos).isLetterOrNumber() || m_text.at(m_pos) == u'_' || m_text.at(m_pos).unicode() > 127))
            ++m_pos;
        if (m_pos == start)
            fail(QStringLiteral("a field name is missing at \"%1\"").arg(m_text.mid(start, 20)));
        return m_text.mid(start, m_pos - start);
    }

    std::shared_ptr<FilterExpr> parseComparison()
    {
        const QString name = fieldName();
        const int column = findColumn(m_fields, name);
        if (column < 0)
            fail(QStringLiteral("there is no field \"%1\"").arg(name));
        skipBlanks();
        Op op;
        // IS NULL and IS NOT NULL become = and <> with a NULL literal, which Comparison handles as
        // its NULL case.
        if (keyword("is")) {
            const bool negate = keyword("not");
            if (!keyword("null"))
                fail(QStringLiteral("IS must be followed by NULL"));
            return std::make_shared<Comparison>(column, m_fields[column].type, negate ? Op::Ne : Op::Eq, QVariant());
        }
        if (keyword("like")) {
            op = Op::Like;
        } else if (keyword("not")) {
            if (!keyword("like"))
                fail(QStringLiteral("NOT must be followed by LIKE here"));
            op = Op::NotLike;
        } else {
            // Two-character operators are tried before one-character ones so "<=" is not read as
            // "<" followed by "=".
            skipBlanks();
            const QString two = m_text.mid(m_pos, 2);
            if (two == QLatin1String("<>") || two == QLatin1String("!=")) { op = Op::Ne; m_pos += 2; }
            else if (two == QLatin1String("<=")) { op = Op::Le; m_pos += 2; }
            else if (two == QLatin1String(">=")) { op = Op::Ge; m_pos += 2; }
            else if (two.startsWith(u'=')) { op = Op::Eq; m_pos += 1; }
            else if (two.startsWith(u'<')) { op = Op::Lt; m_pos += 1; }
            else if (two.startsWith(u'>')) { op = Op::Gt; m_pos += 1; }
            else fail(QStringLiteral("an operator is missing after \"%1\"").arg(name));
        }
        // A NULL literal is accepted after any comparison operator; only LIKE requires a value.
        const QVariant literal = parseLiteral();
        if ((op == Op::Like || op == Op::NotLike) && !literal.isValid())
            fail(QStringLiteral("LIKE needs a text"));
        return std::make_shared<Comparison>(column, m_fields[column].type, op, literal);
    }

    QVariant parseLiteral()
    {
        skipBlanks();
        if (m_pos >= m_text.size())
            fail(QStringLiteral("a value is missing"));
        const QChar c = m_text.at(m_pos);
        // Quoted text ends at the same quote character; a doubled quote stands for one, so 'it''s'
        // gives it's.
        if (c == u'\'' || c == u'"') {
            QString value;
            ++m_pos;
            while (true) {
                if (m_pos >= m_text.size())
                    fail(QStringLiteral("a text value is not closed"));
                if (m_text.at(m_pos) == c) {
                    if (m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == c) {
                        value += c;
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                value += m_text.at(m_pos++);
            }
            return value;
        }
        // A date lies between two '#' characters and must be accepted by parseDateTime.
        if (c == u'#') {
            const int end = m_text.indexOf(QLatin1Char('#'), m_pos + 1);
            if (end < 0)
                fail(QStringLiteral("a date value is not closed"));
            bool ok = false;
            const QDateTime dt = parseDateTime(m_text.mid(m_pos + 1, end - m_pos - 1), &ok);
            if (!ok)
                fail(QStringLiteral("\"%1\" is not a date").arg(m_text.mid(m_pos + 1, end - m_pos - 1)));
            m_pos = end + 1;
            return dt;
        }
        if (keyword("null"))
            return {};
        if (keyword("true"))
            return true;
        if (keyword("false"))
            return false;
        const int start = m_pos;
        if (m_pos < m_text.size() && (m_text.at(m_pos) == u'-' || m_text.at(m_pos) == u'+'))
            ++m_pos;
        while (m_pos < m_text.size() && (m_text.at(m_pos).isDigit() || m_text.at(m_pos) == u'.'
                                         || m_text.at(m_pos) == u'e' || m_text.at(m_pos) == u'E'))
            ++m_pos;
        bool ok = false;
        const double d = m_text.mid(start, m_pos - start).toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("\"%1\" is not a value").arg(m_text.mid(start, 20)));
        // More digits than a double holds: kept exact for decimal columns.
        if (const auto exact = Decimal::fromText(m_text.mid(start, m_pos - start)); exact && !exact->fitsDouble())
            return exact->toVariant();
        return d;
    }

    QString m_text;
    const QList<FieldDef> &m_fields;
    int m_pos = 0;
    int m_depth = 0;
};

} // namespace

// Parsing throws Error on invalid text, so a constructed Filter always has a root.
Filter::Filter(const QString &text, const QList<FieldDef> &fields)
{
    m_root = Parser(text, fields).parse();
}

Filter::~Filter() = default;

bool Filter::matches(const std::function<const QVariant &(int)> &value) const
{
    return m_root->eval(value);
}

// Splits the text at commas; each part names a column, optionally in [] or "", optionally followed
// by ASC or DESC. "[Order Date] desc, Name" gives the column of Order Date descending and then
// Name ascending; an unknown name throws.
std::vector<SortKey> parseSort(const QString &text, const QList<FieldDef> &fields)
{
    std::vector<SortKey> keys;
    for (const QString &partRaw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString part = partRaw.trimmed();
        // Parts of only blanks, as in "a, ,b", are skipped.
        if (part.isEmpty())
            continue;
        bool descending = false;
        // Whitespace is required before the direction, so a column named just "Desc" stays a name
        // and sorts ascending.
        static const QRegularExpression dir(QStringLiteral("\\s+(ASC|DESC)$"), QRegularExpression::CaseInsensitiveOption);
        const auto m = dir.match(part);
        if (m.hasMatch()) {
            descending = m.captured(1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
            part = part.left(m.capturedStart()).trimmed();
        }
        if (part.size() >= 2 && ((part.startsWith(u'[') && part.endsWith(u']'))
                                 || (part.startsWith(u'"') && part.endsWith(u'"'))))
            part = part.mid(1, part.size() - 2);
        const int column = findColumn(fields, part);
        if (column < 0)
            throw Error(QStringLiteral("The sort \"%1\" is not valid: there is no field \"%2\".").arg(text, part));
        keys.push_back({column, descending});
    }
    return keys;
}

} // namespace ado::detail
