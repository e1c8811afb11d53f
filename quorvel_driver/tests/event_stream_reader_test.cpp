// Event Stream files through createFileReader: DVS and ATIS streams (of
// ATIS only the change detections), runs of overflow bytes and reset bytes,
// events outside the sensor, the opening pass on several threads over the
// real recording, and the streams refused with their reasons. Fixtures
// come from the test codec, checked against the real file
// (codec_against_real_files_test.cpp).
#include <gtest/gtest.h>

#include <random>

#include "event_file_test_support.h"
#include "event_stream_codec.h"
#include "checked_reads.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/event_stream_decoder.h"
#include "quorvel/file_report.h"
#include "real_recordings.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace es = test_codec::event_stream;
using Bytes = std::vector<std::uint8_t>;

// Events with pauses of every length an overflow run takes: none, a byte's
// worth, a few bytes, seconds, a minute.
std::vector<test_codec::Event> withPauses(std::mt19937_64& rng, unsigned width, unsigned height) {
    // A pause is drawn from this table only at every 97th event, 52 times in 5000. The first draw
    // is at event 0, so the stream may start well after time zero. Neighbouring values such as
    // 126, 127 and 128 try both sides of a limit.
    const std::uint64_t pauses[] = {0, 0, 1, 62, 63, 64, 126, 127, 128, 188, 189, 190, 254, 1000, 3'000'000, 60'000'000};
    std::vector<test_codec::Event> events;
    std::uint64_t t = 0;
    for (unsigned i = 0; i < 5000; ++i) {
        // Between pauses the time moves by 0 to 2, so many neighbours share a time. It never goes
        // back, and the tests compare in this order, ties included.
        t += pauses[rng() % std::size(pauses)] * (i % 97 == 0 ? 1 : 0) + rng() % 3;
        events.push_back({t, static_cast<std::uint16_t>(rng() % width), static_cast<std::uint16_t>(rng() % height),
                          static_cast<std::uint8_t>(rng() & 1)});
    }
    return events;
}

TEST(EventStreamFile, DvsAndAtisStreamsReadBackEveryChangeAtItsTimeThroughAnyPause) {
    ScratchDir dir;
    std::mt19937_64 rng(8);
    const auto events = withPauses(rng, 640, 480);
    std::vector<es::Exposure> exposures;
    // One exposure per 50 events, 100 in all, its flag alternating. Each takes the time of a
    // change event, so the two kinds lie mixed in the stream, yet the comparison below expects the
    // change events alone.
    for (std::size_t i = 0; i < events.size(); i += 50) exposures.push_back({events[i].t, 3, 4, (i / 50) % 2 == 1});
    es::Options resets;
    resets.resetBytes = true;
    const std::pair<const char*, Bytes> files[] = {
        {"DVS events", es::encodeDvs(640, 480, events)},
        {"DVS events", es::encodeDvs(640, 480, events, resets)},
        {"ATIS events", es::encodeAtis(640, 480, events, exposures)},
    };
    // All three streams hold the same events, so one expected list serves them all. They also
    // share one file name: the reader of a round is gone before the next round overwrites its
    // file.
    for (const auto& [detail, bytes] : files) {
        SCOPED_TRACE(detail);
        writeBytes(dir.file("stream.es"), bytes);
        const auto reader = EvFileReader::createFileReader(dir.file("stream.es"));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->getWidth(), 640);
        EXPECT_EQ(reader->getHeight(), 480);
        // The report is a second interface of the same reader object. A reader without it makes
        // this cast throw, which fails the test.
        const auto& report = dynamic_cast<const EvFileReaderReport&>(*reader);
        EXPECT_EQ(report.fileFormat().name, "Event Stream");
        EXPECT_EQ(report.fileFormat().version, "2.0.0");
        EXPECT_EQ(report.fileFormat().detail, detail);
        EXPECT_FALSE(report.fileFormat().absoluteTime);
        // This holds for the streams with reset bytes and with exposures too, so neither may count
        // against the file.
        EXPECT_TRUE(report.readStatistics().clean());
        EXPECT_EQ(readCheckedFile(dir.file("stream.es")).events, asTuples(events));
    }
}

// Events the header's sensor does not have are dropped, counted; the rest
// read on.
TEST(EventStreamFile, EventsOutsideTheSensorAreDroppedAndNoted) {
    ScratchDir dir;
    // Both limits are exclusive: x 320 and y 240 are just outside, 319 and 239 are the last pixel.
    // The format stores times as steps from the event before, so a dropped event must still move
    // the clock: the event at 12 comes out right only if the dropped ones at 9 were counted in.
    const std::vector<test_codec::Event> events = {{5, 1, 1, 1}, {9, 320, 5, 0}, {9, 7, 240, 1}, {12, 319, 239, 0}, {300, 65535, 65535, 1}};
    writeBytes(dir.file("outside.es"), es::encodeDvs(320, 240, events));
    EXPECT_EQ(readCheckedFile(dir.file("outside.es")).events, (std::vector<Event>{{5, 1, 1, 1}, {12, 319, 239, 0}}));
    const FileOpening opening = openFileReader(dir.file("outside.es"));
    ASSERT_TRUE(opening.reader);
    // Nothing has been read through this reader yet, so the three drops (two at time 9, one at
    // 300) must already be known from opening the file.
    EXPECT_EQ(dynamic_cast<const EvFileReaderReport&>(*opening.reader).readStatistics().droppedEvents, 3u);
}

