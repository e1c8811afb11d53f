// EVT 3.0 blocks with AVX-512: 32 words in one register, lane masks in mask
// registers. Word permutes move lanes across the whole register, so a scan
// is five steps of one permute each.
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "formats/evt3_block_paths.h"
#include "formats/evt3_block_tables.h"
#include "formats/evt3_blocks.h"
#include "formats/evt3_format.h"

namespace quorvel::avx512 {
namespace {

// Lane l of entry s holds l - 2^s: the lanes of a shift up by 2^s.
struct alignas(64) ShiftIndices {
    std::uint16_t lane[5][32];
};
constexpr ShiftIndices makeShiftIndices() {
    ShiftIndices t{};
    for (unsigned s = 0; s < 5; ++s) {
        for (unsigned l = 0; l < 32; ++l) t.lane[s][l] = static_cast<std::uint16_t>((l - (1u << s)) & 31u);
    }
    return t;
}
constexpr ShiftIndices kShiftIndices = makeShiftIndices();

// The word permutes that build rests (x | y << 16 | polarity << 32) of 32
// lanes: pairs[h] interleaves x and y of lanes 16h..16h+15; widen[h] moves
// pairs 8h..8h+7 of those to words 0 and 1 of the 64-bit lanes, and
// polarity[q] the polarities of lanes 8q..8q+7 to word 2.
struct alignas(64) RestIndices {
    std::uint16_t pairs[2][32];
    std::uint16_t widen[2][32];
    std::uint16_t polarity[4][32];
};
constexpr RestIndices makeRestIndices() {
    RestIndices t{};
    for (unsigned h = 0; h < 2; ++h) {
        for (unsigned l = 0; l < 16; ++l) {
            t.pairs[h][2 * l] = static_cast<std::uint16_t>(16 * h + l);           // x: the first source
            t.pairs[h][2 * l + 1] = static_cast<std::uint16_t>(32 + 16 * h + l);  // y: the second
        }
        for (unsigned r = 0; r < 8; ++r) {
            t.widen[h][4 * r] = static_cast<std::uint16_t>(2 * (8 * h + r));
            t.widen[h][4 * r + 1] = static_cast<std::uint16_t>(2 * (8 * h + r) + 1);
        }
    }
    for (unsigned q = 0; q < 4; ++q) {
        for (unsigned r = 0; r < 8; ++r) t.polarity[q][4 * r + 2] = static_cast<std::uint16_t>(8 * q + r);
    }
    return t;
}
constexpr RestIndices kRestIndices = makeRestIndices();

}  // namespace
}  // namespace quorvel::avx512

QUORVEL_TARGET_AVX512_BEGIN

namespace quorvel::avx512 {
namespace {

struct Lanes {
    static constexpr unsigned kWords = 32;
    using V = __m512i;
    using M = __mmask32;

