// FileIndex: what the opening pass of a file found (index_pass.h), never
// changed once made: the checkpoints of its chunks, what the file holds,
// its span and size, for a file out of time order its sorted copy, the
// triggers of a format that reads them apart, and what the pass met that a
// clean file would not hold.
// Readers of the same file share one (shared_indexes.h).
//
// Threads: any number of readers may use one at once; nothing in it
// changes but what its cache slot guards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "files/chunk_index.h"
#include "files/index_cache_slot.h"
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
    // The triggers in time order (trigger_copy.h), for a format whose
    // triggers are read apart from its events; null otherwise.
    std::unique_ptr<const SortedEvents> triggers;
    std::uint64_t bytesDecoded = 0;  // by the pass that made it
    std::uint32_t stretches = 1;     // the stretches the pass counted apart (1: on one thread)
    bool fromCache = false;          // read from the index cache, not made by a pass
    // The file's place in the index cache, for the readers that share the
    // index (empty: no cache, or a file not kept there). The one part that
    // changes, guarding itself.
    std::shared_ptr<IndexCacheSlot> cacheSlot;
    // What the pass met that a clean file would not hold: damaged bytes,
    // dropped events, packets left out, a cut-off last word (the sorted
    // copy is `sorted`).
    FileReadStatistics statistics;
};

}  // namespace quorvel
