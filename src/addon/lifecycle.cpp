#include "addon/lifecycle.h"

#include "addon/module_state.h"
#include "base/call_frame.h"

namespace quorvel_native {

void tearDownModule() noexcept {
    ModuleState& state = moduleState();
    try {
        // The worker lock is held from the stop to the reset, so that no
        // other environment starts a worker on the file being closed; an
        // open of another environment that holds it, or waits for it, gives
        // up first.
        PlaybackSession& playback = state.playback;
        const PlaybackWorker::Lock workerLock = playback.worker.lockForReset();
        try {
            playback.worker.stop(workerLock, playback.mutex, playback.wakeup);
        } catch (...) {
        }
        resetPlaybackSession(playback, workerLock);
    } catch (...) {
    }
    try {
        closeCameraSession(state.camera, state.liveFrame);
    } catch (...) {
    }
}

void cleanupEnvironment(void*) { tearDownModule(); }

namespace js {

napi_value closeCamera(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        ModuleState& state = moduleState();
        closeCameraSession(state.camera, state.liveFrame);
        return makeUndefined(env);
    });
}

napi_value shutdown(napi_env env, napi_callback_info) {
    tearDownModule();
    return makeUndefined(env);
}

}  // namespace js
}  // namespace quorvel_native
