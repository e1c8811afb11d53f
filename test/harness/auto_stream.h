// AutoStream: a scripted camera's own event source for the stress tests and
// the soak run. While it runs, a thread of its own delivers batches of
// synthetic events (and statistics) to the camera's callbacks, at full rate
// or paced, without the test delivering each batch.
//
// Script key of a scripted camera (all optional):
//   "autoStream": {"eventsPerBatch": 1000,   events in each batch
//                  "batchUs": 1000,          event time one batch spans
//                  "intervalUs": 0,          wall time between batches; 0 = full rate
//                  "startUs": 0,             time of the first event
//                  "statisticsEvery": 100}   batches between statistics records
// The stream starts when startStreaming succeeds and stops (joined) in
// stopStreaming, close and the camera's destruction, so that no callback
// runs after those return, as the driver interface promises.
//
// Threads: start and stop are called by the camera, one at a time; the
// deliver functions run on the stream thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "quorvel/records.h"
#include "script_values.h"

namespace harness {

struct AutoStreamSettings {
    std::uint32_t eventsPerBatch = 1000;
    std::uint64_t batchUs = 1000;
    std::uint64_t intervalUs = 0;
    std::uint64_t startUs = 0;
    std::uint32_t statisticsEvery = 100;
    std::uint16_t width = 4;
    std::uint16_t height = 2;

    // Empty when the script has no "autoStream".
    static std::unique_ptr<AutoStreamSettings> fromScript(const Json& script, std::uint16_t width,
                                                          std::uint16_t height);
};

class AutoStream {
public:
    using DeliverEvents = std::function<void(const quorvel::EventRecord* first, const quorvel::EventRecord* last)>;
    using DeliverStatistics = std::function<void(const quorvel::StatisticsRecord& record)>;

    // `batches` counts every batch delivered (shared with the script, so that
    // tests read it across reopens).
    AutoStream(AutoStreamSettings settings, DeliverEvents events, DeliverStatistics statistics,
               std::shared_ptr<std::atomic<std::uint64_t>> batches);
    // Stops the stream.
    ~AutoStream();
    AutoStream(const AutoStream&) = delete;
    AutoStream& operator=(const AutoStream&) = delete;

    // Starts the thread unless it runs. Event time continues where the last
    // run of this stream ended.
    void start();
    // Returns once the thread has delivered its last batch and ended. Not
    // from the stream's own callbacks (the thread cannot join itself).
    void stop();

private:
    void run();

    const AutoStreamSettings settings_;
    const DeliverEvents deliverEvents_;
    const DeliverStatistics deliverStatistics_;
    const std::shared_ptr<std::atomic<std::uint64_t>> batches_;
    std::atomic<bool> stopping_{false};
    std::uint64_t nextTimeUs_;  // touched by the stream thread, and by start() while none runs
    std::thread thread_;
};

}  // namespace harness
