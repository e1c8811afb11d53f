// The sinks the file readers push decoded events into: counting for the
// index, skipping to a time, finding the span, and materialising into
// EventRecords (their interface: formats/event_sink.h).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/bits_set.h"
#include "formats/event_sink.h"
#include "quorvel/records.h"
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86
#include <emmintrin.h>
#endif

namespace quorvel {

constexpr std::uint64_t kNoTime = std::numeric_limits<std::uint64_t>::max();


// What a decoder told a DamageSink (formats/event_sink.h) over a stretch of
// the file: totals, and where the first of each kind was met.
struct DamageTally {
    std::uint64_t damagedBytes = 0;
    std::uint64_t droppedEvents = 0;
    std::uint64_t firstDamageOffset = 0;  // file offsets, and the times there
    std::uint64_t firstDamageTime = 0;
    std::uint64_t firstDropOffset = 0;
    std::uint64_t firstDropTime = 0;

    bool clean() const { return damagedBytes == 0 && droppedEvents == 0; }
};

// Keeps what a decoder tells of damage in a DamageTally that lies outside
// the sink (set `tally`; nothing is kept while it is null): a sink whose
// own fields the decoder writes loses its cursor's registers in the
// decoders' loops. `at` is turned into a file offset from the place
// dataAt() gave.
class DamageCounter {
public:
    DamageTally* tally = nullptr;

    void dataAt(const std::uint8_t* data, std::uint64_t offset) {
        origin_ = data;
        originOffset_ = offset;
    }
    void damaged(const std::uint8_t* at, std::uint64_t t, std::uint64_t bytes) {
        if (tally == nullptr) return;
        if (tally->damagedBytes == 0) {
            tally->firstDamageOffset = offsetOf(at);
            tally->firstDamageTime = t;
        }
        tally->damagedBytes += bytes;
    }
    void dropped(const std::uint8_t* at, std::uint64_t t, std::uint64_t events) {
        if (tally == nullptr) return;
        if (tally->droppedEvents == 0) {
            tally->firstDropOffset = offsetOf(at);
            tally->firstDropTime = t;
        }
        tally->droppedEvents += events;
    }

private:
    std::uint64_t offsetOf(const std::uint8_t* at) const {
        return originOffset_ + static_cast<std::uint64_t>(at - origin_);
    }

    const std::uint8_t* origin_ = nullptr;
    std::uint64_t originOffset_ = 0;
};


// Counts what a stretch of the file holds. With TrackExtent it also keeps the
// earliest and latest time and the largest coordinates, for the formats whose
// times are not in order or whose size comes from the events; with TrackOrder
// it notices an event earlier than the one before it in the stretch (a file
// out of time order), and keeps the first and last event's times, so that
// stretches counted apart can be joined.
// It keeps what the decoder tells of damage too (DamageCounter), which only
// the rare places of a decoder touch.
template <bool TrackExtent, bool TrackOrder = false>
struct EventCounter : DamageCounter {
    struct Cursor {
        std::uint64_t events = 0;
        std::uint64_t minTime = kNoTime;
        std::uint64_t maxTime = 0;
        std::uint32_t maxX = 0;
        std::uint32_t maxY = 0;
        std::uint64_t firstTime = kNoTime;  // with TrackOrder: of the first event
        std::uint64_t lastTime = 0;         // with TrackOrder: of the latest event
        bool outOfOrder = false;
    };

    static constexpr EventUse kEventUse = TrackExtent || TrackOrder ? EventUse::Each : EventUse::Count;

    Cursor total;
    std::uint64_t triggers = 0;
    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

    Cursor cursor() const { return total; }
    void settle(Cursor c) {
        total = c;
        if constexpr (TrackExtent) {
            total.minTime = std::min(total.minTime, triggerMin_);
            total.maxTime = std::max(total.maxTime, triggerMax_);
        }
    }

