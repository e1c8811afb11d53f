// Garbage behind a valid header, and valid files crafted to be as costly as
// a small file can be. A reader cannot tell a long pause from garbage, so
// random time words may make a small file span days; what garbage may cost
// is bounded where it is spent instead: opening a file and reading its whole
// span the way the playback timeline does decode it a few times over at
// most, however long the span, and what the reader keeps in memory stays in
// proportion to the file. Each reader must refuse the file or open it and
// keep its promises.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/aedat4_file_reader.h"
#include "files/indexed_file_reader.h"
#include "formats/aedat2_decoder.h"
#include "formats/aedat31_decoder.h"
#include "formats/dat_decoder.h"
#include "formats/event_stream_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/text_decoder.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

constexpr std::size_t kFileBytes = 100 * 1000;

struct Cost {
    std::uint64_t decodedBytes = 0;  // for AEDAT 4: of packet bodies, as the file holds them
    std::uint64_t memoryBytes = 0;   // index, sorted copy, what the reader keeps decoded
};

template <class Decoder>
bool costOf(const EvFileReader& reader, Cost& cost) {
    const auto* indexed = dynamic_cast<const IndexedFileReader<Decoder>*>(&reader);
    if (indexed == nullptr) return false;
    cost.decodedBytes = indexed->bytesDecoded();
    const auto& triggers = indexed->fileIndex().triggers;
    cost.memoryBytes = indexed->index().memoryBytes() + (indexed->sortedCopy() ? indexed->sortedCopy()->memoryBytes() : 0) +
                       (triggers ? triggers->memoryBytes() : 0);
    return true;
}

bool aedat4CostOf(const EvFileReader& reader, Cost& cost) {
    const auto* aedat4 = dynamic_cast<const Aedat4FileReader*>(&reader);
    if (aedat4 == nullptr) return false;
    cost.decodedBytes = aedat4->bytesDecoded();
    cost.memoryBytes = aedat4->index().memoryBytes() + (aedat4->sortedCopy() ? aedat4->sortedCopy()->memoryBytes() : 0) +
                       aedat4->keptBytes();
    return true;
}

Cost costOf(const EvFileReader& reader) {
    Cost cost;
    const bool known = costOf<Evt3Decoder>(reader, cost) || costOf<Evt2Decoder>(reader, cost) ||
                       costOf<Evt21Decoder>(reader, cost) || costOf<DatDecoder>(reader, cost) ||
                       costOf<TextDecoder>(reader, cost) || costOf<Aedat2Decoder>(reader, cost) ||
                       costOf<Aedat31Decoder>(reader, cost) || costOf<EventStreamDecoder>(reader, cost) ||
                       aedat4CostOf(reader, cost);
    EXPECT_TRUE(known) << "not one of the built-in readers";
    return cost;
}

using Maker = std::function<std::vector<std::uint8_t>(std::mt19937_64&)>;

struct CostCase {
    const char* name;
    Maker make;
};

void PrintTo(const CostCase& c, std::ostream* out) { *out << c.name; }

Maker randomBytesAfter(std::string header) {
    return [header](std::mt19937_64& rng) {
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        while (bytes.size() < kFileBytes) bytes.push_back(static_cast<std::uint8_t>(rng()));
        return bytes;
    };
}

// Random lines of four numbers: random times, as garbled digits would give.
std::vector<std::uint8_t> randomTextLines(std::mt19937_64& rng) {
    std::string text = "# width=640 height=480\nt,x,y,p\n";
    while (text.size() < kFileBytes) {
        text += std::to_string(rng() % (std::uint64_t{1} << 44)) + "," + std::to_string(rng() % 640) + "," +
                std::to_string(rng() % 480) + "," + std::to_string(rng() % 2) + "\n";
    }
    text.resize(kFileBytes);
    return textBytes(text);
}

// Valid files whose every event comes after the longest pause its format
// writes in one step, or in random order: the largest span 100 kB can hold.
std::vector<test_codec::Event> eventsApart(std::mt19937_64& rng, std::size_t count, std::uint64_t stepUs) {
    std::vector<test_codec::Event> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back({i * stepUs, static_cast<std::uint16_t>(rng() % 640), static_cast<std::uint16_t>(rng() % 480),
                          static_cast<std::uint8_t>(rng() & 1)});
    }
    return events;
}

std::vector<std::uint8_t> sparseEvt3(std::mt19937_64& rng) {
    return test_codec::evt3::encode(640, 480, eventsApart(rng, kFileBytes / 8, 2047 * 4096), {});
}

