#include "test_clock_bindings.h"

#include <cstdint>
#include <stdexcept>

#include "base/clock_offer.h"
#include "js_values.h"
#include "quorvel/stream_clock.h"
#include "test_clock.h"

namespace harness {

// clockOffer(): the test clock as the addon takes it for its live frame rate
// and its playback worker (base/clock_offer.h), to be put on the global
// object before the addon loads.
napi_value clockOffer(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        static const quorvel_native::ClockOffer offer{&TestClock::readingNs, &TestClock::waitUntilOnInstance};
        napi_value external = nullptr;
        napi_create_external(env, const_cast<quorvel_native::ClockOffer*>(&offer), nullptr, nullptr, &external);
        napi_type_tag_object(env, external, &quorvel_native::kClockOfferTag);
        return external;
    });
}

// clockNowMs(): what the test clock reads, in milliseconds.
napi_value clockNowMs(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] { return makeNumber(env, static_cast<double>(TestClock::readingNs()) / 1e6); });
}

// waitingDelays(): how many delays wait on the held test clock now for a
// time it has not reached.
napi_value waitingDelays(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        return makeNumber(env, static_cast<double>(TestClock::instance().waitingDelays()));
    });
}

// holdClock(): stands the test clock still, and makes it the clock of the
// virtual cameras opened from now on.
napi_value holdClock(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        TestClock::instance().hold();
        quorvel::setVirtualCameraClock(TestClock::instance().streamClock());
        return makeUndefined(env);
    });
}

// releaseClock(): lets the test clock run on from where it stands, and every
// delay waiting on it end.
napi_value releaseClock(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        TestClock::instance().release();
        return makeUndefined(env);
    });
}

// advanceClock(ms): moves the held test clock on.
napi_value advanceClock(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 1);
        TestClock::instance().advance(static_cast<std::int64_t>(readNumberArgument(env, args.at(0)) * 1e6));
        return makeUndefined(env);
    });
}

// runClock(ms, stepMs): moves the held test clock on by ms in steps, each
// once the camera streams have caught up; throws when one does not.
napi_value runClock(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 2);
        const auto ns = static_cast<std::int64_t>(readNumberArgument(env, args.at(0)) * 1e6);
        const auto stepNs = static_cast<std::int64_t>(readNumberArgument(env, args.at(1)) * 1e6);
        if (stepNs <= 0) throw std::runtime_error("runClock needs a step above 0");
        if (!TestClock::instance().run(ns, stepNs)) {
            throw std::runtime_error("no camera stream kept up with the held test clock");
        }
        return makeUndefined(env);
    });
}

// advanceThroughDelays(): moves the held test clock to the end of every
// delay waiting on it; answers how many were waiting.
napi_value advanceThroughDelays(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        return makeNumber(env, static_cast<double>(TestClock::instance().advanceThroughDelays()));
    });
}

}  // namespace harness
