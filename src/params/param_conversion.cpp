#include "params/param_conversion.h"

#include <cmath>
#include <limits>

namespace quorvel_native {
namespace {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the float conversion relies on IEEE 754 binary32 and binary64");
static_assert(std::numeric_limits<float>::round_style == std::round_to_nearest,
              "an in-range double must convert to the nearest float, ties to even");

constexpr double kTwoPow63 = 9223372036854775808.0;

constexpr double kFloat32Max = static_cast<double>(std::numeric_limits<float>::max());
// Halfway between the largest float, (2 - 2^-23) * 2^127, and 2^128, where the
// next float would be. From here on the nearest float32 is that next one, an
// overflow; at the halfway point itself the tie goes to the even neighbour,
// which is 2^128 too, since the largest float has an odd significand.
constexpr double kFloat32Overflow = 0x1.ffffffp127;

}  // namespace

std::int32_t paramInt32FromNumber(double number) {
    if (!std::isfinite(number)) return 0;
    // Halves away from zero, computed from the exact fraction: some C
    // runtimes' round() (mingw-w64's among them) add 0.5 first and so round
    // 0.49999999999999994 up to 1.
    const double whole = std::trunc(number);
    const double fraction = number - whole;  // exact for every double
    const double nearest = fraction >= 0.5 ? whole + 1.0 : fraction <= -0.5 ? whole - 1.0 : whole;
    if (!(std::fabs(nearest) < kTwoPow63)) return 0;
    const auto wide = static_cast<std::int64_t>(nearest);
    // Unsigned arithmetic keeps the low 32 bits; the conversion back to a
    // signed int32 is modular in C++20.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

float paramFloat32FromNumber(double number) {
    if (std::isnan(number)) return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(number);
    const bool negative = std::signbit(number);
    if (magnitude >= kFloat32Overflow) {
        const float infinity = std::numeric_limits<float>::infinity();
        return negative ? -infinity : infinity;
    }
    if (magnitude > kFloat32Max) {
        const float largest = std::numeric_limits<float>::max();
        return negative ? -largest : largest;
    }
    return static_cast<float>(number);  // in range: rounds to nearest, ties to even
}

}  // namespace quorvel_native
