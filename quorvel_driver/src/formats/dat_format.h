// The layout of DAT files: '%' header lines, then two bytes (event type,
// event size), then fixed 8-byte records of two little-endian 32-bit words:
// the timestamp in microseconds (wrapping at 2^32), and x in bits 13..0,
// y in bits 27..14, polarity in bits 31..28 (non-zero is 1).
#pragma once

#include <cstdint>

namespace quorvel::dat {

constexpr std::uint8_t kCdEventType = 0;
constexpr std::uint8_t kRecordBytes = 8;
constexpr unsigned kCoordinateMask = 0x3FFFu;

constexpr std::uint32_t addressWord(unsigned x, unsigned y, unsigned polarity) {
    return (x & kCoordinateMask) | ((y & kCoordinateMask) << 14) | ((polarity & 0xFu) << 28);
}

}  // namespace quorvel::dat
