/*
 * Runs the simulated camera through its public interface and checks what its callbacks, its
 * statistics and its recordings receive. Most tests share one pattern: callbacks are added first,
 * the stream is started, a manual clock is moved on, and the collected events are examined against
 * that clock. The tests of stopping and closing that need real threads pass no clock and wait in
 * real time, with deadlines where a wait could hang. Many bounds rest on the stream being cut into
 * batches on a grid of 2 ms, which at 2 million events a second means about 4,000 events each.
 */
#include "cameras/virtual_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cameras/simulated_camera.h"
#include "event_file_test_support.h"
#include "manual_stream_clock.h"
#include "virtual_camera_test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::FileContent;
using quorvel::testing::ManualStreamClock;
using quorvel::testing::ScratchDir;
using quorvel::testing::ScriptedSink;
using quorvel::testing::SinkLog;
using quorvel::testing::StreamCollector;

// Without a clock a null pointer is passed on, and the test has to wait in real time. The null
// second argument is the notice of closing, which the test of a closed camera passes itself.
std::shared_ptr<VirtualCamera> simulatedCamera(double eventRate = 2e6, std::uint16_t width = 640,
                                               std::uint16_t height = 480, std::shared_ptr<StreamClock> clock = {}) {
    SimulatedCameraConfig config;
    config.serial = "QV-SIM-TEST";
    config.width = width;
    config.height = height;
    config.eventRate = eventRate;
    return openSimulatedCamera(config, nullptr, std::move(clock));
}

TEST(VirtualCamera, StreamsOrderedBatchesOfAtMostTwoMillisecondsAtItsRate) {
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    StreamCollector collector;
    // Zero is the id of a callback that was not added.
    ASSERT_NE(camera->addEventCallback(collector.eventCallback()), 0);
    ASSERT_TRUE(camera->startStreaming());
    EXPECT_TRUE(camera->startStreaming());  // already streaming
    ASSERT_TRUE(clock->runFor(1000ms));
    // Paced by its clock: after a second, the batches of that second and no
    // later one.
    const std::vector<EventRecord> delivered = collector.events();
    // The events were copied before this stop, so the bounds below judge only what the clock let
    // through.
    camera->stopStreaming();
    ASSERT_FALSE(delivered.empty());
    // The last batch due after 1,000,000 us covers 998,000 up to but not including 1,000,000, so
    // the last event must lie in that stretch.
    EXPECT_GE(delivered.back().timestampUs, 998000u);
    EXPECT_LT(delivered.back().timestampUs, 1000000u);

    std::uint64_t last = 0, inFirstSecond = 0;
    for (const auto& batch : collector.batches()) {
        ASSERT_FALSE(batch.events.empty());
        const std::uint64_t first = batch.events.front().timestampUs;
        EXPECT_LT(batch.events.back().timestampUs - first, 2000u);
        // Length alone would let a batch straddle the grid: events at 3,999 and 4,000 us are 1 us
        // apart, but 3999 / 2000 is 1 and 4000 / 2000 is 2.
        EXPECT_EQ(first / 2000, batch.events.back().timestampUs / 2000);
        for (const EventRecord& event : batch.events) {
            // The last time is carried from batch to batch, so order is checked across their seams
            // too. Equal times are allowed.
            ASSERT_GE(event.timestampUs, last);
            ASSERT_LT(event.x, 640);
            ASSERT_LT(event.y, 480);
            ASSERT_LE(event.polarity, 1);
            last = event.timestampUs;
            inFirstSecond += event.timestampUs < 1000000;
        }
    }
    // Within a fifth of the rate: between 1.6 and 2.4 million events.
    EXPECT_NEAR(static_cast<double>(inFirstSecond), 2e6, 0.2 * 2e6);
}

// A slow stream, whose data rate is counted from every batch, and a fast
// one, counted from a sample of its batches, within the same bounds.
class StatisticsAtRate : public ::testing::TestWithParam<double> {};

