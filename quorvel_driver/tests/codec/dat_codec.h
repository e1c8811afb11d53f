// DAT for the tests: '%' header lines, the event type and size bytes, then
// 8-byte records, written and read as the format notes describe them (see
// codec_common.h for what the codec is for).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::dat {

struct Options {
    bool sized = true;                    // "% Width" / "% Height" lines
    bool geometry = false;                // "% geometry WxH" instead
    std::vector<std::string> extraLines;  // more '%' lines, before the size
    unsigned polarityOn = 1;              // the polarity field of ON events (any non-zero value is ON)
    bool cutOffLastRecord = false;        // five stray bytes at the end
};

// One record per event, in the order given; times are written modulo 2^32.
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const Options& options = {});

// The records in file order; a wrap is counted when a time is below the
// one before by more than half the 32-bit range.
Decoded decode(const Bytes& file);

}  // namespace test_codec::dat
