// EvCameraService: finds and opens the cameras that the driver can reach.
// Cameras come from the providers plugged into the driver's registry
// (quorvel/registry.h), listed in the order the providers were plugged in.
//
// Threads: safe to use from any thread; several services may coexist and see
// the same cameras, as they share the process-wide registry.
#pragma once

#include "quorvel/export.h"

#include <memory>
#include <string>
#include <vector>

#include "quorvel/camera.h"
#include "quorvel/records.h"

namespace quorvel {

class QUORVEL_API EvCameraService {
public:
    EvCameraService();
    ~EvCameraService();
    EvCameraService(const EvCameraService&) = delete;
    EvCameraService& operator=(const EvCameraService&) = delete;

    // Every camera that can be opened now, open ones included.
    std::vector<CameraDescription> listCameras() const;
    // Opens the camera of that serial number; empty when there is no such
    // camera or it is open already.
    std::shared_ptr<ICamera> open(const std::string& serial);
};

}  // namespace quorvel
