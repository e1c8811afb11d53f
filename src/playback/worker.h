// The playback worker: the one thread of the module's own. While the session
// is Playing it produces at most one frame per 33.333 ms of the module's
// clock (base/module_clock.h: the steady clock outside tests), moving the
// cursor by the speed times 33333 µs of file time per frame and adapting the
// window to the time that drawing took.
#pragma once

#include "playback/session.h"

namespace quorvel_native {

// The body of the worker thread. Takes and releases the playback mutex
// itself (never `workerMutex`); reads each frame under the reader lease with
// the mutex released, and publishes it only if no command or new file came
// in meanwhile. Returns when `stopRequested` is seen (a read in progress
// ends at its next piece, the wait for the next frame at once), or when the reader has gone. A failure inside a
// frame (the reader throws) pauses playback and the thread waits for the
// next command; nothing escapes the thread.
void runPlaybackWorker(PlaybackSession& session) noexcept;

// Starts the worker thread of `session` if none exists, clearing
// `stopRequested` first; the session must outlive the thread.
// Called on a JavaScript thread with `workerMutex` held (proved by
// `workerLock`); the playback mutex may be held too, as the new thread only
// waits for it. Thread creation failures propagate as std::system_error.
void startPlaybackWorker(PlaybackSession& session, const PlaybackWorkerLock& workerLock);

}  // namespace quorvel_native
