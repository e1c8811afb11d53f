#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "params/param_conversion.h"

namespace quorvel_native {
namespace {

TEST(ParamInt32FromNumber, RoundsHalvesAwayFromZeroAndKeepsTheLow32Bits) {
    struct Case {
        double input;
        std::int32_t expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {2.5, 3},
        {-2.5, -3},
        {0.5, 1},
        {-0.5, -1},
        {2.4999999999999996, 2},   // just below a half: no double-rounding up
        {0.49999999999999994, 0},  // the largest double below 0.5
        {1.5, 2},                  // away from zero, not to even
        {2147483647.0, 2147483647},
        {2147483647.5, -2147483648},  // rounds to 2^31, whose low bits are INT32_MIN
        {2147483648.0, -2147483648},
        {-2147483648.0, -2147483648},
        {-2147483649.0, 2147483647},
        {4294967296.0, 0},
        {4294967297.0, 1},
        {-1.0, -1},
        {-4294967297.0, -1},
        {4611686018427387909.0, 0},  // 2^62 + 5 is not a double; 2^62 has zero low bits
        {9223372036854774784.0, -1024},  // the largest double below 2^63
        {-9223372036854774784.0, 1024},
        {9223372036854775808.0, 0},   // 2^63
        {-9223372036854775808.0, 0},  // -2^63: magnitude 2^63, though it fits an int64
        {1e300, 0},
        {infinity, 0},
        {-infinity, 0},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paramInt32FromNumber(c.input), c.expected) << "input " << c.input;
    }
}

TEST(ParamFloat32FromNumber, GivesTheNearestFloatTiesToEven) {
    const float largest = std::numeric_limits<float>::max();
    struct Case {
        double input;
        float expected;
    };
    const Case cases[] = {
        {0.1, 0.100000001490116119384765625f},
        {-0.1, -0.100000001490116119384765625f},
        {1.0 + 0x1p-24, 1.0f},                  // halfway to 1 + 2^-23: the even one, 1
        {1.0 + 3 * 0x1p-24, 1.0f + 0x1p-22f},   // halfway between two: the even one
        {1.0 + 0x1p-24 + 0x1p-40, 1.0f + 0x1p-23f},  // just past halfway
        {0x1p-149, 0x1p-149f},                  // the smallest subnormal
        {0x1p-150, 0.0f},                       // halfway to it: ties to the even zero
        {0x1.8p-150, 0x1p-149f},
        {static_cast<double>(largest), largest},
        {0x1.fffffefffffffp127, largest},       // beyond the largest float, nearer to it
        {-0x1.fffffefffffffp127, -largest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paramFloat32FromNumber(c.input), c.expected) << "input " << c.input;
    }
    EXPECT_TRUE(std::signbit(paramFloat32FromNumber(-0.0)));
    EXPECT_TRUE(std::signbit(paramFloat32FromNumber(-0x1p-151)));
}

TEST(ParamFloat32FromNumber, OverflowsToAnInfinityOfTheSameSign) {
    const float infinity = std::numeric_limits<float>::infinity();
    const double inputs[] = {
        0x1.ffffffp127,  // exactly halfway to 2^128: the tie goes to the even infinity
        0x1p128,
        1e39,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(),
    };
    for (const double input : inputs) {
        EXPECT_EQ(paramFloat32FromNumber(input), infinity) << "input " << input;
        EXPECT_EQ(paramFloat32FromNumber(-input), -infinity) << "input " << -input;
    }
}

TEST(ParamFloat32FromNumber, KeepsNaN) {
    EXPECT_TRUE(std::isnan(paramFloat32FromNumber(std::nan(""))));
    EXPECT_TRUE(std::isnan(paramFloat32FromNumber(-std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace quorvel_native
