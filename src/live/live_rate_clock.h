// The clock the live frame rate is counted on: the steady clock, unless a
// test harness loaded into the same process has put in a clock it moves
// itself, through the one entry point below that the addon exports for
// that. Nothing else chooses it: no environment variable, no JavaScript.
#pragma once

#include <cstdint>

#include "live/live_window.h"

namespace quorvel_native {

SteadyClockNs liveRateClock();

}  // namespace quorvel_native

#if defined(_WIN32)
#define QUORVEL_NATIVE_TEST_HOOK __declspec(dllexport)
#else
#define QUORVEL_NATIVE_TEST_HOOK __attribute__((visibility("default")))
#endif

// Makes `clock` (steady nanoseconds, never going back from what the steady
// clock read before) the live rate clock; null puts the steady clock back.
// Looked up by name by the test harness; safe from any thread.
extern "C" QUORVEL_NATIVE_TEST_HOOK void quorvel_native_use_rate_clock(std::int64_t (*clock)());
