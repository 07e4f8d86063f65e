// Exact decimal numbers of Numeric and Currency fields.

#include "ado/types.h"

#include <QMetaType>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ado {

namespace {

// Longest exponent accepted in decimal text: beyond the double range and
// any database's numeric precision by far, short enough to write out.
constexpr int kMaxExponent = 400;

// Canonical text from a sign, the significant digits and the position of
// the decimal point within them (digits.size() = integer digits when 0 ...).
QByteArray canonical(bool negative, QByteArray digits, qsizetype point)
{
    // digits: all mantissa digits; point: number of them before the point
    // (may be negative or beyond the digits).
    qsizetype lead = 0;
    while (lead < digits.size() && digits[lead] == '0')
        ++lead;
    digits.remove(0, lead);
    point -= lead;
    while (!digits.isEmpty() && digits.endsWith('0') && digits.size() > point)
        digits.chop(1);
    if (digits.isEmpty())
        return QByteArrayLiteral("0");
    QByteArray out;
    if (negative)
        out.append('-');
    if (point <= 0) {
        out.append("0.");
        out.append(QByteArray(-point, '0'));
        out.append(digits);
    } else if (point >= digits.size()) {
        out.append(digits);
        out.append(QByteArray(point - digits.size(), '0'));
    } else {
        out.append(digits.left(point));
        out.append('.');
        out.append(digits.mid(point));
    }
    return out;
}

// A library that carries its own copy of this code (the data-preview
// library beside the program) finds the type and its conversions already
// registered under the same name; registering again would only warn.
template <typename To, typename Convert>
void registerOnce(Convert convert)
{
    if (!QMetaType::hasRegisteredConverterFunction(QMetaType::fromType<Decimal>(), QMetaType::fromType<To>()))
        QMetaType::registerConverter<Decimal, To>(convert);
}

bool registerConversions()
{
    registerOnce<double>([](const Decimal &d) { return d.toDouble(); });
    registerOnce<QString>([](const Decimal &d) { return d.toString(); });
    registerOnce<qlonglong>([](const Decimal &d) { return qlonglong(std::llround(d.toDouble())); });
    registerOnce<int>([](const Decimal &d) { return int(std::lround(d.toDouble())); });
    return true;
}

} // namespace

Decimal::Decimal() : m_text(QByteArrayLiteral("0")) {}

std::optional<Decimal> Decimal::fromText(QStringView text)
{
    qsizetype p = 0, n = text.size();
    while (p < n && text[p] == u' ')
        ++p;
    while (n > p && text[n - 1] == u' ')
        --n;
    bool negative = false;
    if (p < n && (text[p] == u'+' || text[p] == u'-'))
        negative = text[p++] == u'-';
    QByteArray digits;
    qsizetype point = -1;
    for (; p < n; ++p) {
        const char16_t c = text[p].unicode();
        if (c >= u'0' && c <= u'9')
            digits.append(char(c));
        else if (c == u'.' && point < 0)
            point = digits.size();
        else
            break;
    }
    if (digits.isEmpty())
        return std::nullopt;
    if (point < 0)
        point = digits.size();
    if (p < n) {
        if (text[p] != u'E' && text[p] != u'e')
            return std::nullopt;
        ++p;
        bool negativeExponent = false;
        if (p < n && (text[p] == u'+' || text[p] == u'-'))
            negativeExponent = text[p++] == u'-';
        if (p == n)
            return std::nullopt;
        int exponent = 0;
        for (; p < n; ++p) {
            const char16_t c = text[p].unicode();
            if (c < u'0' || c > u'9' || exponent > kMaxExponent * 10)
                return std::nullopt;
            exponent = exponent * 10 + (c - u'0');
        }
        if (exponent > kMaxExponent)
            return std::nullopt;
        point += negativeExponent ? -exponent : exponent;
    }
    return Decimal(canonical(negative, digits, point));
}

std::optional<Decimal> Decimal::fromDouble(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return fromText(QString::fromLatin1(buf, r.ptr - buf));
}

Decimal Decimal::fromInteger(qint64 value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Decimal(QByteArray(buf, r.ptr - buf));
}

double Decimal::toDouble() const
{
    double d = 0;
    const auto r = std::from_chars(m_text.constData(), m_text.constData() + m_text.size(), d);
    if (r.ec == std::errc::result_out_of_range)
        return m_text.startsWith('-') ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return d;
}

std::optional<qint64> Decimal::toInteger() const
{
    if (m_text.contains('.'))
        return std::nullopt;
    qint64 x = 0;
    const auto r = std::from_chars(m_text.constData(), m_text.constData() + m_text.size(), x);
    if (r.ec != std::errc() || r.ptr != m_text.constData() + m_text.size())
        return std::nullopt;
    return x;
}

bool Decimal::fitsDouble() const
{
    const auto back = fromDouble(toDouble());
    return back && *back == *this;
}

int Decimal::compare(const Decimal &other) const
{
    const bool na = m_text.startsWith('-'), nb = other.m_text.startsWith('-');
    if (na != nb)
        return na ? -1 : 1;
    const QByteArray a = na ? m_text.mid(1) : m_text;
    const QByteArray b = nb ? other.m_text.mid(1) : other.m_text;
    const qsizetype ia = a.indexOf('.') < 0 ? a.size() : a.indexOf('.');
    const qsizetype ib = b.indexOf('.') < 0 ? b.size() : b.indexOf('.');
    int c = 0;
    if (ia != ib) {
        c = ia < ib ? -1 : 1;
    } else {
        // Same number of integer digits: the texts compare digit by digit
        // ('.' sorts below every digit, a missing fraction below any).
        c = a.compare(b);
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return na ? -c : c;
}

QVariant Decimal::toVariant() const
{
    static const bool registered = registerConversions();
    Q_UNUSED(registered);
    return QVariant::fromValue(*this);
}

} // namespace ado