// The times of the reports are taken from the manual clock, so a slow machine does not stretch the
// gaps between them.
TEST_P(StatisticsAtRate, AreReportedAboutEveryTwoHundredMilliseconds) {
    const double rate = GetParam();
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(rate, 640, 480, clock);
    std::atomic<std::uint64_t> delivered{0};
    // A batch comes as a pointer range with its end past the last event, so the difference is the
    // count.
    camera->addEventCallback([&](const EventRecord* first, const EventRecord* last) { delivered += static_cast<std::uint64_t>(last - first); });
    std::mutex mutex;
    std::vector<StreamClock::Duration> times;
    std::vector<StatisticsRecord> records;
    camera->setStatisticsCallback([&](const StatisticsRecord& record) {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(clock->now());
        records.push_back(record);
    });
    ASSERT_TRUE(camera->startStreaming());
    // Reports every 200 ms would come at 200, 400, 600, 800 and 1000 ms, with 100 ms to spare; the
    // bounds below accept three to six.
    ASSERT_TRUE(clock->runFor(1100ms));
    camera->stopStreaming();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(records.size(), 3u);
    EXPECT_LE(records.size(), 6u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 190ms);
        EXPECT_LT(times[i] - times[i - 1], 1000ms);
    }
    std::uint64_t events = 0, bytes = 0;
    for (const auto& record : records) {
        events += record.eventRatePerSecond;
        bytes += record.dataRateBytesPerSecond;
    }
    const double meanRate = static_cast<double>(events) / static_cast<double>(records.size());
    // At 200,000 events a second the mean of the reports may lie between 140,000 and 260,000.
    EXPECT_NEAR(meanRate, rate, 0.3 * rate);
    // The stream ran for 1.1 s, so 200,000 a second should give about 220,000 events, give or take
    // 60,000.
    EXPECT_NEAR(static_cast<double>(delivered.load()), 1.1 * rate, 0.3 * rate) << "every event delivered";
    // EVT 3.0 takes between one and a few 16-bit words per event.
    EXPECT_GT(bytes, events);
    // Both sums run over the same reports, so their ratio is bytes per event; eight bytes are four
    // words.
    EXPECT_LT(bytes, 8 * events);
}

// The rate is cast to a whole number for the name, giving 200000 and 5000000: the decimal point of
// a printed double is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Rates, StatisticsAtRate, ::testing::Values(2e5, 5e6),
                         [](const auto& info) { return std::to_string(static_cast<long>(info.param)); });

// The region covers x from 220 to 419 and y from 190 to 289. It is enabled only after all four
// values are set, and before the stream starts, so even the first batch must be filtered.
TEST(VirtualCamera, TheRegionOfInterestKeepsOnlyTheEventsInsideIt) {
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    auto roi = camera->getTool(ToolType::RegionOfInterest);
    ASSERT_TRUE(roi->setValue("width", std::int32_t{200}));
    ASSERT_TRUE(roi->setValue("height", std::int32_t{100}));
    ASSERT_TRUE(roi->setValue("x", std::int32_t{220}));
    ASSERT_TRUE(roi->setValue("y", std::int32_t{190}));
    ASSERT_TRUE(roi->setValue("enabled", true));
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(300000); }));

    // Switched off while streaming: the whole sensor comes back.
    ASSERT_TRUE(roi->setValue("enabled", false));
    // One batch of margin around the switch. If the last event so far is at 301,999, switched is
    // 303,999: events before 301,999 must lie inside, events from 303,999 on may lie anywhere, and
    // those in between are not judged.
    const std::uint64_t switched = collector.events().back().timestampUs + 2000;
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(switched + 300000); }));
    camera->stopStreaming();

    std::uint64_t inside = 0, outsideAfter = 0;
    for (const EventRecord& event : collector.events()) {
        const bool within = event.x >= 220 && event.x < 420 && event.y >= 190 && event.y < 290;
        if (event.timestampUs < switched - 2000) {
            ASSERT_TRUE(within) << event.x << "," << event.y << " at " << event.timestampUs;
            ++inside;
        } else if (event.timestampUs >= switched && !within) {
            ++outsideAfter;
        }
    }
    EXPECT_GT(inside, 1000u);
    // The region is 20,000 of 307,200 pixels, and 300 ms at full rate bring about 600,000 events,
    // so 100,000 outside it is a low bar once the filter is off.
    EXPECT_GT(outsideAfter, 100000u);
}

