// setParam: converts one JavaScript value to the kind of the named parameter
// and hands it to the driver, which alone enforces limits, steps and allowed
// values. The search runs afresh on every call, under the session mutex,
// which is held from after the name is read until the result is made.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/call_frame.h"
#include "live/camera_session.h"
#include "params/param_bindings.h"
#include "params/param_names.h"
#include "params/param_values.h"
#include "quorvel/camera.h"

namespace quorvel_native {
namespace {

// False without a driver call for a kind outside the known ones.
bool setDescriptorParam(napi_env env, quorvel::CameraTool& tool,
                        const quorvel::ParamDescriptor& descriptor, napi_value value) {
    const std::optional<quorvel::ParamValue> converted =
        readParamValueOfKind(env, value, paramTypeCode(descriptor.type));
    return converted && tool.set(descriptor.name, *converted);
}

// The setValue overload of the converted value's kind; strings serve both
// the string and the enum kind. False without a driver call for an unknown
// kind.
bool setMappedParam(napi_env env, quorvel::CameraTool& tool, const std::string& name,
                    std::uint32_t typeCode, napi_value value) {
    const std::optional<quorvel::ParamValue> converted = readParamValueOfKind(env, value, typeCode);
    if (!converted) return false;
    return std::visit([&](const auto& held) { return tool.setValue(name, held); }, *converted);
}

// Tool by tool in the camera's order; within a tool its descriptors, then
// its parameter map (also for a tool with descriptors, so a parameter only
// the map knows can be set though it is not listed). The first match ends
// the search whatever its setter answers. Session mutex held.
bool setNamedParam(napi_env env, quorvel::ICamera& camera, const std::string& requested,
                   napi_value value) {
    const std::vector<quorvel::ToolInfo> tools = camera.getToolsInfo();
    for (const quorvel::ToolInfo& toolInfo : tools) {
        const std::shared_ptr<quorvel::CameraTool> tool = camera.getTool(toolInfo.type);
        if (!tool) continue;
        for (const quorvel::ParamDescriptor& descriptor : tool->descriptors()) {
            if (matchesParamName(requested, toolInfo.name, descriptor.name)) {
                return setDescriptorParam(env, *tool, descriptor, value);
            }
        }
        const std::map<std::string, quorvel::BasicParameterInfo> map = tool->parameters();
        for (const auto& [name, entry] : map) {
            if (matchesParamName(requested, toolInfo.name, name)) {
                return setMappedParam(env, *tool, name, paramTypeCode(entry.type), value);
            }
        }
    }
    return false;
}

}  // namespace

namespace js {

napi_value setParam(napi_env env, napi_callback_info info, CameraSession& session) {
    return callBoundary(env, [&]() -> napi_value {
        const ArgumentList arguments = readCallArguments(env, info, 2);
        requireArguments(arguments, 2, "setParam requires a parameter name and value");
        const std::string requested = readStringArgument(env, arguments[0]);
        // The value is read only once the parameter is found, by its kind.
        napi_value value = arguments[1];

        std::lock_guard<std::mutex> lock(session.mutex);
        const bool accepted = session.camera && setNamedParam(env, *session.camera, requested, value);
        return makeBoolean(env, accepted);
    });
}

}  // namespace js
}  // namespace quorvel_native
