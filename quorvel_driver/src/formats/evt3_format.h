// The word layout of EVT 3.0: a stream of little-endian 16-bit words whose
// type is bits 15..12. Shared by the decoder and the writer, so that both
// agree on every constant.
#pragma once

#include <cstdint>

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
constexpr unsigned kMaxSensorSide = 2048;
constexpr unsigned kPolarityBit = 1u << 11;

// The 24-bit time base: TIME_HIGH counts units of 4096 us and wraps after
// 4096 units (16.777216 s).
constexpr unsigned kTimeLowBits = 12;
constexpr std::uint64_t kTimeHighUnitUs = 1u << kTimeLowBits;
constexpr unsigned kTimeHighRange = 1u << 12;
constexpr std::uint64_t kTimeLowMask = kTimeHighUnitUs - 1;

// Plausibility of the time base. Cameras send TIME_HIGH every time its value
// changes, so consecutive values differ by one unit; a forward step of at
// most kMaxPlausibleStep units (65.5 ms) is believed at once. A larger jump,
// and any step backwards, is believed only when kJumpConfirmations
// consecutive TIME_HIGH words agree with it (each within kMaxPlausibleStep of
// the one before); until then the decoder drops events. A confirmed jump
// moves time forward by less than one wrap, so a file's believed span is at
// most one wrap per kJumpConfirmations TIME_HIGH words, and random bytes
// (which confirm a jump about once in 60 000 TIME_HIGH words) mostly advance
// by plausible steps only: a 100 kB file of random words spans about a
// second.
constexpr unsigned kMaxPlausibleStep = 16;
constexpr unsigned kJumpConfirmations = 3;
// The largest jump the writer makes with one confirmed group; below half the
// range, so that readers that count a wrap on any large decrease agree.
constexpr unsigned kMaxWrittenJump = kTimeHighRange / 2 - 1;

}  // namespace quorvel::evt3
