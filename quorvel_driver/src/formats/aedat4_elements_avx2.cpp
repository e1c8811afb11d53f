// The plain-element test of aedat4_elements.h with AVX2: two elements per
// register, four per step. A 64-bit lane of time is tested against the
// span by a signed compare of both sides shifted by 2^63 (AVX2 compares
// 64-bit lanes signed only); the 16-bit lanes of x, y, polarity and
// padding against their limits.
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "formats/aedat4_elements.h"

QUORVEL_TARGET_AVX2_BEGIN

namespace quorvel::aedat4 {

std::size_t plainElementPrefixAvx2(const std::uint8_t* bytes, std::size_t count, const PlainLimits& limits) {
    const auto sign = static_cast<long long>(0x8000000000000000ull);
    // Per 64-bit lane pair (time, rest): the time's span, shifted; the
    // rest's 16-bit lanes x, y, polarity and the first padding byte, and
    // the last two padding bytes, each below its limit and not negative.
    const __m256i start = _mm256_set1_epi64x(static_cast<long long>(limits.start));
    const __m256i spanShifted = _mm256_set1_epi64x(static_cast<long long>(limits.span) ^ sign);
    const __m256i flip = _mm256_set1_epi64x(sign);
    const __m256i restLimits = _mm256_set_epi16(1, 2, static_cast<short>(limits.height), static_cast<short>(limits.width), 0, 0, 0, 0, 1, 2,
                                                static_cast<short>(limits.height), static_cast<short>(limits.width), 0, 0, 0, 0);
    const __m256i minusOne = _mm256_set1_epi16(-1);
    // Which bytes of a compare's mask matter: the time's lane for the time
    // tests, the rest's for the others; per register of two elements.
    constexpr unsigned kTimeBytes = 0x00FF00FFu;
    constexpr unsigned kRestBytes = 0xFF00FF00u;
    const auto test = [&](__m256i v) {
        const __m256i sinceStart = _mm256_xor_si256(_mm256_sub_epi64(v, start), flip);
        const __m256i inSpan = _mm256_cmpgt_epi64(spanShifted, sinceStart);
        const __m256i notNegative = _mm256_cmpgt_epi64(v, _mm256_set1_epi64x(-1));
        const __m256i below = _mm256_and_si256(_mm256_cmpgt_epi16(restLimits, v), _mm256_cmpgt_epi16(v, minusOne));
        const auto time = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(inSpan, notNegative)));
        const auto rest = static_cast<unsigned>(_mm256_movemask_epi8(below));
        return ((time & kTimeBytes) | (rest & kRestBytes)) == 0xFFFFFFFFu;
    };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 16 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 16 * i + 32));
        if (!(test(a) & test(b))) break;
    }
    // The step that broke, and what is short of a step, one by one.
    return i + plainElementPrefixOneByOne(bytes + 16 * i, count - i, limits);
}

}  // namespace quorvel::aedat4

QUORVEL_TARGET_END

#endif
