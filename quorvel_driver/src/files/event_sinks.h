// The sinks the file readers push decoded events into: counting for the
// index, skipping to a time, and materialising into EventRecords. Every
// decoder calls the same three functions (see evt3_decoder.h), so one decoder
// serves all of them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "quorvel/records.h"

namespace quorvel {

constexpr std::uint64_t kNoTime = std::numeric_limits<std::uint64_t>::max();

// Bits set in a vector mask, from a table: portable and as fast as the
// instruction, which the baseline target lacks.
inline std::uint32_t bitsSet12(std::uint32_t mask) {
    static constexpr auto table = [] {
        std::array<std::uint8_t, 4096> t{};
        for (unsigned i = 1; i < 4096; ++i) t[i] = static_cast<std::uint8_t>(t[i >> 1] + (i & 1u));
        return t;
    }();
    return table[mask & 0x0FFFu];
}

// Counts what a stretch of the file holds. With TrackExtent it also keeps the
// earliest and latest time and the largest coordinates, for the formats whose
// times are not in order or whose size comes from the events.
template <bool TrackExtent>
struct EventCounter {
    std::uint64_t events = 0;
    std::uint64_t triggers = 0;
    std::uint64_t minTime = kNoTime;
    std::uint64_t maxTime = 0;
    std::uint32_t maxX = 0;
    std::uint32_t maxY = 0;
    const std::uint64_t skipUntil = kNoTime;
    const std::uint64_t stopAt = kNoTime;
    bool stopped = false;

    void event(std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t) {
        ++events;
        if constexpr (TrackExtent) extend(t, x, y);
    }
    void vector(std::uint64_t t, std::uint16_t y, std::uint8_t, std::uint32_t baseX, std::uint32_t mask) {
        events += bitsSet12(mask);
        if constexpr (TrackExtent) extend(t, baseX + 31u - static_cast<std::uint32_t>(std::countl_zero(mask)), y);
    }
    void trigger(std::uint64_t t, std::uint8_t, std::uint8_t) {
        ++triggers;
        if constexpr (TrackExtent) {
            minTime = std::min(minTime, t);
            maxTime = std::max(maxTime, t);
        }
    }

private:
    void extend(std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        minTime = std::min(minTime, t);
        maxTime = std::max(maxTime, t);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
};

// Passes over everything until the decoder reaches `skipUntil`, for the
// decoders that can stop there (their next events are no earlier).
struct TimeSkipper {
    explicit TimeSkipper(std::uint64_t until) : skipUntil(until) {}
    void event(std::uint64_t, std::uint16_t, std::uint16_t, std::uint8_t) {}
    void vector(std::uint64_t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) {}
    void trigger(std::uint64_t, std::uint8_t, std::uint8_t) {}
    const std::uint64_t skipUntil;
    const std::uint64_t stopAt = kNoTime;
    bool stopped = false;
};

// The earliest and latest time of events and triggers.
struct TimeExtent {
    std::uint64_t minTime = kNoTime;
    std::uint64_t maxTime = 0;
    void event(std::uint64_t t, std::uint16_t, std::uint16_t, std::uint8_t) { extend(t); }
    void vector(std::uint64_t t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) { extend(t); }
    void trigger(std::uint64_t t, std::uint8_t, std::uint8_t) { extend(t); }
    const std::uint64_t skipUntil = kNoTime;
    const std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    void extend(std::uint64_t t) {
        minTime = std::min(minTime, t);
        maxTime = std::max(maxTime, t);
    }
};

// Writes the events of [start, end) into `out` in file order, and the
// triggers of that span into `triggers` when given. `out`'s current elements
// are overwritten and it is cut to what was written by finish(): a vector
// reused from an earlier read grows (and so constructs elements) only past
// its earlier size, so steady reading neither allocates nor clears memory.
class EventCollector {
public:
    EventCollector(std::vector<EventRecord>& out, std::uint64_t start, std::uint64_t end,
                   std::vector<TriggerRecord>* triggers)
        : stopAt(end), out_(out), start_(start), span_(end - start), triggers_(triggers) {
        next_ = out_.data();
        limit_ = next_ + out_.size();
    }
    EventCollector(const EventCollector&) = delete;
    EventCollector& operator=(const EventCollector&) = delete;

    void event(std::uint64_t t, std::uint16_t x, std::uint16_t y, std::uint8_t polarity) {
        if (limit_ - next_ < 1) grow(1);
        EventRecord& r = *next_;
        r.timestampUs = t;
        r.x = x;
        r.y = y;
        r.polarity = polarity;
        // Written either way; kept only inside the span, without a branch.
        next_ += (t - start_) < span_ ? 1 : 0;
    }

    void vector(std::uint64_t t, std::uint16_t y, std::uint8_t polarity, std::uint32_t baseX, std::uint32_t mask) {
        if ((t - start_) >= span_) return;
        if (limit_ - next_ < 12) grow(12);
        EventRecord r;
        r.timestampUs = t;
        r.y = y;
        r.polarity = polarity;
        // Every bit is written; the cursor moves by the bit, so a mask turns
        // into events without a branch per bit.
        EventRecord* p = next_;
        for (unsigned i = 0; i < 12; ++i) {
            r.x = static_cast<std::uint16_t>(baseX + i);
            *p = r;
            p += (mask >> i) & 1u;
        }
        next_ = p;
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

    const std::uint64_t skipUntil = kNoTime;
    const std::uint64_t stopAt;
    bool stopped = false;

private:
    // Grows by a step that stays in cache, so that the elements constructed
    // here are still there when the decoder overwrites them.
    void grow(std::size_t atLeast) {
        const std::size_t used = static_cast<std::size_t>(next_ - out_.data());
        const std::size_t step = std::max<std::size_t>(atLeast, 8192);
        if (out_.capacity() < used + step) out_.reserve(std::max(out_.capacity() * 2, used + step));
        out_.resize(out_.size() + step);
        next_ = out_.data() + used;
        limit_ = out_.data() + out_.size();
    }

    std::vector<EventRecord>& out_;
    const std::uint64_t start_;
    const std::uint64_t span_;
    std::vector<TriggerRecord>* const triggers_;
    EventRecord* next_ = nullptr;
    EventRecord* limit_ = nullptr;
};

}  // namespace quorvel
