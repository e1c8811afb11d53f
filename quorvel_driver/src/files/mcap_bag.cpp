/*
 * Turns an MCAP recording into a time-ordered list of one channel's messages and reads their
 * bodies back on demand. Opening first tries the summary at the end of the file and falls back to
 * walking the data section; both routes fill the same chunk table and listing, from which one
 * channel is chosen, its messages sorted and the bag described. Each listed message holds a chunk
 * number and a position, or just a file position when it lies outside chunks. Cursors made later
 * use those with the chunk table to find, decompress and check the bytes, so the table must keep
 * its order once messages refer to it.
 */
#include "files/mcap_bag.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "files/file_window.h"
#include "formats/body_decompressor.h"
#include "formats/crc32.h"
#include "formats/event_packet_cdr.h"
#include "formats/mcap_records.h"

namespace quorvel {
namespace {

using namespace mcap;

// File bytes read at a time while walking records and reading messages.
constexpr std::size_t kWindowBytes = 1 << 20;
// A summary is a few hundred bytes per chunk; one larger than this is not
// read (the data section is walked instead).
constexpr std::uint64_t kMostSummaryBytes = std::uint64_t{64} << 20;
// Records walked between two looks at whether the open is to give up.
constexpr unsigned kRecordsBetweenLooks = 1024;

// The order matters: describe() uses these values as indexes into its arrays, with the first three
// matching its three names and Unknown coming last.
enum class ChunkCompression : std::uint8_t { None, Lz4, Zstd, Unknown };

// An unfamiliar name is not an error here. The chunk is still entered in the table as Unknown, and
// ChunkReader::records() then declines to read it.
ChunkCompression compressionOf(std::string_view name) {
    if (name.empty()) return ChunkCompression::None;
    if (name == "lz4") return ChunkCompression::Lz4;
    if (name == "zstd") return ChunkCompression::Zstd;
    return ChunkCompression::Unknown;
}

// Everything needed to load a chunk later without parsing its header again. The CRC and
// uncompressedBytes describe the records after decompression, whereas recordsBytes is the size
// stored in the file; a crc of 0 means there is none to check.
struct McapChunk {
    std::uint64_t fileOffset = 0;     // of the Chunk record
    std::uint64_t recordsOffset = 0;  // of its stored records in the file
    std::uint64_t recordsBytes = 0;
    std::uint64_t uncompressedBytes = 0;
    std::uint32_t crc = 0;
    ChunkCompression compression = ChunkCompression::None;
};

// Reads the chunks of one MCAP file: each one's records, decompressed and
// checked, the latest kept, and the messages in them. One thread at a time.
class ChunkReader {
public:
    // Keeps a reference to the chunk vector, not a copy, so walk() can append a chunk and ask for
    // it by its index straight away. The vector must outlive the reader.
    ChunkReader(const RandomAccessFile& file, const std::vector<McapChunk>& chunks, bool checkCrcs)
        : window_(file, kWindowBytes),
          chunks_(chunks),
          checkCrcs_(checkCrcs),
          lz4_(aedat4::Compression::Lz4),
          zstd_(aedat4::Compression::Zstd) {}

