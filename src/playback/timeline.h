// The timeline index of the open file: one sequential pass that records, per
// slice of at most 33333 µs, how many events it holds, preceded by the
// polarity-1 triggers met while reading it.
#pragma once

#include "playback/open_stop.h"
#include "playback/session.h"

namespace quorvel_native {

// Rebuilds the session's `timeline` from its open reader (does nothing without one) and
// leaves the reader's sequential position at the file's start. Called on the
// JavaScript thread with the playback mutex held and no worker running.
// Asks `stop` before every slice, so that an open that is to give up does so
// within one slice. Reader failures and the stop propagate; the trigger
// callback is unregistered on every path, so no later read can reach the
// build's local state.
void buildTimeline(PlaybackSession& session, PlaybackOpenStop& stop);

}  // namespace quorvel_native
