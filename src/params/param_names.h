// Names and kind words of camera parameters as JavaScript sees them. A
// parameter is listed under its qualified name, "<tool>.<parameter>"; every
// driver query takes the bare parameter name. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "quorvel/params.h"

namespace quorvel_native {

// The tool's name, ".", the bare parameter name, with no escaping: a "." in
// either part is kept as it is (a tool with an empty name gives ".x").
std::string qualifiedParamName(const std::string& toolName, const std::string& paramName);

// True when `requested` equals the bare name, or else the qualified name of
// the tool's name and the bare name. Both comparisons are exact, byte for
// byte and length for length (an embedded NUL is just another byte).
bool matchesParamName(const std::string& requested, const std::string& toolName,
                      const std::string& paramName);

// The kind as the driver's number, the one conversion every switch over kinds
// uses. Cameras may send codes beyond the named kinds; those are unknown
// kinds, never an error.
constexpr std::uint32_t paramTypeCode(quorvel::ParamType type) {
    return static_cast<std::uint32_t>(type);
}

// The parameter object's "type" word: "int", "float", "bool", "string",
// "enum"; "string" for a code outside the known kinds. Static storage.
const char* paramTypeWord(std::uint32_t code);

}  // namespace quorvel_native
