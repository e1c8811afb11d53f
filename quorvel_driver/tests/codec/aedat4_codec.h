// AEDAT 4 as the format notes describe it, written byte by byte: the
// "#!AER-DAT4.0" line, the IOHeader FlatBuffer with the XML of the streams,
// packets of size-prefixed FlatBuffers compressed with LZ4 or ZSTD, and the
// file data table. The FlatBuffers are laid out by hand here (tables before
// their vtables, children after their parents), not by a FlatBuffers
// builder, so that a reader's schema is checked against the notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel_test_codec {

enum class Aedat4Compression : std::int32_t { None = 0, Lz4 = 1, Lz4High = 2, Zstd = 3, ZstdHigh = 4 };

struct Aedat4Event {
    std::int64_t t = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool on = false;
};

struct Aedat4Trigger {
    std::int64_t t = 0;
    std::int8_t type = 0;  // 0 reset, 1/2/3 external rising/falling/pulse, 4/5 generator rising/falling, 6-9 frames
};

struct Aedat4Stream {
    std::int32_t id = 0;
    std::string type;  // "EVTS", "TRIG", "IMUS", "FRME", ...
    int sizeX = 0;     // 0: no info node sizes
    int sizeY = 0;
};

// Size-prefixed FlatBuffers of packet bodies, before compression.
std::vector<std::uint8_t> aedat4EventBuffer(const std::vector<Aedat4Event>& events);
std::vector<std::uint8_t> aedat4TriggerBuffer(const std::vector<Aedat4Trigger>& triggers);
// The XML of the IOHeader for these streams.
std::string aedat4StreamXml(const std::vector<Aedat4Stream>& streams);

class Aedat4Writer {
public:
    Aedat4Writer(Aedat4Compression compression, std::vector<Aedat4Stream> streams);

    void addEvents(std::int32_t stream, const std::vector<Aedat4Event>& events);
    void addTriggers(std::int32_t stream, const std::vector<Aedat4Trigger>& triggers);
    // A packet whose body is stored as given (already compressed, or not a
    // body at all); `elements` is what the data table says it holds.
    void addRawPacket(std::int32_t stream, std::vector<std::uint8_t> body, std::int64_t elements = 0);

    // Options of the written file.
    bool zstdContentSize = true;   // zstd frames say their decompressed size
    bool sizePrefixedTable = true; // the data table's buffer, as packets are
    std::string xml;               // the IOHeader's XML; empty: aedat4StreamXml(streams)

    // The body as the file holds it: the buffer compressed as the file says.
    std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& buffer) const;

    struct File {
        std::vector<std::uint8_t> bytes;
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

    Aedat4Compression compression_;
    std::vector<Aedat4Stream> streams_;
    std::vector<Packet> packets_;
};

}  // namespace quorvel_test_codec
