/*
 * Thins a time-ordered batch to a configured rate by spending credit that grows with the event
 * timestamps, not with a wall clock. configure() is to be called before apply() for the setting to
 * take effect; credit and last timestamp persist from one batch to the next.
 */
#include "cameras/event_rate_limiter.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr std::uint64_t kBurstUs = 100;

}  // namespace

void EventRateLimiter::configure(const RateLimit& limit) {
    const auto rate = static_cast<std::uint64_t>(std::max<std::int32_t>(limit.maxEventsPerSecond, 1));
    const std::uint64_t refill = rate * 99 / 100;  // rounded down: never above 99 %
    // At 1000000 events per second this is 100000000 units, or 100 events. Below 10000 the floor
    // of one event applies; without it the bucket could never pay for one.
    const std::uint64_t capacity = std::max(rate * kBurstUs, kUnitsPerEvent);
    if (limit.enabled && !enabled_) {
        credit_ = capacity;
        started_ = false;
    }
    enabled_ = limit.enabled;
    // At least 1, because apply() divides by it.
    refillPerUs_ = std::max<std::uint64_t>(refill, 1);
    capacity_ = capacity;
    credit_ = std::min(credit_, capacity_);
}

void EventRateLimiter::reset() {
    credit_ = capacity_;
    started_ = false;
}

std::size_t EventRateLimiter::apply(EventRecord* events, std::size_t count) {
    if (!enabled_) return count;
    std::size_t kept = 0;
    std::size_t group = 0;
    while (group < count) {
        const std::uint64_t time = events[group].timestampUs;
        std::size_t groupEnd = group + 1;
        while (groupEnd < count && events[groupEnd].timestampUs == time) ++groupEnd;

        if (started_ && time > lastUs_) {
            // Saturate instead of multiplying a long gap into an overflow.
            const std::uint64_t gap = time - lastUs_;
            const std::uint64_t room = capacity_ - credit_;
            // With 100000000 units of room and a refill of 990000, a gap of 102 us or more simply
            // fills the bucket; shorter gaps are multiplied out.
            credit_ = gap >= room / refillPerUs_ + 1 ? capacity_ : std::min(capacity_, credit_ + gap * refillPerUs_);
        }
        // Never moves backwards, so an earlier timestamp cannot earn the same credit twice.
        lastUs_ = started_ ? std::max(lastUs_, time) : time;
        started_ = true;

        const std::uint64_t offered = groupEnd - group;
        const std::uint64_t allowed = std::min<std::uint64_t>(offered, credit_ / kUnitsPerEvent);
        credit_ -= allowed * kUnitsPerEvent;
        if (allowed == offered) {
            for (std::size_t i = group; i < groupEnd; ++i) events[kept++] = events[i];
        } else if (allowed > 0) {
            // Keep event j when floor((j+1)*allowed/offered) steps up: the
            // kept ones sit at even strides through the burst.
            for (std::uint64_t j = 0; j < offered; ++j) {
                // With 2 of 5 allowed, the quotient steps up at j = 2 and j = 4, so those two are
                // kept.
                if (((j + 1) * allowed) / offered != (j * allowed) / offered) events[kept++] = events[group + j];
            }
        }
        group = groupEnd;
    }
    return kept;
}

}  // namespace quorvel
