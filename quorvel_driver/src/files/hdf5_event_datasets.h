// Hdf5EventDatasets: the event columns of an HDF5 file (x, y, t and p, as
// 1-D datasets of one group or as the columns of an N x 4 table), found
// through libhdf5 and read a stretch of rows at a time.
//
// Where the events are, in this order (formats/hdf5_layout.h):
//   1. a group `/events` holding datasets x, y and t (DSEC, and plain
//      files), with DSEC's `t_offset` and `ms_to_idx` beside it at the root;
//   2. a 2-D dataset `/events` of N rows and the 4 columns t, x, y, p;
//   3. x, y and t at the root;
//   4. else the first group, in name order, depth first, that holds x, y
//      and t (M3ED's `/<camera>/left`, with `ms_map_idx` beside them).
// p may be missing (every event is then ON). Only hard links are followed,
// and only datasets whose data lie in the file itself (no external or
// virtual storage): a file names no other file that opening it could wait
// on.
//
// A column of any integer or floating type is read; libhdf5 converts the
// values where the reader takes them in another type than the file's (the
// common types are read as they are stored). Columns of different lengths
// give their common prefix, and `longestRows` says how much one held beyond.
//
// Every dataset's filters must be available (built in, or a plugin that
// loads); a file with one that is not is refused naming it ("HDF5 filter
// 32001 (blosc) is not available"), never read as zeros.
//
// Threads: one thread at a time per object; every call takes the library's
// lock (hdf5_library.h) for as long as it calls libhdf5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/hdf5_library.h"
#include "formats/hdf5_layout.h"

namespace quorvel {

// The type a column's values are read in.
enum class Hdf5Values : std::uint8_t { None, U8, I8, U16, I32, U32, I64, U64, F64 };

constexpr std::size_t valueBytes(Hdf5Values values) {
    switch (values) {
        case Hdf5Values::None: return 0;
        case Hdf5Values::U8:
        case Hdf5Values::I8: return 1;
        case Hdf5Values::U16: return 2;
        case Hdf5Values::I32:
        case Hdf5Values::U32: return 4;
        case Hdf5Values::I64:
        case Hdf5Values::U64:
        case Hdf5Values::F64: return 8;
    }
    return 0;
}

// What a file's event columns are, as plain values.
struct Hdf5EventLayout {
    std::string name;   // "DSEC", "M3ED", "plain" or "N x 4"
    std::string group;  // where the columns are ("/events", "/prophesee/left", "/")
    Hdf5Values t = Hdf5Values::None, x = Hdf5Values::None, y = Hdf5Values::None, p = Hdf5Values::None;
    std::uint64_t rows = 0;         // the common prefix of the columns
    std::uint64_t longestRows = 0;  // of the longest column
    std::uint64_t rowsBeyondFile = 0;  // left out of `rows`: more than the file's bytes could hold
    std::uint64_t chunkRows = 0;    // of t's chunks (0: not chunked)
    std::uint64_t smallestChunkRows = 0;  // over the columns (0: none chunked)
    hdf5::TimeUnit unit = hdf5::TimeUnit::Microseconds;
    bool unitStated = false;        // by an attribute of t
    std::int64_t timeOffset = 0;    // t_offset, in t's unit, for integer t
    double timeOffsetValue = 0;     // t_offset, for floating t
    unsigned width = 0;             // from the file's attributes; 0 when it states none
    unsigned height = 0;
    std::uint64_t msIndexEntries = 0;  // of ms_to_idx / ms_map_idx; 0 when there is none
    std::string msIndexName;
    std::string filters;            // "blosc (zstd)", "lzf", "gzip, shuffle"; empty when none
};

// The values of a stretch of rows, each column's in its Hdf5Values type.
struct Hdf5Rows {
    std::vector<std::uint8_t> t, x, y, p;
    std::uint64_t count = 0;
    std::size_t memoryBytes() const { return t.capacity() + x.capacity() + y.capacity() + p.capacity(); }
};

class Hdf5EventDatasets {
public:
    // Opens the file at `path` (known to start like HDF5) and finds its
    // events. Empty when it holds none that the reader can take, with the
    // reason in `refusal`.
    static std::unique_ptr<Hdf5EventDatasets> open(const std::string& path, std::string& refusal);

    ~Hdf5EventDatasets();
    Hdf5EventDatasets(const Hdf5EventDatasets&) = delete;
    Hdf5EventDatasets& operator=(const Hdf5EventDatasets&) = delete;

    const Hdf5EventLayout& layout() const { return layout_; }

    // Reads rows [first, first + count) of every column into `out`. False
    // when libhdf5 cannot (a chunk that does not decompress, a damaged
    // file): `out` then holds nothing valid.
    bool read(std::uint64_t first, std::uint64_t count, Hdf5Rows& out);
    // Entries [first, first + count) of the millisecond index into `out`
    // (within msIndexEntries). False when libhdf5 cannot read them.
    bool readMsIndex(std::uint64_t first, std::uint64_t count, std::vector<std::uint64_t>& out);

    struct Column {
        hdf5::Id dataset;
        hdf5::Id space;  // the dataset's, for selections
        Hdf5Values values = Hdf5Values::None;
        int tableColumn = -1;  // in an N x 4 table; -1 for a 1-D dataset
    };

    Hdf5EventDatasets() = default;

private:
    bool readColumn(Column& column, std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out);

    hdf5::Id file_;
    Column t_, x_, y_, p_, msIndex_;
    Hdf5EventLayout layout_;
};

}  // namespace quorvel
