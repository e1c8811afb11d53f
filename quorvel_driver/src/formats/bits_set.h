// Bits set in the masks of vector words, without the instruction the
// baseline target lacks: its library call in a decoder's loop would cost
// the sink's cursor its registers.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel {

// Bits set in a vector mask, from a table: portable and as fast as the
// instruction, which the baseline target lacks.
inline std::uint32_t bitsSet12(std::uint32_t mask) {
    static constexpr auto table = [] {
        std::array<std::uint8_t, 4096> t{};
        for (unsigned i = 1; i < 4096; ++i) t[i] = static_cast<std::uint8_t>(t[i >> 1] + (i & 1u));
        return t;
    }();
    return table[mask & 0x0FFFu];
}

// Bits set in a 32-bit mask, by halves, quarters and bytes: no call where
// the baseline target lacks the instruction (a call in a decoder's loop
// costs the sink's cursor its registers).
inline std::uint32_t bitsSet32(std::uint32_t mask) {
    mask = mask - ((mask >> 1) & 0x55555555u);
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0Fu;
    return (mask * 0x01010101u) >> 24;
}

}  // namespace quorvel
