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
namespace words = test_codec::evt21;

// The edge cases below are worked out from these sides. Both stay far below 2047, the largest
// coordinate the cases use, which leaves room for pixels outside the sensor.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// Words by the time they carry, as the cases below read best.
std::uint64_t timeHighAt(std::uint64_t t) { return words::timeHigh(t >> 6); }
// Only the low six bits of the time go into the word, so a timeHighAt for the same 64 us must come
// before it. For t = 130 the word holds 2 and the TIME_HIGH before it holds 2 as well: 2 * 64 + 2
// = 130.
std::uint64_t eventsAt(std::uint64_t t, bool on, unsigned baseX, unsigned y, std::uint32_t mask) {
    return words::eventWord(on ? 1 : 0, static_cast<unsigned>(t & 63), baseX, y, mask);
}
// Shares the six-bit rule of eventsAt: 6463 is stored as 63 and needs the TIME_HIGH of 6400.
std::uint64_t triggerAt(std::uint64_t t, unsigned channel, unsigned value) {
    return words::trigger(static_cast<unsigned>(t & 63), channel, value);
}

// The expected lists hold only what survives the reader's rules, so they may be much shorter than
// the words suggest.
struct WordsCase {
    const char* name;
    std::vector<std::uint64_t> words;
    std::vector<Event> events;  // t, x, y, p in file order
    std::vector<Trigger> triggers;
};

void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

// Events of one word: bit i of `mask` at base + i.
std::vector<Event> row(std::uint64_t t, unsigned base, unsigned y, unsigned p, std::uint32_t mask) {
    // Nothing is clipped at the sensor's edge here, so callers pass the mask that should remain: a
    // full word at base 635 is expected as mask 0x1F, x 635 to 639.
    std::vector<Event> out;
    for (unsigned i = 0; i < 32; ++i) {
        if ((mask >> i) & 1u) out.emplace_back(t, base + i, y, p);
    }
    return out;
}

// The parts are joined as given, without sorting, so they must be listed in file order.
std::vector<Event> joined(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

WordsCase everyBit() {
    WordsCase c{"MaskAtEveryBit", {timeHighAt(640)}, {}, {}};
    // Each word sets a single bit and has its own time, row and polarity, so a bit read in the
    // wrong place or a field taken from the neighbouring word shows up in the comparison.
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint64_t t = 640 + (bit % 64);
        c.words.push_back(eventsAt(t, bit & 1, 100, 7 + bit, 1u << bit));
        c.events.emplace_back(t, 100 + bit, 7 + bit, bit & 1);
    }
    // Time 700 is still within the 64 us of the TIME_HIGH at 640 (640 to 703), so no new one is
    // needed.
    c.words.push_back(eventsAt(700, true, 0, 0, 0xFFFFFFFFu));
    const auto full = row(700, 0, 0, 1, 0xFFFFFFFFu);
    c.events.insert(c.events.end(), full.begin(), full.end());
    return c;
}

// 28 bits of TIME_HIGH and 6 low bits make 34, so the time in the words starts over after 2^34 us,
// about 4.8 hours.
const std::uint64_t kWrap = 1ull << 34;          // the 34-bit time
const std::uint64_t kLastHigh = (1ull << 28) - 1;  // the largest TIME_HIGH

