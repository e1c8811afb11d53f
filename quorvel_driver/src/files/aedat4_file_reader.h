// Aedat4FileReader: the events of the first polarity-event stream that an
// AEDAT 4 file's XML lists, and the triggers of its first trigger stream
// (layout in formats/aedat4_format.h).
//
// Opening walks the packets once (aedat4_index_pass.h, on several threads
// for a large file): each packet of those two streams is decompressed and
// verified, and what it holds is counted, so that the event count and the
// span are exact and a packet that does not decompress or verify is left
// out from the start (reads then skip it the same way). Consecutive packets
// make up runs of about 32 KiB of file, one checkpoint each, with the times
// of their events. A second reader of a file that a reader of the same
// factory has open shares that one's index (shared_indexes.h), and a file
// opened before, by this process or another, has its index read from the
// index cache (index_cache.h, cached_aedat4_index.h) instead of a pass,
// when the cache holds one of the very same file.
//
// A read decodes the runs that hold its span, packet by packet from the
// run's first header (aedat4_packet_bodies.h: a body of any size costs a
// bounded buffer). A run that a read begins or ends in is kept decoded
// when it holds at most kKeptRunEvents, so that a file read span after
// span (the timeline, playback) decodes each run about once however many
// spans it holds; a run wholly inside a span is counted from the index.
//
// The triggers are copied in the opening pass, sorted by time
// (trigger_copy.h), so that reads take them from the copy: the trigger
// stream's packets need not keep pace with the events', and the runs' times
// are then those of the events alone. A file whose events are out of time
// order is noticed in the same pass and its events copied too, sorted by
// time; reads then come from the copy, in time order, file order among
// equal times.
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
#include <string>
#include <vector>

#include "files/aedat4_index.h"
#include "files/aedat4_index_pass.h"
#include "files/aedat4_layout.h"
#include "files/aedat4_packet_bodies.h"
#include "files/chunk_index.h"
#include "files/open_cancellation.h"
#include "platform/random_access_file.h"
#include "files/shared_indexes.h"
#include "files/sorted_events.h"
#include "files/span_reader.h"

namespace quorvel {

class Aedat4FileReader final : public SpanReader {
public:
    // A run of at most this many events (4 MiB of records) is kept decoded
    // by the reads that begin or end in it.
    static constexpr std::uint64_t kKeptRunEvents = kAedat4RunEvents;
    // A larger run that a count begins or ends in (a packet denser than a
    // camera sends) is counted into slices of the count's length, as many
    // as this at most, kept for the counts of the slices that follow: a
    // timeline decodes it about once.
    static constexpr std::size_t kMostCountedSlices = std::size_t{1} << 18;

    // What an open asks of the reader beyond the file.
    struct Opening {
        SortLimits sorting;
        Aedat4PassPlan pass;
        SharedIndexes<Aedat4Index>* shared = nullptr;  // the factory's, when readers share indexes
        const OpenCancellation* cancellation = nullptr;
        std::string* refusal = nullptr;  // where the reason of a refusal goes
    };

    // Indexes the packets of `file`, or takes the index that `opening.shared`
    // holds for it (then keeps the new one there). Empty when a sorted copy
    // cannot be made (no room for it; the reason goes to the opening's
    // refusal) or when the open was cancelled.
    static std::unique_ptr<Aedat4FileReader> open(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout,
                                                  const Opening& opening);

    Aedat4FileReader(std::unique_ptr<RandomAccessFile> file, Aedat4Layout layout, std::shared_ptr<const Aedat4Index> index,
                     std::uint64_t passBytes);

    // For benchmarks and tests: what the index holds (shared with other
    // readers of the file), the sorted copy of the events (null for a file
    // in time order), the bytes of packet bodies decompressed since opening
    // (the opening pass, when this reader made it, and the reads), and the
    // memory kept beyond the index and the copies (the run kept decoded,
    // a read's buffers).
    const Aedat4Index& fileIndex() const { return *index_; }
    const ChunkIndex<Aedat4RunEnd>& index() const { return index_->runs; }
    const SortedEvents* sortedCopy() const { return index_->sorted.get(); }
    std::uint64_t bytesDecoded() const { return passBytes_ + bodies_.bytesDecoded(); }
    std::size_t keptBytes() const;

private:
    // The index of `file`: from the index cache when it holds one that
    // reads, else made by the opening pass (and then kept in the cache when
    // it holds nothing the cache does not). Empty when the pass refuses the
    // file or was cancelled.
    static std::shared_ptr<Aedat4Index> indexOf(const RandomAccessFile& file, const Aedat4Layout& layout,
                                                const Opening& opening);

    void collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) override;
    std::uint64_t countSpan(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers) override;
    bool collectPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const EventPiece& piece) override;

    // The triggers of [start, end) from their copy, into `triggers`.
    void collectTriggers(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>& triggers);
    // The events of [start, end) from the runs into `sink` (a sink that
    // takes records in its room), in file order.
    template <class Sink>
    void collectRuns(std::uint64_t start, std::uint64_t end, Sink& sink);
    // Run `run` decoded whole, kept until another run is.
    const std::vector<EventRecord>& decoded(std::size_t run);
    // The events of run `run` in [start, end), from its counts per slice.
    std::uint64_t countInLargeRun(std::size_t run, std::uint64_t start, std::uint64_t end);
    template <class Sink>
    void walkRun(std::size_t run, Sink& sink);

    std::unique_ptr<RandomAccessFile> file_;
    const Aedat4Layout layout_;
    const std::shared_ptr<const Aedat4Index> index_;
    Aedat4PacketBodies bodies_;
    const std::uint64_t passBytes_;
    std::size_t keptRun_ = std::numeric_limits<std::size_t>::max();
    std::vector<EventRecord> keptEvents_;
    // A large run's events per slice [origin + k * slice, ... + slice).
    struct SliceCounts {
        std::size_t run = std::numeric_limits<std::size_t>::max();
        std::uint64_t origin = 0;
        std::uint64_t slice = 0;
        std::vector<std::uint64_t> counts;
    };
    SliceCounts sliceCounts_;
    std::vector<EventRecord> triggerBuffer_;  // a read's triggers, as the copy stores them
    std::vector<EventRecord> sortScratch_;    // blocks of a copy on disk
    std::vector<EventRecord> pieceBuffer_;    // what readRangeInPieces decodes into
};

}  // namespace quorvel