// The limit is checked from both sides: no stretch of 10 ms may exceed its share, and the stream
// as a whole may not fall far below what it is allowed.
TEST(VirtualCamera, TheRateLimiterHoldsTheStreamToItsLimit) {
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    auto limiter = camera->getTool(ToolType::EventRateLimiter);
    ASSERT_TRUE(limiter->set("maxEventsPerSecond", std::int32_t{300000}));
    ASSERT_TRUE(limiter->set("enabled", true));
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(500000); }));
    camera->stopStreaming();
    const auto events = collector.events();
    std::size_t end = 0;
    // A sliding window: for each first event, end moves on to the first event at least 10 ms later
    // and never goes back, so the list is walked once. The limit of 300,000 a second allows 3,000
    // in a window, wherever it begins and not only on a fixed grid.
    for (std::size_t begin = 0; begin < events.size(); ++begin) {
        while (end < events.size() && events[end].timestampUs < events[begin].timestampUs + 10000) ++end;
        ASSERT_LE(end - begin, 3000u) << "10 ms from " << events[begin].timestampUs;
    }
    std::uint64_t firstHalfSecond = 0;
    for (const EventRecord& event : events) firstHalfSecond += event.timestampUs < 500000;
    // Half a second at the limit is 150,000 events; at least 135,000 must come through.
    EXPECT_GT(firstHalfSecond, 0.9 * 150000);
}

TEST(VirtualCamera, ARecordingReadBackHoldsExactlyWhatWasDelivered) {
    ScratchDir dir;
    const std::string path = dir.file("recording.raw");
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    auto trigger = camera->getTool(ToolType::ExternalTrigger);
    ASSERT_TRUE(trigger->set("periodUs", std::int32_t{5000}));
    ASSERT_TRUE(trigger->set("channel", std::int32_t{3}));
    ASSERT_TRUE(trigger->set("enabled", true));
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    camera->addTriggerCallback(collector.triggerCallback());
    // Started before the stream, so the file holds it from the first batch and can be compared
    // with all that was collected.
    ASSERT_TRUE(camera->startRecording(path));
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(300000); }));
    camera->stopStreaming();  // finishes the file

    // Decoded by another decoder than ours: what was delivered, in time
    // order, and as many events as our reader counts.
    const FileContent file = quorvel::testing::readWholeFile(path);
    ASSERT_TRUE(file.readable);
    EXPECT_EQ(file.width, 640);
    EXPECT_EQ(file.height, 480);
    // The whole collection is compared, event by event, so this fails on a lost, added or altered
    // event.
    EXPECT_TRUE(quorvel::testing::sameEvents(collector.events(), file.events));
    EXPECT_EQ(file.readerCount, file.events.size());
    std::size_t backwards = 0;
    for (std::size_t i = 1; i < file.events.size(); ++i) backwards += file.events[i].timestampUs < file.events[i - 1].timestampUs;
    EXPECT_EQ(backwards, 0u);
    const auto triggers = collector.triggers();
    // An edge every 2,500 us from zero gives 120 edges before 300,000 us.
    ASSERT_GE(triggers.size(), 120u);  // two edges per 5 ms
    ASSERT_EQ(file.triggers.size(), triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        EXPECT_EQ(file.triggers[i].timestampUs, triggers[i].timestampUs);
        EXPECT_EQ(file.triggers[i].polarity, triggers[i].polarity);
        EXPECT_EQ(file.triggers[i].id, 3);
        // Edges alternate, starting with a rising one: polarity 1 at 0, 0 at 2,500, 1 at 5,000 and
        // so on.
        EXPECT_EQ(triggers[i].timestampUs, 2500 * i);
        EXPECT_EQ(triggers[i].polarity, i % 2 == 0 ? 1 : 0);
    }
}

