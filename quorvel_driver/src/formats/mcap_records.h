// MCAP, the container of ROS 2 bags written by rosbag2's "mcap" storage:
// the records and fields that a reader of one topic's messages needs.
//
// A file starts and ends with the magic "\x89MCAP0\r\n". In between lie
// records, each a u8 opcode, a u64 length and that many bytes; all integers
// are little-endian, a string is a u32 byte length and its bytes, a map a
// u32 byte length and its entries. A record may carry fields after the ones
// known here (later versions add them): they are ignored. Records of an
// unknown opcode are skipped by their length.
//
// Data section: Header, then Schema, Channel and Message records, either
// loose or inside Chunks (whose records, compressed as one LZ4 frame, one
// zstd frame or not at all, are the same records nested), MessageIndex
// records after each chunk, and DataEnd. Summary section (optional): copies
// of the Schemas and Channels, Statistics, a ChunkIndex per chunk, and so
// on, up to the Footer, which says where the summary starts.
//
// CRCs are CRC-32 (crc32.h), 0 meaning "not computed": a Chunk's covers its
// uncompressed records; the DataEnd's every byte before the DataEnd record;
// the Footer's the bytes from the summary's start through the Footer's
// summary_offset_start field.
//
// The parsers read a record's body (the bytes after opcode and length) and
// return false when a field runs past it; what they fill in points into
// the body, which must outlive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/byte_cursor.h"

namespace quorvel::mcap {

inline constexpr std::array<std::uint8_t, 8> kMagic = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum class Opcode : std::uint8_t {
    Header = 0x01,
    Footer = 0x02,
    Schema = 0x03,
    Channel = 0x04,
    Message = 0x05,
    Chunk = 0x06,
    MessageIndex = 0x07,
    ChunkIndex = 0x08,
    Statistics = 0x0B,
    DataEnd = 0x0F,
};

// Opcode and length.
inline constexpr std::size_t kRecordHeaderBytes = 9;
// A Footer's body: summary_start, summary_offset_start, summary_crc.
inline constexpr std::size_t kFooterBodyBytes = 20;
// Footer record and the closing magic, at the end of a whole file.
inline constexpr std::size_t kTailBytes = kRecordHeaderBytes + kFooterBodyBytes + kMagic.size();
// A Message record's body before its data: channel_id, sequence, log_time, publish_time.
inline constexpr std::size_t kMessageFieldBytes = 2 + 4 + 8 + 8;

struct RecordHeader {
    std::uint8_t opcode = 0;
    std::uint64_t length = 0;  // of the body
};

inline RecordHeader recordHeaderAt(const std::uint8_t* bytes) {
    ByteCursor cursor(bytes, kRecordHeaderBytes);
    RecordHeader header;
    header.opcode = cursor.u8();
    header.length = cursor.u64();
    return header;
}

struct Footer {
    std::uint64_t summaryStart = 0;  // 0: no summary
    std::uint64_t summaryOffsetStart = 0;
    std::uint32_t summaryCrc = 0;
};

struct Schema {
    std::uint16_t id = 0;  // 0 is no schema
    std::string_view name;
    std::string_view encoding;
};

struct Channel {
    std::uint16_t id = 0;
    std::uint16_t schemaId = 0;
    std::string_view topic;
    std::string_view messageEncoding;
};

struct Message {
    std::uint16_t channelId = 0;
    std::uint32_t sequence = 0;
    std::uint64_t logTimeNs = 0;
    std::uint64_t publishTimeNs = 0;
    ByteSpan data;  // the rest of the record: the message as its encoding serialises it
};

// A Chunk's fields before its records; `recordsOffset` is where the records
// start within the body, `recordsBytes` their stored (compressed) length.
struct ChunkHeader {
    std::uint64_t startTimeNs = 0;
    std::uint64_t endTimeNs = 0;
    std::uint64_t uncompressedBytes = 0;
    std::uint32_t uncompressedCrc = 0;
    std::string_view compression;  // "", "lz4" or "zstd"
    std::uint64_t recordsOffset = 0;
    std::uint64_t recordsBytes = 0;
};

struct ChunkIndex {
    std::uint64_t startTimeNs = 0;
    std::uint64_t endTimeNs = 0;
    std::uint64_t chunkOffset = 0;  // of the Chunk record in the file
    std::uint64_t chunkLength = 0;  // of the whole record, opcode and length included
    std::vector<std::pair<std::uint16_t, std::uint64_t>> messageIndexOffsets;  // per channel, file offsets
    std::uint64_t messageIndexLength = 0;
    std::string_view compression;
    std::uint64_t compressedBytes = 0;
    std::uint64_t uncompressedBytes = 0;
};

struct MessageIndexEntry {
    std::uint64_t logTimeNs = 0;
    std::uint64_t offset = 0;  // of the Message record in the chunk's uncompressed records
};

struct Statistics {
    std::uint64_t messageCount = 0;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> channelMessageCounts;
};

bool parseFooter(ByteSpan body, Footer& out);
bool parseSchema(ByteSpan body, Schema& out);
bool parseChannel(ByteSpan body, Channel& out);
bool parseMessage(ByteSpan body, Message& out);
// Needs only the fields before the records: `body` may be the body's first
// bytes, and `bodyLength` is the whole body's length (the records must fit
// in it).
bool parseChunkHeader(ByteSpan body, std::uint64_t bodyLength, ChunkHeader& out);
bool parseChunkIndex(ByteSpan body, ChunkIndex& out);
// The entries of one channel's MessageIndex, appended to `out`.
bool parseMessageIndex(ByteSpan body, std::uint16_t& channelId, std::vector<MessageIndexEntry>& out);
bool parseStatistics(ByteSpan body, Statistics& out);

// The fields of a Chunk before its records, at most: compression names are
// short, and one that is not is no compression this reader knows.
inline constexpr std::size_t kMostChunkHeaderBytes = 8 + 8 + 8 + 4 + 4 + 64 + 8;

}  // namespace quorvel::mcap