// The real recording counted on several threads, each stretch from a guess
// that starts at a byte that need not begin an event: the index is the one
// a single thread makes.
TEST(EventStreamFile, TheRealRecordingIsIndexedOnManyThreadsAsOnOne) {
    const auto dir = realRecordingsDir();
    if (!dir) GTEST_SKIP() << realRecordingsAbsence();
    const std::string path = (*dir / "es2_dvs.es").string();
    // The factory is called directly because the plan is its argument. A minimum of one chunk per
    // stretch lets even a short recording be split.
    auto openWith = [&](unsigned threads) {
        IndexPassPlan plan;
        plan.threads = threads;
        plan.minStretchChunks = 1;
        plan.stretchesPerThread = 3;
        return makeEventStreamReaderFactory(plan)->tryOpen(path);
    };
    const auto one = openWith(1);
    const auto many = openWith(6);
    ASSERT_TRUE(one && many);
    const auto& a = dynamic_cast<const IndexedFileReader<EventStreamDecoder>&>(*one).fileIndex();
    const auto& b = dynamic_cast<const IndexedFileReader<EventStreamDecoder>&>(*many).fileIndex();
    // These two checks give the comparison its meaning: without them, two passes that both ran as
    // one stretch would agree and prove nothing about joining stretches.
    EXPECT_EQ(a.stretches, 1u);
    EXPECT_GT(b.stretches, 1u);
    EXPECT_EQ(b.events, a.events);
    EXPECT_EQ(b.end, a.end);
    // Must stop the test on a mismatch, since the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(b.chunks.size(), a.chunks.size());
    for (std::size_t i = 0; i < a.chunks.size(); ++i) {
        // Checkpoints are compared whole, decoder state included, because a stretch joined one
        // byte off could still give the right totals.
        ASSERT_TRUE(a.chunks[i].state == b.chunks[i].state && a.chunks[i].items == b.chunks[i].items &&
                    a.chunks[i].minTime == b.chunks[i].minTime && a.chunks[i].maxTime == b.chunks[i].maxTime)
            << "checkpoint " << i;
    }
    EXPECT_EQ(readEverything(*many).events, readEverything(*one).events);
}

struct RefusedCase {
    const char* name;
    Bytes bytes;
    const char* reason;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of RefusedCase.
// Failures then show the case's name in place of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedEventStream : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEventStream, GivesAnEmptyHandleAndSaysWhy) {
    ScratchDir dir;
    expectRefusedSaying(dir, "refused.es", GetParam().bytes, GetParam().reason);
}

// The same ten bytes follow the header whatever its type, so a refusal cannot be put down to a
// file that ends after its header.
Bytes withEvents(Bytes header) {
    header.insert(header.end(), {0x02, 0x01, 0x00, 0x01, 0x00, 0x05, 0x02, 0x00, 0x02, 0x00});
    return header;
}

// Meant for shortening only: a size beyond the header's length would pad it with zeros instead of
// cutting it.
Bytes cutTo(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Each case should break one rule, or show which is checked first: GenericEvents has a 0 x 0
// sensor but must be refused for its type, so the type comes before the size. The two cuts fall at
// different fields: 15 bytes hold the 12 of the signature and 3 of the version but no type, 17 end
// inside the width. The names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEventStream,
    ::testing::Values(
        RefusedCase{"GenericEvents", withEvents(es::header(es::Type::Generic, 0, 0)), "Event Stream of generic events is not read"},
        RefusedCase{"ColourEvents", withEvents(es::header(es::Type::Colour, 320, 240)), "Event Stream of colour events is not read"},
        RefusedCase{"AsynchronousDisplay", withEvents(es::header(static_cast<es::Type>(3), 320, 240)), "Event Stream of type 3 is not read"},
        RefusedCase{"AnUnknownType", withEvents(es::header(static_cast<es::Type>(9), 320, 240)), "Event Stream of type 9 is not read"},
        RefusedCase{"Version1", withEvents(es::header(es::Type::Dvs, 320, 240, {1, 2, 0})), "Event Stream version 1.2.0 is not read (2.x is)"},
        RefusedCase{"Version3", withEvents(es::header(es::Type::Dvs, 320, 240, {3, 0, 0})), "Event Stream version 3.0.0 is not read"},
        RefusedCase{"NoWidth", withEvents(es::header(es::Type::Dvs, 0, 240)), "Event Stream header gives a sensor of 0 x 240 pixels"},
        RefusedCase{"TooTall", withEvents(es::header(es::Type::Atis, 320, 5000)), "Event Stream header gives a sensor of 320 x 5000 pixels (a sensor's sides are whole numbers from 1 to 4096)"},
        RefusedCase{"HeaderCutShort", cutTo(es::header(es::Type::Dvs, 320, 240), 17), "Event Stream header cut short"},
        RefusedCase{"HeaderEndingAtItsType", cutTo(es::header(es::Type::Dvs, 320, 240), 15), "Event Stream header cut short"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
