// CameraControls: the settings of one virtual camera, shared by the camera,
// its stream thread and every tool it hands out (each holds a shared_ptr, so
// a tool kept after its camera is gone still has something to talk to).
//
// Threads: every member may be called from any thread. The values are guarded
// by one mutex held only to copy or change them, never while calling out.
#pragma once

#include <cstdint>
#include <mutex>

#include "cameras/control_values.h"

namespace quorvel {

class CameraControls {
public:
    CameraControls(std::uint16_t sensorWidth, std::uint16_t sensorHeight, ControlValues initial);
    CameraControls(const CameraControls&) = delete;
    CameraControls& operator=(const CameraControls&) = delete;

    std::uint16_t sensorWidth() const { return sensorWidth_; }
    std::uint16_t sensorHeight() const { return sensorHeight_; }

    ControlValues snapshot() const;

    // Lets `change` edit a copy of the values and keeps the copy when it
    // returns true. False, with nothing changed, when `change` refuses or the
    // camera is closed. `change` runs with the mutex held: it must only look
    // at and edit the values it is given.
    template <typename Change>
    bool update(Change&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        ControlValues next = values_;
        if (!change(next)) return false;
        values_ = next;
        return true;
    }

    // After this every update refuses; reads go on giving the last values.
    void markClosed();
    bool closed() const;

private:
    const std::uint16_t sensorWidth_;
    const std::uint16_t sensorHeight_;
    mutable std::mutex mutex_;
    ControlValues values_;
    bool closed_ = false;
};

}  // namespace quorvel
