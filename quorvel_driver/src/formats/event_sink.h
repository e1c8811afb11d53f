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
#include <cstring>

#include "quorvel/file_report.h"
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

// Takes records that are already records (16 bytes each, in span and in
// the sensor, as a decoder found them): appendRecords(c, bytes, n) writes
// them from `c` on, as many as it allows, and returns where the cursor is
// then. Cheaper than writing room first and the records over it.
// spanStart() and spanLength() say the span the sink keeps.
template <class Sink>
concept AppendsRecords = WritesRecords<Sink> && requires(Sink& sink, const Sink& view, EventRecord* c, const std::uint8_t* bytes) {
    { sink.appendRecords(c, bytes, std::size_t{0}) } -> std::same_as<EventRecord*>;
    { view.spanStart() } -> std::same_as<std::uint64_t>;
    { view.spanLength() } -> std::same_as<std::uint64_t>;
};

// Writes one record at `out` as two 8-byte stores, for a decoder that
// writes records straight into a sink's room (WritesRecords): the time,
// then x, y and polarity (the offsets records.h fixes). Plain stores of
// the record's own type, not a vector store, which may alias anything and
// would have the decoder's loop reload every member after each record.
inline void storeRecord(EventRecord* out, std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
    const std::uint64_t rest =
        static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(y) << 16) | (static_cast<std::uint64_t>(polarity) << 32);
    std::memcpy(reinterpret_cast<unsigned char*>(out), &t, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(out) + 8, &rest, 8);
}

// An event a decoder read from one record, or none (`is` false).
struct RecordEvent {
    bool is = false;
    std::uint64_t t = 0;
    std::uint16_t x = 0, y = 0;
    std::uint8_t polarity = 0;
};

// Writes the events of the fixed-size records from `p` on straight into
// the sink's room, made a step at a time: `read(p)` reads the record at `p`
// from the decoder's state, giving none to end the run, and `take(event)`
// moves the state past it. For a run whose times never go back, so that
// the first event's time being kept up to `stop` keeps them all. Returns
// where the run ended (at `end`, at a record that is no event of the run,
// or where no more room was allowed).
template <std::size_t recordBytes, WritesRecords Sink, class Read, class Take>
[[gnu::always_inline]] inline const std::uint8_t* writeRecordRun(const std::uint8_t* p, const std::uint8_t* end,
                                                                 std::uint64_t stop, Sink& sink, EventRecord*& cursor,
                                                                 Read read, Take take) {
    constexpr std::size_t kRoomStep = 4096;
    bool kept = false;
    while (p != end) {
        const RecordEvent first = read(p);
        if (!first.is || (!kept && !sink.keepsAll(first.t, stop - 1))) break;
        kept = true;
        const auto left = static_cast<std::size_t>(end - p) / recordBytes;
        cursor = sink.makeRoom(cursor, left < kRoomStep ? left : kRoomStep);
        const std::size_t room = sink.room(cursor) < left ? sink.room(cursor) : left;
        if (room == 0) break;  // no more allowed: the decoder's slower loop drops them
        EventRecord* out = cursor;
        const std::uint8_t* const runEnd = p + recordBytes * room;
        for (; p != runEnd; p += recordBytes) {
            const RecordEvent e = read(p);
            if (!e.is) break;
            take(e);
            storeRecord(out++, e.t, e.x, e.y, e.polarity);
        }
        cursor = out;
        if (p != runEnd) break;  // a record that is no event of the run
    }
    return p;
}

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

// A sink that takes a run of events by their number and the bounds of
// their times, instead of one by one: countedRun(c, events, minTime,
// maxTime), with events >= 1 and both bounds the times of events of the
// run. A decoder may hand it the events of a group of words at once.
template <class Sink>
concept CountsTimedRuns = requires(const Sink& view, typename Sink::Cursor c, std::uint64_t n) {
    { view.countedRun(c, n, n, n) } -> std::same_as<typename Sink::Cursor>;
};

// What a decoder met that a clean file would not hold (bytes that decode to
// nothing, events it dropped, a packet it left out, data cut short), told
// to the sinks that keep count of it (the opening pass's) and to no other:
// a decoder calls noteTo(sink, kind, amount) where it meets such a thing.
template <class Sink>
concept NoteSink = requires(Sink& sink, FileReadNote::Kind kind, std::uint64_t amount) { sink.note(kind, amount); };

template <class Sink>
inline void noteTo(Sink& sink, FileReadNote::Kind kind, std::uint64_t amount) {
    if constexpr (NoteSink<Sink>) sink.note(kind, amount);
}

// What a run of events comes to, for a sink that takes a run whole (the
// opening pass's counter): a decoder of records of one event each sums them
// up in locals (EventRunTally), which stay in registers where a sink's
// cursor of as many fields would go through memory at every event.
struct EventRun {
    std::uint64_t events = 0;
    std::uint64_t minTime = ~std::uint64_t{0};
    std::uint64_t maxTime = 0;
    std::uint32_t maxX = 0;
    std::uint32_t maxY = 0;
    std::uint64_t firstTime = 0;  // of the first and last event, when there are any
    std::uint64_t lastTime = 0;
    std::uint64_t outOfOrder = 0;  // non-zero: an event came before the one ahead of it
};

template <class Sink>
concept RunSink = requires(Sink& sink, typename Sink::Cursor c, const EventRun& run) {
    { sink.run(c, run) } -> std::same_as<typename Sink::Cursor>;
};

// Sums events up into an EventRun.
struct EventRunTally {
    EventRun run;
    // `count` events in time order from `first` to `last`, of no extent: a
    // decoder whose reader knows the sensor's size need not tell it (the
    // extent sizes only a sensor that the file does not state).
    void addInOrder(std::uint64_t first, std::uint64_t last, std::uint64_t count) {
        if (count == 0) return;
        if (run.events == 0) run.firstTime = first;
        run.outOfOrder |= first < run.lastTime ? 1 : 0;
        run.lastTime = last;
        run.minTime = first < run.minTime ? first : run.minTime;
        run.maxTime = last > run.maxTime ? last : run.maxTime;
        run.events += count;
    }
    void add(std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        if (run.events == 0) run.firstTime = t;
        run.outOfOrder |= t < run.lastTime ? 1 : 0;
        run.lastTime = t;
        run.minTime = t < run.minTime ? t : run.minTime;
        run.maxTime = t > run.maxTime ? t : run.maxTime;
        run.maxX = x > run.maxX ? x : run.maxX;
        run.maxY = y > run.maxY ? y : run.maxY;
        ++run.events;
    }
};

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
