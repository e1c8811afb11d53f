// What the playback worker does while a file is open: it shows the frames
// that commands ask for, first, and while the session is Playing it
// produces at most one frame per 33.333 ms of the module's clock
// (base/module_clock.h: the steady clock outside tests), moving the cursor
// by the speed times 33333 µs of file time per frame and adapting the
// window to the time that drawing took.
#pragma once

#include <atomic>

#include "playback/session.h"

namespace quorvel_native {

// The body of the worker thread (session.worker.start), from the open that
// installs a file to the stop before that file closes. Takes and releases
// the playback mutex itself (never the worker lock) and reads with it
// released; a frame is published only if no command or new file came in
// while it was read. Returns once `stop` is set (a read in progress ends at
// its next piece, the wait for the next frame at once). A failure of the
// reader in a frame of its own pauses playback, one in a requested frame
// goes to its requester, and the thread waits for the next command; nothing
// escapes the thread.
void runPlaybackWorker(PlaybackSession& session, const std::atomic<bool>& stop) noexcept;

// Wakes the worker for a frame asked for or a state changed: ends its wait
// for the next frame too. Playback mutex held.
void wakePlaybackWorker(PlaybackSession& session);

}  // namespace quorvel_native
