// Parameter values crossing the JavaScript boundary, both ways. JavaScript
// thread only (they call the host).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>

#include "quorvel/params.h"

namespace quorvel_native {

// By the value's own alternative: int32 and float32 as numbers (a float32
// widens to a double without any change of value), bool as a boolean, string
// as a string.
napi_value makeParamValue(napi_env env, const quorvel::ParamValue& value);

// The JavaScript value read as the kind of `code` and converted to it:
// int (code 0) and float (1) from a number, by the rules of
// param_conversion.h; bool (2) from a boolean, with no truthiness; string (3)
// and enum (4) from a string, both into the string alternative. A value of
// another JavaScript type gives the kind's zero value. Empty for a code
// outside 0 to 4, whose value is then not read at all.
std::optional<quorvel::ParamValue> readParamValueOfKind(napi_env env, napi_value value,
                                                        std::uint32_t code);

}  // namespace quorvel_native
