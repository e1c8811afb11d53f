// What the decoders push events into. A decoder is a template on its sink,
// so that one decoder serves counting, indexing and materialising (the sinks
// live in files/event_sinks.h). The contract is the concept EventSink below
// (WideEventSink for the EVT 2.1 decoder); every call is inline and made in
// file order.
//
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

// What takes triggers: trigger(t, channel, value).
template <class Sink>
concept TriggerSink = requires(Sink& sink, std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
    sink.trigger(t, channel, value);
};

// The sink contract:
//   Cursor                  what changes per event
//   kEventUse               what the sink does with events
//   cursor()                taken when a decode starts; settle(c) gives it
//                           back when the decode ends
//   event(c, t, x, y, p)    one event
//   vector(c, t, y, p, baseX, mask)
//                           mask != 0; bit i: an event at baseX + i, in the
//                           sensor
//   counted(c, events)      with EventUse::Count only: that many events
//   trigger(t, channel, value)
//   stopAt, stopped         where the decoder may stop; whether it did
// Each call but settle() and trigger() answers the cursor after it.
template <class Sink>
concept EventSink =
    TriggerSink<Sink> &&
    requires(Sink& sink, const Sink& view, typename Sink::Cursor c, std::uint64_t t, std::uint16_t x, std::uint16_t y,
             std::uint8_t polarity, std::uint32_t baseX, std::uint32_t mask) {
        { Sink::kEventUse } -> std::convertible_to<EventUse>;
        { view.cursor() } -> std::same_as<typename Sink::Cursor>;
        sink.settle(c);
        { sink.event(c, t, x, y, polarity) } -> std::same_as<typename Sink::Cursor>;
        { sink.vector(c, t, y, polarity, baseX, mask) } -> std::same_as<typename Sink::Cursor>;
        { sink.stopAt } -> std::convertible_to<std::uint64_t>;
        { sink.stopped } -> std::convertible_to<bool>;
    } &&
    (Sink::kEventUse != EventUse::Count || requires(Sink& sink, typename Sink::Cursor c) {
        { sink.counted(c, std::uint64_t{0}) } -> std::same_as<typename Sink::Cursor>;
    });

// A sink that keeps what a decoder met that a clean file would not hold
// (the opening pass's counter): the decoders tell it at the rare places
// only (a word of no known type, a time word stepping back, an event they
// leave out), and only when the sink asks, so that the other sinks' loops
// stay as they are. `at` points at the word or line in the data the decoder
// was handed; dataAt(data, offset) says where in the file such data starts
// (called before each decode), so that the sink can tell the file offset.
//   damaged(at, t, bytes)   bytes that decode to nothing valid, at time t
//   dropped(at, t, events)  events left out: time gone back, before any
//                           time, outside the sensor
template <class Sink>
concept DamageSink = requires(Sink& sink, const std::uint8_t* at, std::uint64_t t, std::uint64_t n) {
    sink.dataAt(at, std::uint64_t{0});
    sink.damaged(at, t, n);
    sink.dropped(at, t, n);
};

// What a decode met of damage, gathered where it meets it (in a local that
// the decoder's loops leave alone) and told to a DamageSink once at the
// end: a call to the sink in the loops would cost the sink's cursor its
// registers. Places are byte offsets into the data the decoder was handed.
struct DamageNotes {
    std::uint64_t damagedBytes = 0;
    std::uint64_t droppedEvents = 0;
    std::size_t firstDamage = 0;
    std::size_t firstDrop = 0;
    std::uint64_t damageTime = 0;
    std::uint64_t dropTime = 0;

    void damaged(std::size_t at, std::uint64_t t, std::uint64_t bytes) {
        if (damagedBytes == 0) {
            firstDamage = at;
            damageTime = t;
        }
        damagedBytes += bytes;
    }
    void dropped(std::size_t at, std::uint64_t t, std::uint64_t events) {
        if (droppedEvents == 0) {
            firstDrop = at;
            dropTime = t;
        }
        droppedEvents += events;
    }
    template <DamageSink Sink>
    void tell(Sink& sink, const std::uint8_t* data) const {
        if (damagedBytes != 0) sink.damaged(data + firstDamage, damageTime, damagedBytes);
        if (droppedEvents != 0) sink.dropped(data + firstDrop, dropTime, droppedEvents);
    }
};

// A sink for EVT 2.1 also takes vectors of a mask of up to 32 bits.
template <class Sink>
concept WideEventSink =
    EventSink<Sink> && requires(Sink& sink, typename Sink::Cursor c, std::uint64_t t, std::uint16_t y,
                                std::uint8_t polarity, std::uint32_t baseX, std::uint32_t mask) {
        { sink.wideVector(c, t, y, polarity, baseX, mask) } -> std::same_as<typename Sink::Cursor>;
    };

}  // namespace quorvel
