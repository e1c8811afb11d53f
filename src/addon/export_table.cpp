#include "addon/export_table.h"

#include "addon/lifecycle.h"
#include "live/live_bindings.h"
#include "params/param_bindings.h"
#include "playback/playback_bindings.h"

namespace quorvel_native {

const std::array<ExportedFunction, 20>& exportedFunctions() {
    static const std::array<ExportedFunction, 20> table = {{
        {"listCameras", js::listCameras},
        {"openCamera", js::openCamera},
        {"startLive", js::startLive},
        {"stopLive", js::stopLive},
        {"startRecording", js::startRecording},
        {"stopRecording", js::stopRecording},
        {"getStatus", js::getStatus},
        {"getLatestFrame", js::getLatestFrame},
        {"openPlayback", js::openPlayback},
        {"getPlaybackStatus", js::getPlaybackStatus},
        {"getPlaybackTimeline", js::getPlaybackTimeline},
        {"getLatestPlaybackFrame", js::getLatestPlaybackFrame},
        {"setPlaybackState", js::setPlaybackState},
        {"stepPlaybackFrame", js::stepPlaybackFrame},
        {"setPlaybackSpeed", js::setPlaybackSpeed},
        {"setPlaybackAccumulation", js::setPlaybackAccumulation},
        {"listParams", js::listParams},
        {"setParam", js::setParam},
        {"closeCamera", js::closeCamera},
        {"shutdown", js::shutdown},
    }};
    return table;
}

}  // namespace quorvel_native
