/*
 * Reads the '%' lines that open a raw event file, interprets them for EVT, and writes the same
 * kind of header. readHeaderLines splits the bytes into key and value pairs and finds where the
 * data starts; describeEvtHeader then looks keys up with HeaderLines::find and derives version,
 * sensor size and start time. evtHeaderText produces lines that this pair reads back. Numbers go
 * through parseUnsigned, which rejects a bad value instead of shortening it.
 */
#include "formats/header_lines.h"

#include <algorithm>

namespace quorvel {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// '\r' counts as blank so that lines ending in CRLF lose it when trimmed; '\n' is already the line
// separator.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The value of the "name=value" item of a format line's items (after its
// name, separated by ';'), trimmed; empty when no item has that name.
std::optional<std::string_view> formatOption(std::string_view items, std::string_view name) {
    while (!items.empty()) {
        // Without a further ';' find gives npos, and min makes the rest of the text the last item.
        const std::size_t end = std::min(items.find(';'), items.size());
        const std::string_view item = trim(items.substr(0, end));
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && equalsIgnoringCase(trim(item.substr(0, eq)), name)) {
            return trim(item.substr(eq + 1));
        }
        items.remove_prefix(std::min(end + 1, items.size()));
    }
    return std::nullopt;
}

}  // namespace

// The pointer leads into lines and is valid only while they are unchanged.
const std::string* HeaderLines::find(std::string_view key) const {
    for (const auto& line : lines) {
        if (equalsIgnoringCase(line.key, key)) return &line.value;
    }
    return nullptr;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t limit) {
    // 2^64 - 1 has 20 digits; leading zeros count towards this length.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value cannot overflow: with limit 2048 and value 204,
        // digit 8 passes (204 > 204 is false) and digit 9 fails (204 > 203).
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<HeaderLines> readHeaderLines(const std::uint8_t* bytes, std::size_t size, bool wholeFile,
                                           bool endAtEndMarker) {
    if (size == 0 || bytes[0] != '%') return std::nullopt;
    const std::size_t limit = std::min(size, kMaxHeaderBytes);
    HeaderLines header;
    std::size_t pos = 0;
    while (pos < limit && bytes[pos] == '%') {
        std::size_t end = pos;
        while (end < limit && bytes[end] != '\n') ++end;
        // An unterminated line counts only when it ends with the file itself; otherwise its rest
        // may lie beyond the bytes given or the header limit.
        if (end == limit && !(wholeFile && limit == size)) return std::nullopt;  // no end in sight
        const std::string_view text = trim(std::string_view(reinterpret_cast<const char*>(bytes + pos + 1), end - pos - 1));
        // A line with a key alone gets space = size, and so an empty value.
        const std::size_t space = std::min(text.find_first_of(" \t"), text.size());
        HeaderLine line{std::string(text.substr(0, space)), std::string(trim(text.substr(space)))};
        pos = std::min(end + 1, size);
        // "% end" followed by more text is kept as an ordinary line.
        if (endAtEndMarker && line.value.empty() && equalsIgnoringCase(line.key, "end")) {
            header.endMarker = true;
            break;
        }
        header.lines.push_back(std::move(line));
    }
    // The loop stopped at the size limit, not at a line without '%', so the header may go on; only
    // an end marker settles that it does not.
    if (pos == limit && limit < size && !header.endMarker) return std::nullopt;
    header.dataOffset = pos;
    return header;
}

EvtHeader describeEvtHeader(const HeaderLines& header) {
    EvtHeader out;
    std::string_view options;
    if (const std::string* format = header.find("format")) {
        const std::string_view text(*format);
        const std::size_t semicolon = std::min(text.find(';'), text.size());
        const std::string_view name = trim(text.substr(0, semicolon));
        if (equalsIgnoringCase(name, "EVT3")) out.version = EvtVersion::Evt30;
        if (equalsIgnoringCase(name, "EVT2")) out.version = EvtVersion::Evt20;
        if (equalsIgnoringCase(name, "EVT21") || equalsIgnoringCase(name, "EVT2.1")) out.version = EvtVersion::Evt21;
        // options views the string held by header, so no copy is made.
        options = text.substr(std::min(semicolon + 1, text.size()));
    }
    // Reached also when the format line names an unknown format, since version is then still None.
    if (out.version == EvtVersion::None) {
        if (const std::string* evt = header.find("evt")) {
            if (*evt == "3.0") out.version = EvtVersion::Evt30;
            if (*evt == "2.0") out.version = EvtVersion::Evt20;
            if (*evt == "2.1") out.version = EvtVersion::Evt21;
        }
    }
    // A format line that names a side must give both: it is what the
    // writer meant, and a geometry line does not overrule it.
    StatedSensorSize size;
    const auto width = formatOption(options, "width");
    const auto height = formatOption(options, "height");
    if (width || height) {
        size = StatedSensorSize::of(width.value_or(""), height.value_or(""));
    } else if (const std::string* geometry = header.find("geometry")) {
        // "1280x720" splits at index 4 into "1280" and "720"; blanks around the x are trimmed.
        const std::string_view text(*geometry);
        const std::size_t x = text.find_first_of("xX");
        size = x == std::string_view::npos ? StatedSensorSize::malformed()
                                           : StatedSensorSize::of(trim(text.substr(0, x)), trim(text.substr(x + 1)));
    }
    out.width = size.width;
    out.height = size.height;
    out.sizeMalformed = size.stated && !size.valid;
    if (const std::string* start = header.find(kStartTimeKey)) {
        out.startTimeUs = parseUnsigned(*start, kMaxStartTimeUs);
        // Tells a start that could not be parsed from an absent line; startTimeUs is empty in both
        // cases.
        out.startTimeMalformed = !out.startTimeUs;
    }
    return out;
}

std::string evtHeaderText(EvtVersion version, unsigned width, unsigned height, std::optional<std::uint64_t> startTimeUs) {
    // Anything but Evt20 and Evt21, None included, is written as 3.0.
    const char* evt = version == EvtVersion::Evt20 ? "2.0" : version == EvtVersion::Evt21 ? "2.1" : "3.0";
    const char* format = version == EvtVersion::Evt20 ? "EVT2" : version == EvtVersion::Evt21 ? "EVT21" : "EVT3";
    std::string text = std::string("% evt ") + evt + "\n% format " + format + ";height=" + std::to_string(height) +
                       ";width=" + std::to_string(width) + "\n% geometry " + std::to_string(width) + "x" +
                       std::to_string(height) + "\n";
    // Must come before "% end": a reader that stops at the marker would take this line for data.
    if (startTimeUs) text += std::string("% ") + kStartTimeKey + " " + std::to_string(*startTimeUs) + "\n";
    return text + "% end\n";
}

}  // namespace quorvel
