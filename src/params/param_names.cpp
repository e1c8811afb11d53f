#include "params/param_names.h"

#include <string_view>

namespace quorvel_native {

std::string qualifiedParamName(const std::string& toolName, const std::string& paramName) {
    std::string qualified;
    qualified.reserve(toolName.size() + 1 + paramName.size());
    qualified.append(toolName).append(1, '.').append(paramName);
    return qualified;
}

bool matchesParamName(const std::string& requested, const std::string& toolName,
                      const std::string& paramName) {
    if (requested == paramName) return true;
    // The qualified form, compared in place so that a search over every
    // parameter of a camera builds no strings.
    const std::string_view wanted(requested);
    return wanted.size() == toolName.size() + 1 + paramName.size() &&
           wanted.substr(0, toolName.size()) == toolName && wanted[toolName.size()] == '.' &&
           wanted.substr(toolName.size() + 1) == paramName;
}

const char* paramTypeWord(std::uint32_t code) {
    switch (code) {
        case paramTypeCode(quorvel::ParamType::Int): return "int";
        case paramTypeCode(quorvel::ParamType::Float): return "float";
        case paramTypeCode(quorvel::ParamType::Bool): return "bool";
        case paramTypeCode(quorvel::ParamType::Enum): return "enum";
        default: return "string";  // the String kind and every unknown code
    }
}

}  // namespace quorvel_native
