// Delphi's number conversions: rounding, FloatToStr, StrToFloat and number
// format patterns.

#include "text/delphinum.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace text {

namespace {

// Half-to-even rounding to an integer-valued double (independent of the
// floating-point environment's rounding mode).
double roundHalfEven(double v)
{
    // NaN and infinities pass through unchanged. From 2^52 up a double has no fractional bits, so
    // it is already an integer. Below that bound, floor and the subtraction are exact.
    if (!std::isfinite(v) || std::fabs(v) >= 4503599627370496.0) // 2^52: already integral
        return v;
    const double f = std::floor(v);
    const double diff = v - f; // exact for |v| < 2^52
    if (diff > 0.5)
        return f + 1.0;
    if (diff < 0.5)
        return f;
    // An exact half goes to the even neighbour. 2.5 has floor 2, fmod(2,2) is 0, so 2. 3.5 gives
    // 4. For -2.5 the floor is -3 and fmod(-3,2) is -1, so the result is -2.
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// Decimal digits of a non-negative value: value = 0.digits x 10^exp.  An
// empty digit string means zero.
struct Decimal
{
    QByteArray digits;
    int exp = 0;
    bool isZero() const { return digits.isEmpty(); }
};

// The C library rounds `a` to `significant` digits in d.ddd e±x form, and exp+1 turns that into
// 0.ddd × 10^exp. For 1234 this gives digits "1234" and exp 4. Zero gives empty digits. The value
// must be finite and non-negative.
Decimal decompose(double a, int significant)
{
    Decimal d;
    if (a == 0.0)
        return d;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, a);
    // "d.ddddde[+-]xx"
    const char *p = buf;
    d.digits.append(*p++);
    if (*p == '.')
        ++p;
    while (*p && *p != 'e')
        d.digits.append(*p++);
    if (*p == 'e')
        d.exp = std::atoi(p + 1) + 1;
    // Trailing zeros are dropped so the digit count is the number of significant digits, which
    // roundDigits and the notation choices rely on.
    while (d.digits.endsWith('0'))
        d.digits.chop(1);
    return d;
}

// Keeps the first `keep` digits, rounding half away from zero.
void roundDigits(Decimal &d, int keep)
{
    if (d.isZero() || keep >= d.digits.size())
        return;
    // A negative keep means every digit lies below the last place kept, so the value becomes zero.
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    // Only the first dropped digit is compared with '5', on the magnitude, so halves go away from
    // zero. With keep 0 the value can round up to one: 0.6 (digits "6", exp 0) becomes digits "1",
    // exp 1.
    const bool up = d.digits.at(keep) >= '5';
    d.digits.truncate(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') {
            d.digits[i] = '0';
            --i;
        }
        // A carry that runs through every digit adds a new leading '1' and one to the exponent.
        // For 0.9996 kept to 3 digits: "999" becomes "000", then "1000" with exp 1, which is 1.
        if (i >= 0) {
            d.digits[i] = char(d.digits[i] + 1);
        } else {
            d.digits.prepend('1');
            ++d.exp;
        }
    }
    while (d.digits.endsWith('0'))
        d.digits.chop(1);
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // -1 marks a non-hex character, and parseInteger rejects the text on it.
    return -1;
}

