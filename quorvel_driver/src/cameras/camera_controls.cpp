/*
 * Keeps the settings and the closed flag under one mutex, so an update either completes before
 * markClosed() or is refused.
 */
#include "cameras/camera_controls.h"

namespace quorvel {

CameraControls::CameraControls(std::uint16_t sensorWidth, std::uint16_t sensorHeight,
                               ControlValues initial)
    : sensorWidth_(sensorWidth), sensorHeight_(sensorHeight), values_(initial) {}

// The copy is complete before the lock is released.
ControlValues CameraControls::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}

void CameraControls::markClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool CameraControls::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace quorvel
