// The 8-byte polarity event of the cAER family's tools, as AEDAT 3.1 files
// and the "libcaer" payload of ROS 2 event packets store it: a
// little-endian u32 of flags and address, then a signed 32-bit timestamp in
// microseconds that counts up to 2^31 - 1 and wraps to 0. Origin top-left.
#pragma once

#include <cstdint>
#include <cstring>

namespace quorvel::caer {

inline constexpr std::size_t kPolarityEventBytes = 8;

struct PolarityEvent {
    bool valid = false;        // bit 0: an invalidated event is left out
    std::uint8_t polarity = 0;  // bit 1: 1 = ON
    std::uint16_t y = 0;        // bits 16..2
    std::uint16_t x = 0;        // bits 31..17
    std::int32_t timestampUs = 0;
};

// The event stored at `bytes` (8 bytes, little-endian as the machine).
inline PolarityEvent loadPolarityEvent(const std::uint8_t* bytes) {
    std::uint32_t data;
    std::int32_t timestamp;
    std::memcpy(&data, bytes, 4);
    std::memcpy(&timestamp, bytes + 4, 4);
    PolarityEvent e;
    e.valid = (data & 1u) != 0;
    e.polarity = static_cast<std::uint8_t>((data >> 1) & 1u);
    e.y = static_cast<std::uint16_t>((data >> 2) & 0x7FFFu);
    e.x = static_cast<std::uint16_t>((data >> 17) & 0x7FFFu);
    e.timestampUs = timestamp;
    return e;
}

}  // namespace quorvel::caer
