// What the decoders push events into. A decoder is a template on its sink,
// so that one decoder serves counting, indexing and materialising (the sinks
// live in files/event_sinks.h).
//
// Sink interface, all inline, called in file order:
//   using Cursor = ...;                 // what changes per event
//   static constexpr EventUse kEventUse;
//   Cursor cursor() const;              // taken when a decode starts
//   void settle(Cursor);                // given back when it ends
//   Cursor event(Cursor, uint64_t t, uint16_t x, uint16_t y, uint8_t polarity);
//   Cursor vector(Cursor, uint64_t t, uint16_t y, uint8_t polarity,
//                 uint32_t baseX, uint32_t mask);  // mask != 0; bit i: an event
//                                                  // at baseX + i, in the sensor
//   Cursor wideVector(Cursor, ...same...);         // the same for a mask of up to
//                                                  // 32 bits (EVT 2.1)
//   Cursor counted(Cursor, uint64_t events);       // with EventUse::Count
//   void trigger(uint64_t t, uint8_t channel, uint8_t value);
//   uint64_t stopAt;  bool stopped;  // where the decoder may stop; whether it did
// Every decoder stops at sink.stopAt only where it can tell that no item
// after the stop is before stopAt; each says what it guarantees about the
// items before (within kOrderSlackUs of stopAt).
// The decoder keeps the cursor in a local variable: a sink's own fields
// would stay in memory (event stores may alias them) and put a store and a
// load on the path of every event.
//
// A sink whose cursor is where the next EventRecord goes may also take
// records written straight into its room (see WritesRecords), which is how
// the vector paths hand over events a block at a time.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "quorvel/records.h"

namespace quorvel {

// The decoders load little-endian words as they lie in memory, and the
// collector packs records by the byte offsets records.h fixes.
static_assert(std::endian::native == std::endian::little, "the file formats are read on little-endian machines");

// What a sink does with events, so that a decoder can take a stretch of
// words at once when only their number matters, or when nothing does.
enum class EventUse {
    Each,    // every event, through event() and vector()
    Count,   // their number only, through counted()
    Ignore,  // nothing: the decoder only moves its state
};

// Records written from the cursor on, within room(c) of it, each of a time
// for which keepsAll() said yes, move the cursor past them; what lies past
// the cursor may be overwritten freely. makeRoom(c, n) makes at least n
// records of room when the sink allows that many more, and returns where
// `c` is now.
template <class Sink>
concept WritesRecords = std::same_as<typename Sink::Cursor, EventRecord*> &&
                        requires(Sink& sink, const Sink& view, EventRecord* c) {
                            { view.room(c) } -> std::convertible_to<std::size_t>;
                            { sink.makeRoom(c, std::size_t{0}) } -> std::same_as<EventRecord*>;
                            { view.keepsAll(std::uint64_t{0}, std::uint64_t{0}) } -> std::same_as<bool>;
                        };

}  // namespace quorvel