    Cursor event(Cursor c, std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t) {
        ++c.events;
        if constexpr (TrackExtent) extend(c, t, x, y);
        if constexpr (TrackOrder) order(c, t);
        return c;
    }
    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t, std::uint32_t baseX, std::uint32_t mask) {
        c.events += bitsSet12(mask);
        if constexpr (TrackExtent) extend(c, t, baseX + 31u - static_cast<std::uint32_t>(std::countl_zero(mask)), y);
        if constexpr (TrackOrder) order(c, t);
        return c;
    }
    Cursor wideVector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t, std::uint32_t baseX,
                      std::uint32_t mask) {
        c.events += bitsSet32(mask);
        if constexpr (TrackExtent) extend(c, t, baseX + 31u - static_cast<std::uint32_t>(std::countl_zero(mask)), y);
        if constexpr (TrackOrder) order(c, t);
        return c;
    }
    Cursor counted(Cursor c, std::uint64_t events) const {
        c.events += events;
        return c;
    }
    void trigger(std::uint64_t t, std::uint8_t, std::uint8_t) {
        ++triggers;
        if constexpr (TrackExtent) {
            triggerMin_ = std::min(triggerMin_, t);
            triggerMax_ = std::max(triggerMax_, t);
        }
    }

private:
    static void extend(Cursor& c, std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        c.minTime = std::min(c.minTime, t);
        c.maxTime = std::max(c.maxTime, t);
        c.maxX = std::max(c.maxX, x);
        c.maxY = std::max(c.maxY, y);
    }
    static void order(Cursor& c, std::uint64_t t) {
        if (c.firstTime == kNoTime) c.firstTime = t;
        c.outOfOrder = c.outOfOrder || t < c.lastTime;
        c.lastTime = t;
    }

    std::uint64_t triggerMin_ = kNoTime;
    std::uint64_t triggerMax_ = 0;
};

// Passes over everything until the decoder stops at `stopAt`.
struct TimeSkipper {
    struct Cursor {};
    static constexpr EventUse kEventUse = EventUse::Ignore;
    explicit TimeSkipper(std::uint64_t until) : stopAt(until) {}
    Cursor cursor() const { return {}; }
    void settle(Cursor) {}
    Cursor event(Cursor c, std::uint64_t, std::uint16_t, std::uint16_t, std::uint8_t) { return c; }
    Cursor vector(Cursor c, std::uint64_t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) { return c; }
    Cursor wideVector(Cursor c, std::uint64_t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) { return c; }
    Cursor counted(Cursor c, std::uint64_t) const { return c; }
    void trigger(std::uint64_t, std::uint8_t, std::uint8_t) {}
    std::uint64_t stopAt;
    bool stopped = false;
};

// The earliest and latest time of events and triggers.
struct TimeExtent {
    struct Cursor {
        std::uint64_t minTime = kNoTime;
        std::uint64_t maxTime = 0;
    };
    static constexpr EventUse kEventUse = EventUse::Each;
    Cursor extent;
    Cursor cursor() const { return extent; }
    void settle(Cursor c) {
        extent = c;
        if (triggers_.minTime != kNoTime) extent = extend(extend(extent, triggers_.minTime), triggers_.maxTime);
    }
    Cursor event(Cursor c, std::uint64_t t, std::uint16_t, std::uint16_t, std::uint8_t) { return extend(c, t); }
    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) {
        return extend(c, t);
    }
    Cursor wideVector(Cursor c, std::uint64_t t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) {
        return extend(c, t);
    }
    void trigger(std::uint64_t t, std::uint8_t, std::uint8_t) { triggers_ = extend(triggers_, t); }
    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    Cursor triggers_;  // kept apart: the decoder hands the cursor back when it ends

    static Cursor extend(Cursor c, std::uint64_t t) {
        c.minTime = std::min(c.minTime, t);
        c.maxTime = std::max(c.maxTime, t);
        return c;
    }
};

// Hands every event, in file order, to `target.add(const EventRecord&)`:
// what the sorted copy of a file out of time order is made from. Triggers
// are not kept: the formats that can be out of order hold none, or copy
// them apart (AEDAT 4).
template <class Target>
class EventAppender {
public:
    struct Cursor {};
    static constexpr EventUse kEventUse = EventUse::Each;

