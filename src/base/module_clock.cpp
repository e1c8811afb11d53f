/*
 * Chooses between the steady clock and an offered one through a single process-wide pointer, null
 * until adoptOfferedClock accepts an offer. moduleClock and waitOnModuleClock each read that
 * pointer afresh, so an offer has to be adopted before anything computes deadlines; otherwise a
 * deadline from one clock could be waited for on the other.
 */
#include "base/module_clock.h"

#include <chrono>

#include "base/clock_offer.h"

namespace quorvel_native {
namespace {

std::atomic<const ClockOffer*> offeredClock{nullptr};

}  // namespace

SteadyClockNs moduleClock() {
    const ClockOffer* offer = offeredClock.load(std::memory_order_acquire);
    return offer != nullptr ? offer->nowNs : steadyNowNs;
}

void waitOnModuleClock(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::int64_t deadlineNs,
                       const std::atomic<bool>& stop) {
    const ClockOffer* offer = offeredClock.load(std::memory_order_acquire);
    if (offer == nullptr) {
        const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
        // The predicate covers both a spurious wake-up and a `stop` set before the wait began,
        // which returns at once.
        wake.wait_until(lock, deadline, [&stop] { return stop.load(); });
        return;
    }
    // The offered wait knows nothing of the mutex, so it is released by hand to let other threads
    // take it meanwhile.
    lock.unlock();
    offer->waitUntilNs(deadlineNs, &stop);
    lock.lock();
}

void adoptOfferedClock(napi_env env) {
    napi_value global = nullptr;
    napi_value offer = nullptr;
    napi_valuetype type = napi_undefined;
    bool tagged = false;
    void* data = nullptr;
    // The order matters: the tag is checked only on an external, and the pointer is read only once
    // the tag matches, which is what justifies the cast below.
    if (napi_get_global(env, &global) != napi_ok ||
        napi_get_named_property(env, global, kClockOfferProperty, &offer) != napi_ok ||
        napi_typeof(env, offer, &type) != napi_ok || type != napi_external ||
        napi_check_object_type_tag(env, offer, &kClockOfferTag, &tagged) != napi_ok || !tagged ||
        napi_get_value_external(env, offer, &data) != napi_ok || data == nullptr) {
        // A global getter that threw must not fail the module's registration.
        napi_value ignored = nullptr;
        bool pending = false;
        if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
            napi_get_and_clear_last_exception(env, &ignored);
        }
        return;
    }
    // The offer lives as long as the offerer's module, which stays loaded
    // until the process ends.
    const auto* clock = static_cast<const ClockOffer*>(data);
    if (clock->nowNs != nullptr && clock->waitUntilNs != nullptr) {
        // The release store pairs with the acquire loads above, so a thread that sees the pointer
        // also sees the offer's contents.
        offeredClock.store(clock, std::memory_order_release);
    }
}

}  // namespace quorvel_native
