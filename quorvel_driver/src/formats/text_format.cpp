/*
 * Reads text event files at two levels: describeTextHead looks at the start of a file for the
 * sensor's size and the offset where the events begin, and parseLine turns one line into an event
 * or says why it is none. Both cut lines with split and trim, which return views into the caller's
 * bytes and copy nothing. No state is kept between calls, so lines may be parsed in any order.
 */
#include "formats/text_format.h"

#include <array>

#include "formats/header_lines.h"
#include "formats/sensor_size.h"

namespace quorvel::text {
namespace {

// '\r' counts as a blank, so lines ending in "\r\n" lose it when trimmed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits on commas when there is one, else on runs of blanks. False when
// the count is not `fields.size()`.
template <std::size_t N>
bool split(std::string_view line, std::array<std::string_view, N>& fields) {
    std::size_t n = 0;
    // Decided once for the whole line, since the commas disappear from `line` as it is consumed.
    const bool commas = line.find(',') != std::string_view::npos;
    while (true) {
        if (!commas) {
            while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
            // Blanks at the end of the line finish it here instead of adding an empty field.
            if (line.empty()) break;
        }
        std::size_t end = 0;
        while (end < line.size() && (commas ? line[end] != ',' : !isBlank(line[end]))) ++end;
        // Also met by a comma after the last field: "1,2,3,1," has a fifth, empty field and is
        // refused when four are wanted.
        if (n == N) return false;
        fields[n++] = trim(line.substr(0, end));
        if (end == line.size()) break;
        line.remove_prefix(end + 1);
    }
    return n == N;
}

// Integer microseconds, or seconds with a decimal point rounded to the
// nearest microsecond.
std::optional<std::uint64_t> parseTime(std::string_view s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) return parseUnsigned(s, std::uint64_t{1} << 62);
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = s.substr(dot + 1);
    // A lone "." is refused, while "5." and ".5" are both times.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    if (!whole.empty()) {
        // The bound keeps the result in 64 bits: 2^42 seconds are about 4.4e18 us, below 2^64.
        const auto parsed = parseUnsigned(whole, std::uint64_t{1} << 42);
        if (!parsed) return std::nullopt;
        seconds = *parsed;
    }
    std::uint64_t micros = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const char c = fraction[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Six digits make the microseconds and the seventh rounds them: "1.2345678" gives 234567,
        // then 234568 because of the 8. Later digits change nothing but must still be digits.
        // Rounding 0.9999995 up gives 1000000, which the final sum carries into the seconds.
        if (i < 6) micros = micros * 10 + static_cast<std::uint64_t>(c - '0');
        if (i == 6 && c >= '5') ++micros;
    }
    // Scales a short fraction: "1.5" has micros 5, which becomes 500000, so the time is 1500000.
    for (std::size_t i = fraction.size(); i < 6; ++i) micros *= 10;
    return seconds * 1'000'000 + micros;
}

// Folds only `a`, and only ASCII letters, so `b` must be given in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

bool isColumnNames(std::string_view line) {
    std::array<std::string_view, 4> f;
    if (!split(line, f)) return false;
    return (equalsIgnoringCase(f[0], "t") || equalsIgnoringCase(f[0], "timestamp")) && equalsIgnoringCase(f[1], "x") &&
           equalsIgnoringCase(f[2], "y") && (equalsIgnoringCase(f[3], "p") || equalsIgnoringCase(f[3], "polarity"));
}

