// The sinks the file readers push decoded events into: counting for the
// index, skipping to a time, finding the span, and materialising into
// EventRecords (their interface: formats/event_sink.h).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "formats/bits_set.h"
#include "formats/event_sink.h"
#include "quorvel/file_report.h"
#include "quorvel/records.h"
#include "simd/simd_path.h"

#if QUORVEL_SIMD_X86
#include <emmintrin.h>
#endif

namespace quorvel {

constexpr std::uint64_t kNoTime = std::numeric_limits<std::uint64_t>::max();

// The kinds of FileReadNote, for counting by kind.
constexpr std::size_t kNoteKinds = static_cast<std::size_t>(FileReadNote::Kind::Truncated) + 1;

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

// Counts what a stretch of the file holds, and keeps only what it is asked
// to, so that counting costs no more than its index needs:
// - TrackTimes: the earliest and latest time, for the formats whose times
//   are not in order (chunk bounds then come from every item);
// - TrackOrder: notices an event earlier than the one before it in the
//   stretch (a file out of time order), and keeps the first and last
//   event's times, so that stretches counted apart can be joined;
// - TrackSize: the largest coordinates, for the formats whose size comes
//   from the events.
// A counter that keeps times alone also takes runs of events by their
// number and time bounds (countedRun), which a decoder may hand over a
// group of words at a time. It keeps what the decoder tells of damage too
// (DamageCounter, note()), which only the rare places of a decoder touch.
namespace counted {

struct Times {
    std::uint64_t minTime = kNoTime;
    std::uint64_t maxTime = 0;
};
struct Size {
    std::uint32_t maxX = 0;
    std::uint32_t maxY = 0;
};
struct Order {
    std::uint64_t firstTime = kNoTime;  // of the first event
    std::uint64_t lastTime = 0;         // of the latest event
    bool outOfOrder = false;
};
// What a counter does not keep: no field at all.
template <class Part>
struct Nothing {};
template <bool Keep, class Part>
using Kept = std::conditional_t<Keep, Part, Nothing<Part>>;

}  // namespace counted

template <bool TrackTimes, bool TrackOrder = false, bool TrackSize = TrackTimes>
struct EventCounter : DamageCounter {
    // Only the times and sizes kept: the decoders hold the cursor in
    // registers, and a larger one than the loop needs does not always stay
    // there. The order's fields are always there (unchanged when it is not
    // kept), for the passes that read them either way.
    struct Cursor : counted::Kept<TrackTimes, counted::Times>, counted::Kept<TrackSize, counted::Size>, counted::Order {
        std::uint64_t events = 0;
    };

    static constexpr EventUse kEventUse = TrackTimes || TrackOrder || TrackSize ? EventUse::Each : EventUse::Count;

    Cursor total;
    std::uint64_t triggers = 0;
    // Where what the decoder notes is added up by kind (formats/event_sink.h),
    // or null. Kept apart: a counter of a few more fields would not stay in
    // registers in the decoders' loops (EVT 2.0 counted five times slower).
    std::array<std::uint64_t, kNoteKinds>* noted = nullptr;
    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

    Cursor cursor() const { return total; }
    void note(FileReadNote::Kind kind, std::uint64_t amount) {
        if (noted != nullptr) (*noted)[static_cast<std::size_t>(kind)] += amount;
    }
    void settle(Cursor c) {
        total = c;
        if constexpr (TrackTimes) {
            total.minTime = std::min(total.minTime, triggerMin_);
            total.maxTime = std::max(total.maxTime, triggerMax_);
        }
    }

