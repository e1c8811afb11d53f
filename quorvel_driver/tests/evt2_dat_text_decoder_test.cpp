// EVT 2.0, DAT and text files built by hand, read through createFileReader:
// the words, records and lines whose handling is easy to get wrong.
#include <gtest/gtest.h>

#include "event_file_test_support.h"
#include "formats/evt2_format.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

struct BytesCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<Event> events;
    std::vector<Trigger> triggers = {};
    unsigned width = 0;  // expected size; 0: not checked
    unsigned height = 0;
};

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

class HandBuiltFile : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HandBuiltFile, ReadsAsExpected) {
    const BytesCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("file");
    writeBytes(path, c.bytes);
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const FileContents read = readEverything(*reader);
    EXPECT_EQ(read.events, c.events);
    EXPECT_EQ(read.triggers, c.triggers);
    if (c.width != 0) {
        EXPECT_EQ(reader->getWidth(), c.width);
        EXPECT_EQ(reader->getHeight(), c.height);
    }
}

std::uint32_t TH2(std::uint32_t v) { return evt2::word(evt2::WordType::TimeHigh, v); }
std::uint32_t CD(unsigned on, unsigned low, unsigned x, unsigned y) { return evt2::eventWord(on != 0, low, x, y); }
std::uint32_t TRIG2(unsigned low, unsigned channel, unsigned value) {
    return evt2::word(evt2::WordType::ExtTrigger, (low << 22) | (channel << 8) | value);
}

