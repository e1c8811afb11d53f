/*
 * Converts single parameter values between the driver's variant and JavaScript, in two independent
 * directions that share no state. Outwards, the alternative the variant holds picks the JavaScript
 * type. Inwards, the caller's kind code picks both the argument reader and the alternative, and an
 * empty result tells the setters to refuse the parameter.
 */
#include "params/param_values.h"

#include <string>
#include <variant>

#include "base/call_frame.h"
#include "params/param_conversion.h"
#include "params/param_names.h"

namespace quorvel_native {

napi_value makeParamValue(napi_env env, const quorvel::ParamValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return makeNumber(env, static_cast<double>(*number));
    }
    if (const auto* number = std::get_if<float>(&value)) {
        // Single precision shows through in JavaScript: a stored 0.1f arrives as
        // 0.10000000149011612.
        return makeNumber(env, static_cast<double>(*number));
    }
    if (const auto* flag = std::get_if<bool>(&value)) return makeBoolean(env, *flag);
    // Enum values read by readParamValueOfKind also come out here; std::get throws
    // std::bad_variant_access if no string is held.
    return makeString(env, std::get<std::string>(value));
}

std::optional<quorvel::ParamValue> readParamValueOfKind(napi_env env, napi_value value,
                                                        std::uint32_t code) {
    // Built in place: moving a finished variant into the optional makes GCC
    // warn about the string alternative that the variant does not hold.
    std::optional<quorvel::ParamValue> converted;
    // Each case names its alternative outright, because setMappedParam's std::visit chooses the
    // driver overload from it: 5 read as Float is held as 5.0f, never as an int32.
    switch (code) {
        case paramTypeCode(quorvel::ParamType::Int):
            converted.emplace(std::in_place_type<std::int32_t>,
                              paramInt32FromNumber(readNumberArgument(env, value)));
            break;
        case paramTypeCode(quorvel::ParamType::Float):
            converted.emplace(std::in_place_type<float>,
                              paramFloat32FromNumber(readNumberArgument(env, value)));
            break;
        case paramTypeCode(quorvel::ParamType::Bool):
            converted.emplace(std::in_place_type<bool>, readBoolArgument(env, value));
            break;
        case paramTypeCode(quorvel::ParamType::String):
        case paramTypeCode(quorvel::ParamType::Enum):
            converted.emplace(std::in_place_type<std::string>, readStringArgument(env, value));
            break;
        default:
            break;  // an unknown kind: the value is not read
    }
    return converted;
}

}  // namespace quorvel_native