// Val-style integer parsing into `bits` bits (32 or 64).
std::optional<qint64> parseInteger(QStringView s, int bits)
{
    qsizetype p = 0;
    const qsizetype n = s.size();
    // Only leading space and tab are skipped. Any character after the digits fails the digit test,
    // so trailing blanks refuse the text.
    while (p < n && (s[p] == u' ' || s[p] == u'\t'))
        ++p;
    bool negative = false;
    if (p < n && (s[p] == u'-' || s[p] == u'+')) {
        negative = s[p] == u'-';
        ++p;
    }
    bool hex = false;
    if (p < n && (s[p] == u'$' || s[p] == u'x' || s[p] == u'X')) {
        hex = true;
        ++p;
    } else if (p + 1 < n && s[p] == u'0' && (s[p + 1] == u'x' || s[p + 1] == u'X')) {
        hex = true;
        p += 2;
    }
    // Nothing after the sign or prefix is refused, so "", "-" and "$" give no value.
    if (p >= n)
        return std::nullopt;
    const quint64 unsignedMax = bits == 64 ? std::numeric_limits<quint64>::max() : 0xFFFFFFFFull;
    const quint64 signedMax = bits == 64 ? quint64(std::numeric_limits<qint64>::max()) : 0x7FFFFFFFull;
    // A decimal value may reach the signed maximum, or one more when negative, so "-2147483648"
    // fits. A hex value may reach the unsigned maximum whatever its sign.
    const quint64 limit = hex ? unsignedMax : signedMax + (negative ? 1 : 0);
    const unsigned base = hex ? 16 : 10;
    quint64 value = 0;
    for (; p < n; ++p) {
        const int digit = hex ? hexValue(s[p]) : (isDigit(s[p]) ? s[p].unicode() - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        // Overflow is tested before multiplying. The test is value ≤ (limit−digit)/base. With
        // 32-bit limit 2147483647 and value 214748364, digit 7 passes ((2147483647−7)/10 =
        // 214748364), but digit 8 fails.
        if (value > (limit - quint64(digit)) / base)
            return std::nullopt;
        value = value * base + quint64(digit);
    }
    if (negative)
        value = quint64(0) - value;
    if (bits == 32)
        return qint64(qint32(quint32(value)));
    return qint64(value);
}

// One section of a FormatFloat pattern, analysed.
struct Pattern
{
    QStringView text;
    int intPlaces = 0;      // '0'/'#' before the decimal point
    int minInt = 0;         // from the first '0' before the point
    int fracPlaces = 0;     // '0'/'#' after the point
    int minFrac = 0;        // up to the last '0' after the point
    bool thousands = false; // ',' among the integer placeholders
    bool scientific = false;
    int expDigits = 0;
};

Pattern analyse(QStringView text)
{
    Pattern pt;
    pt.text = text;
    bool afterPoint = false;
    bool seenPlaceholder = false;
    int firstZero = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Quoted literals are skipped. An unterminated quote hides everything to the end.
        if (c == u'"' || c == u'\'') {
            const qsizetype close = text.indexOf(c, i + 1);
            i = close < 0 ? text.size() : close;
        } else if (c == u'0' || c == u'#') {
            seenPlaceholder = true;
            if (afterPoint) {
                ++pt.fracPlaces;
                if (c == u'0')
                    pt.minFrac = pt.fracPlaces;
            } else {
                if (c == u'0' && firstZero < 0)
                    firstZero = pt.intPlaces;
                ++pt.intPlaces;
            }
        } else if (c == u'.') {
            afterPoint = true;
            seenPlaceholder = true;
        } else if (c == u',') {
            // A ',' turns on grouping only after a placeholder. A leading comma and commas after
            // the point do not.
            if (!afterPoint && seenPlaceholder)
                pt.thousands = true;
        } else if ((c == u'E' || c == u'e') && i + 1 < text.size()
                   && (text[i + 1] == u'+' || text[i + 1] == u'-')) {
            pt.scientific = true;
            qsizetype j = i + 2;
            // Only the '0's right after the exponent sign count as exponent digits.
            while (j < text.size() && text[j] == u'0') {
                ++pt.expDigits;
                ++j;
            }
            break; // what follows the exponent is literal text
        }
    }
    if (firstZero >= 0)
        pt.minInt = pt.intPlaces - firstZero;
    pt.expDigits = qMin(pt.expDigits, 4);
    return pt;
}

QList<QStringView> splitSections(QStringView format)
{
    QList<QStringView> sections;
    qsizetype start = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype close = format.indexOf(c, i + 1);
            // A ';' inside quotes does not split. An unterminated quote ends the scan.
            i = close < 0 ? format.size() - 1 : close;
        } else if (c == u';') {
            sections << format.mid(start, i - start);
            start = i + 1;
        }
    }
    // The last piece is always appended. An empty format gives one empty section, and "0;;" gives
    // "0", "" and "".
    sections << format.mid(start);
    return sections;
}

struct Rendered
{
    QString intDigits;
    QString fracDigits;
    int exponent = 0;
    bool zero = true;
};

