/*
 * Drives a recorder from the producer's side: batches go in through append(), a scripted sink
 * receives them, and a log shared with that sink shows what was written and in which order. The
 * log is read only after finish() has returned, since until then accepted batches may still be
 * waiting in the queue. The cases cover a slow sink, triggers merged among events, a sink that
 * fails midway and a batch larger than the queue.
 */
#include "recording/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "virtual_camera_test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::ScriptedSink;
using quorvel::testing::SinkLog;

// Four events share each microsecond, so 1000 events from firstUs end at firstUs + 249. Batches
// started 2000 us apart therefore never step back in time.
std::vector<EventRecord> batchAt(std::uint64_t firstUs, std::size_t count) {
    std::vector<EventRecord> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        events[i].timestampUs = firstUs + i / 4;
        events[i].x = static_cast<std::uint16_t>(i % 640);
        events[i].y = static_cast<std::uint16_t>(i % 480);
        events[i].polarity = static_cast<std::uint8_t>(i & 1);
    }
    return events;
}

TEST(Recorder, WaitsForASlowSinkAndLosesNothing) {
    auto log = std::make_shared<SinkLog>();
    // Room for two batches; the sink takes 2 ms per batch.
    Recorder recorder(std::make_unique<ScriptedSink>(log, 2ms), "slow", 2000);
    std::vector<EventRecord> sent;
    for (int i = 0; i < 40; ++i) {
        const auto batch = batchAt(static_cast<std::uint64_t>(i) * 2000, 1000);
        ASSERT_TRUE(recorder.append(batch.data(), batch.size(), nullptr, 0));
        sent.insert(sent.end(), batch.begin(), batch.end());
    }
    // The 40 batches go in without a pause while the queue has room for two, so append() must have
    // blocked at least once.
    EXPECT_GT(recorder.producerWaits(), 0u);
    EXPECT_TRUE(recorder.finish());
    EXPECT_TRUE(quorvel::testing::sameEvents(sent, log->events));
    EXPECT_EQ(log->finishes, 1);
    // Finished: later batches are refused, and finishing again changes
    // nothing.
    const auto late = batchAt(100000, 10);
    EXPECT_FALSE(recorder.append(late.data(), late.size(), nullptr, 0));
    EXPECT_TRUE(recorder.finish());
    EXPECT_EQ(log->finishes, 1);
}

TEST(Recorder, PutsEachTriggerAfterTheEventsOfItsMicrosecond) {
    auto log = std::make_shared<SinkLog>();
    Recorder recorder(std::make_unique<ScriptedSink>(log), "merge");
    std::vector<EventRecord> events(4);
    const std::uint64_t times[] = {10, 20, 20, 30};
    for (int i = 0; i < 4; ++i) events[i].timestampUs = times[i];
    std::vector<TriggerRecord> triggers(3);
    triggers[0].timestampUs = 5;
    triggers[1].timestampUs = 20;
    triggers[2].timestampUs = 40;
    ASSERT_TRUE(recorder.append(events.data(), events.size(), triggers.data(), triggers.size()));
    ASSERT_TRUE(recorder.finish());
    // In order of time: trigger 5, events 10, 20 and 20, trigger 20, event 30, trigger 40.
    EXPECT_EQ(std::string(log->order.begin(), log->order.end()), "teeetet");
    EXPECT_EQ(log->triggers.size(), 3u);
}

TEST(Recorder, AFailedWriteStopsTheRecordingKeepingWhatWasWritten) {
    auto log = std::make_shared<SinkLog>();
    Recorder recorder(std::make_unique<ScriptedSink>(log, 0us, 2500), "full disk", 4000);
    std::vector<EventRecord> sent;
    bool refused = false;
    const auto start = std::chrono::steady_clock::now();
    // Far more than the queue holds: once the sink has failed, nothing may
    // wait for it any more.
    for (int i = 0; i < 200; ++i) {
        const auto batch = batchAt(static_cast<std::uint64_t>(i) * 2000, 1000);
        if (!recorder.append(batch.data(), batch.size(), nullptr, 0)) refused = true;
        // Stops at the first refusal, so sent stays an unbroken run from the first event.
        if (!refused) sent.insert(sent.end(), batch.begin(), batch.end());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(recorder.failed());
    // The failure is reported, yet the sink is still finished, once.
    EXPECT_FALSE(recorder.finish());
    EXPECT_EQ(log->finishes, 1);
    // 2500 events are two whole batches and half of the third. What was accepted beyond that never
    // reached the log, so sent is cut to the same length.
    ASSERT_EQ(log->events.size(), 2500u);
    sent.resize(2500);
    EXPECT_TRUE(quorvel::testing::sameEvents(sent, log->events));
}

TEST(Recorder, TakesABatchLargerThanTheWholeQueue) {
    auto log = std::make_shared<SinkLog>();
    Recorder recorder(std::make_unique<ScriptedSink>(log), "huge", 100);
    const auto batch = batchAt(0, 5000);
    ASSERT_TRUE(recorder.append(batch.data(), batch.size(), nullptr, 0));
    // The same batch again takes time back from 1249 to 0, so only the count is compared.
    ASSERT_TRUE(recorder.append(batch.data(), batch.size(), nullptr, 0));
    EXPECT_TRUE(recorder.finish());
    EXPECT_EQ(log->events.size(), 10000u);
}

}  // namespace
}  // namespace quorvel
