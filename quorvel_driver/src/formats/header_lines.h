// The '%' header lines at the start of the raw event formats (EVT 2.0,
// EVT 3.0, DAT), and what EVT files announce in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sensor_size.h"

namespace quorvel {

// The longest header accepted; a longer run of '%' lines is not a header.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct HeaderLine {
    std::string key;    // first word after '%', as written
    std::string value;  // the rest of the line, trimmed
};

struct HeaderLines {
    std::vector<HeaderLine> lines;
    std::size_t dataOffset = 0;  // first byte after the header
    bool endMarker = false;      // the header ended with "% end"

    // The value of the first line whose key matches (ASCII, any case).
    const std::string* find(std::string_view key) const;
};

// Reads the '%' lines that open `bytes` (the first bytes of a file; `wholeFile`
// when there are no more). The header ends after a "% end" line when
// `endAtEndMarker`, and otherwise (or without such a line) before the first
// line that does not start with '%'. Empty when `bytes` does not start with
// '%', or when the header does not end within kMaxHeaderBytes.
std::optional<HeaderLines> readHeaderLines(const std::uint8_t* bytes, std::size_t size, bool wholeFile,
                                           bool endAtEndMarker);

enum class EvtVersion { None, Evt20, Evt21, Evt30 };

struct EvtHeader {
    EvtVersion version = EvtVersion::None;
    unsigned width = 0;  // 0 when the header gives no size, or one that is no sensor's
    unsigned height = 0;
    bool sizeMalformed = false;  // the header states a size that is no sensor's (sensor_size.h)
    // "% start_time_us N": the words count time from N, a Unix time in
    // microseconds (what a file with absolute times is written as, so that
    // its words need not climb to that time).
    std::optional<std::uint64_t> startTimeUs;
    bool startTimeMalformed = false;  // the line is there but holds no whole number up to kMaxStartTimeUs
};

// The latest start an EVT header may give: room above it for the times
// the words count (2^62 us is some 146,000 years).
constexpr std::uint64_t kMaxStartTimeUs = std::uint64_t{1} << 62;
constexpr const char* kStartTimeKey = "start_time_us";

// The format and sensor size an EVT header announces: the format from
// "format EVT3|EVT2|EVT21|EVT2.1", else from "evt 3.0|2.0|2.1"; the size from the
// format line's width=/height= (a line naming either must give both), else
// from "geometry WxH", each side by the one rule of sensor_size.h; the
// start from "start_time_us".
EvtHeader describeEvtHeader(const HeaderLines& header);

// The header this library writes for an EVT file: version, format line with
// the size, geometry, the start when the words count from one, "% end".
std::string evtHeaderText(EvtVersion version, unsigned width, unsigned height, std::optional<std::uint64_t> startTimeUs);

// Parses a whole unsigned decimal; empty on anything else or above `limit`.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t limit);

}  // namespace quorvel
