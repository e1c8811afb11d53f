// The block runs of each vector path (evt3_blocks_<path>.cpp), which
// evt3_blocks.cpp dispatches to. Only that file and the paths include this.
#pragma once

#include "formats/evt3_blocks.h"

namespace quorvel {

struct Evt3BlockPath {
    unsigned words;  // per block
    Evt3BlockRun (*count)(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                          const Evt3BlockLimits& limits);
    Evt3BlockRun (*emit)(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                         const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                         const EventRecord* limit);
};

extern const Evt3BlockPath kEvt3Sse2Blocks;
extern const Evt3BlockPath kEvt3Avx2Blocks;
extern const Evt3BlockPath kEvt3Avx512Blocks;

}  // namespace quorvel
