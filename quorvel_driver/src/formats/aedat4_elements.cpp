/*
 * Counts the leading plain elements, in the AVX2 loop or one by one as the path says; the AVX2
 * loop also ends in the scalar one.
 */
#include "formats/aedat4_elements.h"

#include <cstring>

namespace quorvel::aedat4 {

std::size_t plainElementPrefixAvx2(const std::uint8_t* bytes, std::size_t count, const PlainLimits& limits);

std::size_t plainElementPrefixOneByOne(const std::uint8_t* bytes, std::size_t count, const PlainLimits& limits) {
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t t;
        std::uint64_t rest;
        std::memcpy(&t, bytes + 16 * i, 8);
        std::memcpy(&rest, bytes + 16 * i + 8, 8);
        // One unsigned compare tests both ends of the span: with start 100 and span 50, t = 149
        // gives 49 and passes, t = 99 wraps to a huge value and fails. Nonzero padding pushes rest
        // >> 32 above 1.
        const bool plain = t >= 0 && static_cast<std::uint64_t>(t) - limits.start < limits.span &&
                           (rest & 0xFFFFu) < limits.width && ((rest >> 16) & 0xFFFFu) < limits.height && (rest >> 32) <= 1;
        if (!plain) return i;
    }
    return count;
}

std::size_t plainElementPrefix(simd::Path path, const std::uint8_t* bytes, std::size_t count, const PlainLimits& limits) {
#if QUORVEL_SIMD_X86
    if (path == simd::Path::Avx2 || path == simd::Path::Avx512) return plainElementPrefixAvx2(bytes, count, limits);
#else
    (void)path;
#endif
    return plainElementPrefixOneByOne(bytes, count, limits);
}

}  // namespace quorvel::aedat4
