// Event Stream 2.0 for the tests, written and read as the format notes
// describe it (see codec_common.h for what the codec is for): the magic
// "Event Stream", the version bytes, the type byte, for every type but
// generic a u16 width and height, then events that each start with a byte
// that adds a time delta (times count from 0; no absolute time is stored).
// - DVS (type 1): time byte dt << 1 | polarity (dt 0..126), then x and y as
//   u16; 0xFF adds 127 us with no event, 0xFE is a reset byte (no event, no
//   time).
// - ATIS (type 2): time byte dt << 2 | kind (dt 0..62; kind 0 OFF, 2 ON,
//   1 exposure start, 3 exposure end), then x and y; a byte >= 0xFC adds
//   63 x (byte & 3) us with no event.
// The encoders write each delta greedily, the longest overflows first; the
// real DVS file of shared/real/ is laid out the same way, byte for byte.
// The decoder reads DVS and ATIS streams (change events only for ATIS).
#pragma once

#include <cstdint>
#include <vector>

#include "codec_common.h"

namespace test_codec::event_stream {

enum class Type : std::uint8_t { Generic = 0, Dvs = 1, Atis = 2, Colour = 4 };

struct Version {
    std::uint8_t major = 2, minor = 0, patch = 0;
};

// The 20 bytes before the events (16 for generic, which has no size).
Bytes header(Type type, unsigned width, unsigned height, Version version = {});

// One ATIS exposure measurement, written among the events by time.
struct Exposure {
    std::uint64_t t = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool end = false;  // start or end of the exposure
};

struct Options {
    bool resetBytes = false;      // a DVS reset byte before every 100th event
    bool cutOffLastEvent = false; // three bytes of one more event at the end
};

Bytes encodeDvs(unsigned width, unsigned height, const std::vector<Event>& events, const Options& options = {});
Bytes encodeAtis(unsigned width, unsigned height, const std::vector<Event>& events,
                 const std::vector<Exposure>& exposures = {}, const Options& options = {});

// What the stream holds beside its events, for the format notes' facts.
struct Tally {
    std::uint64_t overflowBytes = 0;
    std::uint64_t resetBytes = 0;
    std::uint64_t largestDelta = 0;  // of one time byte of an event
    std::uint64_t zeroDeltas = 0;    // events whose time byte adds nothing
    std::uint64_t exposures = 0;     // ATIS measurements, left out of the events
    bool endsOnAnEvent = true;       // no partial event at the end
};

// The events of a DVS or ATIS stream in file order; `tally` gets the rest.
Decoded decode(const Bytes& file, Tally* tally = nullptr);

}  // namespace test_codec::event_stream
