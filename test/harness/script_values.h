// Reading the pieces of a script (JSON) into driver records.
//
// Value:  {"int": 42} | {"float": 0.1} | {"bool": true} | {"string": "s"}
// Info:   {"int": {"min", "max", "defaultValue"}} | {"float": {...}} |
//         {"bool": {"defaultValue"}} | {"enum": {"values": [...],
//         "defaultValue"}} | {"string": {"defaultValue"}}
// Event:  [t, x, y, polarity]     Trigger: [t, id, polarity]
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/params.h"
#include "quorvel/records.h"

namespace harness {

using Json = nlohmann::json;

std::optional<quorvel::ParamValue> readParamValue(const Json& script);
quorvel::ParamInfo readParamInfo(const Json& script);
std::vector<quorvel::EventRecord> readEvents(const Json& script);
std::vector<quorvel::TriggerRecord> readTriggers(const Json& script);

// "int:42", "float:0.100000001", "bool:true", "string:abc": how a value
// handed to the driver appears in the call log. Floats keep 9 significant
// digits, enough to tell every float32 apart.
std::string describeValue(const quorvel::ParamValue& value);

// The value of a key, or a fallback when the script does not have it.
template <typename T>
T valueOr(const Json& script, const char* key, T fallback) {
    if (script.is_object() && script.contains(key) && !script[key].is_null()) {
        return script[key].get<T>();
    }
    return fallback;
}

}  // namespace harness
