#include <stdexcept>

#include "playback/session.h"

namespace quorvel_native {

void requirePlaybackWorkerLock(const PlaybackSession& session, const PlaybackWorkerLock& workerLock) {
    if (!workerLock.owns_lock() || workerLock.mutex() != &session.workerMutex) {
        throw std::logic_error("the playback worker mutex is not held");
    }
}

void stopPlaybackWorker(PlaybackSession& session) {
    PlaybackWorkerLock workerLock(session.workerMutex);
    stopPlaybackWorker(session, workerLock);
}

void stopPlaybackWorker(PlaybackSession& session, const PlaybackWorkerLock& workerLock) {
    requirePlaybackWorkerLock(session, workerLock);
    {
        // Set under the playback mutex, so that a worker between its test of
        // the flag and its wait cannot miss the request.
        std::lock_guard<std::mutex> lock(session.mutex);
        session.stopRequested = true;
    }
    session.wakeup.notify_all();
    // The playback mutex is free here: the worker needs it to finish its
    // iteration and see the request.
    if (session.worker.joinable()) session.worker.join();
    session.stopRequested = false;
}

}  // namespace quorvel_native
