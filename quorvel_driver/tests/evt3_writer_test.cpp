// The EVT 3.0 writer, read back through the test codec's decoder (written
// from the format notes, as any other tool's would be) and through
// createFileReader.
#include "formats/evt3_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "event_file_test_support.h"
#include "quorvel/file_reader.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

TriggerRecord triggerAt(std::uint64_t t, unsigned id, unsigned value) {
    TriggerRecord r;
    r.timestampUs = t;
    r.id = static_cast<std::uint8_t>(id);
    r.polarity = static_cast<std::uint16_t>(value);
    return r;
}

// One parameter set: `batch` is the number of events handed to the writer per append, and
// `firstTime` is in microseconds.
struct RoundTripCase {
    const char* name;
    std::uint64_t firstTime;
    std::size_t events;
    std::size_t batch;
    unsigned width;
    unsigned height;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class Evt3RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Evt3RoundTrip, ReadsBackTheSameEventsAndTriggers) {
    const RoundTripCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("recording.raw");
    // Seeding from the case's own numbers gives the same recording on each run, so a failure can
    // be repeated.
    std::mt19937_64 rng(c.events * 31 + c.firstTime);
    const auto events = randomRecording(rng, c.events, c.width, c.height, c.firstTime);

    std::vector<Trigger> triggers;
    {
        auto writer = Evt3Writer::create(path, static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height));
        ASSERT_TRUE(writer);
        for (std::size_t i = 0; i < events.size(); i += c.batch) {
            // The last batch may be short: 5000 events in sevens make 714 full batches and one of
            // 2.
            const std::size_t n = std::min(c.batch, events.size() - i);
            ASSERT_TRUE(writer->appendEvents(events.data() + i, events.data() + i + n));
            // A trigger between batches, at the time of the batch's last event.
            const auto t = events[i + n - 1].timestampUs;
            const unsigned id = static_cast<unsigned>(i % 7), value = static_cast<unsigned>((i / c.batch) & 1);
            // Taking the batch's last event time keeps the trigger from being older than what is
            // already written, so the writer has nothing to clamp and the expected time is exactly
            // t. The ids stay within 0 to 6, which fits the four-bit channel.
            ASSERT_TRUE(writer->appendTrigger(triggerAt(t, id, value)));
            triggers.emplace_back(t, id, value);
        }
        ASSERT_TRUE(writer->finish());
        EXPECT_EQ(writer->bytesWritten(), std::filesystem::file_size(path));
    }

    // Another decoder reads exactly what was given, in time order.
    const auto decoded = test_codec::evt3::decode(readBytes(path));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 200,000 tuples.
    EXPECT_TRUE(asTuples(decoded.events) == asTuples(events));
    EXPECT_EQ(asTuples(decoded.triggers), triggers);

    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getWidth(), c.width);
    EXPECT_EQ(reader->getHeight(), c.height);
    std::uint64_t count = 0, start = 0, end = 0;
    ASSERT_TRUE(reader->getEventCount(count));
    ASSERT_TRUE(reader->getStartTimestamp(start));
    ASSERT_TRUE(reader->getEndTimestamp(end));
    EXPECT_EQ(count, events.size());
    EXPECT_EQ(start, events.front().timestampUs);
    // The end is exclusive, one past the last event. The triggers share event times, so they do
    // not widen the span.
    EXPECT_EQ(end, events.back().timestampUs + 1);
    const FileContents read = readEverything(*reader);
    EXPECT_TRUE(read.events == asTuples(events));
    EXPECT_EQ(read.triggers, triggers);
}

