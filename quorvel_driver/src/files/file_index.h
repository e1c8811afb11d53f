// FileIndex: what the opening pass of a file found (index_pass.h), never
// changed once made: the checkpoints of its chunks, what the file holds,
// its span and size, and for a file out of time order its sorted copy.
// Readers of the same file share one (shared_indexes.h).
//
// Threads: any number of readers may use one at once; nothing in it
// changes.
#pragma once

#include <cstdint>
#include <memory>

#include "files/chunk_index.h"
#include "files/sorted_events.h"
#include "quorvel/file_report.h"

namespace quorvel {

template <class State>
struct FileIndex {
    ChunkIndex<State> chunks;   // empty when `sorted` holds the events
    std::uint64_t dataEnd = 0;  // where the decodable data ends
    std::uint64_t events = 0;
    std::uint64_t items = 0;    // events and triggers
    // The span: the earliest time of an event or trigger, and one past the
    // latest.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool outOfOrder = false;
    std::unique_ptr<const SortedEvents> sorted;
    std::uint64_t bytesDecoded = 0;  // by the pass that made it
    std::uint32_t stretches = 1;     // the stretches the pass counted apart (1: on one thread)
    // What the pass met that a clean file would not hold: damaged bytes,
    // dropped events, a cut-off last word (the sorted copy is `sorted`).
    FileReadStatistics statistics;
};

}  // namespace quorvel
