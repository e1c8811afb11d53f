// What the tools' tests share: reading an output back through the test
// codec's decoder for its format (never through the driver's reader of that
// format), and the real recordings of shared/real.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "aedat4_codec.h"
#include "convert/output_format.h"
#include "event_file_test_support.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "hdf5_codec.h"
#include "text_codec.h"

#ifndef QUORVEL_SOURCE_ROOT
#error "QUORVEL_SOURCE_ROOT names the repository's root"
#endif

namespace quorvel::tools::testing {

// A file as the codec reads it, times as the file means them: an EVT
// header's start added to what the words count.
struct ReadBack {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<test_codec::Event> events;
    std::vector<test_codec::Trigger> triggers;
    std::optional<std::uint64_t> start;  // "% start_time_us N" of an EVT header
};

inline std::optional<std::uint64_t> evtStartLine(const std::vector<std::uint8_t>& file) {
    const std::string head(file.begin(), file.begin() + static_cast<long>(std::min<std::size_t>(file.size(), 4096)));
    const std::size_t end = head.find("\n% end\n");
    const std::size_t at = head.find("\n% start_time_us ");
    if (at == std::string::npos || at > end) return std::nullopt;
    return std::stoull(head.substr(at + 17));
}

inline ReadBack readBack(const OutputFormat& format, const std::string& path) {
    const auto file = quorvel::testing::readBytes(path);
    test_codec::Decoded decoded;
    switch (format.type) {
    case EventFileType::Evt3: decoded = test_codec::evt3::decode(file); break;
    case EventFileType::Evt2: decoded = test_codec::evt2::decode(file); break;
    case EventFileType::Csv: decoded = test_codec::text::decode(file); break;
    case EventFileType::Aedat4: decoded = test_codec::aedat4::decode(file).decoded; break;
    case EventFileType::Hdf5: {
        // DSEC's t_offset is where its t counts from: the start.
        auto contents = test_codec::hdf5::decodeDsec(path);
        ReadBack out;
        out.width = contents.decoded.width;
        out.height = contents.decoded.height;
        out.events = std::move(contents.decoded.events);
        if (contents.hasTimeOffset) out.start = static_cast<std::uint64_t>(contents.timeOffset);
        return out;
    }
    }
    ReadBack out;
    out.width = decoded.width;
    out.height = decoded.height;
    out.events = std::move(decoded.events);
    out.triggers = std::move(decoded.triggers);
    if (format.countsFromStart()) out.start = evtStartLine(file);
    const std::uint64_t start = out.start.value_or(0);
    for (auto& e : out.events) e.t += start;
    for (auto& t : out.triggers) t.t += start;
    return out;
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
