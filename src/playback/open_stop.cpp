#include "playback/open_stop.h"

#include <utility>

#include "base/module_error.h"

namespace quorvel_native {

namespace {
constexpr const char* kProbeName = "quorvelOpenStopProbe";
}  // namespace

PlaybackOpenStop::PlaybackOpenStop(napi_env env, std::string path)
    : env_(env), path_(std::move(path)), thread_(std::this_thread::get_id()) {
    if (env_ == nullptr) return;
    // The first store makes the property the object's own, so that the
    // later ones, made while the open holds its locks, cannot reach a setter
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

bool PlaybackOpenStop::shouldGiveUp() {
    if (!stopped_.load() && std::this_thread::get_id() == thread_ && environmentIsStopping()) stopped_ = true;
    if (asked_.load()) stopped_ = true;
    return stopped_.load();
}

void PlaybackOpenStop::check() {
    if (shouldGiveUp()) throw ModuleError("openPlayback was cancelled: " + path_);
}

}  // namespace quorvel_native
