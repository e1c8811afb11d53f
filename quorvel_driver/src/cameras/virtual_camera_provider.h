// VirtualCameraProvider: the configured virtual cameras (config/
// camera_config.h) as a CameraProvider. Each serial can be open once at a
// time: open() gives nothing while a camera of that serial is open, and the
// serial is free again once that camera is closed or destroyed.
//
// Threads: any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/camera_config.h"
#include "quorvel/registry.h"

namespace quorvel {

class VirtualCameraProvider final : public CameraProvider {
public:
    explicit VirtualCameraProvider(std::vector<VirtualCameraConfig> cameras);

    std::vector<CameraDescription> listCameras() override;
    // Empty for an unknown serial, one open already, or a replay whose file
    // cannot be read (said on standard error).
    std::shared_ptr<ICamera> open(const std::string& serial) override;

private:
    struct Entry {
        VirtualCameraConfig config;
        CameraDescription description;
        // Shared with the open camera, which clears it when it closes, even
        // if this provider is gone by then.
        std::shared_ptr<std::atomic<bool>> open;
    };
    std::vector<Entry> entries_;
};

// The provider of the QUORVEL_CAMERAS setting, read now (each replay's file
// held to `check`, when given); each problem of the setting is one line on
// standard error.
std::shared_ptr<CameraProvider> makeConfiguredCameraProvider(const ReplayFileCheck& check = {});

}  // namespace quorvel
