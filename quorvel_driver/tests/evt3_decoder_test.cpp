// EVT 3.0 words built by hand (through the test codec's word builders),
// read through createFileReader: the words whose handling is easy to get
// wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "event_file_test_support.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace words = test_codec::evt3;

// Counts units of 4096 us and has 12 bits, so it wraps after 4096 units, about 16.8 seconds.
std::uint16_t TH(unsigned v) { return words::timeHigh(v); }
// The 12 bits of time below TH, in microseconds. The value stays in force until the next TL, even
// across a TH.
std::uint16_t TL(unsigned v) { return words::timeLow(v); }
std::uint16_t Y(unsigned v) { return words::addrY(v); }
// A single event in the current row. It carries its own polarity, independent of the one set by
// BASE.
std::uint16_t X(unsigned v, unsigned p = 0) { return words::addrX(v, p); }
// Sets the start column and polarity for the vectors that follow. V12 and V8 carry only a mask and
// depend on it.
std::uint16_t BASE(unsigned v, unsigned p = 0) { return words::vectBaseX(v, p); }
std::uint16_t V12(unsigned mask) { return words::vect12(mask); }
std::uint16_t V8(unsigned mask) { return words::vect8(mask); }
std::uint16_t TRIG(unsigned channel, unsigned value) { return words::trigger(channel, value); }
// Expected time in microseconds, with 12 bits each for low and high and the wraps above them:
// at(0, 1, 5) is 4101 and at(1, 0, 0) is 16,777,216.
constexpr std::uint64_t at(std::uint64_t wraps, std::uint64_t high, std::uint64_t low) {
    return (wraps << 24) | (high << 12) | low;
}

// One stream of words and what it must decode to. The default sensor is 1280 by 720; cases about
// the edges set a smaller or larger one.
struct WordCase {
    const char* name;
    std::vector<std::uint16_t> words;
    std::vector<Event> events;
    std::vector<Trigger> triggers = {};
    std::vector<std::uint8_t> tail = {};  // raw bytes after the words
    unsigned width = 1280;
    unsigned height = 720;
};

void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }

class Evt3Words : public ::testing::TestWithParam<WordCase> {};

TEST_P(Evt3Words, DecodeAsExpected) {
    const WordCase& c = GetParam();
    ScratchDir dir;
    auto bytes = words::encodeRaw(c.width, c.height, c.words);
    // The tail goes in after encoding, so a single byte can stand for half of a 16-bit word.
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const std::string path = dir.file("words.raw");
    writeBytes(path, bytes);
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const FileContents read = readEverything(*reader);
    EXPECT_EQ(read.events, c.events);
    EXPECT_EQ(read.triggers, c.triggers);
    // The count must leave out the same dropped and clipped events as the reading does.
    std::uint64_t count = 0;
    reader->getEventCount(count);
    EXPECT_EQ(count, c.events.size());
}

