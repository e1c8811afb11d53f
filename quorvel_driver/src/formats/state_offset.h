// StateOffset: how a decoder state reached from a guess lies from the one
// reached by decoding the file from its start, once the two agree.
//
// The opening pass decodes stretches of a file on several threads, each
// from a fresh state, since the state at a stretch's start is known only
// once everything before it is decoded (files/index_pass.h). Such a state
// soon agrees with the true one but for what no decoding rule looks at: the
// wraps of the format's time counter counted before the stretch, and running
// counts. From there on the two decodings give the same items, their times
// apart by the same whole number of wraps; so what was found from the guess
// is kept, moved by the offset, instead of being decoded again.
//
// Each decoder State offers, for this:
//   std::optional<StateOffset> offsetTo(const State& truth) const;
//       the offset that takes this state to `truth`, when decoding on from
//       either gives the same items but for it; empty otherwise;
//   void shift(const StateOffset&);
//       moves the state by an offset (what offsetTo found);
//   bool offsetHoldsUntil(const State& later, const StateOffset&) const;
//       whether the offset still holds at `later`, a state reached from this
//       one (false where a rule that looks at absolute times was met).
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

struct StateOffset {
    std::uint64_t timeUs = 0;  // added to every time: whole wraps of the time counter
    std::uint64_t count = 0;   // added to the state's running count, where it keeps one

    friend bool operator==(const StateOffset&, const StateOffset&) = default;
};

// offsetTo() of the EVT states: `guess` lies whole wraps of `wrapUs` behind
// `truth` in its time base, and moved by that it is `truth` in every field.
template <class State>
std::optional<StateOffset> offsetByWraps(const State& guess, const State& truth, std::uint64_t wrapUs) {
    if (truth.timeBase < guess.timeBase || (truth.timeBase - guess.timeBase) % wrapUs != 0) return std::nullopt;
    const StateOffset offset{truth.timeBase - guess.timeBase, 0};
    State moved = guess;
    moved.shift(offset);
    if (!(moved == truth)) return std::nullopt;
    return offset;
}

}  // namespace quorvel
