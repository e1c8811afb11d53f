// The timeline index of the open file: per slice of at most 33333 µs, how
// many events it holds, preceded by the polarity-1 triggers met while
// reading it. Built in one sequential pass, or, for a long file, in ranges
// of slices read on several threads and joined (timeline_ranges.h): the
// same entries either way.
#pragma once

#include "playback/open_stop.h"
#include "playback/session.h"

namespace quorvel_native {

// Rebuilds the session's `timeline` from its open reader (does nothing without one) and
// leaves the reader's sequential position at the file's start. A timeline
// kept for the very same file takes the place of the build where the
// driver keeps one (kept_timeline.h); a build is kept there for the next
// open. Called on the
// JavaScript thread with the playback mutex held and no worker running.
// Every thread that reads asks `stop` before every slice, so that an open
// that is to give up does so within about one slice. Reader failures (of
// the session's reader, once the build falls back to one pass) and the stop
// propagate; every trigger callback is unregistered on every path, so no
// later read can reach the build's local state.
//
// Threads: QUORVEL_OPEN_THREADS when set (1: the one sequential pass), else
// the machine's hardware threads, at most one per range.
void buildTimeline(PlaybackSession& session, PlaybackOpenStop& stop);

}  // namespace quorvel_native
