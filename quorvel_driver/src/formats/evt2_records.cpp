/*
 * Turns runs of EVT 2.0 event words into 16-byte event records, or only counts them with the
 * lowest and highest of their six low time bits. Both entry functions pick a group function by
 * SIMD path and alternate it with a word-by-word loop: groups take the stretches they can take
 * whole, the loop takes a refused group and the tail. A run ends before the first word that is not
 * an event, which stays unconsumed for the decoder to read next. Events outside the sensor use up
 * a word but give no record and no count. No state outlives a call, and every path writes the same
 * records.
 */
#include "formats/evt2_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/evt2_format.h"

#if QUORVEL_SIMD_X86
#include <immintrin.h>
#endif

namespace quorvel {
namespace {

using evt2::kFirstNonEventWord;

// memcpy, because a byte pointer promises no alignment: reading through a cast pointer would break
// the alignment and aliasing rules.
std::uint32_t load32(const std::uint8_t* b) {
    std::uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}

// Bytes 8..15 of a record: x, y, polarity (records.h fixes the offsets).
std::uint64_t packedRest(std::uint32_t w) {
    // For example w = 0x12402803 (ON, time bits 9, x 5, y 3) gives 0x0000000100030005. The top
    // shift needs no mask, and gives just 0 or 1, because callers stop at a word that is not an
    // event before they pack it. The bytes after the polarity come out as zero.
    return static_cast<std::uint64_t>((w >> 11) & 0x7FFu) | (static_cast<std::uint64_t>(w & 0x7FFu) << 16) |
           (static_cast<std::uint64_t>(w >> 28) << 32);
}

// Word by word, up to `count` words or the first that is not an event.
Evt2Run plainRecords(const std::uint8_t* words, std::size_t count, std::uint64_t timeBase, std::uint32_t width,
                     std::uint32_t height, EventRecord* out) {
    // Words and records are counted apart: a word outside the sensor advances the first alone, so
    // records never exceed words and an `out` with room for `count` records is enough.
    Evt2Run run;
    for (; run.words < count; ++run.words) {
        const std::uint32_t w = load32(words + 4 * run.words);
        if (w >= kFirstNonEventWord) break;
        if (((w >> 11) & 0x7FFu) < width && (w & 0x7FFu) < height) {
            // OR stands in for addition because the base, a TIME_HIGH shifted up by six, has its
            // six low bits clear: 0x1040 with time bits 9 gives 0x1049.
            const std::uint64_t t = timeBase | ((w >> 22) & 0x3Fu);
            const std::uint64_t rest = packedRest(w);
            // The index moves only when a record is written, so the records stay contiguous
            // however many words are skipped between them.
            auto* bytes = reinterpret_cast<unsigned char*>(out + run.records++);
            std::memcpy(bytes, &t, 8);
            std::memcpy(bytes + 8, &rest, 8);
        }
    }
    return run;
}

// Word by word, up to `count` words or the first that is not an event.
Evt2Count plainCount(const std::uint8_t* words, std::size_t count, std::uint32_t width, std::uint32_t height) {
    Evt2Count c;
    for (; c.words < count; ++c.words) {
        const std::uint32_t w = load32(words + 4 * c.words);
        if (w >= kFirstNonEventWord) break;
        if (((w >> 11) & 0x7FFu) < width && (w & 0x7FFu) < height) {
            // Only events inside the sensor touch the bounds. The decoder ORs them onto the time
            // base as the run's first and last time, so a dropped event must not widen them.
            const std::uint32_t low = (w >> 22) & 0x3Fu;
            ++c.events;
            c.minLow = std::min(c.minLow, low);
            c.maxLow = std::max(c.maxLow, low);
        }
    }
    return c;
}

// Adds `more`, counted right after `c`, to it.
void addCount(Evt2Count& c, const Evt2Count& more) {
    // Sums the counts and widens the bounds: 8 events over 5..40 joined with 2 events over 2..30
    // give 10 events over 2..40. A part without events must carry neutral bounds (63 and 0 from
    // the group functions), which leave the other part's bounds as they were.
    c.words += more.words;
    c.events += more.events;
    c.minLow = std::min(c.minLow, more.minLow);
    c.maxLow = std::max(c.maxLow, more.maxLow);
}

#if QUORVEL_SIMD_X86

// Records of four words: the doublewords {base | six bits, base >> 32,
// x | y << 16, polarity}, interleaved from four lanes each.
inline void storeFour(EventRecord* out, __m128i low, __m128i high, __m128i xy, __m128i polarity) {
    // In lanes, lowPairs0 is {low0, high, low1, high} and restPairs0 is {xy0, p0, xy1, p1}.
    // Joining their lower 64-bit halves gives record 0 and their upper halves record 1; the "1"
    // pairs give records 2 and 3 in the same way.
    const __m128i lowPairs0 = _mm_unpacklo_epi32(low, high);
    const __m128i lowPairs1 = _mm_unpackhi_epi32(low, high);
    const __m128i restPairs0 = _mm_unpacklo_epi32(xy, polarity);
    const __m128i restPairs1 = _mm_unpackhi_epi32(xy, polarity);
    auto* to = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(to, _mm_unpacklo_epi64(lowPairs0, restPairs0));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi64(lowPairs0, restPairs0));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi64(lowPairs1, restPairs1));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi64(lowPairs1, restPairs1));
}

