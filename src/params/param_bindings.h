// The JavaScript functions of camera parameters. Each takes, after the
// call's own arguments, the camera session; the export table hands it the
// module's.
#pragma once

#include <node_api.h>

#include "live/camera_session.h"

namespace quorvel_native::js {

napi_value listParams(napi_env env, napi_callback_info info, CameraSession& session);
napi_value setParam(napi_env env, napi_callback_info info, CameraSession& session);

}  // namespace quorvel_native::js
