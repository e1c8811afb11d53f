// Conversions of numbers crossing the JavaScript boundary. JavaScript numbers
// are doubles; converting a double outside an integer type's range is
// undefined behaviour in C++, so every conversion here saturates instead.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvel_native {

// 2^64 as a double: the first value that no longer fits an unsigned 64-bit
// integer.
inline constexpr double kTwoPow64 = 18446744073709551616.0;

// Raised to at least 0 (NaN counts as 0), truncated toward zero, and
// saturated at 2^64 - 1 for values of 2^64 or more (infinity included).
inline std::uint64_t toUnsigned64(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= kTwoPow64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// An unsigned 64-bit counter or timestamp as the nearest double.
inline double toJsNumber(std::uint64_t value) { return static_cast<double>(value); }

}  // namespace quorvel_native
