/*
 * Assembles a camera whose events are computed rather than recorded. A private source joins the
 * scene and the trigger generator, and one controls object is shared by the camera and its five
 * tools. Settings reach the source as the values passed with each span, so it keeps no reference
 * to the controls.
 */
#include "cameras/simulated_camera.h"

#include <utility>

#include "cameras/anti_flicker_tool.h"
#include "cameras/biases_tool.h"
#include "cameras/event_rate_limiter_tool.h"
#include "cameras/external_trigger_tool.h"
#include "cameras/region_of_interest_tool.h"
#include "cameras/simulated_scene.h"
#include "cameras/trigger_generator.h"
#include "quorvel/version.h"

namespace quorvel {
namespace {

// The scene's events and the trigger input's edges, in one source.
class SimulatedSensor final : public EventSource {
public:
    explicit SimulatedSensor(const SimulatedCameraConfig& config)
        : scene_(config.width, config.height, config.eventRate, config.seed) {}

    void restart() override {
        // Both parts have to go back together: events and edges share one stream time, which
        // starts again at 0.
        scene_.restart();
        triggers_.reset();
    }

    void produce(std::uint64_t beginUs, std::uint64_t endUs, const ControlValues& controls, EventBuffer& events,
                 std::vector<TriggerRecord>& triggers) override {
        // The scene leaves `triggers` untouched, so the edges come from the generator alone.
        scene_.produce(beginUs, endUs, controls, events, triggers);
        triggers_.produce(beginUs, endUs, controls.trigger, triggers);
    }

private:
    SimulatedScene scene_;
    TriggerGenerator triggers_;
};

}  // namespace

std::shared_ptr<VirtualCamera> openSimulatedCamera(const SimulatedCameraConfig& config,
                                                   std::function<void()> onClose,
                                                   std::shared_ptr<StreamClock> clock) {
    ControlValues initial;
    // The window starts as the whole sensor, matching the defaults the region tool reports for
    // width and height.
    initial.roi.width = config.width;
    initial.roi.height = config.height;
    auto controls = std::make_shared<CameraControls>(config.width, config.height, initial);

    VirtualCamera::Setup setup;
    setup.description = {config.serial, "Quorvel Simulated Sensor", "Quorvel", driverVersion()};
    setup.controls = controls;
    setup.source = std::make_unique<SimulatedSensor>(config);
    // Each tool is given its own shared pointer to the one controls object, so a change made
    // through a tool lands in the settings the camera was set up with.
    setup.tools.emplace_back(BiasesTool::info(), std::make_shared<BiasesTool>(controls));
    setup.tools.emplace_back(RegionOfInterestTool::info(), std::make_shared<RegionOfInterestTool>(controls));
    setup.tools.emplace_back(EventRateLimiterTool::info(), std::make_shared<EventRateLimiterTool>(controls));
    setup.tools.emplace_back(AntiFlickerTool::info(), std::make_shared<AntiFlickerTool>(controls));
    setup.tools.emplace_back(ExternalTriggerTool::info(), std::make_shared<ExternalTriggerTool>(controls));
    setup.onClose = std::move(onClose);
    setup.clock = std::move(clock);
    return std::make_shared<VirtualCamera>(std::move(setup));
}

}  // namespace quorvel
