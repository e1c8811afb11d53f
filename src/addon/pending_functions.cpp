// Functions whose behaviour is still being built. Each throws an Error that
// names it; a line leaves this file when its function is implemented.
#include "addon/call_frame.h"
#include "live/live_bindings.h"
#include "params/param_bindings.h"
#include "playback/playback_bindings.h"

namespace quorvel_native::js {

#define QUORVEL_PENDING_FUNCTION(name)                                   \
    napi_value name(napi_env env, napi_callback_info) {                  \
        return throwJsError(env, #name " is not yet available");          \
    }

QUORVEL_PENDING_FUNCTION(listCameras)
QUORVEL_PENDING_FUNCTION(openCamera)
QUORVEL_PENDING_FUNCTION(startLive)
QUORVEL_PENDING_FUNCTION(stopLive)
QUORVEL_PENDING_FUNCTION(startRecording)
QUORVEL_PENDING_FUNCTION(stopRecording)
QUORVEL_PENDING_FUNCTION(getStatus)
QUORVEL_PENDING_FUNCTION(openPlayback)
QUORVEL_PENDING_FUNCTION(getPlaybackStatus)
QUORVEL_PENDING_FUNCTION(getPlaybackTimeline)
QUORVEL_PENDING_FUNCTION(getLatestPlaybackFrame)
QUORVEL_PENDING_FUNCTION(setPlaybackState)
QUORVEL_PENDING_FUNCTION(stepPlaybackFrame)
QUORVEL_PENDING_FUNCTION(setPlaybackSpeed)
QUORVEL_PENDING_FUNCTION(setPlaybackAccumulation)
QUORVEL_PENDING_FUNCTION(listParams)
QUORVEL_PENDING_FUNCTION(setParam)

}  // namespace quorvel_native::js
