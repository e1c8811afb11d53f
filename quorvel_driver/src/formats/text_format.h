// Text event files: one event per line, "t,x,y,p" or "t x y p"; t in integer
// microseconds, or in seconds when it has a decimal point. Lines starting
// with '#' or '%' are comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::text {

// A longer line is not an event line, whatever it holds; it bounds what a
// reader must see at once to decide about a line.
constexpr std::size_t kMaxLineBytes = 4096;
// What this library writes: a comment with the size, the column names, then
// "t,x,y,p" lines (t in integer microseconds, p 0 or 1).
constexpr std::string_view kSizeCommentStart = "# width=";
constexpr std::string_view kColumnNames = "t,x,y,p";
struct TextLayout {
    std::size_t dataOffset = 0;  // where event lines may start
    unsigned width = 0;          // 0 when no size was announced (or sizeRefused)
    unsigned height = 0;
    bool sizeRefused = false;    // a size was announced but is no sensor's (sensor_size.h)
};

// What the first bytes of a file say: empty when they are not text (control
// bytes other than tab, CR and LF). The size comes from a comment
// "# width=W height=H" before the first event line (a comment that names
// either side must give both, in those comments), or from a first
// non-comment line "W H"; that line, or a line of column names ("t,x,y,p",
// "timestamp,x,y,polarity"), is skipped. Sides follow the one rule of
// sensor_size.h: "width=640.5" is no size, not 640.
std::optional<TextLayout> describeTextHead(const std::uint8_t* head, std::size_t size, bool wholeFile);

struct TextEvent {
    std::uint64_t timeUs = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t polarity = 0;
};

enum class LineKind { Event, Comment, Blank, Unparsed };

// Parses one line (without its '\n'). Polarity -1 and 0 are 0, 1 is 1.
LineKind parseLine(std::string_view line, TextEvent& out);

}  // namespace quorvel::text
