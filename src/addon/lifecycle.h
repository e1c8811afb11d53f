// Bringing everything to rest: closeCamera, shutdown and the environment
// cleanup hook.
#pragma once

#include <node_api.h>

namespace quorvel_native {

// Stops and joins the playback worker, resets the playback session, closes
// the camera. A failing step does not stop the later ones, and nothing
// escapes. Called on a JavaScript thread without any mutex held.
void tearDownModule() noexcept;

// The environment cleanup hook: the host calls it when it tears down an
// environment in which the module was registered.
void cleanupEnvironment(void* unused);

namespace js {
napi_value closeCamera(napi_env env, napi_callback_info info);
napi_value shutdown(napi_env env, napi_callback_info info);
}  // namespace js

}  // namespace quorvel_native