// StartPastSeveralWraps begins an hour in, after 214 wraps of the 24-bit time base (16.777216 s
// each), so a reader that assumes a start near zero fails. LargestSensor uses the biggest side the
// writer accepts, and TinySensor puts every event on the single pixel (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, Evt3RoundTrip,
    ::testing::Values(RoundTripCase{"OneEvent", 5, 1, 1, 1280, 720},
                      RoundTripCase{"SmallBatches", 0, 5000, 7, 640, 480},
                      RoundTripCase{"StartPastSeveralWraps", 3'600'000'123, 50'000, 4096, 1280, 720},
                      RoundTripCase{"LargestSensor", 17, 200'000, 65536, 2048, 2048},
                      RoundTripCase{"TinySensor", 12, 3000, 100, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Evt3Writer, UsesVectorsForRowRuns) {
    ScratchDir dir;
    const std::string path = dir.file("runs.raw");
    std::vector<EventRecord> run;
    for (unsigned x = 100; x < 148; ++x) {
        // Leaves 36 events with a one-pixel gap after every three. A vector word holds one bit per
        // pixel, so gaps cost no extra words: 48 pixels / 12 bits = 4 words, against 36 if each
        // event had its own ADDR_X.
        if (x % 4 != 3) run.push_back(record(1000, x, 5, 1));  // three quarters of 48 pixels
    }
    auto writer = Evt3Writer::create(path, 1280, 720);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->appendEvents(run.data(), run.data() + run.size()));
    ASSERT_TRUE(writer->finish());
    std::vector<unsigned> types;
    // The top four bits of a word are its type; the low twelve are its payload.
    for (const auto w : test_codec::evt3::words(readBytes(path))) types.push_back(w >> 12);
    // TIME_HIGH, TIME_LOW, ADDR_Y, VECT_BASE_X, then four vector words for 48 pixels.
    ASSERT_GE(types.size(), 8u);
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x4u) + std::count(types.begin(), types.end(), 0x5u), 4);
    // One base is enough, because a vector word moves the base on by its own width for the next
    // one.
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x3u), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x2u), 0);
    EXPECT_TRUE(asTuples(test_codec::evt3::decode(readBytes(path)).events) == asTuples(run));
}

// Readers that keep time low across TIME_HIGH (as the format says) and
// readers that reset it read the same times only when every TIME_HIGH is
// followed by a TIME_LOW; and a reader sees every wrap only when no
// TIME_HIGH step exceeds 2047 units, pauses of any length included.
TEST(Evt3Writer, FollowsEveryTimeHighWithATimeLowAndStepsAtMost2047Units) {
    ScratchDir dir;
    const std::string path = dir.file("pauses.raw");
    // A TIME_HIGH step of 2047 units covers 2047 x 4096 us = 8,384,512 us. The pauses of 70 ms and
    // 2 s fit in one step, while 40 s needs at least five, so the writer has to put time words of
    // its own between the events.
    const std::uint64_t pausesUs[] = {70'000, 2'000'000, 40'000'000, 600'000'000, 6 * 3600'000'000ull, 1, 4095, 4096};
    std::vector<EventRecord> events;
    std::uint64_t t = 4000;
    for (const std::uint64_t pause : pausesUs) {
        for (unsigned i = 0; i < 5; ++i) events.push_back(record(t, i, 3, i & 1));
        t += pause;
    }
    auto writer = Evt3Writer::create(path, 640, 480);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->appendEvents(events.data(), events.data() + events.size()));
    ASSERT_TRUE(writer->finish());

    const auto words = test_codec::evt3::words(readBytes(path));
    std::uint64_t highs = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] >> 12 != 0x8) continue;
        ++highs;
        // Must stop the test here, since the next line reads word i + 1.
        ASSERT_LT(i + 1, words.size());
        EXPECT_EQ(words[i + 1] >> 12, 0x6u) << "word " << i;
    }
    // The six hours alone need 6 h / (2047 x 4096 us) = 2577 steps.
    EXPECT_GT(highs, 2577u);
    const auto decoded = test_codec::evt3::decode(readBytes(path));
    EXPECT_TRUE(asTuples(decoded.events) == asTuples(events));
    // Where each TIME_HIGH takes the time: never more than 2047 units on.
    std::uint64_t previous = 0;
    // The TIME_HIGH count with its 12-bit wraps unfolded, so that it keeps growing where the value
    // in the file starts again from 0.
    std::uint64_t unit = 0;
    bool first = true;
    for (const auto w : words) {
        if (w >> 12 != 0x8) continue;
        const unsigned high = w & 0xFFFu;
        const unsigned current = static_cast<unsigned>(unit & 0xFFFu);
        // The first word sets the time outright. After that a smaller value means a wrap: from
        // 4000 to 100 is 4096 - (4000 - 100) = 196 units on. A real step back, say from 20 to 10,
        // would come out as 4086 and fail the limit below.
        unit += first ? high : (high >= current ? high - current : 4096 - (current - high));
        EXPECT_LE(unit - previous, first ? 4095u : 2047u);
        previous = unit;
        first = false;
    }
}

