// The facts of the HDF5 event layouts that public datasets and tools write
// (DSEC, M3ED, plain groups and N x 4 tables): the names of their datasets
// and attributes, the filters they are compressed with, and the words their
// time units are given in. Nothing here calls libhdf5; files/hdf5_* does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::hdf5 {

// "\x89HDF\r\n\x1a\n", at byte 0 or, after a user block, at 512, 1024,
// 2048, ... (every power of two from 512 on).
inline constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint64_t kFirstUserBlockBytes = 512;

// The four columns of an event, as 1-D datasets of one group.
inline constexpr std::string_view kX = "x";
inline constexpr std::string_view kY = "y";
inline constexpr std::string_view kT = "t";
inline constexpr std::string_view kP = "p";
// DSEC and plain files keep them in this group.
inline constexpr std::string_view kEventsGroup = "events";
// Or one 2-D dataset of that name with four columns, t, x, y, p, as some
// simulators write it.
inline constexpr std::string_view kEventsTable = "events";
inline constexpr unsigned kTableColumns = 4;
inline constexpr unsigned kTableT = 0, kTableX = 1, kTableY = 2, kTableP = 3;

// DSEC: a scalar added to every t (beside the events group, at the root),
// and entry k = the first event index with t >= k ms.
inline constexpr std::string_view kTimeOffset = "t_offset";
inline constexpr std::string_view kDsecMsIndex = "ms_to_idx";
// M3ED: the same index, in the group of the events.
inline constexpr std::string_view kM3edMsIndex = "ms_map_idx";

// Attributes that state the sensor: `width` and `height`, or `sensor_size`
// = (width, height[, channels]).
inline constexpr std::string_view kWidthAttribute = "width";
inline constexpr std::string_view kHeightAttribute = "height";
inline constexpr std::string_view kSensorSizeAttribute = "sensor_size";
// Attributes of `t` that may state its unit.
inline constexpr std::array<std::string_view, 3> kUnitAttributes = {"units", "unit", "time_unit"};

// How far the search for a group holding x, y, t and p goes into a file
// that is none of the known layouts: a file of garbage links must not cost
// time by the link.
inline constexpr unsigned kMostGroupLevels = 4;
inline constexpr unsigned kMostLinksVisited = 4096;

// The unit of a t column.
enum class TimeUnit : std::uint8_t { Seconds, Milliseconds, Microseconds, Nanoseconds };

constexpr std::string_view timeUnitName(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Seconds: return "s";
        case TimeUnit::Milliseconds: return "ms";
        case TimeUnit::Microseconds: return "us";
        case TimeUnit::Nanoseconds: return "ns";
    }
    return "";
}

// The unit a unit attribute's text names, if it names one (case and
// surrounding blanks ignored: "us", "µs", "microseconds", "ns", "s", ...).
std::optional<TimeUnit> timeUnitNamed(std::string_view text);

// Integer times at or beyond this are nanoseconds: as microseconds they
// would lie past the year 5000, as nanoseconds since the Unix epoch they
// are today's.
inline constexpr std::uint64_t kNanosecondTimesFrom = std::uint64_t{100'000'000'000'000'000};

// The filters of the datasets' files: ids as HDF5 registers them.
inline constexpr unsigned kFilterDeflate = 1;  // gzip, built into libhdf5
inline constexpr unsigned kFilterShuffle = 2;  // built in
inline constexpr unsigned kFilterFletcher32 = 3;
inline constexpr unsigned kFilterSzip = 4;
inline constexpr unsigned kFilterNbit = 5;
inline constexpr unsigned kFilterScaleOffset = 6;
inline constexpr unsigned kFilterLzf = 32000;    // h5py's, Debian's hdf5-plugin-lzf
inline constexpr unsigned kFilterBlosc = 32001;  // Debian's hdf5-filter-plugin-blosc-serial
inline constexpr unsigned kFilterLz4 = 32004;
inline constexpr unsigned kFilterBitshuffle = 32008;
inline constexpr unsigned kFilterZstd = 32015;

// The common name of filter `id` ("blosc", "lzf", "gzip"), or empty for one
// this table does not know.
std::string_view filterName(unsigned id);

// Blosc's codec, the seventh of its filter values: 0 blosclz, 1 lz4,
// 2 lz4hc, 3 snappy, 4 zlib, 5 zstd.
inline constexpr unsigned kBloscCompressorValue = 6;
std::string_view bloscCompressorName(unsigned code);

}  // namespace quorvel::hdf5
