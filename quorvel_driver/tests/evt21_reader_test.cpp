// EVT 2.1 files through createFileReader: what a stream of words yields
// (masks, sensor edges, time rules, triggers), the header variants, and
// damaged files. Fixtures come from the test codec.
#include <gtest/gtest.h>

#include <random>

#include "event_file_test_support.h"
#include "evt21_codec.h"
#include "file_reader_exercise.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using namespace quorvel_test_codec;

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

struct WordsCase {
    const char* name;
    std::vector<std::uint64_t> words;
    std::vector<Event> events;  // t, x, y, p in file order
    std::vector<Trigger> triggers;
};

void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

// Events of one word: bit i of `mask` at base + i.
std::vector<Event> row(std::uint64_t t, unsigned base, unsigned y, unsigned p, std::uint32_t mask) {
    std::vector<Event> out;
    for (unsigned i = 0; i < 32; ++i) {
        if ((mask >> i) & 1u) out.emplace_back(t, base + i, y, p);
    }
    return out;
}

std::vector<Event> joined(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

WordsCase everyBit() {
    WordsCase c{"MaskAtEveryBit", {evt21TimeHigh(640)}, {}, {}};
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint64_t t = 640 + (bit % 64);
        c.words.push_back(evt21Events(t, bit & 1, 100, 7 + bit, 1u << bit));
        c.events.emplace_back(t, 100 + bit, 7 + bit, bit & 1);
    }
    c.words.push_back(evt21Events(700, true, 0, 0, 0xFFFFFFFFu));
    const auto full = row(700, 0, 0, 1, 0xFFFFFFFFu);
    c.events.insert(c.events.end(), full.begin(), full.end());
    return c;
}

const std::uint64_t kWrap = 1ull << 34;          // the 34-bit time
const std::uint64_t kLastHigh = (1ull << 28) - 1;  // the largest TIME_HIGH