TEST(VirtualCamera, ARecordingStartedAndStoppedMidStreamHoldsTheBatchesInBetween) {
    ScratchDir dir;
    const std::string path = dir.file("middle.raw");
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    std::mutex mutex;
    std::vector<EventRecord> all;
    std::vector<EventRecord> whileRecording;  // delivered while the flag was up
    std::atomic<bool> recording{false};
    camera->addEventCallback([&](const EventRecord* first, const EventRecord* last) {
        std::lock_guard<std::mutex> lock(mutex);
        all.insert(all.end(), first, last);
        if (recording.load()) whileRecording.insert(whileRecording.end(), first, last);
    });
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runFor(150ms));
    ASSERT_TRUE(camera->startRecording(path));
    // The flag goes up after startRecording has returned and down before stopRecording is called,
    // so the flagged events must all be in the file. In the other order, events delivered outside
    // the recording could be flagged.
    recording = true;
    ASSERT_TRUE(clock->runFor(300ms));
    recording = false;
    camera->stopRecording();
    ASSERT_TRUE(clock->runFor(100ms));
    camera->stopStreaming();

    const FileContent file = quorvel::testing::readWholeFile(path);
    ASSERT_TRUE(file.readable);
    std::lock_guard<std::mutex> lock(mutex);
    // Some batches at least, however slow the machine (or a sanitizer) makes
    // the stream.
    ASSERT_GT(whileRecording.size(), 1000u);
    // The file is one contiguous stretch of the stream...
    std::size_t at = 0;
    while (at < all.size() && !quorvel::testing::sameEvent(all[at], file.events.front())) ++at;
    // If the file's first event was never delivered, the search ends at all.size() and this fails.
    // It also keeps the iterators below within the vector.
    ASSERT_LE(at + file.events.size(), all.size());
    const auto from = all.begin() + static_cast<long>(at);
    EXPECT_TRUE(quorvel::testing::sameEvents(
        std::vector<EventRecord>(from, from + static_cast<long>(file.events.size())), file.events));
    // ...that covers everything delivered while recording, and starts and
    // ends on batch boundaries.
    EXPECT_LE(file.events.front().timestampUs, whileRecording.front().timestampUs);
    EXPECT_GE(file.events.back().timestampUs, whileRecording.back().timestampUs);
    EXPECT_LT(file.events.size(), all.size());
    // The two times fall in different slots of 2 ms, so the file does not begin with the stream's
    // first batch.
    EXPECT_NE(file.events.front().timestampUs / 2000, all.front().timestampUs / 2000);
}

// With its queue full, the recording must hold the stream back instead of dropping events, so the
// stream time and the reported rate both sink.
TEST(VirtualCamera, ASlowDiskMakesTheStreamFallBehindButLosesNothing) {
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    std::mutex mutex;
    std::vector<StatisticsRecord> records;
    camera->setStatisticsCallback([&](const StatisticsRecord& record) {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record);
    });
    // The sink itself is handed over to the camera; the log is shared so that the test can still
    // read it after the recording has ended.
    auto log = std::make_shared<SinkLog>();
    // About a tenth of the stream's pace, on the same clock, and room for
    // two batches.
    ASSERT_TRUE(camera->startRecordingTo(std::make_unique<ScriptedSink>(log, 20ms, SIZE_MAX, clock), "slow disk", 8000));
    ASSERT_TRUE(camera->startStreaming());
    // A second of the clock; after each step whoever waits on it (the
    // stream, or the disk it is held up by) is waiting again.
    const auto elapsed = 1000ms;
    ASSERT_TRUE(clock->runFor(elapsed));
    // Taken before the clock is released, since from then on the disk no longer waits and the
    // stream could catch up.
    const std::uint64_t reached = collector.events().back().timestampUs;
    clock->release();  // the disk writes out the queue at once
    camera->stopStreaming();

    // After 1,000,000 us of the clock the stream must not have reached 500,000.
    EXPECT_LT(static_cast<double>(reached),
              0.5 * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(records.empty());
        EXPECT_LT(records.back().eventRatePerSecond, 1000000u);
    }
    std::lock_guard<std::mutex> lock(log->mutex);
    // Delivery was slow but complete: every event the callback saw is in the sink, in the same
    // order.
    EXPECT_TRUE(quorvel::testing::sameEvents(collector.events(), log->events));
    EXPECT_EQ(log->finishes, 1);
}

