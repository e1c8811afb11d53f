/*
 * Tests how batches of events become published live frames and a frame rate, with a fake clock in
 * place of real time. Two times run side by side: event timestamps close a drawing window after
 * 33000 microseconds, while fake nanoseconds end a rate period after one second. The tests feed
 * batches through deliver(), then inspect the fixture's frame and rate.
 */
#include "live/live_window.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quorvel_native {
namespace {

using quorvel::EventRecord;

std::int64_t fakeNowNs = 0;
std::int64_t fakeClock() { return fakeNowNs; }

EventRecord event(std::uint64_t t, std::uint16_t x = 0, std::uint16_t y = 0, std::uint8_t polarity = 1) {
    EventRecord record;
    record.timestampUs = t;
    record.x = x;
    record.y = y;
    record.polarity = polarity;
    return record;
}

// A 4 x 2 live frame whose frame-rate period began at fake time 0.
struct LiveWindowTest : ::testing::Test {
    LiveFrameAccumulator frame;
    // No test here counts 77 frames, so finding it again shows that the rate was not written.
    std::atomic<std::uint32_t> liveFrameRate{77};

    LiveWindowTest() {
        frame.width = 4;
        frame.height = 2;
        frame.accumulation.assign(8, 0);
        frame.rateMarkNs = 0;
        // The fake time is a global that outlives the fixture, so each test has to set it back.
        fakeNowNs = 0;
    }

    void deliver(std::int64_t nowNs, std::vector<EventRecord> batch) {
        fakeNowNs = nowNs;
        accumulateLiveBatch(frame, batch.data(), batch.data() + batch.size(), liveFrameRate, fakeClock);
    }
};

TEST_F(LiveWindowTest, FrameRateIsTheCountOfTheLastWholeSecondAndKeptUntilTheNextPeriodEnds) {
    deliver(100, {event(0)});
    deliver(200, {event(33000)});
    deliver(300, {event(66000)});
    // One nanosecond short of the second, and only 4000 past the window begun at 66000, so neither
    // the rate nor the frame count changes.
    deliver(999999999, {event(70000)});
    EXPECT_EQ(liveFrameRate.load(), 77u) << "no period has ended yet";
    EXPECT_EQ(frame.framesThisSecond, 2u);

    // A batch that publishes at the period's end counts in the ending period.
    deliver(1000000000, {event(99000)});
    EXPECT_EQ(liveFrameRate.load(), 3u);
    EXPECT_EQ(frame.framesThisSecond, 0u);
    EXPECT_EQ(frame.rateMarkNs, 1000000000);

    deliver(1500000000, {event(132000)});
    EXPECT_EQ(liveFrameRate.load(), 3u) << "kept while the new period runs";
    // Only 8000 after the last publication, so no frame is added, yet the period ends with the one
    // from 132000. The next period starts at this batch's time, not at 2000000000.
    deliver(2100000000, {event(140000)});
    EXPECT_EQ(liveFrameRate.load(), 1u);
    EXPECT_EQ(frame.rateMarkNs, 2100000000);
}

TEST_F(LiveWindowTest, TimeReversalResetsTheCountWithoutEndingThePeriod) {
    deliver(100, {event(50000)});
    deliver(200, {event(83000)});
    EXPECT_EQ(frame.framesThisSecond, 1u);
    // Time falls from 83000 to 10, so the window restarts at the batch's last time, 20. The
    // sequence keeps the 1 it got from the frame at 83000.
    deliver(5000000000, {event(10), event(20, 1, 0)});
    EXPECT_EQ(frame.framesThisSecond, 0u);
    EXPECT_EQ(frame.windowStartUs, 20u);
    EXPECT_EQ(frame.rateMarkNs, 0) << "the reversed batch is not drawn, so the rate is not updated";
    EXPECT_EQ(liveFrameRate.load(), 77u);
    EXPECT_EQ(frame.accumulation, std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(frame.sequence, 1u);
}

TEST_F(LiveWindowTest, NothingHappensWithoutAFrameOrWithAnEmptyBatch) {
    // Enough fake time to end a period, so an unchanged rateMarkNs shows that the empty batch had
    // no effect.
    deliver(5000000000, {});
    EXPECT_FALSE(frame.windowStarted);
    EXPECT_EQ(frame.rateMarkNs, 0);

    frame.width = 0;
    frame.height = 0;
    frame.accumulation.clear();
    deliver(5000000000, {event(0), event(40000)});
    EXPECT_FALSE(frame.windowStarted);
    EXPECT_EQ(frame.sequence, 0u);
    EXPECT_EQ(frame.rateMarkNs, 0);
}

TEST_F(LiveWindowTest, PublicationReusesTheTwoBuffersAndStartsEachWindowEmpty) {
    deliver(0, {event(0, 1, 1)});
    deliver(0, {event(33000, 2, 1)});
    ASSERT_EQ(frame.sequence, 1u);
    // Pixels lie row by row at y * 4 + x, so (1, 1) is index 5 and (2, 1) is index 6. Polarity 1
    // draws a 2, polarity 0 a 1.
    EXPECT_EQ(frame.published, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 2, 2, 0}));
    EXPECT_EQ(frame.accumulation, std::vector<std::uint8_t>(8, 0));
    const std::set<const std::uint8_t*> storage = {frame.published.data(), frame.accumulation.data()};
    for (std::uint64_t t = 66000; t <= 660000; t += 33000) {
        // The event at t closes the window but is still drawn in the frame being published, not in
        // the next one.
        deliver(0, {event(t - 1, 3, 0, 0), event(t)});
        EXPECT_EQ(frame.published, (std::vector<std::uint8_t>{2, 0, 0, 1, 0, 0, 0, 0})) << t;
        EXPECT_EQ(frame.accumulation, std::vector<std::uint8_t>(8, 0)) << t;
        // Compared as a set: the buffers may trade places, but neither may be reallocated.
        EXPECT_EQ(storage, (std::set<const std::uint8_t*>{frame.published.data(), frame.accumulation.data()})) << t;
    }
    // One frame before the loop and 19 in it, from 66000 to 660000 in steps of 33000.
    EXPECT_EQ(frame.sequence, 20u);
}

