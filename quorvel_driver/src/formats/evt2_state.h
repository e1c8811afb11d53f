// Evt2State: the whole memory of an EVT 2.0 or EVT 2.1 decoder (the two
// keep time alike), so a checkpoint for random access is a copy of it plus
// the byte offset of the next word.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "formats/evt2_format.h"
#include "formats/state_offset.h"

namespace quorvel {

struct Evt2State {
    std::uint64_t timeBase = 0;     // time high << 6, wraps included
    std::uint64_t highestBase = 0;  // the highest time base reached
    bool haveTime = false;
    bool timeOk = false;  // items of this TIME_HIGH are given out

    friend bool operator==(const Evt2State&, const Evt2State&) = default;

    // A TIME_HIGH word of counter bits `high`: items are given out while the
    // time base is the highest reached, and dropped after a step back until
    // the base is there again.
    void timeHigh(std::uint32_t high) {
        if (!haveTime) {
            haveTime = true;
            timeBase = evt2::TimeHigh::first(high);
        } else {
            timeBase = evt2::TimeHigh::next(timeBase, high);
        }
        highestBase = std::max(highestBase, timeBase);
        timeOk = timeBase == highestBase;
    }

    // For decoding from a guess (formats/state_offset.h): the time bases may
    // lie whole wraps apart. A wrap is told from the 28 counter bits alone,
    // and the other rules compare the two bases with each other.
    std::optional<StateOffset> offsetTo(const Evt2State& truth) const {
        return offsetByWraps(*this, truth, evt2::kWrapUs);
    }
    void shift(const StateOffset& offset) {
        timeBase += offset.timeUs;
        highestBase += offset.timeUs;
    }
    bool offsetHoldsUntil(const Evt2State&, const StateOffset&) const { return true; }
};

// EVT 2.1 keeps the same state under its own name.
using Evt21State = Evt2State;

}  // namespace quorvel
