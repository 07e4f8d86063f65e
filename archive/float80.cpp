// Converts between doubles and the 80-bit extended-precision values of archive
// records.

#include "archive/float80.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace archive {

// Converts the double field by field. The 11-bit exponent (bias 1023) is rebased to the 15-bit
// exponent (bias 16383), and the 52-bit fraction is shifted up 11 bits under an explicit integer
// bit at bit 63. Bytes 0-7 receive the mantissa low byte first, and bytes 8-9 the sign and
// exponent. Example: 1.0 has exp 1023, so e80 = 0x3FFF and mant = 1<<63.
Float80Bytes toFloat80(double value)
{
    Float80Bytes out{};
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
    const int exp = int((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
    std::uint64_t mant = 0;
    std::uint16_t e80 = 0;
    if (exp == 0 && frac == 0) {
        // zero keeps its sign
    } else if (exp == 0x7FF) {
        e80 = 0x7FFF;
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    } else if (exp == 0) {
        // Subnormal double: normalise into the wider exponent range.
        int shift = 0;
        // The loop ends because frac is nonzero here. The smallest subnormal (frac = 1) needs
        // shift = 52, giving e80 = 1 - 1023 - 52 + 16383 = 15309.
        while (!(frac & (std::uint64_t(1) << 52))) {
            frac <<= 1;
            ++shift;
        }
        e80 = std::uint16_t(1 - 1023 - shift + 16383);
        mant = frac << 11;
    } else {
        e80 = std::uint16_t(exp - 1023 + 16383);
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    }
    for (int i = 0; i < 8; ++i)
        out[i] = std::uint8_t(mant >> (8 * i));
    const std::uint16_t se = sign | e80;
    out[8] = std::uint8_t(se);
    out[9] = std::uint8_t(se >> 8);
    return out;
}

double fromFloat80(const Float80Bytes &b)
{
    std::uint64_t mant = 0;
    for (int i = 0; i < 8; ++i)
        mant |= std::uint64_t(b[i]) << (8 * i);
    const std::uint16_t se = std::uint16_t(b[8] | (b[9] << 8));
    const bool negative = se & 0x8000;
    const int exp = se & 0x7FFF;
    double v;
    if (exp == 0x7FFF) {
        // Shifting left by one drops the explicit integer bit, so any remaining fraction bit means
        // NaN, and none means infinity.
        v = (mant << 1) ? std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::infinity();
    } else if (mant == 0) {
        v = 0.0;
    } else {
        // ldexp rounds once to double and handles overflow and underflow.
        const int e = (exp == 0 ? 1 : exp) - 16383 - 63;
        // The mantissa is scaled as a 64-bit integer, hence the extra -63. For 1.0: exp 0x3FFF and
        // mant 1<<63 give e = -63, and 2^63 * 2^-63 = 1.
        v = std::ldexp(double(mant), e);
    }
    return negative ? -v : v;
}

} // namespace archive