// A camera that stops or reopens leaves an empty frame behind: no window,
// no published frame, no frames counted. The frame-rate period goes on,
// and both buffers keep their storage, so that the driver thread does not
// allocate when the next stream publishes.
TEST_F(LiveWindowTest, ResetEmptiesTheFrameButKeepsTheRatePeriodAndTheStorage) {
    deliver(100, {event(0, 1, 1)});
    deliver(200, {event(33000, 2, 1)});
    // Only 17000 into the window, so this pixel stays unpublished and gives reset() something to
    // clear.
    deliver(300, {event(50000, 3, 0)});
    ASSERT_EQ(frame.sequence, 1u);
    ASSERT_EQ(frame.framesThisSecond, 1u);
    const std::uint8_t* accumulationStorage = frame.accumulation.data();
    const std::size_t publishedCapacity = frame.published.capacity();

    frame.reset(4, 2);
    EXPECT_EQ((std::vector<std::uint64_t>{frame.width, frame.height, frame.sequence, frame.timestampUs,
                                          frame.framesThisSecond}),
              (std::vector<std::uint64_t>{4, 2, 0, 0, 0}));
    EXPECT_FALSE(frame.windowStarted);
    EXPECT_EQ(frame.accumulation, std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(frame.published.empty());
    EXPECT_EQ(frame.accumulation.data(), accumulationStorage);
    EXPECT_EQ(frame.published.capacity(), publishedCapacity);
    EXPECT_EQ(frame.rateMarkNs, 0);

    // The next window starts at the next batch, however early its time.
    deliver(400, {event(10, 0, 0)});
    // The window began at 10, so 33010 closes it. Had the old start survived the reset, the batch
    // at 10 would have been a time reversal.
    deliver(500, {event(33010, 1, 0, 0)});
    ASSERT_EQ(frame.sequence, 1u);
    EXPECT_EQ(frame.published, (std::vector<std::uint8_t>{2, 1, 0, 0, 0, 0, 0, 0}));

    frame.reset(0, 0);
    EXPECT_EQ((std::vector<std::uint64_t>{frame.width, frame.height, frame.sequence}),
              (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_TRUE(frame.accumulation.empty());
    EXPECT_TRUE(frame.published.empty());
}

}  // namespace
}  // namespace quorvel_native
