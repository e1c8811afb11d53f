#include "live/live_stream.h"

#include <atomic>
#include <mutex>

#include "addon/call_frame.h"
#include "addon/module_state.h"
#include "live/live_bindings.h"
#include "live/live_rate_clock.h"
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

void clearLiveRates(CameraSession& session) {
    session.reportedBandwidth = 0;
    session.reportedEventRate = 0;
    session.liveFrameRate = 0;
}

}  // namespace

void attachLiveCallbacks(std::shared_ptr<quorvel::ICamera> camera) {
    CameraSession& session = moduleState().camera;
    session.acceptEvents = true;
    // The callbacks capture nothing: they act on the process-wide records,
    // which outlive every camera.
    camera->setStatisticsCallback([](const quorvel::StatisticsRecord& record) { onDriverStatistics(record); });
    if (session.eventCallbackId == 0) {
        session.eventCallbackId = camera->addEventCallback(
            [](const quorvel::EventRecord* first, const quorvel::EventRecord* last) { onLiveEvents(first, last); });
    }
    camera.reset();
}

void onLiveEvents(const quorvel::EventRecord* first, const quorvel::EventRecord* last) noexcept {
    CameraSession& session = moduleState().camera;
    const CallbackInFlight inFlight(session.callbacksInFlight);
    if (!session.acceptEvents.load() || first == last) return;

    LiveFrameAccumulator& frame = moduleState().liveFrame;
    // The mutex of a static record: locking cannot fail short of a broken
    // runtime, and a failure must not leave a driver thread.
    try {
        std::lock_guard<std::mutex> lock(frame.mutex);
        accumulateLiveBatch(frame, first, last, session.liveFrameRate, liveRateClock());
    } catch (...) {
    }
}

void onDriverStatistics(const quorvel::StatisticsRecord& record) noexcept {
    CameraSession& session = moduleState().camera;
    const CallbackInFlight inFlight(session.callbacksInFlight);
    if (!session.acceptEvents.load()) return;
    // Stored one after the other: a status may pair a new data rate with the
    // previous event rate, which nothing relies on.
    session.reportedBandwidth.store(record.dataRateBytesPerSecond, std::memory_order_relaxed);
    session.reportedEventRate.store(record.eventRatePerSecond, std::memory_order_relaxed);
}

bool startCameraStream() {
    CameraSession& session = moduleState().camera;
    resetLiveFrame(session.sensorWidth, session.sensorHeight);
    attachLiveCallbacks(session.camera);
    session.streaming = session.camera->startStreaming();
    return session.streaming;
}

namespace js {

napi_value startLive(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        CameraSession& session = moduleState().camera;
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.camera) {
            if (session.serial.empty()) throw ModuleError("no Quorvel camera is open");
            const std::string serial = session.serial;
            openCameraBySerial(serial);
        }
        if (session.streaming) return makeBoolean(env, true);

        bool started = false;
        try {
            started = startCameraStream();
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

napi_value stopLive(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        CameraSession& session = moduleState().camera;
        std::lock_guard<std::mutex> lock(session.mutex);
        if (session.camera && session.streaming) {
            // A failing stop must not keep the stream from being let go of:
            // the close in releaseCamera below ends whatever still runs.
            if (session.recording) {
                try {
                    session.camera->stopRecording();
                } catch (...) {
                }
            }
            session.acceptEvents = false;
            try {
                session.camera->stopStreaming();
            } catch (...) {
            }
        }
        session.streaming = false;
        session.recording = false;
        clearLiveRates(session);

        // A fresh camera object of the same serial: no callbacks registered,
        // an empty frame of its size. A failed reopen leaves the session
        // Released, with the serial kept for the next startLive.
        if (!session.serial.empty()) {
            const std::string serial = session.serial;
            releaseCamera();
            openCameraBySerial(serial);
        }
        return makeBoolean(env, true);
    });
}

}  // namespace js
}  // namespace quorvel_native
