// The span access of every reader: pieces that add up to readRange, and a
// count that is readNext's without its events.
#include "quorvel/span_access.h"

#include <gtest/gtest.h>

#include <random>

#include "event_file_test_support.h"

namespace quorvel {
namespace {

using testing::Format;

const Format kFormats[] = {Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Text, Format::Aedat4,
                           Format::Hdf5};

TEST(SpanAccess, PiecesOfAnySizeAddUpToReadRangeAndStopWhenAsked) {
    testing::ScratchDir dir;
    std::mt19937_64 rng(7);
    const auto events = testing::randomRecording(rng, 3000, 64, 32, 1000, 200'000);
    for (const Format format : kFormats) {
        const std::string path = dir.file(std::string("events_") + testing::formatName(format));
        testing::writeEventFile(format, path, events, {}, 64, 32);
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
        testing::writeEventFile(format, path, events, held, 32, 32);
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

}  // namespace
}  // namespace quorvel