    static V load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static V splat(std::uint16_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static V andV(V a, V b) { return _mm512_and_si512(a, b); }
    static V orV(V a, V b) { return _mm512_or_si512(a, b); }
    static V addV(V a, V b) { return _mm512_add_epi16(a, b); }
    static V subV(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V maxV(V a, V b) { return _mm512_max_epu16(a, b); }
    template <int n>
    static V shiftRight(V a) {
        return _mm512_srli_epi16(a, n);
    }
    static M eq(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static M gt(V a, V b) { return _mm512_cmpgt_epi16_mask(a, b); }
    static M mAnd(M a, M b) { return a & b; }
    static M mOr(M a, M b) { return a | b; }
    static M mAndNot(M a, M b) { return ~a & b; }
    static std::uint64_t lanes(M m) { return m; }
    static V select(M m, V a) { return _mm512_maskz_mov_epi16(m, a); }
    static V blend(M m, V a, V b) { return _mm512_mask_blend_epi16(m, b, a); }
    static M firstLane() { return 1u; }

    // The lanes above 2^step, with lane l taking lane l - 2^step.
    static M above(int step) { return ~((1u << (1 << step)) - 1u); }
    static V indices(int step) { return _mm512_load_si512(kShiftIndices.lane[step]); }

    static V scanMax(V a) {
        for (int s = 0; s < 5; ++s) a = _mm512_max_epu16(a, _mm512_maskz_permutexvar_epi16(above(s), indices(s), a));
        return a;
    }
    static V scanAdd(V a) {
        for (int s = 0; s < 5; ++s) a = _mm512_add_epi16(a, _mm512_maskz_permutexvar_epi16(above(s), indices(s), a));
        return a;
    }
    static V scanLatest(V value, M mark) {
        V v = _mm512_maskz_mov_epi16(mark, value);
        M m = mark;
        for (int s = 0; s < 5; ++s) {
            // Unmarked lanes take the lane 2^s below, which carries the
            // latest mark of the 2^s lanes below it.
            v = _mm512_mask_permutexvar_epi16(v, ~m & above(s), indices(s), v);
            m |= m << (1 << s);
        }
        return v;
    }
    static V scanLatestRow(V value, M mark) { return scanLatest(value, mark); }
    static std::uint32_t lastValue(V a) {
        return static_cast<std::uint32_t>(_mm_extract_epi16(_mm512_extracti32x4_epi32(a, 3), 7));
    }
    static void store(std::uint16_t* out, V a) { _mm512_storeu_si512(out, a); }
    // Lane l's x, y, polarity and a zero as the four words of rest l:
    // x and y interleaved into pairs, each pair and a polarity moved to
    // their words of a 64-bit lane.
    static void storeRests(std::uint64_t* out, V x, V y, V polarity) {
        const __m512i pairs[2] = {_mm512_permutex2var_epi16(x, _mm512_load_si512(kRestIndices.pairs[0]), y),
                                  _mm512_permutex2var_epi16(x, _mm512_load_si512(kRestIndices.pairs[1]), y)};
        for (int q = 0; q < 4; ++q) {
            const __m512i xy = _mm512_maskz_permutexvar_epi16(0x33333333u, _mm512_load_si512(kRestIndices.widen[q & 1]), pairs[q >> 1]);
            const __m512i p = _mm512_maskz_permutexvar_epi16(0x44444444u, _mm512_load_si512(kRestIndices.polarity[q]), polarity);
            _mm512_storeu_si512(out + 8 * q, _mm512_or_si512(xy, p));
        }
    }

    // For counting, the time lows matter only for whether they go back, the
    // last one, and the one in force at a lane: the TIME_LOW values packed
    // into the low lanes give all three without a scan.
    template <class Block>
    struct CountedLows {
        std::uint16_t values[33];  // values[0] is the state's, then the block's in order
        std::uint32_t count;
        std::uint32_t lowLanes;
        bool back;
        CountedLows(const Block& b, std::uint32_t timeLowIn)
            : count(static_cast<std::uint32_t>(std::popcount(static_cast<std::uint32_t>(b.isLow)))), lowLanes(b.isLow) {
            const __m512i packed = _mm512_maskz_compress_epi16(b.isLow, b.v12);
            // Each beside the one before it, the first beside the state's.
            const __m512i before = _mm512_mask_permutexvar_epi16(splat(static_cast<std::uint16_t>(timeLowIn)), above(0), indices(0), packed);
            const M used = count == 32 ? ~0u : (1u << count) - 1u;
            back = _mm512_mask_cmplt_epu16_mask(used, packed, before) != 0;
            values[0] = static_cast<std::uint16_t>(timeLowIn);
            _mm512_storeu_si512(values + 1, packed);
        }
        std::uint32_t last() const { return values[count]; }
        std::uint32_t at(unsigned lane) const {
            return values[std::popcount(lowLanes & ((2u << lane) - 1u))];  // 2 << 31 is 0: every lane
        }
    };

    using Counts = __m512i;  // 32-bit lanes
    static Counts noCounts() { return _mm512_setzero_si512(); }
    static V bitsPerLane(V bits) { return _mm512_popcnt_epi16(bits); }
    static Counts addCounts(Counts c, V bits) {
        return _mm512_add_epi32(c, _mm512_madd_epi16(_mm512_popcnt_epi16(bits), _mm512_set1_epi16(1)));
    }
    static std::uint64_t sumCounts(Counts c) { return static_cast<std::uint32_t>(_mm512_reduce_add_epi32(c)); }

    static unsigned bitCount(std::uint64_t x) { return static_cast<unsigned>(std::popcount(x)); }

    // Four records per store: the record in every 128-bit quarter, plus the
    // offsets of four slots.
    static void expand(EventRecord* out, __m128i record, unsigned mask) {
        const __m512i first = _mm512_broadcast_i32x4(record);
        half(out, first, mask & 63u);
        half(out + std::popcount(mask & 63u), _mm512_add_epi64(first, _mm512_set4_epi64(6, 0, 6, 0)), mask >> 6);
    }
    static void half(EventRecord* out, __m512i record, unsigned bits) {
        const auto* offsets = kEvt3XOffsets.slot[bits];
        _mm512_storeu_si512(out, _mm512_add_epi64(record, _mm512_load_si512(offsets)));
        _mm512_storeu_si512(out + 4, _mm512_add_epi64(record, _mm512_load_si512(offsets + 4)));
    }
};

#include "formats/evt3_block_kernel.h"

}  // namespace
}  // namespace quorvel::avx512

namespace quorvel {

const Evt3BlockPath kEvt3Avx512Blocks = {avx512::Lanes::kWords, &avx512::countRun<avx512::Lanes>, &avx512::emitRun<avx512::Lanes>};

}  // namespace quorvel

QUORVEL_TARGET_END

#endif
