// LiveFrameAccumulator: the process-wide live frame. The driver's callback
// thread draws event batches into `accumulation` and publishes completed
// frames into `published`; the JavaScript thread reads them with
// getLatestFrame. Every field is guarded by `mutex` (the frame mutex).
//
// Lock order: the session mutex (CameraSession) is taken before the frame
// mutex, never after it; the frame mutex is never held while the driver is
// called.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/steady_clock.h"

namespace quorvel_native {

// What a camera's frames leave behind in the live frame: its size, the
// window being drawn and the frames published since the last reset. Every
// field starts from its value-initialised default on a reset.
struct LiveFrameState {
    std::uint16_t width = 0;   // 0: there is no frame to draw
    std::uint16_t height = 0;
    std::uint64_t sequence = 0;     // frames published since the reset; 0: none
    std::uint64_t timestampUs = 0;  // event time at which `published` was completed
    bool windowStarted = false;
    std::uint64_t windowStartUs = 0;
    std::uint32_t framesThisSecond = 0;
};

// The state is a base rather than a member so that every field keeps its
// plain name (frame.sequence) and reset() can assign it whole.
struct LiveFrameAccumulator : LiveFrameState {
    std::mutex mutex;
    // Invariant: accumulation holds exactly width * height bytes, published
    // is empty or of the same size. Storage is kept across resets; only a
    // larger frame makes it grow.
    std::vector<std::uint8_t> accumulation;
    std::vector<std::uint8_t> published;  // empty: nothing completed since the reset
    // Steady clock; start of the frame-rate period. Read when the record is
    // built, which for the module's own record is at load; a reset keeps it.
    std::int64_t rateMarkNs = steadyNowNs();

    LiveFrameAccumulator() = default;
    LiveFrameAccumulator(const LiveFrameAccumulator&) = delete;
    LiveFrameAccumulator& operator=(const LiveFrameAccumulator&) = delete;

    // An empty frame of width x height: nothing drawn, nothing published,
    // no window begun. Frame mutex held.
    void reset(std::uint16_t newWidth, std::uint16_t newHeight);
};

}  // namespace quorvel_native
