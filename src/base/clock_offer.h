// How a test harness loaded into the same process offers the addon its
// clock, for the live frame rate and the playback worker's pacing: before
// the addon loads, it puts an external holding a ClockOffer, tagged
// kClockOfferTag, on the global object under kClockOfferProperty. The tag
// makes sure that nothing but such an offer is taken; JavaScript cannot
// make one.
#pragma once

#include <node_api.h>

#include <atomic>
#include <cstdint>

namespace quorvel_native {

struct ClockOffer {
    std::int64_t (*nowNs)();  // steady nanoseconds, never going back from the steady clock
    // Returns once the clock has reached `deadlineNs`, or soon after `*stop`
    // became true (null: never), or when the offerer gives up waiting.
    void (*waitUntilNs)(std::int64_t deadlineNs, const std::atomic<bool>* stop);
};

inline constexpr const char* kClockOfferProperty = "quorvel_native.clockOffer";
inline constexpr napi_type_tag kClockOfferTag = {0x6b3c1f0e2a9d4c57ULL, 0x91e2d7a4c05b38f6ULL};

}  // namespace quorvel_native
