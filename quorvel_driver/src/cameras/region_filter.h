// Drops the events outside a region of interest, compacting the array in
// place and keeping the order. Returns how many events remain at the front.
#pragma once

#include <cstddef>

#include "cameras/control_values.h"
#include "quorvel/records.h"

namespace quorvel {

inline std::size_t keepInsideRegion(EventRecord* events, std::size_t count, const RegionOfInterest& roi) {
    // One unsigned compare per axis: x - roi.x wraps to a large value below
    // the window.
    const unsigned x0 = roi.x, y0 = roi.y, width = roi.width, height = roi.height;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const EventRecord& event = events[i];
        const bool inside = (event.x - x0) < width && (event.y - y0) < height;
        events[kept] = event;
        kept += inside ? 1 : 0;
    }
    return kept;
}

}  // namespace quorvel
