// The typed parameters of a camera tool: their kinds, limits and values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

// The kind of a parameter. Values outside the named ones can occur in data
// coming from a camera and must be treated as unknown, not as an error.
enum class ParamType : std::uint32_t {
    Int = 0,     // 32-bit signed integer
    Float = 1,   // 32-bit float
    Bool = 2,
    String = 3,  // UTF-8 text
    Enum = 4,    // one string out of a list of allowed strings
};

struct IntParameterInfo {
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t defaultValue = 0;
};

struct FloatParameterInfo {
    float min = 0.0f;
    float max = 0.0f;
    float defaultValue = 0.0f;
};

struct BoolParameterInfo {
    bool defaultValue = false;
};

struct EnumParameterInfo {
    std::vector<std::string> values;  // the allowed values, in display order
    std::string defaultValue;
};

struct StringParameterInfo {
    std::string defaultValue;
};

// The limits of one parameter. The alternative held need not match the
// descriptor's declared type: callers test it.
using ParamInfo = std::variant<IntParameterInfo, FloatParameterInfo, BoolParameterInfo,
                               EnumParameterInfo, StringParameterInfo>;

// A parameter's value. Strings serve both the String and the Enum kind.
using ParamValue = std::variant<std::int32_t, float, bool, std::string>;

// A parameter of a tool that describes itself by descriptors.
struct ParamDescriptor {
    std::string name;  // bare name, without the tool's name
    ParamType type = ParamType::Int;
    ParamInfo info;
};

// An entry of a tool's parameter map.
struct BasicParameterInfo {
    ParamType type = ParamType::Int;
};

}  // namespace quorvel
