// The sensor sizes a file may state, one rule for every format: whole
// numbers from 1 to kMaxSensorSide on each side. Larger than any event
// sensor made, small enough that a frame of the viewer (one byte a pixel)
// stays a few megabytes; a size a header states in any other way (0, a
// fraction, a sign, an exponent, nothing, beyond the limit) is not a
// sensor's, and the file that states it is refused rather than read with
// a size of our guessing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

inline constexpr unsigned kMaxSensorSide = 4096;

// The rule, as a refusal names it.
inline constexpr const char* kSensorSizeRule = "a sensor's sides are whole numbers from 1 to 4096";

constexpr bool isSensorSide(std::uint64_t side) { return side >= 1 && side <= kMaxSensorSide; }
constexpr bool isSensorSize(std::uint64_t width, std::uint64_t height) {
    return isSensorSide(width) && isSensorSide(height);
}

// A side as a header writes it: decimal digits only (leading zeros allowed;
// no sign, point, exponent or blank), of a value isSensorSide accepts.
// Empty for anything else.
constexpr std::optional<unsigned> parseSensorSide(std::string_view text) {
    // More digits than this cannot be a side (and cannot overflow below).
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!isSensorSide(value)) return std::nullopt;
    return static_cast<unsigned>(value);
}

// What a header says about the sensor's size.
struct StatedSensorSize {
    bool stated = false;  // the header names a size (valid or not)
    bool valid = false;   // ... and it is a sensor's: width and height hold it
    unsigned width = 0;
    unsigned height = 0;

    static constexpr StatedSensorSize none() { return {}; }
    // From the two sides' texts, as the header writes them.
    static constexpr StatedSensorSize of(std::string_view width, std::string_view height) {
        const auto w = parseSensorSide(width);
        const auto h = parseSensorSide(height);
        if (!w || !h) return {true, false, 0, 0};
        return {true, true, *w, *h};
    }
    // A size that is stated but cannot be a sensor's.
    static constexpr StatedSensorSize malformed() { return {true, false, 0, 0}; }
};

}  // namespace quorvel
