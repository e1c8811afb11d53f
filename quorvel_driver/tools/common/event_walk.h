// walkSpan: every event and trigger of a span of a file, in time order,
// handed over in pieces of a bounded number of events, so that what a tool
// holds stays bounded however long the file and however dense its data.
//
// It goes through the span in windows of time: each window's triggers come
// from a sequential pass (countNext, whose trigger callbacks give them) and
// its events from readRangeInPieces (quorvel/span_access.h), merged by time
// (a trigger after the events of its own microsecond). Windows grow while
// they hold few events and shrink when they hold many. A reader without
// EvFileSpanAccess (another driver) is read with readNext instead.
//
// Threads: the caller's; the reader is used by it alone meanwhile, and its
// sequential position is left somewhere in the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "quorvel/file_reader.h"
#include "quorvel/records.h"

namespace quorvel::tools {

struct WalkHandlers {
    // A piece of events, valid during the call. Returning false stops. May
    // be empty: the events are then not read at all (a walk for the
    // triggers alone).
    std::function<bool(const EventRecord* events, std::size_t count)> events;
    // A trigger; may be empty (triggers are then not looked for). Returning
    // false stops.
    std::function<bool(const TriggerRecord& trigger)> trigger;
    // After each window, with the time reached. May be empty; returning
    // false stops.
    std::function<bool(std::uint64_t reachedUs)> progress;
};

// The most events in a piece.
constexpr std::size_t kWalkPieceEvents = std::size_t{1} << 16;

// Hands over the events and triggers of [fromUs, toUs). Returns false when
// a handler stopped it, true when the span was walked to its end.
bool walkSpan(EvFileReader& reader, std::uint64_t fromUs, std::uint64_t toUs, const WalkHandlers& handlers);

}  // namespace quorvel::tools
