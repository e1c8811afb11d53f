// The word layout of EVT 2.0: little-endian 32-bit words whose type is bits
// 31..28.
#pragma once

#include <cstdint>

#include "formats/time_high_counter.h"

namespace quorvel::evt2 {

enum class WordType : std::uint8_t {
    CdOff = 0x0,       // polarity 0 event: bits 27..22 time bits 5..0, 21..11 x, 10..0 y
    CdOn = 0x1,        // polarity 1 event, same layout
    TimeHigh = 0x8,    // bits 27..0 = time bits 33..6
    ExtTrigger = 0xA,  // bits 27..22 time bits 5..0, 12..8 channel id, bit 0 edge value
    Others = 0xE,      // ignored
    Continued = 0xF,   // ignored
};

constexpr unsigned kTypeShift = 28;

// CD_OFF and CD_ON are the two lowest types: every word below this one is an
// event.
static_assert(static_cast<unsigned>(WordType::CdOff) == 0 && static_cast<unsigned>(WordType::CdOn) == 1);
constexpr std::uint32_t kFirstNonEventWord = (static_cast<std::uint32_t>(WordType::CdOn) + 1) << kTypeShift;

constexpr std::uint32_t word(WordType type, std::uint32_t payload) {
    return (static_cast<std::uint32_t>(type) << 28) | (payload & 0x0FFFFFFFu);
}

constexpr std::uint32_t eventWord(bool on, std::uint32_t timeLow, std::uint32_t x, std::uint32_t y) {
    return word(on ? WordType::CdOn : WordType::CdOff, ((timeLow & 0x3Fu) << 22) | ((x & 0x7FFu) << 11) | (y & 0x7FFu));
}

// TIME_HIGH: 28 bits above 6 bits of time, so the time wraps after 2^34 us
// (its rule, and the longest step a writer makes: time_high_counter.h).
using TimeHigh = TimeHighCounter<28, 6>;
constexpr unsigned kTimeLowBits = TimeHigh::kLowBits;
constexpr std::uint32_t kTimeHighMask = TimeHigh::kMask;
constexpr std::uint64_t kWrapUs = TimeHigh::kWrapUs;
constexpr std::uint32_t kWrapDrop = TimeHigh::kWrapDrop;
constexpr std::uint32_t kMaxWrittenStep = TimeHigh::kMaxWrittenStep;

// Coordinates take 11 bits; the trigger channel 5.
constexpr unsigned kCoordinateRange = 1u << 11;
constexpr std::uint32_t kCoordinateMask = kCoordinateRange - 1;
constexpr unsigned kTriggerChannels = 32;

constexpr std::uint32_t triggerWord(std::uint32_t timeLow, std::uint32_t channel, std::uint32_t value) {
    return word(WordType::ExtTrigger, ((timeLow & 0x3Fu) << 22) | ((channel & 0x1Fu) << 8) | (value & 1u));
}

}  // namespace quorvel::evt2
