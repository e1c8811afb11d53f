// The ROS 2 message event_camera_msgs/msg/EventPacket as a bag stores it:
// CDR, after a 4-byte encapsulation header. Its fields in order:
//   std_msgs/Header header   int32 sec, uint32 nanosec, string frame_id
//   uint32 height, uint32 width
//   uint64 seq               counts packets per driver session
//   uint64 time_base         nanoseconds; what the encoding adds its times to
//   string encoding          "evt3", "libcaer", "libcaer_cmp", "mono", ...
//   bool is_bigendian        of the payload's words
//   uint8[] events           the payload
//
// Encapsulation 00 01 is little-endian CDR (all that real bags hold);
// 00 00 is big-endian CDR, which is recognised and refused, as is any other
// (the XCDR2 forms align differently and were never seen in a bag). After
// the header, offsets count from byte 4 and each primitive is aligned to
// its own size; a string is a u32 length that counts its terminating NUL,
// then its bytes; a sequence is a u32 element count, then the elements.
// Bytes after the payload are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/byte_cursor.h"

namespace quorvel::ros2 {

inline constexpr std::string_view kEventPacketType = "event_camera_msgs/msg/EventPacket";

struct EventPacket {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint64_t seq = 0;
    std::uint64_t timeBaseNs = 0;
    std::string_view encoding;  // without its NUL; points into the message
    bool bigEndianPayload = false;
    ByteSpan payload;           // points into the message
};

enum class CdrResult : std::uint8_t {
    Ok,
    Damaged,            // a length runs past the message's end: the message is lost
    BigEndianCdr,       // encapsulation 00 00
    OtherEncapsulation, // any other encapsulation
};

// Reads the EventPacket of the CDR bytes message[0, size), which must
// outlive what `out` points into.
CdrResult parseEventPacket(const std::uint8_t* message, std::size_t size, EventPacket& out);

// The encapsulation id of a message (its first two bytes, big-endian as
// CDR states it), for messages to name what they refuse.
inline unsigned encapsulationOf(const std::uint8_t* message, std::size_t size) {
    return size < 2 ? 0u : (static_cast<unsigned>(message[0]) << 8) | message[1];
}

}  // namespace quorvel::ros2
