// The test codec held against the recordings that other tools wrote, where
// one of its formats has one: a codec written from the same notes as a
// reader can share the reader's misreading of them, a real file cannot.
// (The AEDAT 4 header's layout is held against the real recording in
// aedat4_reader_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>

#include "event_file_test_support.h"
#include "event_stream_codec.h"
#include "real_recordings.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace es = test_codec::event_stream;

// The codec's decoder finds in the real DVS stream what the format notes
// say it holds, and its encoder writes those events back byte for byte.
TEST(EventStreamCodec, ReadsTheRealDvsFileAsTheNotesDescribeItAndWritesItBackByteForByte) {
    const auto dir = realRecordingsDir();
    if (!dir) GTEST_SKIP() << realRecordingsAbsence();
    const auto bytes = readBytes((*dir / "es2_dvs.es").string());
    ASSERT_EQ(bytes.size(), 2'373'138u);
    es::Tally tally;
    const test_codec::Decoded decoded = es::decode(bytes, &tally);
    EXPECT_EQ(decoded.width, 320u);
    EXPECT_EQ(decoded.height, 240u);
    ASSERT_EQ(decoded.events.size(), 473'225u);
    std::uint64_t on = 0;
    unsigned maxX = 0, maxY = 0;
    for (const auto& e : decoded.events) {
        on += e.p;
        maxX = std::max<unsigned>(maxX, e.x);
        maxY = std::max<unsigned>(maxY, e.y);
    }
    EXPECT_EQ(on, 270'001u);
    EXPECT_EQ(decoded.events.front().t, 0u);
    EXPECT_EQ(decoded.events.back().t, 999'000u);
    EXPECT_EQ(maxX, 319u);
    EXPECT_EQ(maxY, 239u);
    EXPECT_EQ(tally.overflowBytes, 6'993u);
    EXPECT_EQ(tally.resetBytes, 0u);
    EXPECT_EQ(tally.largestDelta, 111u);
    EXPECT_EQ(tally.zeroDeltas, 472'226u);
    EXPECT_TRUE(tally.endsOnAnEvent);

    EXPECT_TRUE(es::encodeDvs(decoded.width, decoded.height, decoded.events) == bytes)
        << "the codec does not lay the events out as the real file does";
}

}  // namespace
}  // namespace quorvel
