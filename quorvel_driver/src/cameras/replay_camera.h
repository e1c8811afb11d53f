// A recorded event file as a live camera: a ReplaySource with the region of
// interest and the rate limiter (the sensor tools mean nothing for a file).
#pragma once

#include <functional>
#include <memory>

#include "cameras/virtual_camera.h"
#include "config/camera_config.h"

namespace quorvel {

// Empty, with one line on standard error, when no reader knows the file or
// it holds no sensor size. `onClose` runs once when the camera is closed or
// destroyed (not when this fails).
// An empty `clock` is virtualCameraClock().
std::shared_ptr<VirtualCamera> openReplayCamera(const ReplayCameraConfig& config, std::function<void()> onClose,
                                                std::shared_ptr<StreamClock> clock = {});

}  // namespace quorvel
