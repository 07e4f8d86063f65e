#pragma once

// The 80-bit extended-precision numbers archive headers and entry records
// store sizes and dates in.

#include <array>
#include <cstdint>

namespace archive {

// The 80-bit x87 extended-precision format (64-bit mantissa with explicit
// integer bit, 15-bit exponent, sign), little-endian, as archive headers and
// entry records store sizes and dates.
using Float80Bytes = std::array<std::uint8_t, 10>;

Float80Bytes toFloat80(double value);
double fromFloat80(const Float80Bytes &bytes);

} // namespace archive
