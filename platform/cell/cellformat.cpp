// Cell formats: interning them in a workbook's table and showing numbers in
// each number format.

#include "cell/cellformat.h"

#include <QLocale>

#include <QDate>
#include <QTime>

#include <cmath>

namespace cell {

size_t qHash(const CellFormat &f, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, f.fontIndex);
    seed = combine(seed, f.fontSize);
    seed = combine(seed, f.fontStyle);
    seed = combine(seed, f.textColor);
    seed = combine(seed, f.backColor);
    for (const BorderLine &b : f.borders) {
        seed = combine(seed, b.style);
        seed = combine(seed, b.color);
    }
    seed = combine(seed, f.align);
    seed = combine(seed, f.textLayout);
    seed = combine(seed, f.formatType);
    seed = combine(seed, f.decimals);
    seed = combine(seed, f.hideZero);
    seed = combine(seed, f.protection);
    for (int e : f.extra)
        seed = combine(seed, e);
    return seed;
}

FormatTable::FormatTable()
{
    clear();
}

void FormatTable::clear()
{
    m_formats.clear();
    m_index.clear();
    m_formats.append(CellFormat());
    m_index.insert(CellFormat(), 0);
}

FormatId FormatTable::intern(const CellFormat &format)
{
    auto it = m_index.constFind(format);
    if (it != m_index.constEnd())
        return it.value();
    const FormatId id = FormatId(m_formats.size());
    m_formats.append(format);
    m_index.insert(format, id);
    return id;
}

namespace {

QString groupThousands(const QString &digits)
{
    // digits: optional "-", integer part, optional fraction
    QString sign;
    QString body = digits;
    if (body.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        body.remove(0, 1);
    }
    const qsizetype dot = body.indexOf(QLatin1Char('.'));
    QString intPart = dot < 0 ? body : body.left(dot);
    const QString frac = dot < 0 ? QString() : body.mid(dot);
    for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
        intPart.insert(i, QLatin1Char(','));
    return sign + intPart + frac;
}

QString general(double v)
{
    if (v == 0)
        return QStringLiteral("0");
    // A number of at most 15 significant digits (what sheets mostly hold)
    // is its shortest form, which is quick to find: rounding to 15 digits
    // gives the same digits, and between 1e-4 and 1e15 the same notation.
    if (const double a = std::fabs(v); a >= 1e-4 && a < 1e15) {
        QString shortest = QString::number(v, 'f', QLocale::FloatingPointShortest);
        int digits = 0;
        bool leading = true;
        for (QChar c : std::as_const(shortest)) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                continue;
            if (leading && c == QLatin1Char('0'))
                continue;
            leading = false;
            ++digits;
        }
        if (digits <= 15)
            return shortest;
    }
    QString s = QString::number(v, 'g', 15);
    if (s.contains(QLatin1Char('e'))) {
        // 1e+20 -> 1E+20
        s.replace(QLatin1Char('e'), QLatin1Char('E'));
    }
    return s;
}

QString fixed(double v, int decimals)
{
    // From 1e16 on a double holds no fraction, and printing it exactly
    // would show digits it never held (1.2345678901234568e29 would read
    // 123456789012345677877719597056): its shortest digits are shown,
    // then zeros.
    if (std::fabs(v) >= 1e16) {
        QString s = QString::number(v, 'f', QLocale::FloatingPointShortest);
        if (decimals > 0)
            s += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
        return s;
    }
    QString s = QString::number(v, 'f', decimals);
    if (s.startsWith(QLatin1Char('-'))) {
        bool allZero = true;
        for (QChar c : QStringView(s).mid(1))
            if (c != QLatin1Char('0') && c != QLatin1Char('.'))
                allZero = false;
        if (allZero)
            s.remove(0, 1);
    }
    return s;
}

} // namespace

