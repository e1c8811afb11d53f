#include "live/camera_session.h"

#include <algorithm>

#include "addon/module_error.h"
#include "addon/module_state.h"
#include "live/live_frame.h"

namespace quorvel_native {

namespace {

// A stop or close that fails must not keep the record from being cleared.
template <typename Step>
void ignoringFailure(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

void clearRates(CameraSession& session) {
    session.reportedBandwidth = 0;
    session.reportedEventRate = 0;
    session.liveFrameRate = 0;
}

}  // namespace

void openCameraBySerial(const std::string& serial) {
    CameraSession& session = moduleState().camera;
    session.camera = session.service.open(serial);
    if (!session.camera) throw ModuleError("failed to open Quorvel camera");

    session.serial = serial;
    session.eventCallbackId = 0;
    session.streaming = false;
    session.recording = false;
    session.acceptEvents = false;
    clearRates(session);
    // A camera whose size cannot be read (or whose frame cannot be sized)
    // is given back rather than held with the previous camera's size: the
    // failed open leaves the session Released, its serial kept for a retry.
    try {
        session.sensorWidth = session.camera->getWidth();
        session.sensorHeight = session.camera->getHeight();
        resetLiveFrame(session.sensorWidth, session.sensorHeight);
    } catch (...) {
        releaseCamera();
        throw;
    }
}

void releaseCamera() {
    CameraSession& session = moduleState().camera;
    session.acceptEvents = false;
    if (session.camera) {
        if (session.recording) ignoringFailure([&] { session.camera->stopRecording(); });
        if (session.streaming) ignoringFailure([&] { session.camera->stopStreaming(); });
        ignoringFailure([&] { session.camera->close(); });
    }
    session.camera.reset();
    session.streaming = false;
    session.recording = false;
    session.eventCallbackId = 0;
    clearRates(session);

    // Only now, with the driver calls behind us, the frame mutex.
    LiveFrameAccumulator& frame = moduleState().liveFrame;
    std::lock_guard<std::mutex> lock(frame.mutex);
    frame.published.clear();
    frame.sequence = 0;
    frame.timestampUs = 0;
    frame.windowStarted = false;
    frame.framesThisSecond = 0;
    std::fill(frame.accumulation.begin(), frame.accumulation.end(), std::uint8_t{0});
}

void closeCameraSession() {
    CameraSession& session = moduleState().camera;
    std::lock_guard<std::mutex> sessionLock(session.mutex);
    releaseCamera();
    session.serial.clear();
    session.sensorWidth = 0;
    session.sensorHeight = 0;

    LiveFrameAccumulator& frame = moduleState().liveFrame;
    std::lock_guard<std::mutex> frameLock(frame.mutex);
    frame.width = 0;
    frame.height = 0;
    frame.accumulation.clear();
    frame.published.clear();
    frame.sequence = 0;
    frame.timestampUs = 0;
    frame.windowStarted = false;
}

}  // namespace quorvel_native
