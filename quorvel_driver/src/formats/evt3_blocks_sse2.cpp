// EVT 3.0 blocks with SSE2, the x86-64 baseline: 16 words as two registers
// of eight lanes.
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "formats/evt3_block_paths.h"
#include "formats/evt3_block_tables.h"
#include "formats/evt3_blocks.h"
#include "formats/evt3_format.h"

namespace quorvel::sse2 {
namespace {

// Supplies the 16-lane operations with which the block kernel included below is instantiated as
// countRun and emitRun. Everything is static and holds no state: values travel as pairs of
// registers, and masks have the same type, with each lane all ones or all zeros, so plain bit
// logic selects lanes. The scans let a lane see the lanes before it, working inside each register
// first and then carrying lane 7 into the high one. The results leave as 64-bit rests, summed bit
// counts or event records.
struct Lanes {
    static constexpr unsigned kWords = 16;
    struct V {
        __m128i lo, hi;  // lanes 0..7, 8..15
    };
    using M = V;

    static V load(const std::uint8_t* p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))};
    }
    static V splat(std::uint16_t v) {
        const __m128i x = _mm_set1_epi16(static_cast<short>(v));
        return {x, x};
    }
    static V andV(V a, V b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
    static V orV(V a, V b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
    static V addV(V a, V b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }
    static V subV(V a, V b) { return {_mm_sub_epi16(a.lo, b.lo), _mm_sub_epi16(a.hi, b.hi)}; }
    // The 16-bit maximum of SSE2 is signed, so lanes must stay below 0x8000: 0x8000 would count as
    // -32768 and lose to 0.
    static V maxV(V a, V b) { return {_mm_max_epi16(a.lo, b.lo), _mm_max_epi16(a.hi, b.hi)}; }
    template <int n>
    static V shiftRight(V a) {
        return {_mm_srli_epi16(a.lo, n), _mm_srli_epi16(a.hi, n)};
    }
    static M eq(V a, V b) { return {_mm_cmpeq_epi16(a.lo, b.lo), _mm_cmpeq_epi16(a.hi, b.hi)}; }
    // Signed as well, with the same limit on the lanes.
    static M gt(V a, V b) { return {_mm_cmpgt_epi16(a.lo, b.lo), _mm_cmpgt_epi16(a.hi, b.hi)}; }
    static M mAnd(M a, M b) { return andV(a, b); }
    static M mOr(M a, M b) { return orV(a, b); }
    static M mAndNot(M a, M b) { return {_mm_andnot_si128(a.lo, b.lo), _mm_andnot_si128(a.hi, b.hi)}; }
    static std::uint64_t lanes(M m) {
        // Saturation packs a lane of 0xFFFF (-1) to the byte 0xFF and 0 to 0, low register first,
        // so bit l of the result is lane l and bits 16 and up are 0.
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m.lo, m.hi)));
    }
    static V select(M m, V a) { return andV(m, a); }
    static V blend(M m, V a, V b) { return orV(andV(m, a), mAndNot(m, b)); }
    static M firstLane() { return {_mm_cvtsi32_si128(0xFFFF), _mm_setzero_si128()}; }

    // Lane 7 in every lane.
    static __m128i lastOfEight(__m128i x) {
        // Copies lane 7 over lanes 4..7; the unpack then repeats that upper half in the lower one.
        const __m128i top = _mm_shufflehi_epi16(x, 0xFF);
        return _mm_unpackhi_epi64(top, top);
    }
    // Inclusive prefix scans with an operation (Max, Add, MaxUnsigned):
    // three steps within each register, then the low one's last lane into
    // the high one.
    struct Max {
        static __m128i apply(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
    };
    struct Add {
        static __m128i apply(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    };
    // SSE2 has no unsigned maximum of 16-bit lanes: max(a, b) = (a -sat b) + b.
    struct MaxUnsigned {
        // With a = 9, b = 5 this is 4 + 5 = 9; with a = 5, b = 9 it is 0 + 9 = 9. The sum is one
        // of the inputs, so it cannot overflow.
        static __m128i apply(__m128i a, __m128i b) { return _mm_add_epi16(_mm_subs_epu16(a, b), b); }
    };
    template <class Op>
    static V scan(V a) {
        // Byte shifts of 2, 4 and 8 move lanes up by 1, 2 and 4 and fill with 0, which changes
        // neither a sum nor an unsigned maximum; for the signed Max, lanes must not be negative.
        // Adding eight ones gives 1,2,2,2.., then 1,2,3,4,4.., then 1..8.
        for (__m128i* x : {&a.lo, &a.hi}) {
            *x = Op::apply(*x, _mm_slli_si128(*x, 2));
            *x = Op::apply(*x, _mm_slli_si128(*x, 4));
            *x = Op::apply(*x, _mm_slli_si128(*x, 8));
        }
        a.hi = Op::apply(a.hi, lastOfEight(a.lo));
        return a;
    }
    static V scanMax(V a) { return scan<Max>(a); }
    static V scanAdd(V a) { return scan<Add>(a); }
    // Lanes before the first mark come out as 0.
    static V scanLatest(V value, M mark) {
        V v = andV(value, mark);
        M m = mark;
        latestInEight(v.lo, m.lo);
        latestInEight(v.hi, m.hi);
        // By now m.hi covers every lane at or after a mark in the high register; only the lanes
        // before it take the low register's latest value.
        v.hi = _mm_or_si128(v.hi, _mm_andnot_si128(m.hi, lastOfEight(v.lo)));
        return v;
    }
    // With the lane's number in the bits above the value ((lane + 1) << 11;
    // unmarked lanes are 0), the latest marked lane is the largest.
    static V scanLatestRow(V value, M mark) {
        const V tags = {_mm_setr_epi16(0x0800, 0x1000, 0x1800, 0x2000, 0x2800, 0x3000, 0x3800, 0x4000),
                        _mm_setr_epi16(0x4800, 0x5000, 0x5800, 0x6000, 0x6800, 0x7000, 0x7800, static_cast<short>(0x8000))};
        // Values must fit in 11 bits, or they would disturb the tag. Marks at lanes 2 and 5 with
        // values 700 and 3 become 0x1ABC and 0x3003, so lanes 5 and up keep 0x3003 and yield 3.
        // Lane 15's tag is 0x8000, hence the unsigned maximum.
        return andV(scan<MaxUnsigned>(andV(mark, orV(value, tags))), splat(0x07FF));
    }
    static void latestInEight(__m128i& v, __m128i& m) {
        // The value moves before its mask widens: the old mask still shows which lanes are empty.
        // Widened first, it would block the very lanes about to be filled, leaving them 0.
        v = _mm_or_si128(v, _mm_andnot_si128(m, _mm_slli_si128(v, 2)));
        m = _mm_or_si128(m, _mm_slli_si128(m, 2));
        v = _mm_or_si128(v, _mm_andnot_si128(m, _mm_slli_si128(v, 4)));
        m = _mm_or_si128(m, _mm_slli_si128(m, 4));
        v = _mm_or_si128(v, _mm_andnot_si128(m, _mm_slli_si128(v, 8)));
        m = _mm_or_si128(m, _mm_slli_si128(m, 8));
    }
    static std::uint32_t lastValue(V a) { return static_cast<std::uint32_t>(_mm_extract_epi16(a.hi, 7)); }
    static void storeRests(std::uint64_t* out, V x, V y, V polarity) {
        storeEightRests(out, x.lo, y.lo, polarity.lo);
        storeEightRests(out + 8, x.hi, y.hi, polarity.hi);
    }
    // Interleaving x with y and polarity with zero, then those pairs with each other, gives x | y
    // << 16 | polarity << 32 in lane order: x = 5, y = 2, polarity 1 becomes 0x0000000100020005.
    static void storeEightRests(std::uint64_t* out, __m128i x, __m128i y, __m128i polarity) {
        auto* to = reinterpret_cast<__m128i*>(out);
        const __m128i xyLow = _mm_unpacklo_epi16(x, y), xyHigh = _mm_unpackhi_epi16(x, y);
        const __m128i pLow = _mm_unpacklo_epi16(polarity, _mm_setzero_si128());
        const __m128i pHigh = _mm_unpackhi_epi16(polarity, _mm_setzero_si128());
        _mm_storeu_si128(to, _mm_unpacklo_epi32(xyLow, pLow));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi32(xyLow, pLow));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi32(xyHigh, pHigh));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi32(xyHigh, pHigh));
    }
    static void store(std::uint16_t* out, V a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), a.hi);
    }

    // Bits set per 16-bit lane, then summed into 32-bit lanes.
    using Counts = __m128i;
    static Counts noCounts() { return _mm_setzero_si128(); }
    static __m128i bitsPerLane(__m128i x) {
        // Counts by pairs, nibbles and bytes, then adds the two bytes: 0xFFFF goes to 0xAAAA,
        // 0x4444, 0x0808 and 16.
        x = _mm_sub_epi16(x, _mm_and_si128(_mm_srli_epi16(x, 1), _mm_set1_epi16(0x5555)));
        x = _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0x3333)), _mm_and_si128(_mm_srli_epi16(x, 2), _mm_set1_epi16(0x3333)));
        x = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(x, 4)), _mm_set1_epi16(0x0F0F));
        return _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0xFF)), _mm_srli_epi16(x, 8));
    }
    static V bitsPerLane(V bits) { return {bitsPerLane(bits.lo), bitsPerLane(bits.hi)}; }
    static Counts addCounts(Counts c, V bits) {
        const __m128i perLane = _mm_add_epi16(bitsPerLane(bits.lo), bitsPerLane(bits.hi));
        // A lane of perLane is at most 32; multiplying by 1 and adding neighbours widens to 32
        // bits, so a call adds at most 64 to each count.
        return _mm_add_epi32(c, _mm_madd_epi16(perLane, _mm_set1_epi16(1)));
    }
    static std::uint64_t sumCounts(Counts c) {
        alignas(16) std::uint32_t parts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(parts), c);
        // The first term makes the sum 64-bit, so adding the four parts cannot wrap.
        return std::uint64_t{parts[0]} + parts[1] + parts[2] + parts[3];
    }

    static unsigned bitCount(std::uint64_t x) {
        // No popcount instruction in the baseline: the masks have 16 bits.
        return kEvt3HalfCounts[x & 63] + kEvt3HalfCounts[(x >> 6) & 63] + kEvt3HalfCounts[(x >> 12) & 15];
    }

    // Six records per half of the mask, one store each.
    static void expand(EventRecord* out, __m128i record, unsigned mask) {
        const __m128i first = record;
        half(out, first, mask & 63u);
        // The second half starts right after the first half's set bits and overwrites its surplus
        // records; the 6 goes to the upper 64-bit word because these are mask bits 6..11. The mask
        // must stay within 12 bits, as mask >> 6 indexes a table.
        half(out + kEvt3HalfCounts[mask & 63u], _mm_add_epi64(first, _mm_set_epi64x(6, 0)), mask >> 6);
    }
    static void half(EventRecord* out, __m128i record, unsigned bits) {
        const auto* offsets = reinterpret_cast<const __m128i*>(kEvt3XOffsets.slot[bits]);
        auto* to = reinterpret_cast<__m128i*>(out);
        // All six records are written however few bits are set, so the output needs room beyond
        // the records that count: up to twelve for one expand.
        for (int j = 0; j < 6; ++j) _mm_storeu_si128(to + j, _mm_add_epi64(record, _mm_load_si128(offsets + j)));
    }
};

#include "formats/evt3_block_kernel.h"

}  // namespace
}  // namespace quorvel::sse2

namespace quorvel {

const Evt3BlockPath kEvt3Sse2Blocks = {sse2::Lanes::kWords, &sse2::countRun<sse2::Lanes>, &sse2::emitRun<sse2::Lanes>};

}  // namespace quorvel

#endif
