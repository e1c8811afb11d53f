// The JavaScript functions of the live camera.
#pragma once

#include <node_api.h>

namespace quorvel_native::js {

napi_value listCameras(napi_env env, napi_callback_info info);
napi_value openCamera(napi_env env, napi_callback_info info);
napi_value startLive(napi_env env, napi_callback_info info);
napi_value stopLive(napi_env env, napi_callback_info info);
napi_value startRecording(napi_env env, napi_callback_info info);
napi_value stopRecording(napi_env env, napi_callback_info info);
napi_value getStatus(napi_env env, napi_callback_info info);
napi_value getLatestFrame(napi_env env, napi_callback_info info);

}  // namespace quorvel_native::js
