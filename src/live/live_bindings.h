// The JavaScript functions of the live camera. Each takes, after the call's
// own arguments, the records it works on; the export table hands it the
// module's.
#pragma once

#include <node_api.h>

#include "live/camera_session.h"
#include "live/live_frame.h"

namespace quorvel_native::js {

napi_value listCameras(napi_env env, napi_callback_info info, CameraSession& session);
napi_value openCamera(napi_env env, napi_callback_info info, CameraSession& session, LiveFrameAccumulator& frame);
napi_value startLive(napi_env env, napi_callback_info info, CameraSession& session, LiveFrameAccumulator& frame);
napi_value stopLive(napi_env env, napi_callback_info info, CameraSession& session, LiveFrameAccumulator& frame);
napi_value startRecording(napi_env env, napi_callback_info info, CameraSession& session,
                          LiveFrameAccumulator& frame);
napi_value stopRecording(napi_env env, napi_callback_info info, CameraSession& session);
napi_value getStatus(napi_env env, napi_callback_info info, CameraSession& session);
napi_value getLatestFrame(napi_env env, napi_callback_info info, LiveFrameAccumulator& frame);

}  // namespace quorvel_native::js
