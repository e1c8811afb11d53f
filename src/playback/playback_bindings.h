// The JavaScript functions of event-file playback. Each takes, after the
// call's own arguments, the playback session; the export table hands it the
// module's.
#pragma once

#include <node_api.h>

#include "playback/session.h"

namespace quorvel_native::js {

napi_value openPlayback(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value getPlaybackStatus(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value getPlaybackTimeline(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value getLatestPlaybackFrame(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value setPlaybackState(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value stepPlaybackFrame(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value setPlaybackSpeed(napi_env env, napi_callback_info info, PlaybackSession& session);
napi_value setPlaybackAccumulation(napi_env env, napi_callback_info info, PlaybackSession& session);

}  // namespace quorvel_native::js
