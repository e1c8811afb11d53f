// Helpers shared by the event-file tests: scratch files, fixtures written
// through the test codec (codec/, from the format notes, never through the
// driver), and reading a whole file back through the public interface.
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

#include "aedat4_codec.h"
#include "dat_codec.h"
#include "evt21_codec.h"
#include "evt2_codec.h"
#include "evt3_codec.h"
#include "hdf5_codec.h"
#include "quorvel/file_reader.h"
#include "quorvel/records.h"
#include "text_codec.h"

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
    std::string path() const { return path_.string(); }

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

using Event = std::tuple<std::uint64_t, unsigned, unsigned, unsigned>;  // t, x, y, p
using Trigger = std::tuple<std::uint64_t, unsigned, unsigned>;          // t, channel, value

inline std::vector<Event> asTuples(const std::vector<EventRecord>& events) {
    std::vector<Event> out;
    out.reserve(events.size());
    for (const auto& e : events) out.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
    return out;
}

inline std::vector<Event> asTuples(const std::vector<test_codec::Event>& events) {
    std::vector<Event> out;
    out.reserve(events.size());
    for (const auto& e : events) out.emplace_back(e.t, e.x, e.y, e.p);
    return out;
}

inline std::vector<Trigger> asTuples(const std::vector<test_codec::Trigger>& triggers) {
    std::vector<Trigger> out;
    for (const auto& g : triggers) out.emplace_back(g.t, g.channel, g.value);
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

inline TriggerRecord triggerRecord(std::uint64_t t, unsigned id, unsigned value) {
    TriggerRecord r;
    r.timestampUs = t;
    r.id = static_cast<std::uint8_t>(id);
    r.polarity = static_cast<std::uint16_t>(value);
    return r;
}

// The driver's records as the codec's, and back.
inline std::vector<test_codec::Event> codecEvents(const std::vector<EventRecord>& events) {
    std::vector<test_codec::Event> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back({e.timestampUs, e.x, e.y, e.polarity});
    return out;
}

inline std::vector<test_codec::Trigger> codecTriggers(const std::vector<TriggerRecord>& triggers) {
    std::vector<test_codec::Trigger> out;
    for (const auto& t : triggers) out.push_back({t.timestampUs, t.id, static_cast<std::uint8_t>(t.polarity)});
    return out;
}

inline std::vector<EventRecord> records(const std::vector<test_codec::Event>& events) {
    std::vector<EventRecord> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(record(e.t, e.x, e.y, e.p));
    return out;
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

// Reads the whole span sequentially in the slices the playback timeline
// takes (33 333 us, longer when the span would need more than 2^18 of them);
// returns the number of events seen.
inline std::uint64_t sweepLikeTheTimeline(EvFileReader& reader) {
    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    constexpr std::uint64_t kSlices = std::uint64_t{1} << 18;
    const std::uint64_t span = end - start;
    const std::uint64_t slice = std::max<std::uint64_t>(33'333, span / kSlices + (span % kSlices != 0 ? 1 : 0));
    reader.seek(start);
    std::uint64_t seen = 0, slices = 0;
    while (!reader.atEnd() && slices++ <= kSlices + 1) {
        const auto events = reader.readNext(slice);
        seen += events ? events->size() : 0;
    }
    EXPECT_TRUE(reader.atEnd());
    return seen;
}

// Events of the sensor's size in time order, with runs along rows, single
// events and gaps of up to `maxGapUs`.
inline std::vector<EventRecord> randomRecording(std::mt19937_64& rng, std::size_t count, unsigned width,
                                                unsigned height, std::uint64_t firstTime,
                                                std::uint64_t maxGapUs = 40'000'000) {
    std::vector<EventRecord> out;
    std::uint64_t t = firstTime;
    while (out.size() < count) {
        const unsigned roll = static_cast<unsigned>(rng() % 100);
        if (roll < 2) t += rng() % maxGapUs;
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

// A copy of `bytes` damaged after its first `keep` bytes, the way round
// `round` of a corruption test asks: `flips` flipped bits (round % 3 == 0),
// a stretch of up to `stretch` random bytes (1), or a cut anywhere (2).
inline std::vector<std::uint8_t> damagedCopy(const std::vector<std::uint8_t>& bytes, std::size_t keep, int round,
                                             std::mt19937_64& rng, int flips = 200, std::size_t stretch = 5000) {
    auto damaged = bytes;
    const std::size_t body = damaged.size() - keep;
    if (round % 3 == 0) {
        for (int i = 0; i < flips; ++i) damaged[keep + rng() % body] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    } else if (round % 3 == 1) {
        const std::size_t at = keep + rng() % body;
        const std::size_t length = std::min<std::size_t>(damaged.size() - at, 1 + rng() % stretch);
        for (std::size_t i = 0; i < length; ++i) damaged[at + i] = static_cast<std::uint8_t>(rng());
    } else {
        damaged.resize(keep + rng() % body);
    }
    return damaged;
}

enum class Format { Evt3, Evt2, Dat, Text, Evt21, Aedat4, Hdf5 };

inline const char* formatName(Format f) {
    switch (f) {
    case Format::Evt3: return "Evt3";
    case Format::Evt2: return "Evt2";
    case Format::Dat: return "Dat";
    case Format::Text: return "Text";
    case Format::Evt21: return "Evt21";
    case Format::Aedat4: return "Aedat4";
    case Format::Hdf5: return "Hdf5";
    }
    return "?";
}

inline bool hasTriggers(Format f) { return f != Format::Dat && f != Format::Text && f != Format::Hdf5; }

// AEDAT 4 triggers have two channels: the external input and the generator.
inline unsigned triggerChannels(Format f) { return f == Format::Aedat4 ? 2 : 4; }

// The file of the events, and the triggers where the format holds them,
// as the codec writes it (EVT 3.0 with vectors for row runs; AEDAT 4 with
// LZ4 and a data table).
inline std::vector<std::uint8_t> encodeEventFile(Format format, const std::vector<EventRecord>& events,
                                                 const std::vector<TriggerRecord>& triggers, unsigned width,
                                                 unsigned height) {
    const auto e = codecEvents(events);
    switch (format) {
    case Format::Evt3: {
        test_codec::evt3::Options options;
        options.vectors = true;
        return test_codec::evt3::encode(width, height, e, codecTriggers(triggers), options);
    }
    case Format::Evt2: return test_codec::evt2::encode(width, height, e, codecTriggers(triggers));
    case Format::Dat: return test_codec::dat::encode(width, height, e);
    case Format::Text: return test_codec::text::encode(width, height, e);
    case Format::Evt21: return test_codec::evt21::encode(width, height, e, codecTriggers(triggers));
    case Format::Aedat4: return test_codec::aedat4::encode(width, height, e, codecTriggers(triggers));
    case Format::Hdf5: {
        // DSEC's layout, blosc with zstd, in chunks that do not divide the
        // counts the tests take; the size stated, as the layouts may.
        test_codec::hdf5::Options options;
        options.filter = test_codec::hdf5::Filter::BloscZstd;
        options.chunkRows = 4099;
        options.width = width;
        options.height = height;
        return test_codec::hdf5::encode(e, options);
    }
    }
    return {};
}

inline void writeEventFile(Format format, const std::string& path, const std::vector<EventRecord>& events,
                           const std::vector<TriggerRecord>& triggers, unsigned width, unsigned height) {
    writeBytes(path, encodeEventFile(format, events, triggers, width, height));
}

// What comes before the first event in a file of the format: for AEDAT 4
// only the version line, the IOHeader being part of what may be damaged.
inline std::vector<std::uint8_t> headerOf(Format format, unsigned width, unsigned height) {
    if (format == Format::Aedat4) return textBytes("#!AER-DAT4.0\r\n");
    return encodeEventFile(format, {}, {}, width, height);
}

}  // namespace quorvel::testing
