// EventRateLimiterTool: `enabled` and `maxEventsPerSecond`, described by
// descriptors. What the limit does to the stream is EventRateLimiter's
// (event_rate_limiter.h).
//
// Threads: any thread; the values live in the shared CameraControls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cameras/camera_controls.h"
#include "quorvel/camera_tool.h"

namespace quorvel {

class EventRateLimiterTool final : public CameraTool {
public:
    static constexpr std::int32_t kMinRate = 1;
    static constexpr std::int32_t kMaxRate = 1000000000;

    explicit EventRateLimiterTool(std::shared_ptr<CameraControls> controls);

    static ToolInfo info();

protected:
    std::optional<ParamValue> describedValue(const std::string& name) const override;
    bool changeDescribedValue(const std::string& name, const ParamValue& value) override;

private:
    const std::shared_ptr<CameraControls> controls_;
};

}  // namespace quorvel
