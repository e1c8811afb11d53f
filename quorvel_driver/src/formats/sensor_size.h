// The sensor sizes a file may state, one rule for every format: whole
// numbers from 1 to kMaxSensorSide on each side. Larger than any event
// sensor made, small enough that a frame of the viewer (one byte a pixel)
// stays a few megabytes; a size a header states in any other way (0, a
// fraction, a sign, beyond the limit) is not a sensor's.
#pragma once

#include <cstdint>

namespace quorvel {

inline constexpr unsigned kMaxSensorSide = 4096;

constexpr bool isSensorSide(std::uint64_t side) { return side >= 1 && side <= kMaxSensorSide; }
constexpr bool isSensorSize(std::uint64_t width, std::uint64_t height) {
    return isSensorSide(width) && isSensorSide(height);
}

}  // namespace quorvel
