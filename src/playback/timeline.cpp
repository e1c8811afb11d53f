#include "playback/timeline.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "playback/playback_arithmetic.h"

namespace quorvel_native {

namespace {

// Keeps a trigger callback registered for its own lifetime. Unregisters in
// the destructor only when the build left early through an exception, so
// that the callback, which refers to the build's local list, never outlives
// it.
class TriggerCallbackRegistration {
public:
    TriggerCallbackRegistration(quorvel::EvFileReader& reader, quorvel::EvFileReader::TriggerCallback callback)
        : reader_(reader), id_(reader.addTriggerCallback(std::move(callback))) {}
    ~TriggerCallbackRegistration() {
        if (!registered_) return;
        try {
            reader_.removeTriggerCallback(id_);
        } catch (...) {
            // Already unwinding from a reader failure; the reader is about to
            // be closed with the session.
        }
    }
    TriggerCallbackRegistration(const TriggerCallbackRegistration&) = delete;
    TriggerCallbackRegistration& operator=(const TriggerCallbackRegistration&) = delete;

    void remove() {
        registered_ = false;
        reader_.removeTriggerCallback(id_);
    }

private:
    quorvel::EvFileReader& reader_;
    const int id_;
    bool registered_ = true;
};

TimelineEntry sliceEntry(std::uint64_t endUs, std::size_t eventCount) {
    TimelineEntry entry;
    entry.timestampUs = endUs;
    entry.eventCount = static_cast<std::uint32_t>(
        std::min<std::size_t>(eventCount, std::numeric_limits<std::uint32_t>::max()));
    return entry;
}

TimelineEntry triggerEntry(const quorvel::TriggerRecord& trigger) {
    TimelineEntry entry;
    entry.timestampUs = trigger.timestampUs;
    entry.hasTrigger = true;
    // The id byte is reported as a signed 8-bit value (200 reads as -56).
    entry.triggerId = static_cast<std::int8_t>(trigger.id);
    entry.triggerPolarity = 1;
    return entry;
}

// The most slice entries a timeline holds. A file's span can be far longer
// than its size suggests (sparse text or DAT times, long pauses or damaged
// time words in an EVT file: 100 kB can claim years), and the build costs
// one read per slice: beyond this, slices grow so that the timeline
// still covers the whole span within this many entries (4 MiB) and reads.
// 2^18 slices of 33333 us are 2.4 hours, so recordings up to that length
// keep frame-sized slices.
constexpr std::uint64_t kMaxTimelineSlices = std::uint64_t{1} << 18;

std::uint64_t timelineSliceUs(std::uint64_t spanUs) {
    const std::uint64_t spread = spanUs / kMaxTimelineSlices + (spanUs % kMaxTimelineSlices != 0 ? 1 : 0);
    return std::max(kPlaybackFramePeriodUs, spread);
}

}  // namespace

void buildTimeline(PlaybackSession& session, PlaybackOpenStop& stop) {
    if (!session.reader) return;
    quorvel::EvFileReader& reader = *session.reader;
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    const std::uint64_t sliceUs = timelineSliceUs(end - start);

    session.timeline.clear();
    // Filled synchronously inside readNext on this thread, so it needs no
    // lock: after each readNext it holds the triggers of that slice.
    std::vector<quorvel::TriggerRecord> triggers;
    TriggerCallbackRegistration registration(
        reader, [&triggers](const quorvel::TriggerRecord& trigger) { triggers.push_back(trigger); });

    reader.seek(start);
    if (!reader.atEnd()) {
        for (;;) {
            const std::uint64_t before = reader.currentTimestamp();
            if (before >= end) break;
            stop.check();
            auto events = reader.readNext(std::min(end - before, sliceUs));
            const std::uint64_t after = reader.currentTimestamp();
            for (const quorvel::TriggerRecord& trigger : triggers) {
                if (trigger.polarity == 1) session.timeline.push_back(triggerEntry(trigger));
            }
            triggers.clear();
            const std::size_t count = events ? events->size() : 0;
            session.timeline.push_back(sliceEntry(after, count));
            // A reader that neither advances nor delivers would loop for ever.
            if (after <= before && count == 0) break;
            events.reset();
            if (reader.atEnd()) break;
        }
    }
    registration.remove();
    // Sequential reading starts from the beginning again.
    reader.seek(start);
}

}  // namespace quorvel_native
