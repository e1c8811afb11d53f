// Every vector path against the plain word-by-word decoder, the reference:
// the same event count, span and checkpoints, the same events in the same
// order for random spans and for consecutive windows, the same triggers.
// The files are clean recordings, words at random, and clean recordings
// with an irregular word every few words, so that such words fall on every
// lane of a block (and at the block's edges) somewhere in the file. All of
// them come from the test codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "event_file_test_support.h"
#include "files/indexed_file_reader.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_blocks.h"
#include "formats/evt3_decoder.h"
#include "simd/simd_path.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace w3 = test_codec::evt3;
namespace w2 = test_codec::evt2;

using Bytes = std::vector<std::uint8_t>;

std::vector<simd::Path> vectorPaths() {
    std::vector<simd::Path> paths;
    for (simd::Path p : simd::supportedPaths()) {
        if (p != simd::Path::Plain) paths.push_back(p);
    }
    return paths;
}

// Where the first of two lists differs, or "" when they are equal.
template <class T>
std::string firstDifference(const std::vector<T>& got, const std::vector<T>& want) {
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (!(got[i] == want[i])) return "first difference at " + std::to_string(i) + " of " + std::to_string(want.size());
    }
    if (got.size() != want.size()) return std::to_string(got.size()) + " items instead of " + std::to_string(want.size());
    return "";
}

// Everything a reader of one file gives under one path.
template <class Decoder>
struct Reading {
    using Entry = std::tuple<std::uint64_t, typename Decoder::State, std::uint64_t, std::uint64_t, std::uint64_t>;
    std::uint64_t count = 0, start = 0, end = 0;
    std::vector<Entry> checkpoints;            // offset, state, items, min and max time
    std::vector<std::vector<Event>> spans;     // of readRange at the spans asked for
    std::vector<Event> windows;                // consecutive readRange windows
    std::vector<Event> smallWindows;           // the same, of a few microseconds each
    std::vector<Event> sequential;             // readNext in steps
    std::vector<Trigger> triggers;             // delivered by readNext
};

struct Span {
    std::uint64_t from, length;
};

