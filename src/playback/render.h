// Drawing and publishing playback frames. A window is always read forwards
// from its start; the timestamp a frame carries is the caller's choice (the
// end of the window, the start of the next one, or the window's start for a
// backward step).
//
// Every function here is called with the playback mutex held, on the
// JavaScript thread or on the worker thread, and calls the open reader.
// Reader failures propagate; what was drawn so far is left in `accumulation`
// and nothing is published.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/session.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

// Draws a batch into `accumulation` by the playback rule and counts every
// event of it, drawn or not, in `windowEventCount`. An empty handle, an empty
// batch or an empty frame changes nothing.
void drawPlaybackBatch(PlaybackSession& session,
                       const std::shared_ptr<const quorvel::EvFileReader::EventList>& events);

// Reads and draws the span [fromUs, fromUs + lengthUs) of the open file.
// A long span (a 5 s window, or the last frame at speed 100, which takes all
// that is left) is read in pieces of one frame period, each released before
// the next is read: the frame is the same, but memory stays bounded by one
// piece's events instead of growing with the span.
void drawPlaybackSpan(PlaybackSession& session, std::uint64_t fromUs, std::uint64_t lengthUs);

// Copies `accumulation` into `published` as the next frame, stamped
// `timestampUs`, and clears `accumulation` for the next window. Does nothing
// without a frame (no file open).
void publishPlaybackFrame(std::uint64_t timestampUs);

// Draws the window of `lengthUs` from `fromUs` (both kept to the file),
// publishes it stamped `frameTimestampUs` and moves the cursor to
// `cursorAfterUs` (both clamped to the file). Publishes an empty frame when
// nothing of the file is left. Does nothing without an open reader.
void renderPlaybackWindow(std::uint64_t fromUs, std::uint64_t lengthUs, std::uint64_t frameTimestampUs,
                          std::uint64_t cursorAfterUs);

// Shows the window that starts at `timestampUs` (clamped to the file); the
// frame carries the window's end, and the cursor moves there.
void renderPlaybackFrameAt(std::uint64_t timestampUs);

}  // namespace quorvel_native
