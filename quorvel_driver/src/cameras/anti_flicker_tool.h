// AntiFlickerTool: a filter of flickering light, described by a parameter
// map: `mode` (enum "off", "band_stop", "band_pass"), `frequency` (float, Hz,
// the band's centre) and `bandwidth` (float, Hz, the band's full width).
// band_stop removes the events of a light flickering within the band;
// band_pass keeps only those.
//
// Threads: any thread; the values live in the shared CameraControls.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cameras/camera_controls.h"
#include "quorvel/camera_tool.h"

namespace quorvel {

class AntiFlickerTool final : public CameraTool {
public:
    explicit AntiFlickerTool(std::shared_ptr<CameraControls> controls);

    static ToolInfo info();

    std::map<std::string, BasicParameterInfo> parameters() const override;
    bool getInfo(const std::string& name, EnumParameterInfo& info) const override;
    bool getInfo(const std::string& name, FloatParameterInfo& info) const override;
    bool getValue(const std::string& name, std::string& value) const override;
    bool getValue(const std::string& name, float& value) const override;
    bool setValue(const std::string& name, const std::string& value) override;
    bool setValue(const std::string& name, float value) override;

    // Bring the other overloads of the base into view: they refuse.
    using CameraTool::getInfo;
    using CameraTool::getValue;
    using CameraTool::setValue;

private:
    const std::shared_ptr<CameraControls> controls_;
};

}  // namespace quorvel
