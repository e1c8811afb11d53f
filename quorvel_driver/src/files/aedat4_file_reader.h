// Aedat4FileReader: the events of the first polarity-event stream that an
// AEDAT 4 file's XML lists, and the triggers of its first trigger stream
// (layout in formats/aedat4_format.h).
//
// Opening walks the packets once: each packet of those two streams is
// decompressed and verified, and what it holds is counted, so that the
// event count and the span are exact and a packet that does not decompress
// or verify is left out from the start (reads then skip it the same way).
// Consecutive packets make up runs of about kRunBytes of file, one
// checkpoint each, with the times of their events; a read decodes the runs
// that hold its span, packet by packet from the run's first header. The run
// a read begins or ends in is kept decoded, so that a file read span after
// span (the timeline, playback) decodes each run about once however many
// spans it holds.
//
// The triggers are copied in that pass, sorted by time (trigger_copy.h), so
// that reads take them from the copy: the trigger stream's packets need not
// keep pace with the events', and the runs' times are then those of the
// events alone. A file whose events are out of time order is noticed in the
// same pass and its events copied too, sorted by time; reads then come from
// the copy, in time order, file order among equal times.
//
// The file data table, when the IOHeader points at one that verifies, ends
// the packets and lists where each packet starts: a packet header that does
// not fit (a damaged size, a truncated packet) ends the walk there without
// one, and with one the walk goes on at the next listed packet.
//
// Threads: as EvFileReader: one thread at a time per reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/chunk_index.h"
#include "files/file_window.h"
#include "files/random_access_file.h"
#include "files/sorted_events.h"
#include "files/span_reader.h"
#include "formats/body_decompressor.h"

namespace quorvel {

// What the IOHeader and its XML say of a file.
struct Aedat4Layout {
    aedat4::Compression compression = aedat4::Compression::None;
    std::uint64_t dataStart = 0;  // the first packet header
    std::uint64_t dataEnd = 0;    // the file data table, or the end of the file
    std::int32_t eventStream = 0;
    std::optional<std::int32_t> triggerStream;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint64_t> listedPackets;  // header offsets from the data table, ascending
};

class Aedat4FileReader final : public SpanReader {
public:
    // A checkpoint's state: where its run's bytes end (runs need not touch:
    // the walk may skip a damaged stretch between two).
    struct RunEnd {
        std::uint64_t offset = 0;
    };

    // Indexes the packets of `file`. Empty when a sorted copy cannot be made
    // (no room for it; the reason goes to standard error, naming the file by
    // `name`).
    static std::unique_ptr<Aedat4FileReader> open(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout,
                                                  const SortLimits& sorting, const std::string& name);

    Aedat4FileReader(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout);

    // For benchmarks and tests: what the index holds, the sorted copy of the
    // events (null for a file in time order), the bytes of packet bodies
    // decompressed since opening, and the memory kept beyond the index and
    // the copies (the run kept decoded, the trigger copy).
    const ChunkIndex<RunEnd>& index() const { return index_; }
    const SortedEvents* sortedCopy() const { return sorted_.get(); }
    std::uint64_t bytesDecoded() const { return bytesDecoded_; }
    std::size_t keptBytes() const;

private:
    // A run decoded as reads take it: its events in file order, which is
    // time order (the file is not out of order).
    struct DecodedRun {
        std::size_t run = std::numeric_limits<std::size_t>::max();
        std::vector<EventRecord> events;
        void add(const EventRecord& e) { events.push_back(e); }
    };

    // What the opening pass counts, and where it puts the triggers.
    class IndexingSink;

    bool buildIndex(const SortLimits& sorting, const std::string& name);
    bool sortCopy(const SortLimits& sorting, const std::string& name);
    void collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) override;
    const DecodedRun& decoded(std::size_t run);
    template <class Sink>
    void walkRun(std::size_t run, Sink& sink);
    template <class Sink>
    std::uint64_t walkPacket(std::uint64_t offset, Sink& sink, bool triggersToo);

    std::unique_ptr<RandomAccessFile> file_;
    const Aedat4Layout layout_;
    FileWindow window_;
    aedat4::BodyDecompressor decompressor_;
    ChunkIndex<RunEnd> index_;
    std::uint64_t events_ = 0;
    std::uint64_t items_ = 0;
    std::uint64_t bytesDecoded_ = 0;
    bool outOfOrder_ = false;
    DecodedRun decoded_;
    std::unique_ptr<SortedEvents> sorted_;
    std::unique_ptr<SortedEvents> triggers_;
    std::vector<EventRecord> triggerBuffer_;  // a read's triggers, as the copy stores them
    std::vector<EventRecord> sortScratch_;    // blocks of a copy on disk
};

}  // namespace quorvel
