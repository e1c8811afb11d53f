// The formats quorvel-convert writes, by the names --format takes and by
// the extensions of output names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvel/file_writer.h"

namespace quorvel::tools {

struct OutputFormat {
    EventFileType type = EventFileType::Evt3;
    PacketCompression compression = PacketCompression::Lz4;   // AEDAT 4
    ColumnCompression columns = ColumnCompression::BloscZstd;  // HDF5

    // "EVT 3.0", "AEDAT 4 (LZ4)", ...
    std::string name() const;
    // Whether the format counts time in a counter from the recording's
    // start (EVT), so that absolute times are written from a start.
    bool countsFromStart() const { return type == EventFileType::Evt3 || type == EventFileType::Evt2; }
    // Whether the output's times count from its first item: EVT for
    // absolute times, HDF5 always (DSEC's t from t_offset).
    bool startsAtFirstItem(bool absoluteTimes) const {
        return type == EventFileType::Hdf5 || (absoluteTimes && countsFromStart());
    }
    // Whether the format holds triggers (CSV and HDF5 hold none).
    bool holdsTriggers() const { return type != EventFileType::Csv && type != EventFileType::Hdf5; }
};

// --format: "evt3", "evt2", "csv", "aedat4" (LZ4), "aedat4-lz4",
// "aedat4-zstd", "aedat4-none", "hdf5" (blosc-zstd), "hdf5-zstd",
// "hdf5-gzip", "hdf5-none"; any letter case. Empty, with the names taken
// in `why`, for any other.
std::optional<OutputFormat> outputFormatNamed(std::string_view name, std::string& why);

// By the output's extension: ".raw" and ".evt3" EVT 3.0, ".evt2" EVT 2.0,
// ".csv" and ".txt" CSV, ".aedat4" AEDAT 4 with LZ4, ".h5" and ".hdf5"
// HDF5 with blosc-zstd. Empty, with the reason in `why`, for any other.
std::optional<OutputFormat> outputFormatOf(const std::string& path, std::string& why);

}  // namespace quorvel::tools
