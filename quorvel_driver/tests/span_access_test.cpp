// The span access of every reader: pieces that add up to readRange, and a
// count that is readNext's without its events; a span of any density
// costs the reader no more memory than its piece (a ROS 2 bag's packet of
// any number of events too), and a piece that says stop ends the decoding
// at once.
#include "quorvel/span_access.h"

#include <gtest/gtest.h>

#include <random>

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
#include "heap_in_use.h"
#include "ros2_bag_test_support.h"

namespace quorvel {
namespace {

using testing::Format;

const Format kFormats[] = {Format::Evt3,   Format::Evt2,   Format::Evt21,   Format::Dat,        Format::Text,
                           Format::Aedat4, Format::Hdf5,   Format::Aedat2,  Format::Aedat31,    Format::EventStream};
// The readers whose span access decodes into a buffer of their own, so that
// a span costs them its piece whatever it holds (HDF5's reader takes a span
// whole through SpanReader's plain way, and is held to the rest only).
const Format kBoundedFormats[] = {Format::Evt3,   Format::Evt2,   Format::Evt21,   Format::Dat,       Format::Text,
                                  Format::Aedat4, Format::Aedat2, Format::Aedat31, Format::EventStream};

TEST(SpanAccess, PiecesOfAnySizeAddUpToReadRangeAndStopWhenAsked) {
    testing::ScratchDir dir;
    std::mt19937_64 rng(7);
    const auto events = testing::randomRecording(rng, 3000, 64, 32, 1000, 200'000);
    for (const Format format : kFormats) {
        const std::string path = dir.file(std::string("events_") + testing::formatName(format));
        const auto [width, height] = testing::sensorFor(format, 64, 32);
        testing::writeEventFile(format, path, events, {}, width, height);
        auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader) << testing::formatName(format);
        auto* access = dynamic_cast<EvFileSpanAccess*>(reader.get());
        ASSERT_NE(access, nullptr) << testing::formatName(format);
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        for (const std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
            for (const std::uint64_t from : {start, start + (end - start) / 3}) {
                const std::uint64_t length = (end - start) / 2;
                const auto whole = reader->readRange(from, length);
                std::vector<testing::Event> joined;
                const bool complete = access->readRangeInPieces(from, length, most, [&](const EventRecord* e, std::size_t n) {
                    EXPECT_GE(n, 1u);
                    EXPECT_LE(n, std::max<std::size_t>(most, 1));
                    for (std::size_t i = 0; i < n; ++i) joined.emplace_back(e[i].timestampUs, e[i].x, e[i].y, e[i].polarity);
                    return true;
                });
                EXPECT_TRUE(complete);
                EXPECT_EQ(joined, testing::asTuples(*whole)) << testing::formatName(format) << " pieces of " << most;
            }
        }
        std::size_t calls = 0;
        EXPECT_FALSE(access->readRangeInPieces(start, end - start, 10, [&](const EventRecord*, std::size_t) {
            return ++calls < 3;
        }));
        EXPECT_EQ(calls, 3u) << testing::formatName(format);
    }
}

TEST(SpanAccess, CountNextIsReadNextWithoutItsEvents) {
    testing::ScratchDir dir;
    std::mt19937_64 rng(11);
    const auto events = testing::randomRecording(rng, 2000, 32, 32, 500, 100'000);
    std::vector<TriggerRecord> triggers = {testing::triggerRecord(events[10].timestampUs, 1, 1),
                                           testing::triggerRecord(events[1500].timestampUs, 0, 0)};
    for (const Format format : kFormats) {
        const std::string path = dir.file(std::string("events_") + testing::formatName(format));
        const auto held = testing::hasTriggers(format) ? triggers : std::vector<TriggerRecord>{};
        const auto [width, height] = testing::sensorFor(format, 32, 32);
        testing::writeEventFile(format, path, events, held, width, height);
        auto counted = EvFileReader::createFileReader(path);
        auto read = EvFileReader::createFileReader(path);
        ASSERT_TRUE(counted && read) << testing::formatName(format);
        auto* access = dynamic_cast<EvFileSpanAccess*>(counted.get());
        ASSERT_NE(access, nullptr);
        std::vector<testing::Trigger> seenCounting, seenReading;
        counted->addTriggerCallback([&](const TriggerRecord& t) { seenCounting.emplace_back(t.timestampUs, t.id, t.polarity); });
        read->addTriggerCallback([&](const TriggerRecord& t) { seenReading.emplace_back(t.timestampUs, t.id, t.polarity); });
        while (!read->atEnd()) {
            const auto expected = read->readNext(33'333);
            EXPECT_EQ(access->countNext(33'333), expected ? expected->size() : 0) << testing::formatName(format);
            EXPECT_EQ(counted->currentTimestamp(), read->currentTimestamp());
        }
        EXPECT_TRUE(counted->atEnd());
        EXPECT_EQ(seenCounting, seenReading) << testing::formatName(format);
        EXPECT_EQ(seenCounting.size(), held.size()) << testing::formatName(format);
    }
}

// `count` events at one microsecond, row after row of the sensor: a burst
// no longer than a few frames of pixels, which a reader must give whole.
std::vector<EventRecord> burstAtOneTime(std::size_t count, unsigned width, unsigned height, std::uint64_t t) {
    std::vector<EventRecord> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto pixel = i % (std::size_t{width} * height);
        out.push_back(testing::record(t, static_cast<unsigned>(pixel % width), static_cast<unsigned>(pixel / width),
                                      static_cast<unsigned>(i / (std::size_t{width} * height)) & 1u));
    }
    return out;
}

// The bytes a built-in reader decoded since it was opened (its opening
// pass included), or nothing for a reader that does not say.
std::optional<std::uint64_t> bytesDecodedBy(const EvFileReader& reader) {
    if (auto* r = dynamic_cast<const IndexedFileReader<Evt3Decoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<Evt2Decoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<Evt21Decoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<DatDecoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<TextDecoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<Aedat2Decoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<Aedat31Decoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const IndexedFileReader<EventStreamDecoder>*>(&reader)) return r->bytesDecoded();
    if (auto* r = dynamic_cast<const Aedat4FileReader*>(&reader)) return r->bytesDecoded();
    return std::nullopt;
}

constexpr std::size_t kBurst = 1'500'000;
constexpr std::uint64_t kBurstTime = 5'000'000;

// kBurst events at kBurstTime (24 MiB as records) between sparse ones.
std::vector<EventRecord> recordingAroundABurst(unsigned width, unsigned height) {
    std::vector<EventRecord> events = {testing::record(1'000'000, 3, 4, 1), testing::record(4'999'999, 5, 6, 0)};
    const auto burst = burstAtOneTime(kBurst, width, height, kBurstTime);
    events.insert(events.end(), burst.begin(), burst.end());
    events.push_back(testing::record(kBurstTime + 1, 7, 8, 1));
    return events;
}

// The burst's microsecond alone, and the whole file of `events` events
// around it, read as pieces of 1000 and counted, each with no more memory
// than a few MiB beyond what the reader held before.
void expectTheBurstInBoundedMemory(EvFileReader& reader, std::uint64_t events) {
    auto* access = dynamic_cast<EvFileSpanAccess*>(&reader);
    ASSERT_NE(access, nullptr);
    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    for (const auto& [from, length] : {std::pair{kBurstTime, std::uint64_t{1}}, std::pair{start, end - start}}) {
        testing::HeapPeak heap;
        std::uint64_t handed = 0, pieces = 0, atBurst = 0;
        const bool complete = access->readRangeInPieces(from, length, 1000, [&](const EventRecord* e, std::size_t n) {
            heap.sample();
            EXPECT_LE(n, 1000u);
            for (std::size_t i = 0; i < n; ++i) atBurst += e[i].timestampUs == kBurstTime ? 1 : 0;
            handed += n;
            ++pieces;
            return true;
        });
        heap.sample();
        EXPECT_TRUE(complete);
        EXPECT_EQ(atBurst, kBurst);
        EXPECT_EQ(handed, length == 1 ? kBurst : events);
        EXPECT_GE(pieces, kBurst / 1000);
        if (heap.known()) {
            EXPECT_LT(heap.mostBeyondStart(), std::size_t{8} << 20) << "the span's events were held";
        }

        testing::HeapPeak kept;
        reader.seek(from);
        EXPECT_EQ(access->countNext(length), handed);
        EXPECT_EQ(reader.currentTimestamp(), std::min(from + length, end));
        kept.sample();
        if (kept.known()) {
            EXPECT_LT(kept.mostBeyondStart(), std::size_t{8} << 20) << "counting kept the events";
        }
    }
}

// 1.5 M events at one microsecond between sparse ones: 24 MiB as records,
// read as pieces of 1000 through a buffer of the reader's own, and
// counted without being made.
TEST(SpanAccess, ABurstAtOneMicrosecondIsCountedAndHandedOverInBoundedMemory) {
    testing::ScratchDir dir;
    for (const Format format : kBoundedFormats) {
        SCOPED_TRACE(testing::formatName(format));
        // AEDAT 2.0 tells its size only by a camera it names, the largest 640 x 480.
        const unsigned kBurstWidth = format == Format::Aedat2 ? 640 : 1280;
        const unsigned kBurstHeight = format == Format::Aedat2 ? 480 : 720;
        const auto events = recordingAroundABurst(kBurstWidth, kBurstHeight);
        const std::string path = dir.file(std::string("burst_") + testing::formatName(format));
        testing::writeEventFile(format, path, events, {}, kBurstWidth, kBurstHeight);
        auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        expectTheBurstInBoundedMemory(*reader, events.size());
    }
}

// A piece that says stop ends the read within the block of data being
// decoded (a block of the file, a packet), wherever the span would have
// gone on to.
TEST(SpanAccess, APieceThatSaysStopEndsTheDecodingAtOnce) {
    testing::ScratchDir dir;
    std::mt19937_64 rng(21);
    const auto many = testing::randomRecording(rng, 2'000'000, 640, 480, 1000, 2000);
    for (const Format format : kBoundedFormats) {
        SCOPED_TRACE(testing::formatName(format));
        // Enough for the file to be several blocks long; the formats of
        // vectors need more events for that.
        const bool vectors = format == Format::Evt3 || format == Format::Evt21;
        const std::vector<EventRecord> events(many.begin(), many.begin() + (vectors ? 2'000'000 : 400'000));
        const std::string path = dir.file(std::string("long_") + testing::formatName(format));
        testing::writeEventFile(format, path, events, {}, 640, 480);
        const std::uint64_t fileBytes = testing::readBytes(path).size();
        ASSERT_GT(fileBytes, 4 * kBlockBytes);
        auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        auto* access = dynamic_cast<EvFileSpanAccess*>(reader.get());
        ASSERT_NE(access, nullptr);
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        const auto before = bytesDecodedBy(*reader);
        ASSERT_TRUE(before);
        std::size_t calls = 0;
        EXPECT_FALSE(access->readRangeInPieces(start, end - start, 100, [&](const EventRecord*, std::size_t) {
            ++calls;
            return false;
        }));
        EXPECT_EQ(calls, 1u);
        const std::uint64_t decoded = *bytesDecodedBy(*reader) - *before;
        EXPECT_LE(decoded, kBlockBytes) << "decoded " << decoded << " of " << fileBytes << " bytes before the stop took";
        // And the reader reads on as if nothing had happened.
        EXPECT_EQ(testing::exerciseFileReader(*reader, 3), "");
    }
}

// A bag whose one evt3 packet holds the burst (a few hundred kilobytes of
// vector words), in both containers: counted and handed over through a
// buffer of the reader's own; a piece that says stop ends the read within
// the packet, and the reader reads on as before.
TEST(SpanAccess, ABagPacketOfAHugeBurstIsCountedAndHandedOverInBoundedMemory) {
    namespace bag = test_codec::ros2;
    testing::ScratchDir dir;
    constexpr unsigned kBurstWidth = 1280, kBurstHeight = 720;
    const auto events = recordingAroundABurst(kBurstWidth, kBurstHeight);
    testing::BagFixture f;
    f.width = kBurstWidth;
    f.height = kBurstHeight;
    f.topics = {{"/events"}};
    f.events = testing::codecEvents(events);
    // One packet for the whole recording.
    f.messages = bag::messagesOf(bag::evt3Packets(kBurstWidth, kBurstHeight, f.events, {}, std::size_t{1} << 30), 0, 1'000'000'000, 1'000);
    ASSERT_EQ(f.messages.size(), 1u);
    for (const testing::BagForm form : {testing::BagForm::Db3, testing::BagForm::McapLz4}) {
        SCOPED_TRACE(testing::bagFormName(form));
        const std::string path = dir.file(testing::isDb3(form) ? "burst.db3" : "burst.mcap");
        testing::writeBag(form, f, path);
        auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        expectTheBurstInBoundedMemory(*reader, events.size());

        // Stopped at the first piece: no more of the packet is handed over,
        // and what the reader gives next is not cut where the stop fell.
        auto* access = dynamic_cast<EvFileSpanAccess*>(reader.get());
        std::uint64_t start = 0, end = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        std::size_t calls = 0;
        EXPECT_FALSE(access->readRangeInPieces(start, end - start, 100, [&](const EventRecord*, std::size_t) {
            ++calls;
            return false;
        }));
        EXPECT_EQ(calls, 1u);
        const auto whole = reader->readRange(kBurstTime, end - kBurstTime);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->size(), kBurst + 1);
        EXPECT_EQ(testing::exerciseFileReader(*reader, 5), "");
    }
}

}  // namespace
}  // namespace quorvel
