// The module's two entry points. Registration only: every function lives in
// the file of its area.
#include <node_api.h>

#include "addon/export_table.h"
#include "addon/lifecycle.h"
#include "base/call_frame.h"
#include "base/module_clock.h"

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    // A registration that fails part way throws, so that the module does
    // not load with some of its functions missing.
    return quorvel_native::callBoundary(env, [&] {
        for (const auto& function : quorvel_native::exportedFunctions()) {
            napi_value value = nullptr;
            quorvel_native::checkStatus(
                env, napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.callback, nullptr, &value),
                "napi_create_function");
            quorvel_native::setProperty(env, exports, function.name, value);
        }
        quorvel_native::checkStatus(env, napi_add_env_cleanup_hook(env, quorvel_native::cleanupEnvironment, nullptr),
                                    "napi_add_env_cleanup_hook");
        quorvel_native::adoptOfferedClock(env);
        return exports;
    });
}

}  // extern "C"