std::vector<std::uint8_t> evt2(const std::vector<std::uint32_t>& words, std::vector<std::uint8_t> tail = {},
                               unsigned width = 640, unsigned height = 480) {
    auto bytes = evt2Header(width, height);
    for (auto w : words) appendWord32(bytes, w);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::vector<std::uint8_t> dat(const std::string& header, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records,
                              std::vector<std::uint8_t> tail = {}) {
    auto bytes = textBytes(header);
    bytes.push_back(0);
    bytes.push_back(8);
    for (const auto& [t, address] : records) {
        appendWord32(bytes, t);
        appendWord32(bytes, address);
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::uint32_t at(unsigned x, unsigned y, unsigned p) { return x | (y << 14) | (p << 28); }

constexpr std::uint64_t kHigh = std::uint64_t{1} << 6;  // one TIME_HIGH unit

INSTANTIATE_TEST_SUITE_P(
    Evt2, HandBuiltFile,
    ::testing::Values(
        BytesCase{"EventsAndTriggersCarryTheLowTimeBits",
                  evt2({TH2(10), CD(1, 5, 100, 200), CD(0, 63, 639, 479), TRIG2(7, 3, 1), CD(0, 1, 2, 3)}),
                  {{10 * kHigh + 5, 100, 200, 1}, {10 * kHigh + 63, 639, 479, 0}, {10 * kHigh + 1, 2, 3, 0}},
                  {{10 * kHigh + 7, 3, 1}},
                  640,
                  480},
        BytesCase{"EventsBeforeTheFirstTimeHighAreDropped",
                  evt2({CD(1, 5, 1, 1), TRIG2(1, 1, 1), TH2(2), CD(1, 6, 2, 2)}),
                  {{2 * kHigh + 6, 2, 2, 1}}},
        BytesCase{"TheTimeHighWrapCountsOnce",
                  evt2({TH2(0x0FFFFFFF), CD(1, 0, 1, 1), TH2(0), CD(1, 2, 2, 2)}),
                  {{0x0FFFFFFFull * kHigh, 1, 1, 1}, {(std::uint64_t{1} << 34) + 2, 2, 2, 1}}},
        BytesCase{"ALargeJumpIsBelievedWhenThreeTimeHighsAgree",
                  evt2({TH2(0), CD(1, 0, 1, 1), TH2(50'000), CD(1, 0, 2, 2), TH2(50'000), TH2(50'001), CD(0, 0, 3, 3)}),
                  {{0, 1, 1, 1}, {50'001 * kHigh, 3, 3, 0}}},
        BytesCase{"ASmallTimeHighDecreaseDropsEventsUntilTimeIsBack",
                  evt2({TH2(100), CD(1, 0, 1, 1), TH2(99), CD(1, 0, 2, 2), TH2(101), CD(1, 0, 3, 3)}),
                  {{100 * kHigh, 1, 1, 1}, {101 * kHigh, 3, 3, 1}}},
        BytesCase{"NothingOutsideTheSensorAndACutOffWordIsIgnored",
                  evt2({TH2(0), CD(1, 0, 640, 1), CD(1, 0, 1, 480), CD(0, 0, 639, 479), 0xE0000000u, 0xF1234567u},
                       {0x01, 0x02, 0x03}),
                  {{0, 639, 479, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dat, HandBuiltFile,
    ::testing::Values(
        BytesCase{"RecordsGiveTimeCoordinatesAndPolarity",
                  dat("% Data file containing CD events\n% Version 2\n% Width 640\n% Height 480\n",
                      {{10, at(1, 2, 0)}, {12, at(639, 479, 1)}, {13, at(5, 6, 7)}, {14, at(640, 1, 1)}}),
                  {{10, 1, 2, 0}, {12, 639, 479, 1}, {13, 5, 6, 1}},
                  {},
                  640,
                  480},
        BytesCase{"WithoutASizeTheSizeComesFromTheEvents",
                  dat("% Data file containing CD events\n", {{1, at(9, 3, 1)}, {2, at(2, 30, 0)}}),
                  {{1, 9, 3, 1}, {2, 2, 30, 0}},
                  {},
                  10,
                  31},
        BytesCase{"TheTimestampWrapCountsOnceAndSmallDecreasesStay",
                  dat("% Width 10\n% Height 10\n",
                      {{0xFFFFFFF0u, at(1, 1, 1)}, {0xFFFFFFE0u, at(2, 2, 1)}, {0x10, at(3, 3, 0)}}),
                  {{0xFFFFFFF0ull, 1, 1, 1}, {0xFFFFFFE0ull, 2, 2, 1}, {(std::uint64_t{1} << 32) + 0x10, 3, 3, 0}}},
        BytesCase{"AJumpIsBelievedWhenThreeRecordsAgreeAndACutOffRecordIsIgnored",
                  dat("% Width 10\n% Height 10\n",
                      {{100, at(1, 1, 1)}, {900'000'000, at(2, 2, 1)}, {900'000'001, at(3, 3, 1)},
                       {900'000'002, at(4, 4, 1)}, {900'000'003, at(5, 5, 0)}},
                      {1, 2, 3, 4, 5}),
                  {{100, 1, 1, 1}, {900'000'002, 4, 4, 1}, {900'000'003, 5, 5, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Text, HandBuiltFile,
    ::testing::Values(
        BytesCase{"CommaSeparatedWithColumnNamesAndASizeComment",
                  textBytes("# recorded by hand\n# width=64 height=48\nt,x,y,p\n10,1,2,1\n11, 63, 47, 0\n12,64,1,1\n"),
                  {{10, 1, 2, 1}, {11, 63, 47, 0}},
                  {},
                  64,
                  48},
        BytesCase{"SpaceSeparatedWithASizeLineAndSeconds",
                  textBytes("640 480\n0.5 1 2 1\n0.5000015\t3\t4\t-1\r\n1.25 5 6 0\n"),
                  {{500'000, 1, 2, 1}, {500'002, 3, 4, 0}, {1'250'000, 5, 6, 0}},
                  {},
                  640,
                  480},
        BytesCase{"LinesThatDoNotParseAreSkipped",
                  textBytes("timestamp,x,y,polarity\n5,1,1,1\n6,1,1\n7,1,1,2\nx,1,1,1\n% note\n8,2,2,0\n\n9,3,3,1"),
                  {{5, 1, 1, 1}, {8, 2, 2, 0}, {9, 3, 3, 1}},
                  {},
                  4,
                  4},
        BytesCase{"WithoutASizeTheSizeComesFromTheEvents",
                  textBytes("1 0 0 1\n2 99 7 0\n"),
                  {{1, 0, 0, 1}, {2, 99, 7, 0}},
                  {},
                  100,
                  8},
        BytesCase{"TimesOutOfOrderStay",
                  textBytes("300 1 1 1\n100 2 2 0\n200 3 3 1\n"),
                  {{300, 1, 1, 1}, {100, 2, 2, 0}, {200, 3, 3, 1}}},
        BytesCase{"AFarTimeIsBelievedOnlyWhenThreeLinesAgree",
                  textBytes("0 1 1 1\n999999999999 2 2 0\n5 3 3 1\n8000000000000 4 4 1\n8000000000001 5 5 1\n"
                            "8000000000002 6 6 0\n"),
                  {{0, 1, 1, 1}, {5, 3, 3, 1}, {8'000'000'000'002, 6, 6, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