    Cursor event(Cursor c, std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t) {
        ++c.events;
        if constexpr (TrackTimes) extendTimes(c, t, t);
        if constexpr (TrackSize) extendSize(c, x, y);
        if constexpr (TrackOrder) order(c, t);
        return c;
    }
    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t, std::uint32_t baseX, std::uint32_t mask) {
        c.events += bitsSet12(mask);
        if constexpr (TrackTimes) extendTimes(c, t, t);
        if constexpr (TrackSize) extendSize(c, baseX + 31u - static_cast<std::uint32_t>(std::countl_zero(mask)), y);
        if constexpr (TrackOrder) order(c, t);
        return c;
    }
    Cursor wideVector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t, std::uint32_t baseX,
                      std::uint32_t mask) {
        c.events += bitsSet32(mask);
        if constexpr (TrackTimes) extendTimes(c, t, t);
        if constexpr (TrackSize) extendSize(c, baseX + 31u - static_cast<std::uint32_t>(std::countl_zero(mask)), y);
        if constexpr (TrackOrder) order(c, t);
        return c;
    }
    Cursor counted(Cursor c, std::uint64_t events) const {
        c.events += events;
        return c;
    }
    // `events` events (at least one), whose times lie in [minTime, maxTime]
    // with both bounds met: what event() one by one would have kept.
    Cursor countedRun(Cursor c, std::uint64_t events, std::uint64_t minTime, std::uint64_t maxTime) const
        requires(TrackTimes && !TrackOrder && !TrackSize)
    {
        c.events += events;
        extendTimes(c, minTime, maxTime);
        return c;
    }
    // Events summed up by the decoder (formats/event_sink.h), as if each
    // had come through event().
    Cursor run(Cursor c, const EventRun& r) const {
        if (r.events == 0) return c;
        c.events += r.events;
        if constexpr (TrackTimes) extendTimes(c, r.minTime, r.maxTime);
        if constexpr (TrackSize) extendSize(c, r.maxX, r.maxY);
        if constexpr (TrackOrder) {
            if (c.firstTime == kNoTime) c.firstTime = r.firstTime;
            c.outOfOrder = c.outOfOrder || r.outOfOrder != 0 || r.firstTime < c.lastTime;
            c.lastTime = r.lastTime;
        }
        return c;
    }
    void trigger(std::uint64_t t, std::uint8_t, std::uint8_t) {
        ++triggers;
        if constexpr (TrackTimes) {
            triggerMin_ = std::min(triggerMin_, t);
            triggerMax_ = std::max(triggerMax_, t);
        }
    }

private:
    static void extendTimes(Cursor& c, std::uint64_t minTime, std::uint64_t maxTime) {
        c.minTime = std::min(c.minTime, minTime);
        c.maxTime = std::max(c.maxTime, maxTime);
    }
    static void extendSize(Cursor& c, std::uint32_t x, std::uint32_t y) {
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

// The bytes 8..15 of an EventRecord: x, y, polarity, reserved zeros (the
// offsets records.h fixes, on a little-endian machine).
inline std::uint64_t packedRecordRest(std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
    return static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(y) << 16) |
           (static_cast<std::uint64_t>(polarity) << 32);
}

// One 16-byte store: building the record field by field and copying it
// makes the copy wait on the narrow stores.
inline void putRecord(EventRecord* r, std::uint64_t t, std::uint64_t rest) {
#if QUORVEL_SIMD_X86
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_set_epi64x(static_cast<long long>(rest), static_cast<long long>(t)));
#else
    unsigned char* bytes = reinterpret_cast<unsigned char*>(r);
    std::memcpy(bytes, &t, 8);
    std::memcpy(bytes + 8, &rest, 8);
#endif
}

// What the sinks that write records straight into a room of their own
// share (EventCollector, EventPieces): the records of the span's events
// and vectors written at the cursor, without a branch per bit, and the
// room a decoder's block path writes into. Where the room ends the sink
// itself says: Derived::moreRoom(c, needed) makes what room it can and
// returns where the cursor is then (limit_ tells how far the room goes).
template <class Derived>
class RecordWriter {
public:
    using Cursor = EventRecord*;  // where the next event goes
    static constexpr EventUse kEventUse = EventUse::Each;

    Cursor event(Cursor c, std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
        if (c == limit_) {
            c = self().moreRoom(c, 1);
            if (c == limit_) return c;
        }
        putRecord(c, t, packedRecordRest(x, y, polarity));
        // Written either way; kept only inside the span, without a branch.
        return c + ((t - start_) < span_ ? 1 : 0);
    }

    // How many events fit from `c` on without making room.
    std::size_t room(Cursor c) const { return static_cast<std::size_t>(limit_ - c); }

    // Room for `needed` events at `c` when what was allowed leaves that
    // many; returns where `c` is now.
    Cursor makeRoom(Cursor c, std::size_t needed) { return room(c) >= needed ? c : self().moreRoom(c, needed); }

