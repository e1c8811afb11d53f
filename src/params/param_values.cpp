#include "params/param_values.h"

#include <string>
#include <variant>

#include "addon/call_frame.h"
#include "params/param_conversion.h"

namespace quorvel_native {

napi_value makeParamValue(napi_env env, const quorvel::ParamValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return makeNumber(env, static_cast<double>(*number));
    }
    if (const auto* number = std::get_if<float>(&value)) {
        return makeNumber(env, static_cast<double>(*number));
    }
    if (const auto* flag = std::get_if<bool>(&value)) return makeBoolean(env, *flag);
    return makeString(env, std::get<std::string>(value));
}

std::optional<quorvel::ParamValue> readParamValueOfKind(napi_env env, napi_value value,
                                                        std::uint32_t code) {
    switch (code) {
        case static_cast<std::uint32_t>(quorvel::ParamType::Int):
            return quorvel::ParamValue{paramInt32FromNumber(readNumberArgument(env, value))};
        case static_cast<std::uint32_t>(quorvel::ParamType::Float):
            return quorvel::ParamValue{paramFloat32FromNumber(readNumberArgument(env, value))};
        case static_cast<std::uint32_t>(quorvel::ParamType::Bool):
            return quorvel::ParamValue{readBoolArgument(env, value)};
        case static_cast<std::uint32_t>(quorvel::ParamType::String):
        case static_cast<std::uint32_t>(quorvel::ParamType::Enum):
            return quorvel::ParamValue{readStringArgument(env, value)};
        default:
            return std::nullopt;
    }
}

}  // namespace quorvel_native
