// CameraSession: the process-wide connection to one live camera. The session
// mutex guards `service` and every read and write of the plain fields; it is
// held for every JavaScript-thread write to the atomic ones.
//
// The driver's callback threads never take the session mutex: they read
// `acceptEvents` and store the reported rates and `liveFrameRate` (the last
// under the frame mutex only), which is why those four fields are atomic.
//
// States: Closed (no camera, no serial), Open (camera held), Released (no
// camera, serial remembered so that startLive can reopen it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quorvel/camera.h"
#include "quorvel/camera_service.h"

namespace quorvel_native {

struct CameraSession {
    quorvel::EvCameraService service;
    std::shared_ptr<quorvel::ICamera> camera;
    std::mutex mutex;
    std::string serial;  // of the last camera opened; survives releaseCamera
    std::uint16_t sensorWidth = 0;
    std::uint16_t sensorHeight = 0;
    bool streaming = false;
    bool recording = false;
    std::int32_t eventCallbackId = 0;  // 0: no event callback registered
    std::atomic<bool> acceptEvents{false};  // false: callbacks drop what arrives
    std::atomic<std::uint64_t> reportedBandwidth{0};  // bytes per second
    std::atomic<std::uint64_t> reportedEventRate{0};  // events per second
    std::atomic<std::uint32_t> liveFrameRate{0};      // frames in the last whole second
    // Driver callbacks currently inside the module, so that unloading can
    // wait for them without taking a mutex.
    std::atomic<std::uint32_t> callbacksInFlight{0};

    CameraSession() = default;
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;
};

// Opens the camera of `serial` and primes the record and the live frame for
// it. Throws ModuleError("failed to open Quorvel camera") with the record
// unchanged when the driver gives no camera. When the camera's size cannot be
// read, closes it again and rethrows: the session is then Released with
// `serial` kept. Session mutex held, no camera open.
void openCameraBySerial(const std::string& serial);

// Stops what the open camera does, lets go of it, clears the rates and the
// live frame (keeping its size). Driver failures while stopping and closing
// are swallowed. Session mutex held.
void releaseCamera();

// Locks the session mutex, releases the camera and forgets it: no serial, no
// size, an empty live frame of 0 x 0.
void closeCameraSession();

}  // namespace quorvel_native
