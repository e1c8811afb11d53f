// Giving up an open in progress. Opening reads the whole file once to build
// the timeline, seconds for a large recording, with the session held; a
// shutdown, another environment's open, or a teardown must not wait for all
// of it, and an open cut short must not report a session it no longer has.
#pragma once

#include <node_api.h>

#include <atomic>
#include <string>
#include <thread>

#include "playback/session.h"

namespace quorvel_native {

// Asked by an open between the pieces of its work: whether another thread
// wants the session, or the environment that runs the open is being torn
// down (a worker thread terminated, process.exit()).
class PlaybackOpenStop {
public:
    // Made on the JavaScript thread of the open, inside its call and before
    // it takes any lock; `path` is the caller's, for the message.
    PlaybackOpenStop(napi_env env, const PlaybackSession& session, std::string path);
    PlaybackOpenStop(const PlaybackOpenStop&) = delete;
    PlaybackOpenStop& operator=(const PlaybackOpenStop&) = delete;

    // May be called from any thread (a build on several threads asks from
    // each); the environment itself is looked at only from the open's own
    // thread, and what it says is kept for the others. Throws ModuleError
    // "openPlayback was cancelled: " + path once the open is to give up.
    void check();

private:
    bool environmentIsStopping() const;

    napi_env env_;
    const PlaybackSession& session_;
    const std::string path_;
    const std::thread::id thread_;
    napi_value probe_ = nullptr;
    napi_value undefined_ = nullptr;
    std::atomic<bool> stopped_{false};
};

// Takes `workerMutex` for a thread that is to stop the worker and reset or
// reopen the session (a shutdown, a teardown, an open). An open in progress
// holds it to its end, so it is told to give up first instead of being
// waited for.
PlaybackWorkerLock lockPlaybackWorkerForReset(PlaybackSession& session);

}  // namespace quorvel_native
