// The timeline index of a file: per slice of at most 33333 µs, how many
// events it holds, preceded by the polarity-1 triggers met while reading
// it. Built in one sequential pass, or, for a long file, in ranges of slices
// read on several threads and joined (timeline_ranges.h): the same entries
// either way.
#pragma once

#include <vector>

#include "playback/open_stop.h"
#include "playback/timeline_entry.h"
#include "playback/timeline_ranges.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

// Builds the timeline of `file`'s span [start, end) with `reader`, and
// leaves the reader's sequential position at the span's start. A timeline
// kept for the very same file takes the place of the build where the
// driver keeps one (kept_timeline.h); a build is kept there for the next
// open. Called by the open on its JavaScript thread, before anyone else
// knows the reader.
// Every thread that reads asks `stop` before every slice, so that an open
// that is to give up does so within about one slice. Reader failures (of
// `reader`, once the build falls back to one pass) and the stop propagate;
// every trigger callback is unregistered on every path, so no later read
// can reach the build's local state. The memory that the build's threads
// freed is given back to the system before it returns.
//
// Threads: QUORVEL_OPEN_THREADS when set (1: the one sequential pass), else
// the machine's hardware threads, at most one per range.
std::vector<TimelineEntry> buildTimeline(quorvel::EvFileReader& reader, const TimelineFileFacts& file,
                                         PlaybackOpenStop& stop);

}  // namespace quorvel_native
