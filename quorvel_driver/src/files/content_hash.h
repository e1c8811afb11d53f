// contentHash: a 64-bit hash of bytes, for telling damaged or changed data
// from what was written (the index cache's checksums, the fingerprint of a
// file's first and last bytes). Not a defence against someone who crafts
// data on purpose: what it guards is checked again where it is used.
//
// Four lanes of multiply and rotate over 8-byte words, so that it runs at
// several GB/s; the result depends on every byte and on the length.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

class ContentHash {
public:
    explicit ContentHash(std::uint64_t seed = 0)
        : lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

    // Adds `size` bytes; bytes added in several calls hash as added at once.
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        length_ += size;
        if (pending_ != 0) {
            const std::size_t take = std::min(kStripe - pending_, size);
            std::memcpy(stripe_ + pending_, bytes, take);
            pending_ += take;
            bytes += take;
            size -= take;
            if (pending_ < kStripe) return;
            mixStripe(stripe_);
            pending_ = 0;
        }
        for (; size >= kStripe; bytes += kStripe, size -= kStripe) mixStripe(bytes);
        std::memcpy(stripe_, bytes, size);
        pending_ = size;
    }

    std::uint64_t value() const {
        std::uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                          std::rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) h = (h ^ round(0, lane)) * kPrime1 + kPrime4;
        h += length_;
        std::size_t at = 0;
        for (; at + 8 <= pending_; at += 8) h = std::rotl(h ^ round(0, word(stripe_ + at)), 27) * kPrime1 + kPrime4;
        for (; at < pending_; ++at) h = std::rotl(h ^ (stripe_[at] * kPrime5), 11) * kPrime1;
        // Every bit of the state reaches every bit of the result.
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        h ^= h >> 32;
        return h;
    }

private:
    static constexpr std::size_t kStripe = 32;
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
    static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;
    static constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
    static constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5u;

    static std::uint64_t word(const std::uint8_t* b) {
        std::uint64_t w;
        std::memcpy(&w, b, 8);
        return w;  // as it lies in memory: the hash of the same bytes is the same on every little-endian machine
    }
    static std::uint64_t round(std::uint64_t lane, std::uint64_t w) { return std::rotl(lane + w * kPrime2, 31) * kPrime1; }
    void mixStripe(const std::uint8_t* b) {
        lanes_[0] = round(lanes_[0], word(b));
        lanes_[1] = round(lanes_[1], word(b + 8));
        lanes_[2] = round(lanes_[2], word(b + 16));
        lanes_[3] = round(lanes_[3], word(b + 24));
    }

    std::uint64_t lanes_[4];
    std::uint8_t stripe_[kStripe] = {};
    std::size_t pending_ = 0;
    std::uint64_t length_ = 0;
};

inline std::uint64_t contentHash(const void* data, std::size_t size, std::uint64_t seed = 0) {
    ContentHash hash(seed);
    hash.add(data, size);
    return hash.value();
}

}  // namespace quorvel
