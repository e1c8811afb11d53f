// The layout of AEDAT 3.1 files (cAER, libcaer): the '#' header
// (aedat_header.h), then packets, little-endian, each a 28-byte header
// followed by its events:
//   int16 event type (0 special, 1 polarity, 2 frame, 3 IMU6, ...),
//   int16 event source (the id of a "#Source <id>: <device>" line),
//   int32 event size (bytes per event), int32 offset of the int32 timestamp
//   inside an event, int32 timestamp overflow (wraps of 2^31 us),
//   int32 event capacity, int32 event number, int32 valid events.
// A packet's events take capacity x size bytes. Polarity events are the
// libcaer layout (caer_polarity_format.h); special events are a u32 (bit 0
// valid, bits 7..1 the type, bits 31..8 data) and an int32 timestamp. An
// event's time is overflow << 31 | timestamp.
//
// The sensor size is not in the file: it comes from the source's device
// name (DVS128, DAVIS240..., DAVIS346..., DAVIS640..., in any case), else
// from the events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quorvel::aedat31 {

constexpr std::string_view kVersion = "3.1";
constexpr std::size_t kPacketHeaderBytes = 28;
constexpr std::size_t kEventBytes = 8;  // of the polarity and special events read
constexpr std::uint32_t kTimestampOffset = 4;

constexpr std::int16_t kSpecialType = 0;
constexpr std::int16_t kPolarityType = 1;

// What a bad packet header may claim: no event of a camera takes more than
// a frame's pixels (kMaxEventBytes), no packet more than a second of a
// busy sensor's events. A header beyond these is damage.
constexpr std::int64_t kMaxEventBytes = std::int64_t{1} << 24;
constexpr std::int64_t kMaxPacketBytes = std::int64_t{1} << 30;

struct PacketHeader {
    std::int16_t type = 0;
    std::int16_t source = 0;
    std::int32_t eventSize = 0;
    std::int32_t timestampOffset = 0;
    std::int32_t overflow = 0;
    std::int32_t capacity = 0;
    std::int32_t number = 0;
    std::int32_t valid = 0;

    // The bytes of its events.
    std::uint64_t eventBytes() const {
        return static_cast<std::uint64_t>(capacity) * static_cast<std::uint64_t>(eventSize);
    }
};

// The header stored at `bytes` (28 bytes, little-endian as the machine).
inline PacketHeader loadPacketHeader(const std::uint8_t* bytes) {
    PacketHeader h;
    std::memcpy(&h.type, bytes, 2);
    std::memcpy(&h.source, bytes + 2, 2);
    std::memcpy(&h.eventSize, bytes + 4, 4);
    std::memcpy(&h.timestampOffset, bytes + 8, 4);
    std::memcpy(&h.overflow, bytes + 12, 4);
    std::memcpy(&h.capacity, bytes + 16, 4);
    std::memcpy(&h.number, bytes + 20, 4);
    std::memcpy(&h.valid, bytes + 24, 4);
    return h;
}

// Whether a header could be one a writer wrote. Capacity and number should
// be equal in a file; which of them gives the bytes on disk when they are
// not is unverified, so such a header is taken for damage too.
inline bool isPlausible(const PacketHeader& h) {
    return h.type >= 0 && h.source >= 0 && h.eventSize >= 1 && h.eventSize <= kMaxEventBytes &&
           h.timestampOffset >= 0 && h.timestampOffset <= h.eventSize - 4 && h.overflow >= 0 && h.capacity >= 0 &&
           h.number == h.capacity && h.valid >= 0 && h.valid <= h.number &&
           static_cast<std::int64_t>(h.eventBytes()) <= kMaxPacketBytes;
}

// Special event types.
constexpr unsigned kTimestampWrap = 0;
constexpr unsigned kTimestampReset = 1;

struct TriggerEdge {
    bool isTrigger = false;
    std::uint8_t channel = 0;
    std::uint8_t value = 0;
};

// The trigger a special event of `type` is: channel 0 the external input
// (2 rising, 3 falling, 4 pulse), 1 the trigger generator (12 rising, 13
// falling), as AEDAT 4's; 2 and 3 the extra inputs 1 (6 to 8) and 2 (9 to
// 11). A pulse is an edge of value 1. Other types (rows, frame and exposure
// marks) are not triggers.
constexpr TriggerEdge triggerEdge(unsigned type) {
    switch (type) {
    case 2: case 4: return {true, 0, 1};
    case 3: return {true, 0, 0};
    case 12: return {true, 1, 1};
    case 13: return {true, 1, 0};
    case 6: case 8: return {true, 2, 1};
    case 7: return {true, 2, 0};
    case 9: case 11: return {true, 3, 1};
    case 10: return {true, 3, 0};
    default: return {};
    }
}

struct Sensor {
    unsigned width = 0;
    unsigned height = 0;
};

// The sensor of a source's device name, or nothing when the name tells no
// size.
std::optional<Sensor> sensorOf(std::string_view device);

}  // namespace quorvel::aedat31
