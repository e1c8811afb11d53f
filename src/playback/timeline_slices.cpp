#include "playback/timeline_slices.h"

#include <algorithm>
#include <limits>

#include "playback/playback_arithmetic.h"

namespace quorvel_native {

namespace {

// The most slice entries a timeline holds. A file's span can be far longer
// than its size suggests (sparse text or DAT times, long pauses or damaged
// time words in an EVT file: 100 kB can claim years), and the build costs
// one read per slice: beyond this, slices grow so that the timeline
// still covers the whole span within this many entries (4 MiB) and reads.
// 2^18 slices of 33333 us are 2.4 hours, so recordings up to that length
// keep frame-sized slices.
constexpr std::uint64_t kMaxTimelineSlices = std::uint64_t{1} << 18;

TimelineEntry sliceEntry(std::uint64_t endUs, std::uint64_t eventCount) {
    TimelineEntry entry;
    entry.timestampUs = endUs;
    entry.eventCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(eventCount, std::numeric_limits<std::uint32_t>::max()));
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

}  // namespace

TimelineSlicing TimelineSlicing::of(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t span = end - start;
    const std::uint64_t spread = span / kMaxTimelineSlices + (span % kMaxTimelineSlices != 0 ? 1 : 0);
    return {start, end, std::max(kPlaybackFramePeriodUs, spread)};
}

std::uint64_t TimelineSlicing::sliceCount() const {
    const std::uint64_t span = end - start;
    return span / sliceUs + (span % sliceUs != 0 ? 1 : 0);
}

TimelineSliceReader::TimelineSliceReader(quorvel::EvFileReader& reader)
    : reader_(reader), counter_(dynamic_cast<quorvel::EvFileSpanAccess*>(&reader)) {
    callbackId_ = reader_.addTriggerCallback(
        [this](const quorvel::TriggerRecord& trigger) { triggers_.push_back(trigger); });
    registered_ = true;
}

TimelineSliceReader::~TimelineSliceReader() {
    if (!registered_) return;
    try {
        reader_.removeTriggerCallback(callbackId_);
    } catch (...) {
        // Already unwinding from a reader failure; the reader is about to be
        // closed.
    }
}

void TimelineSliceReader::finish() {
    registered_ = false;
    reader_.removeTriggerCallback(callbackId_);
}

std::uint64_t TimelineSliceReader::readSlice(std::uint64_t durationUs) {
    if (counter_ != nullptr) return counter_->countNext(durationUs);
    // The events go as soon as they are counted.
    const auto events = reader_.readNext(durationUs);
    return events ? events->size() : 0;
}

SliceRun TimelineSliceReader::read(const TimelineSlicing& slicing, std::uint64_t until,
                                   const std::function<void()>& check, std::vector<TimelineEntry>& out) {
    SliceRun run;
    for (;;) {
        const std::uint64_t before = reader_.currentTimestamp();
        run.position = before;
        if (before >= until || before >= slicing.end) break;
        check();
        triggers_.clear();
        const std::uint64_t count = readSlice(std::min(slicing.end - before, slicing.sliceUs));
        const std::uint64_t after = reader_.currentTimestamp();
        run.position = after;
        for (const quorvel::TriggerRecord& trigger : triggers_) {
            if (trigger.polarity == 1) out.push_back(triggerEntry(trigger));
        }
        triggers_.clear();
        out.push_back(sliceEntry(after, count));
        // A reader that neither advances nor delivers would loop for ever.
        if (after <= before && count == 0) {
            run.ended = true;
            break;
        }
        if (reader_.atEnd()) {
            run.ended = true;
            break;
        }
    }
    return run;
}

}  // namespace quorvel_native
