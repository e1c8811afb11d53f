// What this driver's file readers tell beyond the EvFileReader interface:
// which format a file is in, what the reader met that a clean file would
// not hold, and, for a file that no reader takes, why.
//
// These are this library's own. A caller that may run against another
// driver with the same EvFileReader interface finds the report through
// dynamic_cast<const EvFileReaderReport*>(reader) and works on without it
// when the cast gives null; openFileReader is createFileReader with the
// reason kept.
//
// Threads: as EvFileReader. The report of a reader changes only while that
// reader is used (an opening pass, or reads that meet damage the pass could
// not see), so it is read on the thread that uses the reader.
#pragma once

#include "quorvel/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/file_reader.h"

namespace quorvel {

// The format a reader took a file to be in.
struct FileFormat {
    std::string name;     // "EVT 3.0", "AEDAT 4", "Event Stream", ...: the format's common name
    std::string version;  // as the file states it ("2.0", "3.1"), or empty
    std::string detail;   // what else of the layout matters to a user ("LZ4", "DVS events"), or empty
    bool absoluteTime = false;  // event times are Unix microseconds, not counted from the recording's start
};

// One place where a reader met something a clean file would not hold.
struct FileReadNote {
    enum class Kind : std::uint8_t {
        DamagedData,    // bytes that decode to nothing valid (garbage words, a packet that does not verify)
        SkippedPacket,  // a packet, record or message left out whole
        DroppedEvents,  // events left out: time going back, outside the sensor, past the physical bound
        ForwardJump,    // time stepping forward by more than kForwardJumpUs
        SequenceGap,    // packets lost between two that a container numbers
        Truncated,      // the data ends inside a word, record or packet
    };
    Kind kind = Kind::DamagedData;
    std::uint64_t offset = 0;       // byte offset in the file where it was met
    std::uint64_t timestampUs = 0;  // the file's time there, as far as the reader knew it
    std::uint64_t amount = 0;       // bytes, packets, events or microseconds, as the kind says
};

// What a reader met that a clean file would not hold: totals over what it
// has read (the whole file once its opening pass is done), and the first
// places of each kind.
struct FileReadStatistics {
    static constexpr std::uint64_t kForwardJumpUs = 1000000;
    // Notes kept at most per kind: a file of garbage must not cost memory
    // by the note.
    static constexpr std::size_t kMostNotesPerKind = 16;

    std::uint64_t damagedBytes = 0;
    std::uint64_t skippedPackets = 0;
    std::uint64_t droppedEvents = 0;
    std::uint64_t forwardJumps = 0;
    std::uint64_t sequenceGaps = 0;
    bool truncated = false;
    // The events were out of time order: reads come from a copy sorted by
    // time (file order among equal times).
    bool sortedCopy = false;
    std::vector<FileReadNote> notes;

    // True when nothing above says the file is other than clean.
    bool clean() const {
        return damagedBytes == 0 && skippedPackets == 0 && droppedEvents == 0 && forwardJumps == 0 &&
               sequenceGaps == 0 && !truncated && !sortedCopy;
    }
};

// Implemented beside EvFileReader by this library's readers. Defined
// wholly here, so that a caller built against these headers can ask for it
// with dynamic_cast whichever driver it is linked with.
class EvFileReaderReport {
public:
    virtual ~EvFileReaderReport() = default;
    virtual FileFormat fileFormat() const = 0;
    virtual FileReadStatistics readStatistics() const = 0;

protected:
    EvFileReaderReport() = default;
    EvFileReaderReport(const EvFileReaderReport&) = default;
    EvFileReaderReport& operator=(const EvFileReaderReport&) = default;
};

// What an open asks of the reader factories (quorvel/registry.h), and
// what the factory that recognised the file tells back.
struct FileOpenRequest {
    std::string path;
    // Asked from the threads of a long opening pass, between pieces of its
    // work (so it must be safe to call from any thread); once it returns
    // true the pass gives up and no reader is made. May be empty.
    std::function<bool()> cancelled;
    std::string refusal;  // set by a factory that recognised the file and refuses it
};

// A reader, or why there is none.
struct FileOpening {
    std::unique_ptr<EvFileReader> reader;
    // Empty when `reader` is set. Otherwise the reason in this library's
    // words: that the path is not a regular file, that no reader recognises
    // the file, or the reason of the reader that recognised it and refused
    // it ("AEDAT 4 header does not verify as a size-prefixed buffer").
    std::string refusal;
    bool cancelled = false;  // the request's `cancelled` said so before a reader was made
};

// createFileReader, keeping the reason of a refusal.
QUORVEL_API FileOpening openFileReader(const std::string& path);
// The same, giving up when `request.cancelled` says so (then `cancelled`
// is set and the refusal says "the open was cancelled").
QUORVEL_API FileOpening openFileReader(FileOpenRequest request);

}  // namespace quorvel
