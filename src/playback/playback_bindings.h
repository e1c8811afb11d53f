// The JavaScript functions of event-file playback.
#pragma once

#include <node_api.h>

namespace quorvel_native::js {

napi_value openPlayback(napi_env env, napi_callback_info info);
napi_value getPlaybackStatus(napi_env env, napi_callback_info info);
napi_value getPlaybackTimeline(napi_env env, napi_callback_info info);
napi_value getLatestPlaybackFrame(napi_env env, napi_callback_info info);
napi_value setPlaybackState(napi_env env, napi_callback_info info);
napi_value stepPlaybackFrame(napi_env env, napi_callback_info info);
napi_value setPlaybackSpeed(napi_env env, napi_callback_info info);
napi_value setPlaybackAccumulation(napi_env env, napi_callback_info info);

}  // namespace quorvel_native::js
