// AEDAT 4 for the tests, written byte by byte as the format notes describe
// it (see codec_common.h for what the codec is for): the "#!AER-DAT4.0"
// line, the IOHeader FlatBuffer with the XML of the streams (size-prefixed,
// as real writers lay it out), packets of
// size-prefixed FlatBuffers compressed with LZ4 or ZSTD, and the file data
// table. The FlatBuffers are laid out by hand here (tables before their
// vtables, children after their parents), not by a FlatBuffers builder, so
// that a reader's schema is checked against the notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::aedat4 {

enum class Compression : std::int32_t { None = 0, Lz4 = 1, Lz4High = 2, Zstd = 3, ZstdHigh = 4 };

// The elements of a packet as the file holds them: signed, so that a test
// can write what a reader must drop (times before 1970, negative
// coordinates).
struct EventElement {
    std::int64_t t = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool on = false;
};

struct TriggerElement {
    std::int64_t t = 0;
    std::int8_t type = 0;  // 0 reset, 1/2/3 external rising/falling/pulse, 4/5 generator rising/falling, 6-9 frames
};

struct Stream {
    std::int32_t id = 0;
    std::string type;  // "EVTS", "TRIG", "IMUS", "FRME", ...
    int sizeX = 0;     // 0: no info node sizes
    int sizeY = 0;
};

std::vector<EventElement> elementsOf(const std::vector<Event>& events);
// The element of an edge: channel 0 is the external input (value 1 its
// rising edge, type 1; 0 its falling edge, type 2), any other channel the
// generator (types 4 and 5).
TriggerElement elementOf(const Trigger& trigger);

// Size-prefixed FlatBuffers of packet bodies, before compression.
Bytes eventBuffer(const std::vector<EventElement>& events);
Bytes triggerBuffer(const std::vector<TriggerElement>& triggers);
// The XML of the IOHeader for these streams.
std::string streamXml(const std::vector<Stream>& streams);

class Writer {
public:
    Writer(Compression compression, std::vector<Stream> streams);

    void addEvents(std::int32_t stream, const std::vector<EventElement>& events);
    void addTriggers(std::int32_t stream, const std::vector<TriggerElement>& triggers);
    // A packet whose body is stored as given (already compressed, or not a
    // body at all); `elements` is what the data table says it holds.
    void addRawPacket(std::int32_t stream, std::vector<std::uint8_t> body, std::int64_t elements = 0);

    // Options of the written file.
    bool zstdContentSize = true;   // zstd frames say their decompressed size
    bool sizePrefixedTable = true; // the data table's buffer, as packets are
    // The IOHeader as a plain buffer after the size field, its alignment
    // counted from the byte after it (not how real writers lay it out).
    bool plainHeader = false;
    std::string xml;               // the IOHeader's XML; empty: streamXml(streams)

    // The body as the file holds it: the buffer compressed as the file says.
    std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& buffer) const;

    struct File {
        Bytes bytes;
        std::vector<std::uint64_t> packetOffsets;  // of each packet's header, in order added
        std::uint64_t dataTablePosition = 0;       // 0 without a table
    };
    File build(bool withDataTable) const;

private:
    struct Packet {
        std::int32_t stream;
        std::vector<std::uint8_t> body;
        std::int64_t elements;
        std::int64_t firstTime;
        std::int64_t lastTime;
    };

    Compression compression_;
    std::vector<Stream> streams_;
    std::vector<Packet> packets_;
};

struct Options {
    Compression compression = Compression::Lz4;
    bool dataTable = true;
    std::size_t packetEvents = 2000;  // the most events per packet
    std::size_t packetTriggers = 8;   // the most triggers per packet
};

// A whole recording of one event stream (id 1, the given size) and one
// trigger stream (id 4): the events and triggers merged by time (see
// mergeByTime), each run of one kind in packets of at most the options'
// sizes.
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options = {});

// What a whole file holds, read byte by byte as the notes describe it
// (FlatBuffers walked by hand: vtables, offsets, vectors), for checking a
// writer of AEDAT 4. Throws std::runtime_error, naming what is wrong, when
// the file is not laid out as the notes say: the version line, the
// size-prefixed IOHeader at byte 14 with its fields aligned counting from
// the size, packets whose bodies decompress into size-prefixed buffers of
// the right identifier with 8-aligned events, and a data table (when the
// header points at one) that lists every packet's body.
struct FileContents {
    Decoded decoded;               // the first EVTS stream's events and size, the first TRIG stream's triggers
    Compression compression = Compression::None;
    std::size_t packets = 0;
    std::size_t tableEntries = 0;  // 0 without a table
    std::vector<Stream> streams;   // as the XML lists them
};
FileContents decode(const Bytes& file);

}  // namespace test_codec::aedat4
