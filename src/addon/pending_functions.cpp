// Functions whose behaviour is still being built. Each throws an Error that
// names it; a line leaves this file when its function is implemented.
#include "addon/call_frame.h"
#include "live/live_bindings.h"
#include "params/param_bindings.h"
#include "playback/playback_bindings.h"

namespace quorvel_native::js {

// Required arguments are checked already, so that the fixed messages for
// missing ones hold from the start.
#define QUORVEL_PENDING_FUNCTION_REQUIRING(name, count, message)              \
    napi_value name(napi_env env, napi_callback_info info) {                  \
        return callBoundary(env, [&]() -> napi_value {                        \
            requireArguments(readCallArguments(env, info, count), count, message); \
            throw ModuleError(#name " is not yet available");                 \
        });                                                                   \
    }
#define QUORVEL_PENDING_FUNCTION(name) QUORVEL_PENDING_FUNCTION_REQUIRING(name, 0, "")

QUORVEL_PENDING_FUNCTION(listCameras)
QUORVEL_PENDING_FUNCTION_REQUIRING(openCamera, 1, "openCamera requires a serial number")
QUORVEL_PENDING_FUNCTION(startLive)
QUORVEL_PENDING_FUNCTION(stopLive)
QUORVEL_PENDING_FUNCTION_REQUIRING(startRecording, 1, "startRecording requires a file path")
QUORVEL_PENDING_FUNCTION(stopRecording)
QUORVEL_PENDING_FUNCTION(getStatus)
QUORVEL_PENDING_FUNCTION(listParams)
QUORVEL_PENDING_FUNCTION_REQUIRING(setParam, 2, "setParam requires a parameter name and value")

}  // namespace quorvel_native::js
