// SortedEvents: the events of a file whose times are out of order (a text
// export sorted by pixel, a DAT file of another tool), copied once in time
// order, so that a read of a span costs what the span holds. Among equal
// times the events keep their file order.
//
// The copy lives in memory up to SortLimits::memoryEvents events; a larger
// file is sorted in runs of that many events, which an external merge puts
// into a temporary file (temporary_file.h), read back in blocks. Memory is
// then the runs' read buffers while merging, and a small index of block
// times afterwards.
//
// Threads: made on one thread; then any number of threads may read it at
// once (readers of one file share it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/open_cancellation.h"
#include "platform/temporary_file.h"
#include "quorvel/records.h"

namespace quorvel {

struct SortLimits {
    // 4 Mi events (64 MiB) sorted in memory; beyond, on disk.
    std::size_t memoryEvents = std::size_t{1} << 22;
    std::string temporaryDirectory;  // empty: the system's temporary folder
};

class SortedEvents {
public:
    using Piece = std::function<bool(const EventRecord* events, std::size_t count)>;

    // Events with start <= t < end, in time order, written over `out`.
    // `scratch` holds the blocks read from a copy on disk; the caller's own,
    // kept from read to read.
    void read(std::uint64_t start, std::uint64_t end, std::vector<EventRecord>& out,
              std::vector<EventRecord>& scratch) const;
    // Their number: from the copy in memory by search, from the copy on
    // disk by its block index and the two blocks where the span's ends lie.
    std::uint64_t count(std::uint64_t start, std::uint64_t end, std::vector<EventRecord>& scratch) const;
    // The same events to `piece`, in pieces of 1 to `maxEvents` (at least
    // 1): straight from the copy in memory, a few blocks at a time from
    // the copy on disk. False when `piece` stopped the read.
    bool readInPieces(std::uint64_t start, std::uint64_t end, std::size_t maxEvents, const Piece& piece,
                      std::vector<EventRecord>& scratch) const;

    std::uint64_t size() const { return count_; }
    bool onDisk() const { return file_ != nullptr; }
    std::size_t memoryBytes() const;

    // Made by SortedEventsBuilder.
    SortedEvents(std::vector<EventRecord> events);
    SortedEvents(std::unique_ptr<TemporaryFile> file, std::uint64_t count, std::vector<std::uint64_t> blockTimes);

    // Events per block of the file on disk: the index holds each block's
    // first time, and a read starts at most one block early.
    static constexpr std::size_t kBlockEvents = 1024;

private:
    // The index of the first event at or past `t`.
    std::uint64_t firstAtOrAfter(std::uint64_t t, std::vector<EventRecord>& scratch) const;
    // Hands the events of [start, end) from the blocks read at event `index`
    // on (a few at a time through `scratch`) to `visit(events, count)`,
    // which returns false to stop; false when it did.
    template <class Visit>
    bool visitOnDisk(std::uint64_t start, std::uint64_t end, std::vector<EventRecord>& scratch, Visit visit) const;

    std::vector<EventRecord> events_;          // in memory
    std::unique_ptr<TemporaryFile> file_;      // or on disk
    std::uint64_t count_ = 0;
    std::vector<std::uint64_t> blockTimes_;  // of the file's blocks
};

// Takes the events in file order and makes the sorted copy. Sorting a run
// and merging the runs ask `cancellation` (when given) between steps of
// about 64 Ki events, and give up once it says so.
class SortedEventsBuilder {
public:
    explicit SortedEventsBuilder(SortLimits limits, const OpenCancellation* cancellation = nullptr);
    ~SortedEventsBuilder();
    SortedEventsBuilder(const SortedEventsBuilder&) = delete;
    SortedEventsBuilder& operator=(const SortedEventsBuilder&) = delete;

    // Once it has failed (no room for the runs), the builder ignores what it
    // is given and finish() returns nothing.
    void add(const EventRecord& event) {
        if (failed_) return;
        run_.push_back(event);
        if (run_.size() >= limits_.memoryEvents) spill();
    }

    // The copy; empty on failure, with the reason in error(), or when the
    // open was cancelled (cancelled() then says so). Either way nothing of
    // it is left, on disk or in memory.
    std::unique_ptr<SortedEvents> finish();
    const std::string& error() const { return error_; }
    bool cancelled() const { return cancelled_; }

private:
    void spill();
    std::unique_ptr<SortedEvents> merge();

    struct Run {
        std::uint64_t first = 0;  // index of its first event in the runs' file
        std::uint64_t count = 0;
    };

    // Sorts run_ by time, stably, asking the cancellation between steps;
    // false when it said to give up.
    bool sortRun();
    bool giveUp();

    const SortLimits limits_;
    const OpenCancellation* const cancellation_;
    std::vector<EventRecord> run_;
    std::unique_ptr<TemporaryFile> runs_;
    std::vector<Run> spilled_;
    bool failed_ = false;
    bool cancelled_ = false;
    std::string error_;
};

}  // namespace quorvel
