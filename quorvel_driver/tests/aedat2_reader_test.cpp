// AEDAT 2.0 files (jAER) through createFileReader: both address layouts,
// the chip names that choose them, the header variants (line ends, the
// end-of-header line, records that start with '#'), what DAVIS addresses
// hold beside events, the 32-bit time's wraps, records stepping back, and
// the files refused with their reasons. Fixtures come from the test codec.
#include <gtest/gtest.h>

#include <random>

#include "aedat2_codec.h"
#include "event_file_test_support.h"
#include "checked_reads.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace a2 = test_codec::aedat2;

std::vector<test_codec::Event> sceneOf(std::mt19937_64& rng, std::size_t count, unsigned width, unsigned height,
                                       std::uint64_t first) {
    return codecEvents(randomRecording(rng, count, width, height, first, 20'000));
}

struct HeaderCase {
    const char* name;
    a2::Layout layout;
    const char* chip;
    unsigned width, height;
    std::string lineEnd;
    bool endHeaderLine;
    bool preferences;
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class Aedat2Header : public ::testing::TestWithParam<HeaderCase> {};

// Every event and trigger back as written, at its place in the image,
// whatever the header looks like.
TEST_P(Aedat2Header, ReadsBackEveryEventAndTriggerOfTheChipItNames) {
    const HeaderCase& c = GetParam();
    ScratchDir dir;
    std::mt19937_64 rng(static_cast<unsigned>(c.width) + c.lineEnd.size());
    const auto events = sceneOf(rng, 4000, c.width, c.height, 10'000);
    std::vector<test_codec::Trigger> triggers = {{events[100].t, 0, 1}, {events[2000].t + 1, 0, 0}};
    if (c.layout == a2::Layout::Dvs128) triggers[1].value = 1;  // a sync event has no falling edge
    a2::Options options;
    options.layout = c.layout;
    options.chip = c.chip;
    options.lineEnd = c.lineEnd;
    options.endHeaderLine = c.endHeaderLine;
    options.preferences = c.preferences;
    writeBytes(dir.file("recording.aedat"), a2::encode(c.width, c.height, events, triggers, options));

    const auto reader = EvFileReader::createFileReader(dir.file("recording.aedat"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getWidth(), c.width);
    EXPECT_EQ(reader->getHeight(), c.height);
    const auto* report = dynamic_cast<const EvFileReaderReport*>(reader.get());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->fileFormat().name, "AEDAT 2.0");
    EXPECT_EQ(report->fileFormat().version, "2.0");
    EXPECT_FALSE(report->fileFormat().absoluteTime);
    EXPECT_TRUE(report->readStatistics().clean());
    const FileContents got = readCheckedFile(dir.file("recording.aedat"));
    EXPECT_EQ(got.events, asTuples(events));
    EXPECT_EQ(got.triggers, asTuples(triggers));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Aedat2Header,
    ::testing::Values(
        HeaderCase{"Davis346WithCrLfAndEndLine", a2::Layout::Davis, "eu.seebetter.ini.chips.davis.Davis346red", 346, 260, "\r\n", true, true},
        HeaderCase{"Davis346WithLfOnlyAndNoEndLine", a2::Layout::Davis, "eu.seebetter.ini.chips.davis.Davis346blue", 346, 260, "\n", false, true},
        HeaderCase{"Davis240", a2::Layout::Davis, "eu.seebetter.ini.chips.davis.DAVIS240C", 240, 180, "\r\n", false, false},
        HeaderCase{"Davis640", a2::Layout::Davis, "eu.seebetter.ini.chips.davis.Davis640", 640, 480, "\n", true, false},
        HeaderCase{"Dvs128", a2::Layout::Dvs128, "ch.unizh.ini.jaer.chip.retina.DVS128", 128, 128, "\r\n", true, true},
        HeaderCase{"Tmpdiff128WithLfOnly", a2::Layout::Dvs128, "ch.unizh.ini.jaer.chip.retina.Tmpdiff128", 128, 128, "\n", false, true},
        HeaderCase{"Dvs128NamingNoChip", a2::Layout::Dvs128, "", 128, 128, "\r\n", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The addresses of each layout, one by one, as the rules chosen for them
// say (the DVS128 rule is the format documentation's; see aedat2_format.h).
TEST(Aedat2Addresses, EachLayoutPutsItsBitsWhereItsRuleSays) {
    ScratchDir dir;
    a2::Options davis;
    const std::vector<a2::Record> davisRecords = {
        {(5u << 22) | (7u << 12) | (1u << 11), 100},     // stored (7, 5) ON: (346 - 1 - 7, 260 - 1 - 5)
        {(259u << 22) | (345u << 12), 101},              // the far corner, OFF: (0, 0)
        {a2::davisApsSample(3, 4, 900), 102},            // not an event
        {a2::kDavisImuSample, 103},                      // not an event
        {a2::davisExternal(a2::ExternalEdge::Falling), 104},
        {a2::davisExternal(a2::ExternalEdge::Rising), 105},
        {a2::davisExternal(a2::ExternalEdge::Pulse), 106},
        {(1u << 10) | 9u, 107},                          // another special event: nothing
        {(260u << 22) | (7u << 12), 108},                // beyond the chip's rows: dropped
        {(5u << 22) | (346u << 12), 109},                // beyond its columns: dropped
    };
    writeBytes(dir.file("davis.aedat"), a2::encodeRecords(davisRecords, davis));
    const FileContents d = readCheckedFile(dir.file("davis.aedat"));
    EXPECT_EQ(d.events, (std::vector<Event>{{100, 338, 254, 1}, {101, 0, 0, 0}}));
    EXPECT_EQ(d.triggers, (std::vector<Trigger>{{104, 0, 0}, {105, 0, 1}, {106, 0, 1}}));
    const FileOpening davisOpening = openFileReader(dir.file("davis.aedat"));
    ASSERT_TRUE(davisOpening.reader);
    EXPECT_EQ(dynamic_cast<const EvFileReaderReport&>(*davisOpening.reader).readStatistics().droppedEvents, 2u);

    a2::Options dvs;
    dvs.layout = a2::Layout::Dvs128;
    dvs.chip = "ch.unizh.ini.jaer.chip.retina.DVS128";
    const std::vector<a2::Record> dvsRecords = {
        {(3u << 8) | (9u << 1) | 1u, 200},   // stored (9, 3) ON: (9, 127 - 3)
        {(127u << 8) | (127u << 1), 201},    // stored (127, 127) OFF: (127, 0)
        {a2::kDvs128Sync, 202},
        {0x00010000u | (3u << 8), 203},      // bits above a DVS128's: damaged, left out
    };
    writeBytes(dir.file("dvs.aedat"), a2::encodeRecords(dvsRecords, dvs));
    const FileContents v = readCheckedFile(dir.file("dvs.aedat"));
    EXPECT_EQ(v.events, (std::vector<Event>{{200, 9, 124, 1}, {201, 127, 0, 0}}));
    EXPECT_EQ(v.triggers, (std::vector<Trigger>{{202, 0, 1}}));
    const FileOpening dvsOpening = openFileReader(dir.file("dvs.aedat"));
    ASSERT_TRUE(dvsOpening.reader);
    EXPECT_EQ(dynamic_cast<const EvFileReaderReport&>(*dvsOpening.reader).readStatistics().damagedBytes, 8u);
}

// The 32-bit time wraps every 71.6 minutes (and reads negative from 2^31
// as jAER's signed int): the wraps are counted, twice over here.
TEST(Aedat2Time, WrapsOfTheTimestampAreCountedAndAStepBackIsKept) {
    ScratchDir dir;
    const std::uint64_t wrap = std::uint64_t{1} << 32;
    std::vector<test_codec::Event> events;
    for (std::uint64_t t = wrap - 3'000'000; t < 2 * wrap + 3'000'000; t += 1'000'003) {
        events.push_back({t, static_cast<std::uint16_t>(t % 346), static_cast<std::uint16_t>(t % 260), static_cast<std::uint8_t>(t & 1)});
    }
    writeBytes(dir.file("wraps.aedat"), a2::encode(346, 260, events, {{wrap + 5, 0, 1}}));
    const FileContents wrapped = readCheckedFile(dir.file("wraps.aedat"));
    EXPECT_EQ(wrapped.events, asTuples(events));
    EXPECT_EQ(wrapped.triggers, (std::vector<Trigger>{{wrap + 5, 0, 1}}));

    // A step back, as jAER keeps one: the file is read in time order (file
    // order among equal times) through a sorted copy, and its triggers
    // still come where they are.
    std::vector<test_codec::Event> stepping = {{1000, 1, 1, 1}, {2000, 2, 2, 0}, {1500, 3, 3, 1}, {2500, 4, 4, 0}};
    writeBytes(dir.file("back.aedat"), a2::encode(346, 260, stepping, {{1200, 0, 1}, {2200, 0, 0}}));
    const FileOpening opening = openFileReader(dir.file("back.aedat"));
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EXPECT_TRUE(dynamic_cast<const EvFileReaderReport&>(*opening.reader).readStatistics().sortedCopy);
    const FileContents back = readEverything(*opening.reader);
    EXPECT_EQ(back.events, (std::vector<Event>{{1000, 1, 1, 1}, {1500, 3, 3, 1}, {2000, 2, 2, 0}, {2500, 4, 4, 0}}));
    EXPECT_EQ(back.triggers, (std::vector<Trigger>{{1200, 0, 1}, {2200, 0, 0}}));
}

// A record right after a header without an end-of-header line may begin
// with the byte '#': it is binary, not header text, and counts.
TEST(Aedat2Header, ARecordThatStartsWithAHashAfterTheHeaderIsARecord) {
    ScratchDir dir;
    for (const bool endLine : {false, true}) {
        SCOPED_TRACE(endLine);
        a2::Options options;
        options.endHeaderLine = endLine;
        // The address's first byte is 0x23 ('#'): stored y 140, x 100.
        const std::uint32_t hashFirst = 0x23u << 24 | (100u << 12);
        writeBytes(dir.file("hash.aedat"), a2::encodeRecords({{hashFirst, 40}, {(2u << 22) | (3u << 12), 50}}, options));
        const FileContents got = readCheckedFile(dir.file("hash.aedat"));
        const unsigned storedY = hashFirst >> 22;
        EXPECT_EQ(got.events, (std::vector<Event>{{40, 345 - 100, 259 - storedY, 0}, {50, 342, 257, 0}}));
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedAedat2 : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAedat2, GivesAnEmptyHandleAndSaysWhy) {
    ScratchDir dir;
    expectRefusedSaying(dir, "refused.aedat", GetParam().bytes, GetParam().reason);
}

std::vector<std::uint8_t> withVersion(const std::string& line) {
    auto bytes = textBytes(line + "\r\n# Data format is int32 address, int32 timestamp\r\n");
    bytes.insert(bytes.end(), {0, 0, 1, 2, 0, 0, 0, 5});
    return bytes;
}

std::vector<RefusedCase> refusedCases() {
    a2::Options unknownChip;
    unknownChip.chip = "ch.unizh.ini.jaer.chip.cochlea.CochleaAMS1c";
    a2::Options noChip;
    noChip.chip = "";
    std::vector<std::uint8_t> endless = textBytes("#!AER-DAT2.0\r\n");
    while (endless.size() <= (std::size_t{1} << 20)) {
        const auto line = textBytes("# a header line that goes on and on and on\r\n");
        endless.insert(endless.end(), line.begin(), line.end());
    }
    endless.insert(endless.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return {
        {"AChipOfNoKnownLayout", a2::encode(346, 260, {{10, 1, 1, 1}}, {}, unknownChip),
         "AEDAT 2.0 address layout not known for source ch.unizh.ini.jaer.chip.cochlea.CochleaAMS1c"},
        {"NoChipAndAddressesADvs128DoesNotHave", a2::encode(346, 260, {{10, 1, 1, 1}, {11, 300, 200, 0}}, {}, noChip),
         "AEDAT 2.0 address layout not known for source (no AEChip line): 2 addresses do not fit a DVS128"},
        {"Version1", withVersion("#!AER-DAT1.0"), "AEDAT version \"1.0\" is not read (2.0, 3.1 and 4.0 are)"},
        {"Version4WithoutCrLf", withVersion("#!AER-DAT4.0\n#"), "AEDAT 4.0 version line does not end with"},
        {"AHeaderThatNeverEnds", endless, "AEDAT header does not end within 1024 KiB"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAedat2, ::testing::ValuesIn(refusedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
