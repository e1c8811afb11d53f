// EventRateLimiter: holds a stream to at most `maxEventsPerSecond`, measured
// over any window of 10 ms or longer, by dropping events spread evenly over
// time and over each burst, never by cutting off the end of a batch.
//
// How: a bucket of event credit refilled every microsecond. It holds at most
// 100 us worth (and at least one event), and is refilled at 99 % of the limit,
// so that a full bucket plus the refill of any 10 ms window stays within the
// limit: events in a window of T >= 10 ms <= R*100us + 0.99*R*T <= R*T (below
// 10 kev/s the one-event floor of the bucket can add one event). The events
// of one timestamp share that microsecond's credit: k of n are kept at even
// strides through them, so a burst is thinned, not truncated.
//
// Threads: owned by one stream thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cameras/control_values.h"
#include "quorvel/records.h"

namespace quorvel {

class EventRateLimiter {
public:
    // Takes the current setting; the credit carries over while the limit
    // stays on, and restarts full when it is switched on.
    void configure(const RateLimit& limit);
    // Forgets the credit and the time: for a new stream.
    void reset();

    // Drops what exceeds the limit from `events` (in time order), compacting
    // in place. Returns how many events remain at the front.
    std::size_t apply(EventRecord* events, std::size_t count);

private:
    // Credit in millionths of an event, so that the refill of one
    // microsecond at R events per second is R units.
    static constexpr std::uint64_t kUnitsPerEvent = 1000000;

    bool enabled_ = false;
    std::uint64_t refillPerUs_ = 0;  // units
    std::uint64_t capacity_ = 0;     // units
    std::uint64_t credit_ = 0;       // units
    std::uint64_t lastUs_ = 0;
    bool started_ = false;           // lastUs_ is meaningful
};

}  // namespace quorvel