QString formatNumber(double value, const CellFormat &format)
{
    if (!std::isfinite(value))
        return QStringLiteral("#Error");
    const int dec = (format.decimals < 0 || format.decimals >= DefaultDecimals) ? -1 : std::min(format.decimals, 15);
    switch (format.formatType) {
    case FormatFixed:
        return dec < 0 ? general(value) : fixed(value, dec);
    case FormatThousands:
        return groupThousands(dec < 0 ? general(value) : fixed(value, dec));
    case FormatCurrency: {
        QString s = groupThousands(fixed(value, dec < 0 ? 2 : dec));
        const int sym = format.extra[2];
        if (sym > 0 && sym < 0x110000) {
            const QString symbol = QString::fromUcs4(reinterpret_cast<const char32_t *>(&sym), 1);
            if (s.startsWith(QLatin1Char('-')))
                s = QLatin1Char('-') + symbol + s.mid(1);
            else
                s = symbol + s;
        }
        return s;
    }
    case FormatPercent:
        return (dec < 0 ? general(value * 100) : fixed(value * 100, dec)) + QLatin1Char('%');
    case FormatScientific: {
        QString s = QString::number(value, 'E', dec < 0 ? 2 : dec);
        return s;
    }
    case FormatDate: {
        const QDate base(1899, 12, 30);
        return base.addDays(qint64(std::floor(value))).toString(QStringLiteral("yyyy-MM-dd"));
    }
    case FormatTime: {
        double frac = value - std::floor(value);
        int secs = int(std::llround(frac * 86400.0)) % 86400;
        return QTime(0, 0).addSecs(secs).toString(QStringLiteral("hh:mm:ss"));
    }
    default:
        return dec < 0 ? general(value) : fixed(value, dec);
    }
}

namespace {

// Significant digits of a number's text: from its first non-zero digit to
// its last non-zero digit (an exponent not counted).
int significantDigits(QStringView text)
{
    const qsizetype e = text.indexOf(QLatin1Char('E'), 0, Qt::CaseInsensitive);
    int count = 0;
    int zeros = 0; // zeros since the last non-zero digit
    for (QChar c : e >= 0 ? text.left(e) : text) {
        if (!c.isDigit() || (count == 0 && c == QLatin1Char('0')))
            continue;
        if (c == QLatin1Char('0')) {
            ++zeros;
        } else {
            count += zeros + 1;
            zeros = 0;
        }
    }
    return count;
}

// d.ddE+xx with `decimals` digits after the point, trailing zeros dropped.
QString scientific(double v, int decimals)
{
    QString s = QString::number(v, 'E', decimals);
    const qsizetype e = s.indexOf(QLatin1Char('E'));
    qsizetype end = e;
    if (s.left(e).contains(QLatin1Char('.'))) {
        while (end > 0 && s.at(end - 1) == QLatin1Char('0'))
            --end;
        if (end > 0 && s.at(end - 1) == QLatin1Char('.'))
            --end;
    }
    return s.left(end) + s.mid(e);
}

} // namespace

QString fitNumberText(double value, const QString &shown, const CellFormat &format, int width,
                      const std::function<int(const QString &)> &measure)
{
    if (shown.isEmpty() || !std::isfinite(value) || measure(shown) <= width)
        return shown;
    const int dec = (format.decimals < 0 || format.decimals >= DefaultDecimals) ? -1 : std::min(format.decimals, 15);
    const int type = format.formatType;
    // The formats shown as plain digits (the others carry a sign, a symbol
    // or a date that a shorter form would lose).
    const bool digits = type != FormatCurrency && type != FormatPercent && type != FormatScientific
                        && type != FormatDate && type != FormatTime;
    if (digits || type == FormatScientific) {
        // A general number in plain notation first gives up decimals while
        // its whole part, or two of its digits, stay (3.14159265 -> 3.1416,
        // 0.000123456 -> 0.00012).
        const qsizetype dot = shown.indexOf(QLatin1Char('.'));
        if (digits && dec < 0 && dot >= 0 && !shown.contains(QLatin1Char('E'))) {
            const int keep = std::min(2, significantDigits(shown));
            for (int d = int(shown.size() - dot - 2); d >= 0; --d) {
                const QString s = type == FormatThousands ? groupThousands(fixed(value, d)) : fixed(value, d);
                if (std::fabs(value) < 1 && significantDigits(s) < keep)
                    break;
                if (measure(s) <= width)
                    return s;
            }
        }
        // Then d.ddE+xx: never more digits than the full text shows, nor
        // than a double holds (15, as the general format shows).
        const int most = digits ? std::min(significantDigits(shown), 15) - 1 : (dec < 0 ? 2 : dec) - 1;
        for (int d = std::max(most, 0); d >= 0; --d) {
            const QString s = scientific(value, d);
            if (measure(s) <= width)
                return s;
        }
    }
    // Nothing shorter says the same number: the cell is filled with "#".
    const int hash = std::max(1, measure(QStringLiteral("#")));
    return QString(std::max(1, width / hash), QLatin1Char('#'));
}

int countFormatDecimals(const QString &formatText)
{
    if (formatText.isEmpty() || !formatText.endsWith(QLatin1Char('0')))
        return -1;
    const qsizetype dot = formatText.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return -1;
    return int(formatText.size() - dot - 1);
}

QStringList fontFamilies(const QString &name)
{
    return {name, QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")};
}

} // namespace cell