    // The records of chunk `c`, valid until the next call; empty when they
    // cannot be read, do not decompress to their stated size, or their CRC
    // (when asked to check, and not 0) does not match.
    std::optional<ByteSpan> records(std::uint32_t c) {
        // Consecutive messages usually share a chunk, so the loaded one is answered from memory. A
        // failure is remembered too: asking again for a bad chunk returns nothing without reading
        // or decompressing it a second time.
        if (c == loaded_) return loadedOk_ ? std::optional<ByteSpan>(records_) : std::nullopt;
        window_.release();
        // Recorded before anything can fail, with loadedOk_ false until the last check passes, so
        // each early return below leaves the chunk marked as tried and unusable. By now the
        // previous chunk's span must no longer be used.
        loaded_ = c;
        loadedOk_ = false;
        const McapChunk& chunk = chunks_[c];
        // Both sizes come from the file, so they are bounded before any bytes are requested. The
        // limit of 256 MiB also means the narrowing to size_t below loses nothing.
        if (chunk.recordsBytes > kMostChunkBytes || chunk.uncompressedBytes > kMostChunkBytes ||
            chunk.compression == ChunkCompression::Unknown) {
            return std::nullopt;
        }
        const std::uint8_t* stored = window_.bytes(chunk.recordsOffset, static_cast<std::size_t>(chunk.recordsBytes));
        // A null pointer is a failure only when bytes were expected; a chunk that stores zero
        // bytes goes on to the size check.
        if (stored == nullptr && chunk.recordsBytes != 0) return std::nullopt;
        const auto size = static_cast<std::size_t>(chunk.recordsBytes);
        if (chunk.compression == ChunkCompression::None) {
            // No copy is made: the span points into the window, or in the other branch into the
            // decompressor's buffer. That is why a chunk's records last only until another chunk
            // is loaded.
            records_ = {stored, size};
        } else {
            aedat4::BodyDecompressor& decompressor = chunk.compression == ChunkCompression::Lz4 ? lz4_ : zstd_;
            if (!decompressor.decompress(stored, size)) return std::nullopt;
            records_ = {decompressor.data(), decompressor.size()};
        }
        // For an uncompressed chunk this requires the stored and stated sizes to agree; for a
        // compressed one it catches output that is shorter or longer than promised. It comes
        // before the CRC, which costs a pass over all the bytes.
        if (records_.size != chunk.uncompressedBytes) return std::nullopt;
        if (checkCrcs_ && chunk.crc != 0 && crc32Of(records_.data, records_.size) != chunk.crc) return std::nullopt;
        loadedOk_ = true;
        return records_;
    }

private:
    FileWindow window_;
    const std::vector<McapChunk>& chunks_;
    const bool checkCrcs_;
    aedat4::BodyDecompressor lz4_;
    aedat4::BodyDecompressor zstd_;
    // kLoose marks a message outside chunks, so it serves here as "nothing loaded yet" and does
    // not match a real chunk index.
    std::uint32_t loaded_ = BagMessage::kLoose;
    bool loadedOk_ = false;
    ByteSpan records_;
};

// The body of the record at `offset` of `bytes`, when it is whole and of
// `opcode`.
std::optional<ByteSpan> recordIn(ByteSpan bytes, std::uint64_t offset, Opcode opcode) {
    // The checks subtract from the size, so a huge offset or length cannot wrap around. With a
    // 9-byte record header, offset 100 in a span of 120 bytes leaves 11 bytes for the body: a
    // stated length of 11 passes and 12 is refused.
    if (offset > bytes.size || bytes.size - offset < kRecordHeaderBytes) return std::nullopt;
    const RecordHeader header = recordHeaderAt(bytes.data + offset);
    if (header.opcode != static_cast<std::uint8_t>(opcode) || header.length > bytes.size - offset - kRecordHeaderBytes) {
        return std::nullopt;
    }
    return ByteSpan{bytes.data + offset + kRecordHeaderBytes, static_cast<std::size_t>(header.length)};
}

// The opened bag. It owns the chunk table that its cursors refer to, so it must stay alive as long
// as any cursor made from it.
class McapBag final : public BagContainer {
public:
    std::unique_ptr<BagCursor> cursor(const RandomAccessFile& file, bool checkAll) const override;
    std::uint64_t fileOffsetOf(const BagMessage& m) const override {
        // A message inside a chunk has no file offset of its own once the chunk is compressed, so
        // the offset of its Chunk record is given instead; all messages of one chunk therefore
        // report the same value.
        return m.chunk == BagMessage::kLoose ? m.position : chunks[m.chunk].fileOffset;
    }

