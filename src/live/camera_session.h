// CameraSession: the process-wide connection to one live camera. The session
// mutex guards `service` and every read and write of the plain fields; it is
// held for every JavaScript-thread write to the atomic ones.
//
// The driver's callback threads never take the session mutex: they read
// `acceptEvents` and store the reported rates, `liveFrameRate` and its mark
// (the last two under the frame mutex only), which is why those fields are
// atomic.
//
// States: Closed (no camera, no serial), Open (camera held), Released (no
// camera, serial remembered so that startLive can reopen it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "live/live_frame.h"
#include "quorvel/camera.h"
#include "quorvel/camera_service.h"

namespace quorvel_native {

// What belongs to the camera object held now; value-initialised whenever it
// is let go or another is opened.
struct HeldCameraState {
    std::shared_ptr<quorvel::ICamera> camera;
    std::uint16_t sensorWidth = 0;  // as the camera reported it when opened
    std::uint16_t sensorHeight = 0;
    bool streaming = false;
    bool recording = false;
    std::int32_t eventCallbackId = 0;  // 0: no event callback registered
};

// The held camera's state is a base rather than a member so that every field
// keeps its plain name (session.camera) and reset() can assign it whole.
struct CameraSession : HeldCameraState {
    quorvel::EvCameraService service;
    std::mutex mutex;
    // Of the last camera opened; survives releaseCamera, so that startLive
    // can reopen it, and goes with closeCameraSession.
    std::string serial;
    std::atomic<bool> acceptEvents{false};  // false: callbacks drop what arrives
    std::atomic<std::uint64_t> reportedBandwidth{0};  // bytes per second
    std::atomic<std::uint64_t> reportedEventRate{0};  // events per second
    std::atomic<std::uint32_t> liveFrameRate{0};      // frames in the last whole second
    // Module clock; the start of the frame-rate period that `liveFrameRate`
    // was counted up to. Only batches move it, so a stream that delivers
    // nothing leaves it behind: getStatus then knows the figure is stale.
    std::atomic<std::int64_t> liveFrameRateMarkNs{0};
    // Driver callbacks currently inside the module, so that unloading can
    // wait for them without taking a mutex.
    std::atomic<std::uint32_t> callbacksInFlight{0};

    CameraSession() = default;
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Forgets the held camera (without calling it: stop and close it first)
    // and what it did: no size, no stream, no recording, no callback, the
    // callbacks dropping what arrives, the rates 0. The serial stays.
    // Session mutex held.
    void reset();
    // The three rates getStatus reports, back to 0.
    void clearRates();
};

// Opens the camera of `serial` and primes the session and the live frame for
// it. Throws ModuleError("failed to open Quorvel camera") with both records
// unchanged when the driver gives no camera. When the camera's size cannot be
// read, closes it again and rethrows: the session is then Released with
// `serial` kept. Session mutex held, no camera open.
void openCameraBySerial(CameraSession& session, LiveFrameAccumulator& frame, const std::string& serial);

// Ends what the held camera does, the recording first, then the stream
// (each only if running), with the callbacks dropping what arrives from
// before the stream stops; afterwards nothing streams or records and the
// rates read 0. The camera stays held. Driver failures are swallowed: a
// failing stop must not keep the camera from being let go of. Session mutex
// held.
void stopCameraActivity(CameraSession& session) noexcept;

// Stops what the open camera does (stopCameraActivity), closes it and lets
// go of it, and clears the live frame (keeping its size). Driver failures
// are swallowed. Session mutex held; takes the frame mutex after the driver
// calls.
void releaseCamera(CameraSession& session, LiveFrameAccumulator& frame);

// Locks the session mutex, stops and closes the camera and forgets it: no
// serial, an empty live frame of 0 x 0.
void closeCameraSession(CameraSession& session, LiveFrameAccumulator& frame);

}  // namespace quorvel_native
