#include "live/camera_session.h"

#include "base/module_error.h"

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

// Stops, closes and forgets the held camera; the live frame is the caller's.
void letGoOfCamera(CameraSession& session) {
    stopCameraActivity(session);
    if (session.camera) ignoringFailure([&] { session.camera->close(); });
    session.reset();
}

}  // namespace

void CameraSession::reset() {
    static_cast<HeldCameraState&>(*this) = HeldCameraState{};
    acceptEvents = false;
    clearRates();
}

void CameraSession::clearRates() {
    reportedBandwidth = 0;
    reportedEventRate = 0;
    liveFrameRate = 0;
}

void openCameraBySerial(CameraSession& session, LiveFrameAccumulator& frame, const std::string& serial) {
    std::shared_ptr<quorvel::ICamera> camera = session.service.open(serial);
    if (!camera) throw ModuleError("failed to open Quorvel camera");

    session.reset();
    session.camera = std::move(camera);
    session.serial = serial;
    // A camera whose size cannot be read (or whose frame cannot be sized)
    // is given back rather than held with the previous camera's size: the
    // failed open leaves the session Released, its serial kept for a retry.
    try {
        session.sensorWidth = session.camera->getWidth();
        session.sensorHeight = session.camera->getHeight();
        std::lock_guard<std::mutex> lock(frame.mutex);
        frame.reset(session.sensorWidth, session.sensorHeight);
    } catch (...) {
        releaseCamera(session, frame);
        throw;
    }
}

void stopCameraActivity(CameraSession& session) noexcept {
    session.acceptEvents = false;
    if (session.camera) {
        if (session.recording) ignoringFailure([&] { session.camera->stopRecording(); });
        if (session.streaming) ignoringFailure([&] { session.camera->stopStreaming(); });
    }
    session.streaming = false;
    session.recording = false;
    session.clearRates();
}

void releaseCamera(CameraSession& session, LiveFrameAccumulator& frame) {
    letGoOfCamera(session);

    // Only now, with the driver calls behind us, the frame mutex.
    std::lock_guard<std::mutex> lock(frame.mutex);
    frame.reset(frame.width, frame.height);
}

void closeCameraSession(CameraSession& session, LiveFrameAccumulator& frame) {
    std::lock_guard<std::mutex> sessionLock(session.mutex);
    letGoOfCamera(session);
    session.serial.clear();

    // Only now, with the driver calls behind us, the frame mutex.
    std::lock_guard<std::mutex> frameLock(frame.mutex);
    frame.reset(0, 0);
}

}  // namespace quorvel_native
