/*
 * Presents the cameras of the registered providers as one set, by joining their lists or asking
 * each provider in turn.
 */
#include "quorvel/camera_service.h"

#include "quorvel/registry.h"

namespace quorvel {

EvCameraService::EvCameraService() = default;
EvCameraService::~EvCameraService() = default;

std::vector<CameraDescription> EvCameraService::listCameras() const {
    std::vector<CameraDescription> all;
    for (const auto& provider : cameraProviders()) {
        auto cameras = provider->listCameras();
        all.insert(all.end(), cameras.begin(), cameras.end());
    }
    return all;
}

std::shared_ptr<ICamera> EvCameraService::open(const std::string& serial) {
    for (const auto& provider : cameraProviders()) {
        // The first provider to return a camera ends the search, so provider order decides when
        // two accept the same serial.
        if (auto camera = provider->open(serial)) return camera;
    }
    return {};
}

}  // namespace quorvel
