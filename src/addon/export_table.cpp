/*
 * Builds the name-to-callback table from which registration creates the JavaScript functions. An
 * area's function lists the records it needs as reference parameters, and the compiler deduces
 * them from its signature, so each call fetches them from the one ModuleState. closeCamera and
 * shutdown enter unwrapped, as they reach that state themselves.
 */
#include "addon/export_table.h"

#include "addon/lifecycle.h"
#include "addon/module_state.h"
#include "live/live_bindings.h"
#include "params/param_bindings.h"
#include "playback/playback_bindings.h"

namespace quorvel_native {

namespace {

// Calls an area's function with the module's records of the types it names
// after the call's own two arguments.
template <typename... Records>
napi_value callWithModuleRecords(napi_value (*function)(napi_env, napi_callback_info, Records&...),
                                 napi_env env, napi_callback_info info) {
    ModuleState& state = moduleState();
    // With a signature of (env, info, CameraSession&) this becomes function(env, info,
    // state.record<CameraSession>()); a parameter type that is no module record fails to compile.
    return function(env, info, state.record<Records>()...);
}

// The JavaScript-visible callback of an area's function.
template <auto function>
napi_value bound(napi_env env, napi_callback_info info) {
    return callWithModuleRecords(function, env, info);
}

}  // namespace

const std::array<ExportedFunction, 20>& exportedFunctions() {
    // The size must follow the entries: one too many does not compile, but one too few leaves a
    // trailing entry with null name and callback, which registration would still walk.
    static const std::array<ExportedFunction, 20> table = {{
        {"listCameras", bound<js::listCameras>},
        {"openCamera", bound<js::openCamera>},
        {"startLive", bound<js::startLive>},
        {"stopLive", bound<js::stopLive>},
        {"startRecording", bound<js::startRecording>},
        {"stopRecording", bound<js::stopRecording>},
        {"getStatus", bound<js::getStatus>},
        {"getLatestFrame", bound<js::getLatestFrame>},
        {"openPlayback", bound<js::openPlayback>},
        {"getPlaybackStatus", bound<js::getPlaybackStatus>},
        {"getPlaybackTimeline", bound<js::getPlaybackTimeline>},
        {"getLatestPlaybackFrame", bound<js::getLatestPlaybackFrame>},
        {"setPlaybackState", bound<js::setPlaybackState>},
        {"stepPlaybackFrame", bound<js::stepPlaybackFrame>},
        {"setPlaybackSpeed", bound<js::setPlaybackSpeed>},
        {"setPlaybackAccumulation", bound<js::setPlaybackAccumulation>},
        {"listParams", bound<js::listParams>},
        {"setParam", bound<js::setParam>},
        {"closeCamera", js::closeCamera},
        {"shutdown", js::shutdown},
    }};
    return table;
}

}  // namespace quorvel_native
