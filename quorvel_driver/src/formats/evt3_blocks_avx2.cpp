// EVT 3.0 blocks with AVX2: 32 words as two registers of sixteen lanes.
// Byte shifts of AVX2 stay within each 128-bit half, so every scan runs
// within the halves first and is then carried from half to half.
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "formats/evt3_block_paths.h"
#include "formats/evt3_block_tables.h"
#include "formats/evt3_blocks.h"
#include "formats/evt3_format.h"

QUORVEL_TARGET_AVX2_BEGIN

namespace quorvel::avx2 {
namespace {

struct Lanes {
    static constexpr unsigned kWords = 32;
    struct V {
        __m256i lo, hi;  // lanes 0..15, 16..31
    };
    using M = V;

    static V load(const std::uint8_t* p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
    }
    static V splat(std::uint16_t v) {
        const __m256i x = _mm256_set1_epi16(static_cast<short>(v));
        return {x, x};
    }
    static V andV(V a, V b) { return {_mm256_and_si256(a.lo, b.lo), _mm256_and_si256(a.hi, b.hi)}; }
    static V orV(V a, V b) { return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)}; }
    static V addV(V a, V b) { return {_mm256_add_epi16(a.lo, b.lo), _mm256_add_epi16(a.hi, b.hi)}; }
    static V subV(V a, V b) { return {_mm256_sub_epi16(a.lo, b.lo), _mm256_sub_epi16(a.hi, b.hi)}; }
    static V maxV(V a, V b) { return {_mm256_max_epi16(a.lo, b.lo), _mm256_max_epi16(a.hi, b.hi)}; }
    template <int n>
    static V shiftRight(V a) {
        return {_mm256_srli_epi16(a.lo, n), _mm256_srli_epi16(a.hi, n)};
    }
    static M eq(V a, V b) { return {_mm256_cmpeq_epi16(a.lo, b.lo), _mm256_cmpeq_epi16(a.hi, b.hi)}; }
    static M gt(V a, V b) { return {_mm256_cmpgt_epi16(a.lo, b.lo), _mm256_cmpgt_epi16(a.hi, b.hi)}; }
    static M mAnd(M a, M b) { return andV(a, b); }
    static M mOr(M a, M b) { return orV(a, b); }
    static M mAndNot(M a, M b) { return {_mm256_andnot_si256(a.lo, b.lo), _mm256_andnot_si256(a.hi, b.hi)}; }
    static std::uint64_t lanes(M m) {
        // The pack interleaves the registers by 128-bit half; the permute
        // puts the lanes back in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(m.lo, m.hi), 0xD8);
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    }
    static V select(M m, V a) { return andV(m, a); }
    static V blend(M m, V a, V b) { return {_mm256_blendv_epi8(b.lo, a.lo, m.lo), _mm256_blendv_epi8(b.hi, a.hi, m.hi)}; }
    static M firstLane() { return {_mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), _mm256_setzero_si256()}; }

    // Per 128-bit half, its lane 7 in every lane.
    static __m256i lastOfEight(__m256i x) {
        const __m256i top = _mm256_shufflehi_epi16(x, 0xFF);
        return _mm256_unpackhi_epi64(top, top);
    }
    // The low half's lane 7 in every lane of the high half; zero below.
    static __m256i lowHalfCarry(__m256i x) { return lastOfEight(_mm256_permute2x128_si256(x, x, 0x08)); }
    // Lane 15 in every lane.
    static __m256i lastOfSixteen(__m256i x) { return _mm256_permute4x64_epi64(_mm256_shufflehi_epi16(x, 0xFF), 0xFF); }

    // Inclusive prefix scans with an operation (Max, Add): three steps
    // within each half, the low half's last lane into the high half, then
    // the low register's last lane into the high register.
    struct Max {
        static __m256i apply(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
    };
    struct Add {
        static __m256i apply(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    };
    template <class Op>
    static __m256i scanInHalves(__m256i x) {
        x = Op::apply(x, _mm256_slli_si256(x, 2));
        x = Op::apply(x, _mm256_slli_si256(x, 4));
        x = Op::apply(x, _mm256_slli_si256(x, 8));
        return Op::apply(x, lowHalfCarry(x));
    }
    template <class Op>
    static V scan(V a) {
        a.lo = scanInHalves<Op>(a.lo);
        a.hi = Op::apply(scanInHalves<Op>(a.hi), lastOfSixteen(a.lo));
        return a;
    }
    static V scanMax(V a) { return scan<Max>(a); }
    static V scanAdd(V a) { return scan<Add>(a); }
    static void latestInHalves(__m256i& v, __m256i& m) {
        v = _mm256_or_si256(v, _mm256_andnot_si256(m, _mm256_slli_si256(v, 2)));
        m = _mm256_or_si256(m, _mm256_slli_si256(m, 2));
        v = _mm256_or_si256(v, _mm256_andnot_si256(m, _mm256_slli_si256(v, 4)));
        m = _mm256_or_si256(m, _mm256_slli_si256(m, 4));
        v = _mm256_or_si256(v, _mm256_andnot_si256(m, _mm256_slli_si256(v, 8)));
        m = _mm256_or_si256(m, _mm256_slli_si256(m, 8));
        v = _mm256_or_si256(v, _mm256_andnot_si256(m, lowHalfCarry(v)));
        m = _mm256_or_si256(m, lowHalfCarry(m));
    }
    static V scanLatest(V value, M mark) {
        V v = andV(value, mark);
        M m = mark;
        latestInHalves(v.lo, m.lo);
        latestInHalves(v.hi, m.hi);
        v.hi = _mm256_or_si256(v.hi, _mm256_andnot_si256(m.hi, lastOfSixteen(v.lo)));
        return v;
    }
    // Within each half, with the lane's number in the bits above the value
    // ((lane in half + 1) << 11; unmarked lanes are 0), the latest marked
    // lane is the largest; a lane whose half has none before it takes the
    // half before.
    static V scanLatestRow(V value, M mark) {
        const __m256i tags = _mm256_setr_epi16(0x0800, 0x1000, 0x1800, 0x2000, 0x2800, 0x3000, 0x3800, 0x4000, 0x0800, 0x1000,
                                               0x1800, 0x2000, 0x2800, 0x3000, 0x3800, 0x4000);
        V t = andV(mark, orV(value, {tags, tags}));
        for (__m256i* x : {&t.lo, &t.hi}) {
            *x = _mm256_max_epi16(*x, _mm256_slli_si256(*x, 2));
            *x = _mm256_max_epi16(*x, _mm256_slli_si256(*x, 4));
            *x = _mm256_max_epi16(*x, _mm256_slli_si256(*x, 8));
            *x = _mm256_blendv_epi8(*x, lowHalfCarry(*x), _mm256_cmpeq_epi16(*x, _mm256_setzero_si256()));
        }
        t.hi = _mm256_blendv_epi8(t.hi, lastOfSixteen(t.lo), _mm256_cmpeq_epi16(t.hi, _mm256_setzero_si256()));
        return andV(t, splat(0x07FF));
    }
    static std::uint32_t lastValue(V a) { return static_cast<std::uint32_t>(_mm256_extract_epi16(a.hi, 15)); }
    static void storeRests(std::uint64_t* out, V x, V y, V polarity) {
        storeSixteenRests(out, x.lo, y.lo, polarity.lo);
        storeSixteenRests(out + 16, x.hi, y.hi, polarity.hi);
    }
    // The interleaving within halves comes out in lane order once the
    // quarters of each register are taken as 0 2 1 3; then r0 holds the
    // rests of lanes 0 1 | 4 5 and r1 those of 2 3 | 6 7, which the
    // 128-bit permutes put in order.
    static void storeSixteenRests(std::uint64_t* out, __m256i x, __m256i y, __m256i polarity) {
        auto* to = reinterpret_cast<__m256i*>(out);
        const __m256i xo = _mm256_permute4x64_epi64(x, 0xD8), yo = _mm256_permute4x64_epi64(y, 0xD8);
        const __m256i po = _mm256_permute4x64_epi64(polarity, 0xD8);
        const __m256i xyLow = _mm256_unpacklo_epi16(xo, yo), xyHigh = _mm256_unpackhi_epi16(xo, yo);
        const __m256i pLow = _mm256_unpacklo_epi16(po, _mm256_setzero_si256());
        const __m256i pHigh = _mm256_unpackhi_epi16(po, _mm256_setzero_si256());
        const __m256i r0 = _mm256_unpacklo_epi32(xyLow, pLow), r1 = _mm256_unpackhi_epi32(xyLow, pLow);
        const __m256i r2 = _mm256_unpacklo_epi32(xyHigh, pHigh), r3 = _mm256_unpackhi_epi32(xyHigh, pHigh);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(r0, r1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(r0, r1, 0x31));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(r2, r3, 0x20));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(r2, r3, 0x31));
    }
    static void store(std::uint16_t* out, V a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a.lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), a.hi);
    }

    // Bits set per byte from a table of nibbles, summed by SAD into 64-bit lanes.
    using Counts = __m256i;
    static Counts noCounts() { return _mm256_setzero_si256(); }
    static __m256i bitsPerByte(__m256i x) {
        const __m256i nibbles = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                                 2, 3, 2, 3, 3, 4);
        const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
        return _mm256_add_epi8(_mm256_shuffle_epi8(nibbles, low), _mm256_shuffle_epi8(nibbles, high));
    }
    static V bitsPerLane(V bits) {
        const __m256i low = _mm256_set1_epi16(0x00FF);
        const __m256i lo = bitsPerByte(bits.lo), hi = bitsPerByte(bits.hi);
        return {_mm256_add_epi16(_mm256_and_si256(lo, low), _mm256_srli_epi16(lo, 8)),
                _mm256_add_epi16(_mm256_and_si256(hi, low), _mm256_srli_epi16(hi, 8))};
    }
    static Counts addCounts(Counts c, V bits) {
        const __m256i perByte = _mm256_add_epi8(bitsPerByte(bits.lo), bitsPerByte(bits.hi));
        return _mm256_add_epi64(c, _mm256_sad_epu8(perByte, _mm256_setzero_si256()));
    }
    static std::uint64_t sumCounts(Counts c) {
        const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) + static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
    }

    static unsigned bitCount(std::uint64_t x) { return static_cast<unsigned>(std::popcount(x)); }

    // Two records per store: the record in both halves, plus the offsets
    // of two slots.
    static void expand(EventRecord* out, __m128i record, unsigned mask) {
        const __m256i first = _mm256_broadcastsi128_si256(record);
        half(out, first, mask & 63u);
        half(out + std::popcount(mask & 63u), _mm256_add_epi64(first, _mm256_setr_epi64x(0, 6, 0, 6)), mask >> 6);
    }
    static void half(EventRecord* out, __m256i record, unsigned bits) {
        const auto* offsets = reinterpret_cast<const __m256i*>(kEvt3XOffsets.slot[bits]);
        auto* to = reinterpret_cast<__m256i*>(out);
        for (int j = 0; j < 3; ++j) _mm256_storeu_si256(to + j, _mm256_add_epi64(record, _mm256_load_si256(offsets + j)));
    }
};

#include "formats/evt3_block_kernel.h"

}  // namespace
}  // namespace quorvel::avx2

namespace quorvel {

const Evt3BlockPath kEvt3Avx2Blocks = {avx2::Lanes::kWords, &avx2::countRun<avx2::Lanes>, &avx2::emitRun<avx2::Lanes>};

}  // namespace quorvel

QUORVEL_TARGET_END

#endif
