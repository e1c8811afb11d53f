#include "playback/timeline.h"

#include <optional>

#include "base/free_memory.h"
#include "playback/kept_timeline.h"
#include "playback/open_threads.h"
#include "playback/timeline_slices.h"

namespace quorvel_native {

namespace {

// The one pass over the whole span with the given reader: the build as it
// always was, and where a build on several threads falls back to.
std::vector<TimelineEntry> readWholeSpan(quorvel::EvFileReader& reader, const TimelineSlicing& slicing,
                                         PlaybackOpenStop& stop) {
    std::vector<TimelineEntry> timeline;
    TimelineSliceReader slices(reader);
    reader.seek(slicing.start);
    if (!reader.atEnd()) slices.read(slicing, slicing.end, [&stop] { stop.check(); }, timeline);
    slices.finish();
    return timeline;
}

std::vector<TimelineEntry> readTimeline(quorvel::EvFileReader& reader, const TimelineFileFacts& file,
                                        PlaybackOpenStop& stop) {
    const TimelineSlicing slicing = TimelineSlicing::of(file.start, file.end);
    const unsigned threads = openThreadsSetting().value_or(machineThreads());
    const std::size_t ranges = timelineRangeCount(slicing.sliceCount(), threads);
    if (ranges > 1) {
        std::optional<std::vector<TimelineEntry>> pieces =
            buildTimelineInRanges(reader, file, slicing, ranges, threads, stop);
        if (pieces) return std::move(*pieces);
    }
    return readWholeSpan(reader, slicing, stop);
}

}  // namespace

std::vector<TimelineEntry> buildTimeline(quorvel::EvFileReader& reader, const TimelineFileFacts& file,
                                         PlaybackOpenStop& stop) {
    // A file opened before may have its timeline kept beside the driver's
    // index of it: then the build reads nothing.
    const KeptTimelineFacts kept{TimelineSlicing::of(file.start, file.end), file.eventCount, file.width, file.height};
    if (std::optional<std::vector<TimelineEntry>> timeline = keptTimeline(reader, kept)) {
        reader.seek(file.start);
        return std::move(*timeline);
    }
    struct FreedMemoryReturned {
        ~FreedMemoryReturned() { returnFreeMemoryToSystem(); }
    } returned;
    std::vector<TimelineEntry> timeline = readTimeline(reader, file, stop);
    keepTimeline(reader, kept, timeline);
    // Sequential reading starts from the beginning again.
    reader.seek(file.start);
    return timeline;
}

}  // namespace quorvel_native
