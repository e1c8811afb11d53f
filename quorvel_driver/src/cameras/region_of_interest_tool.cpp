/*
 * Serves an on/off flag and a four-field window out of the shared controls, with separate
 * overloads for bool and integer parameters. Integer names are turned into a pointer to the
 * matching window field, so reading and writing share one lookup. An integer write passes two
 * checks: the value against its own limits, then the whole changed window against the sensor.
 */
#include "cameras/region_of_interest_tool.h"

#include <utility>

#include "cameras/param_limits.h"

namespace quorvel {
namespace {

// The window field a parameter name stands for, or null.
std::uint16_t RegionOfInterest::*windowField(const std::string& name) {
    if (name == "x") return &RegionOfInterest::x;
    if (name == "y") return &RegionOfInterest::y;
    if (name == "width") return &RegionOfInterest::width;
    if (name == "height") return &RegionOfInterest::height;
    return nullptr;
}

bool fitsSensor(const RegionOfInterest& roi, std::uint16_t sensorWidth, std::uint16_t sensorHeight) {
    // The sums are computed as int, so two 16-bit values cannot wrap: on a 640-wide sensor, x 600
    // with width 100 gives 700 and is refused.
    return roi.width >= 1 && roi.height >= 1 && roi.x + roi.width <= sensorWidth &&
           roi.y + roi.height <= sensorHeight;
}

}  // namespace

RegionOfInterestTool::RegionOfInterestTool(std::shared_ptr<CameraControls> controls)
    : controls_(std::move(controls)) {}

ToolInfo RegionOfInterestTool::info() {
    return {ToolType::RegionOfInterest, "RegionOfInterest", {"enabled", "x", "y", "width", "height"}};
}

std::map<std::string, BasicParameterInfo> RegionOfInterestTool::parameters() const {
    return {{"enabled", {ParamType::Bool}},
            {"x", {ParamType::Int}},
            {"y", {ParamType::Int}},
            {"width", {ParamType::Int}},
            {"height", {ParamType::Int}}};
}

bool RegionOfInterestTool::getInfo(const std::string& name, BoolParameterInfo& info) const {
    if (name != "enabled") return false;
    info = BoolParameterInfo{false};
    return true;
}

bool RegionOfInterestTool::getInfo(const std::string& name, IntParameterInfo& info) const {
    const std::int32_t width = controls_->sensorWidth();
    const std::int32_t height = controls_->sensorHeight();
    // Limits for each field on its own: at 640 columns x may be 0 to 639 and width 1 to 640,
    // though not every pair of them fits.
    if (name == "x") info = {0, width - 1, 0};
    else if (name == "y") info = {0, height - 1, 0};
    else if (name == "width") info = {1, width, width};
    else if (name == "height") info = {1, height, height};
    else return false;
    return true;
}

bool RegionOfInterestTool::getValue(const std::string& name, bool& value) const {
    if (name != "enabled") return false;
    value = controls_->snapshot().roi.enabled;
    return true;
}

bool RegionOfInterestTool::getValue(const std::string& name, std::int32_t& value) const {
    const auto field = windowField(name);
    if (field == nullptr) return false;
    value = controls_->snapshot().roi.*field;
    return true;
}

bool RegionOfInterestTool::setValue(const std::string& name, bool value) {
    if (name != "enabled") return false;
    return controls_->update([&](ControlValues& values) {
        values.roi.enabled = value;
        return true;
    });
}

bool RegionOfInterestTool::setValue(const std::string& name, std::int32_t value) {
    const auto field = windowField(name);
    IntParameterInfo limits;
    // The range check has to precede the cast to 16 bits below, where 65536 would turn into 0.
    if (field == nullptr || !getInfo(name, limits) || !withinLimits(value, limits)) return false;
    return controls_->update([&](ControlValues& values) {
        values.roi.*field = static_cast<std::uint16_t>(value);
        // Judged on the changed window: with x 0 and width 640 on 640 columns, x 100 gives 740 and
        // fails until width is down to 540.
        return fitsSensor(values.roi, controls_->sensorWidth(), controls_->sensorHeight());
    });
}

}  // namespace quorvel
