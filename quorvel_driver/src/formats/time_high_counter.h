// TimeHighCounter: the rule by which the EVT formats' TIME_HIGH words move a
// time base, for a counter of HighBits bits above LowBits bits of time.
//
// A TIME_HIGH above the current one is time passing, however far (a pause
// of minutes is a quiet scene, not damage); one below it by more than half
// the counter's range is the counter wrapping, a forward step; one below it
// by at most half the range is a step back, which only damage makes. A
// writer therefore never steps forward by more than kMaxWrittenStep units in
// one word (keep-alive words in longer pauses), so that no reader takes a
// step for a wrap or a wrap for a step.
//
// The time base holds the wraps above the counter's bits, so a step back
// never takes it below 0. Header-only and branch-for-branch what each
// decoder wrote by hand before, so that their hot loops keep their speed.
#pragma once

#include <cstdint>

namespace quorvel {

template <unsigned HighBits, unsigned LowBits>
struct TimeHighCounter {
    static_assert(HighBits >= 2 && HighBits <= 31 && LowBits + HighBits < 64);

    static constexpr unsigned kLowBits = LowBits;
    static constexpr std::uint32_t kRange = std::uint32_t{1} << HighBits;  // counter values
    static constexpr std::uint32_t kMask = kRange - 1;
    static constexpr std::uint64_t kUnitUs = std::uint64_t{1} << LowBits;  // one counter step
    static constexpr std::uint64_t kWrapUs = std::uint64_t{kRange} << LowBits;
    // A drop of more than this many units is a wrap.
    static constexpr std::uint32_t kWrapDrop = kRange / 2;
    // The longest forward step a writer puts in one word.
    static constexpr std::uint32_t kMaxWrittenStep = kWrapDrop - 1;

    // The time base (counter << LowBits, wraps included) of the first
    // TIME_HIGH of a stream, `high` being the word's counter bits.
    [[gnu::always_inline]] static constexpr std::uint64_t first(std::uint32_t high) { return std::uint64_t{high} << LowBits; }

    // The time base after a TIME_HIGH of `high` (below kRange) at `timeBase`.
    [[gnu::always_inline]] static constexpr std::uint64_t next(std::uint64_t timeBase, std::uint32_t high) {
        const auto current = static_cast<std::uint32_t>(timeBase >> LowBits) & kMask;
        if (high >= current) return timeBase + (std::uint64_t{high - current} << LowBits);
        if (current - high > kWrapDrop) return timeBase + (std::uint64_t{kRange - (current - high)} << LowBits);
        return timeBase - (std::uint64_t{current - high} << LowBits);
    }
};

}  // namespace quorvel
