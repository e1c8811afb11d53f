// The elements of an AEDAT 4 event packet that are records already: each
// counts (a time >= 0, inside the sensor), holds polarity 0 or 1 with zero
// padding, as writers write them, and lies in the span a read asks for.
// Their 16 bytes are then exactly an EventRecord's, so a read can copy a
// run of them as it is instead of converting each one (aedat4_packets.h).
//
// The test is made on the process's vector path (simd/simd_path.h): AVX2
// and AVX-512 test two elements per register, the others one at a time;
// every path answers the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/simd_path.h"

namespace quorvel::aedat4 {

struct PlainLimits {
    unsigned width = 0;   // the sensor, each side at most 32767
    unsigned height = 0;
    std::uint64_t start = 0;  // the span: start <= t < start + span
    std::uint64_t span = 0;
};

// How many of the `count` elements at `bytes` (16 each, at any alignment),
// from the first on, are plain records within `limits`.
std::size_t plainElementPrefix(simd::Path path, const std::uint8_t* bytes, std::size_t count, const PlainLimits& limits);

// The same, one element at a time: the reference of every path.
std::size_t plainElementPrefixOneByOne(const std::uint8_t* bytes, std::size_t count, const PlainLimits& limits);

}  // namespace quorvel::aedat4