Rendered render(const Pattern &pt, double magnitude)
{
    Rendered r;
    // The library gives 18 significant digits first. The pattern's own rounding then works on
    // those digits, half away from zero.
    Decimal d = decompose(magnitude, 18);
    if (pt.scientific) {
        // Scientific notation keeps intPlaces+fracPlaces significant digits, and the exponent
        // makes the first intPlaces digits the integer part. "0.000E+00" with 1234 keeps "1234"
        // with exp 4, which gives exponent 3, integer "1" and fraction "234".
        roundDigits(d, pt.intPlaces + pt.fracPlaces);
        r.zero = d.isZero();
        QByteArray digits = d.digits;
        if (!r.zero)
            r.exponent = d.exp - pt.intPlaces;
        while (digits.size() < pt.intPlaces)
            digits.append('0');
        r.intDigits = QString::fromLatin1(digits.left(pt.intPlaces));
        if (!r.zero) {
            // leading zeros of the integer part are dropped unless forced
            while (r.intDigits.size() > pt.minInt && r.intDigits.startsWith(u'0'))
                r.intDigits.remove(0, 1);
        } else {
            // Zero shows at least one '0' when the pattern has integer placeholders.
            r.intDigits = QString(qMax(pt.minInt, pt.intPlaces > 0 ? 1 : 0), u'0');
        }
        r.fracDigits = QString::fromLatin1(digits.mid(pt.intPlaces));
    } else {
        // Fixed notation keeps every integer digit plus fracPlaces decimals. For 0.125 with
        // "0.00": digits "125", exp 0, keep 2, which rounds up to "13", that is 0.13.
        roundDigits(d, d.exp + pt.fracPlaces);
        r.zero = d.isZero();
        if (!r.zero) {
            if (d.exp > 0) {
                QByteArray in = d.digits.left(d.exp);
                // Missing integer digits are zeros: 1200 has digits "12" and exp 4, giving "1200".
                while (in.size() < d.exp)
                    in.append('0');
                r.intDigits = QString::fromLatin1(in);
                r.fracDigits = QString::fromLatin1(d.digits.mid(d.exp));
            } else {
                // A value below 0.1 gets -exp leading fraction zeros: 0.05 (digits "5", exp -1)
                // gives "05".
                r.fracDigits = QString(-d.exp, u'0') + QString::fromLatin1(d.digits);
            }
        }
        // The integer part stays empty unless a '0' placeholder forces digits, so "#.##" with 0.5
        // gives ".5".
        while (r.intDigits.size() < pt.minInt)
            r.intDigits.prepend(u'0');
    }
    r.fracDigits.truncate(pt.fracPlaces);
    // Optional trailing zeros are trimmed down to minFrac, then zeros are padded up to it. "0.00"
    // with 2.5 gives "50".
    while (r.fracDigits.size() > pt.minFrac && r.fracDigits.endsWith(u'0'))
        r.fracDigits.chop(1);
    while (r.fracDigits.size() < pt.minFrac)
        r.fracDigits.append(u'0');
    return r;
}

