// The block runs of each vector path (evt3_blocks_<path>.cpp), which
// evt3_blocks.cpp dispatches to. Only that file and the paths include this.
#pragma once

#include "formats/evt3_blocks.h"

namespace quorvel {

namespace sse2 {
constexpr unsigned kEvt3BlockWords = 16;
Evt3BlockRun countEvt3Blocks(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                             const Evt3BlockLimits& limits);
Evt3BlockRun emitEvt3Blocks(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                            const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                            const EventRecord* limit);
}  // namespace sse2

namespace avx2 {
constexpr unsigned kEvt3BlockWords = 32;
Evt3BlockRun countEvt3Blocks(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                             const Evt3BlockLimits& limits);
Evt3BlockRun emitEvt3Blocks(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                            const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                            const EventRecord* limit);
}  // namespace avx2

namespace avx512 {
constexpr unsigned kEvt3BlockWords = 32;
Evt3BlockRun countEvt3Blocks(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                             const Evt3BlockLimits& limits);
Evt3BlockRun emitEvt3Blocks(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                            const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                            const EventRecord* limit);
}  // namespace avx512

}  // namespace quorvel