// Whole groups of four while every word is an event inside the sensor.
std::size_t sse2Groups(const std::uint8_t* words, std::size_t count, std::uint64_t timeBase, std::uint32_t width,
                       std::uint32_t height, EventRecord* out) {
    // The 64-bit base is split into doublewords. The six low bits never carry, so the upper one is
    // the same for every record of the call.
    const __m128i baseLow = _mm_set1_epi32(static_cast<int>(timeBase & 0xFFFFFFFFu));
    const __m128i baseHigh = _mm_set1_epi32(static_cast<int>(timeBase >> 32));
    const __m128i coordinate = _mm_set1_epi32(0x7FF);
    const __m128i widthLimit = _mm_set1_epi32(static_cast<int>(width));
    const __m128i heightLimit = _mm_set1_epi32(static_cast<int>(height));
    std::size_t i = 0;
    // Written as i + 4 <= count because count - 4 would wrap around for a count below 4. No load
    // reaches past the last word given.
    for (; i + 4 <= count; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
        const __m128i x = _mm_and_si128(_mm_srli_epi32(w, 11), coordinate);
        const __m128i y = _mm_and_si128(w, coordinate);
        // The three top bits are zero exactly for types 0 and 1, the same test as w <
        // kFirstNonEventWord (0x20000000). The shift avoids an unsigned comparison, which SSE2
        // does not have.
        const __m128i events = _mm_cmpeq_epi32(_mm_srli_epi32(w, 29), _mm_setzero_si128());
        const __m128i inside = _mm_and_si128(_mm_cmplt_epi32(x, widthLimit), _mm_cmplt_epi32(y, heightLimit));
        // Tested before anything is stored: one foreign word or one event outside the sensor
        // refuses the whole group, and `out` stays untouched for it.
        if (_mm_movemask_epi8(_mm_and_si128(events, inside)) != 0xFFFF) break;
        const __m128i low = _mm_or_si128(baseLow, _mm_and_si128(_mm_srli_epi32(w, 22), _mm_set1_epi32(0x3F)));
        // out + i is right only because each word taken so far gave exactly one record. Letting a
        // group skip words would need a separate record index here and in the caller.
        storeFour(out + i, low, baseHigh, _mm_or_si128(x, _mm_slli_epi32(y, 16)), _mm_srli_epi32(w, 28));
    }
    // Serves as both the words consumed and the records written.
    return i;
}

