// Text event files for the tests: one event per line, written and read as
// the format notes describe them (see codec_common.h for what the codec is
// for).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::text {

enum class SizeLine {
    Comment,  // "# width=W height=H"
    Pair,     // a first line "W H"
    None,     // the size is what the events reach
};

struct Options {
    bool commas = true;        // "t,x,y,p"; else "t x y p"
    SizeLine size = SizeLine::Comment;
    bool columnNames = true;   // "t,x,y,p" (with seconds: "timestamp,x,y,polarity")
    bool seconds = false;      // t in seconds with six decimals
    bool minusOneForOff = false;
    std::string lineEnd = "\n";
    std::vector<std::string> headLines;  // comment lines first
};

// One line per event, in the order given.
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const Options& options = {});

// Every line that parses as an event, in file order; size from the comment
// or the first line "W H" (0 without either).
Decoded decode(const Bytes& file);

}  // namespace test_codec::text
