#include "playback/timeline.h"

#include <optional>
#include <vector>

#include "base/ansi_path.h"
#include "playback/kept_timeline.h"
#include "playback/open_threads.h"
#include "playback/timeline_ranges.h"
#include "playback/timeline_slices.h"

namespace quorvel_native {

namespace {

// The one pass over the whole span with the session's reader: the build
// as it always was, and where a build on several threads falls back to.
void readWholeSpan(quorvel::EvFileReader& reader, const TimelineSlicing& slicing, PlaybackOpenStop& stop,
                   std::vector<TimelineEntry>& timeline) {
    timeline.clear();
    TimelineSliceReader slices(reader);
    reader.seek(slicing.start);
    if (!reader.atEnd()) slices.read(slicing, slicing.end, [&stop] { stop.check(); }, timeline);
    slices.finish();
}

TimelineFileFacts factsOf(const PlaybackSession& session) {
    return {utf8ToAnsiPath(session.eventFilePath), session.startTimestampUs, session.endTimestampUs,
            session.eventCount, session.width, session.height};
}

}  // namespace

void buildTimeline(PlaybackSession& session, PlaybackOpenStop& stop) {
    if (!session.reader) return;
    quorvel::EvFileReader& reader = *session.reader;
    const TimelineSlicing slicing = TimelineSlicing::of(session.startTimestampUs, session.endTimestampUs);

    session.timeline.clear();
    // A file opened before may have its timeline kept beside the driver's
    // index of it: then the build reads nothing.
    const KeptTimelineFacts kept{slicing, session.eventCount, session.width, session.height};
    if (std::optional<std::vector<TimelineEntry>> timeline = keptTimeline(reader, kept)) {
        session.timeline = std::move(*timeline);
        reader.seek(slicing.start);
        return;
    }
    const unsigned threads = openThreadsSetting().value_or(machineThreads());
    const std::size_t ranges = timelineRangeCount(slicing.sliceCount(), threads);
    std::optional<std::vector<TimelineEntry>> pieces;
    if (ranges > 1) pieces = buildTimelineInRanges(reader, factsOf(session), slicing, ranges, threads, stop);
    if (pieces) {
        session.timeline = std::move(*pieces);
    } else {
        readWholeSpan(reader, slicing, stop, session.timeline);
    }
    keepTimeline(reader, kept, session.timeline);
    // Sequential reading starts from the beginning again.
    reader.seek(slicing.start);
}

}  // namespace quorvel_native
