#include "live/live_frame.h"

#include "addon/module_state.h"

namespace quorvel_native {

void resetLiveFrame(std::uint16_t width, std::uint16_t height) {
    LiveFrameAccumulator& frame = moduleState().liveFrame;
    std::lock_guard<std::mutex> lock(frame.mutex);
    frame.width = width;
    frame.height = height;
    frame.sequence = 0;
    frame.timestampUs = 0;
    frame.windowStarted = false;
    frame.accumulation.assign(static_cast<std::size_t>(width) * height, 0);
    frame.published.clear();
}

}  // namespace quorvel_native
