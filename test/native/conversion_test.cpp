#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/ansi_path.h"
#include "base/number_conversion.h"

namespace quorvel_native {
namespace {

TEST(ToUnsigned64, RaisesTruncatesAndSaturates) {
    struct Case {
        double input;
        std::uint64_t expected;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {-3.0, 0},
        {-0.5, 0},
        {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {0.0, 0},
        {2.9, 2},
        {9007199254740993.0, 9007199254740992ull},  // 2^53 + 1 is not a double
        {18446744073709549568.0, 18446744073709549568ull},  // largest double below 2^64
        {18446744073709551616.0, max},                      // 2^64
        {1e30, max},
        {std::numeric_limits<double>::infinity(), max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUnsigned64(c.input), c.expected) << "input " << c.input;
    }
}

TEST(ToJsNumber, RoundsToTheNearestDouble) {
    EXPECT_EQ(toJsNumber(9007199254740993ull), 9007199254740992.0);
    EXPECT_EQ(toJsNumber(std::numeric_limits<std::uint64_t>::max()), 18446744073709551616.0);
    EXPECT_EQ(toJsNumber(33333), 33333.0);
}

#if !defined(_WIN32)
// Where the file functions take UTF-8, paths pass unchanged, bytes beyond a
// NUL included; the Windows conversion has its own tests.
TEST(Utf8ToAnsiPath, IsTheIdentityWhereFilesTakeUtf8) {
    EXPECT_EQ(utf8ToAnsiPath(""), "");
    EXPECT_EQ(utf8ToAnsiPath("/tmp/recording.raw"), "/tmp/recording.raw");
    EXPECT_EQ(utf8ToAnsiPath("/tmp/caf\xc3\xa9.raw"), "/tmp/caf\xc3\xa9.raw");
}
#endif

}  // namespace
}  // namespace quorvel_native