    explicit EventAppender(Target& target) : target_(target) {}
    Cursor cursor() const { return {}; }
    void settle(Cursor) {}
    Cursor event(Cursor c, std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
        EventRecord r;
        r.timestampUs = t;
        r.x = x;
        r.y = y;
        r.polarity = polarity;
        target_.add(r);
        return c;
    }
    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t polarity, std::uint32_t baseX,
                  std::uint32_t mask) {
        for (unsigned i = 0; i < 12; ++i) {
            if ((mask >> i) & 1u) event(c, t, static_cast<std::uint16_t>(baseX + i), y, polarity);
        }
        return c;
    }
    void trigger(std::uint64_t, std::uint8_t, std::uint8_t) {}

    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    Target& target_;
};

// Writes the events of [start, end) into `out` in file order, and the
// triggers of that span into `triggers` when given. Before each stretch of
// the file the reader allows as many events as the index says the stretch
// holds; room is made as they come (a read of a few events from a stretch
// of many costs only those), and events past what was allowed (a file
// rewritten since it was indexed) are dropped. `out`'s current elements are
// overwritten and it is cut to what was written by finish(): a vector reused
// from an earlier read keeps its capacity, and room past its earlier size is
// constructed (which zeroes it) a step at a time just ahead of the events,
// so steady reading neither allocates nor clears memory it then overwrites.
class EventCollector {
public:
    using Cursor = EventRecord*;  // where the next event goes
    static constexpr EventUse kEventUse = EventUse::Each;

    EventCollector(std::vector<EventRecord>& out, std::uint64_t start, std::uint64_t end,
                   std::vector<TriggerRecord>* triggers)
        : stopAt(end),
          out_(out),
          start_(start),
          span_(end - start),
          triggers_(triggers),
          next_(out.data()),
          limit_(out.data() + out.size()) {}
    EventCollector(const EventCollector&) = delete;
    EventCollector& operator=(const EventCollector&) = delete;

    // Allows `events` more events to be written from here on.
    void allow(std::uint64_t events) {
        const std::size_t used = static_cast<std::size_t>(next_ - out_.data());
        // Every write may be followed by up to 11 unused ones of a vector.
        allowed_ = used + static_cast<std::size_t>(events) + kSlack;
        limit_ = out_.data() + std::min(out_.size(), allowed_);
    }

    Cursor cursor() const { return next_; }
    void settle(Cursor c) { next_ = c; }

    Cursor event(Cursor c, std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
        if (c == limit_) {
            c = grow(c, 1);
            if (c == limit_) return c;
        }
        put(c, t, packed(x, y, polarity));
        // Written either way; kept only inside the span, without a branch.
        return c + ((t - start_) < span_ ? 1 : 0);
    }

    // How many events fit from `c` on without making room.
    std::size_t room(Cursor c) const { return static_cast<std::size_t>(limit_ - c); }

    // Room for `needed` events at `c` when what was allowed leaves that
    // many; returns where `c` is now.
    Cursor makeRoom(Cursor c, std::size_t needed) { return room(c) >= needed ? c : grow(c, needed); }

    // Whether every time in [first, last] is in the span.
    bool keepsAll(std::uint64_t first, std::uint64_t last) const {
        return (first - start_) < span_ && (last - start_) < span_;
    }

    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t polarity, std::uint32_t baseX,
                  std::uint32_t mask) {
        if ((t - start_) >= span_) return c;
        if (limit_ - c < 12) {
            c = grow(c, 12);
            if (limit_ - c < 12) return c;
        }
        // Every bit is written; the cursor moves by the bit, so a mask turns
        // into events without a branch per bit. x is the low field of the
        // second half, so x + i is that half + i.
        const std::uint64_t first = packed(static_cast<std::uint16_t>(baseX), y, polarity);
        for (unsigned i = 0; i < 12; ++i) {
            put(c, t, first + i);
            c += (mask >> i) & 1u;
        }
        return c;
    }

    // A mask of up to 32 bits, expanded bit by bit: each step finds the next
    // set bit, so a sparse mask costs what it holds.
    Cursor wideVector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t polarity, std::uint32_t baseX,
                      std::uint32_t mask) {
        if ((t - start_) >= span_) return c;
        const auto events = static_cast<std::size_t>(std::popcount(mask));
        if (static_cast<std::size_t>(limit_ - c) < events) {
            c = grow(c, events);
            if (static_cast<std::size_t>(limit_ - c) < events) return c;
        }
        return wideVectorInRoom(c, t, y, polarity, baseX, mask);
    }

    // wideVector() for a decoder that has checked room() (32 per mask) and
    // keepsAll().
    static Cursor wideVectorInRoom(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t polarity,
                                   std::uint32_t baseX, std::uint32_t mask) {
        const std::uint64_t first = packed(static_cast<std::uint16_t>(baseX), y, polarity);
        while (mask != 0) {
            put(c++, t, first + static_cast<std::uint64_t>(std::countr_zero(mask)));
            mask &= mask - 1;
        }
        return c;
    }

    void trigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
        if (triggers_ == nullptr || (t - start_) >= span_) return;
        TriggerRecord r;
        r.timestampUs = t;
        r.id = channel;
        r.polarity = value;
        triggers_->push_back(r);
    }

    // Cuts `out` to the events written.
    void finish() { out_.resize(static_cast<std::size_t>(next_ - out_.data())); }

    std::uint64_t stopAt;
    bool stopped = false;

