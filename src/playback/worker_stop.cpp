#include "addon/module_state.h"
#include "playback/session.h"

namespace quorvel_native {

void stopPlaybackWorker() {
    PlaybackSession& session = moduleState().playback;
    std::lock_guard<std::mutex> workerLock(session.workerMutex);
    {
        // Set under the playback mutex, so that a worker between its test of
        // the flag and its wait cannot miss the request.
        std::lock_guard<std::mutex> lock(session.mutex);
        session.stopRequested = true;
    }
    session.wakeup.notify_all();
    if (session.worker.joinable()) session.worker.join();
    session.stopRequested = false;
}

}  // namespace quorvel_native
