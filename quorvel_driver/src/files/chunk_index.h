// ChunkIndex: the checkpoints that give a file reader random access. The
// pass that opens a file cuts its data into chunks of about kChunkBytes and
// keeps, per chunk, the decoder state at its first byte, what the chunk
// holds and the times it spans; a read of a time span decodes only the
// chunks that may hold it, each from its own checkpoint.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/event_sinks.h"

namespace quorvel {

// Small enough that a read decodes little beyond its span (the decoders
// that can, stop within the chunk), large enough that the index is about a
// thousandth of the file. The fuzz build makes chunks small
// (fuzz/CMakeLists.txt), so that inputs of a few kilobytes, which the
// fuzzer runs fast, cross their edges.
#ifndef QUORVEL_CHUNK_BYTES
#define QUORVEL_CHUNK_BYTES (32 * 1024)
#endif
constexpr std::size_t kChunkBytes = QUORVEL_CHUNK_BYTES;

template <class State>
struct Checkpoint {
    std::uint64_t offset = 0;  // of the chunk's first byte in the file
    State state;               // the decoder's state before that byte
    std::uint64_t items = 0;   // events and triggers of the chunk
    // Every event and trigger of the chunk lies in [minTime, maxTime] (exact,
    // or bounds from the decoder state for formats in time order).
    std::uint64_t minTime = kNoTime;
    std::uint64_t maxTime = 0;
    // Over this chunk and all before it / all after it, so that both are
    // non-decreasing and a span's chunks are found by binary search even in
    // files whose times are out of order.
    std::uint64_t maxTimeSoFar = 0;
    std::uint64_t minTimeFromHere = kNoTime;
};

template <class State>
class ChunkIndex {
public:
    using Entry = Checkpoint<State>;

    void add(const Entry& entry) { entries_.push_back(entry); }

    // Fills the running bounds; called once after the last add().
    void seal(std::uint64_t dataEnd) {
        dataEnd_ = dataEnd;
        std::uint64_t running = 0;
        for (auto& e : entries_) {
            if (e.items != 0) running = std::max(running, e.maxTime);
            e.maxTimeSoFar = running;
        }
        running = kNoTime;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->items != 0) running = std::min(running, it->minTime);
            it->minTimeFromHere = running;
        }
    }

    std::size_t size() const { return entries_.size(); }
    // The chunk whose data holds `offset` (the last chunk that starts at or
    // before it); 0 before the first.
    std::size_t holding(std::uint64_t offset) const {
        const auto after = std::partition_point(entries_.begin(), entries_.end(),
                                                [offset](const Entry& e) { return e.offset <= offset; });
        return after == entries_.begin() ? 0 : static_cast<std::size_t>(after - entries_.begin()) - 1;
    }
    const Entry& operator[](std::size_t i) const { return entries_[i]; }
    std::uint64_t endOffset(std::size_t i) const { return i + 1 < entries_.size() ? entries_[i + 1].offset : dataEnd_; }
    bool holds(std::size_t i, std::uint64_t start, std::uint64_t end) const {
        const Entry& e = entries_[i];
        return e.items != 0 && e.maxTime >= start && e.minTime < end;
    }

    // The chunks [first, last) outside of which no chunk holds anything of
    // [start, end); first == last when none does.
    void candidates(std::uint64_t start, std::uint64_t end, std::size_t& first, std::size_t& last) const {
        const auto begin = std::partition_point(entries_.begin(), entries_.end(),
                                                [start](const Entry& e) { return e.maxTimeSoFar < start; });
        const auto stop = std::partition_point(begin, entries_.end(),
                                               [end](const Entry& e) { return e.minTimeFromHere < end; });
        first = static_cast<std::size_t>(begin - entries_.begin());
        last = static_cast<std::size_t>(stop - entries_.begin());
    }

    std::size_t memoryBytes() const { return entries_.capacity() * sizeof(Entry); }

private:
    std::vector<Entry> entries_;
    std::uint64_t dataEnd_ = 0;
};

}  // namespace quorvel
