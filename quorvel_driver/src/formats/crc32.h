// CRC-32 as zlib and IEEE 802.3 compute it (reflected polynomial
// 0xEDB88320, initial and final value 0xFFFFFFFF): what MCAP files check
// their chunks, data section and summary with.
//
// Eight bytes a step from eight tables (the "slicing" form): a chunk's CRC
// is checked once per open, over every byte the chunk holds, so it must
// keep pace with reading the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

namespace crc32_detail {

inline constexpr std::array<std::array<std::uint32_t, 256>, 8> kTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
    return t;
}();

}  // namespace crc32_detail

// Carries a CRC over several pieces: start with 0, feed each piece in order
// with its result. crc32Update(0, whole) is the CRC of the whole.
inline std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    const auto& t = crc32_detail::kTables;
    std::uint32_t c = ~crc;
    while (size >= 8) {
        std::uint32_t low, high;
        std::memcpy(&low, data, 4);  // little-endian, as the readers require of the machine
        std::memcpy(&high, data + 4, 4);
        low ^= c;
        c = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
            t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
        data += 8;
        size -= 8;
    }
    while (size-- != 0) c = t[0][(c ^ *data++) & 0xFFu] ^ (c >> 8);
    return ~c;
}

inline std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) { return crc32Update(0, data, size); }

}  // namespace quorvel
