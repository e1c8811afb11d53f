// ModuleState: the module's three process-wide records. Constructed when the
// library is loaded (the camera session first, whose driver service is the
// module's first call into the driver), destroyed when it is unloaded; shared
// by every environment that registers the module. Only the export table and
// the lifecycle reach them here; every area is handed the records it works on.
//
// Lock order: session mutex before frame mutex; the playback mutex never
// together with either.
#pragma once

#include <type_traits>

#include "live/camera_session.h"
#include "live/live_frame.h"
#include "playback/session.h"

namespace quorvel_native {

struct ModuleState {
    CameraSession camera;
    LiveFrameAccumulator liveFrame;
    PlaybackSession playback;

    ModuleState() = default;
    // Brings running threads to rest if the host unloads without tearing
    // down first: no driver callback or playback worker may outlive the
    // records they work on.
    ~ModuleState();
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    // The record of the given type, for handing to the area that declares it
    // as a parameter.
    template <typename Record>
    Record& record() {
        if constexpr (std::is_same_v<Record, CameraSession>) {
            return camera;
        } else if constexpr (std::is_same_v<Record, LiveFrameAccumulator>) {
            return liveFrame;
        } else {
            static_assert(std::is_same_v<Record, PlaybackSession>, "not a record of the module");
            return playback;
        }
    }
};

ModuleState& moduleState();

}  // namespace quorvel_native
