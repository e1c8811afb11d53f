/*
 * Walks a half-open range of records, either copying each one out or marking its pixel in a
 * row-major byte frame, where a later event overwrites an earlier one.
 */
#include "reference_loops.h"

#include <cstddef>

namespace live_bench {

void copyRecords(quorvel::EventRecord* out, const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
    for (const quorvel::EventRecord* event = first; event != last; ++event) *out++ = *event;
}

void drawLiveEventsPlain(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                         const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
    for (const quorvel::EventRecord* event = first; event != last; ++event) {
        // Without the x test, x == width would mark the next row's first pixel.
        if (event->x < width && event->y < height) {
            frame[static_cast<std::size_t>(event->y) * width + event->x] = event->polarity == 1 ? 2 : 1;
        }
    }
}

}  // namespace live_bench
