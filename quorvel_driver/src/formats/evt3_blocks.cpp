/*
 * Picks the vector path whose block runs count or emit EVT 3.0 events, and builds at compile time
 * the mask tables for them. Each public function looks its path up through one switch and forwards
 * its arguments unchanged. A path without block code gives zero words or an empty run, leaving
 * state and output cursor untouched.
 */
#include "formats/evt3_blocks.h"

#include "formats/evt3_block_paths.h"
#include "formats/evt3_block_tables.h"

namespace quorvel {

namespace {

constexpr Evt3XOffsets makeXOffsets() {
    Evt3XOffsets t{};
    for (unsigned half = 0; half < 64; ++half) {
        unsigned slot = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
            // Index 1 is the record's upper 8 bytes, where x sits lowest; half 0b100101 puts 0, 2,
            // 5 in slots 0 to 2, the rest staying zero.
            if ((half >> bit) & 1u) t.slot[half][slot++][1] = bit;
        }
    }
    return t;
}

constexpr std::array<std::uint8_t, 64> makeHalfCounts() {
    std::array<std::uint8_t, 64> t{};
    // i >> 1 is below i, so its count is already filled in: t[6] = t[3] + 0 = 2.
    for (unsigned i = 1; i < 64; ++i) t[i] = static_cast<std::uint8_t>(t[i >> 1] + (i & 1u));
    return t;
}

}  // namespace

constinit const Evt3XOffsets kEvt3XOffsets = makeXOffsets();
constinit const std::array<std::uint8_t, 64> kEvt3HalfCounts = makeHalfCounts();

namespace {

const Evt3BlockPath* blocksOf(simd::Path path) {
    switch (path) {
#if QUORVEL_SIMD_X86
    case simd::Path::Sse2: return &kEvt3Sse2Blocks;
    case simd::Path::Avx2: return &kEvt3Avx2Blocks;
    case simd::Path::Avx512: return &kEvt3Avx512Blocks;
#endif
    // Where the cases above are compiled out, every path ends here.
    default: return nullptr;
    }
}

}  // namespace

unsigned evt3BlockWords(simd::Path path) {
    const Evt3BlockPath* blocks = blocksOf(path);
    return blocks != nullptr ? blocks->words : 0;
}

Evt3BlockRun countEvt3Blocks(simd::Path path, const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                             const Evt3BlockLimits& limits) {
    const Evt3BlockPath* p = blocksOf(path);
    return p != nullptr ? p->count(words, blocks, state, limits) : Evt3BlockRun{};
}

Evt3BlockRun emitEvt3Blocks(simd::Path path, const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                            const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                            const EventRecord* limit) {
    const Evt3BlockPath* p = blocksOf(path);
    return p != nullptr ? p->emit(words, blocks, state, limits, timeBase, out, limit) : Evt3BlockRun{};
}

}  // namespace quorvel
