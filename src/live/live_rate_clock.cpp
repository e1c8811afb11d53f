#include "live/live_rate_clock.h"

#include <atomic>

namespace quorvel_native {
namespace {

std::atomic<SteadyClockNs> rateClock{nullptr};

}  // namespace

SteadyClockNs liveRateClock() {
    const SteadyClockNs clock = rateClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock : steadyNowNs;
}

}  // namespace quorvel_native

extern "C" void quorvel_native_use_rate_clock(std::int64_t (*clock)()) {
    quorvel_native::rateClock.store(clock, std::memory_order_release);
}
