/*
 * Turns a record's body into its fields by walking a ByteCursor over it in the order the fields
 * are stored. The reads are not checked one by one: the code relies on ok() still being false at
 * the end when an earlier read ran short. After a false result the output may therefore be partly
 * filled and must not be used. The two records that hold a map per channel share channelMap.
 */
#include "formats/mcap_records.h"

namespace quorvel::mcap {
namespace {

// A Map<u16, u64>: a u32 byte length, then entries of 10 bytes.
bool channelMap(ByteCursor& cursor, std::vector<std::pair<std::uint16_t, std::uint64_t>>& out) {
    const ByteSpan entries = cursor.sized();
    // Tested before the loop, so that only whole entries are read: 30 bytes give three, 25 are
    // refused with `out` left as it was.
    if (!cursor.ok() || entries.size % 10 != 0) return false;
    ByteCursor entry(entries.data, entries.size);
    out.clear();
    out.reserve(entries.size / 10);
    while (entry.remaining() != 0) {
        // Read in a statement of its own: C++ does not fix the order in which arguments are
        // evaluated, so two reads inside one call could swap the fields.
        const std::uint16_t channel = entry.u16();
        out.emplace_back(channel, entry.u64());
    }
    return entry.ok();
}

}  // namespace

bool parseFooter(ByteSpan body, Footer& out) {
    ByteCursor cursor(body.data, body.size);
    out.summaryStart = cursor.u64();
    out.summaryOffsetStart = cursor.u64();
    out.summaryCrc = cursor.u32();
    return cursor.ok();
}

bool parseSchema(ByteSpan body, Schema& out) {
    ByteCursor cursor(body.data, body.size);
    out.id = cursor.u16();
    out.name = cursor.string();
    out.encoding = cursor.string();
    // Not kept, but still read, so that a schema cut inside its definition is refused.
    cursor.sized();  // data: the message definition
    return cursor.ok();
}

bool parseChannel(ByteSpan body, Channel& out) {
    ByteCursor cursor(body.data, body.size);
    out.id = cursor.u16();
    out.schemaId = cursor.u16();
    out.topic = cursor.string();
    out.messageEncoding = cursor.string();
    cursor.sized();  // metadata
    return cursor.ok();
}

bool parseMessage(ByteSpan body, Message& out) {
    ByteCursor cursor(body.data, body.size);
    out.channelId = cursor.u16();
    out.sequence = cursor.u32();
    out.logTimeNs = cursor.u64();
    out.publishTimeNs = cursor.u64();
    // Has to be the last read, as it takes whatever the fixed fields left.
    out.data = cursor.bytes(cursor.remaining());
    return cursor.ok();
}

bool parseChunkHeader(ByteSpan body, std::uint64_t bodyLength, ChunkHeader& out) {
    ByteCursor cursor(body.data, body.size);
    out.startTimeNs = cursor.u64();
    out.endTimeNs = cursor.u64();
    out.uncompressedBytes = cursor.u64();
    out.uncompressedCrc = cursor.u32();
    out.compression = cursor.string();
    out.recordsBytes = cursor.u64();
    out.recordsOffset = cursor.position();
    // The offset is compared first so that the subtraction cannot wrap, and nothing is added, as a
    // huge recordsBytes could overflow a sum. With "lz4" the records start at 43, so a body of 100
    // bytes accepts at most 57.
    return cursor.ok() && out.recordsOffset <= bodyLength && out.recordsBytes <= bodyLength - out.recordsOffset;
}

bool parseChunkIndex(ByteSpan body, ChunkIndex& out) {
    ByteCursor cursor(body.data, body.size);
    out.startTimeNs = cursor.u64();
    out.endTimeNs = cursor.u64();
    out.chunkOffset = cursor.u64();
    out.chunkLength = cursor.u64();
    if (!channelMap(cursor, out.messageIndexOffsets)) return false;
    out.messageIndexLength = cursor.u64();
    out.compression = cursor.string();
    out.compressedBytes = cursor.u64();
    out.uncompressedBytes = cursor.u64();
    return cursor.ok();
}

bool parseMessageIndex(ByteSpan body, std::uint16_t& channelId, std::vector<MessageIndexEntry>& out) {
    ByteCursor cursor(body.data, body.size);
    channelId = cursor.u16();
    const ByteSpan entries = cursor.sized();
    // Returns before the first push, so entries already gathered in `out` stay intact; channelId
    // is overwritten by then.
    if (!cursor.ok() || entries.size % 16 != 0) return false;
    ByteCursor entry(entries.data, entries.size);
    while (entry.remaining() != 0) {
        MessageIndexEntry e;
        e.logTimeNs = entry.u64();
        e.offset = entry.u64();
        out.push_back(e);
    }
    return entry.ok();
}

bool parseStatistics(ByteSpan body, Statistics& out) {
    ByteCursor cursor(body.data, body.size);
    out.messageCount = cursor.u64();
    cursor.u16();  // schema_count
    cursor.skip(4 * 4);  // channel, attachment, metadata and chunk counts
    cursor.skip(8 + 8);  // message start and end time
    // Also covers the reads above, since channelMap tests this same cursor before using the map.
    return channelMap(cursor, out.channelMessageCounts);
}

}  // namespace quorvel::mcap