    // BagMessage::chunk is an index into this vector, so entries must not be removed or reordered
    // after listing. Chunks that failed to load while walking keep their entry, with no message
    // pointing at it.
    std::vector<McapChunk> chunks;
    std::uint16_t channel = 0;
    bool crcsChecked = false;  // by the walk that listed the messages
};

class McapBagCursor final : public BagCursor {
public:
    McapBagCursor(const RandomAccessFile& file, const McapBag& bag, bool checkCrcs)
        : bag_(bag), chunks_(file, bag.chunks, checkCrcs), loose_(file, kWindowBytes) {}

    // Finds the Message record again from its listed place and returns its payload, or nothing
    // when any check fails, so that one bad message does not stop the cursor. The payload comes
    // from the cursor's own buffers: use it before asking for another message.
    std::optional<ByteSpan> message(const BagMessage& m) override {
        std::optional<ByteSpan> body;
        if (m.chunk == BagMessage::kLoose) {
            // A window of its own: a loose message read between two of a
            // chunk must not move the chunk's records, which the next one
            // reads from.
            FileWindow& window = loose_;
            const std::uint8_t* header = window.bytes(m.position, kRecordHeaderBytes);
            if (header == nullptr) return std::nullopt;
            // Decoded into a value before the body is requested, because that second request may
            // move the window; the header pointer is not used after it.
            const RecordHeader record = recordHeaderAt(header);
            if (record.opcode != static_cast<std::uint8_t>(Opcode::Message) || record.length > kMostChunkBytes) {
                return std::nullopt;
            }
            const std::uint8_t* bytes = window.bytes(m.position + kRecordHeaderBytes, static_cast<std::size_t>(record.length));
            if (bytes == nullptr) return std::nullopt;
            body = ByteSpan{bytes, static_cast<std::size_t>(record.length)};
        } else {
            if (m.chunk >= bag_.chunks.size()) return std::nullopt;
            const auto records = chunks_.records(m.chunk);
            if (!records) return std::nullopt;
            // A position taken from a MessageIndex has not been compared with the record it points
            // at, so the opcode and length are checked here, on first use.
            body = recordIn(*records, m.position, Opcode::Message);
        }
        Message message;
        // Also refuses a message of another channel, which a wrong index entry could point to; its
        // payload would otherwise be handed out as this topic's data.
        if (!body || !parseMessage(*body, message) || message.channelId != bag_.channel) return std::nullopt;
        return message.data;
    }

private:
    const McapBag& bag_;
    ChunkReader chunks_;
    FileWindow loose_;
};

std::unique_ptr<BagCursor> McapBag::cursor(const RandomAccessFile& file, bool checkAll) const {
    // After a walk the chunks behind the listed messages have already passed their CRC, so it is
    // not computed again. After a listing from the summary no chunk has been read yet, and a
    // cursor asked to check everything does so.
    return std::make_unique<McapBagCursor>(file, *this, checkAll && !crcsChecked);
}

// What a listing found: the schemas' names, the channels, and the messages
// of every channel whose schema is EventPacket.
struct Listing {
    // Filled before channels are looked up: a Channel record seen ahead of its Schema finds no
    // name here and is dropped, along with its messages.
    std::map<std::uint16_t, std::string> schemaNames;
    struct Found {
        std::string topic;
        std::string encoding;
        std::vector<BagMessage> messages;
    };
    std::map<std::uint16_t, Found> eventChannels;  // by channel id