// A step of TIME_HIGH is judged against half its range, 2^27 units. From 2^28 - 1 to 1 is a short
// way forward across the wrap, so time goes on past kWrap. From 500 to 400 would be nearly a whole
// range forward, so it counts as a step back: events and triggers are dropped at 400 and at 499,
// and taken again once TIME_HIGH is back at 500, equality being enough.
std::vector<WordsCase> wordCases() {
    // Masks are clipped bit by bit: at base 639 the mask 0x3 leaves one event, at base 640 none.
    // Words before the first TIME_HIGH are dropped because their six bits alone give no full time.
    // In the long pause, 5'400'000'000 us are 84'375'000 units, below 2^27, so the step is taken
    // as forward.
    return {
        everyBit(),
        {"XBasesAtTheSensorsEdge",
         {timeHighAt(0), eventsAt(1, true, kWidth - 32, 1, 0xFFFFFFFFu), eventsAt(2, false, kWidth - 5, 2, 0xFFFFFFFFu),
          eventsAt(3, true, kWidth - 1, 3, 0x3u), eventsAt(4, true, kWidth, 4, 0x1u), eventsAt(5, true, 2047, 5, 0xFFFFFFFFu)},
         joined({row(1, kWidth - 32, 1, 1, 0xFFFFFFFFu), row(2, kWidth - 5, 2, 0, 0x1Fu), row(3, kWidth - 1, 3, 1, 0x1u)}),
         {}},
        {"RowsAtTheSensorsEdge",
         {timeHighAt(0), eventsAt(9, true, 10, kHeight - 1, 0x5u), eventsAt(9, true, 10, kHeight, 0x5u),
          eventsAt(9, false, 10, 2047, 0x5u)},
         row(9, 10, kHeight - 1, 1, 0x5u),
         {}},
        {"NothingBeforeTheFirstTimeHigh",
         {eventsAt(5, true, 0, 0, 0xFu), triggerAt(5, 1, 1), timeHighAt(128), eventsAt(130, true, 0, 0, 0x1u)},
         {{130, 0, 0, 1}},
         {}},
        {"ALowTimeAfterATimeHighKeepsItsHighBits",
         {timeHighAt(64 * 1000), eventsAt(64 * 1000 + 63, true, 3, 3, 0x1u), timeHighAt(64 * 1001),
          eventsAt(64 * 1001 + 0, false, 4, 4, 0x1u)},
         {{64'063, 3, 3, 1}, {64'064, 4, 4, 0}},
         {}},
        {"TimeHighWraps",
         {timeHighAt(kLastHigh << 6), eventsAt((kLastHigh << 6) + 5, true, 1, 1, 0x1u), timeHighAt(kWrap + 64),
          eventsAt(kWrap + 64 + 2, true, 2, 2, 0x1u),
          // Forward in steps below half the range, then down to 0: a wrap.
          timeHighAt(kWrap + ((1ull << 27) << 6)), timeHighAt(kWrap + (((1ull << 27) + (1ull << 26)) << 6)),
          timeHighAt(2 * kWrap),
          eventsAt(2 * kWrap + 9, false, 3, 3, 0x1u)},
         {{(kLastHigh << 6) + 5, 1, 1, 1}, {kWrap + 66, 2, 2, 1}, {2 * kWrap + 9, 3, 3, 0}},
         {}},
        {"ALongPauseIsBelievedAtOnce",
         // Just under half the range: 2.4 hours in one step, and a
         // pause of an hour and a half between two events.
         {timeHighAt(640), eventsAt(641, true, 1, 1, 0x1u), timeHighAt(640 + (((1ull << 27) - 1) << 6)),
          eventsAt(640 + (((1ull << 27) - 1) << 6) + 1, true, 1, 2, 0x1u),
          timeHighAt(640 + (((1ull << 27) - 1) << 6) + 5'400'000'000ull),
          eventsAt(640 + (((1ull << 27) - 1) << 6) + 5'400'000'000ull, false, 1, 3, 0x1u)},
         {{641, 1, 1, 1},
          {640 + (((1ull << 27) - 1) << 6) + 1, 1, 2, 1},
          {640 + (((1ull << 27) - 1) << 6) + 5'400'000'000ull, 1, 3, 0}},
         {}},
        {"ASmallStepBackDropsEventsUntilTimeIsBack",
         {timeHighAt(64 * 500), eventsAt(64 * 500, true, 1, 1, 0x1u), timeHighAt(64 * 400),
          eventsAt(64 * 400, true, 2, 2, 0x1u), triggerAt(64 * 400, 0, 1), timeHighAt(64 * 499),
          eventsAt(64 * 499, true, 3, 3, 0x1u), timeHighAt(64 * 500), eventsAt(64 * 500 + 1, true, 4, 4, 0x1u),
          timeHighAt(64 * 501), eventsAt(64 * 501, true, 5, 5, 0x1u)},
         {{32'000, 1, 1, 1}, {32'001, 4, 4, 1}, {32'064, 5, 5, 1}},
         {}},
        {"TriggersOfEveryChannelAndValue",
         {timeHighAt(6400), triggerAt(6401, 0, 1), triggerAt(6402, 31, 0), eventsAt(6403, true, 8, 8, 0x1u),
          triggerAt(6463, 5, 1)},
         {{6403, 8, 8, 1}},
         {{6401, 0, 1}, {6402, 31, 0}, {6463, 5, 1}}},
        {"OtherWordsCarryNothing",
         {timeHighAt(0), words::word(0xE, 0x0FFFFFFFFFFFFFFFull), words::word(0xF, 0x123456789ull),
          words::word(0x5, 0xFFFFFFFFull), eventsAt(7, false, 6, 6, 0x80000001u)},
         row(7, 6, 6, 0, 0x80000001u),
         {}},
    };
}

class Evt21Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Evt21Words, YieldWhatTheyHold) {
    ScratchDir dir;
    const std::string path = dir.file("words.raw");
    writeBytes(path, words::encodeRaw(kWidth, kHeight, GetParam().words));
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const FileContents got = readEverything(*reader);
    EXPECT_EQ(got.events, GetParam().events);
    EXPECT_EQ(got.triggers, GetParam().triggers);
    std::uint64_t count = 0;
    reader->getEventCount(count);
    // The count is of events kept, not of words or mask bits: XBasesAtTheSensorsEdge has five
    // event words with 99 bits set, and 32 + 5 + 1 = 38 events.
    EXPECT_EQ(count, GetParam().events.size());
    // Returns the first difference as text, so an empty string is a pass. The fixed seed repeats
    // the same exercise on every run.
    EXPECT_EQ(exerciseFileReader(*reader, 1), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Evt21Words, ::testing::ValuesIn(wordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Evt21Header, EveryWayOfNamingTheFormatOpensWithItsSize) {
    // A single event is enough: if the reader took the end of the header wrongly, the words would
    // be misaligned and the count below would be off.
    const std::vector<std::uint64_t> stream = {timeHighAt(0), eventsAt(1, true, 0, 0, 0x1u)};
    std::vector<words::Options> headers(3);
    headers[0].formatName = "EVT21";
    headers[1].formatName = "EVT2.1";
    // This one spells out the whole header, so its geometry must agree with the size checked
    // below. That size differs from kWidth x kHeight.
    headers[2].header = "% evt 2.1\n% geometry 1280x720\n% end\n";
    ScratchDir dir;
    for (const auto& header : headers) {
        SCOPED_TRACE(header.header.value_or(header.formatName));
        writeBytes(dir.file("named.raw"), words::encodeRaw(1280, 720, stream, header));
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
    // The last word loses its last three bytes.
    auto bytes = words::encodeRaw(kWidth, kHeight, {timeHighAt(0), eventsAt(3, true, 0, 0, 0x3u), eventsAt(4, true, 0, 1, 0x3u)});
    // A word is eight bytes, so five of the last one remain. Its events at time 4 in row 1 must
    // not appear, while the whole word before it still gives both of its events.
    bytes.resize(bytes.size() - 3);
    writeBytes(dir.file("cut.raw"), bytes);
    auto reader = EvFileReader::createFileReader(dir.file("cut.raw"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(readEverything(*reader).events, (std::vector<Event>{{3, 0, 0, 1}, {3, 1, 0, 1}}));
}

}  // namespace
}  // namespace quorvel
