// Drawing and publishing playback frames. A window is always read forwards
// from its start; the timestamp a frame carries is the caller's choice (the
// end of the window, the start of the next one, or the window's start for a
// backward step).
//
// Drawing reads the file, so it runs without the playback mutex, by the
// holder of the reader lease (session.h); only the open draws with the mutex
// held. Reader failures propagate; what was drawn so far is left in
// `accumulation` and nothing is published.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "playback/frame_job.h"
#include "playback/session.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

// Asked between the pieces of a read: true once the frame being drawn is no
// longer wanted, so the rest of its span is not read.
using PlaybackDrawAbandoned = std::function<bool()>;

// Draws a batch into `accumulation` by the playback rule and counts every
// event of it, drawn or not, in `windowEventCount`. An empty handle, an empty
// batch or an empty frame changes nothing.
void drawPlaybackBatch(PlaybackSession& session,
                       const std::shared_ptr<const quorvel::EvFileReader::EventList>& events);

// Reads and draws the span [fromUs, fromUs + lengthUs) of `reader`.
// A long span (a 5 s window, or the last frame at speed 100, which takes all
// that is left) is read in pieces of one frame period, each released before
// the next is read: the frame is the same, but memory stays bounded by one
// piece's events instead of growing with the span. Returns false, with the
// frame half drawn, when `abandoned()` turns true between two pieces.
bool drawPlaybackSpan(PlaybackSession& session, quorvel::EvFileReader& reader, std::uint64_t fromUs,
                      std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned);

// Copies `accumulation` into `published` as the next frame, stamped
// `timestampUs`, and clears `accumulation` for the next window. Does nothing
// without a frame (no file open). Playback mutex held.
void publishPlaybackFrame(PlaybackSession& session, std::uint64_t timestampUs);

// The frame that shows the window of `lengthUs` from `fromUs` (kept to the
// file), stamped `frameTimestampUs`, after which the cursor is at
// `cursorAfterUs` (both clamped to the file). Nothing of the file left means
// an empty frame. Playback mutex held; a file open.
PlaybackFrameJob playbackWindowJob(const PlaybackSession& session, std::uint64_t fromUs, std::uint64_t lengthUs,
                                   std::uint64_t frameTimestampUs, std::uint64_t cursorAfterUs);

// The frame that shows the window starting at `timestampUs` (clamped to the
// file): it carries the window's end, and the cursor moves there. Playback
// mutex held; a file open.
PlaybackFrameJob playbackFrameAtJob(const PlaybackSession& session, std::uint64_t timestampUs);

// Draws `job` and publishes it with the playback mutex held throughout: for
// the open only, which holds the mutex from the reset on, so that no lease
// can be out.
void showPlaybackFrameNow(PlaybackSession& session, const PlaybackFrameJob& job);

// The renders of the commands (seek, step, stop, restart). `lock` holds the
// playback mutex of `session`, and does again on return, also on a throw; it is released
// while this thread reads or waits. The frame is drawn and published before
// the return, unless another thread is inside a read that outlasts a short
// wait: then that thread draws it right after its read, and this returns
// without waiting for it (the cursor has moved already). A later request or
// a new file supersedes a frame not yet shown. Does nothing without an open
// reader. A reader failure propagates, leaving the cursor where it was.
void renderPlaybackWindow(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::uint64_t fromUs,
                          std::uint64_t lengthUs, std::uint64_t frameTimestampUs, std::uint64_t cursorAfterUs);
void renderPlaybackFrameAt(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::uint64_t timestampUs);

}  // namespace quorvel_native
