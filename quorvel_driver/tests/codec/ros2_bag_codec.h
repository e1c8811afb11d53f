// ROS 2 bags of event_camera_msgs/msg/EventPacket for the tests, written
// and read as the format notes describe them (see codec_common.h for what
// the codec is for): the CDR of a packet, rosbag2's SQLite database
// (written through SQLite itself) and MCAP files (records laid out by hand),
// and the payload encodings evt3, libcaer and libcaer_cmp.
//
// The readers here are plain: the messages of a .db3 file's first
// EventPacket topic, a packet's fields, the events of a topic's payloads.
// They check the codec against the real bags, and give the tests the
// events a bag holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::ros2 {

inline constexpr const char* kEventPacketType = "event_camera_msgs/msg/EventPacket";

// One EventPacket.
struct Packet {
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
    std::string frameId = "camera";
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint64_t seq = 0;
    std::uint64_t timeBaseNs = 0;
    std::string encoding;
    bool bigEndianPayload = false;
    Bytes payload;
};

// Its CDR bytes, with the encapsulation header `encapsulation` (0x0001:
// little-endian CDR; 0x0000 marks big-endian CDR, though the fields are
// written little-endian all the same).
Bytes cdr(const Packet& packet, unsigned encapsulation = 0x0001);
// The fields of CDR bytes; empty when a length runs past the end or the
// encapsulation is not 0x0001.
std::optional<Packet> parseCdr(const Bytes& message);

// A topic and a message of a bag, in the order written.
struct Topic {
    std::string name;
    std::string type = kEventPacketType;
    std::string serialization = "cdr";
};
struct Message {
    std::size_t topic = 0;  // into the topics
    std::uint64_t logTimeNs = 0;
    Bytes data;
};

struct Db3Options {
    // 3 (as humble writes), 4 (type description hashes), or 1 (no schema
    // table, topics without QoS profiles).
    int schemaVersion = 3;
    bool timestampIndex = true;
    // Every blob a zstd frame (rosbag2's per-message compression).
    bool zstdMessages = false;
    int pageSize = 0;  // 0: SQLite's own
};

// Writes the bag to `path` (replacing any file there); rows get ids in
// the order written. False when SQLite cannot.
bool writeDb3(const std::string& path, const std::vector<Topic>& topics, const std::vector<Message>& messages,
              const Db3Options& options = {});

// The same a message at a time, for bags too large to hold: add() each in
// turn, then finish(); false from then on once SQLite failed.
class Db3Writer {
public:
    Db3Writer(const std::string& path, const std::vector<Topic>& topics, const Db3Options& options = {});
    ~Db3Writer();
    Db3Writer(const Db3Writer&) = delete;
    Db3Writer& operator=(const Db3Writer&) = delete;
    bool add(const Message& message);
    bool finish();

private:
    struct Database;
    std::unique_ptr<Database> database_;
};

struct McapOptions {
    std::string compression;        // "", "lz4" or "zstd"
    std::size_t chunkBytes = 65536; // records per chunk, about; 0: messages outside chunks
    bool summary = true;            // Schemas, Channels, Statistics, ChunkIndexes, SummaryOffsets
    bool crcs = true;               // chunk, data and summary CRCs; 0 otherwise (as rosbag2 writes them)
    bool statistics = true;
    // Every Schema and Channel record after the Header, as rosbag2 writes
    // them when it makes its topics; otherwise each in the chunk (or place)
    // of its first message, so that a channel without messages is in the
    // data section nowhere.
    bool channelsUpFront = true;
};

// Where a writer put each chunk: offset and length of its whole record,
// and of its records as stored; and the messages it holds (indexes into the
// messages written, consecutive).
struct McapChunkPlace {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t recordsOffset = 0;
    std::uint64_t recordsLength = 0;
    std::size_t firstMessage = 0;
    std::size_t messages = 0;
};

// The file; channels get ids 1, 2, ... in topic order, schemas one per type.
Bytes encodeMcap(const std::vector<Topic>& topics, const std::vector<Message>& messages, const McapOptions& options = {},
                 std::vector<McapChunkPlace>* chunks = nullptr);