// A failing sink must not hold the stream back the way a slow one does, and what it took before it
// failed must be intact.
TEST(VirtualCamera, AFullDiskEndsTheRecordingAndTheStreamGoesOnAtFullPace) {
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(2e6, 640, 480, clock);
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    auto log = std::make_shared<SinkLog>();
    // This sink takes no time but only 50,000 events, which is about twelve and a half batches, so
    // it fills up some 25 ms into the stream, in the middle of a batch.
    ASSERT_TRUE(camera->startRecordingTo(std::make_unique<ScriptedSink>(log, 0us, 50000), "full disk", 8000));
    ASSERT_TRUE(camera->startStreaming());
    // At full pace: after every step of 600 ms of the clock the stream has
    // caught up, the last batch included.
    ASSERT_TRUE(clock->runFor(600ms));
    EXPECT_TRUE(collector.reached(598000));
    // The recording is already over by itself here; stopping it again must not finish the sink a
    // second time, as the count below checks.
    camera->stopRecording();
    camera->stopStreaming();
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->events.size(), 50000u);
    auto delivered = collector.events();
    // The stream went on after the disk was full, so only its first 50,000 events can be compared
    // with the sink.
    delivered.resize(50000);
    EXPECT_TRUE(quorvel::testing::sameEvents(delivered, log->events));
    EXPECT_EQ(log->finishes, 1);
}

TEST(VirtualCamera, RecordingRefusesAPathThatCannotBeCreated) {
    auto camera = simulatedCamera();
    EXPECT_FALSE(camera->startRecording("/no/such/folder/recording.raw"));
    EXPECT_FALSE(camera->startRecording(""));
}

TEST(VirtualCamera, StopStreamingWaitsForTheCallbackItRacesAndNoneFollows) {
    auto camera = simulatedCamera(1e5);
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<int> pauseUs{0};
    camera->addEventCallback([&](const EventRecord*, const EventRecord*) {
        // Raised first and lowered last, so inside is above zero for as long as the callback's
        // body runs.
        ++inside;
        ++calls;
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs.load()));
        --inside;
    });
    for (int round = 0; round < 20; ++round) {
        // The callback lasts from no pause in the first round to 9.5 ms in the last, so the stop
        // meets it at different points.
        pauseUs = 500 * round;
        ASSERT_TRUE(camera->startStreaming());
        while (calls.load() == 0 || inside.load() == 0) std::this_thread::yield();  // a callback is running
        camera->stopStreaming();
        // The callback was seen running just before the stop, so zero here means that
        // stopStreaming waited for it to return.
        EXPECT_EQ(inside.load(), 0) << "round " << round;
        const int after = calls.load();
        // Time for at least two more batches of 2 ms, if the stream were still running.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(calls.load(), after) << "round " << round;
        // Back to zero, so that the next round waits for a callback of its own stream.
        calls = 0;
    }
    camera->close();
}

