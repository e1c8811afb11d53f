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
#include "aedat4_codec.h"
#include "evt21_codec.h"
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

inline TriggerRecord triggerRecord(std::uint64_t t, unsigned id, unsigned value) {
    TriggerRecord r;
    r.timestampUs = t;
    r.id = static_cast<std::uint8_t>(id);
    r.polarity = static_cast<std::uint16_t>(value);
    return r;
}

enum class Format { Evt3, Evt2, Dat, Text, Evt21, Aedat4 };

inline const char* formatName(Format f) {
    switch (f) {
    case Format::Evt3: return "Evt3";
    case Format::Evt2: return "Evt2";
    case Format::Dat: return "Dat";
    case Format::Text: return "Text";
    case Format::Evt21: return "Evt21";
    case Format::Aedat4: return "Aedat4";
    }
    return "?";
}

inline bool hasTriggers(Format f) { return f != Format::Dat && f != Format::Text; }

// AEDAT 4 triggers have two channels: the external input and the generator.
inline unsigned triggerChannels(Format f) { return f == Format::Aedat4 ? 2 : 4; }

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

// EVT 2.1 through the test codec.
inline std::vector<std::uint8_t> encodeEvt21File(const std::vector<EventRecord>& events,
                                                 const std::vector<TriggerRecord>& triggers, unsigned width,
                                                 unsigned height) {
    std::vector<quorvel_test_codec::Evt21Event> in;
    in.reserve(events.size());
    for (const auto& e : events) in.push_back({e.timestampUs, e.x, e.y, e.polarity});
    std::vector<quorvel_test_codec::Evt21Trigger> edges;
    for (const auto& t : triggers) edges.push_back({t.timestampUs, t.id, static_cast<std::uint8_t>(t.polarity)});
    return quorvel_test_codec::evt21File(quorvel_test_codec::evt21Header(width, height),
                                         quorvel_test_codec::encodeEvt21(in, edges));
}

// AEDAT 4 through the test codec: events in packets of 2000 (stream 1),
// triggers (channel 0 the external input, 1 the generator) in packets of
// 8 (stream 4) placed among them by time, LZ4, with a data table.
inline std::vector<std::uint8_t> encodeAedat4File(const std::vector<EventRecord>& events,
                                                  const std::vector<TriggerRecord>& triggers, unsigned width,
                                                  unsigned height) {
    using namespace quorvel_test_codec;
    Aedat4Writer writer(Aedat4Compression::Lz4,
                        {{1, "EVTS", static_cast<int>(width), static_cast<int>(height)}, {4, "TRIG"}});
    std::size_t e = 0, g = 0;
    while (e < events.size() || g < triggers.size()) {
        if (g < triggers.size() && (e == events.size() || triggers[g].timestampUs <= events[e].timestampUs)) {
            std::vector<Aedat4Trigger> packet;
            for (; g < triggers.size() && packet.size() < 8; ++g) {
                const auto& t = triggers[g];
                const std::int8_t type = t.id == 0 ? (t.polarity ? 1 : 2) : (t.polarity ? 4 : 5);
                packet.push_back({static_cast<std::int64_t>(t.timestampUs), type});
            }
            writer.addTriggers(4, packet);
        } else {
            std::vector<Aedat4Event> packet;
            for (; e < events.size() && packet.size() < 2000; ++e) {
                // Events of the packet stay before the next trigger packet.
                if (g < triggers.size() && triggers[g].timestampUs <= events[e].timestampUs && !packet.empty()) break;
                const auto& ev = events[e];
                packet.push_back({static_cast<std::int64_t>(ev.timestampUs), static_cast<std::int16_t>(ev.x),
                                  static_cast<std::int16_t>(ev.y), ev.polarity != 0});
            }
            writer.addEvents(1, packet);
        }
    }
    return writer.build(true).bytes;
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
    case Format::Evt21: writeBytes(path, encodeEvt21File(events, triggers, width, height)); break;
    case Format::Aedat4: writeBytes(path, encodeAedat4File(events, triggers, width, height)); break;
    }
}

inline std::vector<std::uint8_t> headerOf(Format format, unsigned width, unsigned height) {
    switch (format) {
    case Format::Evt3: return evt3Header(width, height);
    case Format::Evt2: return evt2Header(width, height);
    case Format::Dat: return datHeader(width, height);
    case Format::Text: return textBytes("# width=" + std::to_string(width) + " height=" + std::to_string(height) + "\n");
    case Format::Evt21: return textBytes(quorvel_test_codec::evt21Header(width, height));
    case Format::Aedat4: return textBytes("#!AER-DAT4.0\r\n");
    }
    return {};
}

}  // namespace quorvel::testing
