// The copy of a file's triggers in time order that some readers keep beside
// its events (AEDAT 4's trigger stream; the formats whose opening pass copies
// them apart, index_pass.h): a SortedEvents of records that each hold one
// trigger, its channel in x and its edge value in polarity, so that a span's
// triggers are read as a span's events are.
#pragma once

#include <cstdint>
#include <vector>

#include "files/event_sinks.h"
#include "files/sorted_events.h"
#include "quorvel/records.h"

namespace quorvel {

inline EventRecord storedTrigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) {
    EventRecord r;
    r.timestampUs = t;
    r.x = channel;
    r.polarity = value;
    return r;
}

// Copies every trigger, in file order, into `target.add(const EventRecord&)`
// as the copy stores it; events pass.
template <class Target>
class TriggerAppender {
public:
    struct Cursor {};
    static constexpr EventUse kEventUse = EventUse::Ignore;

    explicit TriggerAppender(Target& target) : target_(target) {}
    Cursor cursor() const { return {}; }
    void settle(Cursor) {}
    Cursor event(Cursor c, std::uint64_t, std::uint16_t, std::uint16_t, std::uint8_t) { return c; }
    Cursor vector(Cursor c, std::uint64_t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) { return c; }
    Cursor wideVector(Cursor c, std::uint64_t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) { return c; }
    void trigger(std::uint64_t t, std::uint8_t channel, std::uint8_t value) { target_.add(storedTrigger(t, channel, value)); }

    std::uint64_t stopAt = kNoTime;
    bool stopped = false;

private:
    Target& target_;
};

// Appends the triggers of [start, end) of `copy` to `out`; `stored` and
// `scratch` are the caller's buffers, kept from read to read.
inline void readTriggerCopy(const SortedEvents& copy, std::uint64_t start, std::uint64_t end,
                            std::vector<TriggerRecord>& out, std::vector<EventRecord>& stored,
                            std::vector<EventRecord>& scratch) {
    copy.read(start, end, stored, scratch);
    for (const EventRecord& r : stored) {
        TriggerRecord t;
        t.timestampUs = r.timestampUs;
        t.id = static_cast<std::uint8_t>(r.x);
        t.polarity = r.polarity;
        out.push_back(t);
    }
}

}  // namespace quorvel
