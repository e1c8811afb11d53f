// Offsets past 4 GiB: a sparse EVT 3.0 file whose hole reads as zero words
// (ADDR_Y 0, no events), with events on both sides of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "event_file_test_support.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace words = test_codec::evt3;

TEST(LargeFile, EventsPastFourGibibytesAreCountedAndRead) {
    ScratchDir dir;
    const std::string path = dir.file("large.raw");
    const auto head = words::encodeRaw(640, 480, {words::timeHigh(0), words::addrY(1), words::addrX(2, 0)});
    // The shift is done in 64 bits because 9 << 29 overflows a 32-bit int. An offset cut to 32
    // bits would land near 512 MiB, inside the hole, where there is no event.
    const std::uint64_t tailOffset = (std::uint64_t{9} << 29) + 6;  // 4.5 GiB, word-aligned after the header
    std::vector<std::uint8_t> tail;
    // The hole's zero words have set the row to 0, so the tail names its own row, 5. Its events
    // fall at 1 * 4096 + 0 = 4096 us and 4096 + 9 = 4105 us.
    for (const std::uint16_t w : {words::timeHigh(1), words::addrY(5), words::addrX(3, 0), words::timeLow(9),
                                  words::trigger(2, 1), words::addrX(4, 0)}) {
        test_codec::appendLittleEndian(tail, w, 2);
    }
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    // Growing the file leaves the gap unwritten, so it takes little disk space where sparse files
    // are supported.
    std::filesystem::resize_file(path, head.size() + tailOffset);
    {
        // Opening with out alone would truncate the file and lose the head and the hole.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(head.size() + tailOffset));
        out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    ASSERT_GT(std::filesystem::file_size(path), std::uint64_t{1} << 32);

    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    std::uint64_t count = 0, end = 0;
    reader->getEventCount(count);
    reader->getEndTimestamp(end);
    EXPECT_EQ(count, 3u);
    // The end is exclusive, one past the last event at 4105.
    EXPECT_EQ(end, 4096u + 9 + 1);
    EXPECT_EQ(asTuples(*reader->readRange(4096, 100)), (std::vector<Event>{{4096, 3, 5, 0}, {4105, 4, 5, 0}}));
    std::vector<Trigger> triggers;
    reader->addTriggerCallback([&](const TriggerRecord& t) { triggers.emplace_back(t.timestampUs, t.id, t.polarity); });
    // Starting at 4100 leaves out the event at 4096.
    reader->seek(4100);
    EXPECT_EQ(reader->readNext(100)->size(), 1u);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{4105, 2, 1}}));
}

}  // namespace
}  // namespace quorvel
