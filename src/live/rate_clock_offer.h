// How a test harness loaded into the same process offers the addon a clock
// for its live frame rate: before the addon loads, it puts an external
// holding a RateClockOffer, tagged kRateClockOfferTag, on the global object
// under kRateClockOfferProperty. The tag makes sure that nothing but such an
// offer is taken; JavaScript cannot make one.
#pragma once

#include <node_api.h>

#include <cstdint>

namespace quorvel_native {

struct RateClockOffer {
    std::int64_t (*nowNs)();  // steady nanoseconds, never going back from the steady clock
};

inline constexpr const char* kRateClockOfferProperty = "quorvel_native.rateClockOffer";
inline constexpr napi_type_tag kRateClockOfferTag = {0x6b3c1f0e2a9d4c57ULL, 0x91e2d7a4c05b38f6ULL};

}  // namespace quorvel_native
