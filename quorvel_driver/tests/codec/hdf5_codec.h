// HDF5 event files for the tests, written through libhdf5 itself (see
// codec_common.h for what the codec is for) in the layouts of the format
// notes: DSEC (/events/{x,y,t,p}, /t_offset, /ms_to_idx), M3ED
// (/<camera>/left and /right with ms_map_idx, beside other sensors'
// groups), a plain /events group or the four datasets at the root, and an
// N x 4 table /events with columns t, x, y, p. The datasets are chunked and
// compressed with the filters the datasets' files use: gzip and shuffle
// (built into libhdf5), blosc (Debian's plugin) and LZF (Debian's plugin;
// liblzf is made global for it, as it names it not itself). Where libhdf5
// has no plugins (the Windows build) the codec compresses blosc and LZF
// chunks itself, with c-blosc and liblzf, and writes them as they are.
//
// Calls libhdf5 without any lock: write the fixtures before a reader reads
// anything, from one thread, and decode a file once its writer finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::hdf5 {

enum class Layout { Dsec, M3ed, EventsGroup, Root, Table };

enum class Filter {
    None,
    Gzip,
    GzipShuffle,
    BloscZstd,
    BloscLz4,
    BloscBlosclz,
    Lzf,
    // A filter id that no library provides (kUnavailableFilter): the codec
    // registers a pass-through filter of that id while it writes, and
    // unregisters it after.
    Unavailable,
};
inline constexpr unsigned kUnavailableFilter = 32123;

// How t is stored.
enum class TimeType { U32, I64, U64, Seconds };

struct Options {
    Layout layout = Layout::Dsec;
    Filter filter = Filter::None;
    std::size_t chunkRows = 1000;  // 0: contiguous datasets (no filter then)
    TimeType time = TimeType::I64;
    bool nanoseconds = false;      // t in ns (and t_offset)
    bool unitAttribute = false;    // t's "units" attribute names its unit ("us", "ns", "s")
    bool polarity = true;          // a p dataset at all
    bool signedPolarity = false;   // p as int8, -1 for OFF
    unsigned width = 0;            // written as attributes of the events' group when not 0
    unsigned height = 0;
    bool sensorSizeAttribute = false;  // as "sensor_size" = (width, height) instead of "width"/"height"
    bool sizeAsText = false;       // "width" and "height" as these texts instead
    std::string widthText;
    std::string heightText;
    std::int64_t timeOffset = 0;   // DSEC: t is stored less this (in t's unit), and t_offset says it
    bool msIndex = true;           // DSEC's ms_to_idx, M3ED's ms_map_idx
    std::int64_t wrongMsEntry = -1;  // this entry of the ms index is one off
    std::size_t extraXRows = 0;    // x has this many rows more than the others
};

// The file of `events` (times in microseconds) as `options` lay it out. For
// M3ED the events are the left camera's; the right camera holds them
// mirrored in x and shifted by 1 us, so that reading the wrong side shows.
Bytes encode(const std::vector<Event>& events, const Options& options);
// The same, written to `path`; false when it cannot be.
bool write(const std::string& path, const std::vector<Event>& events, const Options& options);

// A DSEC-layout file as libhdf5 reads it back, for checking the HDF5
// writer: /events/{x,y,t,p} (any integer types), the events group's width
// and height attributes, /t_offset added to t, and /ms_to_idx. Throws
// std::runtime_error naming what is missing or unreadable (a filter this
// process's libhdf5 has not, say).
struct DsecContents {
    Decoded decoded;  // times with t_offset added; width and height from the attributes (0 without)
    std::int64_t timeOffset = 0;
    bool hasTimeOffset = false;
    std::vector<std::uint64_t> msToIdx;
    std::vector<std::string> tTypes;  // t's class and size as "int64", "uint32", ...
};
DsecContents decodeDsec(const std::string& path);

// Whether this process's libhdf5 has the filter of that id (blosc: 32001).
bool filterAvailable(unsigned id);

}  // namespace test_codec::hdf5
