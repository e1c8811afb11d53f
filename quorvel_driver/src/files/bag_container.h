// BagContainer: what the bag reader (bag_file_reader.h) needs of a ROS 2
// bag's container, SQLite (sqlite_bag.h) or MCAP (mcap_bag.h): the messages
// of the topic it reads, in the order they are decoded, and a way to fetch
// any one of them again.
//
// Threads: a container is made once and never changed; any number of
// threads may then make cursors from it and use one each.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/random_access_file.h"
#include "formats/byte_cursor.h"
#include "quorvel/file_report.h"

namespace quorvel {

// One message of the topic read.
struct BagMessage {
    static constexpr std::uint32_t kLoose = 0xFFFFFFFFu;  // `chunk` of a message outside chunks

    std::uint64_t logTimeNs = 0;  // when the recorder received it
    std::uint64_t position = 0;   // SQLite: its row id; MCAP: its record's offset, in the file or in its chunk's records
    std::uint32_t chunk = kLoose; // MCAP: the chunk that holds it
    // Its size as the container lists it, exact or an upper bound: what cuts
    // the messages into stretches of about equal bytes before any is read.
    std::uint32_t listedBytes = 0;
    std::uint8_t flags = 0;       // BagMessageFlag, set by the opening pass

    friend bool operator==(const BagMessage&, const BagMessage&) = default;
};

enum BagMessageFlag : std::uint8_t {
    kMessageSkipped = 1,  // not decoded: it cannot be read, its CDR is damaged, or it is not like the others
    kMessageAfterGap = 2, // packets were lost right before it
};

// Fetches messages of one container. One thread at a time.
class BagCursor {
public:
    virtual ~BagCursor() = default;
    // The serialised message (its CDR bytes), valid until the next call;
    // empty when it cannot be read (a chunk that does not decompress or
    // whose CRC is wrong, a row the database cannot give).
    virtual std::optional<ByteSpan> message(const BagMessage& message) = 0;
};

class BagContainer {
public:
    virtual ~BagContainer() = default;
    // A cursor that reads `file`, which must be the file the container was
    // made from (or the same file opened again) and outlive the cursor.
    // `checkAll`: for the opening pass, which checks once what reads need
    // not check again (MCAP chunk CRCs): a message it could not read is
    // flagged and never read again. Empty when the file cannot be read.
    virtual std::unique_ptr<BagCursor> cursor(const RandomAccessFile& file, bool checkAll) const = 0;
    // Where in the file a message lies, for the notes of what was met; 0
    // when the container does not say (SQLite places rows where it likes).
    virtual std::uint64_t fileOffsetOf(const BagMessage&) const { return 0; }

    // The topic read, and its messages in decoding order: by log time, then
    // by their order in the file.
    std::string topic;
    std::vector<BagMessage> messages;
    // What a reader's format says of the container ("SQLite", "MCAP, zstd").
    std::string description;
    // What listing the messages met: chunks left out, the file cut short.
    std::vector<FileReadNote> notes;
    bool truncated = false;
};

}  // namespace quorvel
