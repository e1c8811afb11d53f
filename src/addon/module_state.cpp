#include "addon/module_state.h"

#include <chrono>
#include <memory>
#include <thread>

#include "addon/process_exit.h"

namespace quorvel_native {

namespace {
// Constructed at load, before the host can register the module.
ModuleState state;
}  // namespace

ModuleState& moduleState() { return state; }

ModuleState::~ModuleState() {
    if (processIsTerminating()) {
        // The threads are gone already. What they leave behind (a worker's
        // handle, a camera whose stream thread was killed) is abandoned to
        // the process's end rather than joined or stopped.
        playback.worker.abandonAtExit();
        auto abandoned = std::make_unique<std::shared_ptr<quorvel::ICamera>>(std::move(camera.camera));
        static_cast<void>(abandoned.release());
        return;
    }
    // Driver callbacks that are already inside the module finish; later ones
    // see acceptEvents cleared and leave at once. The wait is bounded so that
    // a callback stuck in the host cannot hang the process's exit.
    camera.acceptEvents = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (camera.callbacksInFlight.load() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    try {
        const PlaybackWorker::Lock workerLock = playback.worker.lockForReset();
        playback.worker.stop(workerLock, playback.mutex, playback.wakeup);
    } catch (...) {
        // A worker that cannot be joined must not be destroyed joinable.
        playback.worker.abandonAtExit();
    }
}

}  // namespace quorvel_native