std::vector<std::uint8_t> sparseEvt2(std::mt19937_64& rng) {
    return test_codec::evt2::encode(640, 480, eventsApart(rng, kFileBytes / 8, ((std::uint64_t{1} << 27) - 1) * 64), {});
}

std::vector<std::uint8_t> sparseEvt21(std::mt19937_64& rng) {
    return test_codec::evt21::encode(640, 480, eventsApart(rng, kFileBytes / 16, ((std::uint64_t{1} << 27) - 1) * 64), {});
}

// AEDAT 4 times are 64-bit: an hour between events, in packets of 16 events
// stored as they are (16 bytes each), and the same in no order.
std::vector<std::uint8_t> aedat4Of(const std::vector<test_codec::Event>& events) {
    test_codec::aedat4::Options options;
    options.compression = test_codec::aedat4::Compression::None;
    options.packetEvents = 16;
    return test_codec::aedat4::encode(640, 480, events, {}, options);
}

std::vector<std::uint8_t> sparseAedat4(std::mt19937_64& rng) { return aedat4Of(eventsApart(rng, kFileBytes / 20, 3'600'000'000)); }

std::vector<std::uint8_t> shuffledAedat4(std::mt19937_64& rng) {
    auto events = eventsApart(rng, kFileBytes / 20, 1);
    for (auto& e : events) e.t = rng() % (std::uint64_t{1} << 52);
    return aedat4Of(events);
}

std::string aedat4Header() {
    test_codec::aedat4::Options options;
    options.dataTable = false;
    const auto bytes = test_codec::aedat4::encode(640, 480, {}, {}, options);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> shuffledDat(std::mt19937_64& rng) {
    auto events = eventsApart(rng, kFileBytes / 8, 1);
    for (auto& e : events) e.t = rng() & 0xFFFFFFFFu;
    return test_codec::dat::encode(640, 480, events);
}

std::vector<std::uint8_t> shuffledText(std::mt19937_64& rng) {
    auto events = eventsApart(rng, kFileBytes / 24, 1);
    for (auto& e : events) e.t = rng() % (std::uint64_t{1} << 44);
    return test_codec::text::encode(640, 480, events);
}

std::string aedat2Header() {
    const auto bytes = test_codec::aedat2::encode(640, 480, {}, {}, {});
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> shuffledAedat2(std::mt19937_64& rng) {
    auto events = eventsApart(rng, kFileBytes / 8, 1);
    for (auto& e : events) e.t = rng() & 0xFFFFFFFFu;
    test_codec::aedat2::Options options;
    options.chip = "eu.seebetter.ini.chips.davis.Davis640";
    return test_codec::aedat2::encode(640, 480, events, {{events[7].t, 0, 1}}, options);
}

// Packet headers of polarity events with random events in them: every
// header read, every event of random time and place.
std::vector<std::uint8_t> randomAedat31Packets(std::mt19937_64& rng) {
    namespace a3 = test_codec::aedat31;
    std::vector<std::uint8_t> bytes = textBytes(a3::header({}));
    while (bytes.size() < kFileBytes) {
        a3::PacketHeader header;
        header.overflow = static_cast<std::int32_t>(rng() % 1000);
        std::vector<std::uint8_t> events(8 * (1 + rng() % 40));
        for (auto& b : events) b = static_cast<std::uint8_t>(rng());
        const auto packet = a3::packet(header, events);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
}

std::vector<std::uint8_t> shuffledAedat31(std::mt19937_64& rng) {
    auto events = eventsApart(rng, kFileBytes / 8, 1);
    for (auto& e : events) e.t = rng() % (std::uint64_t{1} << 40);
    test_codec::aedat31::Options options;
    options.packetEvents = 64;
    return test_codec::aedat31::encode(events, {{events[3].t, 1, 1}}, options);
}

std::string eventStreamHeader(test_codec::event_stream::Type type) {
    const auto bytes = test_codec::event_stream::header(type, 640, 480);
    return std::string(bytes.begin(), bytes.end());
}

// Nothing but overflow bytes between events: each byte adds to the span.
std::vector<std::uint8_t> sparseEventStream(std::mt19937_64& rng) {
    std::vector<test_codec::Event> events;
    std::uint64_t t = 0;
    while (events.size() * 5 + t / 127 < kFileBytes) {
        events.push_back({t, static_cast<std::uint16_t>(rng() % 640), static_cast<std::uint16_t>(rng() % 480), 1});
        t += 127 * (1 + rng() % 500);
    }
    return test_codec::event_stream::encodeDvs(640, 480, events);
}

class CostlyFile : public ::testing::TestWithParam<CostCase> {};

TEST_P(CostlyFile, IsRefusedOrReadAtACostInProportionToItsSize) {
    ScratchDir dir;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        std::mt19937_64 rng(seed);
        const auto bytes = GetParam().make(rng);
        const std::string path = dir.file("file-" + std::to_string(seed));
        writeBytes(path, bytes);
        auto reader = EvFileReader::createFileReader(path);
        if (!reader) continue;
        EXPECT_EQ(exerciseFileReader(*reader, seed), "") << "seed " << seed;

        // A fresh reader, opened and read as openPlayback does.
        reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        std::uint64_t count = 0;
        reader->getEventCount(count);
        EXPECT_EQ(sweepLikeTheTimeline(*reader), count) << "seed " << seed;
        const Cost cost = costOf(*reader);
        // The opening pass, the first and last chunks, the sweep (or the
        // sorted copy's pass), and a little for reads that begin a time word
        // early.
        EXPECT_LE(cost.decodedBytes, 4 * bytes.size() + 2 * kChunkBytes) << "seed " << seed;
        EXPECT_LE(cost.memoryBytes, 4 * bytes.size() + 4096) << "seed " << seed;
    }
}

// A file of one index chunk is decoded once to count it and once for its
// span, however small: opening is most of what a small file costs.
TEST(OpeningASmallFile, DecodesItsDataTwice) {
    ScratchDir dir;
    std::mt19937_64 rng(4);
    const std::vector<EventRecord> events = randomRecording(rng, 2000, 640, 480, 0, 1000);
    for (const Format format : {Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Aedat2, Format::Aedat31,
                                Format::EventStream}) {
        const auto bytes = encodeEventFile(format, events, {}, 640, 480);
        const auto header = headerOf(format, 640, 480);
        ASSERT_LT(bytes.size() - header.size(), kChunkBytes) << formatName(format);
        const std::string path = dir.file(std::string("small-") + formatName(format));
        writeBytes(path, bytes);
        const auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader) << formatName(format);
        EXPECT_LE(costOf(*reader).decodedBytes, 2 * (bytes.size() - header.size())) << formatName(format);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CostlyFile,
    ::testing::Values(
        CostCase{"Evt3RandomBytes", randomBytesAfter("% evt 3.0\n% format EVT3;height=480;width=640\n% end\n")},
        CostCase{"Evt3RandomBytesOnALargeSensor", randomBytesAfter("% evt 3.0\n% format EVT3;height=720;width=1280\n% end\n")},
        CostCase{"Evt2RandomBytes", randomBytesAfter("% evt 2.0\n% format EVT2;height=480;width=640\n% end\n")},
        CostCase{"Evt21RandomBytes", randomBytesAfter("% evt 2.1\n% format EVT21;height=480;width=640\n% end\n")},
        CostCase{"Aedat4RandomBytes", randomBytesAfter(aedat4Header())},
        CostCase{"DatRandomBytes",
                 randomBytesAfter(std::string("% Data file containing CD events\n% Width 640\n% Height 480\n") + '\0' + '\x08')},
        CostCase{"DatRandomBytesUnsized", randomBytesAfter(std::string("% Data file containing CD events\n") + '\0' + '\x08')},
        CostCase{"TextRandomBytes", randomBytesAfter("# width=640 height=480\nt,x,y,p\n")},
        CostCase{"Aedat2RandomBytes", randomBytesAfter(aedat2Header())},
        CostCase{"Aedat2ShuffledTimes", shuffledAedat2},
        CostCase{"Aedat31RandomBytes", randomBytesAfter(test_codec::aedat31::header({}))},
        CostCase{"Aedat31RandomPacketsOfItsEvents", randomAedat31Packets},
        CostCase{"Aedat31ShuffledTimes", shuffledAedat31},
        CostCase{"EventStreamRandomBytes", randomBytesAfter(eventStreamHeader(test_codec::event_stream::Type::Dvs))},
        CostCase{"EventStreamAtisRandomBytes", randomBytesAfter(eventStreamHeader(test_codec::event_stream::Type::Atis))},
        CostCase{"EventStreamLongestPauses", sparseEventStream},
        CostCase{"TextRandomLines", randomTextLines},
        CostCase{"Evt3LongestPauses", sparseEvt3},
        CostCase{"Evt2LongestPauses", sparseEvt2},
        CostCase{"Evt21LongestPauses", sparseEvt21},
        CostCase{"Aedat4HoursApart", sparseAedat4},
        CostCase{"Aedat4ShuffledTimes", shuffledAedat4},
        CostCase{"DatShuffledTimes", shuffledDat},
        CostCase{"TextShuffledTimes", shuffledText}),
    [](const ::testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
