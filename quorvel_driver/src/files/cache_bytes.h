// CacheWriter and CacheReader: the little-endian byte records of the index
// cache's entries (index_cache.h) and of the readers' indexes inside them
// (cached_file_index.h).
//
// A reader never reads past its bytes: a read that would sets it failed,
// gives zeros, and every later read fails too, so that a parser checks
// ok() once at its end instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel {

class CacheWriter {
public:
    template <class T>
        requires std::is_integral_v<T>
    void put(T value) {
        static_assert(sizeof(T) <= 8);
        std::uint8_t b[sizeof(T)];
        const auto v = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
        bytes_.insert(bytes_.end(), b, b + sizeof(T));
    }
    void put(bool value) { put<std::uint8_t>(value ? 1 : 0); }
    // A length (u64) and the bytes.
    void putBytes(const std::uint8_t* data, std::size_t size) {
        put<std::uint64_t>(size);
        bytes_.insert(bytes_.end(), data, data + size);
    }
    void putBytes(const std::vector<std::uint8_t>& data) { putBytes(data.data(), data.size()); }
    void putString(const std::string& text) {
        putBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class CacheReader {
public:
    CacheReader(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
    explicit CacheReader(const std::vector<std::uint8_t>& bytes) : CacheReader(bytes.data(), bytes.size()) {}

    template <class T>
        requires std::is_integral_v<T>
    T get() {
        static_assert(sizeof(T) <= 8);
        const std::uint8_t* from = at_;
        if (!take(sizeof(T))) return T{};
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(from[i]) << (8 * i);
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
    }
    // Only 0 and 1 are booleans; anything else fails the read.
    bool getBool() {
        const auto v = get<std::uint8_t>();
        if (v > 1) ok_ = false;
        return v == 1;
    }
    // What putBytes wrote, at most `most` bytes (a longer one fails).
    std::vector<std::uint8_t> getBytes(std::size_t most) {
        const auto size = get<std::uint64_t>();
        const std::uint8_t* from = at_;
        if (size > most || size > remaining() || !take(static_cast<std::size_t>(size))) {
            ok_ = false;
            return {};
        }
        return std::vector<std::uint8_t>(from, at_);
    }
    std::string getString(std::size_t most) {
        const std::vector<std::uint8_t> bytes = getBytes(most);
        return std::string(bytes.begin(), bytes.end());
    }

    // Fails the read when `holds` is false (a value out of its range).
    void require(bool holds) { ok_ = ok_ && holds; }
    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? static_cast<std::size_t>(end_ - at_) : 0; }
    // Whether every byte was read and every read held.
    bool done() const { return ok_ && at_ == end_; }

private:
    bool take(std::size_t size) {
        if (!ok_ || static_cast<std::size_t>(end_ - at_) < size) {
            ok_ = false;
            return false;
        }
        at_ += size;
        return true;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

}  // namespace quorvel
