// The simulated sensor as a camera: a SimulatedScene with the external
// trigger loop, and all five tools.
#pragma once

#include <functional>
#include <memory>

#include "cameras/virtual_camera.h"
#include "config/camera_config.h"

namespace quorvel {

// `onClose` runs once when the camera is closed or destroyed.
// An empty `clock` is virtualCameraClock().
std::shared_ptr<VirtualCamera> openSimulatedCamera(const SimulatedCameraConfig& config,
                                                   std::function<void()> onClose,
                                                   std::shared_ptr<StreamClock> clock = {});

}  // namespace quorvel
