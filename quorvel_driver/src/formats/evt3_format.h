// The word layout of EVT 3.0: a stream of little-endian 16-bit words whose
// type is bits 15..12. Shared by the decoder and the writer, so that both
// agree on every constant.
#pragma once

#include <cstdint>

#include "formats/time_high_counter.h"

namespace quorvel::evt3 {

enum class WordType : std::uint8_t {
    AddrY = 0x0,        // bits 10..0 y; bit 11 system type, ignored
    AddrX = 0x2,        // bits 10..0 x; bit 11 polarity: one event now
    VectBaseX = 0x3,    // bits 10..0 base x; bit 11 polarity of the vectors that follow
    Vect12 = 0x4,       // bits 11..0 mask of base x + i; then base x += 12
    Vect8 = 0x5,        // bits 7..0 mask; then base x += 8
    TimeLow = 0x6,      // bits 11..0 = time bits 11..0
    Continued4 = 0x7,   // extra data for the previous word, ignored
    TimeHigh = 0x8,     // bits 11..0 = time bits 23..12
    Padding = 0x9,      // sent by some cameras, ignored
    ExtTrigger = 0xA,   // bit 0 edge value; bits 11..8 channel id
    Others = 0xE,       // bits 11..0 subtype, ignored
    Continued12 = 0xF,  // extra data, ignored
};

constexpr std::uint16_t word(WordType type, std::uint16_t payload) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(type) << 12) | (payload & 0x0FFFu));
}

constexpr unsigned kCoordinateBits = 11;
constexpr unsigned kMaxCoordinate = (1u << kCoordinateBits) - 1;  // 2047
// Every x and y a word can hold is below this. A header may announce a
// wider sensor (sensor_size.h); its events past column 2047 cannot be
// written, and a reader drops the vector bits that would reach past it.
constexpr unsigned kCoordinateRange = 1u << kCoordinateBits;  // 2048
constexpr unsigned kPolarityBit = 1u << 11;

// The 24-bit time base: TIME_HIGH counts units of 4096 us and wraps after
// 4096 units (16.777216 s). Its rule, and the longest step a writer makes
// (2047 units, 8.4 s), so that a wrap never goes unseen by any reader:
// time_high_counter.h.
using TimeHigh = TimeHighCounter<12, 12>;
constexpr unsigned kTimeLowBits = TimeHigh::kLowBits;
constexpr std::uint64_t kTimeHighUnitUs = TimeHigh::kUnitUs;
constexpr unsigned kTimeHighRange = TimeHigh::kRange;
constexpr std::uint64_t kTimeLowMask = kTimeHighUnitUs - 1;
constexpr std::uint64_t kWrapUs = TimeHigh::kWrapUs;  // 2^24 us
constexpr unsigned kMaxWrittenStep = TimeHigh::kMaxWrittenStep;
constexpr unsigned kWrapDrop = TimeHigh::kWrapDrop;

// A vector word's mask: VECT_12 covers this many columns from its base.
constexpr unsigned kVectorWidth = 12;

}  // namespace quorvel::evt3
