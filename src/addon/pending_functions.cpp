// Functions whose behaviour is still being built. Each throws an Error that
// names it; a line leaves this file when its function is implemented.
#include "addon/call_frame.h"
#include "live/live_bindings.h"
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

QUORVEL_PENDING_FUNCTION_REQUIRING(openPlayback, 1, "openPlayback requires an event file path")
QUORVEL_PENDING_FUNCTION(getPlaybackStatus)
QUORVEL_PENDING_FUNCTION(getPlaybackTimeline)
QUORVEL_PENDING_FUNCTION(getLatestPlaybackFrame)
QUORVEL_PENDING_FUNCTION_REQUIRING(setPlaybackState, 1, "setPlaybackState requires a state")
QUORVEL_PENDING_FUNCTION_REQUIRING(stepPlaybackFrame, 1, "stepPlaybackFrame requires a direction")
QUORVEL_PENDING_FUNCTION_REQUIRING(setPlaybackSpeed, 1, "setPlaybackSpeed requires a speed")
QUORVEL_PENDING_FUNCTION_REQUIRING(setPlaybackAccumulation, 1, "setPlaybackAccumulation requires a window in microseconds")

}  // namespace quorvel_native::js
