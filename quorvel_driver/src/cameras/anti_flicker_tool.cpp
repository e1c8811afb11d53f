/*
 * Exposes the flicker filter settings held in a shared CameraControls as three mapped parameters,
 * one enum and two floats. Reads take a snapshot of the controls and pick one field from it.
 * Writes check the name and value first, then change that single field inside an update callback,
 * whose result becomes the setter's own.
 */
#include "cameras/anti_flicker_tool.h"

#include <array>
#include <utility>

#include "cameras/param_limits.h"

namespace quorvel {
namespace {

struct ModeName {
    FlickerFilterMode mode;
    const char* name;
};

// Used for lookups in both directions and for the listing order in getInfo. The first entry is
// also reported as the default, so reordering changes both.
const std::array<ModeName, 3> kModes = {{
    {FlickerFilterMode::Off, "off"},
    {FlickerFilterMode::BandStop, "band_stop"},
    {FlickerFilterMode::BandPass, "band_pass"},
}};

// Mains lighting flickers at twice the mains frequency (100 or 120 Hz) and
// screens at their refresh rates; the range covers both.
const FloatParameterInfo kFrequencyLimits{50.0f, 520.0f, FlickerFilter{}.frequencyHz};
// Taking the default from a default-built FlickerFilter keeps the reported default in step with
// that struct.
const FloatParameterInfo kBandwidthLimits{1.0f, 100.0f, FlickerFilter{}.bandwidthHz};

// Gives reads and writes one shared name lookup; null means the name is no float parameter, "mode"
// included.
float FlickerFilter::*floatField(const std::string& name) {
    if (name == "frequency") return &FlickerFilter::frequencyHz;
    if (name == "bandwidth") return &FlickerFilter::bandwidthHz;
    return nullptr;
}

}  // namespace

AntiFlickerTool::AntiFlickerTool(std::shared_ptr<CameraControls> controls)
    : controls_(std::move(controls)) {}

ToolInfo AntiFlickerTool::info() {
    // `bandwidth` is left to the map's own order, after the two a user sets
    // most.
    return {ToolType::AntiFlicker, "AntiFlicker", {"mode", "frequency"}};
}

std::map<std::string, BasicParameterInfo> AntiFlickerTool::parameters() const {
    return {{"mode", {ParamType::Enum}}, {"frequency", {ParamType::Float}}, {"bandwidth", {ParamType::Float}}};
}

bool AntiFlickerTool::getInfo(const std::string& name, EnumParameterInfo& info) const {
    if (name != "mode") return false;
    info.values.clear();
    for (const auto& mode : kModes) info.values.push_back(mode.name);
    info.defaultValue = kModes[0].name;
    return true;
}

bool AntiFlickerTool::getInfo(const std::string& name, FloatParameterInfo& info) const {
    // A further float parameter needs a branch here as well as entries in floatField and
    // parameters().
    if (name == "frequency") info = kFrequencyLimits;
    else if (name == "bandwidth") info = kBandwidthLimits;
    else return false;
    return true;
}

bool AntiFlickerTool::getValue(const std::string& name, std::string& value) const {
    if (name != "mode") return false;
    const FlickerFilterMode mode = controls_->snapshot().antiFlicker.mode;
    for (const auto& entry : kModes) {
        if (entry.mode == mode) value = entry.name;
    }
    return true;
}

bool AntiFlickerTool::getValue(const std::string& name, float& value) const {
    const auto field = floatField(name);
    if (field == nullptr) return false;
    value = controls_->snapshot().antiFlicker.*field;
    return true;
}

bool AntiFlickerTool::setValue(const std::string& name, const std::string& value) {
    if (name != "mode") return false;
    for (const auto& entry : kModes) {
        // The match is exact, so "Off" is refused and the controls stay untouched.
        if (value == entry.name) {
            return controls_->update([&](ControlValues& values) {
                values.antiFlicker.mode = entry.mode;
                return true;
            });
        }
    }
    return false;
}

bool AntiFlickerTool::setValue(const std::string& name, float value) {
    const auto field = floatField(name);
    FloatParameterInfo limits;
    // The order matters: getInfo must replace the zeroed limits before withinLimits reads them. A
    // "bandwidth" value, for instance, is tested against 1 to 100.
    if (field == nullptr || !getInfo(name, limits) || !withinLimits(value, limits)) return false;
    return controls_->update([&](ControlValues& values) {
        values.antiFlicker.*field = value;
        return true;
    });
}

}  // namespace quorvel
