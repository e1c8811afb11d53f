/*
 * Keeps one process-wide clock pointer for the live frame rate: adoptOfferedRateClock may store an
 * offered function, and liveRateClock returns it, or the steady clock while none is stored. An
 * environment without a valid offer leaves an earlier one in place.
 */
#include "live/live_rate_clock.h"

#include <atomic>

#include "live/rate_clock_offer.h"

namespace quorvel_native {
namespace {

std::atomic<SteadyClockNs> offeredClock{nullptr};

}  // namespace

SteadyClockNs liveRateClock() {
    const SteadyClockNs clock = offeredClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock : steadyNowNs;
}

void adoptOfferedRateClock(napi_env env) {
    napi_value global = nullptr;
    napi_value offer = nullptr;
    napi_valuetype type = napi_undefined;
    bool tagged = false;
    void* data = nullptr;
    // The order matters: the tag is checked before the pointer is fetched, so the cast below only
    // meets a RateClockOffer.
    if (napi_get_global(env, &global) != napi_ok ||
        napi_get_named_property(env, global, kRateClockOfferProperty, &offer) != napi_ok ||
        napi_typeof(env, offer, &type) != napi_ok || type != napi_external ||
        napi_check_object_type_tag(env, offer, &kRateClockOfferTag, &tagged) != napi_ok || !tagged ||
        napi_get_value_external(env, offer, &data) != napi_ok || data == nullptr) {
        // A global getter that threw must not fail the module's registration.
        napi_value ignored = nullptr;
        bool pending = false;
        if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
            napi_get_and_clear_last_exception(env, &ignored);
        }
        return;
    }
    const auto* clock = static_cast<const RateClockOffer*>(data);
    // Only the function pointer is kept, so the offer record need not outlive this call.
    if (clock->nowNs != nullptr) offeredClock.store(clock->nowNs, std::memory_order_release);
}

}  // namespace quorvel_native
