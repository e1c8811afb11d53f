// The clock the module counts its live frame rate and paces its playback
// worker on: the steady clock, unless a test harness offered its own before
// the addon loaded (clock_offer.h). Nothing else chooses it: no environment
// variable, no exported function.
#pragma once

#include <node_api.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/steady_clock.h"

namespace quorvel_native {

SteadyClockNs moduleClock();
inline std::int64_t moduleNowNs() { return moduleClock()(); }

// Waits until `deadlineNs` of moduleClock() or until `stop` is set, with
// `lock` (held on entry and on return) released meanwhile. On the steady
// clock a notice on `wake` after `stop` was set under `lock` ends the wait
// at once; on an offered clock it ends within the offerer's recheck.
void waitOnModuleClock(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::int64_t deadlineNs,
                       const std::atomic<bool>& stop);

// Takes the clock a test harness offers in `env`, if it offers one with
// both functions. Called when the module registers in an environment.
void adoptOfferedClock(napi_env env);

}  // namespace quorvel_native
