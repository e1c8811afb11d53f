// The timeline as the JavaScript array that getPlaybackTimeline returns:
// one object {timestampUs, eventCount, hasTrigger, triggerId,
// triggerPolarity} per entry, in that order, in index order.
//
// A timeline holds up to 2^18 slices and its triggers, and objects made one
// host call per property cost about a microsecond each; so the entries go
// to JavaScript as numbers in one Float64Array, and a function of ours,
// compiled from a fixed source, makes the objects as object literals,
// several times faster. Where the host will not compile it, the objects
// are made with the host's property calls instead: the same array.
#pragma once

#include <node_api.h>

#include <vector>

#include "playback/timeline_entry.h"

namespace quorvel_native {

// On the calling environment's JavaScript thread, without any lock held
// (the timeline is the caller's, unchanged while this runs). Failures of
// the host throw ModuleError (base/call_frame.h).
napi_value makeTimelineArray(napi_env env, const std::vector<TimelineEntry>& timeline);

// The same with the host's property calls alone (what the above falls back
// to); for tests that compare the two.
napi_value makeTimelineArrayWithPropertyCalls(napi_env env, const std::vector<TimelineEntry>& timeline);

}  // namespace quorvel_native