// Counts whole groups of four while every word is an event. The time bits
// of the events outside the sensor are masked to the bounds' neutral
// values; SSE2 compares only 16-bit lanes, so the bounds are kept in the
// low halves of the 32-bit lanes, the high halves held at a neutral value.
Evt2Count sse2CountGroups(const std::uint8_t* words, std::size_t count, std::uint32_t width, std::uint32_t height) {
    const __m128i coordinate = _mm_set1_epi32(0x7FF);
    const __m128i lowBits = _mm_set1_epi32(0x3F);
    const __m128i neutralHigh = _mm_set1_epi32(0x003F0000);
    const __m128i widthLimit = _mm_set1_epi32(static_cast<int>(width));
    const __m128i heightLimit = _mm_set1_epi32(static_cast<int>(height));
    __m128i inside = _mm_setzero_si128();  // the events inside, per lane
    // Starts at 63, the highest six-bit value, and the maximum at 0, so the first event inside
    // sets both. If none is inside, the result is 63 and 0, a minimum above the maximum, which the
    // decoder leaves unused when the event count is 0.
    __m128i minLow = _mm_set1_epi32(0x003F003F);
    __m128i maxLow = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
        const __m128i events = _mm_cmpeq_epi32(_mm_srli_epi32(w, 29), _mm_setzero_si128());
        // Unlike sse2Groups, only a word that is not an event refuses the group; events outside
        // the sensor are masked out below, so damage of that kind does not slow the count.
        if (_mm_movemask_epi8(events) != 0xFFFF) break;
        const __m128i x = _mm_and_si128(_mm_srli_epi32(w, 11), coordinate);
        const __m128i y = _mm_and_si128(w, coordinate);
        const __m128i in = _mm_and_si128(_mm_cmplt_epi32(x, widthLimit), _mm_cmplt_epi32(y, heightLimit));
        const __m128i low = _mm_and_si128(_mm_srli_epi32(w, 22), lowBits);
        // A true comparison is all ones, that is -1, so subtracting it adds 1 to the lane.
        inside = _mm_sub_epi32(inside, in);
        // Time bits 5, 9, 50, 2 with the last event outside: the minimum sees 5, 9, 50, 63 and the
        // maximum 5, 9, 50, 0, so the bounds are 5 and 50.
        minLow = _mm_min_epi16(minLow, _mm_or_si128(_mm_or_si128(low, _mm_andnot_si128(in, lowBits)), neutralHigh));
        maxLow = _mm_max_epi16(maxLow, _mm_and_si128(low, in));
    }
    // Across the lanes: the low half of lane 0 then holds the bound.
    inside = _mm_add_epi32(inside, _mm_shuffle_epi32(inside, _MM_SHUFFLE(1, 0, 3, 2)));
    // The first shuffle swapped the 64-bit halves, this one swaps neighbours. Lane counts 3, 4, 4,
    // 2 become 7, 6, 7, 6 and then 13 in every lane.
    inside = _mm_add_epi32(inside, _mm_shuffle_epi32(inside, _MM_SHUFFLE(2, 3, 0, 1)));
    minLow = _mm_min_epi16(minLow, _mm_shuffle_epi32(minLow, _MM_SHUFFLE(1, 0, 3, 2)));
    minLow = _mm_min_epi16(minLow, _mm_shuffle_epi32(minLow, _MM_SHUFFLE(2, 3, 0, 1)));
    maxLow = _mm_max_epi16(maxLow, _mm_shuffle_epi32(maxLow, _MM_SHUFFLE(1, 0, 3, 2)));
    maxLow = _mm_max_epi16(maxLow, _mm_shuffle_epi32(maxLow, _MM_SHUFFLE(2, 3, 0, 1)));
    Evt2Count c;
    c.words = i;
    c.events = static_cast<std::uint32_t>(_mm_cvtsi128_si32(inside));
    // The mask strips the neutral 0x3F held in the upper half of the lane, which would otherwise
    // be read as part of the bound.
    c.minLow = static_cast<std::uint32_t>(_mm_cvtsi128_si32(minLow)) & 0xFFFFu;
    c.maxLow = static_cast<std::uint32_t>(_mm_cvtsi128_si32(maxLow)) & 0xFFFFu;
    return c;
}

#endif

}  // namespace
}  // namespace quorvel

#if QUORVEL_SIMD_X86

// The functions up to the matching end use AVX2 instructions, so they may run only on a processor
// that has them. They are reached solely through the Avx2 cases of the two entry functions; a call
// from elsewhere needs the same guard.
QUORVEL_TARGET_AVX2_BEGIN

