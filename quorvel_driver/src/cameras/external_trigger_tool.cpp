/*
 * Exposes the trigger settings held in the shared controls as three named parameters. The
 * descriptors handed to the base class carry each parameter's kind, limits and default; the two
 * overrides then map a name to its field, reading from a snapshot and writing through an update.
 * The limits behind the integer descriptors are also the ones checked on writing, so what is
 * announced and what is accepted agree.
 */
#include "cameras/external_trigger_tool.h"

#include <utility>
#include <vector>

#include "cameras/param_limits.h"

namespace quorvel {
namespace {

// From 100 kHz (edges 5 us apart) to one period in 10 s.
const IntParameterInfo kPeriodLimits{10, 10000000, TriggerOutput{}.periodUs};
// EVT 3.0 carries 4 bits of channel id.
const IntParameterInfo kChannelLimits{0, 15, 0};

std::vector<ParamDescriptor> triggerDescriptors() {
    return {{"enabled", ParamType::Bool, BoolParameterInfo{false}},
            {"periodUs", ParamType::Int, kPeriodLimits},
            {"channel", ParamType::Int, kChannelLimits}};
}

}  // namespace

ExternalTriggerTool::ExternalTriggerTool(std::shared_ptr<CameraControls> controls)
    : CameraTool(triggerDescriptors()), controls_(std::move(controls)) {}

ToolInfo ExternalTriggerTool::info() {
    return {ToolType::ExternalTrigger, "ExternalTrigger", {"enabled", "periodUs", "channel"}};
}

std::optional<ParamValue> ExternalTriggerTool::describedValue(const std::string& name) const {
    const TriggerOutput trigger = controls_->snapshot().trigger;
    if (name == "enabled") return std::optional<ParamValue>(std::in_place, trigger.enabled);
    if (name == "periodUs") return std::optional<ParamValue>(std::in_place, trigger.periodUs);
    // Widened because integer parameters travel as std::int32_t, the one integer kind intWithin
    // looks for.
    if (name == "channel") return std::optional<ParamValue>(std::in_place, static_cast<std::int32_t>(trigger.channel));
    return std::nullopt;
}

bool ExternalTriggerTool::changeDescribedValue(const std::string& name, const ParamValue& value) {
    if (name == "enabled") {
        const auto enabled = boolOf(value);
        // `enabled` tests whether a bool was held, not its value: a held false still reaches the
        // update, while a value of another kind returns false without touching the controls.
        return enabled && controls_->update([&](ControlValues& values) {
                   values.trigger.enabled = *enabled;
                   return true;
               });
    }
    if (name == "periodUs") {
        const auto period = intWithin(value, kPeriodLimits);
        return period && controls_->update([&](ControlValues& values) {
                   values.trigger.periodUs = *period;
                   return true;
               });
    }
    if (name == "channel") {
        const auto channel = intWithin(value, kChannelLimits);
        return channel && controls_->update([&](ControlValues& values) {
                   // The narrowing loses nothing, as the limits stop at 15.
                   values.trigger.channel = static_cast<std::uint8_t>(*channel);
                   return true;
               });
    }
    return false;
}

}  // namespace quorvel
