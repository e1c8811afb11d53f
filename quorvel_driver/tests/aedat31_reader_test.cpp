// AEDAT 3.1 files (cAER) through createFileReader: polarity packets and the
// trigger edges of special packets, the size a source's device tells, the
// header variants, the timestamp overflow and reset, packets of other types
// and sources skipped by their size, damaged and cut packets, packets out
// of time order, and the files refused with their reasons. Fixtures come
// from the test codec.
#include <gtest/gtest.h>

#include <random>

#include "aedat31_codec.h"
#include "event_file_test_support.h"
#include "checked_reads.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace a3 = test_codec::aedat31;
using Bytes = std::vector<std::uint8_t>;

FileReadStatistics statisticsOf(const std::string& path) {
    const FileOpening opening = openFileReader(path);
    EXPECT_TRUE(opening.reader) << opening.refusal;
    if (!opening.reader) return {};
    return dynamic_cast<const EvFileReaderReport&>(*opening.reader).readStatistics();
}

// The file's header, then the packets given.
Bytes fileOf(const std::vector<Bytes>& packets, const a3::Options& options = {}) {
    Bytes out = textBytes(a3::header(options));
    for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes polarityPacket(std::int32_t overflow, const std::vector<std::tuple<unsigned, unsigned, unsigned, std::uint32_t>>& events,
                     std::int16_t source = 1) {
    Bytes body;
    for (const auto& [x, y, p, ts] : events) {
        const Bytes e = a3::polarityEvent(x, y, p, ts);
        body.insert(body.end(), e.begin(), e.end());
    }
    a3::PacketHeader header;
    header.type = a3::kPolarityType;
    header.source = source;
    header.overflow = overflow;
    return a3::packet(header, body);
}

Bytes specialPacket(std::int32_t overflow, const std::vector<std::pair<a3::Special, std::uint32_t>>& events) {
    Bytes body;
    for (const auto& [type, ts] : events) {
        const Bytes e = a3::specialEvent(type, ts);
        body.insert(body.end(), e.begin(), e.end());
    }
    a3::PacketHeader header;
    header.type = a3::kSpecialType;
    header.overflow = overflow;
    return a3::packet(header, body);
}

// A packet of another type whose events are `eventSize` bytes of `fill`.
Bytes otherPacket(std::int16_t type, std::int32_t eventSize, std::int32_t events, std::uint8_t fill, std::int16_t source = 1) {
    a3::PacketHeader header;
    header.type = type;
    header.source = source;
    header.eventSize = eventSize;
    header.timestampOffset = eventSize - 4;
    return a3::packet(header, Bytes(static_cast<std::size_t>(eventSize) * static_cast<std::size_t>(events), fill));
}

struct SourceCase {
    const char* name;
    const char* device;  // "": no "#Source" line
    unsigned width, height;
    std::string lineEnd;
    bool endHeaderLine;
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class Aedat31Source : public ::testing::TestWithParam<SourceCase> {};

// Every event and trigger back as written, of the size the device tells
// (or the events do), whatever the header looks like.
TEST_P(Aedat31Source, ReadsBackEveryEventAndTriggerOfTheSizeItsDeviceTells) {
    const SourceCase& c = GetParam();
    ScratchDir dir;
    std::mt19937_64 rng(c.width * 7 + c.lineEnd.size());
    const auto events = codecEvents(randomRecording(rng, 6000, c.width, c.height, 40'000, 30'000));
    std::vector<test_codec::Trigger> triggers;
    for (unsigned i = 0; i < 16; ++i) triggers.push_back({events[i * 300].t, static_cast<std::uint8_t>(i % 4), static_cast<std::uint8_t>(i & 1)});
    a3::Options options;
    options.device = c.device;
    options.lineEnd = c.lineEnd;
    options.endHeaderLine = c.endHeaderLine;
    options.packetEvents = 700;
    writeBytes(dir.file("recording.aedat"), a3::encode(events, triggers, options));

    const auto reader = EvFileReader::createFileReader(dir.file("recording.aedat"));
    ASSERT_TRUE(reader);
    unsigned maxX = 0, maxY = 0;
    for (const auto& e : events) maxX = std::max<unsigned>(maxX, e.x), maxY = std::max<unsigned>(maxY, e.y);
    const bool known = *c.device != 0 && std::string(c.device) != "Test camera";
    EXPECT_EQ(reader->getWidth(), known ? c.width : maxX + 1);
    EXPECT_EQ(reader->getHeight(), known ? c.height : maxY + 1);
    const auto& report = dynamic_cast<const EvFileReaderReport&>(*reader);
    EXPECT_EQ(report.fileFormat().name, "AEDAT 3.1");
    EXPECT_EQ(report.fileFormat().version, "3.1");
    EXPECT_TRUE(report.readStatistics().clean());
    const FileContents got = readCheckedFile(dir.file("recording.aedat"));
    EXPECT_EQ(got.events, asTuples(events));
    EXPECT_EQ(got.triggers, asTuples(triggers));
}

INSTANTIATE_TEST_SUITE_P(Cases, Aedat31Source,
                         ::testing::Values(SourceCase{"Davis346", "DAVIS346B", 346, 260, "\r\n", true},
                                           SourceCase{"Davis240WithLfOnly", "DAVIS240C", 240, 180, "\n", true},
                                           SourceCase{"Dvs128WithoutAnEndLine", "DVS128", 128, 128, "\r\n", false},
                                           SourceCase{"Davis640", "DAVIS640", 640, 480, "\n", false},
                                           SourceCase{"ADeviceOfNoKnownSize", "Test camera", 300, 200, "\r\n", true},
                                           SourceCase{"NoSourceLine", "", 300, 200, "\r\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Time is overflow << 31 | timestamp: the overflow of each packet counts
// the 35.8-minute wraps before it, a wrap event needs nothing more, and a
// reset goes on from the latest time before it.
TEST(Aedat31Time, OverflowsPutEachPacketInItsWrapAndAResetGoesOnFromTheLatestTime) {
    ScratchDir dir;
    const std::uint64_t wrap = std::uint64_t{1} << 31;
    const Bytes file = fileOf({
        polarityPacket(0, {{1, 1, 1, 100}, {2, 2, 0, 0x7FFFFF00u}}),
        specialPacket(0, {{a3::Special::ExternalRising, 0x7FFFFFF0u}, {a3::Special::TimestampWrap, 0x7FFFFFFFu}}),
        polarityPacket(1, {{3, 3, 1, 5}, {4, 4, 0, 900}}),
        polarityPacket(3, {{5, 5, 1, 7}}),
        specialPacket(3, {{a3::Special::TimestampReset, 8}}),
        // After the reset, the device counts from 0 again.
        polarityPacket(0, {{6, 6, 0, 0}, {7, 7, 1, 50}}),
        specialPacket(0, {{a3::Special::ExternalFalling, 60}}),
    });
    writeBytes(dir.file("time.aedat"), file);
    const FileContents got = readCheckedFile(dir.file("time.aedat"));
    const std::uint64_t atReset = 3 * wrap + 7;
    EXPECT_EQ(got.events, (std::vector<Event>{{100, 1, 1, 1},
                                              {0x7FFFFF00u, 2, 2, 0},
                                              {wrap + 5, 3, 3, 1},
                                              {wrap + 900, 4, 4, 0},
                                              {atReset, 5, 5, 1},
                                              {atReset, 6, 6, 0},
                                              {atReset + 50, 7, 7, 1}}));
    EXPECT_EQ(got.triggers, (std::vector<Trigger>{{0x7FFFFFF0u, 0, 1}, {atReset + 60, 0, 0}}));
}

// Packets of other types (frames, IMU samples, an unknown type) and of
// another source are skipped by their size; invalid events, and events
// outside the sensor, are left out.
TEST(Aedat31Packets, OtherTypesAndSourcesAreSkippedBySizeAndInvalidEventsLeftOut) {
    ScratchDir dir;
    Bytes invalid = a3::polarityEvent(9, 9, 1, 450, false);
    Bytes withInvalid = polarityPacket(0, {{8, 8, 1, 440}});
    a3::PacketHeader header;
    header.overflow = 0;
    Bytes body(withInvalid.begin() + 28, withInvalid.end());
    body.insert(body.end(), invalid.begin(), invalid.end());
    a3::Options twoSources;
    twoSources.device = "DAVIS346B";
    Bytes file = fileOf({polarityPacket(0, {{1, 1, 1, 100}}),
                         // A frame whose pixels would read as polarity events.
                         otherPacket(a3::kFrameType, 346 * 260 * 2 + 36, 1, 0x03),
                         otherPacket(a3::kImu6Type, 36, 50, 0xFF),
                         otherPacket(99, 12, 7, 0x01),
                         polarityPacket(0, {{2, 2, 0, 200}}, 2),  // another camera's
                         polarityPacket(0, {{3, 3, 1, 300}, {346, 3, 1, 301}, {3, 260, 0, 302}}),
                         a3::packet(header, body)},
                        twoSources);
    // The second source, named after the first: its packets are not read.
    const std::string second = "#Source 2: DAVIS346B\r\n";
    const std::string firstSource = "#Source 1: DAVIS346B\r\n";
    const auto at = std::search(file.begin(), file.end(), firstSource.begin(), firstSource.end()) + static_cast<long>(firstSource.size());
    file.insert(at, second.begin(), second.end());
    writeBytes(dir.file("packets.aedat"), file);
    const FileContents got = readCheckedFile(dir.file("packets.aedat"));
    EXPECT_EQ(got.events, (std::vector<Event>{{100, 1, 1, 1}, {300, 3, 3, 1}, {440, 8, 8, 1}}));
    const FileReadStatistics statistics = statisticsOf(dir.file("packets.aedat"));
    EXPECT_EQ(statistics.droppedEvents, 2u);
    EXPECT_EQ(statistics.damagedBytes, 0u);
    EXPECT_EQ(statistics.skippedPackets, 0u);
}

// Damage: a header whose capacity and number differ (which of them gives
// its size is not known), bytes of garbage between packets, a polarity
// packet of events of another size. The packets after each are found and
// read; the last packet, cut by the file's end, keeps its whole events.
TEST(Aedat31Packets, DamagedHeadersAreLostAloneAndACutLastPacketKeepsItsWholeEvents) {
    ScratchDir dir;
    a3::PacketHeader apart;
    apart.capacity = 3;
    apart.number = 2;
    apart.valid = 2;
    Bytes twoEvents = a3::polarityEvent(1, 1, 1, 10);
    const Bytes more = a3::polarityEvent(2, 2, 1, 11);
    twoEvents.insert(twoEvents.end(), more.begin(), more.end());
    twoEvents.insert(twoEvents.end(), more.begin(), more.end());
    a3::PacketHeader wide;
    wide.eventSize = 16;
    wide.timestampOffset = 12;
    Bytes cut = polarityPacket(0, {{7, 7, 1, 70}, {8, 8, 0, 80}, {9, 9, 1, 90}});
    cut.resize(cut.size() - 5);
    const Bytes file = fileOf({a3::packet(apart, twoEvents, true),
                               polarityPacket(0, {{3, 3, 0, 30}}),
                               Bytes(100, 0x5A),
                               polarityPacket(0, {{4, 4, 1, 40}}),
                               a3::packet(wide, Bytes(32, 0x00)),
                               polarityPacket(0, {{5, 5, 0, 50}}),
                               cut});
    writeBytes(dir.file("damaged.aedat"), file);
    const FileContents got = readCheckedFile(dir.file("damaged.aedat"));
    EXPECT_EQ(got.events, (std::vector<Event>{{30, 3, 3, 0}, {40, 4, 4, 1}, {50, 5, 5, 0}, {70, 7, 7, 1}, {80, 8, 8, 0}}));
    const FileReadStatistics statistics = statisticsOf(dir.file("damaged.aedat"));
    EXPECT_EQ(statistics.damagedBytes, 28u + 3 * 8 + 100);
    EXPECT_EQ(statistics.skippedPackets, 1u);
    EXPECT_TRUE(statistics.truncated);
}

// Polarity packets that step back in time: read in time order through a
// sorted copy, the triggers still where they are.
TEST(Aedat31Packets, PacketsOutOfTimeOrderAreReadInTimeOrder) {
    ScratchDir dir;
    writeBytes(dir.file("order.aedat"), fileOf({polarityPacket(0, {{1, 1, 1, 500}, {2, 2, 0, 600}}),
                                                specialPacket(0, {{a3::Special::GeneratorRising, 550}}),
                                                polarityPacket(0, {{3, 3, 1, 100}, {4, 4, 0, 700}}),
                                                specialPacket(0, {{a3::Special::Input2Falling, 50}})}));
    EXPECT_TRUE(statisticsOf(dir.file("order.aedat")).sortedCopy);
    const FileContents got = readCheckedFile(dir.file("order.aedat"));
    EXPECT_EQ(got.events, (std::vector<Event>{{100, 3, 3, 1}, {500, 1, 1, 1}, {600, 2, 2, 0}, {700, 4, 4, 0}}));
    EXPECT_EQ(got.triggers, (std::vector<Trigger>{{50, 3, 0}, {550, 1, 1}}));
}

struct RefusedCase {
    const char* name;
    std::string header;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedAedat31 : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAedat31, GivesAnEmptyHandleAndSaysWhy) {
    ScratchDir dir;
    Bytes bytes = textBytes(GetParam().header);
    const Bytes packet = polarityPacket(0, {{1, 1, 1, 10}});
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    expectRefusedSaying(dir, "refused.aedat", bytes, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAedat31,
    ::testing::Values(RefusedCase{"Version30", "#!AER-DAT3.0\r\n#Format: RAW\r\n#!END-HEADER\r\n",
                                  "AEDAT version \"3.0\" is not read (2.0, 3.1 and 4.0 are)"},
                      RefusedCase{"AnotherDataFormat", "#!AER-DAT3.1\r\n#Format: SerializedTS\r\n#!END-HEADER\r\n",
                                  "AEDAT 3.1 data of the format \"SerializedTS\" is not read (RAW is)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
