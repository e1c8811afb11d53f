#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel_native {

// The monotonic clock in nanoseconds; the calendar clock is never used for
// rates or pacing.
inline std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A clock in steady nanoseconds: steadyNowNs, or one that tests hold.
using SteadyClockNs = std::int64_t (*)();

}  // namespace quorvel_native