// The text of "key=value" inside a comment: what follows '=' up to a blank,
// ',' or ';'; empty when the comment names no such key.
std::optional<std::string_view> commentValue(std::string_view comment, std::string_view key) {
    std::size_t at = 0;
    while ((at = comment.find(key, at)) != std::string_view::npos) {
        const char before = at == 0 ? ' ' : comment[at - 1];
        // The key must start a word: in "# sensor_width=640 width=346" the first match follows '_'
        // and is passed over, and the search goes on to find 346.
        const bool wordStart = isBlank(before) || before == '#' || before == '%' || before == ',' || before == ';';
        std::size_t end = at + key.size();
        // '=' must follow the key directly, so "width = 640" states nothing.
        if (wordStart && end < comment.size() && comment[end] == '=') {
            std::size_t valueEnd = end + 1;
            while (valueEnd < comment.size() && !isBlank(comment[valueEnd]) && comment[valueEnd] != ',' &&
                   comment[valueEnd] != ';') {
                ++valueEnd;
            }
            return comment.substr(end + 1, valueEnd - end - 1);
        }
        at = end;
    }
    return std::nullopt;
}

}  // namespace

LineKind parseLine(std::string_view line, TextEvent& out) {
    line = trim(line);
    if (line.empty()) return LineKind::Blank;
    if (line.front() == '#' || line.front() == '%') return LineKind::Comment;
    std::array<std::string_view, 4> f;
    if (!split(line, f)) return LineKind::Unparsed;
    const auto t = parseTime(f[0]);
    const auto x = parseUnsigned(f[1], 0xFFFF);
    const auto y = parseUnsigned(f[2], 0xFFFF);
    if (!t || !x || !y) return LineKind::Unparsed;
    // Compared as text, so "+1" or "1.0" makes the line unparsed. `out` is first written here,
    // after the numbers have parsed, and stays untouched unless the line is an event.
    if (f[3] == "1") {
        out.polarity = 1;
    } else if (f[3] == "0" || f[3] == "-1") {
        out.polarity = 0;
    } else {
        return LineKind::Unparsed;
    }
    out.timeUs = *t;
    out.x = static_cast<std::uint32_t>(*x);
    out.y = static_cast<std::uint32_t>(*y);
    return LineKind::Event;
}

std::optional<TextLayout> describeTextHead(const std::uint8_t* head, std::size_t size, bool wholeFile) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = head[i];
        // Control characters mark the data as not text. Bytes from 0x80 up pass, so comments may
        // hold UTF-8.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return std::nullopt;
    }
    TextLayout layout;
    std::optional<std::string_view> width, height;
    const std::string_view all(reinterpret_cast<const char*>(head), size);
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) {
            if (!wholeFile) break;  // the line goes on past what was read
            end = size;
        }
        const std::string_view line = trim(all.substr(pos, end - pos));
        // One past `size` when the last line has no line end; dataOffset is clamped below for that
        // case.
        const std::size_t next = end + 1;
        if (line.empty()) {
            pos = next;
            continue;
        }
        if (line.front() == '#' || line.front() == '%') {
            // The first comment to name a side wins, and the two sides may come from different
            // comments.
            if (!width) width = commentValue(line, "width");
            if (!height) height = commentValue(line, "height");
            pos = next;
            continue;
        }
        // At most one line that is neither blank nor comment is consumed, as column names or as a
        // size. Anything else leaves `pos` at its start, so that a first event is decoded as data.
        std::array<std::string_view, 2> pair;
        if (isColumnNames(line)) {
            pos = next;
        } else if (split(line, pair) && parseUnsigned(pair[0], 0xFFFFFFFFu) && parseUnsigned(pair[1], 0xFFFFFFFFu)) {
            // Two whole numbers alone on the first line: the size, whatever
            // a comment said.
            width = pair[0];
            height = pair[1];
            pos = next;
        }
        break;
    }
    layout.dataOffset = std::min(pos, size);
    if (width || height) {
        // The pair was parsed with a far wider limit than a sensor's side, so a line "5000 5000"
        // is still taken as a size and then refused here, with width and height 0.
        const StatedSensorSize stated = StatedSensorSize::of(width.value_or(""), height.value_or(""));
        layout.sizeRefused = !stated.valid;
        layout.width = stated.width;
        layout.height = stated.height;
    }
    return layout;
}

}  // namespace quorvel::text
