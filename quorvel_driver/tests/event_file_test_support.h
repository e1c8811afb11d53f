// Helpers shared by the event-file tests: scratch files, building EVT words
// by hand, and reading a whole file back through the public interface.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "formats/evt3_format.h"
#include "quorvel/file_reader.h"
#include "quorvel/records.h"

namespace quorvel::testing {

// A directory of its own per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / ("quorvel_formats_" + name + "_" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> textBytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<std::uint8_t> evt3Header(unsigned width = 1280, unsigned height = 720) {
    return textBytes("% evt 3.0\n% format EVT3;height=" + std::to_string(height) + ";width=" + std::to_string(width) +
                     "\n% end\n");
}

inline void appendWords16(std::vector<std::uint8_t>& bytes, const std::vector<std::uint16_t>& words) {
    for (const std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
}

// The 16-bit words after the "% end" line of an EVT file.
inline std::vector<std::uint16_t> wordsAfterHeader(const std::vector<std::uint8_t>& bytes) {
    const std::string marker = "% end\n";
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    std::vector<std::uint16_t> words;
    if (at == bytes.end()) return words;
    for (auto it = at + static_cast<long>(marker.size()); it + 1 < bytes.end(); it += 2) {
        words.push_back(static_cast<std::uint16_t>(*it | (*(it + 1) << 8)));
    }
    return words;
}

using Event = std::tuple<std::uint64_t, unsigned, unsigned, unsigned>;  // t, x, y, p
using Trigger = std::tuple<std::uint64_t, unsigned, unsigned>;          // t, channel, value

inline std::vector<Event> asTuples(const std::vector<EventRecord>& events) {
    std::vector<Event> out;
    out.reserve(events.size());
    for (const auto& e : events) out.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
    return out;
}

inline EventRecord record(std::uint64_t t, unsigned x, unsigned y, unsigned p) {
    EventRecord e;
    e.timestampUs = t;
    e.x = static_cast<std::uint16_t>(x);
    e.y = static_cast<std::uint16_t>(y);
    e.polarity = static_cast<std::uint8_t>(p);
    return e;
}

// Everything the reader holds: all events through readRange, all triggers
// through a sequential read.
struct FileContents {
    std::vector<Event> events;
    std::vector<Trigger> triggers;
};

inline FileContents readEverything(EvFileReader& reader) {
    FileContents out;
    std::uint64_t start = 0, end = 0;
    EXPECT_TRUE(reader.getStartTimestamp(start));
    EXPECT_TRUE(reader.getEndTimestamp(end));
    if (auto all = reader.readRange(start, end - start)) out.events = asTuples(*all);
    const int id = reader.addTriggerCallback([&out](const TriggerRecord& t) {
        out.triggers.emplace_back(t.timestampUs, t.id, t.polarity);
    });
    reader.seek(start);
    while (!reader.atEnd()) reader.readNext(end - start);
    reader.removeTriggerCallback(id);
    return out;
}

// Events of the sensor's size in time order, with runs along rows, single
// events, gaps of many seconds and a start past the first wrap.
inline std::vector<EventRecord> randomRecording(std::mt19937_64& rng, std::size_t count, unsigned width,
                                                unsigned height, std::uint64_t firstTime) {
    std::vector<EventRecord> out;
    std::uint64_t t = firstTime;
    while (out.size() < count) {
        const unsigned roll = static_cast<unsigned>(rng() % 100);
        if (roll < 2) t += rng() % 40'000'000;  // a gap, up to 40 s
        else if (roll < 60) t += rng() % 5;
        const unsigned y = static_cast<unsigned>(rng() % height);
        const unsigned p = static_cast<unsigned>(rng() & 1);
        if (roll % 3 == 0) {
            unsigned x = static_cast<unsigned>(rng() % width);
            const unsigned length = 2 + static_cast<unsigned>(rng() % 40);
            for (unsigned i = 0; i < length && x < width; ++i, x += 1 + static_cast<unsigned>(rng() % 3)) {
                out.push_back(record(t, x, y, p));
            }
        } else {
            out.push_back(record(t, static_cast<unsigned>(rng() % width), y, p));
        }
    }
    return out;
}

}  // namespace quorvel::testing