std::vector<WordsCase> wordCases() {
    return {
        everyBit(),
        {"XBasesAtTheSensorsEdge",
         {evt21TimeHigh(0), evt21Events(1, true, kWidth - 32, 1, 0xFFFFFFFFu), evt21Events(2, false, kWidth - 5, 2, 0xFFFFFFFFu),
          evt21Events(3, true, kWidth - 1, 3, 0x3u), evt21Events(4, true, kWidth, 4, 0x1u), evt21Events(5, true, 2047, 5, 0xFFFFFFFFu)},
         joined({row(1, kWidth - 32, 1, 1, 0xFFFFFFFFu), row(2, kWidth - 5, 2, 0, 0x1Fu), row(3, kWidth - 1, 3, 1, 0x1u)}),
         {}},
        {"RowsAtTheSensorsEdge",
         {evt21TimeHigh(0), evt21Events(9, true, 10, kHeight - 1, 0x5u), evt21Events(9, true, 10, kHeight, 0x5u),
          evt21Events(9, false, 10, 2047, 0x5u)},
         row(9, 10, kHeight - 1, 1, 0x5u),
         {}},
        {"NothingBeforeTheFirstTimeHigh",
         {evt21Events(5, true, 0, 0, 0xFu), evt21Trigger(5, 1, 1), evt21TimeHigh(128), evt21Events(130, true, 0, 0, 0x1u)},
         {{130, 0, 0, 1}},
         {}},
        {"ALowTimeAfterATimeHighKeepsItsHighBits",
         {evt21TimeHigh(64 * 1000), evt21Events(64 * 1000 + 63, true, 3, 3, 0x1u), evt21TimeHigh(64 * 1001),
          evt21Events(64 * 1001 + 0, false, 4, 4, 0x1u)},
         {{64'063, 3, 3, 1}, {64'064, 4, 4, 0}},
         {}},
        {"TimeHighWraps",
         {evt21TimeHigh(kLastHigh << 6), evt21Events((kLastHigh << 6) + 5, true, 1, 1, 0x1u), evt21TimeHigh(kWrap + 64),
          evt21Events(kWrap + 64 + 2, true, 2, 2, 0x1u),
          // Forward in steps below half the range, then down to 0: a wrap.
          evt21TimeHigh(kWrap + ((1ull << 27) << 6)), evt21TimeHigh(kWrap + (((1ull << 27) + (1ull << 26)) << 6)),
          evt21TimeHigh(2 * kWrap),
          evt21Events(2 * kWrap + 9, false, 3, 3, 0x1u)},
         {{(kLastHigh << 6) + 5, 1, 1, 1}, {kWrap + 66, 2, 2, 1}, {2 * kWrap + 9, 3, 3, 0}},
         {}},
        {"ALongPauseIsBelievedAtOnce",
         // Just under half the range: 2.4 hours in one step, and a
         // pause of an hour and a half between two events.
         {evt21TimeHigh(640), evt21Events(641, true, 1, 1, 0x1u), evt21TimeHigh(640 + (((1ull << 27) - 1) << 6)),
          evt21Events(640 + (((1ull << 27) - 1) << 6) + 1, true, 1, 2, 0x1u),
          evt21TimeHigh(640 + (((1ull << 27) - 1) << 6) + 5'400'000'000ull),
          evt21Events(640 + (((1ull << 27) - 1) << 6) + 5'400'000'000ull, false, 1, 3, 0x1u)},
         {{641, 1, 1, 1},
          {640 + (((1ull << 27) - 1) << 6) + 1, 1, 2, 1},
          {640 + (((1ull << 27) - 1) << 6) + 5'400'000'000ull, 1, 3, 0}},
         {}},
        {"ASmallStepBackDropsEventsUntilTimeIsBack",
         {evt21TimeHigh(64 * 500), evt21Events(64 * 500, true, 1, 1, 0x1u), evt21TimeHigh(64 * 400),
          evt21Events(64 * 400, true, 2, 2, 0x1u), evt21Trigger(64 * 400, 0, 1), evt21TimeHigh(64 * 499),
          evt21Events(64 * 499, true, 3, 3, 0x1u), evt21TimeHigh(64 * 500), evt21Events(64 * 500 + 1, true, 4, 4, 0x1u),
          evt21TimeHigh(64 * 501), evt21Events(64 * 501, true, 5, 5, 0x1u)},
         {{32'000, 1, 1, 1}, {32'001, 4, 4, 1}, {32'064, 5, 5, 1}},
         {}},
        {"TriggersOfEveryChannelAndValue",
         {evt21TimeHigh(6400), evt21Trigger(6401, 0, 1), evt21Trigger(6402, 31, 0), evt21Events(6403, true, 8, 8, 0x1u),
          evt21Trigger(6463, 5, 1)},
         {{6403, 8, 8, 1}},
         {{6401, 0, 1}, {6402, 31, 0}, {6463, 5, 1}}},
        {"OtherWordsCarryNothing",
         {evt21TimeHigh(0), evt21Other(0xE, 0x0FFFFFFFFFFFFFFFull), evt21Other(0xF, 0x123456789ull),
          evt21Other(0x5, 0xFFFFFFFFull), evt21Events(7, false, 6, 6, 0x80000001u)},
         row(7, 6, 6, 0, 0x80000001u),
         {}},
    };
}

class Evt21Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Evt21Words, YieldWhatTheyHold) {
    ScratchDir dir;
    const std::string path = dir.file("words.raw");
    writeBytes(path, evt21File(evt21Header(kWidth, kHeight), GetParam().words));
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const FileContents got = readEverything(*reader);
    EXPECT_EQ(got.events, GetParam().events);
    EXPECT_EQ(got.triggers, GetParam().triggers);
    std::uint64_t count = 0;
    reader->getEventCount(count);
    EXPECT_EQ(count, GetParam().events.size());
    EXPECT_EQ(exerciseFileReader(*reader, 1), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Evt21Words, ::testing::ValuesIn(wordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Evt21Header, EveryWayOfNamingTheFormatOpensWithItsSize) {
    const std::vector<std::uint64_t> words = {evt21TimeHigh(0), evt21Events(1, true, 0, 0, 0x1u)};
    const std::vector<std::string> headers = {
        evt21Header(1280, 720, "EVT21"),
        evt21Header(1280, 720, "EVT2.1"),
        "% evt 2.1\n% geometry 1280x720\n% end\n",
    };
    ScratchDir dir;
    for (const auto& header : headers) {
        SCOPED_TRACE(header);
        writeBytes(dir.file("named.raw"), evt21File(header, words));
        auto reader = EvFileReader::createFileReader(dir.file("named.raw"));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->getWidth(), 1280);
        EXPECT_EQ(reader->getHeight(), 720);
        std::uint64_t count = 0;
        reader->getEventCount(count);
        EXPECT_EQ(count, 1u);
    }
}

TEST(Evt21File, ACutOffLastWordIsIgnored) {
    ScratchDir dir;
    auto bytes = evt21File(evt21Header(kWidth, kHeight), {evt21TimeHigh(0), evt21Events(3, true, 0, 0, 0x3u),
                                                          evt21Events(4, true, 0, 1, 0x3u)});
    bytes.resize(bytes.size() - 3);
    writeBytes(dir.file("cut.raw"), bytes);
    auto reader = EvFileReader::createFileReader(dir.file("cut.raw"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(readEverything(*reader).events, (std::vector<Event>{{3, 0, 0, 1}, {3, 1, 0, 1}}));
}

// Flipped bits, random stretches and cuts in a dense recording: the reader
// keeps every promise of the interface (the fuzz targets' checks).
TEST(Evt21File, DamagedBytesKeepEveryReaderPromise) {
    std::mt19937_64 rng(21);
    const auto events = randomRecording(rng, 40'000, kWidth, kHeight, 1'000'000, 300'000);
    const auto clean = encodeEvt21File(events, {triggerRecord(events[500].timestampUs, 2, 1)}, kWidth, kHeight);
    const std::size_t header = evt21Header(kWidth, kHeight).size();
    ScratchDir dir;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto damaged = damagedCopy(clean, header, round, rng);
        EXPECT_EQ(exerciseFileBytes(damaged.data(), damaged.size(), dir.file("damaged.raw")), "");
    }
}

}  // namespace
}  // namespace quorvel