// Each vector moves the base on by its width: from 10, V12 covers 10 to 21 and V8 then starts at
// 22. The base may pass the last column but must not wrap, since 2052 cut to 11 bits would put
// events at column 4. Time is judged when an event or trigger uses it, so a TL of 100 then 50
// loses nothing if no event came between. A TH fall of 2048, half the range, is a step back; 2049
// is a wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, Evt3Words,
    ::testing::Values(
        WordCase{"VectorsSetBitsFromTheBaseAndAdvanceIt",
                 {TH(1), TL(5), Y(3), BASE(10, 1), V12(0b1000'0000'0101), V8(0b1000'0001), V12(1), X(700, 0)},
                 {{at(0, 1, 5), 10, 3, 1}, {at(0, 1, 5), 12, 3, 1}, {at(0, 1, 5), 21, 3, 1}, {at(0, 1, 5), 22, 3, 1},
                  {at(0, 1, 5), 29, 3, 1}, {at(0, 1, 5), 30, 3, 1}, {at(0, 1, 5), 700, 3, 0}}},
        WordCase{"TimeLowKeepsItsValueAcrossTimeHigh",
                 {TH(0), TL(1000), Y(0), X(1), TH(1), X(2), TH(2), X(3), TL(1001), X(4)},
                 {{1000, 1, 0, 0}, {at(0, 1, 1000), 2, 0, 0}, {at(0, 2, 1000), 3, 0, 0}, {at(0, 2, 1001), 4, 0, 0}}},
        WordCase{"ATimeLowRightAfterATimeHighMayBeBelowTheKeptOne",
                 {TH(0), TL(4000), Y(0), X(1), TH(1), TL(5), X(2), TRIG(1, 1)},
                 {{4000, 1, 0, 0}, {at(0, 1, 5), 2, 0, 0}},
                 {{at(0, 1, 5), 1, 1}}},
        WordCase{"TimeHighWrapCountsOnce",
                 {TH(4094), Y(0), X(1), TH(4095), X(2), TH(0), X(3), TL(7), X(4), TH(1), X(5)},
                 {{at(0, 4094, 0), 1, 0, 0}, {at(0, 4095, 0), 2, 0, 0}, {at(1, 0, 0), 3, 0, 0}, {at(1, 0, 7), 4, 0, 0},
                  {at(1, 1, 7), 5, 0, 0}}},
        WordCase{"EveryStepOfUpTo2047UnitsIsBelievedAtOnceAcrossWraps",
                 {TH(0), Y(0), X(1), TH(2047), X(2), TH(4094), X(3), TH(2045), X(4), TH(4092), X(5), TH(2043), X(6)},
                 {{0, 1, 0, 0}, {at(0, 2047, 0), 2, 0, 0}, {at(0, 4094, 0), 3, 0, 0}, {at(1, 2045, 0), 4, 0, 0},
                  {at(1, 4092, 0), 5, 0, 0}, {at(2, 2043, 0), 6, 0, 0}}},
        WordCase{"ALargerRiseIsTimePassingToo",
                 {TH(10), Y(0), X(1), TH(4000), X(2)},
                 {{at(0, 10, 0), 1, 0, 0}, {at(0, 4000, 0), 2, 0, 0}}},
        WordCase{"EventsBeforeTheFirstTimeHighAreDropped",
                 {Y(1), X(5), TRIG(1, 1), TL(3), X(6), TH(2), X(7), TL(4), X(8)},
                 {{at(0, 2, 3), 7, 1, 0}, {at(0, 2, 4), 8, 1, 0}}},
        WordCase{"EventsBeforeTheFirstRowAndVectorsBeforeABaseAreDropped",
                 {TH(0), X(1), Y(2), V12(0xFFF), V8(0xFF), X(3)},
                 {{0, 3, 2, 0}}},
        WordCase{"TriggersCarryChannelAndEdge",
                 {TH(1), TL(2), TRIG(5, 1), Y(0), X(9), TL(4), TRIG(15, 0)},
                 {{at(0, 1, 2), 9, 0, 0}},
                 {{at(0, 1, 2), 5, 1}, {at(0, 1, 4), 15, 0}}},
        WordCase{"ACutOffLastWordIsIgnored", {TH(0), Y(1), X(2)}, {{0, 2, 1, 0}}, {}, {0x42}},
        WordCase{"ContinuedOthersPaddingAndUnknownWordsChangeNothing",
                 {TH(0), Y(1), 0xE123, 0x7ABC, 0xF456, 0x9000, 0x1234, 0xB111, 0xC222, 0xD333, X(4)},
                 {{0, 4, 1, 0}}},
        WordCase{"NothingOutsideTheSensor",
                 {TH(0), Y(0), BASE(10), V12(0xFFF), X(16), X(15, 1), Y(4), X(1), BASE(2040), V12(0xFFF)},
                 {{0, 10, 0, 0}, {0, 11, 0, 0}, {0, 12, 0, 0}, {0, 13, 0, 0}, {0, 14, 0, 0}, {0, 15, 0, 0},
                  {0, 15, 0, 1}},
                 {},
                 {},
                 16,
                 4},
        WordCase{"VectorsNeverPassTheLastColumn",
                 {TH(0), Y(0), BASE(2040), V12(0xFFF), V12(0xFFF)},
                 {{0, 2040, 0, 0}, {0, 2041, 0, 0}, {0, 2042, 0, 0}, {0, 2043, 0, 0}, {0, 2044, 0, 0},
                  {0, 2045, 0, 0}, {0, 2046, 0, 0}, {0, 2047, 0, 0}},
                 {},
                 {},
                 2048,
                 2048},
        WordCase{"ASmallTimeHighDecreaseDropsItemsUntilTimeIsBack",
                 {TH(10), Y(0), X(1), TH(8), X(2), TRIG(1, 1), TH(9), X(3), TH(10), X(4)},
                 {{at(0, 10, 0), 1, 0, 0}, {at(0, 10, 0), 4, 0, 0}}},
        WordCase{"ADropOf2048IsADecreaseAndOneOf2049AWrap",
                 {TH(3000), Y(0), X(1), TH(952), X(2), TH(3000), X(3), TH(951), X(4)},
                 {{at(0, 3000, 0), 1, 0, 0}, {at(0, 3000, 0), 3, 0, 0}, {at(1, 951, 0), 4, 0, 0}}},
        WordCase{"ATimeLowGoingBackDropsEventsUntilCaughtUp",
                 {TH(0), Y(0), TL(100), X(1), TL(50), X(2), TL(100), X(3)},
                 {{100, 1, 0, 0}, {100, 3, 0, 0}}},
        WordCase{"ATimeLowGoingBackBeforeAnyEventLosesNothing",
                 {TH(0), Y(0), TL(100), TL(50), X(1), TL(60), X(2)},
                 {{50, 1, 0, 0}, {60, 2, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The index counts blocks of words at once where it can, and the reads
// decode word by word: on streams made of the words blocks take, with
// values around every limit, both must find the same events.
TEST(Evt3Words, CountsOfTheIndexAgreeWithTheEventsRead) {
    // These match the limits used for the random values below. If the encoded size differed, the
    // values near the edge would no longer straddle it.
    constexpr unsigned width = 640, height = 480;
    std::mt19937_64 rng(21);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Without a first time high, everything up to the first random one would be dropped.
        std::vector<std::uint16_t> stream = {TH(0)};
        unsigned low = 0, high = 0;
        for (int i = 0; i < 400'000; ++i) {
            const unsigned roll = static_cast<unsigned>(rng() % 100);
            // Gives 610 to 645, so single events land on both sides of column 639 and vectors
            // straddle it.
            const unsigned nearEdge = width - 30 + static_cast<unsigned>(rng() % 36);
            // roll also sets the mix: 15 percent rows, 15 single events, 10 bases, 35 vectors, 22
            // time lows, 2 time highs and 1 trigger. Rows under roll 2 are 478 to 481, two inside
            // the sensor and two beyond.
            if (roll < 15) stream.push_back(Y(roll < 2 ? height - 2 + static_cast<unsigned>(rng() % 4) : static_cast<unsigned>(rng() % height)));
            else if (roll < 30) stream.push_back(X(roll < 18 ? nearEdge : static_cast<unsigned>(rng() % width), roll & 1));
            else if (roll < 40) stream.push_back(BASE(roll < 33 ? nearEdge : static_cast<unsigned>(rng() % width), roll & 1));
            else if (roll < 65) stream.push_back(V12(static_cast<unsigned>(rng() & 0xFFF)));
            else if (roll < 75) stream.push_back(V8(static_cast<unsigned>(rng() & 0xFF)));
            else if (roll < 97) {
                // Time low mostly rises, sometimes stays, now and then goes back.
                low = std::min(4095u, roll == 96 ? low - std::min(low, 5u) : low + static_cast<unsigned>(rng() % 3));
                // The inner min keeps low from going below zero and wrapping as unsigned, and the
                // outer one keeps it within 12 bits. A step back makes the following events drop
                // until time has caught up, which the count must reproduce.
                stream.push_back(TL(low));
            } else if (roll < 99) {
                // About 8000 of the 400,000 words come here, enough to pass 4095 and wrap at least
                // once. low is not reset, as the decoder keeps its time low across a time high.
                high = (high + 1) & 0xFFF;
                stream.push_back(TH(high));
            } else {
                stream.push_back(TRIG(1, 1));
            }
        }
        ScratchDir dir;
        const auto bytes = words::encodeRaw(width, height, stream);
        const std::string path = dir.file("mixed.raw");
        writeBytes(path, bytes);
        auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        std::uint64_t count = 0, start = 0, end = 0;
        reader->getEventCount(count);
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        // Guards against agreement on nothing: if nearly all events were dropped, the comparisons
        // below would prove little. It asserts because they depend on a filled recording.
        ASSERT_GT(count, 100'000u);
        // Ranges leave out their end, so this returns every event only if the reported end lies
        // past the last one.
        const auto all = reader->readRange(start, end - start);
        EXPECT_EQ(all->size(), count);
        // Spans skip to their start by blocks too.
        for (int i = 0; i < 50; ++i) {
            // Any start within the recording will do, including one less than 2000 us before the
            // end, where the span is cut short. end must differ from start, or the modulo would
            // divide by zero.
            const std::uint64_t from = start + rng() % (end - start);
            const auto span = reader->readRange(from, 2000);
            std::size_t expected = 0;
            // Counts by a plain scan of all events read, using no index, so a wrong skip to the
            // span's start shows as a difference. The start is included and the end is not.
            for (const auto& e : *all) expected += (e.timestampUs >= from && e.timestampUs < from + 2000) ? 1 : 0;
            EXPECT_EQ(span->size(), expected);
        }
    }
}

}  // namespace
}  // namespace quorvel
