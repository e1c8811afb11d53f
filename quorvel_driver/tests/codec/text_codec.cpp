/*
 * Writes events as lines of text and reads such lines back. encode puts head lines, size and
 * column names before the events; decode tells these apart by their shape, so it needs no options.
 * A line is trimmed, checked for being a comment, names or a size, and otherwise split into four
 * fields that must parse strictly. An event line that fails is dropped and reading goes on.
 */
#include "text_codec.h"

#include <cctype>
#include <optional>

namespace test_codec::text {
namespace {

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// A comma anywhere makes commas the separators, and empty fields count: "5,,1" gives three.
// Otherwise a run of white space is one separator and no field is empty.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    if (line.find(',') != std::string::npos) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            out.push_back(trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            std::size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            if (j > i) out.push_back(line.substr(i, j - i));
            i = j;
        }
    }
    return out;
}

std::optional<std::uint64_t> wholeNumber(const std::string& s) {
    // Eighteen digits stay below 10^18, so v can't overflow 64 bits. A sign or a space is refused
    // below as a non-digit.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Microseconds: whole digits, or seconds with a decimal point, rounded.
std::optional<std::uint64_t> timeOf(const std::string& s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string::npos) return wholeNumber(s);
    const std::string whole = s.substr(0, dot), fraction = s.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const auto seconds = whole.empty() ? std::optional<std::uint64_t>(0) : wholeNumber(whole);
    if (!seconds) return std::nullopt;
    std::uint64_t micros = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        micros = micros * 10 + static_cast<std::uint64_t>(c - '0');
    }
    for (std::size_t i = 6; i < fraction.size(); ++i) {
        if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
    }
    // The carry may fill a whole second: "1.9999996" gives micros 1,000,000 and a result of
    // 2,000,000.
    if (fraction.size() > 6 && fraction[6] >= '5') ++micros;
    return *seconds * 1'000'000 + micros;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const Options& options) {
    const std::string& end = options.lineEnd;
    const char separator = options.commas ? ',' : ' ';
    std::string out;
    for (const std::string& line : options.headLines) out += line + end;
    if (options.size == SizeLine::Comment) out += "# width=" + std::to_string(width) + " height=" + std::to_string(height) + end;
    if (options.size == SizeLine::Pair) out += std::to_string(width) + " " + std::to_string(height) + end;
    if (options.columnNames) {
        out += options.seconds ? "timestamp" : "t";
        // Starts from a std::string, because a char plus a literal would be pointer arithmetic.
        out += std::string(1, separator) + "x" + separator + "y" + separator + (options.seconds ? "polarity" : "p") + end;
    }
    for (const Event& e : events) {
        std::string t = std::to_string(e.t);
        if (options.seconds) {
            const std::string micros = std::to_string(e.t % 1'000'000);
            // The leading zeros keep the place value: 1,000,042 us leaves 42, which gets four
            // zeros and becomes "1.000042".
            t = std::to_string(e.t / 1'000'000) + "." + std::string(6 - micros.size(), '0') + micros;
        }
        out += t + separator + std::to_string(e.x) + separator + std::to_string(e.y) + separator +
               (e.p ? "1" : (options.minusOneForOff ? "-1" : "0")) + end;
    }
    return Bytes(out.begin(), out.end());
}

Decoded decode(const Bytes& file) {
    Decoded out;
    bool sawData = false;
    std::size_t pos = 0;
    while (pos < file.size()) {
        const std::string line = trim(takeLine(file, pos));
        if (line.empty()) continue;
        if (line[0] == '#' || line[0] == '%') {
            const std::size_t w = line.find("width="), h = line.find("height=");
            // A size comment counts only ahead of the first data line. stoul stops at the first
            // non-digit, so "640 height=480" gives 640.
            if (!sawData && w != std::string::npos && h != std::string::npos) {
                out.width = static_cast<unsigned>(std::stoul(line.substr(w + 6)));
                out.height = static_cast<unsigned>(std::stoul(line.substr(h + 7)));
            }
            continue;
        }
        const std::vector<std::string> f = fields(line);
        if (!sawData) {
            // Set by the first line that is neither blank nor a comment, whatever it holds, so a
            // later pair of numbers is not taken as a size.
            sawData = true;
            // Names are known by the field count and the first name, in any letter case. After a
            // size line they get past this test and are dropped below, since "t" is no time.
            if (f.size() == 4 && (lower(f[0]) == "t" || lower(f[0]) == "timestamp")) continue;
            if (f.size() == 2 && wholeNumber(f[0]) && wholeNumber(f[1])) {
                out.width = static_cast<unsigned>(*wholeNumber(f[0]));
                out.height = static_cast<unsigned>(*wholeNumber(f[1]));
                continue;
            }
        }
        if (f.size() != 4) continue;
        const auto t = timeOf(f[0]);
        const auto x = wholeNumber(f[1]);
        const auto y = wholeNumber(f[2]);
        // The limit of 0xFFFF keeps the casts below from cutting a coordinate. Both "0" and "-1"
        // become polarity 0.
        if (!t || !x || !y || *x > 0xFFFF || *y > 0xFFFF || (f[3] != "1" && f[3] != "0" && f[3] != "-1")) continue;
        out.events.push_back({*t, static_cast<std::uint16_t>(*x), static_cast<std::uint16_t>(*y), static_cast<std::uint8_t>(f[3] == "1")});
    }
    return out;
}

}  // namespace test_codec::text
