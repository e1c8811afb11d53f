#include "live/live_window.h"

#include <algorithm>

#include "frame/polarity_frame.h"

namespace quorvel_native {

void accumulateLiveBatch(LiveFrameAccumulator& frame, const quorvel::EventRecord* first,
                         const quorvel::EventRecord* last, std::atomic<std::uint32_t>& liveFrameRate,
                         SteadyClockNs readClockNs) {
    if (first == last) return;
    if (frame.width == 0 || frame.height == 0 || frame.accumulation.empty()) return;

    if (!frame.windowStarted) {
        frame.windowStartUs = first->timestampUs;
        frame.windowStarted = true;
    }
    // Records are in time order within a batch, so its last record ends it;
    // out-of-frame records still count for the span.
    const std::uint64_t endUs = (last - 1)->timestampUs;
    if (endUs < frame.windowStartUs) {
        frame.windowStartUs = endUs;
        frame.framesThisSecond = 0;
        std::fill(frame.accumulation.begin(), frame.accumulation.end(), std::uint8_t{0});
        return;
    }

    drawLiveEvents(frame.accumulation.data(), frame.width, frame.height, first, last);

    // At most one frame per batch, however much event time the batch spans.
    // The completed frame changes places with the previous one instead of
    // being copied, and the new window starts from that storage cleared:
    // one pass over the frame instead of two. Both keep their capacity, so
    // only the first publication after a size change can allocate.
    if (endUs - frame.windowStartUs >= kLiveFramePeriodUs) {
        frame.published.swap(frame.accumulation);
        frame.accumulation.assign(frame.published.size(), std::uint8_t{0});
        ++frame.sequence;
        frame.timestampUs = endUs;
        ++frame.framesThisSecond;
        frame.windowStartUs = endUs;
    }

    const std::int64_t nowNs = readClockNs();
    if (nowNs - frame.rateMarkNs >= kFrameRatePeriodNs) {
        liveFrameRate.store(frame.framesThisSecond, std::memory_order_relaxed);
        frame.framesThisSecond = 0;
        frame.rateMarkNs = nowNs;
    }
}

}  // namespace quorvel_native