template <class Decoder>
Reading<Decoder> readUnder(simd::Path path, const std::string& file, const std::vector<Span>& spans, std::uint64_t seed) {
    const simd::PathOverride use(path);
    Reading<Decoder> r;
    auto reader = EvFileReader::createFileReader(file);
    if (!reader) {
        ADD_FAILURE() << "no reader for " << file;
        return r;
    }
    reader->getEventCount(r.count);
    reader->getStartTimestamp(r.start);
    reader->getEndTimestamp(r.end);
    if (const auto* indexed = dynamic_cast<const IndexedFileReader<Decoder>*>(reader.get())) {
        const auto& index = indexed->index();
        for (std::size_t i = 0; i < index.size(); ++i) {
            const auto& e = index[i];
            r.checkpoints.emplace_back(e.offset, e.state, e.items, e.minTime, e.maxTime);
        }
    } else {
        ADD_FAILURE() << "not the reader of this format";
    }
    for (const Span& s : spans) r.spans.push_back(asTuples(*reader->readRange(s.from, s.length)));
    std::mt19937_64 rng(seed);
    const std::uint64_t span = r.end - r.start;
    for (std::uint64_t t = r.start; t < r.end;) {
        const std::uint64_t length = 1 + rng() % (span / 16 + 1);
        const auto part = asTuples(*reader->readRange(t, length));
        r.windows.insert(r.windows.end(), part.begin(), part.end());
        t += length;
    }
    // Windows of 1 to 4 us over a stretch: most of them end on a time that
    // events are at, so the stop falls inside blocks, at their last word
    // and between them.
    const std::uint64_t stretch = r.start + rng() % (span / 2 + 1);
    for (std::uint64_t t = stretch; t < std::min(r.end, stretch + 40'000);) {
        const std::uint64_t length = 1 + rng() % 4;
        const auto part = asTuples(*reader->readRange(t, length));
        r.smallWindows.insert(r.smallWindows.end(), part.begin(), part.end());
        t += length;
    }
    const int id = reader->addTriggerCallback([&r](const TriggerRecord& t) { r.triggers.emplace_back(t.timestampUs, t.id, t.polarity); });
    reader->seek(r.start);
    while (!reader->atEnd()) {
        const auto part = asTuples(*reader->readNext(1 + rng() % (span / 8 + 1)));
        r.sequential.insert(r.sequential.end(), part.begin(), part.end());
    }
    reader->removeTriggerCallback(id);
    return r;
}

// Reads `bytes` under the plain path and under every vector path the
// machine has, and expects the same of each.
template <class Decoder>
void expectEveryPathAgrees(const Bytes& bytes, std::uint64_t seed) {
    ScratchDir dir;
    const std::string file = dir.file("paths.raw");
    writeBytes(file, bytes);
    std::vector<Span> spans;
    const auto plainSpan = readUnder<Decoder>(simd::Path::Plain, file, {}, seed);
    ASSERT_GT(plainSpan.count, 0u) << "the file should hold events";
    std::mt19937_64 rng(seed);
    const std::uint64_t span = plainSpan.end - plainSpan.start;
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t from = plainSpan.start + rng() % (span + 1);
        const std::uint64_t length = i % 4 == 0 ? 1 + rng() % 64 : rng() % (span + 1);
        spans.push_back({from, length});
    }
    spans.push_back({plainSpan.start, span});
    const auto plain = readUnder<Decoder>(simd::Path::Plain, file, spans, seed);
    for (simd::Path path : vectorPaths()) {
        SCOPED_TRACE(std::string("path ") + std::string(simd::name(path)));
        const auto got = readUnder<Decoder>(path, file, spans, seed);
        EXPECT_EQ(got.count, plain.count);
        EXPECT_EQ(got.start, plain.start);
        EXPECT_EQ(got.end, plain.end);
        EXPECT_EQ(firstDifference(got.checkpoints, plain.checkpoints), "") << "checkpoints";
        ASSERT_EQ(got.spans.size(), plain.spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(firstDifference(got.spans[i], plain.spans[i]), "")
                << "readRange(" << spans[i].from << ", " << spans[i].length << ")";
        }
        EXPECT_EQ(firstDifference(got.windows, plain.windows), "") << "consecutive windows";
        EXPECT_EQ(firstDifference(got.smallWindows, plain.smallWindows), "") << "consecutive small windows";
        EXPECT_EQ(firstDifference(got.sequential, plain.sequential), "") << "readNext";
        EXPECT_EQ(firstDifference(got.triggers, plain.triggers), "") << "triggers";
    }
}

// --- EVT 3.0 ---------------------------------------------------------------

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;

