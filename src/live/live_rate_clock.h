// The clock the live frame rate is counted on: the steady clock, unless a
// test harness offered its own before the addon loaded (rate_clock_offer.h).
// Nothing else chooses it: no environment variable, no exported function.
#pragma once

#include <node_api.h>

#include "live/live_window.h"

namespace quorvel_native {

SteadyClockNs liveRateClock();

// Takes the clock a test harness offers in `env`, if it offers one. Called
// when the module registers in an environment.
void adoptOfferedRateClock(napi_env env);

}  // namespace quorvel_native
