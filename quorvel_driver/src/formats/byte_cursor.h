// ByteCursor: little-endian fields read one after the other from bytes that
// come from a file and are trusted for nothing. Every read checks that the
// field lies inside the bytes; the first one that does not fails the cursor,
// and from then on every read fails and gives zeros, so that a parser reads
// its fields and asks ok() once at the end.
//
// The cursor does not own the bytes, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

struct ByteSpan {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

class ByteCursor {
public:
    ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return ok_ ? size_ - position_ : 0; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(field(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(field(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(field(4)); }
    std::uint64_t u64() { return field(8); }

    // The next `count` bytes.
    ByteSpan bytes(std::uint64_t count) {
        if (!take(count)) return {};
        return {data_ + position_ - static_cast<std::size_t>(count), static_cast<std::size_t>(count)};
    }
    // A u32 byte length, then that many bytes.
    ByteSpan sized() { return bytes(u32()); }
    std::string_view text(ByteSpan span) const {
        return span.size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(span.data), span.size);
    }
    // A u32 byte length, then the string's bytes.
    std::string_view string() { return text(sized()); }
    // Moves the position to the next multiple of `unit` (a power of two),
    // counted from the bytes' start.
    void align(std::size_t unit) {
        const std::size_t padding = (unit - position_ % unit) % unit;
        take(padding);
    }
    void skip(std::uint64_t count) { take(count); }

private:
    bool take(std::uint64_t count) {
        if (!ok_ || count > size_ - position_) {
            ok_ = false;
            return false;
        }
        position_ += static_cast<std::size_t>(count);
        return true;
    }

    std::uint64_t field(unsigned width) {
        if (!take(width)) return 0;
        std::uint64_t value = 0;
        std::memcpy(&value, data_ + position_ - width, width);  // little-endian, as the readers require of the machine
        return value;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace quorvel