QString composeNumber(const Pattern &pt, const Rendered &r, bool minus)
{
    QString out;
    const QString &s = r.intDigits;
    bool afterPoint = false;
    // The minus sign leads the result, before any literal text.
    if (minus)
        out += u'-';
    int intIndex = 0;
    int fracIndex = 0;
    // A comma follows a digit when the number of digits to its right is a positive multiple of
    // three. "1234" becomes "1,234".
    auto putIntDigit = [&](qsizetype pos) { // pos: index into s
        out += s[pos];
        const qsizetype fromRight = s.size() - 1 - pos;
        if (pt.thousands && fromRight > 0 && fromRight % 3 == 0)
            out += u',';
    };
    const QStringView text = pt.text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            qsizetype close = text.indexOf(c, i + 1);
            if (close < 0)
                close = text.size();
            out += text.mid(i + 1, close - i - 1);
            i = close;
        } else if ((c == u'0' || c == u'#') && !afterPoint) {
            // Integer placeholders are matched to digits from the right. The first placeholder
            // also writes every surplus leading digit, so none is lost. "#,##0" with "12345"
            // writes "12," and then 3, 4, 5. When pos is negative there is no digit left for that
            // placeholder.
            const qsizetype rightIndex = pt.intPlaces - 1 - intIndex; // placeholder's place from the right
            const qsizetype pos = s.size() - 1 - rightIndex;
            if (intIndex == 0) {
                for (qsizetype k = 0; k <= pos; ++k)
                    putIntDigit(k);
            } else if (pos >= 0) {
                putIntDigit(pos);
            }
            ++intIndex;
        } else if (c == u'.' && !afterPoint) {
            // A pattern with no integer placeholders writes the integer digits at the point, so
            // ".00" with 12.5 gives "12.50".
            if (pt.intPlaces == 0)
                for (qsizetype k = 0; k < s.size(); ++k)
                    putIntDigit(k);
            afterPoint = true;
            if (!r.fracDigits.isEmpty())
                out += u'.';
        } else if (c == u'0' || c == u'#') {
            // Fraction placeholders take the fraction digits from left to right. Placeholders past
            // the last digit write nothing.
            if (fracIndex < r.fracDigits.size())
                out += r.fracDigits[fracIndex];
            ++fracIndex;
        } else if (c == u',' || c == u'.') {
            // grouping is applied to the digits; a second point is ignored
        } else if (pt.scientific && (c == u'E' || c == u'e') && i + 1 < text.size()
                   && (text[i + 1] == u'+' || text[i + 1] == u'-')) {
            // A negative exponent always gets '-'. A positive one gets '+' only under "E+".
            // Exponent 3 with "E+00" gives "E+03", and with "E-0" gives "E3".
            out += c;
            const int e = r.exponent;
            if (e < 0)
                out += u'-';
            else if (text[i + 1] == u'+')
                out += u'+';
            QString digits = QString::number(std::abs(e));
            while (digits.size() < pt.expDigits)
                digits.prepend(u'0');
            out += digits;
            // This skips the exponent sign and the '0's already counted as exponent digits.
            i += 1;
            while (i + 1 < text.size() && text[i + 1] == u'0')
                ++i;
            // the rest is literal text, placeholders included
            for (++i; i < text.size(); ++i) {
                const QChar t = text[i];
                if (t == u'"' || t == u'\'') {
                    qsizetype close = text.indexOf(t, i + 1);
                    if (close < 0)
                        close = text.size();
                    out += text.mid(i + 1, close - i - 1);
                    i = close;
                } else {
                    out += t;
                }
            }
            break;
        } else {
            // Any other character, including a ';' or an 'E' without a sign, is copied as it
            // stands.
            out += c;
        }
    }
    return out;
}

} // namespace

qint64 delphiRound(double value)
{
    if (!std::isfinite(value))
        return std::numeric_limits<qint64>::min();
    const double r = roundHalfEven(value);
    // 2^63 itself does not fit, but -2^63 does. Inside this range r is integral, so the conversion
    // is exact.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(r);
}

double roundToDecimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    // Negative decimals divide first: 1250 with -2 becomes 12.5, which rounds to 12, giving 1200.
    // With 2 decimals, 0.125 scales to 12.5 and gives 0.12.
    const double factor = std::pow(10.0, std::abs(decimals));
    if (decimals >= 0) {
        const double scaled = value * factor;
        // A product too large for a double returns the value unrounded.
        if (!std::isfinite(scaled))
            return value;
        return roundHalfEven(scaled) / factor;
    }
    return roundHalfEven(value / factor) * factor;
}

QString floatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0.0)
        return QStringLiteral("0");
    const Decimal d = decompose(std::fabs(value), 15);
    const QString digits = QString::fromLatin1(d.digits);
    QString out;
    if (value < 0)
        out += u'-';
    // exp is for the 0.ddd form, so exp -3 still means at least 0.0001. 1e20 (digits "1", exp 21)
    // gives "1E20", and 1.5e-7 (exp -6) gives "1.5E-7".
    if (d.exp > 15 || d.exp < -3) {
        out += digits.left(1);
        if (digits.size() > 1)
            out += u'.' + digits.mid(1);
        out += u'E' + QString::number(d.exp - 1);
    } else if (d.exp <= 0) {
        out += QStringLiteral("0.") + QString(-d.exp, u'0') + digits;
    } else {
        QString intPart = digits.left(d.exp);
        while (intPart.size() < d.exp)
            intPart += u'0';
        out += intPart;
        if (digits.size() > d.exp)
            out += u'.' + digits.mid(d.exp);
    }
    return out;
}

