// The TIME_HIGH rule of the EVT formats at the edges of its counter: EVT
// 3.0's 12 bits and EVT 2.0's and 2.1's 28, from a time base that already
// holds wraps. Expected steps are worked out by hand from the rule: forward
// however far, a drop of more than half the range a wrap, any other drop a
// step back.
#include <gtest/gtest.h>

#include <cstdint>

#include "formats/evt2_format.h"
#include "formats/evt3_format.h"

namespace quorvel {
namespace {

struct StepCase {
    const char* what;
    std::uint64_t current;  // the counter's value before the word
    std::uint64_t high;     // the word's counter bits
    std::int64_t units;     // the step of the time base, in counter units
};

// A counter value: `halves` halves of the range, plus `offset`.
template <class Counter>
std::uint64_t at(std::uint64_t halves, std::int64_t offset) {
    return Counter::kRange / 2 * halves + static_cast<std::uint64_t>(offset);
}

template <class Counter>
void expectSteps() {
    const std::int64_t half = Counter::kRange / 2;
    const StepCase cases[] = {
        {"the same value", at<Counter>(1, 5), at<Counter>(1, 5), 0},
        {"one forward", at<Counter>(0, 0), at<Counter>(0, 1), 1},
        {"forward by all but one of the range", at<Counter>(0, 0), at<Counter>(2, -1), 2 * half - 1},
        {"a drop of one", at<Counter>(1, 0), at<Counter>(1, -1), -1},
        {"a drop of half the range", at<Counter>(1, 0), at<Counter>(0, 0), -half},
        {"a drop of half the range and one: a wrap", at<Counter>(1, 1), at<Counter>(0, 0), half - 1},
        {"from the top to zero: a wrap of one", at<Counter>(2, -1), at<Counter>(0, 0), 1},
    };
    constexpr std::uint64_t kWraps = 3;  // already counted in the time base
    for (const auto& c : cases) {
        const std::uint64_t base = (kWraps * Counter::kRange + c.current) << Counter::kLowBits;
        const std::uint64_t after = Counter::next(base, static_cast<std::uint32_t>(c.high));
        EXPECT_EQ(static_cast<std::int64_t>(after - base) >> Counter::kLowBits, c.units) << c.what;
        EXPECT_EQ(after & (Counter::kUnitUs - 1), 0u) << c.what;
    }
    EXPECT_EQ(Counter::first(5), std::uint64_t{5} << Counter::kLowBits);
    // A writer's longest step is a step forward, never a wrap, both ways round.
    EXPECT_LT(Counter::kMaxWrittenStep, static_cast<std::uint64_t>(half));
}

TEST(TimeHighCounter, Evt3StepsAtTheEdgesOfItsTwelveBits) {
    static_assert(evt3::TimeHigh::kRange == 4096 && evt3::kWrapUs == std::uint64_t{1} << 24);
    expectSteps<evt3::TimeHigh>();
}

TEST(TimeHighCounter, Evt2StepsAtTheEdgesOfItsTwentyEightBits) {
    static_assert(evt2::TimeHigh::kRange == std::uint32_t{1} << 28 && evt2::kWrapUs == std::uint64_t{1} << 34);
    expectSteps<evt2::TimeHigh>();
}

}  // namespace
}  // namespace quorvel
