/*
 * Returns the live frame to empty at a given size.
 */
#include "live/live_frame.h"

namespace quorvel_native {

void LiveFrameAccumulator::reset(std::uint16_t newWidth, std::uint16_t newHeight) {
    static_cast<LiveFrameState&>(*this) = LiveFrameState{};
    width = newWidth;
    height = newHeight;
    // Widened before multiplying: 65535 * 65535 would overflow int.
    accumulation.assign(static_cast<std::size_t>(newWidth) * newHeight, std::uint8_t{0});
    published.clear();
}

}  // namespace quorvel_native
