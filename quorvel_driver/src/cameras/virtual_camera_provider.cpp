/*
 * Turns a list of camera configurations into cameras that can be opened by serial, each by one
 * holder at a time. Every entry carries a shared flag: open() raises it, and the release function
 * handed to the simulated or replay camera lowers it again. A std::exception thrown while opening
 * is printed on standard error and becomes an empty result.
 */
#include "cameras/virtual_camera_provider.h"

#include <iostream>
#include <utility>

#include "cameras/replay_camera.h"
#include "cameras/simulated_camera.h"
#include "quorvel/version.h"

namespace quorvel {
namespace {

CameraDescription describe(const VirtualCameraConfig& config) {
    const bool simulated = std::holds_alternative<SimulatedCameraConfig>(config);
    return {serialOf(config), simulated ? "Quorvel Simulated Sensor" : "Quorvel File Replay", "Quorvel",
            driverVersion()};
}

}  // namespace

VirtualCameraProvider::VirtualCameraProvider(std::vector<VirtualCameraConfig> cameras) {
    for (auto& config : cameras) {
        CameraDescription description = describe(config);
        // The description is built from the config before the config is moved away here, so the
        // two steps cannot be swapped.
        entries_.push_back({std::move(config), std::move(description), std::make_shared<std::atomic<bool>>(false)});
    }
}

std::vector<CameraDescription> VirtualCameraProvider::listCameras() {
    std::vector<CameraDescription> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.description);
    return out;
}

std::shared_ptr<ICamera> VirtualCameraProvider::open(const std::string& serial) {
    for (const auto& entry : entries_) {
        if (entry.description.serial != serial) continue;
        bool wasOpen = false;
        // Test and set are one atomic step: of two threads opening the same free serial, one gets
        // past this line and the other gets an empty result.
        if (!entry.open->compare_exchange_strong(wasOpen, true)) return {};
        auto release = [flag = entry.open] { flag->store(false); };
        std::shared_ptr<ICamera> camera;
        try {
            if (const auto* simulated = std::get_if<SimulatedCameraConfig>(&entry.config)) {
                camera = openSimulatedCamera(*simulated, release);
            } else {
                camera = openReplayCamera(std::get<ReplayCameraConfig>(entry.config), release);
            }
        } catch (const std::exception& error) {
            std::cerr << "quorvel: camera " << serial << " cannot be opened: " << error.what() << "\n";
            camera.reset();
        }
        // With no camera to lower the flag later, the serial would stay taken for good.
        if (!camera) release();
        return camera;
    }
    return {};
}

std::shared_ptr<CameraProvider> makeConfiguredCameraProvider(const ReplayFileCheck& check) {
    CameraConfigList list = readCamerasSetting(check);
    for (const auto& problem : list.problems) std::cerr << "quorvel: " << problem << "\n";
    return std::make_shared<VirtualCameraProvider>(std::move(list.cameras));
}

}  // namespace quorvel
