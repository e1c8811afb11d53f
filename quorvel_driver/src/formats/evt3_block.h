// Evt3Block: eight EVT 3.0 words counted at once with SSE2, for the common
// stretches of a stream: only ADDR_Y, ADDR_X, VECT_BASE_X, VECT_12, VECT_8
// and TIME_LOW words, every row and ADDR_X inside the sensor, time low not
// going back, every vector wholly inside the sensor. Such a block holds
// exactly the events that word by word would find, and leaves the same
// state; any other block is left to the word-by-word decoder (analyse() says
// so), which also owns every rule about corruption.
//
// The type of each word is turned into lane masks, and what a check needs
// from the words before (time low, base x) is carried to it by prefix
// operations across the lanes: no branch per word. In a dense stream the
// types follow each other at random, so a branch per word would mostly be
// mispredicted.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QUORVEL_EVT3_BLOCKS 1
#include <emmintrin.h>
#else
#define QUORVEL_EVT3_BLOCKS 0
#endif

namespace quorvel {

constexpr unsigned kEvt3BlockWords = 8;

#if QUORVEL_EVT3_BLOCKS

// Counts the events of blocks and moves the state over them: what indexing
// and skipping need. Materialising stays word by word, where a mispredicted
// branch costs little beside writing the events.
struct Evt3Block {
    // The block's state at its end, and the number of events it holds.
    std::uint32_t endTimeLow = 0;
    std::uint32_t endY = 0;
    std::uint32_t endBaseX = 0;
    std::uint32_t endPolarity = 0;
    std::uint32_t events = 0;
    std::uint32_t lastEventTimeLow = 0;  // the time low of the block's last event, when it has one

    // Analyses the eight little-endian words at `words` from the state
    // (time low, row, base x at most 2048, vector polarity) before them.
    // False when the block must be decoded word by word; then nothing else is
    // set.
    bool analyse(const std::uint8_t* words, unsigned width, unsigned height, std::uint32_t timeLowIn,
                 std::uint32_t yIn, std::uint32_t baseXIn, std::uint32_t polarityIn) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        const __m128i type = _mm_srli_epi16(w, 12);
        const __m128i v = _mm_and_si128(w, _mm_set1_epi16(0x07FF));
        const __m128i v12 = _mm_and_si128(w, _mm_set1_epi16(0x0FFF));
        const __m128i isY = _mm_cmpeq_epi16(type, _mm_setzero_si128());
        const __m128i isX = _mm_cmpeq_epi16(type, _mm_set1_epi16(2));
        const __m128i isBase = _mm_cmpeq_epi16(type, _mm_set1_epi16(3));
        const __m128i is12 = _mm_cmpeq_epi16(type, _mm_set1_epi16(4));
        const __m128i is8 = _mm_cmpeq_epi16(type, _mm_set1_epi16(5));
        const __m128i isLow = _mm_cmpeq_epi16(type, _mm_set1_epi16(6));
        const __m128i isVector = _mm_or_si128(is12, is8);

        // Other types, rows or ADDR_X outside the sensor: word by word.
        __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(type, _mm_set1_epi16(1)), _mm_cmpgt_epi16(type, _mm_set1_epi16(6)));
        bad = _mm_or_si128(bad, _mm_and_si128(isY, _mm_cmpgt_epi16(v, _mm_set1_epi16(static_cast<short>(height - 1)))));
        bad = _mm_or_si128(bad, _mm_and_si128(isX, _mm_cmpgt_epi16(v, _mm_set1_epi16(static_cast<short>(width - 1)))));

        // Time low: the running maximum from the state's; a TIME_LOW below
        // it goes back in time.
        const __m128i lowIn = _mm_set1_epi16(static_cast<short>(timeLowIn));
        __m128i low = _mm_and_si128(v12, isLow);
        low = _mm_max_epi16(low, _mm_slli_si128(low, 2));
        low = _mm_max_epi16(low, _mm_slli_si128(low, 4));
        low = _mm_max_epi16(low, _mm_slli_si128(low, 8));
        low = _mm_max_epi16(low, lowIn);
        const __m128i lowBefore = _mm_max_epi16(_mm_slli_si128(low, 2), lowIn);
        bad = _mm_or_si128(bad, _mm_and_si128(isLow, _mm_cmpgt_epi16(lowBefore, v12)));

