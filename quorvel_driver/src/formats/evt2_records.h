// EVT 2.0 event words into records, for the runs of CD words between two
// TIME_HIGH words that make up nearly all of a recording. The vector paths
// take a group of words at a time (4, 8 or 16) when every word of it is an
// event inside the sensor, with one test for the group and one 16-byte
// store per record: no branch per word. Anything else goes word by word.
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

}  // namespace quorvel
