// EVT 2.0, DAT and text files built by hand (EVT 2.0 words through the test
// codec's word builders), read through createFileReader: the words, records
// and lines whose handling is easy to get wrong.
#include <gtest/gtest.h>

#include "event_file_test_support.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

// One file given as raw bytes and what must be read from it. The last three members have defaults,
// so a case without triggers or a size of interest can stop after its events.
struct BytesCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<Event> events;
    std::vector<Trigger> triggers = {};
    unsigned width = 0;  // expected size; 0: not checked
    unsigned height = 0;
};

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

// Shared by the EVT 2.0, DAT and text tables below, which differ only in the bytes they supply.
class HandBuiltFile : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HandBuiltFile, ReadsAsExpected) {
    const BytesCase& c = GetParam();
    ScratchDir dir;
    // The name has no extension and is the same for all formats, so the format has to be
    // recognised from the content.
    const std::string path = dir.file("file");
    writeBytes(path, c.bytes);
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const FileContents read = readEverything(*reader);
    EXPECT_EQ(read.events, c.events);
    EXPECT_EQ(read.triggers, c.triggers);
    // The width alone decides whether the size is checked. A case that sets only a height would
    // have it ignored.
    if (c.width != 0) {
        EXPECT_EQ(reader->getWidth(), c.width);
        EXPECT_EQ(reader->getHeight(), c.height);
    }
}

// The argument is in units of 64 us, not microseconds: TH2(10) stands for 640 us.
std::uint32_t TH2(std::uint32_t v) { return test_codec::evt2::timeHigh(v); }
// low is the time within the current 64 us unit, 0 to 63, and is added to the last TH2.
std::uint32_t CD(unsigned on, unsigned low, unsigned x, unsigned y) { return test_codec::evt2::event(on, low, x, y); }
std::uint32_t TRIG2(unsigned low, unsigned channel, unsigned value) { return test_codec::evt2::trigger(low, channel, value); }

