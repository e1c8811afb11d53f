/*
 * Presents the rate limit as two parameters, a switch and a maximum rate, kept in the shared
 * controls. This code only checks and stores the settings; the stream thread picks them up with
 * its next snapshot. The two are changed independently, so a rate can be set while the limiter is
 * off and is used once it is switched on.
 */
#include "cameras/event_rate_limiter_tool.h"

#include <utility>
#include <vector>

#include "cameras/param_limits.h"

namespace quorvel {
namespace {

// The default is read from a fresh RateLimit, so the described default cannot drift from the
// struct's initial value.
const IntParameterInfo kRateLimits{EventRateLimiterTool::kMinRate, EventRateLimiterTool::kMaxRate,
                                   RateLimit{}.maxEventsPerSecond};

std::vector<ParamDescriptor> limiterDescriptors() {
    return {{"enabled", ParamType::Bool, BoolParameterInfo{false}},
            {"maxEventsPerSecond", ParamType::Int, kRateLimits}};
}

}  // namespace

EventRateLimiterTool::EventRateLimiterTool(std::shared_ptr<CameraControls> controls)
    : CameraTool(limiterDescriptors()), controls_(std::move(controls)) {}

ToolInfo EventRateLimiterTool::info() {
    return {ToolType::EventRateLimiter, "EventRateLimiter", {"enabled", "maxEventsPerSecond"}};
}

std::optional<ParamValue> EventRateLimiterTool::describedValue(const std::string& name) const {
    const RateLimit limit = controls_->snapshot().rateLimit;
    if (name == "enabled") return std::optional<ParamValue>(std::in_place, limit.enabled);
    if (name == "maxEventsPerSecond") return std::optional<ParamValue>(std::in_place, limit.maxEventsPerSecond);
    return std::nullopt;
}

bool EventRateLimiterTool::changeDescribedValue(const std::string& name, const ParamValue& value) {
    if (name == "enabled") {
        const auto enabled = boolOf(value);
        // Tests whether a value was obtained, not whether it is true; a request to switch off
        // still reaches update().
        return enabled && controls_->update([&](ControlValues& values) {
                   values.rateLimit.enabled = *enabled;
                   return true;
               });
    }
    if (name == "maxEventsPerSecond") {
        const auto rate = intWithin(value, kRateLimits);
        // A rate outside kRateLimits is refused here, leaving the stored one as it was.
        return rate && controls_->update([&](ControlValues& values) {
                   values.rateLimit.maxEventsPerSecond = *rate;
                   return true;
               });
    }
    return false;
}

}  // namespace quorvel
