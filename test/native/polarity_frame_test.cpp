#include "frame/polarity_frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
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

// The live rule as it reads, one record at a time.
void drawLiveReference(std::vector<std::uint8_t>& frame, std::uint16_t width, std::uint16_t height,
                       const std::vector<EventRecord>& events) {
    for (const EventRecord& e : events) {
        if (e.x < width && e.y < height) frame[std::size_t{e.y} * width + e.x] = e.polarity == 1 ? 2 : 1;
    }
}

TEST(PolarityFrame, LiveRuleMatchesItsPlainReadingForEveryBatchLengthAndFrameShape) {
    // Batch lengths around the drawing loop's stride, frames down to one
    // pixel and up to the widest row, coordinates clustered at the edges so
    // that records just inside and just outside occur together, and
    // repeated pixels so that order matters.
    struct Shape {
        std::uint16_t width, height;
    };
    const Shape shapes[] = {{1, 1}, {4, 2}, {7, 3}, {3, 7}, {65535, 1}, {1, 65535}, {640, 480}};
    std::mt19937 random(12345);
    // Mostly at limit-3 .. limit+1, otherwise anywhere inside.
    auto nearEdge = [&](std::uint16_t limit) {
        const int value = random() % 3 == 0 ? static_cast<int>(random() % limit)
                                            : limit + static_cast<int>(random() % 5) - 3;
        return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
    };
    // Mostly 0 and 1, sometimes any byte.
    auto polarity = [&] { return static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 2); };
    for (const Shape shape : shapes) {
        for (std::size_t length = 0; length <= 41; ++length) {
            std::vector<EventRecord> events;
            while (events.size() < length) {
                events.push_back(event(nearEdge(shape.width), nearEdge(shape.height), polarity()));
                // The same pixel again with the other polarity.
                if (random() % 4 == 0 && events.size() < length) {
                    EventRecord again = events.back();
                    again.polarity = again.polarity == 1 ? 0 : 1;
                    events.push_back(again);
                }
            }
            const std::size_t size = std::size_t{shape.width} * shape.height;
            std::vector<std::uint8_t> expected(size, 0);
            drawLiveReference(expected, shape.width, shape.height, events);
            std::vector<std::uint8_t> drawn(size, 0);
            drawLiveEvents(drawn.data(), shape.width, shape.height, events.data(), events.data() + events.size());
            ASSERT_EQ(drawn, expected) << shape.width << " x " << shape.height << ", " << events.size() << " records";
        }
    }
}

}  // namespace
}  // namespace quorvel_native
