// Times as people read and write them: a Unix time as a UTC date and clock,
// a span as seconds or h:mm:ss, and the times a command line gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tools {

// "2020-11-16T14:38:13.718345Z" for a Unix time in microseconds (ISO 8601,
// UTC, microseconds always shown).
std::string utcText(std::uint64_t unixUs);

// A span in microseconds: "0.589917 s" below a minute, "h:mm:ss.mmm"
// from a minute on ("0:12:03.250").
std::string durationText(std::uint64_t us);

// A rate in events per second, in the unit that keeps it readable:
// "312 ev/s", "65.9 kev/s", "3.21 Mev/s".
std::string rateText(double eventsPerSecond);

// A count with thousands separated: "1,234,567".
std::string countText(std::uint64_t count);

// A time on the command line: from the recording's start, a number with an
// optional unit ("1500000", "1500000us", "250ms", "1.5s", "2m"), or a time
// of the file's own with a leading '@' ("@1605537493718345", microseconds).
struct TimeArgument {
    bool fileTime = false;  // '@': the file's own time; else from its start
    std::uint64_t us = 0;
};
// Empty when `text` is none of these (or too large).
std::optional<TimeArgument> parseTimeArgument(std::string_view text);

}  // namespace quorvel::tools
