// The tables the block paths expand vector masks with: a 12-bit mask is
// taken as two 6-bit halves, and for each half the table holds the x
// offsets of its set bits, ready to add to a record (its bytes 8..9 hold
// x). Every slot of an entry is written to memory and the cursor moves by
// the number of bits set, so a mask becomes events without a branch per bit.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel {

// Per 6-bit half: eight record-sized slots (the widest path writes four
// records per store), slot j holding {0, offset of the j-th set bit}.
struct alignas(64) Evt3XOffsets {
    std::uint64_t slot[64][8][2];
};

extern const Evt3XOffsets kEvt3XOffsets;

// Bits set per 6-bit value, for the path that has no popcount instruction.
extern const std::array<std::uint8_t, 64> kEvt3HalfCounts;

}  // namespace quorvel
