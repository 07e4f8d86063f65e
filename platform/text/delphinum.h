#pragma once

// Number conversions with the Delphi run-time library's rules.

#include <QString>
#include <QStringView>

#include <optional>

namespace text {

// Number conversions with the Delphi run-time library's rules, so numbers in
// settings files, sheets and messages read and look as they always did.

// Delphi Round: to the nearest integer, halves to the even neighbour, 64-bit.
// NaN, infinities and values outside the 64-bit range give INT64_MIN (the
// x87 "integer indefinite").
qint64 delphiRound(double value);

// Round(value * 10^decimals) / 10^decimals: value rounded to a number of
// decimal places, halves to even (decimals may be negative).
double roundToDecimals(double value, int decimals);

// Delphi FloatToStr: general format with 15 significant digits.  Fixed
// notation while the decimal exponent allows it (at most 15 integer digits
// and |value| >= 0.0001 after rounding), otherwise scientific: "1E20",
// "1.5E-7" (no "+", no leading zeros in the exponent).  Zero is "0", NaN
// "NAN", infinities "INF" and "-INF".
QString floatToStr(double value);

// Delphi StrToFloat (TextToFloat): optional blanks (' ') before and after,
// an optional sign, digits with at most one '.', at least one digit, an
// optional exponent "E"/"e" with optional sign and at least one digit.  No
// thousands separators, no hexadecimal, no "INF"/"NAN".  A result outside
// the double range is refused.
std::optional<double> strToFloat(QStringView text);
double strToFloatDef(QStringView text, double defaultValue);

// Delphi StrToInt (Val): optional leading blanks (' ' and tab), an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x"
// or "0X".  Nothing may follow (trailing blanks refuse).  Decimal values must
// fit the type; hexadecimal values up to the type's unsigned maximum wrap
// into it ("$FFFFFFFF" is -1 for 32 bits).
std::optional<int> strToInt(QStringView text);
int strToIntDef(QStringView text, int defaultValue);
std::optional<qint64> strToInt64(QStringView text);
qint64 strToInt64Def(QStringView text, qint64 defaultValue);

// Delphi FormatFloat.  Supported: up to three sections separated by ';'
// (positive; negative; zero — the negative section gets no minus sign of its
// own, an empty section falls back to the first), '0' and '#' digit
// placeholders, '.' decimal point (shown only when decimals follow), ','
// thousands grouping, "E+", "E-", "e+", "e-" scientific notation, literals
// in '"' or '\'' quotes and any other character as it stands.  Rounding is
// half away from zero on the decimal digits (as Delphi does); a value that
// rounds to zero uses the zero section and shows no minus sign.  The minus
// sign of the first section leads the result, before any literal text.
// Separators are '.' and ',' (the Chinese Windows settings).  Examples:
// "0.00" 2.5 -> "2.50"; "#.##" 0.5 -> ".5", 0 -> ""; "#,##0.00" 1234.5 ->
// "1,234.50"; "0.000E+00" 1234 -> "1.234E+03"; "0.0000" rounds to 4 places.
QString formatFloat(QStringView format, double value);

} // namespace text