TEST(Evt3Writer, ClampsOlderItemsAndDropsEventsOutsideTheSensor) {
    ScratchDir dir;
    const std::string path = dir.file("clamped.raw");
    // The second event goes back 100 us, the third is one column past the sensor and the fourth
    // one row past it. The fifth sits on the last pixel, (639, 479), and must be kept.
    const std::vector<EventRecord> in = {record(500, 1, 1, 1), record(400, 2, 2, 0), record(600, 640, 1, 1),
                                         record(700, 3, 480, 1), record(800, 639, 479, 0)};
    auto writer = Evt3Writer::create(path, 640, 480);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->appendEvents(in.data(), in.data() + in.size()));
    // Events and triggers share one latest time, so this trigger at 100 comes out at 800, the time
    // of the last event.
    ASSERT_TRUE(writer->appendTrigger(triggerAt(100, 2, 1)));
    ASSERT_TRUE(writer->finish());
    // Once finished, the writer must refuse further items.
    EXPECT_FALSE(writer->appendEvents(in.data(), in.data() + 1));
    const auto decoded = test_codec::evt3::decode(readBytes(path));
    EXPECT_EQ(asTuples(decoded.events), (std::vector<Event>{{500, 1, 1, 1}, {500, 2, 2, 0}, {800, 639, 479, 0}}));
    EXPECT_EQ(asTuples(decoded.triggers), (std::vector<Trigger>{{800, 2, 1}}));
}

TEST(Evt3Writer, RecordingCutOffAnywhereDecodesUpToTheCut) {
    ScratchDir dir;
    const std::string path = dir.file("whole.raw");
    std::mt19937_64 rng(7);
    const auto events = randomRecording(rng, 20'000, 1280, 720, 123'456);
    auto writer = Evt3Writer::create(path, 1280, 720);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->appendEvents(events.data(), events.data() + events.size()));
    ASSERT_TRUE(writer->finish());
    const auto bytes = readBytes(path);
    const auto all = asTuples(events);
    // Words are two bytes each, so what is left after taking them from the file size is the length
    // of the text header.
    const std::size_t header = bytes.size() - 2 * test_codec::evt3::words(bytes).size();
    // The cuts leave no words at all, half a word, one whole word, three and a half words, then
    // places deep in the data and one byte short of the end. Even the file with nothing but a
    // header must open.
    for (std::size_t cut : {header, header + 1, header + 2, header + 7, bytes.size() / 3, bytes.size() / 2 + 1,
                            bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string cutPath = dir.file("cut.raw");
        writeBytes(cutPath, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        // The reader lives for one round, so it is gone before the next round writes cut.raw
        // again.
        auto reader = EvFileReader::createFileReader(cutPath);
        ASSERT_TRUE(reader);
        const auto read = readEverything(*reader).events;
        // Has to hold before the comparison below: std::equal takes its length from `read` and
        // would run past the end of `all` if more events came back than were written.
        ASSERT_LE(read.size(), all.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), all.begin()));
        std::uint64_t count = 0;
        reader->getEventCount(count);
        // The reported count must match the events that can really be read from the shortened
        // file.
        EXPECT_EQ(count, read.size());
    }
}

TEST(Evt3Writer, RefusesWhatItCannotWrite) {
    ScratchDir dir;
    // 2049 is one past the largest side, since coordinates run from 0 to 2047. A zero side and a
    // directory that does not exist are refused the same way, with an empty result from create.
    EXPECT_FALSE(Evt3Writer::create(dir.file("big.raw"), 2049, 10));
    EXPECT_FALSE(Evt3Writer::create(dir.file("empty.raw"), 0, 10));
    EXPECT_FALSE(Evt3Writer::create(dir.file("no/such/dir.raw"), 10, 10));
}

}  // namespace
}  // namespace quorvel