        // Base x: each vector's base is the latest VECT_BASE_X plus the
        // advances of the vectors since. S is the running sum of advances.
        const __m128i advance = _mm_or_si128(_mm_and_si128(is12, _mm_set1_epi16(12)), _mm_and_si128(is8, _mm_set1_epi16(8)));
        __m128i sum = advance;
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 2));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
        const int total = _mm_extract_epi16(sum, 7);
        // No vector passes the largest base of the block plus every advance
        // in it: when that is inside the sensor, no vector needs a base of
        // its own to be checked (the common case, and all that counting
        // needs).
        __m128i bases = _mm_and_si128(v, isBase);
        bases = _mm_max_epi16(bases, _mm_slli_si128(bases, 2));
        bases = _mm_max_epi16(bases, _mm_slli_si128(bases, 4));
        bases = _mm_max_epi16(bases, _mm_slli_si128(bases, 8));
        const int largestBase = std::max<int>(_mm_extract_epi16(bases, 7), static_cast<int>(baseXIn));
        const bool allInside = largestBase + total <= static_cast<int>(width);
        if (!allInside) {
            // With (base - S) at each VECT_BASE_X (offset to stay positive)
            // carried forward, the base at a vector is that value + S before
            // the vector.
            const __m128i offset = _mm_set1_epi16(kOffset);
            const __m128i sumBefore = _mm_sub_epi16(sum, advance);
            __m128i carried = _mm_add_epi16(_mm_sub_epi16(v, sum), offset);
            carried = latest(carried, isBase, _mm_set1_epi16(static_cast<short>(baseXIn + kOffset)));
            const __m128i baseAt = _mm_add_epi16(_mm_sub_epi16(carried, offset), sumBefore);
            bad = _mm_or_si128(bad, _mm_and_si128(isVector, _mm_cmpgt_epi16(_mm_add_epi16(baseAt, advance),
                                                                            _mm_set1_epi16(static_cast<short>(width)))));
        }
        if (_mm_movemask_epi8(bad) != 0) return false;

        // Event bits: a vector's mask, or bit 0 for ADDR_X.
        const __m128i bitsV = _mm_or_si128(_mm_or_si128(_mm_and_si128(is12, v12), _mm_and_si128(is8, _mm_and_si128(w, _mm_set1_epi16(0xFF)))),
                                           _mm_and_si128(isX, _mm_set1_epi16(1)));
        events = bitsSet(bitsV);

        // The state after the block, from the last word of each kind.
        alignas(16) std::uint16_t lows[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        endTimeLow = lows[7];
        const int eventWords = ~_mm_movemask_epi8(_mm_cmpeq_epi16(bitsV, _mm_setzero_si128())) & 0xFFFF;
        if (eventWords != 0) lastEventTimeLow = lows[lastLane(eventWords)];
        const int rows = _mm_movemask_epi8(isY);
        endY = rows != 0 ? (word(words, lastLane(rows)) & 0x07FFu) : yIn;
        const int baseWords = _mm_movemask_epi8(isBase);
        if (baseWords != 0) {
            const unsigned lane = lastLane(baseWords);
            alignas(16) std::uint16_t sums[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
            const unsigned w0 = word(words, lane);
            endBaseX = (w0 & 0x07FFu) + static_cast<std::uint32_t>(total - sums[lane]);
            endPolarity = (w0 >> 11) & 1u;
        } else {
            endBaseX = baseXIn + static_cast<std::uint32_t>(total);
            endPolarity = polarityIn;
        }
        return true;
    }

private:
    static constexpr short kOffset = 128;  // above the largest sum of advances (8 x 12)

    static unsigned word(const std::uint8_t* words, unsigned lane) {
        return static_cast<unsigned>(words[2 * lane]) | (static_cast<unsigned>(words[2 * lane + 1]) << 8);
    }

    // The highest lane set in a byte mask of 16-bit lanes.
    static unsigned lastLane(int byteMask) {
        return (static_cast<unsigned>(std::bit_width(static_cast<unsigned>(byteMask))) - 1u) / 2u;
    }

    // Per lane: the value of the latest lane at or before it where `mark`
    // is set, else `before`.
    static __m128i latest(__m128i value, __m128i mark, __m128i before) {
        value = _mm_and_si128(value, mark);
        for (int step = 0; step < 3; ++step) {
            const __m128i shiftedValue = step == 0 ? _mm_slli_si128(value, 2) : step == 1 ? _mm_slli_si128(value, 4) : _mm_slli_si128(value, 8);
            const __m128i shiftedMark = step == 0 ? _mm_slli_si128(mark, 2) : step == 1 ? _mm_slli_si128(mark, 4) : _mm_slli_si128(mark, 8);
            value = _mm_or_si128(value, _mm_andnot_si128(mark, shiftedValue));
            mark = _mm_or_si128(mark, shiftedMark);
        }
        return _mm_or_si128(value, _mm_andnot_si128(mark, before));
    }

    // The number of bits set over all lanes (each at most 12).
    static std::uint32_t bitsSet(__m128i x) {
        x = _mm_sub_epi16(x, _mm_and_si128(_mm_srli_epi16(x, 1), _mm_set1_epi16(0x5555)));
        x = _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0x3333)), _mm_and_si128(_mm_srli_epi16(x, 2), _mm_set1_epi16(0x3333)));
        x = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(x, 4)), _mm_set1_epi16(0x0F0F));
        const __m128i sums = _mm_sad_epu8(x, _mm_setzero_si128());
        return static_cast<std::uint32_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
    }
};

#endif

}  // namespace quorvel
