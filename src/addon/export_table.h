// The twenty JavaScript functions in the order they are put on the exports
// object. This is where each area's function is handed the module's records
// it works on.
#pragma once

#include <node_api.h>

#include <array>

namespace quorvel_native {

struct ExportedFunction {
    const char* name;
    napi_callback callback;
};

const std::array<ExportedFunction, 20>& exportedFunctions();

}  // namespace quorvel_native
