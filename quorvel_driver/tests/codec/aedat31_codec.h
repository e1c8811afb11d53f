// AEDAT 3.1 (cAER) for the tests, written as the format notes describe it
// (see codec_common.h for what the codec is for): '#' header lines from
// "#!AER-DAT3.1" to "#!END-HEADER", then packets, little-endian: a 28-byte
// header (int16 event type, int16 source, int32 event size, int32 offset
// of the timestamp in an event, int32 timestamp overflow, int32 capacity,
// int32 number, int32 valid), then capacity events of event size bytes.
// Polarity events (type 1): u32 data (bit 0 valid, bit 1 polarity, y in
// bits 16..2, x in bits 31..17, origin top-left), int32 timestamp; special
// events (type 0): u32 data (bit 0 valid, type in bits 7..1, data in bits
// 31..8), int32 timestamp. An event's time is overflow << 31 | timestamp.
// Only encoders: nothing of ours writes AEDAT 3.1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::aedat31 {

constexpr std::int16_t kSpecialType = 0;
constexpr std::int16_t kPolarityType = 1;
constexpr std::int16_t kFrameType = 2;
constexpr std::int16_t kImu6Type = 3;

// Special event types.
enum class Special : unsigned {
    TimestampWrap = 0,
    TimestampReset = 1,
    ExternalRising = 2,
    ExternalFalling = 3,
    ExternalPulse = 4,
    RowOnly = 5,
    Input1Rising = 6,
    Input1Falling = 7,
    Input2Rising = 9,
    Input2Falling = 10,
    GeneratorRising = 12,
    GeneratorFalling = 13,
    FrameStart = 14,
};

struct PacketHeader {
    std::int16_t type = kPolarityType;
    std::int16_t source = 1;
    std::int32_t eventSize = 8;
    std::int32_t timestampOffset = 4;
    std::int32_t overflow = 0;
    std::int32_t capacity = 0;  // set from the events by packet() unless `keepCounts`
    std::int32_t number = 0;
    std::int32_t valid = 0;
};

// 8-byte events; `timestamp` is the low 31 bits of the time.
Bytes polarityEvent(unsigned x, unsigned y, unsigned polarity, std::uint32_t timestamp, bool valid = true);
Bytes specialEvent(Special type, std::uint32_t timestamp, unsigned data = 0, bool valid = true);

// A packet of `events` (concatenated events of header.eventSize bytes);
// capacity, number and valid are counted from them unless `keepCounts`.
Bytes packet(PacketHeader header, const Bytes& events, bool keepCounts = false);

struct Options {
    std::string device = "DAVIS346";  // of the "#Source 1:" line; empty: no such line
    std::int16_t source = 1;
    std::string lineEnd = "\r\n";
    bool endHeaderLine = true;
    std::size_t packetEvents = 500;   // the most events per packet
};

std::string header(const Options& options);

// The events and triggers merged by time (see mergeByTime), each run of one
// kind in packets of at most options.packetEvents that share their time's
// overflow: polarity packets, and special packets whose events are the
// triggers (channel 0: the external input, 1: the generator, 2: input 1,
// 3: input 2; value 1 the rising edge, 0 the falling one).
Bytes encode(const std::vector<Event>& events, const std::vector<Trigger>& triggers, const Options& options = {});

}  // namespace test_codec::aedat31
