// convertFile: what quorvel-convert does. A file any of the driver's readers
// takes, or a time range or region of it, written as another format: read
// in pieces (common/event_walk.h) and written as it is read, so that any
// length of recording costs the same memory; written under a partial name
// beside the output and put at the output's name only once it is whole
// (output_file.h), never over an existing file unless asked.
//
// Events keep their times (a range is cut from the file, not moved to
// zero); EVT outputs of a file with absolute times count from its first
// item written, with the start in the header (quorvel/file_writer.h), and
// HDF5 outputs always do (DSEC's t counts from its t_offset). A
// region keeps the events inside it, moved to its corner: the output's
// sensor is the region. Triggers go where the format has room for them (CSV
// and HDF5 have none, and they are not looked for then).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/time_text.h"
#include "convert/output_format.h"

namespace quorvel::tools {

struct Region {
    unsigned x = 0;
    unsigned y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// "x,y,w,h" in whole numbers, w and h at least 1; empty otherwise.
std::optional<Region> parseRegion(const std::string& text);

struct ConversionRequest {
    std::string input;
    std::string output;
    std::optional<TimeArgument> from;  // the range [from, to); the whole file without them
    std::optional<TimeArgument> to;
    std::optional<Region> region;
    std::optional<OutputFormat> format;  // else by the output's extension
    bool replace = false;                // --force: an existing output may be replaced
};

struct ConversionResult {
    bool written = false;  // the output is at its name, whole
    bool stopped = false;  // a stop was asked for; nothing was left at the output's name
    std::string problem;   // why not, when not written
    OutputFormat format;
    std::uint64_t events = 0;          // written
    std::uint64_t triggers = 0;        // written
    std::uint64_t triggersLeftOut = 0; // on channels the format cannot hold
    std::uint64_t fromUs = 0;          // the range read, in the file's times
    std::uint64_t toUs = 0;
};

struct ConversionHooks {
    // Asked between pieces; once true the conversion ends (stopped).
    std::function<bool()> stop;
    // While reading: how far (0..1) and the events written so far.
    std::function<void(double fraction, std::uint64_t events)> progress;
    // While the input is opened (its opening pass), now and then.
    std::function<void()> opening;
};

ConversionResult convertFile(const ConversionRequest& request, const ConversionHooks& hooks = {});

}  // namespace quorvel::tools
