// listParams: every parameter of every tool of the open camera, flattened
// into one Array. Nothing is cached: each call asks the driver afresh, under
// the session mutex, which is held from before the Array is created until
// the tool list is gone, so that a listing never interleaves with opening,
// closing, streaming or setParam.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_frame.h"
#include "live/camera_session.h"
#include "params/param_bindings.h"
#include "params/param_names.h"
#include "params/param_values.h"
#include "quorvel/camera.h"

namespace quorvel_native {
namespace {

using quorvel::ParamType;

void setNumber(napi_env env, napi_value object, const char* name, double value) {
    setProperty(env, object, name, makeNumber(env, value));
}

// The two numeric kinds: the limits record and the value they describe, and
// the step the viewer's input moves by.
template <typename Info>
struct NumericKind;
template <>
struct NumericKind<quorvel::IntParameterInfo> {
    using Value = std::int32_t;
    static constexpr double step = 1.0;
};
template <>
struct NumericKind<quorvel::FloatParameterInfo> {
    using Value = float;
    static constexpr double step = 0.01;
};

// "min", "max" and "step", in that order.
template <typename Info>
void setNumericLimits(napi_env env, napi_value object, const Info& info) {
    setNumber(env, object, "min", info.min);
    setNumber(env, object, "max", info.max);
    setNumber(env, object, "step", NumericKind<Info>::step);
}

napi_value makeStringArray(napi_env env, const std::vector<std::string>& values) {
    napi_value array = makeArray(env, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        setElement(env, array, static_cast<std::uint32_t>(i), makeString(env, values[i]));
    }
    return array;
}

// Starts a parameter object with its two properties that every kind has.
napi_value makeNamedParamObject(napi_env env, const std::string& toolName,
                                const std::string& paramName, std::uint32_t typeCode) {
    napi_value object = makeObject(env);
    setProperty(env, object, "name", makeString(env, qualifiedParamName(toolName, paramName)));
    setProperty(env, object, "type", makeString(env, paramTypeWord(typeCode)));
    return object;
}

// Sets the limits of a numeric descriptor when its `info` holds the record
// of its kind (which a camera need not honour); returns the value to report
// when the camera gives no current one: the default, else the kind's zero.
template <typename Info>
std::optional<quorvel::ParamValue> describeNumericParam(napi_env env, napi_value object,
                                                        const quorvel::ParamDescriptor& descriptor) {
    using Value = typename NumericKind<Info>::Value;
    std::optional<quorvel::ParamValue> fallback;
    if (const auto* info = std::get_if<Info>(&descriptor.info)) {
        setNumericLimits(env, object, *info);
        fallback.emplace(std::in_place_type<Value>, info->defaultValue);
    } else {
        fallback.emplace(std::in_place_type<Value>, Value{});
    }
    return fallback;
}

// The limits come from `info` only when it holds the record of the declared
// kind, which a camera need not honour; the "value" is the current one if
// the camera reports it (before the limits), else the fallback (after them).
void makeDescriptorParamObject(napi_env env, napi_value list, std::uint32_t index,
                               const std::string& toolName, const quorvel::CameraTool& tool,
                               const quorvel::ParamDescriptor& descriptor) {
    const std::uint32_t typeCode = paramTypeCode(descriptor.type);
    napi_value object = makeNamedParamObject(env, toolName, descriptor.name, typeCode);

    const std::optional<quorvel::ParamValue> current = tool.get(descriptor.name);
    if (current) setProperty(env, object, "value", makeParamValue(env, *current));

    std::optional<quorvel::ParamValue> fallback;
    switch (typeCode) {
        case paramTypeCode(ParamType::Int):
            fallback = describeNumericParam<quorvel::IntParameterInfo>(env, object, descriptor);
            break;
        case paramTypeCode(ParamType::Float):
            fallback = describeNumericParam<quorvel::FloatParameterInfo>(env, object, descriptor);
            break;
        case paramTypeCode(ParamType::Bool): {
            const auto* info = std::get_if<quorvel::BoolParameterInfo>(&descriptor.info);
            fallback = info != nullptr && info->defaultValue;
            break;
        }
        case paramTypeCode(ParamType::String): {
            const auto* info = std::get_if<quorvel::StringParameterInfo>(&descriptor.info);
            fallback = info != nullptr ? info->defaultValue : std::string{};
            break;
        }
        case paramTypeCode(ParamType::Enum):
            if (const auto* info = std::get_if<quorvel::EnumParameterInfo>(&descriptor.info)) {
                setProperty(env, object, "enumValues", makeStringArray(env, info->values));
                fallback = info->defaultValue;
            } else {
                fallback = std::string{};
            }
            break;
        default:
            break;  // an unknown kind has neither limits nor a fallback
    }
    if (!current && fallback) setProperty(env, object, "value", makeParamValue(env, *fallback));
    setElement(env, list, index, object);
}

// Asks for the limits first; only when the camera gives them is the value
// asked for. The value's own verdict is not used: on failure the preset
// value stays and is reported.
template <typename Info, typename Value>
bool queryMappedParam(const quorvel::CameraTool& tool, const std::string& name, Info& info,
                      Value& value) {
    if (!tool.getInfo(name, info)) return false;
    tool.getValue(name, value);
    return true;
}

// A mapped numeric parameter: its value and limits, when the camera gives
// the limits.
template <typename Info>
void describeMappedNumericParam(napi_env env, napi_value object, const quorvel::CameraTool& tool,
                                const std::string& paramName) {
    Info info;
    typename NumericKind<Info>::Value value{};
    if (queryMappedParam(tool, paramName, info, value)) {
        setNumber(env, object, "value", value);
        setNumericLimits(env, object, info);
    }
}

// A parameter whose limits the camera does not give keeps only "name" and
// "type"; it still takes its index.
void makeMappedParamObject(napi_env env, napi_value list, std::uint32_t index,
                           const std::string& toolName, const std::string& paramName,
                           const quorvel::CameraTool& tool, std::uint32_t typeCode) {
    napi_value object = makeNamedParamObject(env, toolName, paramName, typeCode);
    switch (typeCode) {
        case paramTypeCode(ParamType::Int):
            describeMappedNumericParam<quorvel::IntParameterInfo>(env, object, tool, paramName);
            break;
        case paramTypeCode(ParamType::Float):
            describeMappedNumericParam<quorvel::FloatParameterInfo>(env, object, tool, paramName);
            break;
        case paramTypeCode(ParamType::Bool): {
            quorvel::BoolParameterInfo info;
            bool value = false;
            if (queryMappedParam(tool, paramName, info, value)) {
                setProperty(env, object, "value", makeBoolean(env, value));
            }
            break;
        }
        case paramTypeCode(ParamType::String): {
            quorvel::StringParameterInfo info;
            std::string value;
            if (queryMappedParam(tool, paramName, info, value)) {
                setProperty(env, object, "value", makeString(env, value));
            }
            break;
        }
        case paramTypeCode(ParamType::Enum): {
            quorvel::EnumParameterInfo info;
            std::string value;
            if (queryMappedParam(tool, paramName, info, value)) {
                setProperty(env, object, "value", makeString(env, value));
                setProperty(env, object, "enumValues", makeStringArray(env, info.values));
            }
            break;
        }
        default:
            break;  // an unknown kind: no driver query
    }
    setElement(env, list, index, object);
}

// The tool's preferred names first, in their order (a name the map lacks is
// skipped), then the map's other names in ascending key order.
void listMappedTool(napi_env env, napi_value list, std::uint32_t& index,
                    const quorvel::ToolInfo& toolInfo, const quorvel::CameraTool& tool) {
    const std::map<std::string, quorvel::BasicParameterInfo> map = tool.parameters();

    std::vector<std::string> names = toolInfo.paramNames;
    const std::set<std::string_view> preferred(toolInfo.paramNames.begin(), toolInfo.paramNames.end());
    for (const auto& entry : map) {
        if (preferred.count(entry.first) == 0) names.push_back(entry.first);
    }

    for (const std::string& name : names) {
        const auto found = map.find(name);
        if (found == map.end()) continue;
        makeMappedParamObject(env, list, index, toolInfo.name, name, tool,
                              paramTypeCode(found->second.type));
        ++index;
    }
}

}  // namespace

namespace js {

napi_value listParams(napi_env env, napi_callback_info, CameraSession& session) {
    return callBoundary(env, [&]() -> napi_value {
        std::lock_guard<std::mutex> lock(session.mutex);
        napi_value list = makeArray(env);
        if (!session.camera) return list;

        const std::vector<quorvel::ToolInfo> tools = session.camera->getToolsInfo();
        std::uint32_t index = 0;
        for (const quorvel::ToolInfo& toolInfo : tools) {
            const std::shared_ptr<quorvel::CameraTool> tool = session.camera->getTool(toolInfo.type);
            if (!tool) continue;  // announced but not handed out: nothing to list
            // Copied: the listing calls back into the tool for every value,
            // and the copy stays valid whatever the tool does meanwhile.
            const std::vector<quorvel::ParamDescriptor> descriptors = tool->descriptors();
            if (descriptors.empty()) {
                listMappedTool(env, list, index, toolInfo, *tool);
                continue;
            }
            for (const quorvel::ParamDescriptor& descriptor : descriptors) {
                makeDescriptorParamObject(env, list, index, toolInfo.name, *tool, descriptor);
                ++index;
            }
        }
        return list;
    });
}

}  // namespace js
}  // namespace quorvel_native
