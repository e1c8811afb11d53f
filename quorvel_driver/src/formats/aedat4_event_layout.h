// Where a size-prefixed EventPacket buffer keeps its elements, found with
// exactly the checks the FlatBuffers Verifier makes of it
// (VerifySizePrefixedBuffer<EventPacket>, flatbuffers 2.0), on bytes read
// as they are needed, so that a body too large to hold at once can be
// verified from its few header bytes and its size.
//
// The Verifier reads nothing of an EventPacket but the size prefix, the
// identifier, the root offset, the table's vtable offset, the vtable's
// size and its slot of `elements`, the field's offset and the vector's
// length; every other byte (the elements themselves: structs of 16 bytes)
// it only bounds. So the same checks on the same few bytes give the same
// answer: a differential test holds this against the Verifier, with the
// one rule verifiedBody (aedat4_packets.h) adds to it: the elements lie at
// an offset that is a multiple of their alignment, 8.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "formats/aedat4_format.h"

namespace quorvel::aedat4 {

// The elements of a verified packet: `count` events of 16 bytes from
// byte `offset` of the buffer (none when the table has no elements).
struct EventElements {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    friend bool operator==(const EventElements&, const EventElements&) = default;
};

constexpr std::uint64_t kEventElementBytes = 16;

// The elements of the size-prefixed EventPacket buffer of `size` bytes, or
// nothing when the Verifier would refuse it. `read(offset, out, length)`
// copies `length` (at most 4) bytes of the buffer at `offset` into `out`,
// or returns false when it cannot (then so does this); it is only asked
// for bytes inside the buffer.
template <class Read>
std::optional<EventElements> locateEventElements(std::uint64_t size, Read&& read) {
    // The Verifier's own bounds: a buffer below 2 GiB, and a range inside
    // it only when shorter than the buffer and ending within it.
    constexpr std::uint64_t kMaxBuffer = 0x7FFFFFFF;
    if (size >= kMaxBuffer) return std::nullopt;
    const auto inside = [size](std::uint64_t at, std::uint64_t length) { return length < size && at <= size - length; };
    const auto aligned = [](std::uint64_t at, std::uint64_t alignment) { return (at & (alignment - 1)) == 0; };
    const auto load32 = [&read](std::uint64_t at, std::uint32_t& value) {
        std::uint8_t bytes[4];
        if (!read(at, bytes, 4)) return false;
        std::memcpy(&value, bytes, 4);  // little-endian, as the readers require of the machine
        return true;
    };
    const auto load16 = [&read](std::uint64_t at, std::uint16_t& value) {
        std::uint8_t bytes[2];
        if (!read(at, bytes, 2)) return false;
        std::memcpy(&value, bytes, 2);
        return true;
    };

    // The size prefix: the bytes after it.
    std::uint32_t prefix = 0;
    if (!inside(0, 4) || !load32(0, prefix) || prefix != size - 4) return std::nullopt;
    // The smallest buffer, and the identifier at bytes 8..11.
    if (size < 12) return std::nullopt;
    std::uint8_t identifier[4];
    if (!read(8, identifier, 4) || std::memcmp(identifier, kEventsIdentifier, 4) != 0) return std::nullopt;
    // The root offset, from byte 4.
    std::uint32_t root = 0;
    if (!inside(4, 4) || !load32(4, root) || root == 0 || static_cast<std::int32_t>(root) < 0 || !inside(4 + root, 1)) {
        return std::nullopt;
    }
    // The table and its vtable.
    const std::uint64_t table = 4 + std::uint64_t{root};
    std::uint32_t vtableOffset = 0;
    if (!aligned(table, 4) || !inside(table, 4) || !load32(table, vtableOffset)) return std::nullopt;
    const std::uint64_t vtable = table - static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(vtableOffset)));
    std::uint16_t vtableSize = 0;
    if (!aligned(vtable, 2) || !inside(vtable, 2) || !load16(vtable, vtableSize)) return std::nullopt;
    if ((vtableSize & 1u) != 0 || !inside(vtable, vtableSize)) return std::nullopt;
    // The slot of `elements` (the first field: at byte 4 of the vtable).
    constexpr std::uint16_t kElementsSlot = 4;
    std::uint16_t field = 0;
    if (kElementsSlot < vtableSize && !load16(vtable + kElementsSlot, field)) return std::nullopt;
    if (field == 0) return EventElements{};  // absent: a packet of no events
    const std::uint64_t fieldAt = table + field;
    std::uint32_t toVector = 0;
    if (!aligned(fieldAt, 4) || !inside(fieldAt, 4) || !load32(fieldAt, toVector) || toVector == 0 ||
        static_cast<std::int32_t>(toVector) < 0 || !inside(fieldAt + toVector, 1)) {
        return std::nullopt;
    }
    // The vector: its length, and every element inside the buffer.
    const std::uint64_t vector = fieldAt + toVector;
    std::uint32_t count = 0;
    if (!aligned(vector, 4) || !inside(vector, 4) || !load32(vector, count)) return std::nullopt;
    if (!(count < kMaxBuffer / kEventElementBytes)) return std::nullopt;
    if (!inside(vector, 4 + kEventElementBytes * count)) return std::nullopt;
    // Events off their alignment (no builder writes them so).
    if ((vector + 4) % 8 != 0) return std::nullopt;
    return EventElements{vector + 4, count};
}

}  // namespace quorvel::aedat4
