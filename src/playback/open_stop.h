// Giving up an open in progress. Opening reads the whole file once for the
// reader's opening pass and once for the timeline, seconds for a large
// recording; a shutdown, a teardown, or an open that has waited long for
// its turn (worker.h) must not wait for all of it, and an open cut short
// must not report a session it no longer has.
#pragma once

#include <node_api.h>

#include <atomic>
#include <string>
#include <thread>

namespace quorvel_native {

// Asked by an open between the pieces of its work: whether it has been
// asked to give up, or the environment that runs it is being torn down (a
// worker thread terminated, process.exit()).
class PlaybackOpenStop {
public:
    // Made on the JavaScript thread of the open, inside its call and before
    // it takes any lock; `path` is the caller's, for the message.
    PlaybackOpenStop(napi_env env, std::string path);
    PlaybackOpenStop(const PlaybackOpenStop&) = delete;
    PlaybackOpenStop& operator=(const PlaybackOpenStop&) = delete;

    // Throws ModuleError "openPlayback was cancelled: " + path once the open
    // is to give up. May be called from any thread (a build on several
    // threads asks from each); the environment itself is looked at only
    // from the open's own thread, and what it says is kept for the others.
    void check();
    // The same without throwing: true once the open is to give up. Any
    // thread; for the driver's opening pass, which asks from its threads.
    bool shouldGiveUp();

    // Asks the open to give up (the worker lock does, for a reset or for an
    // open that has waited long); any thread.
    void askToGiveUp() { asked_ = true; }
    bool askedToGiveUp() const { return asked_.load(); }

private:
    bool environmentIsStopping() const;

    napi_env env_;
    const std::string path_;
    const std::thread::id thread_;
    napi_value probe_ = nullptr;
    napi_value undefined_ = nullptr;
    std::atomic<bool> asked_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace quorvel_native
