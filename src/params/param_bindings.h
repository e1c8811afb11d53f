// The JavaScript functions of camera parameters.
#pragma once

#include <node_api.h>

namespace quorvel_native::js {

napi_value listParams(napi_env env, napi_callback_info info);
napi_value setParam(napi_env env, napi_callback_info info);

}  // namespace quorvel_native::js
