#pragma once

#include <cstdint>

namespace quorvel_native {

// One entry of the playback timeline: either a slice of at most 33333 µs of
// the file (stamped with the slice's end) or a trigger of polarity 1.
struct TimelineEntry {
    std::uint64_t timestampUs = 0;
    std::uint32_t eventCount = 0;  // capped at 4294967295
    bool hasTrigger = false;
    std::int8_t triggerId = 0;
    std::int8_t triggerPolarity = 0;
};

}  // namespace quorvel_native
