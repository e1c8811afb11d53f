/*
 * Builds and reads back ROS 2 bag fixtures holding event-camera packets. Events become packet
 * payloads (EVT3 words, libcaer pairs or the compact libcaer words), cdr() serializes each packet,
 * and the messages go into an SQLite bag through Db3Writer or an MCAP stream through McapWriter.
 * The way back is readDb3, parseCdr and the payload's decoder. Both writers keep their state
 * between calls: add messages in the order wanted, then call finish() once, since that commits the
 * database or writes the MCAP index and footer.
 */
#include "ros2_bag_codec.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <lz4frame.h>
#include <zstd.h>

#include "evt3_codec.h"

namespace test_codec::ros2 {
namespace {

// CDR after the encapsulation header: offsets count from the header's end.
struct CdrWriter {
    // Holds the message without its four header bytes, so body.size() is itself the offset that
    // alignment is measured from; cdr() puts the header in front afterwards.
    Bytes body;
    void align(std::size_t unit) {
        while (body.size() % unit != 0) body.push_back(0);
    }
    // Pads before the number and not after the previous field, so a message ends without trailing
    // padding.
    void u32(std::uint64_t value) {
        align(4);
        appendLittleEndian(body, value, 4);
    }
    void u64(std::uint64_t value) {
        align(8);
        appendLittleEndian(body, value, 8);
    }
    // The length counts the closing NUL: "evt3" is written as 5, four letters and a zero, 9 bytes
    // in all. A 4-byte number after it then needs 3 bytes of padding when the string started at
    // offset 0.
    void string(const std::string& text) {
        u32(text.size() + 1);
        appendText(body, text);
        body.push_back(0);
    }
};

// Walks a serialized message with a failure flag that latches: after the first read that does not
// fit, later reads return zero or empty, so parseCdr can read all its fields and check ok once at
// the end.
struct CdrReader {
    const Bytes& message;
    // Starts behind the encapsulation header; align() subtracts the same 4.
    std::size_t at = 4;
    bool ok = true;
    bool has(std::size_t bytes) {
        // The position is compared first because padding may have moved it past the end, where the
        // subtraction would wrap. Subtracting instead of adding keeps a huge length read from the
        // message from overflowing.
        ok = ok && at <= message.size() && message.size() - at >= bytes;
        return ok;
    }
    // Mirrors the writer's padding: at 9 is body offset 5, so a 4-byte number is looked for at 12,
    // body offset 8.
    void align(std::size_t unit) {
        while ((at - 4) % unit != 0) ++at;
    }
    std::uint64_t number(unsigned bytes) {
        align(bytes);
        if (!has(bytes)) return 0;
        const std::uint64_t value = loadLittleEndian(message.data() + at, bytes);
        at += bytes;
        return value;
    }
    Bytes run(std::size_t length) {
        if (!has(length)) return {};
        Bytes out(message.begin() + static_cast<std::ptrdiff_t>(at), message.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        return out;
    }
    // Takes one closing NUL off if there is one. When the length cannot be read, number() gives 0
    // and run() returns nothing, as ok is already false.
    std::string string() {
        const Bytes bytes = run(static_cast<std::size_t>(number(4)));
        std::string text(bytes.begin(), bytes.end());
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
};

// MCAP records.
void putString(Bytes& out, const std::string& text) {
    appendLittleEndian(out, text.size(), 4);
    appendText(out, text);
}

// The framing is 9 bytes, one for the opcode and eight for the body's length. flush() relies on
// that 9 when it works out chunk lengths and data offsets.
void putRecord(Bytes& out, std::uint8_t opcode, const Bytes& body) {
    out.push_back(opcode);
    appendLittleEndian(out, body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
}

// A name other than "lz4" or "zstd" returns the records unchanged. The output buffer is first
// sized to the library's worst case, then cut to what was written; an error from the library
// leaves it empty.
Bytes compress(const Bytes& records, const std::string& compression) {
    if (compression == "lz4") {
        Bytes out(LZ4F_compressFrameBound(records.size(), nullptr));
        const std::size_t size = LZ4F_compressFrame(out.data(), out.size(), records.data(), records.size(), nullptr);
        out.resize(LZ4F_isError(size) ? 0 : size);
        return out;
    }
    if (compression == "zstd") {
        Bytes out(ZSTD_compressBound(records.size()));
        const std::size_t size = ZSTD_compress(out.data(), out.size(), records.data(), records.size(), 3);
        out.resize(ZSTD_isError(size) ? 0 : size);
        return out;
    }
    return records;
}

// What finish() needs to write a chunk's index record in the summary. Offsets here are positions
// in the whole file, and messageIndexOffsets maps a channel id to where its message index record
// begins.
struct ChunkIndexEntry {
    std::uint64_t start = 0, end = 0, offset = 0, length = 0;
    std::map<std::uint16_t, std::uint64_t> messageIndexOffsets;
    std::uint64_t messageIndexLength = 0;
    std::uint64_t compressedSize = 0, uncompressedSize = 0;
};

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

}  // namespace

// Fields are written in the order parseCdr reads them; changing one side means changing both. The
// encapsulation value only fills the header, high byte first, so 0x0001 becomes 00 01, and the
// body stays little-endian whatever it says.
Bytes cdr(const Packet& p, unsigned encapsulation) {
    CdrWriter w;
    // The cast keeps the bit pattern of a negative second count; parseCdr casts it back to signed.
    w.u32(static_cast<std::uint32_t>(p.sec));
    w.u32(p.nanosec);
    w.string(p.frameId);
    w.u32(p.height);
    w.u32(p.width);
    w.u64(p.seq);
    w.u64(p.timeBaseNs);
    w.string(p.encoding);
    w.body.push_back(p.bigEndianPayload ? 1 : 0);
    w.u32(p.payload.size());
    w.body.insert(w.body.end(), p.payload.begin(), p.payload.end());
    Bytes out(4 + w.body.size(), 0);
    out[0] = static_cast<std::uint8_t>(encapsulation >> 8);
    out[1] = static_cast<std::uint8_t>(encapsulation);
    std::copy(w.body.begin(), w.body.end(), out.begin() + 4);
    return out;
}

std::optional<Packet> parseCdr(const Bytes& message) {
    // Only the little-endian header 00 01 is taken, since number() reads little-endian; other
    // encapsulations give nullopt rather than swapped numbers.
    if (message.size() < 4 || message[0] != 0 || message[1] != 1) return std::nullopt;
    CdrReader r{message};
    Packet p;
    p.sec = static_cast<std::int32_t>(r.number(4));
    p.nanosec = static_cast<std::uint32_t>(r.number(4));
    p.frameId = r.string();
    p.height = static_cast<std::uint32_t>(r.number(4));
    p.width = static_cast<std::uint32_t>(r.number(4));
    p.seq = r.number(8);
    p.timeBaseNs = r.number(8);
    p.encoding = r.string();
    // A missing byte would also compare unequal to a single zero and read as true, but run() has
    // then cleared ok and the packet is dropped below.
    p.bigEndianPayload = r.run(1) != Bytes{0};
    p.payload = r.run(static_cast<std::size_t>(r.number(4)));
    if (!r.ok) return std::nullopt;
    return p;
}

// The statement is declared after the connection so that it is destroyed first: sqlite3_close
// refuses to close a connection that still has unfinalized statements.
struct Db3Writer::Database {
    std::unique_ptr<sqlite3, SqliteCloser> db;
    std::unique_ptr<sqlite3_stmt, StatementCloser> insert;
    Db3Options options;
    // Set once the constructor got through all its steps, and cleared by the first failure, after
    // which add() and finish() return false.
    bool ok = false;

    bool exec(const std::string& sql) { return sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
};

Db3Writer::Db3Writer(const std::string& path, const std::vector<Topic>& topics, const Db3Options& options)
    : database_(std::make_unique<Database>()) {
    Database& d = *database_;
    d.options = options;
    // An existing file would already have the tables and make CREATE TABLE fail.
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    const bool opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    // SQLite usually hands out a handle even when opening fails, and it must be closed too, so
    // ownership is taken before the result is looked at.
    d.db.reset(raw);
    if (!opened) return;
    // The page size has to be set before the first table is created. BEGIN opens one transaction
    // that lasts until finish(), which spares a commit per message; with the journal off no
    // journal file appears beside the bag.
    bool ok = d.exec("PRAGMA journal_mode = OFF") &&
              (options.pageSize == 0 || d.exec("PRAGMA page_size = " + std::to_string(options.pageSize))) && d.exec("BEGIN");
    // The layout grows with the version: from 2 topics has a QoS column, from 3 there are the
    // schema and metadata tables, and from 4 a type hash column and message_definitions. The
    // messages table is the same for all of them.
    const bool v4 = options.schemaVersion >= 4;
    if (options.schemaVersion >= 3) {
        ok = ok && d.exec("CREATE TABLE schema(schema_version INTEGER PRIMARY KEY, ros_distro TEXT NOT NULL)") &&
             d.exec("INSERT INTO schema VALUES(" + std::to_string(options.schemaVersion) + ", '" + (v4 ? "jazzy" : "humble") + "')") &&
             d.exec("CREATE TABLE metadata(id INTEGER PRIMARY KEY, metadata_version INTEGER NOT NULL, metadata TEXT NOT NULL)");
    }
    if (options.schemaVersion >= 2) {
        ok = ok && d.exec(std::string("CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
                                      "serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL") +
                          (v4 ? ", type_description_hash TEXT NOT NULL)" : ")"));
    } else {
        ok = ok && d.exec("CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
                          "serialization_format TEXT NOT NULL)");
    }
    if (v4) {
        ok = ok && d.exec("CREATE TABLE message_definitions(id INTEGER PRIMARY KEY, topic_type TEXT NOT NULL, encoding TEXT NOT NULL, "
                          "encoded_message_definition TEXT NOT NULL, type_description_hash TEXT NOT NULL)");
    }
    ok = ok && d.exec("CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL)");
    if (options.timestampIndex) ok = ok && d.exec("CREATE INDEX timestamp_idx ON messages (timestamp ASC)");
    for (std::size_t i = 0; ok && i < topics.size(); ++i) {
        // Fills the columns the version adds so that the value count matches the table: six values
        // for version 4, five for 2 and 3, four below that.
        const char* extra = options.schemaVersion >= 2 ? (v4 ? ", '', ''" : ", ''") : "";
        sqlite3_stmt* raw_statement = nullptr;
        const std::string sql = std::string("INSERT INTO topics VALUES(?1, ?2, ?3, ?4") + extra + ")";
        ok = sqlite3_prepare_v2(d.db.get(), sql.c_str(), -1, &raw_statement, nullptr) == SQLITE_OK;
        std::unique_ptr<sqlite3_stmt, StatementCloser> statement(raw_statement);
        if (!ok) break;
        // Row ids are the topic's index plus one; add() uses the same rule for topic_id, which is
        // what links a message to its topic.
        sqlite3_bind_int64(raw_statement, 1, static_cast<sqlite3_int64>(i + 1));
        sqlite3_bind_text(raw_statement, 2, topics[i].name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 3, topics[i].type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 4, topics[i].serialization.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(raw_statement) == SQLITE_DONE;
    }
    sqlite3_stmt* raw_insert = nullptr;
    ok = ok && sqlite3_prepare_v2(d.db.get(), "INSERT INTO messages(topic_id, timestamp, data) VALUES(?1, ?2, ?3)", -1, &raw_insert,
                                  nullptr) == SQLITE_OK;
    // Null when an earlier step failed, which leaves the holder empty.
    d.insert.reset(raw_insert);
    d.ok = ok;
}

Db3Writer::~Db3Writer() = default;

// Stores one message, compressed by itself when zstdMessages is set. Not to be called after
// finish(), which has released the statement and the connection.
bool Db3Writer::add(const Message& m) {
    Database& d = *database_;
    if (!d.ok) return false;
    const Bytes data = d.options.zstdMessages ? compress(m.data, "zstd") : Bytes();
    const Bytes& blob = d.options.zstdMessages ? data : m.data;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(d.insert.get());
    sqlite3_bind_int64(d.insert.get(), 1, static_cast<sqlite3_int64>(m.topic + 1));
    sqlite3_bind_int64(d.insert.get(), 2, static_cast<sqlite3_int64>(m.logTimeNs));
    // SQLITE_STATIC makes SQLite read the bytes in place without a copy. They live until the step
    // below is done, and the next add() binds a new blob before it steps again.
    sqlite3_bind_blob(d.insert.get(), 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    d.ok = sqlite3_step(d.insert.get()) == SQLITE_DONE;
    return d.ok;
}

// The statement goes first so that the close can succeed. After a failed insert the COMMIT is
// skipped and false is returned.
bool Db3Writer::finish() {
    Database& d = *database_;
    d.insert.reset();
    d.ok = d.ok && d.exec("COMMIT");
    d.db.reset();
    return d.ok;
}

bool writeDb3(const std::string& path, const std::vector<Topic>& topics, const std::vector<Message>& messages,
              const Db3Options& options) {
    Db3Writer writer(path, topics, options);
    // The results need no check here: a failure stays in the writer and finish() reports it.
    for (const Message& m : messages) writer.add(m);
    return writer.finish();
}

// Returns the messages of one topic, the first by name among those of the type, ordered by time
// with ties in insertion order. Data comes back as stored, so per-message zstd is not undone, and
// the topic index is not filled in. A file that cannot be opened or queried gives an empty list.
std::vector<Message> readDb3(const std::string& path, const std::string& type) {
    std::vector<Message> out;
    sqlite3* raw = nullptr;
    // With immutable=1 SQLite takes no locks and does not look for changes, so the writer must
    // have finished. The parameter counts only because SQLITE_OPEN_URI is passed.
    const std::string uri = "file:" + path + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle to release.
        sqlite3_close(raw);
        return out;
    }
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    sqlite3_stmt* raw_statement = nullptr;
    const char* sql =
        "SELECT m.timestamp, m.data FROM messages m WHERE m.topic_id = "
        "(SELECT id FROM topics WHERE type = ?1 ORDER BY name LIMIT 1) ORDER BY m.timestamp, m.id";
    if (sqlite3_prepare_v2(db.get(), sql, -1, &raw_statement, nullptr) != SQLITE_OK) return out;
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement(raw_statement);
    sqlite3_bind_text(raw_statement, 1, type.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(raw_statement) == SQLITE_ROW) {
        Message m;
        m.logTimeNs = static_cast<std::uint64_t>(sqlite3_column_int64(raw_statement, 0));
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw_statement, 1));
        m.data.assign(blob, blob + sqlite3_column_bytes(raw_statement, 1));
        out.push_back(std::move(m));
    }
    return out;
}

// The reflected CRC-32 of zip and PNG, bit by bit. The inversion on entry undoes the one on exit,
// so a sum can be carried on over pieces: starting from 0, "1234" and then "56789" give the same
// 0xCBF43926 as "123456789" at once.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) { return crc32Update(0, data, size); }

// The state of one MCAP file: totals for the whole file, and the chunk being filled, which flush()
// writes out and resets. Bytes leave through emit() alone, which keeps offset and crc in step with
// what the sink has received.
struct McapWriter::Writing {
    std::vector<Topic> topics;
    McapOptions options;
    std::function<void(const Bytes&)> sink;
    // Borrowed from the caller and null when the places are not wanted; the vector must outlive
    // the writer's last flush.
    std::vector<McapChunkPlace>* places = nullptr;

    std::uint64_t offset = 0;  // bytes handed to the sink
    std::uint32_t crc = 0;     // of them, carried (the DataEnd's)
    Bytes summaryBytes;        // the summary, for its CRC

    // Each type once, in order of first use by a topic; the schema id is the position plus one,
    // and schemaOf gives that id for a topic index.
    std::vector<std::string> types;
    std::vector<std::uint16_t> schemaOf;
    std::vector<bool> schemaWritten, channelWritten;
    std::vector<std::uint32_t> sequence;
    std::vector<std::uint64_t> channelCounts;
    std::vector<ChunkIndexEntry> chunkIndexes;
    std::uint64_t messages = 0;
    // Starts at the largest value so that the first min() takes the message's time; chunkStart
    // does the same for each chunk.
    std::uint64_t firstTime = ~0ull, lastTime = 0;

    Bytes records;  // of the chunk being filled
    // For each channel, the log time of a message and where its record starts within the
    // uncompressed chunk.
    std::map<std::uint16_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> indexOfChunk;
    std::uint64_t chunkStart = ~0ull, chunkEnd = 0;
    std::size_t inChunk = 0;

    void emit(const Bytes& bytes) {
        if (options.crcs) crc = crc32Update(crc, bytes.data(), bytes.size());
        offset += bytes.size();
        sink(bytes);
    }
    void record(std::uint8_t opcode, const Bytes& body) {
        Bytes out;
        putRecord(out, opcode, body);
        emit(out);
    }

    Bytes schemaRecord(std::uint16_t id) const {
        Bytes body;
        appendLittleEndian(body, id, 2);
        putString(body, types[id - 1u]);
        putString(body, "ros2msg");
        putString(body, "# a message definition");
        return body;
    }
    Bytes channelRecord(std::size_t topic) const {
        Bytes body;
        appendLittleEndian(body, topic + 1, 2);
        appendLittleEndian(body, schemaOf[topic], 2);
        putString(body, topics[topic].name);
        putString(body, topics[topic].serialization);
        appendLittleEndian(body, 0, 4);  // metadata: an empty map
        return body;
    }

    // Writes the filled chunk, then one message index record per channel, and remembers both for
    // the summary. Without pending records it does nothing, so an unchunked file or a finish()
    // right after a flush writes no empty chunk.
    void flush() {
        if (records.empty()) return;
        const Bytes stored = compress(records, options.compression);
        Bytes body;
        appendLittleEndian(body, chunkStart, 8);
        appendLittleEndian(body, chunkEnd, 8);
        appendLittleEndian(body, records.size(), 8);
        // The sum is taken over the uncompressed records; 0 stands for no checksum.
        appendLittleEndian(body, options.crcs ? crc32(records.data(), records.size()) : 0, 4);
        putString(body, options.compression);
        appendLittleEndian(body, stored.size(), 8);
        body.insert(body.end(), stored.begin(), stored.end());
        ChunkIndexEntry entry;
        entry.start = chunkStart;
        entry.end = chunkEnd;
        // Must be read before the chunk is emitted, while offset still is the chunk's own start.
        entry.offset = offset;
        entry.length = 9 + body.size();
        entry.compressedSize = stored.size();
        entry.uncompressedSize = records.size();
        if (places != nullptr) {
            // The stored bytes are the body's tail, so their place is the record's end less their
            // size. With "zstd" the fields before them take 44 bytes, which puts the data 53 bytes
            // after the chunk's start. The first message's number is the running count less those
            // in this chunk, so add() must count a message before it flushes.
            places->push_back({entry.offset, entry.length, entry.offset + 9 + body.size() - stored.size(), stored.size(),
                               static_cast<std::size_t>(messages) - inChunk, inChunk});
        }
        record(0x06, body);
        const std::uint64_t indexesStart = offset;
        for (const auto& [channel, entries] : indexOfChunk) {
            Bytes index;
            appendLittleEndian(index, channel, 2);
            // The length is in bytes, not entries: three messages at 16 bytes each give 48.
            appendLittleEndian(index, 16 * entries.size(), 4);
            for (const auto& [time, at] : entries) {
                appendLittleEndian(index, time, 8);
                appendLittleEndian(index, at, 8);
            }
            entry.messageIndexOffsets[channel] = offset;
            record(0x07, index);
        }
        entry.messageIndexLength = offset - indexesStart;
        chunkIndexes.push_back(entry);
        records.clear();
        indexOfChunk.clear();
        inChunk = 0;
        chunkStart = ~0ull;
        chunkEnd = 0;
    }
};

// Already calls the sink, with the magic, the header and, if asked for, the schemas and channels,
// so whatever the sink writes to must exist before the writer is constructed.
McapWriter::McapWriter(std::vector<Topic> topics, McapOptions options, std::function<void(const Bytes&)> sink,
                       std::vector<McapChunkPlace>* chunks)
    : writing_(std::make_unique<Writing>()) {
    Writing& w = *writing_;
    w.topics = std::move(topics);
    w.options = std::move(options);
    w.sink = std::move(sink);
    w.places = chunks;
    w.emit(Bytes{0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'});
    Bytes header;
    putString(header, "ros2");
    putString(header, "quorvel test codec");
    w.record(0x01, header);
    // One schema per type, one channel per topic.
    w.schemaOf.resize(w.topics.size());
    for (std::size_t i = 0; i < w.topics.size(); ++i) {
        auto known = std::find(w.types.begin(), w.types.end(), w.topics[i].type);
        if (known == w.types.end()) known = w.types.insert(w.types.end(), w.topics[i].type);
        w.schemaOf[i] = static_cast<std::uint16_t>(known - w.types.begin() + 1);
    }
    // One slot more than there are types, as ids start at 1. Up-front records are marked as
    // written from the start, which keeps add() from repeating them.
    w.schemaWritten.assign(w.types.size() + 1, w.options.channelsUpFront);
    w.channelWritten.assign(w.topics.size(), w.options.channelsUpFront);
    w.sequence.assign(w.topics.size(), 0);
    w.channelCounts.assign(w.topics.size(), 0);
    if (w.options.channelsUpFront) {
        for (std::uint16_t id = 1; id <= w.types.size(); ++id) w.record(0x03, w.schemaRecord(id));
        for (std::size_t t = 0; t < w.topics.size(); ++t) w.record(0x04, w.channelRecord(t));
    }
}

McapWriter::~McapWriter() = default;

// Appends a message, preceded by its schema and channel if they have not been written yet, because
// a reader has to know both before the message. Chunked records collect in the writer; unchunked
// ones go to the sink straight away.
void McapWriter::add(const Message& m) {
    Writing& w = *writing_;
    const bool chunked = w.options.chunkBytes != 0;
    Bytes loose;
    Bytes& out = chunked ? w.records : loose;
    const std::uint16_t schema = w.schemaOf[m.topic];
    if (!w.schemaWritten[schema]) {
        putRecord(out, 0x03, w.schemaRecord(schema));
        w.schemaWritten[schema] = true;
    }
    if (!w.channelWritten[m.topic]) {
        putRecord(out, 0x04, w.channelRecord(m.topic));
        w.channelWritten[m.topic] = true;
    }
    Bytes body;
    appendLittleEndian(body, m.topic + 1, 2);
    appendLittleEndian(body, w.sequence[m.topic]++, 4);
    // The same time is written twice, as log time and as publish time.
    appendLittleEndian(body, m.logTimeNs, 8);
    appendLittleEndian(body, m.logTimeNs, 8);
    body.insert(body.end(), m.data.begin(), m.data.end());
    // The position must be taken here, after a schema or channel record has been added and before
    // the message itself, so that it points at the message's opcode.
    if (chunked) w.indexOfChunk[static_cast<std::uint16_t>(m.topic + 1)].emplace_back(m.logTimeNs, w.records.size());
    putRecord(out, 0x05, body);
    if (!chunked) w.emit(loose);
    ++w.messages;
    ++w.inChunk;
    ++w.channelCounts[m.topic];
    w.chunkStart = std::min(w.chunkStart, m.logTimeNs);
    w.chunkEnd = std::max(w.chunkEnd, m.logTimeNs);
    w.firstTime = std::min(w.firstTime, m.logTimeNs);
    w.lastTime = std::max(w.lastTime, m.logTimeNs);
    // The limit is checked after adding, so chunks may run over it: with a limit of 1000 and
    // records of 400 bytes, the chunk closes after the third, at 1200.
    if (chunked && w.records.size() >= w.options.chunkBytes) w.flush();
}

void McapWriter::finish() {
    Writing& w = *writing_;
    // The last, partly filled chunk has to be out before the data section ends and before the
    // chunk indexes are listed.
    w.flush();
    {
        Bytes dataEnd;
        // The running sum is read before this record is emitted, so it covers the file from its
        // first byte up to the DataEnd record.
        appendLittleEndian(dataEnd, w.options.crcs ? w.crc : 0, 4);
        w.record(0x0F, dataEnd);
    }
    std::uint64_t summaryStart = 0, summaryOffsetStart = 0;
    Bytes summary;  // handed on at the end, with the footer
    if (w.options.summary) {
        summaryStart = w.offset;
        struct Group {
            std::uint8_t opcode;
            std::uint64_t start, length;
        };
        std::vector<Group> groups;
        // Appends records of one kind together and notes their range for the summary offset
        // records. Positions are summaryStart plus the size so far, because the summary is still
        // in memory and offset does not move. An empty kind gets no range.
        auto group = [&](std::uint8_t opcode, const std::vector<Bytes>& bodies) {
            if (bodies.empty()) return;
            const std::uint64_t start = summaryStart + summary.size();
            for (const Bytes& body : bodies) putRecord(summary, opcode, body);
            groups.push_back({opcode, start, summaryStart + summary.size() - start});
        };
        std::vector<Bytes> schemas, channels, statistics, indexes;
        for (std::uint16_t id = 1; id <= w.types.size(); ++id) schemas.push_back(w.schemaRecord(id));
        for (std::size_t t = 0; t < w.topics.size(); ++t) channels.push_back(w.channelRecord(t));
        if (w.options.statistics) {
            Bytes body;
            appendLittleEndian(body, w.messages, 8);
            appendLittleEndian(body, w.types.size(), 2);
            appendLittleEndian(body, w.topics.size(), 4);
            appendLittleEndian(body, 0, 4);
            appendLittleEndian(body, 0, 4);
            appendLittleEndian(body, w.chunkIndexes.size(), 4);
            // Without messages firstTime still holds its huge starting value, so 0 is written
            // instead.
            appendLittleEndian(body, w.messages == 0 ? 0 : w.firstTime, 8);
            appendLittleEndian(body, w.lastTime, 8);
            // Map sizes are in bytes: a 2-byte channel id and an 8-byte count make 10 per topic,
            // so two topics give 20. The chunk index's offset map below is sized the same way.
            appendLittleEndian(body, 10 * w.topics.size(), 4);
            for (std::size_t t = 0; t < w.topics.size(); ++t) {
                appendLittleEndian(body, t + 1, 2);
                appendLittleEndian(body, w.channelCounts[t], 8);
            }
            statistics.push_back(body);
        }
        for (const ChunkIndexEntry& e : w.chunkIndexes) {
            Bytes body;
            appendLittleEndian(body, e.start, 8);
            appendLittleEndian(body, e.end, 8);
            appendLittleEndian(body, e.offset, 8);
            appendLittleEndian(body, e.length, 8);
            appendLittleEndian(body, 10 * e.messageIndexOffsets.size(), 4);
            for (const auto& [channel, at] : e.messageIndexOffsets) {
                appendLittleEndian(body, channel, 2);
                appendLittleEndian(body, at, 8);
            }
            appendLittleEndian(body, e.messageIndexLength, 8);
            putString(body, w.options.compression);
            appendLittleEndian(body, e.compressedSize, 8);
            appendLittleEndian(body, e.uncompressedSize, 8);
            indexes.push_back(body);
        }
        group(0x03, schemas);
        group(0x04, channels);
        group(0x0B, statistics);
        group(0x08, indexes);
        summaryOffsetStart = summaryStart + summary.size();
        for (const Group& g : groups) {
            Bytes body{g.opcode};
            appendLittleEndian(body, g.start, 8);
            appendLittleEndian(body, g.length, 8);
            putRecord(summary, 0x0E, body);
        }
    }
    // Both positions stay 0 when there is no summary, which tells readers that the file has none.
    Bytes footer;
    appendLittleEndian(footer, summaryStart, 8);
    appendLittleEndian(footer, summaryOffsetStart, 8);
    std::uint32_t crc = 0;
    if (w.options.crcs && w.options.summary) {
        // The checksum runs from the summary's start through the footer's two positions, including
        // the footer's opcode and length. The length 20 is 8 + 8 + 4 and so counts the checksum
        // field itself, which is not covered.
        Bytes covered = summary;
        covered.push_back(0x02);
        appendLittleEndian(covered, 20, 8);
        covered.insert(covered.end(), footer.begin(), footer.end());
        crc = crc32(covered.data(), covered.size());
    }
    appendLittleEndian(footer, crc, 4);
    putRecord(summary, 0x02, footer);
    const Bytes magic{0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
    summary.insert(summary.end(), magic.begin(), magic.end());
    w.emit(summary);
}

Bytes encodeMcap(const std::vector<Topic>& topics, const std::vector<Message>& messages, const McapOptions& options,
                 std::vector<McapChunkPlace>* chunks) {
    Bytes file;
    // The sink refers to file, which is declared first and so outlives the writer.
    McapWriter writer(topics, options, [&file](const Bytes& bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }, chunks);
    for (const Message& m : messages) writer.add(m);
    writer.finish();
    return file;
}

// Eight bytes per event: a data word and a time. In the data word bit 0 is validity, bit 1
// polarity, bits 2 to 16 y and bits 17 to 31 x. A valid ON event at x 3, y 5 gives 1 + 2 + 20 +
// 393216 = 393239.
Bytes libcaerPayload(const std::vector<CaerEvent>& events) {
    Bytes out;
    for (const CaerEvent& e : events) {
        const std::uint32_t data = (e.valid ? 1u : 0u) | (static_cast<std::uint32_t>(e.p & 1u) << 1) |
                                   (static_cast<std::uint32_t>(e.y & 0x7FFFu) << 2) | (static_cast<std::uint32_t>(e.x & 0x7FFFu) << 17);
        appendLittleEndian(out, data, 4);
        appendLittleEndian(out, static_cast<std::uint32_t>(e.timestampUs), 4);
    }
    return out;
}

// Turns the pairs into absolute nanoseconds. Each packet starts afresh from its own time base, and
// trailing bytes short of a whole event are ignored.
std::vector<NanoEvent> decodeLibcaer(const std::vector<Packet>& packets) {
    std::vector<NanoEvent> out;
    for (const Packet& packet : packets) {
        std::uint64_t wraps = 0;
        std::int64_t last = -1;
        for (std::size_t at = 0; at + 8 <= packet.payload.size(); at += 8) {
            const auto data = static_cast<std::uint32_t>(loadLittleEndian(packet.payload.data() + at, 4));
            const auto timestamp = static_cast<std::int32_t>(loadLittleEndian(packet.payload.data() + at + 4, 4));
            // Invalid events are skipped before last is updated, so their times cannot trigger a
            // wrap.
            if ((data & 1u) == 0) continue;
            // The 31-bit microsecond time is taken to have wrapped when it falls: 2147483647
            // followed by 0 puts the second event 1 us after the first. Times within a packet must
            // therefore not go backwards.
            if (last >= 0 && timestamp < last) ++wraps;
            last = timestamp;
            NanoEvent e;
            e.tNs = packet.timeBaseNs + 1000 * static_cast<std::uint64_t>(static_cast<std::int64_t>(timestamp)) +
                    wraps * (std::uint64_t{1} << 31) * 1000;
            e.x = static_cast<std::uint16_t>(data >> 17);
            e.y = static_cast<std::uint16_t>((data >> 2) & 0x7FFFu);
            e.p = static_cast<std::uint8_t>((data >> 1) & 1u);
            out.push_back(e);
        }
    }
    return out;
}

// Encodes each packet as 16-bit words, a 4-bit code above a 12-bit payload: 0 and 1 set the upper
// and lower time bits, 2 the column, 3 is a single event, 4 sets a base row and polarity, 5 is a
// mask of eight rows. Time and column words are written only on a change. The two time words hold
// 24 bits, so offsets have to stay below 2^24 us.
std::vector<Bytes> libcaerCmpPayloads(const std::vector<std::vector<CmpEvent>>& packets, bool vectors, bool carryColumn) {
    std::vector<Bytes> out;
    int column = -1;  // kept across packets, as decoders keep it
    auto word = [](Bytes& b, unsigned code, unsigned payload) { appendLittleEndian(b, (code << 12) | (payload & 0x0FFFu), 2); };
    for (const auto& events : packets) {
        Bytes b;
        std::uint32_t time = 0;  // high and low start at 0 with each packet
        // At -1 no column matches, so the packet's first event writes its column and the packet
        // can be decoded alone. When the column is carried, the word may be missing and the
        // packets before it are needed.
        if (!carryColumn) column = -1;
        for (std::size_t i = 0; i < events.size();) {
            const CmpEvent& e = events[i];
            // An offset of 5000 us is 1 * 4096 + 904, written as the words 0x0001 and 0x1388. An
            // event at offset 0 at the start of a packet needs neither.
            if ((e.offsetUs >> 12) != (time >> 12)) word(b, 0, e.offsetUs >> 12);
            if ((e.offsetUs & 0x0FFFu) != (time & 0x0FFFu)) word(b, 1, e.offsetUs & 0x0FFFu);
            time = e.offsetUs;
            if (static_cast<int>(e.x) != column) {
                word(b, 2, e.x);
                column = e.x;
            }
            std::size_t run = i + 1;
            unsigned mask = 1;
            // A run shares time, column and polarity, with rows rising strictly and lying within 8
            // of the first. Rows 10, 12 and 17 become base 10 with mask 1 + 4 + 128 = 133; row 18
            // would start a new run.
            while (vectors && run < events.size() && events[run].offsetUs == e.offsetUs && events[run].x == e.x &&
                   events[run].p == e.p && events[run].y > events[run - 1].y && events[run].y < e.y + 8u) {
                mask |= 1u << (events[run].y - e.y);
                ++run;
            }
            if (run - i > 1) {
                word(b, 4, e.y | (static_cast<unsigned>(e.p) << 11));
                word(b, 5, mask);
            } else {
                word(b, 3, e.y | (static_cast<unsigned>(e.p) << 11));
                run = i + 1;
            }
            i = run;
        }
        out.push_back(std::move(b));
    }
    return out;
}

// Column, base row and polarity carry over from packet to packet while the time bits restart at 0,
// matching the encoder, so packets must be given in order. Times come out in whole microseconds: a
// base of 1500 ns counts as 1.
std::vector<Event> decodeLibcaerCmp(const std::vector<Packet>& packets) {
    std::vector<Event> out;
    unsigned x = 0, baseY = 0, polarity = 0;
    for (const Packet& packet : packets) {
        unsigned high = 0, low = 0;
        const std::uint64_t base = packet.timeBaseNs / 1000;
        for (std::size_t at = 0; at + 2 <= packet.payload.size(); at += 2) {
            const auto w = static_cast<unsigned>(loadLittleEndian(packet.payload.data() + at, 2));
            const unsigned v = w & 0x0FFFu;
            const std::uint64_t t = base + ((high << 12) | low);
            switch (w >> 12) {
            case 0: high = v; break;
            case 1: low = v; break;
            case 2: x = v & 0x07FFu; break;
            case 3:
                // Events outside the packet's width and height are dropped, so a packet without
                // its size set yields none.
                if (x < packet.width && (v & 0x07FFu) < packet.height) {
                    out.push_back({t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(v & 0x07FFu), static_cast<std::uint8_t>(v >> 11)});
                }
                break;
            case 4:
                baseY = v & 0x07FFu;
                polarity = v >> 11;
                break;
            case 5:
                for (unsigned i = 0; i < 8; ++i) {
                    if ((v >> i & 1u) != 0 && x < packet.width && baseY + i < packet.height) {
                        out.push_back({t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(baseY + i), static_cast<std::uint8_t>(polarity)});
                    }
                }
                // A further mask word without a new base continues 8 rows on. The encoder above
                // writes a base before each mask and does not use this.
                baseY += 8;
                break;
            default: break;
            }
        }
    }
    return out;
}

// Gives one piece more than there are cuts: 10 words cut at 4 and 8 make pieces of 4, 4 and 2.
// Cuts past the end are clamped, and equal cuts give an empty piece. They must ascend, as a lower
// one moves the start back and repeats words.
std::vector<Bytes> cutWords(const std::vector<std::uint16_t>& words, const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> out;
    std::size_t from = 0;
    auto piece = [&](std::size_t to) {
        Bytes b;
        for (std::size_t i = from; i < to; ++i) appendLittleEndian(b, words[i], 2);
        out.push_back(std::move(b));
        from = to;
    };
    for (std::size_t cut : cuts) piece(std::min(cut, words.size()));
    piece(words.size());
    return out;
}

namespace {

Packet packetOf(unsigned width, unsigned height, const std::string& encoding, std::uint64_t seq, std::uint64_t timeBaseNs,
                Bytes payload) {
    Packet p;
    p.width = width;
    p.height = height;
    p.seq = seq;
    p.timeBaseNs = timeBaseNs;
    p.encoding = encoding;
    p.payload = std::move(payload);
    return p;
}

// The events in packets of `perPacket`, each with its first event's time.
template <class Each>
void inPackets(const std::vector<Event>& events, std::size_t perPacket, Each each) {
    for (std::size_t at = 0; at < events.size(); at += std::max<std::size_t>(perPacket, 1)) {
        const std::vector<Event> part(events.begin() + static_cast<std::ptrdiff_t>(at),
                                      events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), at + perPacket)));
        each(part, part.front().t);
    }
}

}  // namespace

// Encodes all events as a single word stream and only then cuts it, so a packet can begin in the
// middle of the decoder's state. The time base is 0 because EVT3 words carry their own time.
std::vector<Packet> evt3Packets(unsigned width, unsigned height, const std::vector<Event>& events,
                                const std::vector<Trigger>& triggers, std::size_t packetWords) {
    evt3::Options options;
    options.vectors = true;
    const auto words = evt3::encodeWords(events, triggers, options);
    std::vector<std::size_t> cuts;
    // Stops short of the end: 8 words in packets of 4 get the single cut 4 and no empty last
    // packet.
    for (std::size_t at = packetWords; at < words.size(); at += std::max<std::size_t>(packetWords, 1)) cuts.push_back(at);
    std::vector<Packet> packets;
    for (Bytes& payload : cutWords(words, cuts)) packets.push_back(packetOf(width, height, "evt3", packets.size(), 0, std::move(payload)));
    return packets;
}

// Each packet's base is its first event's time, and events store the distance from it. With
// timeBaseNs 7 and a packet starting at 1000 us, an event at 1500 us is stored as 500 over a base
// of 1000007 ns and decodes to 1500007 ns. The distance has to fit in 31 bits.
std::vector<Packet> libcaerPackets(unsigned width, unsigned height, const std::vector<Event>& events, std::size_t packetEvents,
                                   std::uint64_t timeBaseNs) {
    std::vector<Packet> packets;
    inPackets(events, packetEvents, [&](const std::vector<Event>& part, std::uint64_t first) {
        std::vector<CaerEvent> caer;
        for (const Event& e : part) caer.push_back({static_cast<std::int32_t>(e.t - first), e.x, e.y, e.p, true});
        packets.push_back(packetOf(width, height, "libcaer", packets.size(), first * 1000 + timeBaseNs, libcaerPayload(caer)));
    });
    return packets;
}

std::vector<Packet> libcaerCmpPackets(unsigned width, unsigned height, const std::vector<Event>& events, std::size_t packetEvents,
                                      std::uint64_t timeBaseNs) {
    std::vector<std::vector<CmpEvent>> parts;
    std::vector<std::uint64_t> bases;
    inPackets(events, packetEvents, [&](const std::vector<Event>& part, std::uint64_t first) {
        parts.emplace_back();
        for (const Event& e : part) parts.back().push_back({static_cast<std::uint32_t>(e.t - first), e.x, e.y, e.p});
        bases.push_back(first * 1000 + timeBaseNs);
    });
    std::vector<Packet> packets;
    // All parts are encoded in one call because the column is carried from packet to packet;
    // encoding them one by one would lose that.
    std::vector<Bytes> payloads = libcaerCmpPayloads(parts, true, true);
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        packets.push_back(packetOf(width, height, "libcaer_cmp", k, bases[k], std::move(payloads[k])));
    }
    return packets;
}

// Log times are evenly spaced and independent of the packets' own times: from 100 with a step of
// 10, the third message gets 120.
std::vector<Message> messagesOf(const std::vector<Packet>& packets, std::size_t topic, std::uint64_t firstLogTimeNs,
                                std::uint64_t stepNs) {
    std::vector<Message> messages;
    for (std::size_t k = 0; k < packets.size(); ++k) messages.push_back({topic, firstLogTimeNs + k * stepNs, cdr(packets[k])});
    return messages;
}

// Joins the packets' words into one stream before decoding, since the decoder's state runs across
// packet borders. The size comes from the first packet, or 1 x 1 when there are none, and an odd
// last byte of a payload is left out.
Decoded decodeEvt3(const std::vector<Packet>& packets) {
    std::vector<std::uint16_t> words;
    for (const Packet& p : packets) {
        for (std::size_t at = 0; at + 2 <= p.payload.size(); at += 2) {
            words.push_back(static_cast<std::uint16_t>(loadLittleEndian(p.payload.data() + at, 2)));
        }
    }
    const unsigned width = packets.empty() ? 1 : packets.front().width;
    const unsigned height = packets.empty() ? 1 : packets.front().height;
    return evt3::decode(evt3::encodeRaw(width, height, words));
}

}  // namespace test_codec::ros2
