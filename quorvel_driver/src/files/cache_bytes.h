// CacheWriter and CacheReader: the little-endian byte records of the index
// cache's entries (index_cache.h) and of the readers' indexes inside them
// (cached_file_index.h).
//
// A reader never reads past its bytes: a read that would sets it failed,
// gives zeros, and every later read fails too, so that a parser checks
// ok() once at its end instead of after every field. Values are copied as
// they lie in memory, which is little-endian on every machine the driver
// reads its files on (formats/event_sink.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel {

static_assert(std::endian::native == std::endian::little, "the cache's values are little-endian as they lie in memory");

class CacheWriter {
public:
    template <class T>
        requires std::is_integral_v<T>
    void put(T value) {
        static_assert(sizeof(T) <= 8);
        const std::size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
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
    CacheReader(const std::uint8_t* data, std::size_t size) : begin_(data), at_(data), end_(data + size) {}
    explicit CacheReader(const std::vector<std::uint8_t>& bytes) : CacheReader(bytes.data(), bytes.size()) {}

    template <class T>
        requires std::is_integral_v<T>
    T get() {
        static_assert(sizeof(T) <= 8);
        const std::uint8_t* from = at_;
        if (!take(sizeof(T))) return T{};
        T value;
        std::memcpy(&value, from, sizeof(T));
        return value;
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

    // Passes over `size` bytes (fails when fewer are left).
    void skip(std::uint64_t size) {
        if (size > remaining() || !take(static_cast<std::size_t>(size))) ok_ = false;
    }
    // The bytes read so far.
    std::size_t position() const { return static_cast<std::size_t>(at_ - begin_); }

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

    const std::uint8_t* begin_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

}  // namespace quorvel
