#include "playback/open_stop.h"

#include <utility>

#include "base/module_error.h"

namespace quorvel_native {

namespace {
constexpr const char* kProbeName = "quorvelOpenStopProbe";
}  // namespace

PlaybackOpenStop::PlaybackOpenStop(napi_env env, const PlaybackSession& session, std::string path)
    : env_(env), session_(session), path_(std::move(path)), thread_(std::this_thread::get_id()) {
    if (env_ == nullptr) return;
    // The first store makes the property the object's own, so that the
    // later ones, made with the playback mutex held, cannot reach a setter
    // that a script put on Object.prototype.
    if (napi_create_object(env_, &probe_) != napi_ok || napi_get_undefined(env_, &undefined_) != napi_ok ||
        napi_set_named_property(env_, probe_, kProbeName, undefined_) != napi_ok) {
        probe_ = nullptr;
    }
}

bool PlaybackOpenStop::environmentIsStopping() const {
    // Node-API refuses the calls that may run JavaScript (a property store
    // may reach a setter) once the environment is stopping, although the
    // native call in progress goes on: that refusal is the one sign of the
    // teardown that reaches native code before it returns.
    return probe_ != nullptr && napi_set_named_property(env_, probe_, kProbeName, undefined_) != napi_ok;
}

void PlaybackOpenStop::check() {
    if (!stopped_.load() && std::this_thread::get_id() == thread_ && environmentIsStopping()) stopped_ = true;
    if (stopped_.load() || session_.openStopRequests.load() != 0) {
        stopped_ = true;
        throw ModuleError("openPlayback was cancelled: " + path_);
    }
}

PlaybackWorkerLock lockPlaybackWorkerForReset(PlaybackSession& session) {
    struct Request {
        explicit Request(PlaybackSession& s) : session(s) { ++session.openStopRequests; }
        ~Request() { --session.openStopRequests; }
        PlaybackSession& session;
    } request(session);
    // Once it is held no open is in progress: each holds it to its end.
    return PlaybackWorkerLock(session.workerMutex);
}

}  // namespace quorvel_native