namespace quorvel {
namespace {

// Groups of eight. The words are first put in the order 0 2 4 6 | 1 3 5 7,
// so that the interleaving, which AVX2 does within each 128-bit half, comes
// out as records 0 1 | 2 3 | 4 5 | 6 7.
std::size_t avx2Groups(const std::uint8_t* words, std::size_t count, std::uint64_t timeBase, std::uint32_t width,
                       std::uint32_t height, EventRecord* out) {
    // The permutation must match the store order below. Changing one without the other would swap
    // records within the run and raise no error.
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i baseLow = _mm256_set1_epi32(static_cast<int>(timeBase & 0xFFFFFFFFu));
    const __m256i baseHigh = _mm256_set1_epi32(static_cast<int>(timeBase >> 32));
    const __m256i coordinate = _mm256_set1_epi32(0x7FF);
    const __m256i widthLimit = _mm256_set1_epi32(static_cast<int>(width));
    const __m256i heightLimit = _mm256_set1_epi32(static_cast<int>(height));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The group is permuted before the fields are taken out, so x, y, time bits and polarity
        // all share one lane order and one shuffle is enough.
        const __m256i w = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 4 * i)), order);
        const __m256i x = _mm256_and_si256(_mm256_srli_epi32(w, 11), coordinate);
        const __m256i y = _mm256_and_si256(w, coordinate);
        const __m256i events = _mm256_cmpeq_epi32(_mm256_srli_epi32(w, 29), _mm256_setzero_si256());
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(widthLimit, x), _mm256_cmpgt_epi32(heightLimit, y));
        // One mask bit per byte, 32 in all, so a fully accepted group reads as -1 in an int.
        if (_mm256_movemask_epi8(_mm256_and_si256(events, inside)) != -1) break;
        const __m256i low = _mm256_or_si256(baseLow, _mm256_and_si256(_mm256_srli_epi32(w, 22), _mm256_set1_epi32(0x3F)));
        const __m256i xy = _mm256_or_si256(x, _mm256_slli_epi32(y, 16));
        const __m256i polarity = _mm256_srli_epi32(w, 28);
        const __m256i lowPairs0 = _mm256_unpacklo_epi32(low, baseHigh);
        const __m256i lowPairs1 = _mm256_unpackhi_epi32(low, baseHigh);
        const __m256i restPairs0 = _mm256_unpacklo_epi32(xy, polarity);
        const __m256i restPairs1 = _mm256_unpackhi_epi32(xy, polarity);
        auto* to = reinterpret_cast<__m256i*>(out + i);
        // The lower halves of the pairs hold words 0 and 2 on the left, 1 and 3 on the right, so
        // this store writes records 0 and 1, the next one 2 and 3. Each 32-byte store covers two
        // records.
        _mm256_storeu_si256(to, _mm256_unpacklo_epi64(lowPairs0, restPairs0));
        _mm256_storeu_si256(to + 1, _mm256_unpackhi_epi64(lowPairs0, restPairs0));
        _mm256_storeu_si256(to + 2, _mm256_unpacklo_epi64(lowPairs1, restPairs1));
        _mm256_storeu_si256(to + 3, _mm256_unpackhi_epi64(lowPairs1, restPairs1));
    }
    return i;
}

