// The layout of AEDAT 4 files: the line "#!AER-DAT4.0\r\n", a u32 size and
// that many bytes of FlatBuffer (the IOHeader: compression, file data table
// position, the XML that describes the streams), then packets until the
// file data table or the end: int32 stream id, int32 body size, the body.
// Every body is compressed as the IOHeader says and holds a size-prefixed
// FlatBuffer (u32 size, u32 root offset, four-letter identifier).
// The tables themselves: aedat4.fbs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::aedat4 {

constexpr std::string_view kMagic = "#!AER-DAT4.0\r\n";

enum class Compression : std::int32_t {
    None = 0,
    Lz4 = 1,      // one LZ4 frame per body
    Lz4High = 2,  // the same frames, written with more effort
    Zstd = 3,     // one zstd frame per body
    ZstdHigh = 4,
};

constexpr bool isKnownCompression(std::int32_t value) { return value >= 0 && value <= 4; }

// As users know the compressions: "uncompressed", "LZ4", "ZSTD".
constexpr const char* compressionName(Compression compression) {
    switch (compression) {
        case Compression::None: return "uncompressed";
        case Compression::Lz4:
        case Compression::Lz4High: return "LZ4";
        case Compression::Zstd:
        case Compression::ZstdHigh: return "ZSTD";
    }
    return "";
}

// Identifiers of the FlatBuffers, and the stream types of the XML.
constexpr const char* kHeaderIdentifier = "IOHE";
constexpr const char* kEventsIdentifier = "EVTS";
constexpr const char* kTriggersIdentifier = "TRIG";
constexpr const char* kDataTableIdentifier = "FTAB";

constexpr std::size_t kPacketHeaderBytes = 8;

// A trigger element's type. Only the edges of the external input (channel 0)
// and of the trigger generator (channel 1) are triggers for the reader;
// time resets and frame or exposure marks are not.
enum class TriggerType : std::int8_t {
    TimestampReset = 0,
    ExternalRisingEdge = 1,
    ExternalFallingEdge = 2,
    ExternalPulse = 3,
    GeneratorRisingEdge = 4,
    GeneratorFallingEdge = 5,
};

struct TriggerEdge {
    bool isTrigger = false;
    std::uint8_t channel = 0;
    std::uint8_t value = 0;  // 1: rising edge or pulse, 0: falling edge
};

constexpr TriggerEdge triggerEdge(std::int8_t type) {
    switch (static_cast<TriggerType>(type)) {
    case TriggerType::ExternalRisingEdge:
    case TriggerType::ExternalPulse: return {true, 0, 1};
    case TriggerType::ExternalFallingEdge: return {true, 0, 0};
    case TriggerType::GeneratorRisingEdge: return {true, 1, 1};
    case TriggerType::GeneratorFallingEdge: return {true, 1, 0};
    default: return {};
    }
}

// What a bad file may cost. The IOHeader is one FlatBuffer with the XML of
// a few streams: kilobytes. A packet holds what a camera sent at once; a
// body (compressed or not) of more than kMaxBodyBytes (16 Mi events) is
// not a packet a recorder writes and is skipped unread.
constexpr std::uint32_t kMaxHeaderBytes = 16u << 20;
constexpr std::uint32_t kMaxBodyBytes = 256u << 20;
// No frame of these codecs expands more than this (zstd: a 3-byte block
// header and one byte give at most a 128 KiB block; LZ4: a 255-byte run per
// length byte), so a body that claims more is no frame of theirs: a bound
// on what a decompression bomb costs that no real body reaches.
constexpr std::uint64_t kMaxZstdExpansion = 32768;
constexpr std::uint64_t kMaxLz4Expansion = 256;
}  // namespace quorvel::aedat4
