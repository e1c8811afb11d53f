// Files this library's writers wrote (quorvel/file_writer.h), read back by
// the test codec's decoder for their format, never through the driver's
// reader of it; times as the file means them (an EVT header's
// "% start_time_us N" and HDF5's t_offset added to what the file counts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aedat4_codec.h"
#include "event_file_test_support.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "hdf5_codec.h"
#include "quorvel/file_writer.h"
#include "text_codec.h"

namespace quorvel::testing {

struct WrittenFile {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<test_codec::Event> events;
    std::vector<test_codec::Trigger> triggers;
    std::optional<std::uint64_t> start;  // where the file's times count from, when it says
};

// "% start_time_us N" of an EVT header, when it has one.
inline std::optional<std::uint64_t> evtStartLine(const std::vector<std::uint8_t>& file) {
    const std::string head(file.begin(), file.begin() + static_cast<long>(std::min<std::size_t>(file.size(), 4096)));
    const std::size_t end = head.find("\n% end\n");
    const std::size_t at = head.find("\n% start_time_us ");
    if (at == std::string::npos || at > end) return std::nullopt;
    return std::stoull(head.substr(at + 17));
}

inline WrittenFile readWrittenFile(EventFileType type, const std::string& path) {
    WrittenFile out;
    test_codec::Decoded decoded;
    if (type == EventFileType::Hdf5) {
        auto contents = test_codec::hdf5::decodeDsec(path);
        decoded = std::move(contents.decoded);  // t_offset added already
        if (contents.hasTimeOffset) out.start = static_cast<std::uint64_t>(contents.timeOffset);
    } else {
        const auto file = readBytes(path);
        switch (type) {
        case EventFileType::Evt3: decoded = test_codec::evt3::decode(file); break;
        case EventFileType::Evt2: decoded = test_codec::evt2::decode(file); break;
        case EventFileType::Csv: decoded = test_codec::text::decode(file); break;
        case EventFileType::Aedat4: decoded = test_codec::aedat4::decode(file).decoded; break;
        case EventFileType::Hdf5: break;
        }
        if (type == EventFileType::Evt3 || type == EventFileType::Evt2) out.start = evtStartLine(file);
        const std::uint64_t start = out.start.value_or(0);
        for (auto& e : decoded.events) e.t += start;
        for (auto& t : decoded.triggers) t.t += start;
    }
    out.width = decoded.width;
    out.height = decoded.height;
    out.events = std::move(decoded.events);
    out.triggers = std::move(decoded.triggers);
    return out;
}

}  // namespace quorvel::testing
