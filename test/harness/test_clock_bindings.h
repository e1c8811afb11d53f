// The test clock's JavaScript face (test/support/harness.js wraps these).
#pragma once

#include <node_api.h>

namespace harness {

// Functions that JavaScript calls to hold, move and read the test clock. clockOffer() has to be
// used before the addon loads, and holdClock() before opening the virtual cameras that should
// follow the clock.
napi_value clockOffer(napi_env env, napi_callback_info info);
napi_value clockNowMs(napi_env env, napi_callback_info info);
napi_value waitingDelays(napi_env env, napi_callback_info info);
napi_value holdClock(napi_env env, napi_callback_info info);
napi_value releaseClock(napi_env env, napi_callback_info info);
napi_value advanceClock(napi_env env, napi_callback_info info);
napi_value runClock(napi_env env, napi_callback_info info);
napi_value advanceThroughDelays(napi_env env, napi_callback_info info);

}  // namespace harness
