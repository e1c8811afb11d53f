// EVT 2.0 event words into records, or counted, for the runs of CD words
// between two TIME_HIGH words that make up nearly all of a recording. The
// vector paths take a group of words at a time (4, 8 or 16): for records
// when every word of it is an event inside the sensor, with one test for
// the group and one 16-byte store per record; for a count when every word
// is an event, those outside the sensor masked out. No branch per word.
// Anything else goes word by word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvel/records.h"
#include "simd/simd_path.h"

namespace quorvel {

struct Evt2Run {
    std::size_t words = 0;    // consumed: event words only
    std::size_t records = 0;  // written: the events inside the sensor
};

// The CD words from `words` on (at most `count`), up to the first word
// that is not an event, as records at `timeBase` | their six time bits,
// written from `out` on (room for `count` records). Events outside the
// sensor are consumed and dropped.
Evt2Run evt2Records(simd::Path path, const std::uint8_t* words, std::size_t count, std::uint64_t timeBase,
                    std::uint32_t width, std::uint32_t height, EventRecord* out);

// What a count of event words found.
struct Evt2Count {
    std::size_t words = 0;     // consumed: event words only
    std::uint64_t events = 0;  // inside the sensor
    // The least and the greatest six time bits of those events (63 and 0
    // when there are none).
    std::uint32_t minLow = 0x3F;
    std::uint32_t maxLow = 0;
};

// The CD words from `words` on (at most `count`), up to the first word
// that is not an event, counted as evt2Records() would write them: the
// events inside the sensor and the bounds of their time bits.
Evt2Count countEvt2Events(simd::Path path, const std::uint8_t* words, std::size_t count, std::uint32_t width,
                          std::uint32_t height);

}  // namespace quorvel
