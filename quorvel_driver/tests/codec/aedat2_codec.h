// AEDAT 2.0 (jAER) for the tests, written as the format notes describe it
// (see codec_common.h for what the codec is for): '#' header lines starting
// with "#!AER-DAT2.0", then 8-byte records, big-endian: a 32-bit address and
// a 32-bit timestamp in microseconds (the time modulo 2^32).
//
// Two address layouts, chosen by the chip the header's "# AEChip:" line
// names:
// - DAVIS: bit 31 0 for events of the polarity sensor (1: an APS sample;
//   0x80000C00 an IMU sample), y in bits 30..22, x in bits 21..12,
//   polarity in bit 11 (1 ON), bit 10 an external input event whose bits
//   9..0 are 2 (falling edge), 3 (rising) or 4 (pulse). jAER's origin is
//   lower-left with x mirrored: the stored x is width - 1 - x and the
//   stored y height - 1 - y of image coordinates (origin top-left).
// - DVS128: x in bits 7..1, y in bits 14..8, polarity in bit 0, bit 15 an
//   external (sync) event. The notes leave its polarity and flips
//   unverified; this codec writes the rule of the format's documentation,
//   which the reader follows too: polarity 1 is ON, the origin lower-left
//   (the stored y is 127 - y), x as it is.
// Only encoders: nothing of ours writes AEDAT 2.0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::aedat2 {

enum class Layout { Dvs128, Davis };

// Addresses of the two layouts, from image coordinates.
std::uint32_t davisEvent(unsigned width, unsigned height, unsigned x, unsigned y, unsigned polarity);
enum class ExternalEdge : std::uint32_t { Falling = 2, Rising = 3, Pulse = 4 };
std::uint32_t davisExternal(ExternalEdge edge);
std::uint32_t davisApsSample(unsigned x, unsigned y, unsigned value);
constexpr std::uint32_t kDavisImuSample = 0x80000C00u;
std::uint32_t dvs128Event(unsigned x, unsigned y, unsigned polarity);
constexpr std::uint32_t kDvs128Sync = 0x8000u;

struct Record {
    std::uint32_t address = 0;
    std::uint32_t timestamp = 0;
};

struct Options {
    Layout layout = Layout::Davis;
    // The class name of the "# AEChip:" line; empty: no such line.
    std::string chip = "eu.seebetter.ini.chips.davis.Davis346red";
    std::string lineEnd = "\r\n";
    bool endHeaderLine = true;     // "#!END-HEADER" ends the header
    bool preferences = true;       // a preferences block, as jAER embeds one
    bool cutOffLastRecord = false; // five stray bytes at the end
};

// The header lines, with their line ends.
std::string header(const Options& options);
// The header, then the records as given.
Bytes encodeRecords(const std::vector<Record>& records, const Options& options = {});
// The events and triggers merged by time (see mergeByTime). DAVIS: each
// trigger is an external input event (value 1 its rising edge, 0 its
// falling edge; the channel is not stored, there being one input). DVS128:
// each trigger of value 1 is a sync event (triggers of value 0 cannot be
// written and are left out).
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options = {});

}  // namespace test_codec::aedat2
