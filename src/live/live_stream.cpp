#include "live/live_stream.h"

#include <atomic>
#include <mutex>

#include "base/call_frame.h"
#include "base/module_clock.h"
#include "live/live_bindings.h"
#include "live/live_window.h"

namespace quorvel_native {

namespace {

// Counts a driver callback as inside the module for its whole run, so that
// unloading can wait for it without a mutex. Taken before anything else; the
// increment and the later load of acceptEvents are sequentially consistent,
// so either the unloading thread sees the callback counted or the callback
// sees acceptEvents cleared.
class CallbackInFlight {
public:
    explicit CallbackInFlight(std::atomic<std::uint32_t>& counter) : counter_(counter) { ++counter_; }
    ~CallbackInFlight() { --counter_; }
    CallbackInFlight(const CallbackInFlight&) = delete;
    CallbackInFlight& operator=(const CallbackInFlight&) = delete;

private:
    std::atomic<std::uint32_t>& counter_;
};

}  // namespace

void attachLiveCallbacks(CameraSession& session, LiveFrameAccumulator& frame,
                         std::shared_ptr<quorvel::ICamera> camera) {
    session.acceptEvents = true;
    // The callbacks hold references to the records, which outlive every
    // camera.
    camera->setStatisticsCallback(
        [&session](const quorvel::StatisticsRecord& record) { onDriverStatistics(session, record); });
    if (session.eventCallbackId == 0) {
        session.eventCallbackId = camera->addEventCallback(
            [&session, &frame](const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
                onLiveEvents(session, frame, first, last);
            });
    }
    camera.reset();
}

void onLiveEvents(CameraSession& session, LiveFrameAccumulator& frame, const quorvel::EventRecord* first,
                  const quorvel::EventRecord* last) noexcept {
    const CallbackInFlight inFlight(session.callbacksInFlight);
    if (!session.acceptEvents.load() || first == last) return;

    // The mutex of a static record: locking cannot fail short of a broken
    // runtime, and a failure must not leave a driver thread.
    try {
        std::lock_guard<std::mutex> lock(frame.mutex);
        accumulateLiveBatch(frame, first, last, session.liveFrameRate, moduleClock());
        session.liveFrameRateMarkNs.store(frame.rateMarkNs, std::memory_order_relaxed);
    } catch (...) {
    }
}

void onDriverStatistics(CameraSession& session, const quorvel::StatisticsRecord& record) noexcept {
    const CallbackInFlight inFlight(session.callbacksInFlight);
    if (!session.acceptEvents.load()) return;
    // Stored one after the other: a status may pair a new data rate with the
    // previous event rate, which nothing relies on.
    session.reportedBandwidth.store(record.dataRateBytesPerSecond, std::memory_order_relaxed);
    session.reportedEventRate.store(record.eventRatePerSecond, std::memory_order_relaxed);
}

bool startCameraStream(CameraSession& session, LiveFrameAccumulator& frame) {
    {
        std::lock_guard<std::mutex> lock(frame.mutex);
        frame.reset(session.sensorWidth, session.sensorHeight);
    }
    attachLiveCallbacks(session, frame, session.camera);
    session.streaming = session.camera->startStreaming();
    return session.streaming;
}

namespace js {

napi_value startLive(napi_env env, napi_callback_info, CameraSession& session, LiveFrameAccumulator& frame) {
    return callBoundary(env, [&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.camera) {
            if (session.serial.empty()) throw ModuleError("no Quorvel camera is open");
            const std::string serial = session.serial;
            openCameraBySerial(session, frame, serial);
        }
        if (session.streaming) return makeBoolean(env, true);

        bool started = false;
        try {
            started = startCameraStream(session, frame);
        } catch (...) {
            // A stream that did not start delivers nothing worth keeping.
            session.acceptEvents = false;
            throw;
        }
        // The registrations stay: a later startLive finds the event
        // callback's id and registers only the statistics callback again.
        if (!started) session.acceptEvents = false;
        return makeBoolean(env, started);
    });
}

napi_value stopLive(napi_env env, napi_callback_info, CameraSession& session, LiveFrameAccumulator& frame) {
    return callBoundary(env, [&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        // Without a serial there is nothing to reopen by (no camera opened
        // since the last close, or one that a driver opened for the empty
        // serial): what runs stops, and the record stays as it is.
        if (session.serial.empty()) {
            stopCameraActivity(session);
            return makeBoolean(env, true);
        }
        // A fresh camera object of the same serial: no callbacks registered,
        // an empty frame of its size. A failed reopen leaves the session
        // Released, with the serial kept for the next startLive.
        const std::string serial = session.serial;
        releaseCamera(session, frame);
        openCameraBySerial(session, frame, serial);
        return makeBoolean(env, true);
    });
}

}  // namespace js
}  // namespace quorvel_native