std::vector<TriggerRecord> someTriggers(std::mt19937_64& rng, const std::vector<EventRecord>& events, int count) {
    std::vector<TriggerRecord> triggers;
    for (int i = 0; i < count; ++i) {
        const auto& e = events[rng() % events.size()];
        triggers.push_back(triggerRecord(e.timestampUs, static_cast<unsigned>(rng() % 16), static_cast<unsigned>(rng() & 1)));
    }
    std::sort(triggers.begin(), triggers.end(), [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
    return triggers;
}

// The words of a dense recording with vectors: runs along rows, single
// events, time moving on a few microseconds at a time.
std::vector<std::uint16_t> recordingWords(std::mt19937_64& rng, std::size_t events, unsigned width, unsigned height) {
    const auto recording = randomRecording(rng, events, width, height, 3'000'000, 9'000);
    w3::Options options;
    options.vectors = true;
    return w3::encodeWords(codecEvents(recording), codecTriggers(someTriggers(rng, recording, 20)), options);
}

// What is put into a clean stream every few words, given the stream's
// latest TIME_HIGH.
using Evt3Insert = std::function<std::vector<std::uint16_t>(std::mt19937_64&, unsigned timeHigh)>;
struct Evt3Irregular {
    const char* name;
    Evt3Insert words;
};

void PrintTo(const Evt3Irregular& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint16_t> interleaved(const std::vector<std::uint16_t>& clean, unsigned every, std::mt19937_64& rng,
                                       const Evt3Insert& make) {
    std::vector<std::uint16_t> out;
    unsigned timeHigh = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (clean[i] >> 12 == 0x8) timeHigh = clean[i] & 0x0FFFu;
        // After the stream's first words, so that time and row are known.
        if (i > 8 && i % every == 0) {
            const auto extra = make(rng, timeHigh);
            out.insert(out.end(), extra.begin(), extra.end());
        }
        out.push_back(clean[i]);
    }
    return out;
}

unsigned below(std::mt19937_64& rng, unsigned n) { return static_cast<unsigned>(rng() % n); }

class Evt3IrregularWords : public ::testing::TestWithParam<Evt3Irregular> {};

// 37 words apart: every lane of a 16- or 32-word block, and the words on
// either side of a block's edge, get one somewhere in the file.
TEST_P(Evt3IrregularWords, EveryPathReadsWhatTheExactDecoderReads) {
    std::mt19937_64 rng(41);
    const auto clean = recordingWords(rng, 60'000, kWidth, kHeight);
    const auto words = interleaved(clean, 37, rng, GetParam().words);
    expectEveryPathAgrees<Evt3Decoder>(w3::encodeRaw(kWidth, kHeight, words), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Evt3IrregularWords,
    ::testing::Values(
        Evt3Irregular{"TimeHigh", [](auto& rng, unsigned) { return std::vector<std::uint16_t>{w3::timeHigh(below(rng, 4096))}; }},
        Evt3Irregular{"TimeHighRepeated", [](auto&, unsigned high) { return std::vector<std::uint16_t>{w3::timeHigh(high)}; }},
        Evt3Irregular{"Others", [](auto& rng, unsigned) { return std::vector<std::uint16_t>{w3::others(below(rng, 4096))}; }},
        Evt3Irregular{"Continued", [](auto& rng, unsigned) {
                          return std::vector<std::uint16_t>{w3::continued4(below(rng, 16)), w3::continued12(below(rng, 4096))};
                      }},
        Evt3Irregular{"PaddingAndUnknownTypes", [](auto& rng, unsigned) {
                          const unsigned types[] = {0x1, 0x9, 0xB, 0xC, 0xD};
                          return std::vector<std::uint16_t>{static_cast<std::uint16_t>((types[below(rng, 5)] << 12) | below(rng, 4096))};
                      }},
        Evt3Irregular{"Trigger", [](auto& rng, unsigned) { return std::vector<std::uint16_t>{w3::trigger(below(rng, 16), below(rng, 2))}; }},
        Evt3Irregular{"RowOutsideTheSensor", [](auto& rng, unsigned) { return std::vector<std::uint16_t>{w3::addrY(kHeight + below(rng, 2048 - kHeight))}; }},
        Evt3Irregular{"ColumnOutsideTheSensor", [](auto& rng, unsigned) {
                          return std::vector<std::uint16_t>{w3::addrX(kWidth + below(rng, 2048 - kWidth), below(rng, 2))};
                      }},
        Evt3Irregular{"TimeLowGoingBack", [](auto& rng, unsigned) { return std::vector<std::uint16_t>{w3::timeLow(below(rng, 64))}; }},
        Evt3Irregular{"VectorAtTheSensorsEdge", [](auto& rng, unsigned) {
                          return std::vector<std::uint16_t>{w3::vectBaseX(kWidth - 1 - below(rng, 14), below(rng, 2)),
                                                            w3::vect12(below(rng, 4096)), w3::vect8(below(rng, 256))};
                      }},
        Evt3Irregular{"VectorBaseOutsideTheSensor", [](auto& rng, unsigned) {
                          return std::vector<std::uint16_t>{w3::vectBaseX(kWidth + below(rng, 2048 - kWidth), 1), w3::vect12(0xFFF)};
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Words at random from every type, with rows, columns and bases around the
// sensor's edges and time lows mostly rising; a narrow sensor, the widest
// whose last column is the last a vector can reach, and wider and taller
// ones, whose columns and rows past 2047 no word reaches.
TEST(Evt3Paths, RandomWordsReadTheSameOnEveryPath) {
    struct Sensor {
        unsigned width, height;
    };
    for (const Sensor sensor : {Sensor{640, 480}, Sensor{2048, 2048}, Sensor{13, 5}, Sensor{4096, 4096}, Sensor{2100, 3000}}) {
        SCOPED_TRACE(std::to_string(sensor.width) + "x" + std::to_string(sensor.height));
        std::mt19937_64 rng(sensor.width);
        std::vector<std::uint16_t> words = {w3::vect12(0xFFF), w3::timeHigh(0), w3::vect8(0xFF)};
        unsigned low = 0, high = 0;
        for (int i = 0; i < 300'000; ++i) {
            const unsigned roll = below(rng, 1000);
            const unsigned nearRight = sensor.width - std::min(sensor.width, 30u) + below(rng, std::min(sensor.width, 30u) + 6);
            if (roll < 150) words.push_back(w3::addrY(roll < 10 ? sensor.height - 2 + below(rng, 4) : below(rng, sensor.height)));
            else if (roll < 300) words.push_back(w3::addrX(roll < 180 ? nearRight : below(rng, sensor.width), roll & 1));
            else if (roll < 400) words.push_back(w3::vectBaseX(roll < 330 ? nearRight : below(rng, sensor.width), roll & 1));
            else if (roll < 650) words.push_back(w3::vect12(below(rng, 4096)));
            else if (roll < 750) words.push_back(w3::vect8(below(rng, 256)));
            else if (roll < 980) {
                low = std::min(4095u, roll == 979 ? low - std::min(low, 5u) : low + below(rng, 3));
                words.push_back(w3::timeLow(low));
            } else if (roll < 988) {
                high = (high + 1 + (roll == 987 ? 4000 : 0)) & 0xFFF;
                low = roll == 986 ? 0 : low;
                words.push_back(w3::timeHigh(high));
            } else {
                words.push_back(static_cast<std::uint16_t>(rng()));
            }
        }
        expectEveryPathAgrees<Evt3Decoder>(w3::encodeRaw(sensor.width, sensor.height, words), sensor.height);
    }
}

// Clean recordings through their whole span: dense ones, one on the widest
// sensor, and one cut off inside its last word.
TEST(Evt3Paths, CleanRecordingsReadTheSameOnEveryPath) {
    std::mt19937_64 rng(5);
    expectEveryPathAgrees<Evt3Decoder>(w3::encodeRaw(kWidth, kHeight, recordingWords(rng, 200'000, kWidth, kHeight)), 1);
    expectEveryPathAgrees<Evt3Decoder>(w3::encodeRaw(2048, 2048, recordingWords(rng, 100'000, 2048, 2048)), 2);
    w3::Options cut;
    cut.cutOffLastWord = true;
    expectEveryPathAgrees<Evt3Decoder>(w3::encodeRaw(kWidth, kHeight, recordingWords(rng, 50'000, kWidth, kHeight), cut), 3);
}

// Vectors that end one column before the sensor's last, at it, and one
// past it, their high bits set, each alone within 64 words (so alone in
// any block) and after a VECT_BASE_X of 0 (so that the base a block starts
// from is small): the counting of blocks must see the one past the edge
// without a scan of every base.
TEST(Evt3Paths, VectorsAroundTheLastColumnReadTheSameOnEveryPath) {
    for (const unsigned width : {kWidth, 2048u, 12u}) {
        SCOPED_TRACE(width);
        std::mt19937_64 rng(width);
        std::vector<std::uint16_t> words = {w3::timeHigh(1)};
        unsigned low = 0;
        for (int unit = 0; unit < 3000; ++unit) {
            const bool twelve = unit % 2 == 0;
            const unsigned span = twelve ? 12 : 8;
            const int past = unit / 2 % 3 - 1;  // -1, 0, +1
            words.push_back(w3::addrY(below(rng, kHeight)));
            words.push_back(w3::timeLow(low += below(rng, 3)));
            words.push_back(w3::vectBaseX(static_cast<unsigned>(static_cast<int>(width - span) + past), unit & 1));
            words.push_back(twelve ? w3::vect12(0x800 | below(rng, 4096)) : w3::vect8(0x80 | below(rng, 256)));
            while (words.size() % 64 != 32) words.push_back(w3::addrX(below(rng, width), below(rng, 2)));
            words.push_back(w3::vectBaseX(0, 0));
            while (words.size() % 64 != 0) words.push_back(w3::addrX(below(rng, width), below(rng, 2)));
            low %= 4000;
        }
        expectEveryPathAgrees<Evt3Decoder>(w3::encodeRaw(width, kHeight, words), width);
    }
}

// Ordinary words only (after a first TIME_HIGH and row): nothing the exact
// decoder must see, so every vector path takes all whole blocks, with the
// exact decoder's events and end state. Without this, a path that never
// took a block would still agree with the reference everywhere.
TEST(Evt3Paths, OrdinaryWordsGoWholeBlocksAtATime) {
    std::mt19937_64 rng(9);
    std::vector<std::uint16_t> words;
    unsigned low = 0, base = 0;
    bool haveBase = false;
    while (words.size() < 32 * 1000) {
        const unsigned roll = below(rng, 100);
        if (roll < 25) words.push_back(w3::addrY(below(rng, kHeight)));
        else if (roll < 45) words.push_back(w3::addrX(below(rng, kWidth), roll & 1));
        else if (roll < 55 || !haveBase) {
            base = below(rng, kWidth - 48);
            haveBase = true;
            words.push_back(w3::vectBaseX(base, roll & 1));
        } else if (roll < 85 && base + 24 <= kWidth) {
            const bool twelve = roll < 75;
            words.push_back(twelve ? w3::vect12(below(rng, 4096)) : w3::vect8(below(rng, 256)));
            base += twelve ? 12 : 8;
        } else {
            low = std::min(4095u, low + below(rng, 2));
            words.push_back(w3::timeLow(low));
        }
    }
    words.resize(32 * 1000);
    std::vector<std::uint8_t> bytes(2 * words.size());
    std::memcpy(bytes.data(), words.data(), bytes.size());

    // The reference: the same words after a TIME_HIGH and a row.
    const Evt3Decoder exact(kWidth, kHeight, simd::Path::Plain);
    const auto start = [&] {
        Evt3State s;
        const std::uint16_t lead[] = {w3::timeHigh(3), w3::addrY(0)};
        EventCounter<false> skip;
        exact.decode(reinterpret_cast<const std::uint8_t*>(lead), sizeof lead, s, skip);
        return s;
    }();
    std::vector<EventRecord> expected;
    Evt3State expectedEnd = start;
    {
        EventCollector collector(expected, 0, kNoTime, nullptr);
        collector.allow(12 * words.size());
        exact.decode(bytes.data(), bytes.size(), expectedEnd, collector);
        collector.finish();
    }
    ASSERT_GT(expected.size(), 30'000u);
    const auto endState = [](const Evt3BlockState& s) { return std::make_tuple(s.timeLow, s.y, s.baseX, s.polarity); };
    const auto expectedEndState =
        std::make_tuple(expectedEnd.timeLow, expectedEnd.y, expectedEnd.baseX, expectedEnd.vectorPolarity);

    for (simd::Path path : vectorPaths()) {
        SCOPED_TRACE(std::string(simd::name(path)));
        const std::size_t blocks = words.size() / evt3BlockWords(path);
        const Evt3BlockLimits limits{kWidth, kHeight, 4096};
        Evt3BlockState counted{start.timeLow, start.y, start.baseX, start.vectorPolarity};
        const Evt3BlockRun count = countEvt3Blocks(path, bytes.data(), blocks, counted, limits);
        EXPECT_EQ(count.words, words.size());
        EXPECT_EQ(count.events, expected.size());
        EXPECT_EQ(count.lastEventLow, expected.back().timestampUs & 0xFFFu);
        EXPECT_EQ(endState(counted), expectedEndState);

        std::vector<EventRecord> records(expected.size() + kEvt3BlockRoom);
        EventRecord* out = records.data();
        Evt3BlockState emitted{start.timeLow, start.y, start.baseX, start.vectorPolarity};
        const Evt3BlockRun emit = emitEvt3Blocks(path, bytes.data(), blocks, emitted, limits, start.timeBase, out,
                                                 records.data() + records.size());
        EXPECT_EQ(emit.words, words.size());
        records.resize(static_cast<std::size_t>(out - records.data()));
        EXPECT_EQ(firstDifference(asTuples(records), asTuples(expected)), "");
        EXPECT_EQ(endState(emitted), expectedEndState);
    }
}

// --- EVT 2.0 ---------------------------------------------------------------

std::vector<std::uint32_t> evt2RecordingWords(std::mt19937_64& rng, std::size_t events) {
    const auto recording = randomRecording(rng, events, kWidth, kHeight, 3'000'000, 9'000);
    return w2::encodeWords(codecEvents(recording), codecTriggers(someTriggers(rng, recording, 20)));
}

Bytes evt2File(const std::vector<std::uint32_t>& words, const w2::Options& options = {}) {
    return w2::encodeRaw(kWidth, kHeight, words, options);
}

struct Evt2Irregular {
    const char* name;
    std::function<std::uint32_t(std::mt19937_64&)> word;
};

void PrintTo(const Evt2Irregular& c, std::ostream* out) { *out << c.name; }

class Evt2IrregularWords : public ::testing::TestWithParam<Evt2Irregular> {};

// 37 words apart: every lane of a 4-, 8- or 16-word group gets one.
TEST_P(Evt2IrregularWords, EveryPathReadsWhatTheExactDecoderReads) {
    std::mt19937_64 rng(43);
    const auto clean = evt2RecordingWords(rng, 60'000);
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (i > 2 && i % 37 == 0) words.push_back(GetParam().word(rng));
        words.push_back(clean[i]);
    }
    expectEveryPathAgrees<Evt2Decoder>(evt2File(words), 11);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Evt2IrregularWords,
    ::testing::Values(Evt2Irregular{"TimeHigh", [](auto& rng) { return w2::timeHigh(rng() & 0x0FFFFFFF); }},
                      Evt2Irregular{"Trigger", [](auto& rng) { return w2::trigger(below(rng, 64), below(rng, 32), below(rng, 2)); }},
                      Evt2Irregular{"OthersAndContinued", [](auto& rng) {
                                        return (rng() & 1) ? w2::others(static_cast<unsigned>(rng())) : w2::continued(static_cast<unsigned>(rng()));
                                    }},
                      Evt2Irregular{"UnknownTypes", [](auto& rng) {
                                        return static_cast<std::uint32_t>(((2 + below(rng, 6)) << 28) | (rng() & 0x0FFFFFFF));
                                    }},
                      Evt2Irregular{"EventOutsideTheSensor", [](auto& rng) {
                                        return (rng() & 1) ? w2::event(1, below(rng, 64), kWidth + below(rng, 2048 - kWidth), below(rng, kHeight))
                                                           : w2::event(0, below(rng, 64), below(rng, kWidth), kHeight + below(rng, 2048 - kHeight));
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Evt2Paths, CleanRecordingsReadTheSameOnEveryPath) {
    std::mt19937_64 rng(6);
    expectEveryPathAgrees<Evt2Decoder>(evt2File(evt2RecordingWords(rng, 200'000)), 1);
    w2::Options cut;
    cut.cutOffLastWord = true;
    expectEveryPathAgrees<Evt2Decoder>(evt2File(evt2RecordingWords(rng, 50'000), cut), 2);
}

TEST(Evt2Paths, RandomWordsReadTheSameOnEveryPath) {
    std::mt19937_64 rng(8);
    std::vector<std::uint32_t> words = {w2::event(1, 0, 1, 1)};
    std::uint64_t high = 100;
    for (int i = 0; i < 200'000; ++i) {
        const unsigned roll = below(rng, 1000);
        if (roll < 900) words.push_back(w2::event(roll & 1, below(rng, 64), below(rng, kWidth + 8), below(rng, kHeight + 8)));
        else if (roll < 960) words.push_back(w2::timeHigh(high += (roll == 959 ? -50 : 1)));
        else if (roll < 970) words.push_back(w2::trigger(below(rng, 64), below(rng, 32), roll & 1));
        else words.push_back(static_cast<std::uint32_t>(rng()));
    }
    expectEveryPathAgrees<Evt2Decoder>(evt2File(words), 3);
}

}  // namespace
}  // namespace quorvel
