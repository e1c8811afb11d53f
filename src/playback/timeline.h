// The timeline index of the open file: one sequential pass that records, per
// slice of at most 33333 µs, how many events it holds, preceded by the
// polarity-1 triggers met while reading it.
#pragma once

namespace quorvel_native {

// Rebuilds `timeline` from the open reader (does nothing without one) and
// leaves the reader's sequential position at the file's start. Called on the
// JavaScript thread with the playback mutex held and no worker running.
// Reader failures propagate; the trigger callback is unregistered on every
// path, so no later read can reach the build's local state.
void buildTimeline();

}  // namespace quorvel_native
