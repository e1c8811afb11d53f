// EvFileSpanAccess: what this driver's file readers offer beside the
// EvFileReader interface so that a caller's memory stays bounded whatever a
// file's density: a span's events counted without making them, and handed
// over in pieces of a bounded number of events instead of one vector.
//
// A file may hold millions of events within one microsecond (a damaged or
// crafted file, or a dense burst), and readNext and readRange must return
// every event of their span at once; these do not.
//
// Defined wholly in this header, so that a caller built against these
// headers can ask for it with dynamic_cast<EvFileSpanAccess*>(reader)
// whichever driver it is linked with, and falls back to readNext and
// readRange when the cast gives null.
//
// Threads: as EvFileReader: one thread at a time per reader, the same one
// that uses its EvFileReader interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "quorvel/records.h"

namespace quorvel {

class EvFileSpanAccess {
public:
    // One piece of a span: `count` events in readRange's order, valid only
    // during the call. Returning false stops the read.
    using EventPiece = std::function<bool(const EventRecord* events, std::size_t count)>;

    virtual ~EvFileSpanAccess() = default;

    // readNext(durationUs) without the events: the number of events that
    // readNext would return, with the same trigger callbacks, and the
    // sequential position moved as readNext moves it.
    virtual std::uint64_t countNext(std::uint64_t durationUs) = 0;

    // readRange(startUs, durationUs) handed over in consecutive pieces of
    // 1 to `maxEvents` events (0 counts as 1), in readRange's order; every
    // event of the span reaches exactly one piece. Leaves the sequential
    // position and calls no trigger callback. Returns false when `piece`
    // stopped the read, true when the whole span was handed over (a span
    // without events calls `piece` not at all).
    virtual bool readRangeInPieces(std::uint64_t startUs, std::uint64_t durationUs, std::size_t maxEvents,
                                   const EventPiece& piece) = 0;

protected:
    EvFileSpanAccess() = default;
    EvFileSpanAccess(const EvFileSpanAccess&) = default;
    EvFileSpanAccess& operator=(const EvFileSpanAccess&) = default;
};

}  // namespace quorvel
