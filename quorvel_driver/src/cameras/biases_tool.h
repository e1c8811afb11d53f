// BiasesTool: the sensor's integer biases, described by descriptors. Every
// integer between a bias's limits is accepted; anything else is refused.
//
// Threads: any thread; the values live in the shared CameraControls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cameras/camera_controls.h"
#include "quorvel/camera_tool.h"

namespace quorvel {

class BiasesTool final : public CameraTool {
public:
    explicit BiasesTool(std::shared_ptr<CameraControls> controls);

    static ToolInfo info();

protected:
    std::optional<ParamValue> describedValue(const std::string& name) const override;
    bool changeDescribedValue(const std::string& name, const ParamValue& value) override;

private:
    const std::shared_ptr<CameraControls> controls_;
};

}  // namespace quorvel
