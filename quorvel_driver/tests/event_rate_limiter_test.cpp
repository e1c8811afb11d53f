/*
 * Checks that the event rate limiter holds its rate in events per second, thins evenly and starts
 * afresh when switched on again. Synthetic streams with known timestamps go through one limiter,
 * whole or in 2 ms batches, and the survivors are then counted by sliding window, by position in
 * the batch or by x. The limit has to hold across calls, so a stream must be fed in time order.
 * Survivors are compacted within the caller's buffer, which is why each pass here builds its own
 * input.
 */
#include "cameras/event_rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel {
namespace {

// `perUs` events at every microsecond of [0, durationUs), x counting up.
std::vector<EventRecord> uniformStream(std::uint32_t perUs, std::uint64_t durationUs) {
    std::vector<EventRecord> events;
    events.reserve(perUs * durationUs);
    for (std::uint64_t t = 0; t < durationUs; ++t) {
        for (std::uint32_t i = 0; i < perUs; ++i) {
            EventRecord event;
            event.timestampUs = t;
            // x is the event's index within its microsecond, so a test can tell which of several
            // simultaneous events survived.
            event.x = static_cast<std::uint16_t>(i);
            events.push_back(event);
        }
    }
    return events;
}

// Feeds `input` through `limiter` in 2 ms batches, as a stream does.
std::vector<EventRecord> limitInBatches(EventRateLimiter& limiter, std::vector<EventRecord> input) {
    std::vector<EventRecord> out;
    std::size_t from = 0;
    while (from < input.size()) {
        // Batches lie on a fixed 2 ms grid: a first event at 3500 us gives an end of 4000. The end
        // is always later than input[from], so each batch takes at least one event and the loop
        // ends.
        const std::uint64_t batchEnd = (input[from].timestampUs / 2000 + 1) * 2000;
        std::size_t to = from;
        while (to < input.size() && input[to].timestampUs < batchEnd) ++to;
        const std::size_t kept = limiter.apply(input.data() + from, to - from);
        // apply leaves the survivors at the front of the batch and returns their number, so only
        // that prefix is copied.
        out.insert(out.end(), input.begin() + static_cast<long>(from), input.begin() + static_cast<long>(from + kept));
        from = to;
    }
    return out;
}

// The most events in any window [t, t + windowUs).
std::uint64_t busiestWindow(const std::vector<EventRecord>& events, std::uint64_t windowUs) {
    std::uint64_t most = 0;
    std::size_t end = 0;
    // Only windows starting at an event need trying, since sliding a window forward to its first
    // event loses nothing. end never moves back, which relies on the events being sorted by time.
    for (std::size_t begin = 0; begin < events.size(); ++begin) {
        while (end < events.size() && events[end].timestampUs < events[begin].timestampUs + windowUs) ++end;
        most = std::max<std::uint64_t>(most, end - begin);
    }
    return most;
}

struct LimitCase {
    std::int32_t limit;   // events per second
    std::uint32_t perUs;  // offered events per microsecond
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << "limit " << c.limit << " ev/s, offered " << c.perUs << " per us";
}

class EventRateLimiterTable : public ::testing::TestWithParam<LimitCase> {};

TEST_P(EventRateLimiterTable, HoldsAnyWindowOfTenMillisecondsOrMoreWithinTheLimit) {
    const auto [limit, perUs] = GetParam();
    EventRateLimiter limiter;
    limiter.configure({true, limit});
    const std::uint64_t duration = 200000;
    const auto out = limitInBatches(limiter, uniformStream(perUs, duration));
    const double offered = perUs * 1e6;
    // The smaller of the two rates times the duration in seconds: 1,000,000 ev/s over 0.2 s gives
    // 200,000, and the check below then asks for at least 193,998.
    const double expected = std::min(offered, static_cast<double>(limit)) * duration * 1e-6;
    for (const std::uint64_t window : {10000ull, 25000ull, 100000ull}) {
        // Low limits get one event of slack because their windows hold a fractional number: 999
        // ev/s over 10 ms is 9.99, so up to 10 events pass.
        const double allowed = static_cast<double>(limit) * window * 1e-6 + (limit < 10000 ? 1.0 : 0.0);
        EXPECT_LE(static_cast<double>(busiestWindow(out, window)), allowed) << "window " << window;
    }
    // What it lets through is close to the limit: it drops only the excess.
    EXPECT_GE(static_cast<double>(out.size()), 0.97 * expected - 2.0);
}

INSTANTIATE_TEST_SUITE_P(Table, EventRateLimiterTable,
                         ::testing::Values(LimitCase{1000000, 10}, LimitCase{2500000, 3}, LimitCase{999, 1},
                                           LimitCase{50000, 4}, LimitCase{200000000, 20}));

TEST(EventRateLimiter, DropsEvenlyOverTimeRatherThanCuttingOffEachBatch) {
    EventRateLimiter limiter;
    limiter.configure({true, 1000000});
    const auto out = limitInBatches(limiter, uniformStream(8, 100000));
    // Every tenth of every batch keeps its share.
    std::vector<std::uint64_t> perTenth(10, 0);
    // Passing the first 2000 events of each batch and cutting the rest would use up the budget
    // after 250 us at 8 per us, leaving the later tenths empty.
    for (const EventRecord& event : out) ++perTenth[(event.timestampUs % 2000) / 200];
    const double mean = static_cast<double>(out.size()) / 10.0;
    for (const std::uint64_t count : perTenth) EXPECT_NEAR(static_cast<double>(count), mean, 0.05 * mean);
}

TEST(EventRateLimiter, ThinsABurstAtEvenStridesAndKeepsItsOrder) {
    EventRateLimiter limiter;
    limiter.configure({true, 1000000});  // 100 events of credit at most
    auto burst = uniformStream(1000, 1);
    const std::size_t kept = limiter.apply(burst.data(), burst.size());
    ASSERT_EQ(kept, 100u);
    // 1000 events for 100 places means one in ten, the last of each group: x is 9, 19, up to 999.
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(burst[i].x, 10 * i + 9);
}

TEST(EventRateLimiter, PassesEverythingWhenOffAndStartsAfreshWhenSwitchedOn) {
    EventRateLimiter limiter;
    auto input = uniformStream(50, 2000);
    EXPECT_EQ(limiter.apply(input.data(), input.size()), input.size());

    limiter.configure({true, 1000000});
    auto first = uniformStream(50, 2000);
    const std::size_t keptOn = limiter.apply(first.data(), first.size());
    // 2000 us at one event per us gives 2000, plus at most 100 of stored credit.
    EXPECT_LT(keptOn, 2100u);
    limiter.configure({false, 1000000});
    auto during = uniformStream(50, 2000);
    EXPECT_EQ(limiter.apply(during.data(), during.size()), during.size());
    limiter.configure({true, 1000000});
    auto again = uniformStream(50, 2000);
    // Time restarts at 0 here, so an equal count shows that neither the earlier clock nor the
    // spent credit survived the switch.
    EXPECT_EQ(limiter.apply(again.data(), again.size()), keptOn);
}

TEST(EventRateLimiter, ALongGapRefillsWithoutOverflowing) {
    EventRateLimiter limiter;
    limiter.configure({true, 1000000000});
    std::vector<EventRecord> events(3);
    events[0].timestampUs = 0;
    // Multiplying this gap of 2^40 us by a limit of 10^9 would not fit in 64 bits, so the refill
    // has to be bounded first.
    events[1].timestampUs = 1ull << 40;
    events[2].timestampUs = ~0ull;
    EXPECT_EQ(limiter.apply(events.data(), events.size()), 3u);
}

}  // namespace
}  // namespace quorvel
