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

#include "formats/evt2_format.h"
#include "formats/evt3_format.h"
#include "formats/evt3_writer.h"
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

inline TriggerRecord triggerRecord(std::uint64_t t, unsigned id, unsigned value) {
    TriggerRecord r;
    r.timestampUs = t;
    r.id = static_cast<std::uint8_t>(id);
    r.polarity = static_cast<std::uint16_t>(value);
    return r;
}

enum class Format { Evt3, Evt2, Dat, Text };

inline const char* formatName(Format f) {
    switch (f) {
    case Format::Evt3: return "Evt3";
    case Format::Evt2: return "Evt2";
    case Format::Dat: return "Dat";
    case Format::Text: return "Text";
    }
    return "?";
}

inline bool hasTriggers(Format f) { return f == Format::Evt3 || f == Format::Evt2; }

inline std::vector<std::uint8_t> evt2Header(unsigned width, unsigned height) {
    return textBytes("% evt 2.0\n% format EVT2;height=" + std::to_string(height) + ";width=" + std::to_string(width) +
                     "\n% end\n");
}

inline std::vector<std::uint8_t> datHeader(unsigned width, unsigned height) {
    auto bytes = textBytes("% Data file containing CD events\n% Version 2\n% Width " + std::to_string(width) +
                           "\n% Height " + std::to_string(height) + "\n");
    bytes.push_back(0);  // CD events
    bytes.push_back(8);  // record size
    return bytes;
}

inline void appendWord32(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

// An EVT 2.0 stream of the items merged in time order (triggers first at
// equal times), stepping TIME_HIGH as the decoder believes it.
inline std::vector<std::uint8_t> encodeEvt2(const std::vector<EventRecord>& events,
                                            const std::vector<TriggerRecord>& triggers, unsigned width,
                                            unsigned height) {
    auto bytes = evt2Header(width, height);
    bool haveHigh = false;
    std::uint64_t high = 0;
    auto setHigh = [&](std::uint64_t t) {
        const std::uint64_t target = t >> 6;
        if (!haveHigh) {
            haveHigh = true;
            high = target;
            appendWord32(bytes, evt2::word(evt2::WordType::TimeHigh, static_cast<std::uint32_t>(high)));
        }
        while (high < target) {
            const std::uint64_t step = std::min<std::uint64_t>(target - high, (1u << 27) - 1);
            high += step;
            const int copies = step <= evt2::kMaxPlausibleStep ? 1 : 3;
            for (int i = 0; i < copies; ++i) {
                appendWord32(bytes, evt2::word(evt2::WordType::TimeHigh, static_cast<std::uint32_t>(high)));
            }
        }
    };
    std::size_t e = 0, g = 0;
    while (e < events.size() || g < triggers.size()) {
        if (g < triggers.size() && (e == events.size() || triggers[g].timestampUs <= events[e].timestampUs)) {
            const auto& tr = triggers[g++];
            setHigh(tr.timestampUs);
            appendWord32(bytes, evt2::word(evt2::WordType::ExtTrigger,
                                           static_cast<std::uint32_t>(((tr.timestampUs & 63) << 22) |
                                                                      ((tr.id & 0x1Fu) << 8) | (tr.polarity & 1u))));
        } else {
            const auto& ev = events[e++];
            setHigh(ev.timestampUs);
            appendWord32(bytes, evt2::eventWord(ev.polarity != 0, static_cast<std::uint32_t>(ev.timestampUs & 63),
                                                ev.x, ev.y));
        }
    }
    return bytes;
}

inline std::vector<std::uint8_t> encodeDat(const std::vector<EventRecord>& events, unsigned width, unsigned height) {
    auto bytes = datHeader(width, height);
    for (const auto& ev : events) {
        appendWord32(bytes, static_cast<std::uint32_t>(ev.timestampUs));
        appendWord32(bytes, static_cast<std::uint32_t>(ev.x) | (static_cast<std::uint32_t>(ev.y) << 14) |
                                (static_cast<std::uint32_t>(ev.polarity) << 28));
    }
    return bytes;
}

inline std::vector<std::uint8_t> encodeText(const std::vector<EventRecord>& events, unsigned width, unsigned height) {
    std::string out = "# width=" + std::to_string(width) + " height=" + std::to_string(height) + "\nt,x,y,p\n";
    for (const auto& ev : events) {
        out += std::to_string(ev.timestampUs) + ',' + std::to_string(ev.x) + ',' + std::to_string(ev.y) + ',' +
               (ev.polarity ? "1" : "0") + '\n';
    }
    return textBytes(out);
}

// Writes the events, and the triggers where the format holds them.
inline void writeEventFile(Format format, const std::string& path, const std::vector<EventRecord>& events,
                           const std::vector<TriggerRecord>& triggers, unsigned width, unsigned height) {
    switch (format) {
    case Format::Evt3: {
        auto writer = Evt3Writer::create(path, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        ASSERT_TRUE(writer);
        std::size_t e = 0;
        for (const auto& tr : triggers) {
            std::size_t until = e;
            while (until < events.size() && events[until].timestampUs < tr.timestampUs) ++until;
            writer->appendEvents(events.data() + e, events.data() + until);
            writer->appendTrigger(tr);
            e = until;
        }
        writer->appendEvents(events.data() + e, events.data() + events.size());
        ASSERT_TRUE(writer->finish());
        break;
    }
    case Format::Evt2: writeBytes(path, encodeEvt2(events, triggers, width, height)); break;
    case Format::Dat: writeBytes(path, encodeDat(events, width, height)); break;
    case Format::Text: writeBytes(path, encodeText(events, width, height)); break;
    }
}

inline std::vector<std::uint8_t> headerOf(Format format, unsigned width, unsigned height) {
    switch (format) {
    case Format::Evt3: return evt3Header(width, height);
    case Format::Evt2: return evt2Header(width, height);
    case Format::Dat: return datHeader(width, height);
    case Format::Text: return textBytes("# width=" + std::to_string(width) + " height=" + std::to_string(height) + "\n");
    }
    return {};
}

}  // namespace quorvel::testing
