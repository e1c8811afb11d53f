// SplitMix64: a tiny generator for simulated sensor content. One 64-bit
// state, a handful of operations per draw, the same sequence on every
// platform for a given seed, which makes a simulated stream reproducible.
// Not for anything that needs unpredictability.
#pragma once

#include <cstdint>

namespace quorvel {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed = 0) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1), 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform in [0, bound) for a 24-bit draw `bits`: multiply and shift, no
    // division; the bias is below 2^-13 for the bounds of a sensor (<= 2048).
    static std::uint32_t scale24(std::uint64_t bits, std::uint32_t bound) {
        return static_cast<std::uint32_t>(((bits & 0xFFFFFFull) * bound) >> 24);
    }

private:
    std::uint64_t state_;
};

}  // namespace quorvel