    void schema(ByteSpan body) {
        Schema s;
        // Id 0 is reserved in MCAP for "no schema", so it is not stored and a channel naming it
        // matches nothing. The name is copied because the record's bytes do not outlive the call.
        if (parseSchema(body, s) && s.id != 0) schemaNames[s.id] = std::string(s.name);
    }
    void channel(ByteSpan body) {
        Channel c;
        if (!parseChannel(body, c)) return;
        const auto schema = schemaNames.find(c.schemaId);
        if (schema == schemaNames.end() || schema->second != ros2::kEventPacketType) return;
        // Writers may repeat a Channel record, for example in several chunks. Indexing the map
        // finds the existing entry, so the topic and encoding are set again while the messages
        // gathered so far stay.
        Found& found = eventChannels[c.id];
        found.topic = std::string(c.topic);
        found.encoding = std::string(c.messageEncoding);
    }
    // A Message record's body, at `position` of chunk `chunk`.
    void message(ByteSpan body, std::uint64_t position, std::uint32_t chunk) {
        if (body.size < kMessageFieldBytes) return;
        Message m;
        if (!parseMessage(body, m)) return;
        const auto found = eventChannels.find(m.channelId);
        if (found == eventChannels.end()) return;
        BagMessage listed;
        listed.logTimeNs = m.logTimeNs;
        listed.position = position;
        listed.chunk = chunk;
        // The exact body size, clamped to what 32 bits hold. Listings made from the summary store
        // an upper bound in this field instead.
        listed.listedBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(body.size, std::numeric_limits<std::uint32_t>::max()));
        found->second.messages.push_back(listed);
    }
    // The channel read: the first by topic name, then id.
    const std::pair<const std::uint16_t, Found>* first() const {
        const std::pair<const std::uint16_t, Found>* best = nullptr;
        for (const auto& entry : eventChannels) {
            // The map runs in ascending id and the comparison is strict, so the lowest id wins
            // among equal topics: with 1 "/b", 3 "/a" and 5 "/a", channel 3 is chosen.
            if (best == nullptr || entry.second.topic < best->second.topic) best = &entry;
        }
        return best;
    }
};

McapChunk chunkAt(const ChunkHeader& header, std::uint64_t fileOffset) {
    McapChunk chunk;
    chunk.fileOffset = fileOffset;
    // The header's own recordsOffset counts from the start of the chunk's body, so the record
    // header is added. A chunk at 1000 with a 9-byte record header and records 40 bytes into its
    // body has them at 1049.
    chunk.recordsOffset = fileOffset + kRecordHeaderBytes + header.recordsOffset;
    chunk.recordsBytes = header.recordsBytes;
    chunk.uncompressedBytes = header.uncompressedBytes;
    chunk.crc = header.uncompressedCrc;
    chunk.compression = compressionOf(header.compression);
    return chunk;
}

FileReadNote chunkNote(const McapChunk& chunk) {
    FileReadNote note;
    note.kind = FileReadNote::Kind::SkippedPacket;
    note.offset = chunk.fileOffset;
    // Counts the chunk as one skipped item, since the number of messages in an unreadable chunk is
    // not known.
    note.amount = 1;
    return note;
}

// Walks the records of the data section (see mcap_bag.h). False when
// cancelled.
bool walk(const RandomAccessFile& file, McapBag& bag, Listing& listing, const BagCancelled& cancelled) {
    // Has a window of its own, so loading a chunk's records does not disturb the window that steps
    // through the outer records, and the other way round. CRCs are always checked here, which is
    // what lets crcsChecked be set at the end.
    ChunkReader reader(file, bag.chunks, true);
    FileWindow window(file, kWindowBytes);
    const std::uint64_t size = file.size();
    std::uint64_t offset = kMagic.size();
    for (unsigned records = 0;; ++records) {
        // The first look comes at the 1024th record, then one every 1024. Only outer records
        // count: a chunk is one, however many messages it holds.
        if (records % kRecordsBetweenLooks == kRecordsBetweenLooks - 1 && bagCancelled(cancelled)) return false;
        if (size - offset < kRecordHeaderBytes) {
            bag.truncated = true;
            break;
        }
        const std::uint8_t* head = window.bytes(offset, kRecordHeaderBytes);
        if (head == nullptr) {
            bag.truncated = true;
            break;
        }
        const RecordHeader header = recordHeaderAt(head);
        const std::uint64_t body = offset + kRecordHeaderBytes;
        // Compared by subtraction, so a corrupt length near the 64-bit maximum cannot wrap. It
        // also guarantees that the step to the next record never passes the end of the file, which
        // the unsigned subtraction at the top of the loop relies on.
        if (header.length > size - body) {
            bag.truncated = true;
            break;
        }
        const auto opcode = static_cast<Opcode>(header.opcode);
        if (opcode == Opcode::DataEnd || opcode == Opcode::Footer) break;
        if (opcode == Opcode::Schema || opcode == Opcode::Channel || opcode == Opcode::Message) {
            // Schemas hold a message definition, channels metadata: small,
            // but bounded like a chunk all the same.
            const std::uint8_t* bytes = header.length <= kMostChunkBytes
                                            ? window.bytes(body, static_cast<std::size_t>(header.length))
                                            : nullptr;
            // A record that is too large or cannot be read is passed over and the walk goes on,
            // since its length is enough to find the next one.
            if (bytes != nullptr) {
                const ByteSpan span{bytes, static_cast<std::size_t>(header.length)};
                if (opcode == Opcode::Schema) listing.schema(span);
                if (opcode == Opcode::Channel) listing.channel(span);
                if (opcode == Opcode::Message) listing.message(span, offset, BagMessage::kLoose);
            }
            window.release();
        } else if (opcode == Opcode::Chunk) {
            // Only the start of the record is fetched, enough for the chunk's header fields; the
            // full length goes to the parser separately. The records themselves are read through
            // the reader.
            const std::size_t prefix = static_cast<std::size_t>(std::min<std::uint64_t>(header.length, kMostChunkHeaderBytes));
            ChunkHeader fields;
            const std::uint8_t* bytes = window.bytes(body, prefix);
            std::optional<McapChunk> chunk;
            if (bytes != nullptr && parseChunkHeader({bytes, prefix}, header.length, fields)) chunk = chunkAt(fields, offset);
            if (chunk) {
                const auto c = static_cast<std::uint32_t>(bag.chunks.size());
                // Added before loading because the reader looks chunks up by index in this same
                // vector.
                bag.chunks.push_back(*chunk);
                if (const auto inner = reader.records(c)) {
                    // The chunk's records, walked the same way.
                    for (std::uint64_t at = 0; inner->size - at >= kRecordHeaderBytes;) {
                        const RecordHeader nested = recordHeaderAt(inner->data + at);
                        // A nested record that overruns the chunk ends the loop, but the messages
                        // found before it stay listed. The check also keeps `at` from passing the
                        // size, so the subtraction in the loop condition does not wrap.
                        if (nested.length > inner->size - at - kRecordHeaderBytes) break;
                        const ByteSpan span{inner->data + at + kRecordHeaderBytes, static_cast<std::size_t>(nested.length)};
                        const auto kind = static_cast<Opcode>(nested.opcode);
                        if (kind == Opcode::Schema) listing.schema(span);
                        if (kind == Opcode::Channel) listing.channel(span);
                        if (kind == Opcode::Message) listing.message(span, at, c);
                        at += kRecordHeaderBytes + nested.length;
                    }
                } else {
                    bag.notes.push_back(chunkNote(*chunk));
                }
            } else {
                // The header did not parse, so there is no chunk to add to the table, only a note
                // of where it was.
                FileReadNote note;
                note.kind = FileReadNote::Kind::SkippedPacket;
                note.offset = offset;
                note.amount = 1;
                bag.notes.push_back(note);
            }
        }
        offset = body + header.length;
    }
    bag.crcsChecked = true;
    return true;
}

// The messages of `channel` from the summary's indexes, into `listing`.
// False when something does not read, or the indexes list fewer messages
// than the Statistics count: the data section is walked then.
bool listFromSummary(const RandomAccessFile& file, ByteSpan summary, std::uint64_t dataEnd, McapBag& bag, Listing& listing) {
    std::vector<ChunkIndex> indexes;
    std::optional<Statistics> statistics;
    bool channels = false;
    for (std::uint64_t at = 0; at < summary.size;) {
        // Records must fill the summary exactly; leftover bytes too few for a header make the
        // whole summary unusable.
        if (summary.size - at < kRecordHeaderBytes) return false;
        const RecordHeader header = recordHeaderAt(summary.data + at);
        if (header.length > summary.size - at - kRecordHeaderBytes) return false;
        const ByteSpan body{summary.data + at + kRecordHeaderBytes, static_cast<std::size_t>(header.length)};
        switch (static_cast<Opcode>(header.opcode)) {
        case Opcode::Schema: listing.schema(body); break;
        case Opcode::Channel:
            channels = true;
            listing.channel(body);
            break;
        case Opcode::ChunkIndex: {
            ChunkIndex index;
            if (!parseChunkIndex(body, index)) return false;
            indexes.push_back(std::move(index));
            break;
        }
        case Opcode::Statistics: {
            Statistics s;
            if (!parseStatistics(body, s)) return false;
            statistics = std::move(s);
            break;
        }
        default: break;
        }
        at += kRecordHeaderBytes + header.length;
    }
    // A summary without Channel records cannot show that the wanted channel is absent, so the walk
    // decides. If there were channels but none of the right type, the summary is taken at its word
    // below.
    if (!channels) return false;
    const auto* first = listing.first();
    if (first == nullptr) return true;  // no channel to read: the summary says so
    const std::uint16_t channel = first->first;
    std::vector<BagMessage>& messages = listing.eventChannels[channel].messages;
    // File order makes the reads below move forward through the file and numbers the chunks as a
    // walk would meet them.
    std::sort(indexes.begin(), indexes.end(), [](const ChunkIndex& a, const ChunkIndex& b) { return a.chunkOffset < b.chunkOffset; });
    FileWindow window(file, kWindowBytes);
    std::vector<MessageIndexEntry> entries;
    for (const ChunkIndex& index : indexes) {
        // The chunk must lie wholly between the magic and the summary. With dataEnd at 10000, a
        // chunk at 9000 may be at most 1000 bytes long. Testing the offset first keeps the
        // subtraction from wrapping.
        if (index.chunkOffset < kMagic.size() || index.chunkOffset > dataEnd || index.chunkLength > dataEnd - index.chunkOffset ||
            index.chunkLength < kRecordHeaderBytes) {
            return false;
        }
        // The index counts the chunk's record header in its length, while the record's own length
        // field does not: 509 in the index must match 500 in the record when the header takes 9
        // bytes.
        const std::uint64_t length = index.chunkLength - kRecordHeaderBytes;
        const std::size_t prefix = static_cast<std::size_t>(std::min<std::uint64_t>(index.chunkLength, kRecordHeaderBytes + kMostChunkHeaderBytes));
        const std::uint8_t* bytes = window.bytes(index.chunkOffset, prefix);
        ChunkHeader fields;
        if (bytes == nullptr || recordHeaderAt(bytes).opcode != static_cast<std::uint8_t>(Opcode::Chunk) ||
            recordHeaderAt(bytes).length != length ||
            !parseChunkHeader({bytes + kRecordHeaderBytes, prefix - kRecordHeaderBytes}, length, fields)) {
            return false;
        }
        const auto c = static_cast<std::uint32_t>(bag.chunks.size());
        bag.chunks.push_back(chunkAt(fields, index.chunkOffset));
        const auto where = std::find_if(index.messageIndexOffsets.begin(), index.messageIndexOffsets.end(),
                                        [channel](const auto& entry) { return entry.first == channel; });
        if (where == index.messageIndexOffsets.end()) continue;  // none of the channel's messages in this chunk
        // This offset is read from the summary as well, so the record it points at gets the same
        // treatment as the chunk: inside the data section, right opcode, bounded length, and
        // below, the expected channel.
        const std::uint64_t at = where->second;
        if (at > dataEnd || dataEnd - at < kRecordHeaderBytes) return false;
        const std::uint8_t* head = window.bytes(at, kRecordHeaderBytes);
        if (head == nullptr) return false;
        const RecordHeader record = recordHeaderAt(head);
        if (record.opcode != static_cast<std::uint8_t>(Opcode::MessageIndex) || record.length > dataEnd - at - kRecordHeaderBytes ||
            record.length > kMostChunkBytes) {
            return false;
        }
        const std::uint8_t* body = window.bytes(at + kRecordHeaderBytes, static_cast<std::size_t>(record.length));
        std::uint16_t indexed = 0;
        entries.clear();
        if (body == nullptr || !parseMessageIndex({body, static_cast<std::size_t>(record.length)}, indexed, entries) ||
            indexed != channel) {
            return false;
        }
        window.release();
        // The indexes list offsets only: a message takes at most the bytes up
        // to the next one's record (of any channel).
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        for (std::size_t k = 0; k < entries.size(); ++k) {
            // Offsets count from the start of the uncompressed records. One at or beyond their end
            // cannot be a message, and would make the subtraction for the last entry wrap.
            if (entries[k].offset >= fields.uncompressedBytes) return false;
            // The entries cover this channel only, so the bound includes the message's record
            // header and any other channel's records in between. For offsets 0 and 300 in a chunk
            // of 700 uncompressed bytes, the bounds are 300 and 400.
            const std::uint64_t next = k + 1 < entries.size() ? entries[k + 1].offset : fields.uncompressedBytes;
            BagMessage m;
            m.logTimeNs = entries[k].logTimeNs;
            m.position = entries[k].offset;
            m.chunk = c;
            m.listedBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(next - entries[k].offset, std::numeric_limits<std::uint32_t>::max()));
            messages.push_back(m);
        }
    }
    if (statistics) {
        const auto counted = std::find_if(statistics->channelMessageCounts.begin(), statistics->channelMessageCounts.end(),
                                          [channel](const auto& entry) { return entry.first == channel; });
        // Any difference, not only a shortfall, sends the caller to the walk. Messages outside
        // chunks show up here, being counted by the Statistics but listed in no MessageIndex.
        if (counted != statistics->channelMessageCounts.end() && counted->second != messages.size()) return false;
    }
    return true;
}

