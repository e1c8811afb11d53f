// Limit checks shared by the tools: a value is taken only when it is of the
// parameter's kind and within its limits; nothing is ever clamped.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quorvel/params.h"

namespace quorvel {

inline bool withinLimits(std::int32_t value, const IntParameterInfo& limits) {
    return value >= limits.min && value <= limits.max;
}

// NaN and infinities are refused along with values out of the limits.
inline bool withinLimits(float value, const FloatParameterInfo& limits) {
    return std::isfinite(value) && value >= limits.min && value <= limits.max;
}

// The integer held by `value` when it holds one within `limits`.
inline std::optional<std::int32_t> intWithin(const ParamValue& value, const IntParameterInfo& limits) {
    const auto* held = std::get_if<std::int32_t>(&value);
    if (held == nullptr || !withinLimits(*held, limits)) return std::nullopt;
    return *held;
}

inline std::optional<bool> boolOf(const ParamValue& value) {
    const auto* held = std::get_if<bool>(&value);
    if (held == nullptr) return std::nullopt;
    return *held;
}

}  // namespace quorvel