    // Whether every time in [first, last] is in the span.
    bool keepsAll(std::uint64_t first, std::uint64_t last) const {
        return (first - start_) < span_ && (last - start_) < span_;
    }

    std::uint64_t spanStart() const { return start_; }
    std::uint64_t spanLength() const { return span_; }

    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t polarity, std::uint32_t baseX,
                  std::uint32_t mask) {
        if ((t - start_) >= span_) return c;
        if (limit_ - c < 12) {
            c = self().moreRoom(c, 12);
            if (limit_ - c < 12) return c;
        }
        // Every bit is written; the cursor moves by the bit, so a mask turns
        // into events without a branch per bit. x is the low field of the
        // second half, so x + i is that half + i.
        const std::uint64_t first = packedRecordRest(static_cast<std::uint16_t>(baseX), y, polarity);
        for (unsigned i = 0; i < 12; ++i) {
            putRecord(c, t, first + i);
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
            c = self().moreRoom(c, events);
            if (static_cast<std::size_t>(limit_ - c) < events) return c;
        }
        return wideVectorInRoom(c, t, y, polarity, baseX, mask);
    }

    // wideVector() for a decoder that has checked room() (32 per mask) and
    // keepsAll().
    static Cursor wideVectorInRoom(Cursor c, std::uint64_t t, std::uint16_t y, std::uint8_t polarity,
                                   std::uint32_t baseX, std::uint32_t mask) {
        const std::uint64_t first = packedRecordRest(static_cast<std::uint16_t>(baseX), y, polarity);
        while (mask != 0) {
            putRecord(c++, t, first + static_cast<std::uint64_t>(std::countr_zero(mask)));
            mask &= mask - 1;
        }
        return c;
    }

protected:
    RecordWriter(std::uint64_t start, std::uint64_t end) : start_(start), span_(end - start) {}

    const std::uint64_t start_;
    const std::uint64_t span_;
    EventRecord* limit_ = nullptr;  // end of the room made

private:
    Derived& self() { return static_cast<Derived&>(*this); }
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
class EventCollector : public RecordWriter<EventCollector> {
public:
    EventCollector(std::vector<EventRecord>& out, std::uint64_t start, std::uint64_t end,
                   std::vector<TriggerRecord>* triggers)
        : RecordWriter(start, end), stopAt(end), out_(out), triggers_(triggers), next_(out.data()) {
        limit_ = out.data() + out.size();
    }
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

    void trigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
        if (triggers_ == nullptr || (t - start_) >= span_) return;
        TriggerRecord r;
        r.timestampUs = t;
        r.id = channel;
        r.polarity = value;
        triggers_->push_back(r);
    }

    // Records copied from `bytes` (16 each) at `c`, within what was
    // allowed: the room made ahead goes, and the records are constructed
    // straight from the bytes, each written once.
    Cursor appendRecords(Cursor c, const std::uint8_t* bytes, std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(c - out_.data());
        n = std::min(n, allowed_ - std::min(allowed_, used));
        out_.resize(used);
        if (used + n > out_.capacity()) {
            out_.reserve(allowed_ <= kMostReservedAtOnce ? allowed_ : std::max(used + n, 2 * out_.capacity()));
        }
        if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(EventRecord) == 0) {
            // Records in their own alignment (what writers lay out): one copy.
            const auto* records = reinterpret_cast<const EventRecord*>(bytes);
            out_.insert(out_.end(), records, records + n);
        } else {
            out_.insert(out_.end(), RecordBytes{bytes}, RecordBytes{bytes + n * sizeof(EventRecord)});
        }
        next_ = out_.data() + out_.size();
        limit_ = next_;
        return next_;
    }

    // Cuts `out` to the events written.
    void finish() { out_.resize(static_cast<std::size_t>(next_ - out_.data())); }

    // Where the events written so far end, and going back there: what a
    // packet gave is taken back when the packet turns out not to verify.
    std::size_t mark() const { return static_cast<std::size_t>(next_ - out_.data()); }
    void rollBack(std::size_t mark) { next_ = out_.data() + mark; }

    std::uint64_t stopAt;
    bool stopped = false;

