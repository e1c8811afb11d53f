// The word layout of EVT 2.1: little-endian 64-bit words whose type is bits
// 63..60; an event word carries a row of 32 pixels as a mask.
#pragma once

#include <cstdint>

namespace quorvel::evt21 {

enum class WordType : std::uint8_t {
    CdOff = 0x0,       // polarity 0: bits 59..54 time bits 5..0, 53..43 x base, 42..32 y, 31..0 mask
    CdOn = 0x1,        // polarity 1, same layout; mask bit i: an event at (x base + i, y)
    TimeHigh = 0x8,    // bits 59..32 = time bits 33..6
    ExtTrigger = 0xA,  // bits 59..54 time bits 5..0, 44..40 channel id, bit 32 edge value
    Others = 0xE,      // ignored
    Continued = 0xF,   // ignored
};

constexpr unsigned kTypeShift = 60;
constexpr unsigned kTimeLowBits = 6;
constexpr unsigned kTimeLowShift = 54;
constexpr unsigned kBaseXShift = 43;
constexpr unsigned kYShift = 32;
constexpr unsigned kTimeHighShift = 32;
constexpr std::uint32_t kCoordinateMask = 0x7FFu;
constexpr std::uint32_t kTimeHighMask = 0x0FFFFFFFu;  // 28 bits: the time wraps after 2^34 us
constexpr std::uint64_t kWrapUs = (std::uint64_t{kTimeHighMask} + 1) << kTimeLowBits;

// CD_OFF and CD_ON are the two lowest types: every word below this one is an
// event.
static_assert(static_cast<unsigned>(WordType::CdOff) == 0 && static_cast<unsigned>(WordType::CdOn) == 1);
constexpr std::uint64_t kFirstNonEventWord = (static_cast<std::uint64_t>(WordType::CdOn) + 1) << kTypeShift;

// A TIME_HIGH above the current one is time passing, however far; one below
// it by more than half the 28-bit range is the counter wrapping (a forward
// step); one below it by less is damage.
constexpr std::uint32_t kWrapDrop = 1u << 27;

constexpr std::uint64_t timeHighWord(std::uint64_t timeHigh) {
    return (static_cast<std::uint64_t>(WordType::TimeHigh) << kTypeShift) | ((timeHigh & kTimeHighMask) << kTimeHighShift);
}

constexpr std::uint64_t eventWord(bool on, std::uint32_t timeLow, std::uint32_t baseX, std::uint32_t y, std::uint32_t mask) {
    return (static_cast<std::uint64_t>(on ? WordType::CdOn : WordType::CdOff) << kTypeShift) |
           (static_cast<std::uint64_t>(timeLow & 0x3Fu) << kTimeLowShift) |
           (static_cast<std::uint64_t>(baseX & kCoordinateMask) << kBaseXShift) |
           (static_cast<std::uint64_t>(y & kCoordinateMask) << kYShift) | mask;
}

}  // namespace quorvel::evt21