// Counts groups of eight while every word is an event; the order of the
// lanes does not matter here.
Evt2Count avx2CountGroups(const std::uint8_t* words, std::size_t count, std::uint32_t width, std::uint32_t height) {
    const __m256i coordinate = _mm256_set1_epi32(0x7FF);
    const __m256i lowBits = _mm256_set1_epi32(0x3F);
    const __m256i widthLimit = _mm256_set1_epi32(static_cast<int>(width));
    const __m256i heightLimit = _mm256_set1_epi32(static_cast<int>(height));
    __m256i inside = _mm256_setzero_si256();
    __m256i minLow = lowBits;
    __m256i maxLow = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 4 * i));
        const __m256i events = _mm256_cmpeq_epi32(_mm256_srli_epi32(w, 29), _mm256_setzero_si256());
        if (_mm256_movemask_epi8(events) != -1) break;
        const __m256i x = _mm256_and_si256(_mm256_srli_epi32(w, 11), coordinate);
        const __m256i y = _mm256_and_si256(w, coordinate);
        const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(widthLimit, x), _mm256_cmpgt_epi32(heightLimit, y));
        const __m256i low = _mm256_and_si256(_mm256_srli_epi32(w, 22), lowBits);
        inside = _mm256_sub_epi32(inside, in);
        // AVX2 compares unsigned 32-bit lanes directly, so the 16-bit arrangement of the SSE2
        // version is not needed. The neutral values are the same: 63 for the minimum, 0 for the
        // maximum.
        minLow = _mm256_min_epu32(minLow, _mm256_or_si256(low, _mm256_andnot_si256(in, lowBits)));
        maxLow = _mm256_max_epu32(maxLow, _mm256_and_si256(low, in));
    }
    // Folds the upper 128-bit half onto the lower one, then goes on as the SSE2 version does until
    // lane 0 holds the result of all eight lanes.
    __m128i in4 = _mm_add_epi32(_mm256_castsi256_si128(inside), _mm256_extracti128_si256(inside, 1));
    __m128i min4 = _mm_min_epu32(_mm256_castsi256_si128(minLow), _mm256_extracti128_si256(minLow, 1));
    __m128i max4 = _mm_max_epu32(_mm256_castsi256_si128(maxLow), _mm256_extracti128_si256(maxLow, 1));
    in4 = _mm_add_epi32(in4, _mm_shuffle_epi32(in4, _MM_SHUFFLE(1, 0, 3, 2)));
    in4 = _mm_add_epi32(in4, _mm_shuffle_epi32(in4, _MM_SHUFFLE(2, 3, 0, 1)));
    min4 = _mm_min_epu32(min4, _mm_shuffle_epi32(min4, _MM_SHUFFLE(1, 0, 3, 2)));
    min4 = _mm_min_epu32(min4, _mm_shuffle_epi32(min4, _MM_SHUFFLE(2, 3, 0, 1)));
    max4 = _mm_max_epu32(max4, _mm_shuffle_epi32(max4, _MM_SHUFFLE(1, 0, 3, 2)));
    max4 = _mm_max_epu32(max4, _mm_shuffle_epi32(max4, _MM_SHUFFLE(2, 3, 0, 1)));
    Evt2Count c;
    c.words = i;
    c.events = static_cast<std::uint32_t>(_mm_cvtsi128_si32(in4));
    c.minLow = static_cast<std::uint32_t>(_mm_cvtsi128_si32(min4));
    c.maxLow = static_cast<std::uint32_t>(_mm_cvtsi128_si32(max4));
    return c;
}

}  // namespace
}  // namespace quorvel

QUORVEL_TARGET_END

QUORVEL_TARGET_AVX512_BEGIN

