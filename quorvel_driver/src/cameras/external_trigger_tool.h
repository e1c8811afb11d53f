// ExternalTriggerTool: the trigger input fed by a square wave, described by
// descriptors: `enabled`, `periodUs` (the wave's period in microseconds; a
// rising edge starts each period, a falling edge halves it) and `channel`
// (the trigger channel the edges carry).
//
// Threads: any thread; the values live in the shared CameraControls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cameras/camera_controls.h"
#include "quorvel/camera_tool.h"

namespace quorvel {

class ExternalTriggerTool final : public CameraTool {
public:
    explicit ExternalTriggerTool(std::shared_ptr<CameraControls> controls);

    static ToolInfo info();

protected:
    std::optional<ParamValue> describedValue(const std::string& name) const override;
    bool changeDescribedValue(const std::string& name, const ParamValue& value) override;

private:
    const std::shared_ptr<CameraControls> controls_;
};

}  // namespace quorvel
