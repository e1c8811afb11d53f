// What the tools' tests share: reading an output back through the test
// codec's decoder for its format (never through the driver's reader of that
// format: written_files.h), the output formats, and the real recordings of
// shared/real.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/output_format.h"
#include "hdf5_codec.h"
#include "written_files.h"

#ifndef QUORVEL_SOURCE_ROOT
#error "QUORVEL_SOURCE_ROOT names the repository's root"
#endif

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

// shared/real beside the repository (a worktree's repository lies a folder
// deeper, so its ancestors count too).
inline std::filesystem::path realRecordingsDir() {
    for (std::filesystem::path at = std::filesystem::path(QUORVEL_SOURCE_ROOT).parent_path(); !at.empty(); at = at.parent_path()) {
        if (std::filesystem::is_directory(at / "shared" / "real")) return at / "shared" / "real";
        if (at == at.parent_path()) break;
    }
    return std::filesystem::path(QUORVEL_SOURCE_ROOT).parent_path() / "shared" / "real";
}

}  // namespace quorvel::tools::testing
