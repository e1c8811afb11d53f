// The layout of AEDAT 2.0 files (jAER): the '#' header (aedat_header.h),
// then records of 8 bytes, big-endian: a 32-bit address and a 32-bit
// timestamp in microseconds, which wraps at 2^32.
//
// What an address means depends on the chip that recorded it, which only
// the header's "# AEChip: <class name>" line tells (the class name's last
// part, in any case):
// - DVS128 (class DVS128 or Tmpdiff128), 128 x 128: x in bits 7..1, y in
//   bits 14..8, polarity in bit 0, bit 15 an external (sync) event; the
//   bits above 15 are 0. The format notes leave its polarity and flips
//   unverified (sources disagree); the rule chosen is the format
//   documentation's: polarity 1 is ON, the origin lower-left, so that the
//   image's y (top-left origin) is 127 - y and its x the stored x. A sync
//   event is a trigger on channel 0 of value 1.
// - DAVIS (classes Davis240..., Davis346..., Davis640...; 240 x 180, 346 x
//   260, 640 x 480): bit 31 set for an APS or IMU sample (not events: left
//   out); else bit 10 set for an external input event, whose bits 9..0 are
//   2 (falling edge), 3 (rising edge) or 4 (pulse): triggers on channel 0
//   of values 0, 1 and 1 (other such events are left out); else a polarity
//   event with y in bits 30..22, x in bits 21..12, polarity in bit 11 (1
//   ON), origin lower-left with x mirrored: the image's x is width - 1 - x
//   and its y height - 1 - y. Coordinates beyond the chip's size are
//   dropped.
// A file that names no chip is read as DVS128 only when every address fits
// one (no bit above 15 set); any other chip is not known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::aedat2 {

constexpr std::size_t kRecordBytes = 8;
constexpr std::string_view kVersion = "2.0";

enum class Layout : std::uint8_t { Dvs128, Davis };

struct Chip {
    Layout layout = Layout::Dvs128;
    unsigned width = 0;
    unsigned height = 0;
};

constexpr Chip kDvs128{Layout::Dvs128, 128, 128};

// The chip a class name names, or nothing when it is not one of the above.
std::optional<Chip> chipOf(std::string_view className);

// DVS128 addresses.
constexpr std::uint32_t kDvs128Bits = 0xFFFFu;  // the bits a DVS128 address may set
constexpr std::uint32_t kDvs128Sync = 1u << 15;

// DAVIS addresses.
constexpr std::uint32_t kDavisNotPolarity = 1u << 31;  // APS and IMU samples
constexpr std::uint32_t kDavisExternal = 1u << 10;
constexpr std::uint32_t kDavisExternalFalling = 2;
constexpr std::uint32_t kDavisExternalRising = 3;
constexpr std::uint32_t kDavisExternalPulse = 4;

}  // namespace quorvel::aedat2
