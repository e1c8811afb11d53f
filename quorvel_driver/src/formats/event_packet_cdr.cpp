#include "formats/event_packet_cdr.h"

#include <cstring>

namespace quorvel::ros2 {
namespace {

constexpr std::size_t kEncapsulationBytes = 4;

// A CDR string: u32 length counting the NUL, then the bytes. Its text ends
// at the first NUL (a length of 0, which no writer gives, reads as empty).
std::string_view cdrString(ByteCursor& cursor) {
    cursor.align(4);
    const ByteSpan bytes = cursor.sized();
    const void* nul = bytes.size == 0 ? nullptr : std::memchr(bytes.data, 0, bytes.size);
    const std::size_t length =
        nul == nullptr ? bytes.size : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data);
    return cursor.text({bytes.data, length});
}

}  // namespace

CdrResult parseEventPacket(const std::uint8_t* message, std::size_t size, EventPacket& out) {
    if (size < kEncapsulationBytes) return CdrResult::Damaged;
    const unsigned encapsulation = encapsulationOf(message, size);
    if (encapsulation == 0x0000) return CdrResult::BigEndianCdr;
    if (encapsulation != 0x0001) return CdrResult::OtherEncapsulation;
    // Offsets count from after the encapsulation header.
    ByteCursor cursor(message + kEncapsulationBytes, size - kEncapsulationBytes);
    cursor.skip(8);  // stamp: sec, nanosec
    cdrString(cursor);  // frame_id
    cursor.align(4);
    out.height = cursor.u32();
    out.width = cursor.u32();
    cursor.align(8);
    out.seq = cursor.u64();
    out.timeBaseNs = cursor.u64();
    out.encoding = cdrString(cursor);
    out.bigEndianPayload = cursor.u8() != 0;
    cursor.align(4);
    out.payload = cursor.sized();
    return cursor.ok() ? CdrResult::Ok : CdrResult::Damaged;
}

}  // namespace quorvel::ros2