TEST(VirtualCamera, StopsAndClosesFromInsideItsOwnCallback) {
    // Stop from a callback: the stream ends after it returns.
    {
        auto camera = simulatedCamera(1e5);
        std::atomic<int> calls{0};
        camera->addEventCallback([&](const EventRecord*, const EventRecord*) {
            // Equal to three, not at least three: the second stream below begins with call four
            // and must not be stopped again.
            if (++calls == 3) camera->stopStreaming();
        });
        ASSERT_TRUE(camera->startStreaming());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (calls.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // Long enough for some 25 batches, so a stream that had not ended would have raised the
        // count.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(calls.load(), 3);
        // And it can stream again.
        ASSERT_TRUE(camera->startStreaming());
        const auto again = std::chrono::steady_clock::now() + 10s;
        while (calls.load() < 4 && std::chrono::steady_clock::now() < again) std::this_thread::sleep_for(1ms);
        EXPECT_GE(calls.load(), 4);
    }
    // Let go of the last handle from a callback while recording.
    {
        ScratchDir dir;
        std::shared_ptr<VirtualCamera> camera = simulatedCamera(1e5);
        std::atomic<bool> first{true};
        std::atomic<bool> released{false};
        camera->addEventCallback([&](const EventRecord*, const EventRecord*) {
            // The exchange lets only the first callback in; a second one would find the handle
            // already empty.
            if (first.exchange(false)) {
                camera->close();
                camera.reset();
                // Set last, so it also tells that close and the release both returned inside the
                // callback instead of waiting for themselves.
                released = true;
            }
        });
        ASSERT_TRUE(camera->startRecording(dir.file("inside.raw")));
        // The callback may empty camera as soon as the stream runs, so the start goes through a
        // second handle, copied beforehand. It keeps the object alive until startStreaming has
        // returned.
        auto keep = camera;  // the stream starts from here
        ASSERT_TRUE(keep->startStreaming());
        keep.reset();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!released.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(released.load());
        // The recording is finished once that callback has returned.
        FileContent file;
        const auto finished = std::chrono::steady_clock::now() + 10s;
        // No handle is left to ask whether the recording is done, so the file is read again every
        // 10 ms until it yields events or the deadline passes.
        do {
            std::this_thread::sleep_for(10ms);
            file = quorvel::testing::readWholeFile(dir.file("inside.raw"));
        } while (file.events.empty() && std::chrono::steady_clock::now() < finished);
        EXPECT_FALSE(file.events.empty());
    }
}

TEST(VirtualCamera, AClosedCameraRefusesToStreamOrRecord) {
    ScratchDir dir;
    auto camera = simulatedCamera();
    int closes = 0;
    SimulatedCameraConfig config;
    config.serial = "QV-CLOSE";
    auto counted = openSimulatedCamera(config, [&] { ++closes; });
    counted->close();
    counted->close();
    EXPECT_EQ(closes, 1);
    counted.reset();
    // Neither the second close nor letting go of a closed camera may give the notice again.
    EXPECT_EQ(closes, 1);

    camera->close();
    EXPECT_FALSE(camera->startStreaming());
    EXPECT_FALSE(camera->startRecording(dir.file("late.raw")));
    // On a closed camera with nothing running, both stops only have to return.
    camera->stopStreaming();
    camera->stopRecording();
}

TEST(VirtualCamera, EachStreamStartsItsTimeAtZero) {
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = simulatedCamera(5e5, 640, 480, clock);
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(100000); }));
    camera->stopStreaming();
    const auto firstRun = collector.events();
    // Emptied so that the second run's first event is at the front.
    collector.clear();
    // The clock is not set back between the runs and stands at 100 ms or more, so a stream that
    // took its time from the clock would not begin near zero.
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(50000); }));
    camera->stopStreaming();
    const auto secondRun = collector.events();
    // The first batch covers 0 to 1,999 us.
    EXPECT_LT(secondRun.front().timestampUs, 2000u);
    // The same scene from the start: the seed makes it repeat.
    const std::size_t common = std::min<std::size_t>(1000, secondRun.size());
    EXPECT_TRUE(quorvel::testing::sameEvents(std::vector<EventRecord>(firstRun.begin(), firstRun.begin() + common),
                                             std::vector<EventRecord>(secondRun.begin(), secondRun.begin() + common)));
}

}  // namespace
}  // namespace quorvel
