// The time of a format that stores each record's microseconds in 32 bits,
// which wrap every 71.6 minutes (DAT, AEDAT 2.0), taken in whatever order
// the records come: a record's time is the one nearest to the previous
// record's (so a drop by more than half the range is a wrap), unless that
// would be before zero, when it is taken as written.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/state_offset.h"

namespace quorvel {

struct WrappingTime32 {
    std::uint64_t last = 0;  // the previous record's time, wraps included
    // Records taken as written because the nearest time would be before
    // zero: the one rule that looks at absolute times.
    std::uint64_t restarts = 0;
    bool haveTime = false;

    static constexpr std::uint64_t kWrapUs = std::uint64_t{1} << 32;

    friend bool operator==(const WrappingTime32&, const WrappingTime32&) = default;

    // For decoding from a guess (formats/state_offset.h): the times may lie
    // whole wraps apart, and the restarts are a running count. The nearest
    // time is found from the low 32 bits alone; only a restart, which looks
    // at the time itself, may tell the two apart.
    std::optional<StateOffset> offsetTo(const WrappingTime32& truth) const {
        if (truth.haveTime != haveTime || truth.last < last || (truth.last - last) % kWrapUs != 0) return std::nullopt;
        return StateOffset{truth.last - last, truth.restarts - restarts};
    }
    void shift(const StateOffset& offset) {
        last += offset.timeUs;
        restarts += offset.count;
    }
    bool offsetHoldsUntil(const WrappingTime32& later, const StateOffset& offset) const {
        return offset.timeUs == 0 || later.restarts == restarts;
    }

    // The full time of a record whose 32-bit time is `time`; moves on to it.
    std::uint64_t advance(std::uint32_t time) {
        if (!haveTime) {
            haveTime = true;
            last = time;
            return last;
        }
        const auto delta = static_cast<std::int32_t>(time - static_cast<std::uint32_t>(last));
        const auto back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(delta));
        if (delta >= 0) {
            last += static_cast<std::uint64_t>(delta);
        } else if (last >= back) {
            last -= back;
        } else {
            last = time;  // nearer would be before zero: as written
            ++restarts;
        }
        return last;
    }
};

}  // namespace quorvel
