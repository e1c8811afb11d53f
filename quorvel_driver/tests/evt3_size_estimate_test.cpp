#include "cameras/evt3_size_estimate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "cameras/simulated_scene.h"
#include "cameras/trigger_generator.h"
#include "event_file_test_support.h"
#include "formats/evt3_writer.h"

namespace quorvel {
namespace {

using quorvel::testing::ScratchDir;

// The estimate is for statistics, so it has to track what the recorder
// really writes: the same stream through the EVT 3.0 writer, header aside.
// Taken every 100 ms, as a stream's statistics take it: the slow stream is
// counted whole, the fast ones from a sample of their batches.
TEST(Evt3SizeEstimate, TracksTheBytesTheWriterProducesForASimulatedStream) {
    for (const double rate : {2e5, 2e6, 2e7, 5e7}) {
        ScratchDir dir;
        const std::string path = dir.file("stream.raw");
        SimulatedScene scene(640, 480, rate, 9);
        TriggerGenerator triggerInput;
        ControlValues controls;
        controls.trigger.enabled = true;
        controls.trigger.periodUs = 1000;
        Evt3SizeEstimate estimate;
        estimate.reset();
        std::uint64_t estimated = 0;
        {
            auto writer = Evt3Writer::create(path, 640, 480);
            ASSERT_TRUE(writer);
            writer->finish();
        }
        const auto headerBytes = std::filesystem::file_size(path);
        auto writer = Evt3Writer::create(path, 640, 480);
        ASSERT_TRUE(writer);
        EventBuffer events;
        std::vector<TriggerRecord> triggers;
        for (std::uint64_t begin = 0; begin < 200000; begin += 2000) {
            events.clear();
            triggers.clear();
            scene.produce(begin, begin + 2000, controls, events, triggers);
            triggerInput.produce(begin, begin + 2000, controls.trigger, triggers);
            estimate.add(events.data(), events.size(), triggers.data(), triggers.size());
            // Merged by time, as the recorder hands them over.
            const EventRecord* next = events.begin();
            for (const TriggerRecord& trigger : triggers) {
                const EventRecord* upTo = next;
                while (upTo != events.end() && upTo->timestampUs <= trigger.timestampUs) ++upTo;
                writer->appendEvents(next, upTo);
                writer->appendTrigger(trigger);
                next = upTo;
            }
            writer->appendEvents(next, events.end());
            if ((begin + 2000) % 100000 == 0) estimated += estimate.takeBytes();
        }
        estimated += estimate.takeBytes();
        ASSERT_TRUE(writer->finish());
        const double written = static_cast<double>(std::filesystem::file_size(path) - headerBytes);
        EXPECT_NEAR(static_cast<double>(estimated), written, 0.03 * written) << "at " << rate << " ev/s";
        EXPECT_EQ(estimate.takeBytes(), 0u);
    }
}

TEST(Evt3SizeEstimate, CountsARowRunAsVectorsAndLoneEventsAsAddresses) {
    Evt3SizeEstimate estimate;
    estimate.reset();
    std::vector<EventRecord> run(24);
    for (std::size_t i = 0; i < run.size(); ++i) {
        run[i].timestampUs = 5000;
        run[i].x = static_cast<std::uint16_t>(100 + i);
        run[i].y = 7;
        run[i].polarity = 1;
    }
    estimate.add(run.data(), run.size(), nullptr, 0);
    // TIME_HIGH, TIME_LOW, ADDR_Y, VECT_BASE_X and two VECT_12.
    EXPECT_EQ(estimate.takeBytes(), 6u * 2);

    std::vector<EventRecord> lone(3);
    for (std::size_t i = 0; i < lone.size(); ++i) {
        lone[i].timestampUs = 5001 + i;
        lone[i].x = 3;
        lone[i].y = static_cast<std::uint16_t>(i);
    }
    // The estimate still remembers the run: 5001 to 5003 lie in the same 4096 us unit as 5000, so
    // no TIME_HIGH is due.
    estimate.add(lone.data(), lone.size(), nullptr, 0);
    // Each: TIME_LOW, ADDR_Y, ADDR_X.
    EXPECT_EQ(estimate.takeBytes(), 9u * 2);
}

}  // namespace
}  // namespace quorvel