private:
    static constexpr std::size_t kSlack = 16;
    // Room constructed at a time past what there is: little enough that
    // what is zeroed is written over at once, while it is still in cache.
    static constexpr std::size_t kRoomStep = 4096;
    // What a read may reserve at once for all it was allowed (64 MiB): a
    // read of a frame or a timeline slice then moves its events no more, and
    // leaves behind none of the smaller blocks that doubling frees (which
    // the allocator keeps: a thread reading dense slices held twice their
    // size). A read allowed more doubles its room as it fills it, since it
    // may write far less.
    static constexpr std::size_t kMostReservedAtOnce = std::size_t{1} << 22;

    // Room for `needed` more events at `c`, within what was allowed. The
    // capacity takes what was allowed, or doubles; the size grows by a step.
    // Returns where `c` is now.
    Cursor grow(Cursor c, std::size_t needed) {
        const std::size_t used = static_cast<std::size_t>(c - out_.data());
        if (used + needed > allowed_) return c;
        const std::size_t size = std::min(allowed_, std::max(used + needed, out_.size() + kRoomStep));
        if (size > out_.capacity()) {
            out_.reserve(allowed_ <= kMostReservedAtOnce ? allowed_ : std::max(size, 2 * out_.capacity()));
        }
        out_.resize(size);
        next_ = out_.data() + used;
        limit_ = out_.data() + out_.size();
        return next_;
    }

    // The bytes 8..15 of an EventRecord: x, y, polarity, reserved zeros (the
    // offsets records.h fixes, on a little-endian machine).
    static std::uint64_t packed(std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
        return static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(y) << 16) |
               (static_cast<std::uint64_t>(polarity) << 32);
    }

    // One 16-byte store: building the record field by field and copying it
    // makes the copy wait on the narrow stores.
    static void put(EventRecord* r, std::uint64_t t, std::uint64_t rest) {
#if QUORVEL_SIMD_X86
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_set_epi64x(static_cast<long long>(rest), static_cast<long long>(t)));
#else
        unsigned char* bytes = reinterpret_cast<unsigned char*>(r);
        std::memcpy(bytes, &t, 8);
        std::memcpy(bytes + 8, &rest, 8);
#endif
    }

    std::vector<EventRecord>& out_;
    const std::uint64_t start_;
    const std::uint64_t span_;
    std::vector<TriggerRecord>* const triggers_;
    EventRecord* next_;
    EventRecord* limit_;      // end of the room made
    std::size_t allowed_ = 0;  // the most events this read may write
};

// Every sink here keeps the decoders' contract; the EVT 2.1 decoder takes
// all but EventAppender.
static_assert(WideEventSink<EventCounter<false>> && WideEventSink<EventCounter<true, true>>);
static_assert(DamageSink<EventCounter<false>> && DamageSink<EventCounter<true, true>>);
static_assert(!DamageSink<EventCollector> && !DamageSink<TimeSkipper> && !DamageSink<TimeExtent>);
static_assert(WideEventSink<TimeSkipper> && WideEventSink<TimeExtent> && WideEventSink<EventCollector>);

}  // namespace quorvel