// The same a message at a time, the file's bytes handed to `sink` in order
// as they are made (a chunk at a time), for files too large to hold.
class McapWriter {
public:
    McapWriter(std::vector<Topic> topics, McapOptions options, std::function<void(const Bytes&)> sink,
               std::vector<McapChunkPlace>* chunks = nullptr);
    ~McapWriter();
    McapWriter(const McapWriter&) = delete;
    McapWriter& operator=(const McapWriter&) = delete;
    void add(const Message& message);
    void finish();

private:
    struct Writing;
    std::unique_ptr<Writing> writing_;
};

// The messages of the .db3 file's first topic of `type` by name, ordered by
// timestamp then id; empty when there is none.
std::vector<Message> readDb3(const std::string& path, const std::string& type = kEventPacketType);

// CRC-32 as zlib computes it, bit by bit; crc32Update carries it over
// pieces (from 0).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// Payloads.

// libcaer: 8-byte polarity events.
struct CaerEvent {
    std::int32_t timestampUs = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t p = 0;
    bool valid = true;
};
Bytes libcaerPayload(const std::vector<CaerEvent>& events);

// An event with its time in nanoseconds, as the libcaer encodings give it.
struct NanoEvent {
    std::uint64_t tNs = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t p = 0;
};
// The events of libcaer packets: time_base + 1000 x timestamp, plus 2^31 us
// per decrease of the timestamp within a packet; invalid events left out.
std::vector<NanoEvent> decodeLibcaer(const std::vector<Packet>& packets);

// libcaer_cmp: the packets of `events` (offsets from each packet's
// time_base in us, below 2^24), each list one packet. Column by column as
// the events come: ADDR_X when x changes (and at each packet's start unless
// `carryColumn`), TIME_HIGH / TIME_LOW when the time changes, ADDR_Y per
// event, or with `vectors` VECT_BASE_Y and VECT_8 for events of one column,
// time and polarity whose rows lie within 8 of the first.
struct CmpEvent {
    std::uint32_t offsetUs = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t p = 0;
};
std::vector<Bytes> libcaerCmpPayloads(const std::vector<std::vector<CmpEvent>>& packets, bool vectors, bool carryColumn);
// Events in us: time_base / 1000 + (high << 12 | low), time reset per
// packet, column, base row and polarity kept.
std::vector<Event> decodeLibcaerCmp(const std::vector<Packet>& packets);

// A topic's packets from events (times in us) of a `width` x `height`
// sensor, seq counting from 0:
// - evt3: the EVT 3.0 words of the events and triggers (with vectors), cut
//   every `packetWords` words; time_base 0;
// - libcaer, libcaer_cmp: `packetEvents` events a packet, whose time_base
//   is its first event's time (in ns, plus `timeBaseNs`), times counted
//   from there (below 2^31 us, and 2^24 us for libcaer_cmp).
std::vector<Packet> evt3Packets(unsigned width, unsigned height, const std::vector<Event>& events,
                                const std::vector<Trigger>& triggers, std::size_t packetWords);
std::vector<Packet> libcaerPackets(unsigned width, unsigned height, const std::vector<Event>& events, std::size_t packetEvents,
                                   std::uint64_t timeBaseNs = 0);
std::vector<Packet> libcaerCmpPackets(unsigned width, unsigned height, const std::vector<Event>& events, std::size_t packetEvents,
                                      std::uint64_t timeBaseNs = 0);
// The packets as messages of topic `topic`, one every `stepNs` of log time.
std::vector<Message> messagesOf(const std::vector<Packet>& packets, std::size_t topic, std::uint64_t firstLogTimeNs,
                                std::uint64_t stepNs);

// evt3: the payloads of words cut at `cuts` (word indexes, ascending).
std::vector<Bytes> cutWords(const std::vector<std::uint16_t>& words, const std::vector<std::size_t>& cuts);
// The events and triggers of evt3 packets: their payloads joined are one
// EVT 3.0 stream (evt3_codec.h).
Decoded decodeEvt3(const std::vector<Packet>& packets);

}  // namespace test_codec::ros2