// The summary, when the file ends with a Footer that points at one whose
// CRC holds; its bytes go into `summary`, and `dataEnd` becomes where it
// starts.
bool readSummary(const RandomAccessFile& file, std::vector<std::uint8_t>& summary, std::uint64_t& dataEnd) {
    const std::uint64_t size = file.size();
    if (size < kMagic.size() + kTailBytes) return false;
    std::uint8_t tail[kTailBytes];
    // The tail is the Footer record and the closing magic, which have a fixed size and can
    // therefore be read from the end without walking. A file cut short normally fails the magic
    // comparison and is walked.
    if (file.readAt(size - kTailBytes, tail, kTailBytes) != kTailBytes) return false;
    if (std::memcmp(tail + kTailBytes - kMagic.size(), kMagic.data(), kMagic.size()) != 0) return false;
    const RecordHeader header = recordHeaderAt(tail);
    Footer footer;
    if (header.opcode != static_cast<std::uint8_t>(Opcode::Footer) || header.length != kFooterBodyBytes ||
        !parseFooter({tail + kRecordHeaderBytes, kFooterBodyBytes}, footer)) {
        return false;
    }
    const std::uint64_t footerOffset = size - kTailBytes;
    // The summary must start after the opening magic and before the Footer; a start of 0, MCAP's
    // way of saying there is no summary, fails the first test. The size is limited before the
    // buffer is allocated.
    if (footer.summaryStart < kMagic.size() || footer.summaryStart >= footerOffset ||
        footerOffset - footer.summaryStart > kMostSummaryBytes) {
        return false;
    }
    summary.resize(static_cast<std::size_t>(footerOffset - footer.summaryStart));
    if (file.readAt(footer.summaryStart, summary.data(), summary.size()) != summary.size()) return false;
    if (footer.summaryCrc != 0) {
        // From the summary's start through the Footer's summary_offset_start.
        std::uint32_t crc = crc32Update(0, summary.data(), summary.size());
        // The CRC runs on over the Footer's record header and its two 8-byte offsets, 16 bytes,
        // and stops before the CRC field, which cannot cover itself.
        crc = crc32Update(crc, tail, kRecordHeaderBytes + 16);
        if (crc != footer.summaryCrc) return false;
    }
    dataEnd = footer.summaryStart;
    return true;
}

