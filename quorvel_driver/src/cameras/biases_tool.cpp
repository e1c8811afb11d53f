/*
 * Exposes four integer sensor biases as named parameters, driven by one table that ties each name
 * to its limits and to the BiasValues field holding it. Descriptors, tool info, reads and writes
 * all go through that table, so a bias added there shows up in each of them. The tool stores no
 * values itself: a read takes a snapshot of the shared controls and a write goes through their
 * update().
 */
#include "cameras/biases_tool.h"

#include <array>
#include <utility>
#include <vector>

#include "cameras/param_limits.h"

namespace quorvel {
namespace {

struct BiasSpec {
    const char* name;
    IntParameterInfo limits;
    // A pointer to member, so the same code reaches the right field in whichever BiasValues copy
    // it is applied to.
    std::int32_t BiasValues::*member;
};

// The ranges of a typical event sensor's front end; 0 is the factory setting.
const std::array<BiasSpec, 4> kBiases = {{
    {"bias_diff_on", {-85, 140, 0}, &BiasValues::diffOn},
    {"bias_diff_off", {-35, 190, 0}, &BiasValues::diffOff},
    {"bias_fo", {-35, 55, 0}, &BiasValues::fo},
    {"bias_hpf", {0, 120, 0}, &BiasValues::hpf},
}};

// The result points into the constant table, so it needs no release; null means the name is
// unknown.
const BiasSpec* findBias(const std::string& name) {
    for (const auto& known : kBiases) {
        if (name == known.name) return &known;
    }
    return nullptr;
}

std::vector<ParamDescriptor> biasDescriptors() {
    std::vector<ParamDescriptor> descriptors;
    for (const auto& known : kBiases) descriptors.push_back({known.name, ParamType::Int, known.limits});
    return descriptors;
}

}  // namespace

BiasesTool::BiasesTool(std::shared_ptr<CameraControls> controls)
    : CameraTool(biasDescriptors()), controls_(std::move(controls)) {}

ToolInfo BiasesTool::info() {
    ToolInfo info{ToolType::Biases, "Biases", {}};
    for (const auto& known : kBiases) info.paramNames.push_back(known.name);
    return info;
}

std::optional<ParamValue> BiasesTool::describedValue(const std::string& name) const {
    const BiasSpec* known = findBias(name);
    if (known == nullptr) return std::nullopt;
    return std::optional<ParamValue>(std::in_place, controls_->snapshot().biases.*(known->member));
}

bool BiasesTool::changeDescribedValue(const std::string& name, const ParamValue& value) {
    const BiasSpec* known = findBias(name);
    if (known == nullptr) return false;
    const auto bias = intWithin(value, known->limits);
    if (!bias) return false;
    // Also false once the camera is closed, since update() then refuses without running the
    // lambda.
    return controls_->update([&](ControlValues& values) {
        values.biases.*(known->member) = *bias;
        return true;
    });
}

}  // namespace quorvel
