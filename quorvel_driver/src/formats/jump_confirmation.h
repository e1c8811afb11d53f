// JumpConfirmation: the part of a decoder's state that decides whether a
// large move of the time is believed. A decoder believes a plausible move at
// once; an implausible one only once `needed` time words (or records) in a
// row agree with it, and drops events meanwhile. A stream that really jumped
// keeps agreeing with itself; random bytes rarely do, so what random bytes
// make a reader believe stays within plausible steps.
#pragma once

#include <cstdint>

namespace quorvel {

struct JumpConfirmation {
    std::uint64_t candidate = 0;  // the latest time offered
    std::uint8_t count = 0;       // candidates agreeing in a row; 0: no jump pending

    bool pending() const { return count != 0; }
    void clear() { count = 0; }

    // Offers one more implausible time. `agrees`: it is close to the previous
    // candidate (the caller's measure). True once `needed` agree in a row;
    // the jump is then no longer pending.
    bool offer(std::uint64_t time, bool agrees, unsigned needed) {
        count = static_cast<std::uint8_t>(pending() && agrees ? count + 1 : 1);
        candidate = time;
        if (count < needed) return false;
        count = 0;
        return true;
    }
};

}  // namespace quorvel