private:
    friend class RecordWriter<EventCollector>;
    Cursor moreRoom(Cursor c, std::size_t needed) { return grow(c, needed); }

    static constexpr std::size_t kSlack = 16;

    // Bytes that are records, read as records one at a time.
    struct RecordBytes {
        using iterator_category = std::forward_iterator_tag;
        using value_type = EventRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const EventRecord*;
        using reference = EventRecord;
        const std::uint8_t* at;
        EventRecord operator*() const {
            EventRecord r;
            std::memcpy(static_cast<void*>(&r), at, sizeof r);
            return r;
        }
        RecordBytes& operator++() {
            at += sizeof(EventRecord);
            return *this;
        }
        RecordBytes operator++(int) {
            RecordBytes before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const RecordBytes&, const RecordBytes&) = default;
    };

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

    std::vector<EventRecord>& out_;
    std::vector<TriggerRecord>* const triggers_;
    EventRecord* next_;
    std::size_t allowed_ = 0;  // the most events this read may write
};

// Counts the events of [start, end) that a stretch holds, without making
// them, and keeps the triggers of that span when given `triggers`: what
// countNext decodes. With Filter every event is looked at and counted when
// it is in the span; without it the decoder may hand over whole blocks
// through counted(), which it does only between stops that keep every
// event in the span (the reader sees to that), so each is counted as it
// comes.
template <bool Filter>
class SpanCounter {
public:
    using Cursor = std::uint64_t;  // the events counted
    static constexpr EventUse kEventUse = Filter ? EventUse::Each : EventUse::Count;

    SpanCounter(std::uint64_t start, std::uint64_t end, std::vector<TriggerRecord>* triggers)
        : start_(start), span_(end - start), triggers_(triggers) {}

    Cursor cursor() const { return events_; }
    void settle(Cursor c) { events_ = c; }

    Cursor event(Cursor c, std::uint64_t t, std::uint16_t, std::uint16_t, std::uint8_t) const {
        if constexpr (Filter) {
            return c + (inSpan(t) ? 1 : 0);
        } else {
            return c + 1;
        }
    }
    Cursor vector(Cursor c, std::uint64_t t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t mask) const {
        if constexpr (Filter) {
            if (!inSpan(t)) return c;
        }
        return c + bitsSet12(mask);
    }
    Cursor wideVector(Cursor c, std::uint64_t t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t mask) const {
        if constexpr (Filter) {
            if (!inSpan(t)) return c;
        }
        return c + static_cast<std::uint64_t>(std::popcount(mask));
    }
    Cursor counted(Cursor c, std::uint64_t events) const { return c + events; }

    void trigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
        if (triggers_ == nullptr || !inSpan(t)) return;
        TriggerRecord r;
        r.timestampUs = t;
        r.id = channel;
        r.polarity = value;
        triggers_->push_back(r);
    }

    std::uint64_t events() const { return events_; }
    std::uint64_t mark() const { return events_; }
    void rollBack(std::uint64_t mark) { events_ = mark; }

    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    bool inSpan(std::uint64_t t) const { return (t - start_) < span_; }

    const std::uint64_t start_;
    const std::uint64_t span_;
    std::vector<TriggerRecord>* const triggers_;
    std::uint64_t events_ = 0;
};

// Hands the events of [start, end) over in file order, in pieces of at
// most `most` events, as they are decoded: the decoder writes them into a
// buffer of a fixed size (`buffer`, the reader's own, kept from read to
// read), which goes to `piece` whenever it is full and at finish(). So a
// read costs that buffer in memory however many events its span holds.
//
// Like EventCollector it writes no more events than it was allowed (the
// index's count for the stretches decoded), and takes records that a
// decoder writes straight into its room. Once `piece` has returned false
// it hands nothing more over and sets `stopped`, which ends the decode
// after the block of data in hand.
class EventPieces : public RecordWriter<EventPieces> {
public:
    using Piece = std::function<bool(const EventRecord* events, std::size_t count)>;

    // Events the buffer holds at most: a piece that stays in a core's
    // cache while the caller takes it, and a bounded cost whatever the span.
    static constexpr std::size_t kMostBufferedEvents = std::size_t{1} << 16;

