// What the tools' tests share: reading an output back through the test
// codec's decoder for its format (never through the driver's reader of that
// format: written_files.h), and the output formats.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "convert/output_format.h"
#include "hdf5_codec.h"
#include "written_files.h"

namespace quorvel::tools::testing {

// An output as the codec reads it (written_files.h).
using ReadBack = quorvel::testing::WrittenFile;
inline ReadBack readBack(const OutputFormat& format, const std::string& path) {
    return quorvel::testing::readWrittenFile(format.type, path);
}

// Every output format, and how many trigger channels it holds.
struct OutputCase {
    const char* name;
    OutputFormat format;
    unsigned channels;
};

// HDF5 with blosc where this process's libhdf5 can read it back.
inline std::vector<OutputCase> outputCases() {
    std::vector<OutputCase> cases = {{"Evt3", {EventFileType::Evt3}, 16},
                                     {"Evt2", {EventFileType::Evt2}, 32},
                                     {"Csv", {EventFileType::Csv}, 0},
                                     {"Aedat4Uncompressed", {EventFileType::Aedat4, PacketCompression::None}, 2},
                                     {"Aedat4Lz4", {EventFileType::Aedat4, PacketCompression::Lz4}, 2},
                                     {"Aedat4Zstd", {EventFileType::Aedat4, PacketCompression::Zstd}, 2},
                                     {"Hdf5Gzip", {EventFileType::Hdf5, PacketCompression::Lz4, ColumnCompression::Gzip}, 0},
                                     {"Hdf5Uncompressed", {EventFileType::Hdf5, PacketCompression::Lz4, ColumnCompression::None}, 0}};
    if (test_codec::hdf5::filterAvailable(32001)) {
        cases.push_back({"Hdf5BloscZstd", {EventFileType::Hdf5, PacketCompression::Lz4, ColumnCompression::BloscZstd}, 0});
    }
    return cases;
}

}  // namespace quorvel::tools::testing
