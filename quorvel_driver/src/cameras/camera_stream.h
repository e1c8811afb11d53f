// CameraStream: the moving part of a virtual camera, shared between the
// camera and its stream thread (each holds a shared_ptr, so a camera let go
// of from inside one of its own callbacks does not pull the stream out from
// under the thread that is running it).
//
// One run of the stream: the thread calls run(); every 2 ms of its clock's
// time (see quorvel/stream_clock.h) it has the source produce the next 2 ms
// of stream time, applies the region of interest and the rate limiter, and
// delivers the batch to the event callbacks, then the trigger callbacks,
// then the recorder. Stream time
// starts at 0 with each run and is in microseconds. A thread that falls
// behind (a slow callback, a full recording queue) produces without pausing
// until it has caught up. About every 200 ms the statistics callback gets
// the delivered event rate and its EVT 3.0 byte rate over that span of the
// clock, so a stream that lags shows as a lower rate.
//
// Recording hand-over happens between batches: swapRecorder() waits for the
// batch being delivered, so every batch whose delivery starts after it
// returns goes to the new recorder, and the old one has received its last
// batch when it is handed back.
//
// Threads: run() on the stream thread. The other members from any thread;
// callbacks added while a run is going take effect from the next batch.
// Lock order: runMutex_ (held by run() throughout), then recordingMutex_,
// callbacksMutex_ or stopMutex_, each held only briefly and never while
// calling out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cameras/camera_controls.h"
#include "cameras/event_buffer.h"
#include "cameras/event_rate_limiter.h"
#include "cameras/event_source.h"
#include "cameras/evt3_size_estimate.h"
#include "quorvel/camera.h"
#include "quorvel/stream_clock.h"
#include "recording/recorder.h"

namespace quorvel {

class CameraStream {
public:
    using EventCallback = ICamera::EventCallback;
    using StatisticsCallback = ICamera::StatisticsCallback;
    using TriggerCallback = std::function<void(const TriggerRecord& trigger)>;

    static constexpr std::uint64_t kBatchUs = 2000;
    static constexpr std::chrono::milliseconds kStatisticsPeriod{200};

    // An empty `clock` is virtualCameraClock() as it is now.
    CameraStream(std::unique_ptr<EventSource> source, std::shared_ptr<CameraControls> controls,
                 std::shared_ptr<StreamClock> clock = {});
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    // Return a non-zero id, or 0 for an empty callback.
    int addEventCallback(EventCallback callback);
    int addTriggerCallback(TriggerCallback callback);
    void setStatisticsCallback(StatisticsCallback callback);

    // Starts a new run: returns its ticket for run(). Any run still going
    // stops at its next batch boundary.
    std::uint64_t beginRun();
    // Asks the current run to stop at its next batch boundary; returns at
    // once.
    void endRun();
    // The stream thread's body: streams until its ticket is superseded by
    // endRun() or beginRun(). Waits for an earlier run to return first.
    void run(std::uint64_t ticket);

    // Makes `recorder` (possibly empty) receive the batches from the next
    // one on and returns the recorder it replaces, which has then received
    // its last batch: the caller finishes it. Called on the stream thread
    // itself (from a callback), it does not wait; the replaced recorder is
    // finished by the stream thread after the batch, and empty is returned.
    std::shared_ptr<Recorder> swapRecorder(std::shared_ptr<Recorder> recorder);

    // True on the thread running the stream, i.e. inside one of its
    // callbacks.
    bool onStreamThread() const;

private:
    using Time = StreamClock::Duration;

    // False when the run's ticket was superseded before `deadline`.
    bool waitUntil(Time deadline, std::uint64_t ticket);
    void streamBatch(std::uint64_t beginUs, std::uint64_t endUs);
    void deliver();
    void report(Time elapsed);

    const std::unique_ptr<EventSource> source_;
    const std::shared_ptr<CameraControls> controls_;
    const std::shared_ptr<StreamClock> clock_;

    std::mutex runMutex_;  // held by run(): one run at a time
    // Owned by the running run() (guarded by runMutex_).
    EventBuffer events_;
    std::vector<TriggerRecord> triggers_;
    EventRateLimiter limiter_;
    Evt3SizeEstimate sizeEstimate_;
    std::uint64_t eventsSinceReport_ = 0;
    bool sourceFailed_ = false;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    std::uint64_t ticket_ = 0;  // of the run that may go on; guarded by stopMutex_

    mutable std::mutex callbacksMutex_;
    // Replaced, never edited, so the stream thread walks a list it holds.
    std::shared_ptr<const std::vector<EventCallback>> eventCallbacks_;
    std::shared_ptr<const std::vector<TriggerCallback>> triggerCallbacks_;
    std::shared_ptr<const StatisticsCallback> statisticsCallback_;

    mutable std::mutex recordingMutex_;
    std::condition_variable batchDelivered_;
    std::shared_ptr<Recorder> recorder_;
    std::vector<std::shared_ptr<Recorder>> retiring_;  // to finish after this batch
    bool batchInFlight_ = false;
    std::uint64_t batchesDelivered_ = 0;
    std::thread::id streamThread_;  // of the running run(), or none
};

}  // namespace quorvel
