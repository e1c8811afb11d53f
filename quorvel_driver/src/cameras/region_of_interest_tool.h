// RegionOfInterestTool: an enable flag and a window (x, y, width, height in
// pixels), described by a parameter map. Each change is checked against the
// other three window values as they are: a window that would not fit the
// sensor is refused, so shrinking comes before moving towards an edge.
//
// Threads: any thread; the values live in the shared CameraControls.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cameras/camera_controls.h"
#include "quorvel/camera_tool.h"

namespace quorvel {

class RegionOfInterestTool final : public CameraTool {
public:
    explicit RegionOfInterestTool(std::shared_ptr<CameraControls> controls);

    static ToolInfo info();

    std::map<std::string, BasicParameterInfo> parameters() const override;
    bool getInfo(const std::string& name, BoolParameterInfo& info) const override;
    bool getInfo(const std::string& name, IntParameterInfo& info) const override;
    bool getValue(const std::string& name, bool& value) const override;
    bool getValue(const std::string& name, std::int32_t& value) const override;
    bool setValue(const std::string& name, bool value) override;
    bool setValue(const std::string& name, std::int32_t value) override;

    // Bring the other overloads of the base into view: they refuse.
    using CameraTool::getInfo;
    using CameraTool::getValue;
    using CameraTool::setValue;

private:
    const std::shared_ptr<CameraControls> controls_;
};

}  // namespace quorvel