namespace quorvel {
namespace {

// Groups of sixteen, in the order that makes the interleaving within each
// 128-bit quarter come out as records 0 1 2 3 | 4 5 6 7 | ...: quarter q
// holds the words q, q + 4, q + 8, q + 12.
std::size_t avx512Groups(const std::uint8_t* words, std::size_t count, std::uint64_t timeBase, std::uint32_t width,
                         std::uint32_t height, EventRecord* out) {
    // Quarter 0 holds words 0, 4, 8, 12 and quarter 1 words 1, 5, 9, 13. The interleaving takes
    // the first lane of each quarter into the first store, which thus holds records 0 to 3, the
    // second lane into the next store, records 4 to 7, and so on.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i baseLow = _mm512_set1_epi32(static_cast<int>(timeBase & 0xFFFFFFFFu));
    const __m512i baseHigh = _mm512_set1_epi32(static_cast<int>(timeBase >> 32));
    const __m512i coordinate = _mm512_set1_epi32(0x7FF);
    const __m512i widthLimit = _mm512_set1_epi32(static_cast<int>(width));
    const __m512i heightLimit = _mm512_set1_epi32(static_cast<int>(height));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // This intrinsic takes the index first, the AVX2 one takes it last.
        const __m512i w = _mm512_permutexvar_epi32(order, _mm512_loadu_si512(words + 4 * i));
        const __m512i x = _mm512_and_si512(_mm512_srli_epi32(w, 11), coordinate);
        const __m512i y = _mm512_and_si512(w, coordinate);
        const __mmask16 events = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(w, 29), _mm512_setzero_si512());
        const __mmask16 inside = _mm512_cmplt_epi32_mask(x, widthLimit) & _mm512_cmplt_epi32_mask(y, heightLimit);
        // Comparisons give one bit per lane here, so sixteen accepted words read as 0xFFFF.
        if ((events & inside) != 0xFFFF) break;
        const __m512i low = _mm512_or_si512(baseLow, _mm512_and_si512(_mm512_srli_epi32(w, 22), _mm512_set1_epi32(0x3F)));
        const __m512i xy = _mm512_or_si512(x, _mm512_slli_epi32(y, 16));
        const __m512i polarity = _mm512_srli_epi32(w, 28);
        const __m512i lowPairs0 = _mm512_unpacklo_epi32(low, baseHigh);
        const __m512i lowPairs1 = _mm512_unpackhi_epi32(low, baseHigh);
        const __m512i restPairs0 = _mm512_unpacklo_epi32(xy, polarity);
        const __m512i restPairs1 = _mm512_unpackhi_epi32(xy, polarity);
        EventRecord* to = out + i;
        // `to` counts in records, four to a 64-byte store, where the narrower versions count in
        // vectors.
        _mm512_storeu_si512(to, _mm512_unpacklo_epi64(lowPairs0, restPairs0));
        _mm512_storeu_si512(to + 4, _mm512_unpackhi_epi64(lowPairs0, restPairs0));
        _mm512_storeu_si512(to + 8, _mm512_unpacklo_epi64(lowPairs1, restPairs1));
        _mm512_storeu_si512(to + 12, _mm512_unpackhi_epi64(lowPairs1, restPairs1));
    }
    return i;
}

// Counts groups of sixteen while every word is an event.
Evt2Count avx512CountGroups(const std::uint8_t* words, std::size_t count, std::uint32_t width, std::uint32_t height) {
    const __m512i coordinate = _mm512_set1_epi32(0x7FF);
    const __m512i lowBits = _mm512_set1_epi32(0x3F);
    const __m512i widthLimit = _mm512_set1_epi32(static_cast<int>(width));
    const __m512i heightLimit = _mm512_set1_epi32(static_cast<int>(height));
    std::uint64_t inside = 0;
    __m512i minLow = lowBits;
    __m512i maxLow = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i w = _mm512_loadu_si512(words + 4 * i);
        if (_mm512_cmpeq_epi32_mask(_mm512_srli_epi32(w, 29), _mm512_setzero_si512()) != 0xFFFF) break;
        const __m512i x = _mm512_and_si512(_mm512_srli_epi32(w, 11), coordinate);
        const __m512i y = _mm512_and_si512(w, coordinate);
        const __mmask16 in = _mm512_cmplt_epi32_mask(x, widthLimit) & _mm512_cmplt_epi32_mask(y, heightLimit);
        const __m512i low = _mm512_and_si512(_mm512_srli_epi32(w, 22), lowBits);
        // The mask has one bit per event inside the sensor, so its population count is the group's
        // share; no per-lane counters have to be folded at the end.
        inside += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(in)));
        // Lanes whose mask bit is clear keep their old bound, which does the work of the neutral
        // values in the narrower versions.
        minLow = _mm512_mask_min_epu32(minLow, in, minLow, low);
        maxLow = _mm512_mask_max_epu32(maxLow, in, maxLow, low);
    }
    Evt2Count c;
    c.words = i;
    c.events = inside;
    c.minLow = _mm512_reduce_min_epu32(minLow);
    c.maxLow = _mm512_reduce_max_epu32(maxLow);
    return c;
}

}  // namespace
}  // namespace quorvel

// The entry functions below stay outside both instruction-set regions, since they run whatever the
// path is, the plain one included.
QUORVEL_TARGET_END

#endif

