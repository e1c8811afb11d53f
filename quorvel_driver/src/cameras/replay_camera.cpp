/*
 * Opens an event file and assembles a camera around it. Both checks on the file come first, so a
 * failure returns an empty pointer before any part of the camera is built. After them the reader
 * moves into the source that streams it, and one controls object is shared by the camera and both
 * tools.
 */
#include "cameras/replay_camera.h"

#include <iostream>
#include <utility>

#include "cameras/event_rate_limiter_tool.h"
#include "cameras/region_of_interest_tool.h"
#include "cameras/replay_source.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/version.h"

namespace quorvel {

std::shared_ptr<VirtualCamera> openReplayCamera(const ReplayCameraConfig& config, std::function<void()> onClose,
                                                std::shared_ptr<StreamClock> clock) {
    // Why the file cannot be replayed, in the words of the reader that
    // recognised it, goes on the camera's line.
    FileOpening opening = openFileReader(config.path);
    auto reader = std::move(opening.reader);
    // Only `reader` was moved out of `opening`, so `refusal` can still be printed when there is no
    // reader.
    if (!reader || !reader->isOpen()) {
        std::cerr << "quorvel: replay camera " << config.serial << ": " << config.path
                  << " is not an event file that can be read: " << (reader ? "it is not open" : opening.refusal) << "\n";
        return {};
    }
    // Read now, because `reader` is null once it has been moved into the ReplaySource below.
    const std::uint16_t width = reader->getWidth();
    const std::uint16_t height = reader->getHeight();
    if (width == 0 || height == 0) {
        std::cerr << "quorvel: replay camera " << config.serial << ": " << config.path
                  << " gives no sensor size\n";
        return {};
    }

    ControlValues initial;
    // The region starts at full sensor size: a 640 x 480 file gets a 640 x 480 region.
    initial.roi.width = width;
    initial.roi.height = height;
    auto controls = std::make_shared<CameraControls>(width, height, initial);

    VirtualCamera::Setup setup;
    setup.description = {config.serial, "Quorvel File Replay", "Quorvel", driverVersion()};
    setup.controls = controls;
    setup.source = std::make_unique<ReplaySource>(std::move(reader), config.loop);
    setup.tools.emplace_back(RegionOfInterestTool::info(), std::make_shared<RegionOfInterestTool>(controls));
    setup.tools.emplace_back(EventRateLimiterTool::info(), std::make_shared<EventRateLimiterTool>(controls));
    setup.onClose = std::move(onClose);
    setup.clock = std::move(clock);
    return std::make_shared<VirtualCamera>(std::move(setup));
}

}  // namespace quorvel