std::optional<double> strToFloat(QStringView text)
{
    qsizetype p = 0;
    qsizetype n = text.size();
    // Only ' ' is trimmed, at both ends.
    while (p < n && text[p] == u' ')
        ++p;
    while (n > p && text[n - 1] == u' ')
        --n;
    QByteArray clean;
    clean.reserve(n - p);
    // Only the validated sign, digits, one point and exponent are copied to the ASCII buffer that
    // strtod_l reads.
    if (p < n && (text[p] == u'+' || text[p] == u'-'))
        clean.append(char(text[p++].unicode()));
    int mantissaDigits = 0;
    bool point = false;
    for (; p < n; ++p) {
        const QChar c = text[p];
        if (isDigit(c)) {
            ++mantissaDigits;
            clean.append(char(c.unicode()));
        } else if (c == u'.' && !point) {
            point = true;
            clean.append('.');
        } else {
            break;
        }
    }
    // At least one digit is needed, so "." and "+" are refused, while ".5" and "5." are accepted.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (p < n) {
        if (text[p] != u'E' && text[p] != u'e')
            return std::nullopt;
        clean.append('e');
        ++p;
        if (p < n && (text[p] == u'+' || text[p] == u'-'))
            clean.append(char(text[p++].unicode()));
        int expDigits = 0;
        for (; p < n && isDigit(text[p]); ++p, ++expDigits)
            clean.append(char(text[p].unicode()));
        // The exponent needs a digit and must reach the end of the text.
        if (expDigits == 0 || p < n)
            return std::nullopt;
    }
    // A "C" numeric locale, made once, makes '.' the decimal point whatever the process locale is.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    errno = 0;
    const double v = strtod_l(clean.constData(), nullptr, cLocale);
    // Overflow yields infinity and is refused.
    if (std::isinf(v) || std::isnan(v))
        return std::nullopt; // overflow; underflow reads as (almost) zero
    return v;
}

double strToFloatDef(QStringView text, double defaultValue)
{
    return strToFloat(text).value_or(defaultValue);
}

std::optional<int> strToInt(QStringView text)
{
    const auto v = parseInteger(text, 32);
    if (!v)
        return std::nullopt;
    return int(*v);
}

int strToIntDef(QStringView text, int defaultValue)
{
    return strToInt(text).value_or(defaultValue);
}

std::optional<qint64> strToInt64(QStringView text)
{
    return parseInteger(text, 64);
}

qint64 strToInt64Def(QStringView text, qint64 defaultValue)
{
    return strToInt64(text).value_or(defaultValue);
}

QString formatFloat(QStringView format, double value)
{
    if (std::isnan(value) || std::isinf(value))
        return floatToStr(value);
    const QList<QStringView> sections = splitSections(format);
    // A missing or empty section falls back to section 0.
    auto sectionText = [&](int index) -> QStringView {
        if (index < sections.size() && !sections.at(index).isEmpty())
            return sections.at(index);
        return sections.at(0);
    };
    if (format.isEmpty())
        return floatToStr(value);

    QStringView chosen = value > 0 ? sectionText(0) : value < 0 ? sectionText(1) : sectionText(2);
    // The negative section shows the number without a sign of its own.
    const bool negativeSection = value < 0 && sections.size() > 1 && !sections.at(1).isEmpty();
    Pattern pt = analyse(chosen);
    Rendered r = render(pt, std::fabs(value));
    // A value that is not zero but rounds to zero at the section's precision is drawn again with
    // the zero section and no sign. "0.0" with -0.04 gives "0.0".
    if (r.zero && value != 0.0) {
        // Rounds to zero: the zero section, no sign.
        pt = analyse(sectionText(2));
        r = render(pt, 0.0);
        return composeNumber(pt, r, false);
    }
    return composeNumber(pt, r, value < 0 && !negativeSection);
}

} // namespace text
