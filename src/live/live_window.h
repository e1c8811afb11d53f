// The live accumulation window: how one batch of events changes the live
// frame. A batch is drawn into `accumulation`; once the batches have covered
// at least kLiveFramePeriodUs of event time since the window began, the
// frame is published and a new window begins at the completed frame's time.
// Published frames are counted per second of steady-clock time.
//
// Kept apart from the driver callback so that tests and benchmarks can run
// it on a record of their own, without a camera.
#pragma once

#include <atomic>
#include <cstdint>

#include "live/live_frame.h"
#include "quorvel/records.h"

namespace quorvel_native {

// Event time a live frame covers, in microseconds.
inline constexpr std::uint64_t kLiveFramePeriodUs = 33000;
// Length of a frame-rate period, in steady-clock nanoseconds.
inline constexpr std::int64_t kFrameRatePeriodNs = 1000000000;

// Applies the batch [first, last) to `frame`: draws it, publishes at most one
// frame, and when a frame-rate period has ended stores the frames published
// in it into `liveFrameRate`. A batch that ends before the window's start (a
// camera whose clock restarted) is not drawn: it empties the accumulation
// and restarts the window at its end. Nothing happens for an empty batch or
// while the frame has no size.
//
// Called with `frame.mutex` held (the frame mutex), never with a call into
// the driver in progress on this thread. Allocates only when the first
// publication after a size change grows `published`.
void accumulateLiveBatch(LiveFrameAccumulator& frame, const quorvel::EventRecord* first,
                         const quorvel::EventRecord* last, std::atomic<std::uint32_t>& liveFrameRate,
                         SteadyClockNs readClockNs = steadyNowNs);

}  // namespace quorvel_native
