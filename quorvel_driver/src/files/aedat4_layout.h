// What the IOHeader and its XML say of an AEDAT 4 file before its packets
// are read (layout in formats/aedat4_format.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/aedat4_format.h"

namespace quorvel {

struct Aedat4Layout {
    aedat4::Compression compression = aedat4::Compression::None;
    std::uint64_t dataStart = 0;  // the first packet header
    std::uint64_t dataEnd = 0;    // the file data table, or the end of the file
    std::int32_t eventStream = 0;
    std::optional<std::int32_t> triggerStream;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint64_t> listedPackets;  // header offsets from the data table, ascending
};

}  // namespace quorvel
