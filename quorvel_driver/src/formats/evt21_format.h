// The word layout of EVT 2.1: little-endian 64-bit words whose type is bits
// 63..60; an event word carries a row of 32 pixels as a mask.
#pragma once

#include <cstdint>

#include "formats/evt2_format.h"

namespace quorvel::evt21 {

// The types, the TIME_HIGH counter and the coordinates' width are EVT 2.0's;
// only the places of the fields in a word differ.
//   CD_OFF, CD_ON: bits 59..54 time bits 5..0, 53..43 x base, 42..32 y,
//                  31..0 mask; mask bit i: an event at (x base + i, y)
//   TIME_HIGH:     bits 59..32 = time bits 33..6
//   EXT_TRIGGER:   bits 59..54 time bits 5..0, 44..40 channel id, bit 32
//                  edge value
using evt2::WordType;
using evt2::TimeHigh;
using evt2::kTimeLowBits;
using evt2::kTimeHighMask;
using evt2::kWrapUs;
using evt2::kWrapDrop;
using evt2::kCoordinateMask;

constexpr unsigned kTypeShift = 60;
constexpr unsigned kTimeLowShift = 54;
constexpr unsigned kBaseXShift = 43;
constexpr unsigned kYShift = 32;
constexpr unsigned kTimeHighShift = 32;

// Every word below this one is an event (see evt2::kFirstNonEventWord).
constexpr std::uint64_t kFirstNonEventWord = std::uint64_t{evt2::kFirstNonEventWord} << (kTypeShift - evt2::kTypeShift);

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