// Names only the compressions of chunks that hold listed messages, so other channels' chunks have
// no effect. Messages in LZ4 and ZSTD chunks give "MCAP, LZ4 and ZSTD chunks"; a bag with only
// loose messages gives "MCAP".
std::string describe(const McapBag& bag) {
    bool used[4] = {false, false, false, false};
    for (const BagMessage& m : bag.messages) {
        if (m.chunk != BagMessage::kLoose) used[static_cast<int>(bag.chunks[m.chunk].compression)] = true;
    }
    std::string text = "MCAP";
    const char* names[3] = {"uncompressed", "LZ4", "ZSTD"};
    std::string chunks;
    for (int k = 0; k < 3; ++k) {
        if (!used[k]) continue;
        chunks += chunks.empty() ? "" : " and ";
        chunks += names[k];
    }
    if (!chunks.empty()) text += ", " + chunks + " chunks";
    return text;
}

}  // namespace

// The result tells the outcomes apart: not recognised for a missing magic, a refusal text when
// there is nothing to read, a container on success, and recognised with neither when the open was
// cancelled.
BagOpening openMcapBag(const RandomAccessFile& file, const BagCancelled& cancelled) {
    BagOpening opening;
    std::uint8_t magic[kMagic.size()];
    if (file.readAt(0, magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic.data(), sizeof magic) != 0) return opening;
    opening.recognised = true;

    auto bag = std::make_shared<McapBag>();
    Listing listing;
    std::vector<std::uint8_t> summary;
    std::uint64_t dataEnd = 0;
    const bool summarised = readSummary(file, summary, dataEnd) &&
                            listFromSummary(file, {summary.data(), summary.size()}, dataEnd, *bag, listing);
    if (!summarised) {
        // The failed attempt may have added chunks and messages already. Starting afresh keeps
        // them from being listed twice and keeps chunk numbers in step with the new table.
        bag = std::make_shared<McapBag>();
        listing = Listing{};
        if (!walk(file, *bag, listing, cancelled)) return opening;
    }
    const auto* first = listing.first();
    if (first == nullptr) {
        opening.refusal = "the bag holds no channel of type " + std::string(ros2::kEventPacketType);
        return opening;
    }
    if (first->second.encoding != "cdr") {
        opening.refusal = "the topic " + first->second.topic + " is serialised as \"" + first->second.encoding + "\", not as CDR";
        return opening;
    }
    // Cursors compare each message with this id, so it must be set before the bag is handed out.
    // The topic is copied and the messages are moved out, as the listing ends with this function.
    bag->channel = first->first;
    bag->topic = first->second.topic;
    bag->messages = std::move(listing.eventChannels[bag->channel].messages);
    // Log time, then file order.
    const auto fileOrder = [&bag](const BagMessage& m) {
        // A loose message sorts by its own offset, a chunk's message by the chunk's offset and
        // then its place inside. One at position 0 of a chunk at 4000 gives (4000, 1), ahead of a
        // loose one at 5000, (5000, 0).
        return m.chunk == BagMessage::kLoose ? std::make_tuple(m.position, std::uint64_t{0})
                                             : std::make_tuple(bag->chunks[m.chunk].fileOffset, m.position + 1);
    };
    std::stable_sort(bag->messages.begin(), bag->messages.end(), [&](const BagMessage& a, const BagMessage& b) {
        if (a.logTimeNs != b.logTimeNs) return a.logTimeNs < b.logTimeNs;
        return fileOrder(a) < fileOrder(b);
    });
    // Needs the messages in place, since the description is drawn from the chunks they refer to.
    bag->description = describe(*bag);
    opening.container = std::move(bag);
    return opening;
}

}  // namespace quorvel
