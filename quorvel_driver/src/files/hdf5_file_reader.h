// Hdf5FileReader: the events of an HDF5 file in one of the layouts public
// datasets use (DSEC, M3ED, plain groups, N x 4 tables; where the reader
// finds them: hdf5_event_datasets.h), read through libhdf5 with whatever
// filters it has (gzip and shuffle built in, blosc and LZF as Debian's
// plugins).
//
// Opening reads the columns once, a stretch of rows at a time (whole chunks
// of t: about kStretchRows rows, never a whole dataset), and keeps per
// stretch its first row, its number of events and the times they span: the
// stretches are the checkpoints. A read takes the stretches that may hold
// its span. Those the span covers go straight into the result, adjacent
// ones in one read of each column; one that the span begins or ends in is
// read from the first row the millisecond index (DSEC's ms_to_idx, M3ED's
// ms_map_idx) gives to the last, when the opening pass found that index to
// agree with t entry for entry, and else decoded whole once and kept, so
// that reading the file span after span reads each stretch about once.
// A file opened before, by this process or another, has its index read from
// the index cache (cached_hdf5_index.h) instead of a pass, when the cache
// holds one of the very same file.
// libhdf5's chunk cache (sized per column for a few of its chunks) keeps a
// chunk that two reads share from being decompressed twice.
//
// Rules (the HDF5 section of the format notes):
// - time: t + t_offset (DSEC; 0 without one), in t's unit: an attribute
//   "units"/"unit"/"time_unit" of t, else seconds for floating t, else
//   microseconds, or nanoseconds where t + t_offset reaches 1e17 (no
//   microsecond time does before the year 5000). Floating times are
//   rounded to the nearest microsecond, nanoseconds cut to the microsecond.
// - the sensor: the file's `width`/`height` or `sensor_size` attributes
//   (of the events' group, its parent, or the root); else the smallest
//   sensor that holds every event, at most kMaxSensorSide a side.
// - a row whose time is negative, or whose x or y is negative or outside
//   the sensor, is dropped and counted (DroppedEvents).
// - p <= 0 is OFF, p > 0 ON; without p every event is ON (the format's
//   detail says so).
// - x, y, t (and p) of different lengths: their common prefix is read, and
//   the rows beyond it are reported as a truncation (Truncated, the amount
//   in rows).
// - t out of order (a valid file): the pass notices it, the events are
//   copied sorted by time (file order among equal times; sorted_events.h),
//   reads come from the copy, and the millisecond index is not used.
// - a stretch that libhdf5 cannot read (a chunk that does not decompress)
//   is read again in pieces of the smallest chunk; a piece that still fails
//   is left out and counted (SkippedPacket; a note's offset is its first
//   row).
// - rows beyond what the file's bytes could hold (kMostExpansion to one: a
//   damaged or crafted size, whose unwritten chunks would read as fill
//   values) are left out and counted (DamagedData, the amount in rows).
// - no triggers: none of the layouts holds any.
//
// Threads: as EvFileReader: one thread at a time per reader. Every call
// into libhdf5 holds the library's lock (hdf5_library.h), so readers of
// HDF5 files on several threads take turns for their reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "files/chunk_index.h"
#include "files/hdf5_event_datasets.h"
#include "files/hdf5_event_rows.h"
#include "files/index_cache_slot.h"
#include "platform/random_access_file.h"
#include "files/shared_indexes.h"
#include "files/sorted_events.h"
#include "files/span_reader.h"

namespace quorvel {

// A checkpoint's state: how many rows its stretch has from the checkpoint's
// offset, its first row.
struct Hdf5Stretch {
    std::uint64_t rows = 0;
};

// What the opening pass found, shared by the readers of one file.
struct Hdf5Index {
    ChunkIndex<Hdf5Stretch> stretches;  // empty when `sorted` holds the events
    std::uint64_t events = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool msIndexAgrees = false;  // the millisecond index may be used to find rows
    std::unique_ptr<const SortedEvents> sorted;
    std::vector<FileReadNote> notes;  // in the order met
    std::string detail;              // what the format's detail adds
    bool fromCache = false;          // read from the index cache, not made by a pass
    // The file's place in the index cache, for the readers that share the
    // index (empty: no cache, or a file not kept there). The one part that
    // changes, guarding itself.
    std::shared_ptr<IndexCacheSlot> cacheSlot;
};

class Hdf5FileReader final : public SpanReader {
public:
    // Rows per stretch, about: a whole number of t's chunks.
    static constexpr std::uint64_t kStretchRows = std::uint64_t{1} << 16;
    static constexpr std::uint64_t kMostStretchRows = std::uint64_t{1} << 20;
    // The most rows a read takes from libhdf5 at once (adjacent stretches
    // join up to it).
    static constexpr std::uint64_t kMostReadRows = std::uint64_t{1} << 19;

    // Makes the index of `datasets` (or takes the one `shared` holds for
    // the file known by `key`, or reads the one the index cache holds for
    // `file`, the file the datasets are read from, and keeps the one made
    // there). Empty, with the reason in `refusal`, when
    // the file holds no events, when `cancelled` said so (then `refusal` is
    // empty), or when the events are out of order and cannot be sorted.
    static std::unique_ptr<Hdf5FileReader> open(const RandomAccessFile& file, std::unique_ptr<Hdf5EventDatasets> datasets,
                                                const IndexedFileKey& key,
                                                SharedIndexes<Hdf5Index>* shared, const SortLimits& sorting,
                                                const std::function<bool()>& cancelled, std::string& refusal);

    Hdf5FileReader(std::unique_ptr<Hdf5EventDatasets> datasets, std::shared_ptr<const Hdf5Index> index);

    // For benchmarks and tests: the index, and the memory this reader keeps
    // beyond it and its results (row buffers, the stretch kept decoded).
    const Hdf5Index& index() const { return *index_; }
    std::size_t keptBytes() const;

private:
    void collect(std::uint64_t start, std::uint64_t end, EventList& out, std::vector<TriggerRecord>* triggers) override;

    // The first row of the millisecond index's entry for time `us` (the
    // first row at or after it: `rounding` up) or `fallback` when the index
    // has no such entry.
    std::uint64_t msIndexRow(std::uint64_t us, bool roundUp, std::uint64_t fallback);
    const std::vector<EventRecord>& decoded(std::size_t stretch);

    const std::unique_ptr<Hdf5EventDatasets> datasets_;
    const std::shared_ptr<const Hdf5Index> index_;
    const Hdf5EventRule rule_;
    Hdf5Rows rows_;
    std::size_t decodedStretch_ = std::numeric_limits<std::size_t>::max();
    std::vector<EventRecord> decoded_;
    // Entries of the millisecond index from msEntriesFirst_ on.
    static constexpr std::uint64_t kMsEntriesKept = 4096;
    std::vector<std::uint64_t> msEntries_;
    std::uint64_t msEntriesFirst_ = 0;
    std::vector<EventRecord> sortScratch_;
};

// How the rows of `layout` become events (the sensor's limits: `width` by
// `height`, or kMaxSensorSide a side where the file states none).
Hdf5EventRule eventRule(const Hdf5EventLayout& layout, unsigned width, unsigned height);

}  // namespace quorvel