    EventPieces(std::vector<EventRecord>& buffer, std::uint64_t start, std::uint64_t end, std::size_t most,
                const Piece& piece)
        : RecordWriter(start, end), most_(std::max<std::size_t>(most, 1)), piece_(piece) {
        // Room for a block's spare records past the piece's last, and
        // never so little that a decoder's block path cannot run.
        const std::size_t size = std::clamp<std::size_t>(most_, kLeastBufferedEvents, kMostBufferedEvents) + kSlack;
        if (buffer.size() != size) {
            buffer.clear();
            buffer.shrink_to_fit();
            buffer.resize(size);
        }
        base_ = buffer.data();
        capacity_ = buffer.size();
        next_ = base_;
        limit_ = base_;
    }
    EventPieces(const EventPieces&) = delete;
    EventPieces& operator=(const EventPieces&) = delete;

    // Allows `events` more events to be written from here on.
    void allow(std::uint64_t events) {
        allowed_ = handed_ + static_cast<std::uint64_t>(next_ - base_) + events + kSlack;
        setLimit();
    }

    Cursor cursor() const { return next_; }
    void settle(Cursor c) { next_ = c; }

    void trigger(std::uint64_t, std::uint8_t, std::uint8_t) {}

    Cursor appendRecords(Cursor c, const std::uint8_t* bytes, std::size_t n) {
        while (n != 0) {
            if (c == limit_) {
                c = handOver(c);
                if (c == limit_) break;
            }
            const std::size_t m = std::min(n, static_cast<std::size_t>(limit_ - c));
            std::memcpy(static_cast<void*>(c), bytes, m * sizeof(EventRecord));
            c += m;
            bytes += m * sizeof(EventRecord);
            n -= m;
        }
        return c;
    }

    // Hands over what the buffer still holds. False when `piece` stopped
    // the read, now or before.
    bool finish() {
        handOver(next_);
        return !refused_;
    }
    bool refused() const { return refused_; }

    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    friend class RecordWriter<EventPieces>;
    Cursor moreRoom(Cursor c, std::size_t) { return handOver(c); }

    static constexpr std::size_t kLeastBufferedEvents = 4096;
    static constexpr std::size_t kSlack = 512;

    // Gives the events written so far to `piece` and empties the buffer;
    // returns the buffer's start, where writing goes on.
    Cursor handOver(Cursor c) {
        const auto* at = base_;
        auto left = static_cast<std::size_t>(c - base_);
        while (left != 0 && !refused_) {
            const std::size_t n = std::min(left, most_);
            if (!piece_(at, n)) {
                refused_ = true;
                stopped = true;
            }
            at += n;
            left -= n;
            handed_ += n;
        }
        next_ = base_;
        setLimit();
        return base_;
    }

    void setLimit() {
        // Once refused the events are written over and over and dropped,
        // until the decoder sees `stopped`.
        const std::uint64_t left = refused_ ? capacity_ : allowed_ - std::min(allowed_, handed_);
        limit_ = base_ + static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, left));
    }

    const std::size_t most_;
    const Piece& piece_;
    EventRecord* base_ = nullptr;
    std::size_t capacity_ = 0;
    EventRecord* next_ = nullptr;
    std::uint64_t handed_ = 0;   // events given to `piece`
    std::uint64_t allowed_ = 0;  // the most events this read may write, handed over or not
    bool refused_ = false;
};

// Every sink here keeps the decoders' contract; the EVT 2.1 decoder takes
// all but EventAppender.
static_assert(WideEventSink<EventCounter<false>> && WideEventSink<EventCounter<true, true>>);
static_assert(CountsTimedRuns<EventCounter<true, false, false>> && !CountsTimedRuns<EventCounter<true>>);
static_assert(RunSink<EventCounter<false>> && RunSink<EventCounter<true, true>>);
static_assert(DamageSink<EventCounter<false>> && DamageSink<EventCounter<true, true>>);
static_assert(!DamageSink<EventCollector> && !DamageSink<TimeSkipper> && !DamageSink<TimeExtent>);
static_assert(WideEventSink<TimeSkipper> && WideEventSink<TimeExtent> && WideEventSink<EventCollector>);
static_assert(WideEventSink<SpanCounter<false>> && WideEventSink<SpanCounter<true>> && WideEventSink<EventPieces>);
static_assert(AppendsRecords<EventCollector> && AppendsRecords<EventPieces>);

}  // namespace quorvel