namespace quorvel {

// Fills `out`, which needs room for `count` records, with the events of words[0, count) that lie
// inside the sensor. If the returned word count is below `count`, the word at that place is not an
// event; the decoder relies on this to leave its record loop.
Evt2Run evt2Records(simd::Path path, const std::uint8_t* words, std::size_t count, std::uint64_t timeBase,
                    std::uint32_t width, std::uint32_t height, EventRecord* out) {
    // Each case sets both variables and the default returns, so `groups` is never null in the
    // loop. A new path must set groupWords too: with 0, a refused group would give a step of 0 and
    // the loop would never end.
    std::size_t (*groups)(const std::uint8_t*, std::size_t, std::uint64_t, std::uint32_t, std::uint32_t, EventRecord*) = nullptr;
    std::size_t groupWords = 0;
    switch (path) {
#if QUORVEL_SIMD_X86
    case simd::Path::Sse2: groups = sse2Groups, groupWords = 4; break;
    case simd::Path::Avx2: groups = avx2Groups, groupWords = 8; break;
    case simd::Path::Avx512: groups = avx512Groups, groupWords = 16; break;
#endif
    // Without x86 support this is the only branch, so every path then goes word by word.
    default: return plainRecords(words, count, timeBase, width, height, out);
    }
    // Groups while they hold only events inside the sensor; the group that
    // does not goes word by word, then groups again.
    Evt2Run run;
    // With AVX2, 20 events and word 10 outside the sensor: the groups take words 0 to 7, the plain
    // loop words 8 to 15 with 7 records, then the groups find too few words and the plain loop
    // takes the last 4. The result is 20 words and 19 records.
    while (run.words < count) {
        // The input moves on by words and the output by records; the two part after the first
        // event outside the sensor.
        const std::size_t taken = groups(words + 4 * run.words, count - run.words, timeBase, width, height, out + run.records);
        run.words += taken;
        run.records += taken;
        // The plain loop gets one group's worth at most, so a single bad event costs one slow
        // group and not the rest of the run. The step is 0 when the groups took everything, which
        // ends the loop normally.
        const std::size_t step = std::min(groupWords, count - run.words);
        const Evt2Run rest = plainRecords(words + 4 * run.words, step, timeBase, width, height, out + run.records);
        run.words += rest.words;
        run.records += rest.records;
        if (rest.words < step) break;  // a word that is not an event
    }
    return run;
}

}  // namespace quorvel

namespace quorvel {

// Counts the events inside the sensor up to the first word that is not an event. `words` includes
// the events outside, so words minus events is the number dropped, which the decoder reports as
// damage.
Evt2Count countEvt2Events(simd::Path path, const std::uint8_t* words, std::size_t count, std::uint32_t width,
                          std::uint32_t height) {
    Evt2Count (*groups)(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t) = nullptr;
    std::size_t groupWords = 0;
    switch (path) {
#if QUORVEL_SIMD_X86
    case simd::Path::Sse2: groups = sse2CountGroups, groupWords = 4; break;
    case simd::Path::Avx2: groups = avx2CountGroups, groupWords = 8; break;
    case simd::Path::Avx512: groups = avx512CountGroups, groupWords = 16; break;
#endif
    default: return plainCount(words, count, width, height);
    }
    // Groups while they hold only events; the group that does not goes
    // word by word up to its word that is not an event.
    Evt2Count c;
    // With AVX2, 30 words and word 19 a TIME_HIGH: the groups take 16 words, the plain loop counts
    // words 16 to 18 and stops short of its step of 8, so the result is 19 words.
    while (c.words < count) {
        // A refused first group adds 0 words and 0 events with neutral bounds, which changes
        // nothing.
        addCount(c, groups(words + 4 * c.words, count - c.words, width, height));
        // A group is refused only for a word that is not an event or for too few words left, so
        // this plain pass is the last one: it meets that word or reaches the end.
        const std::size_t step = std::min(groupWords, count - c.words);
        const Evt2Count rest = plainCount(words + 4 * c.words, step, width, height);
        addCount(c, rest);
        if (rest.words < step) break;  // a word that is not an event
    }
    return c;
}

}  // namespace quorvel
