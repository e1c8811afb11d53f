/*
 * Keeps a camera's description and the list of its tools, each a ToolInfo beside a shared
 * CameraTool. addTool appends to that list, which getToolsInfo copies from and getTool searches.
 */
#include "quorvel/camera.h"

#include <utility>

namespace quorvel {

ICamera::ICamera(CameraDescription description) : description_(std::move(description)) {}

ICamera::~ICamera() = default;

std::vector<ToolInfo> ICamera::getToolsInfo() const {
    std::vector<ToolInfo> infos;
    infos.reserve(tools_.size());
    for (const auto& entry : tools_) infos.push_back(entry.info);
    return infos;
}

// With two entries of one type, the earlier added is returned; an empty pointer means no match.
std::shared_ptr<CameraTool> ICamera::getTool(ToolType type) const {
    for (const auto& entry : tools_) {
        if (entry.info.type == type) return entry.tool;
    }
    return {};
}

const CameraDescription& ICamera::description() const { return description_; }

void ICamera::addTool(ToolInfo info, std::shared_ptr<CameraTool> tool) {
    tools_.push_back({std::move(info), std::move(tool)});
}

}  // namespace quorvel
