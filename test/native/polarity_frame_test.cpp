#include "frame/polarity_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel_native {
namespace {

using quorvel::EventRecord;

EventRecord event(std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
    EventRecord record;
    record.x = x;
    record.y = y;
    record.polarity = polarity;
    return record;
}

TEST(PolarityFrame, LiveAndPlaybackRulesDifferOnlyInPolarityValuesOtherThanZeroAndOne) {
    // 4 x 2 frame: (3, 1) is byte 7; out-of-frame records are skipped; the
    // later of two records at one pixel decides.
    const std::vector<EventRecord> events = {
        event(3, 1, 1), event(0, 0, 0), event(1, 0, 7), event(4, 0, 1),
        event(0, 2, 1), event(2, 1, 1), event(2, 1, 0),
    };
    struct Rule {
        const char* name;
        void (*draw)(std::uint8_t*, std::uint16_t, std::uint16_t, const EventRecord*,
                     const EventRecord*);
        std::vector<std::uint8_t> expected;
    };
    const Rule rules[] = {
        {"live", drawLiveEvents, {1, 1, 0, 0, 0, 0, 1, 2}},
        {"playback", drawPlaybackEvents, {1, 2, 0, 0, 0, 0, 1, 2}},
    };
    for (const auto& rule : rules) {
        std::vector<std::uint8_t> frame(8, 0);
        rule.draw(frame.data(), 4, 2, events.data(), events.data() + events.size());
        EXPECT_EQ(frame, rule.expected) << rule.name;
    }
}

}  // namespace
}  // namespace quorvel_native
