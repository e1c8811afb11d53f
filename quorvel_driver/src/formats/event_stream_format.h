// The layout of Event Stream files (.es), version 2: the magic
// "Event Stream", the version's major, minor and patch bytes, a type byte
// (0 generic, 1 DVS, 2 ATIS, 3 asynchronous display, 4 colour), for every
// type but generic a u16 width and height (little-endian), then the events
// with no end marker. Each event starts with a byte that adds a time delta
// in microseconds to a running time that starts at 0; no absolute time is
// stored.
// - DVS: time byte dt << 1 | polarity (1 ON; dt 0 to 126), then x and y as
//   u16; 0xFF adds 127 us and is no event; 0xFE is a reset byte, no event
//   and no time.
// - ATIS: time byte dt << 2 | kind (dt 0 to 62; kind 0 OFF, 2 ON, 1 and 3
//   the start and end of an exposure measurement), then x and y; a byte of
//   0xFC or more adds 63 x (byte & 3) us and is no event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::event_stream {

constexpr std::string_view kMagic = "Event Stream";
constexpr std::uint8_t kMajorVersion = 2;
constexpr std::size_t kHeaderBytes = 20;  // with the size, which every type read has
constexpr std::size_t kEventBytes = 5;    // the time byte, x, y

enum class Type : std::uint8_t { Generic = 0, Dvs = 1, Atis = 2, AsynchronousDisplay = 3, Colour = 4 };

constexpr std::uint8_t kDvsOverflow = 0xFF;
constexpr std::uint8_t kDvsReset = 0xFE;
constexpr std::uint64_t kDvsOverflowUs = 127;
constexpr std::uint8_t kAtisFirstOverflow = 0xFC;
constexpr std::uint64_t kAtisOverflowUnitUs = 63;

}  // namespace quorvel::event_stream
