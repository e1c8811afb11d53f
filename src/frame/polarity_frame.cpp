#include "frame/polarity_frame.h"

#include <cstddef>

namespace quorvel_native {

namespace {

// One record of the live rule. The bounds checks stay branches: a camera's
// records lie inside its frame, so they are predicted perfectly, and a
// conditional store costs less than a select between the frame and a spare
// byte. The byte itself is computed, not chosen: 1 + (polarity == 1).
// Sizes and coordinates are widened to size_t once, so the index needs one
// multiply and one add and no extension on the way.
inline void drawLiveEvent(std::uint8_t* frame, std::size_t width, std::size_t height,
                          const quorvel::EventRecord& event) {
    const std::size_t x = event.x;
    const std::size_t y = event.y;
    if (x < width && y < height) {
        frame[y * width + x] = static_cast<std::uint8_t>(kPixelPolarityOff + (event.polarity == 1));
    }
}

}  // namespace

void drawLiveEvents(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                    const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
    const std::size_t w = width;
    const std::size_t h = height;
    // Four records per turn, in order (a later record at a pixel overwrites
    // an earlier one): the loop's own count and branch are paid once per
    // four, which is what the per-record work is bound by.
    const quorvel::EventRecord* event = first;
    const quorvel::EventRecord* const unrolledEnd = first + ((last - first) & ~std::ptrdiff_t{3});
    for (; event != unrolledEnd; event += 4) {
        drawLiveEvent(frame, w, h, event[0]);
        drawLiveEvent(frame, w, h, event[1]);
        drawLiveEvent(frame, w, h, event[2]);
        drawLiveEvent(frame, w, h, event[3]);
    }
    for (; event != last; ++event) drawLiveEvent(frame, w, h, *event);
}

void drawPlaybackEvents(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                        const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
    for (const quorvel::EventRecord* event = first; event != last; ++event) {
        if (event->x < width && event->y < height) {
            frame[static_cast<std::size_t>(event->y) * width + event->x] =
                event->polarity != 0 ? kPixelPolarityOn : kPixelPolarityOff;
        }
    }
}

}  // namespace quorvel_native
