#include "frame/polarity_frame.h"

#include <cstddef>

namespace quorvel_native {

void drawLiveEvents(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                    const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
    for (const quorvel::EventRecord* event = first; event != last; ++event) {
        if (event->x < width && event->y < height) {
            frame[static_cast<std::size_t>(event->y) * width + event->x] =
                event->polarity == 1 ? kPixelPolarityOn : kPixelPolarityOff;
        }
    }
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