// tail is appended as raw bytes after the last whole word, which lets a case end in the middle of
// a word.
std::vector<std::uint8_t> evt2(const std::vector<std::uint32_t>& words, std::vector<std::uint8_t> tail = {},
                               unsigned width = 640, unsigned height = 480) {
    auto bytes = test_codec::evt2::encodeRaw(width, height, words);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Each event is written as time, x, y, polarity. The time field is 32 bits wide in the file, so a
// time past 2^32 is written as its low part and must be rebuilt by the reader.
std::vector<std::uint8_t> dat(unsigned width, unsigned height, const std::vector<test_codec::Event>& events,
                              test_codec::dat::Options options = {}) {
    return test_codec::dat::encode(width, height, events, options);
}

// Leaves the size out of the header, so the reader has to derive it from the largest coordinates.
test_codec::dat::Options unsized() {
    test_codec::dat::Options options;
    options.sized = false;
    return options;
}

// Sets the number stored for an ON event. The case using 7 still expects polarity 1, so the stored
// value must not leak through.
test_codec::dat::Options onAs(unsigned polarity) {
    test_codec::dat::Options options;
    options.polarityOn = polarity;
    return options;
}

// Damages the end of the file with an incomplete record. The case that uses it still expects all
// three of its listed events.
test_codec::dat::Options cutOff() {
    test_codec::dat::Options options;
    options.cutOffLastRecord = true;
    return options;
}

constexpr std::uint64_t kHigh = std::uint64_t{1} << 6;  // one TIME_HIGH unit

// Times are TIME_HIGH * 64 plus the low bits, so TH2(10) with low 5 is 645 us. Low bits may step
// back within a unit: 703 followed by 641 keeps both, in file order. Any rise of TIME_HIGH is
// passing time, however large. A fall from 0x0A000000 to 0x01FFFFFF is 0x08000001, one more than
// half the range, and so a wrap, while 100 to 99 drops events and triggers until 100 returns.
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
        BytesCase{"AnyRiseOfTimeHighIsTimePassing",
                  evt2({TH2(0), CD(1, 0, 1, 1), TH2(50'000), CD(1, 0, 2, 2), TH2(0x0FFFFFF0u), CD(0, 9, 3, 3)}),
                  {{0, 1, 1, 1}, {50'000 * kHigh, 2, 2, 1}, {0x0FFFFFF0ull * kHigh + 9, 3, 3, 0}}},
        BytesCase{"ADropByMoreThanHalfTheRangeIsAWrap",
                  evt2({TH2(0x0A000000u), CD(1, 0, 1, 1), TH2(0x01FFFFFFu), CD(1, 0, 2, 2)}),
                  {{0x0A000000ull * kHigh, 1, 1, 1}, {(0x10000000ull + 0x01FFFFFFu) * kHigh, 2, 2, 1}}},
        BytesCase{"ASmallerDropDropsItemsUntilTimeIsBack",
                  evt2({TH2(100), CD(1, 0, 1, 1), TH2(99), CD(1, 0, 2, 2), TRIG2(1, 1, 1), TH2(100), CD(1, 3, 3, 3),
                        TH2(101), CD(1, 0, 4, 4)}),
                  {{100 * kHigh, 1, 1, 1}, {100 * kHigh + 3, 3, 3, 1}, {101 * kHigh, 4, 4, 1}}},
        BytesCase{"NothingOutsideTheSensorAndACutOffWordIsIgnored",
                  evt2({TH2(0), CD(1, 0, 640, 1), CD(1, 0, 1, 480), CD(0, 0, 639, 479), 0xE0000000u, 0xF1234567u},
                       {0x01, 0x02, 0x03}),
                  {{0, 639, 479, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike EVT 2.0, records that step back are kept and sorted, with file order among equal times.
// The size of the fall decides: 2,000,000,000 to 100 is disorder, but 0xFFFFFFFE to 0x10 is a wrap
// that adds 2^32. In the last case, reading 0xFFFFFF00 as a step back from 100 across a wrap would
// give -256, so the value stands as written. Without a header size, the largest x of 9 and y of 30
// give 10 by 31.
INSTANTIATE_TEST_SUITE_P(
    Dat, HandBuiltFile,
    ::testing::Values(
        BytesCase{"RecordsGiveTimeCoordinatesAndPolarity",
                  dat(640, 480, {{10, 1, 2, 0}, {12, 639, 479, 1}, {13, 5, 6, 1}, {14, 640, 1, 1}}, onAs(7)),
                  {{10, 1, 2, 0}, {12, 639, 479, 1}, {13, 5, 6, 1}},
                  {},
                  640,
                  480},
        BytesCase{"WithoutASizeTheSizeComesFromTheEvents",
                  dat(0, 0, {{1, 9, 3, 1}, {2, 2, 30, 0}}, unsized()),
                  {{1, 9, 3, 1}, {2, 2, 30, 0}},
                  {},
                  10,
                  31},
        BytesCase{"TheTimestampWrapCountsOnce",
                  dat(10, 10, {{0xFFFFFFF0u, 1, 1, 1}, {0xFFFFFFFEu, 2, 2, 1}, {0x10, 3, 3, 0}}),
                  {{0xFFFFFFF0ull, 1, 1, 1}, {0xFFFFFFFEull, 2, 2, 1}, {(std::uint64_t{1} << 32) + 0x10, 3, 3, 0}}},
        BytesCase{"TimesAreAsWrittenFarApartAndACutOffRecordIsIgnored",
                  dat(10, 10, {{100, 1, 1, 1}, {900'000'000, 2, 2, 1}, {3'000'000'000u, 3, 3, 0}}, cutOff()),
                  {{100, 1, 1, 1}, {900'000'000, 2, 2, 1}, {3'000'000'000u, 3, 3, 0}}},
        BytesCase{"RecordsOutOfOrderReadInTimeOrderKeepingFileOrderAmongEqualTimes",
                  dat(10, 10, {{500, 1, 1, 1}, {100, 2, 2, 1}, {500, 3, 3, 0}, {2'000'000'000u, 4, 4, 0}, {100, 5, 5, 0}}),
                  {{100, 2, 2, 1}, {100, 5, 5, 0}, {500, 1, 1, 1}, {500, 3, 3, 0}, {2'000'000'000u, 4, 4, 0}}},
        BytesCase{"ATimeThatWouldBeBeforeZeroIsTakenAsWritten",
                  dat(10, 10, {{100, 1, 1, 1}, {0xFFFFFF00u, 2, 2, 1}}),
                  {{100, 1, 1, 1}, {0xFFFFFF00ull, 2, 2, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole number is a time in microseconds and one with a decimal point is in seconds, so
// 0.5000015 is 500,001.5 us and rounds to 500,002. Polarity may be 1, 0 or -1, the last read as 0;
// a 2 makes the line invalid, as does a missing field. Tabs, CRLF and a last line without a
// newline are accepted. Text times never wrap: a 5 after 999,999,999,999 is merely out of order
// and sorts to its place.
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
        BytesCase{"LinesOutOfOrderReadInTimeOrderKeepingFileOrderAmongEqualTimes",
                  textBytes("300 1 1 1\n100 2 2 0\n200 3 3 1\n100 4 4 1\n"),
                  {{100, 2, 2, 0}, {100, 4, 4, 1}, {200, 3, 3, 1}, {300, 1, 1, 1}}},
        BytesCase{"EveryTimeIsAsWrittenHoweverFar",
                  textBytes("0 1 1 1\n999999999999 2 2 0\n5 3 3 1\n8000000000000 4 4 1\n"),
                  {{0, 1, 1, 1}, {5, 3, 3, 1}, {999'999'999'999, 2, 2, 0}, {8'000'000'000'000, 4, 4, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
