// The filter row's condition language: a leading comparison read by the
// recordset filter's parser, or a whole text with "*" wildcards.

#include "preview/cellcondition.h"

#include "ado/error.h"
#include "ado/filter.h"

#include <QRegularExpression>

#include <memory>

namespace preview {

namespace {

// The comparisons a text may begin with, longest first.
constexpr const char *kOperators[] = {"<>", "!=", ">=", "<=", "=", "<", ">"};

// Wraps the text in single quotes and doubles each quote inside it, for example O'Neil becomes
// 'O''Neil'.
QString quoted(const QString &text)
{
    QString out = text;
    return u'\'' + out.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Accepts an optional sign, digits with an optional fraction or a fraction led by a point, and an
// optional exponent. "-1.5e3", "3." and ".5" match, while "1,000" does not.
bool isNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    return number.match(text).hasMatch();
}

// The operand written as the recordset filter reads a value of the field's
// type.  Figures and dates may be typed full-width; digit groups are allowed.
QString literalFor(const QString &op, const QString &operand, const ado::FieldDef &field)
{
    // NFKC folds full-width figures and letters to ASCII, so "１２３" becomes "123".
    const QString folded = operand.normalized(QString::NormalizationForm_KC).trimmed();
    // "null" is taken as the empty cell only after an equality operator. After < or > it falls
    // through to the type checks below.
    if ((op == QLatin1String("=") || op == QLatin1String("<>") || op == QLatin1String("!="))
        && folded.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("null");
    // Digit-group commas are dropped, for example "1,234.5" becomes "1234.5". Text fields still
    // quote the operand exactly as it was typed.
    QString figure = folded;
    figure.remove(u',');
    switch (field.type) {
    case ado::DataType::SmallInt: case ado::DataType::Integer: case ado::DataType::LargeInt:
    case ado::DataType::Float: case ado::DataType::Numeric: case ado::DataType::Currency:
        if (!isNumber(figure))
            throw CellConditionError{QStringLiteral("这一列是数字，“%1”不是数字。").arg(operand)};
        return figure;
    case ado::DataType::Boolean:
        if (isNumber(figure) || folded.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || folded.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return isNumber(figure) ? figure : folded;
        throw CellConditionError{QStringLiteral("这一列是逻辑值，只能与 true、false 或数字比较。")};
    case ado::DataType::DateTime:
        // A '#' is refused because the date literal is itself wrapped in '#'.
        if (folded.contains(u'#'))
            throw CellConditionError{QStringLiteral("这一列是日期，“%1”不是日期。").arg(operand)};
        return u'#' + folded + u'#';
    case ado::DataType::Unknown:
        // A computed column: figures compare as numbers, anything else as text.
        return isNumber(figure) ? figure : quoted(operand);
    default:
        return quoted(operand);
    }
}

// The field is renamed v so that "v op literal" parses against a one-field list. The resulting
// test answers every field lookup with the cell's value. Errors from the parser reach the user as
// CellConditionError.
CellTest comparisonTest(const QString &op, const QString &operand, const ado::FieldDef &field)
{
    if (operand.trimmed().isEmpty())
        throw CellConditionError{QStringLiteral("“%1”后面缺少要比较的值。").arg(op)};
    ado::FieldDef one = field;
    one.name = QStringLiteral("v");
    std::shared_ptr<ado::detail::Filter> filter;
    try {
        filter = std::make_shared<ado::detail::Filter>(QStringLiteral("v %1 %2").arg(op, literalFor(op, operand, field)),
                                                       QList<ado::FieldDef>{one});
    } catch (const ado::Error &) {
        if (field.type == ado::DataType::DateTime)
            throw CellConditionError{QStringLiteral("这一列是日期，“%1”不是日期。").arg(operand.trimmed())};
        throw CellConditionError{QStringLiteral("“%1”不是这一列能比较的值。").arg(operand.trimmed())};
    }
    return [filter](const QVariant &value, const QString &) {
        return filter->matches([&value](int) -> const QVariant & { return value; });
    };
}

} // namespace

CellTest FilterRowCellTest(const QString &text, const ado::FieldDef &field)
{
    const QString trimmed = text.trimmed();
    const QString head = trimmed.left(2).normalized(QString::NormalizationForm_KC);
    // Longest operators come first, so ">=" is not read as ">" followed by "=". For example, "＞＝
    // 10" gives the operator ">=" and the operand " 10".
    for (const char *op : kOperators) {
        const QLatin1String o(op);
        if (head.startsWith(o))
            return comparisonTest(o, trimmed.mid(o.size()), field);
    }
    // Everything is escaped and then "\*" is turned back into ".*". So "甲东*" becomes an anchored
    // "甲东.*", which matches any shown text that begins with 甲东.
    const QString pattern = QRegularExpression::escape(trimmed).replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern), QRegularExpression::CaseInsensitiveOption);
    return [re](const QVariant &, const QString &shown) { return re.match(shown).hasMatch(); };
}

} // namespace preview
