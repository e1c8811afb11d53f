// EVT 3.0 words taken a block at a time with vector instructions, for the
// stretches of a stream that make up nearly all of a clean recording: only
// ADDR_Y, ADDR_X, VECT_BASE_X, VECT_12, VECT_8 and TIME_LOW words, every row
// and ADDR_X inside the sensor, time low never going back, every vector
// wholly inside the sensor. Such an "ordinary" block holds exactly the
// events the word-by-word decoder finds in it, in the same order, and
// leaves the same state; every other block is left to that decoder, which
// stays the reference and owns every rule about time, damage and the stop.
//
// Why blocks: in dense data word types follow each other in no predictable
// order, so a branch on each word's type is mostly mispredicted. A block is
// classified with vector compares, and what a word needs from the words
// before it (the time low, row, base x and polarity in force) is carried to
// it by prefix scans across the lanes.
//
// A run takes blocks one after the other and ends before the first block
// that is not ordinary (or that reaches the time limit, or that might not
// fit), so that the caller hands that one to the exact decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvel/records.h"
#include "simd/simd_path.h"

namespace quorvel {

// The part of the decoder state that ordinary blocks read and move. Time
// high, the time base, damage and the floor stay with the decoder: no
// ordinary block touches them, except the floor, which the caller moves to
// the time of the run's last event.
struct Evt3BlockState {
    std::uint32_t timeLow = 0;
    std::uint32_t y = 0;
    std::uint32_t baseX = 0;  // at most 2048: saturated, as the decoder keeps it
    std::uint32_t polarity = 0;
};

struct Evt3BlockLimits {
    std::uint32_t width = 0;     // the sensor cut to the words' reach, each side in 1..2048
    std::uint32_t height = 0;
    std::uint32_t lowLimit = 0;  // a block is taken only when its last time low is below this (1..4096)
};

// What a run took.
struct Evt3BlockRun {
    std::size_t words = 0;           // a whole number of blocks
    std::uint64_t events = 0;
    std::uint32_t lastEventLow = 0;  // the time low of the run's last event, when events != 0
};

// Words per block on each path (0: no blocks).
unsigned evt3BlockWords(simd::Path path);

// Counts the events of ordinary blocks from `words` (at most `blocks` of
// them) and moves `state` over them.
Evt3BlockRun countEvt3Blocks(simd::Path path, const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                             const Evt3BlockLimits& limits);

// The same, writing the events as records from `out` on, at `timeBase` |
// time low, and moving `out` past them. A block is taken only while
// `limit` - `out` leaves room for the most events a block can hold and for
// the spare records written past them (kEvt3BlockRoom); what lies past the
// last event written is overwritten freely.
Evt3BlockRun emitEvt3Blocks(simd::Path path, const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                            const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                            const EventRecord* limit);

// Room a block needs past `out`: 12 events per word of the widest block,
// and the spare records written past the last.
constexpr std::size_t kEvt3BlockRoom = 32 * 12 + 16;

}  // namespace quorvel
